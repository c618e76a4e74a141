// Step 16: the scanner log folder from the registry, its listing, the analysis, the report and
// the restore, with the side files named after the run.
#include "findings/zav_log_step.h"

#include <vector>

#include "findings/analysis_steps.h"
#include "findings/scanner_logs.h"
#include "run/output.h"
#include "suite/system_access.h"
#include "text/letter_case.h"

namespace repair {

findings::Findings UseInfoFromZavLogFiles(RunContext& run) {
  std::wstring folder;
  // Without the folder there is nothing to list or analyse, so the step returns empty findings and
  // skips the report and the restore.
  if (!ReadZavLogDir(run, folder)) {
    LogMsg(run, L"Failed to read ZAV log path from the registry");
    return {};
  }
  std::vector<std::wstring> fileNames;
  Result<std::vector<FolderEntry>> listing = run.platform.files.ListFolder(folder);
  if (CallSucceeded(run, listing)) {
    // Only files are kept. If the folder cannot be listed, the analysis still runs, but with no
    // names.
    for (const FolderEntry& entry : listing.value) {
      if (!entry.isFolder) fileNames.push_back(entry.name);
    }
  }

  const findings::AnalysisSideFiles sideFiles{
      SideFilePath(run, SIDE_FILE_FALSE_POS_ALL), SideFilePath(run, SIDE_FILE_FALSE_POS_MOVED),
      SideFilePath(run, SIDE_FILE_TO_RESTORE_MOVED), SideFilePath(run, SIDE_FILE_FALSE_POS_DELETED),
      SideFilePath(run, SIDE_FILE_TO_RESTORE_DELETED)};
  findings::Findings found = findings::AnalyseScannerLogs(run, folder, fileNames, sideFiles);

  // The rule folders are wrapped in a lambda, so they are looked up only if ReportAndRestore calls
  // it.
  const auto ruleFolders = [&run] {
    return findings::RuleFolders{ShellSpecialFolder(run, SpecialFolderId::kSystem),
                                 ShellSpecialFolder(run, SpecialFolderId::kSystemX86),
                                 ExpandEnv(run, L"%COMMONPROGRAMFILES%"),
                                 ExpandEnv(run, L"%COMMONPROGRAMFILES(X86)%")};
  };
  const findings::AnalysisEnd end{run.g_checkAffectedProducts, run.g_restoreMovedFiles,
                                  SideFilePath(run, SIDE_FILE_AFFECTED_PRODUCTS),
                                  SideFilePath(run, SIDE_FILE_MOVE_BACK_LOG)};
  // ReportAndRestore is passed LowerCase, and it receives both flags, so it decides on its own
  // whether to report affected products and whether to restore moved files.
  findings::ReportAndRestore(run, ruleFolders, LowerCase, found, end);
  return found;
}

}  // namespace repair
