// The repair program's main sequence: options, detection-data report, the repair actions
// between stopping and starting the anti-virus service, the update trigger, log collection
// and the result.
#include <cwctype>
#include <exception>

#include "findings/findings.h"
#include "findings/zav_log_step.h"
#include "frame/command_line.h"
#include "frame/main_flow.h"
#include "repairs/detection_data.h"
#include "repairs/installer_repair.h"
#include "repairs/quarantine.h"
#include "repairs/restore_steps.h"
#include "repairs/service_control.h"
#include "repairs/shadow_copy_restore.h"
#include "repairs/update_trigger.h"
#include "run/output.h"
#include "run/run_summary.h"
#include "source/update_source.h"
#include "suite/suite_names.h"
#include "suite/system_access.h"
#include "text/text_encoding.h"

namespace repair {
namespace {

// The generic failure number reported for an error that escaped the platform.
constexpr std::int32_t kEscapedErrorNumber = static_cast<std::int32_t>(0x80004005u);

// While the service may be down, an interrupted run would leave the endpoint unprotected.
void SetServiceMayBeStopped(RunContext& run, bool mayBeStopped) {
  if (run.serviceMayBeStopped == mayBeStopped) return;
  run.platform.system.HoldInterruptions(mayBeStopped);
  run.serviceMayBeStopped = mayBeStopped;
}

// What the summaries say about the update location: its kind, never its address.
LocationKind KindOfLocation(const RunContext& run, bool usable) {
  if (!usable || !run.g_cid || run.g_cid->empty()) return LocationKind::kNone;
  if (!run.g_zorvanCid.empty() && *run.g_cid == run.g_zorvanCid) return LocationKind::kFallback;
  return IsWebCid(*run.g_cid) ? LocationKind::kWeb : LocationKind::kFolder;
}

// Every ending of a run goes through here: the record's last facts, the detailed exit code when
// asked for, the summaries, the marker and the copies.
int End(RunContext& run, int result, bool locationUsable = true) {
  RunRecord& record = run.record;
  record.serviceAtEnd = QueryServiceSummary(run, ZAVServiceName);
  std::vector<std::wstring> stillMissing;
  for (const std::wstring& path : record.missingFiles) {
    if (!run.platform.files.FileExists(path)) stillMissing.push_back(path);
  }
  record.missingFiles = std::move(stillMissing);
  record.updateLocation = KindOfLocation(run, locationUsable);
  if (record.detect && record.needsRepair && result == RETVAL_NO_PROBLEMS_FOUND) {
    result = *record.needsRepair ? RETVAL_PROBLEMS_DETECTED : RETVAL_NO_PROBLEMS_FOUND;
  }
  if (run.g_detailedExitCodes) result = DetailedExitCode(record, result);
  return FinishRun(run, result);
}

// A step ended the run: it is the one that made it fail.
int EndedBy(RunContext& run, RunStep step, int result) {
  run.record.currentStep = step;
  NoteFailedStep(run.record, /*endsRun=*/true);
  return result;
}

// A step ended with a warning: the run goes on.
void Warn(RunContext& run, RunStep step) {
  run.warnings = true;
  run.record.currentStep = step;
  NoteFailedStep(run.record, /*endsRun=*/false);
}

int EndWithUsageHint(RunContext& run) {
  LogMsg(run, L"Specify /Help to display command line options");
  return End(run, EndedBy(run, RunStep::kOptions, RETVAL_PROBLEMS_DETECTED));
}

// The console log's path, when /consoleLog names one: looked for before anything is printed, so
// that the file holds the whole output. The last one given counts.
std::wstring ConsoleLogOption(const std::vector<std::wstring>& arguments) {
  std::wstring path;
  for (const std::wstring& argument : arguments) {
    static constexpr wchar_t kName[] = L"/consolelog:";
    const std::size_t length = sizeof kName / sizeof kName[0] - 1;
    if (argument.size() < length) continue;
    std::wstring name = argument.substr(0, length);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    if (name == kName) path = argument.substr(length);
  }
  return path;
}

// Ends the run early. The anti-virus service must not be left stopped by this program: while
// it may be stopped, it is started again first, after a stop still in progress has finished.
// A stop that used up its own polls gets one more round of them, so a slow service that stops
// late is still started again; one still stopping after that cannot be started, and the console
// log says so. The result is 1 either way.
int EndEarly(RunContext& run) {
  if (run.serviceMayBeStopped) {
    const bool stillStopping = WaitWhileStopPending(run, ZAVServiceName);
    LogMsg(run, L"Starting ZAV service");
    const bool started = !stillStopping && StartServiceByName(run, ZAVServiceName);
    SetServiceMayBeStopped(run, false);
    if (!started) LogMsg(run, L"Failed to start ZAV service");
  }
  return RETVAL_PROBLEMS_DETECTED;
}

// Step 11's stop. A service found starting or stopping is waited out first (the stop's own
// polls), so that the stop is decided on a settled state: a stopping service that then stops is
// started again at step 21, and one still starting or stopping after the polls is a failed stop.
bool StopZavService(RunContext& run) {
  const std::optional<ServiceState> settled = WaitWhilePending(run, ZAVServiceName);
  if (!settled || IsPending(*settled)) {
    // Nothing was requested by this run: the service is left as it was found.
    SetServiceMayBeStopped(run, false);
    return false;
  }
  const ServiceChange stop = ChangeServiceState(run, ZAVServiceName, /*stop=*/true);
  if (stop == ServiceChange::kReached || stop == ServiceChange::kNothingToDo) return true;
  // A refused request, or no request at all, left the service as it was.
  if (!RequestWasMade(stop)) SetServiceMayBeStopped(run, false);
  return false;
}

// Step 21's start. A service still stopping is waited out and then started; one still starting
// is waited out too. The start succeeds only when the service ends in a state that is not
// stopped: running, paused (or pausing, continuing) as someone left it, or no such service. A
// run that says it succeeded never leaves the anti-virus service down.
bool StartZavService(RunContext& run) {
  const std::optional<ServiceState> settled = WaitWhilePending(run, ZAVServiceName);
  if (!settled) return false;
  const ServiceChange start = ChangeServiceState(run, ZAVServiceName, /*stop=*/false);
  if (start == ServiceChange::kReached) return true;
  if (start != ServiceChange::kNothingToDo) return false;
  const Result<ServiceState> now = run.platform.services.QueryState(ZAVServiceName);
  if (!CallSucceeded(run, now)) return false;
  // Not stopped to begin with: a paused service was never this run's to start.
  return now.value != ServiceState::kStopped && !IsPending(now.value);
}

void ReportDetectionData(RunContext& run, const std::wstring& installFolder) {
  if (IdeExists(run, installFolder, PROBLEM_IDE_NAME)) LogMsg(run, L"Problem IDE is present.");
  const bool goodIde = IdeExists(run, installFolder, GOOD_IDE_NAME);
  LogMsg(run,
         goodIde ? L"IDE that fixes issue is present." : L"IDE that fixes issue is NOT present.");
  if (IdeExists(run, installFolder, NEWER_IDE_NAME)) {
    LogMsg(run, L"Update received newer IDEs.");
    if (goodIde) LogMsg(run, L"There should be no issue.");
  } else {
    LogMsg(run, L"Update did not receive newer IDEs.");
  }
}

int RunMainSequence(RunContext& run, const std::vector<std::wstring>& arguments) {
  // A version query reads nothing and changes nothing: its one line is the whole output.
  if (AsksForVersion(arguments)) {
    LogMsg(run, VersionLine());
    return RETVAL_NO_PROBLEMS_FOUND;
  }
  run.g_consoleLog = ConsoleLogOption(arguments);
  if (!run.g_consoleLog.empty()) OpenConsoleLog(run, run.g_consoleLog);
  LogMsg(run, std::wstring(L"Version ") + SCRIPT_VERSION);
  BeginRecord(run, SCRIPT_VERSION);
  GetRunTimeStamp(run);
  OpenStampedConsoleLog(run);
  // Before anything could change it.
  run.record.serviceAtStart = QueryServiceSummary(run, ZAVServiceName);
  // Before the options are read, so verbose output is still off here.
  run.g_determinedUpdateSource = DetermineCIDUpdateLocation(run);

  run.record.currentStep = RunStep::kOptions;
  if (!ParseArgumentList(run, arguments)) return EndWithUsageHint(run);
  if (run.g_help) {
    DisplayHelp(run);
    CloseConsoleLogs(run);
    return RETVAL_NO_PROBLEMS_FOUND;
  }
  if (run.g_detect) {
    // Detection only: every option that changes something is off, whatever came with it.
    run.g_halvern = run.g_restoreMovedFiles = run.g_updateNow = run.g_clearQuarantine = false;
    run.g_restoreFromShadowCopies = false;
    run.record.detect = true;
    LogMsg(run, L"Detection only: nothing is changed on this computer");
  }
  if (!ValidateArguments(run)) return EndWithUsageHint(run);

  std::wstring zauVersion;
  if (!ReadZauVersion(run, zauVersion)) {
    LogMsg(run, L"Failed to read ZAU version from the registry");
  }
  run.record.currentStep = RunStep::kDetectionData;
  std::wstring installFolder;
  if (!ReadZavInstallPath(run, installFolder)) {
    LogMsg(run, L"Failed to read ZAV install path from the registry");
    return End(run, EndedBy(run, RunStep::kDetectionData, RETVAL_PROBLEMS_DETECTED));
  }
  ReportDetectionData(run, installFolder);
  const bool problemIde = IdeExists(run, installFolder, PROBLEM_IDE_NAME);

  const bool controlsService = run.g_halvern || run.g_clearQuarantine;
  if (controlsService) {
    run.record.currentStep = RunStep::kService;
    LogMsg(run, L"Stopping ZAV service");
    SetServiceMayBeStopped(run, true);
    if (!StopZavService(run)) {
      LogMsg(run, L"Failed to stop ZAV service");
      run.record.serviceControlFailed = true;
      EndedBy(run, RunStep::kService, RETVAL_PROBLEMS_DETECTED);
      return End(run, EndEarly(run));
    }
  }

  // From here to the service start every change to the product's files happens while the
  // service is down.
  run.warnings = false;
  if (run.g_clearQuarantine) {
    run.record.currentStep = RunStep::kQuarantine;
    LogMsg(run, L"Deleting Quarantine.xml file");
    if (!DeleteQuarantineFile(run)) Warn(run, RunStep::kQuarantine);
  }

  const std::wstring goodIdePath = installFolder + L"\\" + GOOD_IDE_NAME;
  const bool goodIde = CheckIfUpdatedIdeExists(run, goodIdePath);
  if (!goodIde && run.g_halvern) {
    run.record.currentStep = RunStep::kDetectionData;
    LogMsg(run, L"Write IDE that fixes the issue");
    if (!WriteGoodIde(run, goodIdePath)) Warn(run, RunStep::kDetectionData);
  }

  bool locationUsable = true;
  std::optional<WebLogin> login;
  if (run.g_username) login = WebLogin{*run.g_username, run.g_password.value_or(L"")};
  if (run.g_halvern && !IsCIDAccessible(run, run.g_cid, login)) {
    LogMsg(run, L"Configured CID '" + run.g_cid.value_or(L"") + L"' is not accessible");
    locationUsable = !run.g_zorvanCid.empty();
    if (!run.g_zorvanCid.empty()) {
      LogMsg(run, L"Using default Zorvan CID '" + run.g_zorvanCid + L"'");
      run.g_cid = run.g_zorvanCid;
      // The credentials were given for the configured location: never for the maker's server.
      run.g_username.reset();
      run.g_password.reset();
    }
  }

  // Steps 15 to 20: the product-file checks around the scanner-log analysis (step 16), the
  // fetches from the update location, the restores and the auto-update repair.
  const RestoreStepOutcome productFiles = RunProductFileSteps(run, [&run] {
    // Step 16: the scanner-log analysis, the affected-products report and the restore of moved
    // files. Nothing in it is a warning.
    const findings::Findings found = UseInfoFromZavLogFiles(run);
    run.record.falsePositives = found.falsePositives.InOrder().size();
    run.record.deletedStillMissing = found.missingFiles.size() - found.restoreList.size();
    run.record.missingFiles = found.missingFiles;
    // Then deleted files still missing come back from shadow copies where they can, before the
    // product-file checks, so that what a shadow copy brought back is not fetched again.
    if (run.g_halvern && run.g_restoreFromShadowCopies) {
      const ShadowRestoreCounts shadow = RestoreFromShadowCopies(
          run, SideFilePath(run, SIDE_FILE_SHADOW_COPY_RESTORE_LOG), found.missingFiles);
      run.record.shadowCopies =
          ShadowCopyCounts{static_cast<std::size_t>(shadow.restored),
                           static_cast<std::size_t>(shadow.stillMissing)};
    }
  });
  if (run.record.detect) {
    run.record.needsRepair = (problemIde && !goodIde) || productFiles.filesMissing ||
                             (run.record.falsePositives > 0 && !run.record.missingFiles.empty());
  }
  // "Installation Path" could not be read: the run ends, the service started again first.
  if (productFiles.endRun) {
    EndedBy(run, run.record.currentStep, RETVAL_PROBLEMS_DETECTED);
    return End(run, EndEarly(run), locationUsable);
  }
  if (productFiles.warning) run.warnings = true;
  const bool canUpdateNow = productFiles.canUpdateNow;

  if (controlsService) {
    run.record.currentStep = RunStep::kService;
    LogMsg(run, L"Starting ZAV service");
    const bool started = StartZavService(run);
    SetServiceMayBeStopped(run, false);
    if (!started) {
      LogMsg(run, L"Failed to start ZAV service");
      run.record.serviceControlFailed = true;
      return End(run, EndedBy(run, RunStep::kService, RETVAL_PROBLEMS_DETECTED), locationUsable);
    }
  }

  if (run.g_updateNow) {
    run.record.currentStep = RunStep::kUpdateTrigger;
    if (canUpdateNow) {
      LogMsg(run, L"Triggering update of product");
      if (UpdateNow(run)) {
        run.record.updateTriggered = true;
      } else {
        Warn(run, RunStep::kUpdateTrigger);
      }
    } else {
      LogMsg(run, L"Update was not triggered due to an earlier failure");
    }
  }

  // Step 23: the tray monitor, after a repair without warnings.
  run.record.trayMonitor = run.record.detect ? TrayOutcome::kNotNeeded : TrayOutcome::kSkipped;
  if (ShouldStartTrayMonitor(run.g_halvern, run.warnings) && !StartTrayMonitor(run)) {
    // "Installation Path" can no longer be read: the run ends
    return End(run, EndedBy(run, RunStep::kProductFiles, RETVAL_PROBLEMS_DETECTED),
               locationUsable);
  }

  // Step 24, the log collection, comes with the summaries at the run's end.
  run.record.currentStep = RunStep::kLogCopy;
  return End(run, run.warnings ? RETVAL_PROBLEMS_DETECTED : RETVAL_NO_PROBLEMS_FOUND,
             locationUsable);
}

}  // namespace

int Main(Platform& platform, const std::vector<std::wstring>& arguments) {
  RunContext run(platform);
  try {
    return RunMainSequence(run, arguments);
  } catch (const std::exception& error) {
    try {
      DisplayError(run, SysError{kEscapedErrorNumber, WidenAnsi(error.what())});
    } catch (...) {
    }
  } catch (...) {
  }
  // An error escaped a platform call: never a success, and never a stopped service.
  int result = RETVAL_PROBLEMS_DETECTED;
  try {
    EndedBy(run, run.record.currentStep, RETVAL_PROBLEMS_DETECTED);
    result = EndEarly(run);
    return End(run, result);
  } catch (...) {
  }
  try {
    CloseConsoleLogs(run);
  } catch (...) {
  }
  return result;
}

}  // namespace repair
