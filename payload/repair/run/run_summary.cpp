// The run's ending: summaries, marker, copies and the console log.
#include "run/run_summary.h"

#include <algorithm>
#include <cwchar>

#include "run/output.h"
#include "text/text_encoding.h"

namespace repair {
namespace {

// Pads to at least two digits, so 7 becomes "07"; the 8-unit buffer holds any int.
std::wstring TwoDigits(int value) {
  wchar_t text[8];
  std::swprintf(text, 8, L"%02d", value);
  return text;
}

// Only the year is left unpadded. Month 3, day 9 gives "-03-09", followed by "T", hh:mm:ss and
// "Z".
std::wstring Iso8601(const UtcTime& t) {
  return std::to_wstring(t.year) + L"-" + TwoDigits(t.month) + L"-" + TwoDigits(t.day) + L"T" +
         TwoDigits(t.hour) + L":" + TwoDigits(t.minute) + L":" + TwoDigits(t.second) + L"Z";
}

// Writes the bytes as a whole new file at the path (a temporary name in its folder, renamed
// over the name when complete): nothing cut short ever shows under the name, and the rename
// replaces whatever entry is there without following it.
bool WriteWhole(RunContext& run, const std::wstring& path, const std::string& bytes) {
  // Each failing step prints its error's lines through CallSucceeded and stops the write. Only
  // Commit makes the bytes appear under the name.
  Result<std::unique_ptr<PendingWrite>> pending = run.platform.files.CreatePending(path);
  if (!CallSucceeded(run, pending)) return false;
  if (!CallSucceeded(run, pending.value->Append(bytes))) return false;
  return CallSucceeded(run, pending.value->Commit());
}

// All marker values go in one write to the 64-bit registry view. A failure is printed but leaves
// the run's result as it is.
void WriteMarker(RunContext& run) {
  const Status written =
      run.platform.registry.WriteValues(MARKER_KEY, MarkerValues(run.record), RegistryView::k64);
  if (!written) {
    LogMsg(run, L"Failed to write the run marker HKLM\\SOFTWARE\\Zorvan\\Fix");
    DisplayError(run, written.error);
  }
}

// Copies of the console log and the JSON summary where the management extension collects its
// logs, when its folder is there.
void CopyForManagementTools(RunContext& run, const std::string& consoleText,
                            const std::string& summary) {
  // A failed folder lookup prints its error. A missing log folder is skipped without a word.
  const Result<std::wstring> common =
      run.platform.system.SpecialFolder(SpecialFolderId::kCommonAppData);
  if (!CallSucceeded(run, common)) return;
  const std::wstring folder = common.value + INTUNE_LOGS_FOLDER;
  if (!run.platform.files.FolderExists(folder)) return;
  // A failed console-log copy skips the summary copy. Either failure gives the one message below.
  if (!WriteWhole(run, folder + L"\\" + INTUNE_CONSOLE_LOG_NAME, consoleText) ||
      !WriteWhole(run, folder + L"\\" + INTUNE_SUMMARY_NAME, summary)) {
    LogMsg(run, L"Failed to copy the logs to the management extension's log folder " + folder);
  }
}

// Creates a console log file at `path` (Files::CreateFresh) and writes into it what was printed
// so far; it then takes every line that follows. A file that cannot be created or written is
// reported, and the run goes on without it.
void OpenConsoleCopy(RunContext& run, const std::wstring& path,
                     std::unique_ptr<WritableFile>& file, std::wstring& filePath) {
  // The file and its path are stored only after both steps succeed. On failure they stay empty, so
  // later output is not written into a half-made copy.
  Result<std::unique_ptr<WritableFile>> created = run.platform.files.CreateFresh(path);
  if (!created) {
    LogMsg(run, L"Failed to create the console log " + path);
    DisplayError(run, created.error);
    return;
  }
  // The copy starts with everything printed before it was opened, so it matches the console from
  // the start of the run.
  const Status written = created.value->Append(run.console.text);
  if (!written) {
    LogMsg(run, L"Failed to write the console log " + path);
    DisplayError(run, written.error);
    return;
  }
  filePath = path;
  file = std::move(created.value);
}

}  // namespace

// startMs is the monotonic base that FinishRun subtracts to get durationMs, so this must run
// before FinishRun.
void BeginRecord(RunContext& run, const std::wstring& toolVersion) {
  RunRecord& record = run.record;
  record.startMs = run.platform.system.MonotonicMs();
  record.startedUtc = Iso8601(run.platform.system.UtcNow());
  record.toolVersion = toolVersion;
  record.computer = GetComputerName(run);
}

// Pending states count as their goal: a stop pending reads as stopped. A failed query prints the
// error and gives kUnknown.
ServiceSummary QueryServiceSummary(RunContext& run, const std::wstring& name) {
  const Result<ServiceState> state = run.platform.services.QueryState(name);
  if (!CallSucceeded(run, state)) return ServiceSummary::kUnknown;
  switch (state.value) {
    case ServiceState::kNotFound: return ServiceSummary::kMissing;
    case ServiceState::kStopped:
    case ServiceState::kStopPending: return ServiceSummary::kStopped;
    case ServiceState::kRunning:
    case ServiceState::kStartPending:
    case ServiceState::kContinuePending: return ServiceSummary::kRunning;
    case ServiceState::kPaused:
    case ServiceState::kPausePending: return ServiceSummary::kPaused;
  }
  return ServiceSummary::kUnknown;
}

void OpenConsoleLog(RunContext& run, const std::wstring& path) {
  OpenConsoleCopy(run, path, run.console.fixed, run.console.fixedPath);
}

// "C:\logs\run.txt" with stamp S becomes "C:\logs\run_S.txt". In "C:\my.dir\log" the last dot lies
// before the last separator, so the result is "C:\my.dir\log_S".
std::wstring StampedConsoleLogPath(const std::wstring& consoleLog, const std::wstring& stamp) {
  const std::size_t name = consoleLog.find_last_of(L"\\/");
  const std::size_t dot = consoleLog.rfind(L'.');
  if (dot == std::wstring::npos || (name != std::wstring::npos && dot < name)) {
    return consoleLog + L"_" + stamp;
  }
  return consoleLog.substr(0, dot) + L"_" + stamp + consoleLog.substr(dot);
}

// Without /consoleLog there is no stamped copy. g_runTimeStamp must be set before this call, or
// the name has no stamp.
void OpenStampedConsoleLog(RunContext& run) {
  if (run.g_consoleLog.empty()) return;
  OpenConsoleCopy(run, StampedConsoleLogPath(run.g_consoleLog, run.g_runTimeStamp),
                  run.console.stamped, run.console.stampedPath);
}

// Numbers are capped at 0xFFFFFFFF. The result goes through uint32 first, so -1 is stored as
// 0xFFFFFFFF. FailedStep is an empty text when no step failed.
std::vector<RegistryWrite> MarkerValues(const RunRecord& r) {
  auto text = [](const wchar_t* name, const std::wstring& value) {
    return RegistryWrite{name, false, value, 0};
  };
  auto number = [](const wchar_t* name, std::size_t value) {
    return RegistryWrite{name, true, L"",
                         static_cast<std::uint32_t>(std::min<std::size_t>(value, 0xFFFFFFFFu))};
  };
  std::wstring failedStep;
  if (r.failedStep != RunStep::kNone) {
    for (const char* c = StepName(r.failedStep); *c; ++c) failedStep += static_cast<wchar_t>(*c);
  }
  return {text(L"LastRunUtc", r.startedUtc),
          number(L"Result", static_cast<std::uint32_t>(r.result)),
          number(L"Warning", r.warning ? 1 : 0),
          text(L"FailedStep", failedStep),
          number(L"FalsePositives", r.falsePositives),
          number(L"MovedRestored", r.movedRestored),
          number(L"MovedFailed", r.movedFailed),
          number(L"DeletedStillMissing", r.deletedStillMissing),
          number(L"MissingFiles", r.missingFiles.size()),
          number(L"ProductFilesRestored", r.zau.restored + r.zav.restored + r.rms.restored),
          number(L"ProductFilesFailed", r.zau.failed + r.zav.failed + r.rms.failed),
          number(L"RebootNeeded", r.rebootNeeded ? 1 : 0),
          text(L"ToolVersion", r.toolVersion)};
}

// The record is completed first, because both summaries and the marker read it. The marker and the
// management copies are skipped in detect mode. The summary line is printed last, after every
// copy, and the console logs are closed after that.
int FinishRun(RunContext& run, int result) {
  RunRecord& record = run.record;
  record.result = result;
  record.warning = run.warnings;
  record.durationMs = run.platform.system.MonotonicMs() - record.startMs;

  const std::string summary = SummaryJson(record);
  const std::wstring summaryPath = SideFilePath(run, SIDE_FILE_RUN_SUMMARY);
  // The summary path is added before CopyLogFilesToOutputFolder runs, so the summary is copied
  // with the other side files; it is added even when the write below fails.
  run.g_logFilesPathArray.push_back(summaryPath);
  if (!WriteWhole(run, summaryPath, summary)) {
    LogMsg(run, L"Failed to write the run summary " + summaryPath);
  }
  if (!record.detect) WriteMarker(run);

  // The copies of the console log end with the summary line, as the console log itself does.
  const std::wstring line = SummaryLine(record);
  // The summary line is not printed until the end, so the copies get it appended here, ending just
  // as the console log will.
  const std::string consoleText = run.console.text + EncodeUtf8(line + L"\r\n");
  if (!record.detect) CopyForManagementTools(run, consoleText, summary);
  // The output-folder copies happen only when a log path was given and the folder exists.
  if (!run.g_logPath.empty() && run.platform.files.FolderExists(run.g_logPath)) {
    if (!CopyLogFilesToOutputFolder(run) ||
        !WriteWhole(run,
                    run.g_logPath + L"\\" + GetComputerName(run) + L"\\" + run.g_runTimeStamp +
                        SHARED_CONSOLE_LOG_SUFFIX,
                    consoleText)) {
      LogMsg(run, L"Failed to copy log files to specified output folder");
    }
  }

  // Printed only now, so the line also reaches the console log files that are still open before
  // they close.
  LogMsg(run, line);
  CloseConsoleLogs(run);
  return result;
}

// Close results are ignored, and each pointer is reset even when its close fails. A second call
// finds both empty and does nothing.
void CloseConsoleLogs(RunContext& run) {
  for (std::unique_ptr<WritableFile>* file : {&run.console.fixed, &run.console.stamped}) {
    if (*file) (void)(*file)->Close();
    file->reset();
  }
}

}  // namespace repair
