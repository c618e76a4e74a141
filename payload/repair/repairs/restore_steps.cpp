// The main sequence's product-file steps and the decisions they settle.
#include "repairs/restore_steps.h"

#include "repairs/installer_repair.h"
#include "repairs/product_files.h"
#include "run/output.h"
#include "source/fetch.h"
#include "suite/system_access.h"

namespace repair {
namespace {

// The steps on the run: the product folders from "Installation Path", read anew for every step.
class RunSteps final : public RestoreStepOps {
 public:
  // analysis is kept by reference, so the function it names must outlive this object;
  // RunProductFileSteps below keeps both on its stack for the whole sequence.
  RunSteps(RunContext& run, const std::function<void()>& analysis)
      : run_(run), analysis_(analysis) {}

  // Each check reads the product folders again; an unreadable "Installation Path" gives nullopt,
  // which the sequence turns into the end of the run.
  std::optional<bool> CheckZAUFilesMissing() override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckZAUFilesMissing(run_, *folders);
  }
  std::optional<bool> CheckZAVFilesMissing() override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckZAVFilesMissing(run_, *folders);
  }
  std::optional<bool> CheckRMSFilesMissing() override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckRMSFilesMissing(run_, *folders);
  }
  void UseInfoFromZavLogFiles() override {
    if (analysis_) analysis_();
  }
  std::wstring DownloadFiles(const std::wstring& productFolder,
                             const std::wstring& relativeFolder) override {
    // Fetches with the run's source id and credentials into the expanded %TEMP%; the sequence
    // treats an empty returned folder as a failed fetch.
    const UpdateLocation location{run_.g_cid, run_.g_username, run_.g_password};
    return repair::DownloadFiles(run_, location, ExpandEnv(run_, L"%TEMP%"), productFolder,
                                 relativeFolder);
  }
  // A restore whose folders cannot be read any more puts nothing back: a failed restore.
  bool RestoreMissingZAVFiles(const std::wstring& copy) override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingZAVFiles(run_, *folders, copy);
  }
  bool RestoreMissingRMSFiles(const std::wstring& copy) override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingRMSFiles(run_, *folders, copy);
  }
  bool RestoreMissingFilesFromCID(const std::wstring& copy) override {
    const std::optional<ProductFolders> folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingFilesFromCID(run_, *folders, copy);
  }
  bool ReinstallZAUFromCID(const std::wstring& copy) override {
    // msiexec.exe is started by full path from the system folder; a system folder that cannot be
    // read reports its error and counts as a failed repair.
    const Result<std::wstring> system =
        run_.platform.system.SpecialFolder(SpecialFolderId::kSystem);
    if (!CallSucceeded(run_, system)) return false;
    return repair::ReinstallZAUFromCID(run_, system.value, copy, run_.g_runTimeStamp);
  }

 private:
  RunContext& run_;
  const std::function<void()>& analysis_;
};

}  // namespace

RestoreStepOutcome RunProductFileSteps(RunContext& run, const std::function<void()>& analysis) {
  RunSteps steps(run, analysis);
  // The web session is reset after the steps whatever their outcome, an ended run included.
  const RestoreStepOutcome outcome = RunProductFileSteps(
      steps, run, RestoreStepOptions{run.g_halvern, run.g_restoreMovedFiles});
  run.webSession.reset();  // the fetches are over
  return outcome;
}

RestoreStepOutcome RunProductFileSteps(RestoreStepOps& ops, RunContext& run,
                                       const RestoreStepOptions& options) {
  RestoreStepOutcome outcome;
  // Ending returns a copy with endRun set; flags set before that, such as a warning from the ZAV
  // restore, stay in it.
  auto ended = [&outcome] {
    outcome.endRun = true;
    return outcome;
  };

  RunRecord& record = run.record;
  // A failed fetch, restore or repair: a warning of the step running now.
  auto warn = [&outcome, &record] {
    outcome.warning = true;
    NoteFailedStep(record, /*endsRun=*/false);
  };
  // A product's fetch and restore, counted for it; a fetch that failed counts as one file that
  // could not be put back.
  auto restoreProduct = [&](ProductKey key, ProductFileCounts& counts, const wchar_t* folder,
                            const wchar_t* relative, auto restore, const wchar_t* failure) {
    record.currentStep = RunStep::kProductFiles;
    record.restoring = key;
    counts.checked = true;
    const std::wstring copy = ops.DownloadFiles(folder, relative);
    if (copy.empty()) {
      ++counts.failed;
      warn();
    } else if (!restore(copy)) {
      LogMsg(run, failure);
      if (counts.failed == 0) ++counts.failed;
      warn();
    }
    record.restoring = ProductKey::kNone;
  };

  record.currentStep = RunStep::kProductFiles;
  // The first ZAU check decides filesMissing, canUpdateNow and whether the installer repair runs;
  // the second, after the log analysis, only decides whether the cached files are copied.
  const std::optional<bool> zauAppearsCorrupt = ops.CheckZAUFilesMissing();
  if (!zauAppearsCorrupt) return ended();
  if (*zauAppearsCorrupt) LogMsg(run, L"ZAU files missing from the program files directory");

  record.currentStep = RunStep::kScannerLogs;
  // Runs between the two ZAU checks, so files it moves back can clear the second check.
  ops.UseInfoFromZavLogFiles();

  record.currentStep = RunStep::kProductFiles;
  const std::optional<bool> zauStillAppearsCorrupt = ops.CheckZAUFilesMissing();
  if (!zauStillAppearsCorrupt) return ended();
  // The "still missing" line is printed only when moved files were to be restored; the value
  // itself is kept for the copy decision below.
  if (*zauStillAppearsCorrupt && options.restoreMovedFiles) {
    LogMsg(run, L"ZAU files still missing after restoring moved files");
  }

  const std::optional<bool> zavMissing = ops.CheckZAVFilesMissing();
  if (!zavMissing) return ended();
  if (*zavMissing) {
    LogMsg(run,
           L"ZAV files missing from the program files or common application data directories");
    // Without halvern, missing ZAV and RMS files are only logged, never fetched or restored.
    if (options.halvern) {
      restoreProduct(ProductKey::kZav, record.zav, kZavProductFolder, kZavRelativeFolder,
                     [&ops](const std::wstring& copy) { return ops.RestoreMissingZAVFiles(copy); },
                     L"Failed to restore ZAV files from the CID");
    }
  }

  const std::optional<bool> rmsMissing = ops.CheckRMSFilesMissing();
  if (!rmsMissing) return ended();
  if (*rmsMissing) {
    LogMsg(run, L"RMS files missing from the program files directory");
    if (options.halvern) {
      restoreProduct(ProductKey::kRms, record.rms, kRmsProductFolder, kRmsRelativeFolder,
                     [&ops](const std::wstring& copy) { return ops.RestoreMissingRMSFiles(copy); },
                     L"Failed to restore RMS files from the CID");
    }
  }

  // Example: ZAU present but ZAV missing gives filesMissing true and canUpdateNow true, with
  // installerRepair kNotNeeded.
  outcome.filesMissing = *zauAppearsCorrupt || *zavMissing || *rmsMissing;
  outcome.canUpdateNow = !*zauAppearsCorrupt;
  record.installerRepair =
      *zauAppearsCorrupt ? InstallerOutcome::kSkipped : InstallerOutcome::kNotNeeded;
  // installerRepair stays kSkipped when halvern is off or the fetch fails. It is set to kFailed
  // just before the repair, so a false return leaves it there.
  if (*zauAppearsCorrupt && options.halvern) {
    record.zau.checked = true;
    record.restoring = ProductKey::kZau;
    const std::wstring copy = ops.DownloadFiles(kZauProductFolder, L"");
    if (copy.empty()) {
      ++record.zau.failed;
      warn();
    } else {
      // Moved files may have brought the auto-update files back: the copy is then skipped, but
      // the product is still repaired, since its installer data may be damaged too.
      if (*zauStillAppearsCorrupt && !ops.RestoreMissingFilesFromCID(copy)) {
        LogMsg(run, L"Failed to restore ZAU files from the CID");
        if (record.zau.failed == 0) ++record.zau.failed;
        warn();
      }
      record.restoring = ProductKey::kNone;
      record.currentStep = RunStep::kInstallerRepair;
      record.installerRepair = InstallerOutcome::kFailed;
      if (ops.ReinstallZAUFromCID(copy)) {
        record.installerRepair = InstallerOutcome::kRepaired;
        outcome.canUpdateNow = true;
      } else {
        warn();
      }
      // The installer's own answer decides: 3010 and 1641 repaired but want a restart.
      if (record.msiexecCode &&
          (*record.msiexecCode == 3010 || *record.msiexecCode == 1641)) {
        record.installerRepair = InstallerOutcome::kRepaired;
      }
    }
    // Cleared on this path too, since a failed fetch leaves kZau set.
    record.restoring = ProductKey::kNone;
  }
  return outcome;
}

// Example: halvern on with no warnings starts the monitor; any warning, or halvern off, does not.
bool ShouldStartTrayMonitor(bool halvern, bool warnings) { return halvern && !warnings; }

}  // namespace repair
