// The end of the scanner-log analysis: report, then restore.
#include "findings/analysis_steps.h"

#include "run/output.h"

namespace repair::findings {

void ReportAndRestore(RunContext& run, const std::function<RuleFolders()>& ruleFolders,
                      LowerCaseFn lowerCase, const Findings& findings, const AnalysisEnd& end) {
  // The affected-products map is built and report _007 written only when end.checkAffectedProducts
  // is set.
  if (end.checkAffectedProducts) {
    const FileProductMap map =
        GetAffectedProducts(run, ruleFolders, lowerCase, findings.missingFiles);
    ReportAffectedProducts(run, end.affectedProductsPath, map);
  }
  // An empty restore list only logs. A non-empty one is copied back only when
  // end.restoreMovedFiles is set, and otherwise only logs that files are waiting.
  if (findings.restoreList.empty()) {
    LogMsg(run, L"No other files need to be moved back");
  } else if (end.restoreMovedFiles) {
    LogMsg(run, L"Restoring moved files");
    CopyFilesBack(run, end.moveBackLogPath, findings.restoreList);
  } else {
    LogMsg(run, L"There are files to move back");
  }
}

}  // namespace repair::findings
