// The end of the scanner-log analysis: report, then restore.
#include "findings/analysis_steps.h"

namespace repair::findings {

void ReportAndRestore(AnalysisHost& host, InstallerRegistry& registry, RestoreFileSystem& files,
                      const std::function<RuleFolders()>& ruleFolders, LowerCaseFn lowerCase,
                      const Findings& findings, const AnalysisEnd& end) {
  if (end.checkAffectedProducts) {
    const FileProductMap map =
        GetAffectedProducts(host, registry, ruleFolders, lowerCase, findings.missingFiles);
    ReportAffectedProducts(host, registry, end.affectedProductsPath, map);
  }
  if (findings.restoreList.empty()) {
    host.LogMsg(L"No other files need to be moved back");
  } else if (end.restoreMovedFiles) {
    host.LogMsg(L"Restoring moved files");
    CopyFilesBack(host, files, end.moveBackLogPath, findings.restoreList);
  } else {
    host.LogMsg(L"There are files to move back");
  }
}

}  // namespace repair::findings
