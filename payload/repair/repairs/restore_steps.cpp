// The main sequence's product-file steps and the decisions they settle.
#include "restore_steps.h"

namespace repair {

RestoreStepOutcome RunProductFileSteps(RestoreStepOps& ops, Messages& messages,
                                       const RestoreStepOptions& options) {
  RestoreStepOutcome outcome;
  auto ended = [&outcome] {
    outcome.endRun = true;
    return outcome;
  };

  const std::optional<bool> zauAppearsCorrupt = ops.CheckZAUFilesMissing();
  if (!zauAppearsCorrupt) return ended();
  if (*zauAppearsCorrupt) messages.Line(L"ZAU files missing from the program files directory");

  ops.UseInfoFromZavLogFiles();

  const std::optional<bool> zauStillAppearsCorrupt = ops.CheckZAUFilesMissing();
  if (!zauStillAppearsCorrupt) return ended();
  if (*zauStillAppearsCorrupt && options.restoreMovedFiles) {
    messages.Line(L"ZAU files still missing after restoring moved files");
  }

  const std::optional<bool> zavMissing = ops.CheckZAVFilesMissing();
  if (!zavMissing) return ended();
  if (*zavMissing) {
    messages.Line(
        L"ZAV files missing from the program files or common application data directories");
    if (options.halvern) {
      const std::wstring copy = ops.DownloadFiles(kZavProductFolder, kZavRelativeFolder);
      if (copy.empty()) {
        outcome.warning = true;
      } else if (!ops.RestoreMissingZAVFiles(copy)) {
        messages.Line(L"Failed to restore ZAV files from the CID");
        outcome.warning = true;
      }
    }
  }

  const std::optional<bool> rmsMissing = ops.CheckRMSFilesMissing();
  if (!rmsMissing) return ended();
  if (*rmsMissing) {
    messages.Line(L"RMS files missing from the program files directory");
    if (options.halvern) {
      const std::wstring copy = ops.DownloadFiles(kRmsProductFolder, kRmsRelativeFolder);
      if (copy.empty()) {
        outcome.warning = true;
      } else if (!ops.RestoreMissingRMSFiles(copy)) {
        messages.Line(L"Failed to restore RMS files from the CID");
        outcome.warning = true;
      }
    }
  }

  outcome.canUpdateNow = !*zauAppearsCorrupt;
  if (*zauAppearsCorrupt && options.halvern) {
    const std::wstring copy = ops.DownloadFiles(kZauProductFolder, L"");
    if (copy.empty()) {
      outcome.warning = true;
    } else {
      // Moved files may have brought the auto-update files back: the copy is then skipped, but
      // the product is still repaired, since its installer data may be damaged too.
      if (*zauStillAppearsCorrupt && !ops.RestoreMissingFilesFromCID(copy)) {
        messages.Line(L"Failed to restore ZAU files from the CID");
        outcome.warning = true;
      }
      if (ops.ReinstallZAUFromCID(copy)) {
        outcome.canUpdateNow = true;
      } else {
        outcome.warning = true;
      }
    }
  }
  return outcome;
}

bool ShouldStartTrayMonitor(bool halvern, bool warnings) { return halvern && !warnings; }

}  // namespace repair
