// The end of the scanner-log analysis: the affected-products report (before anything is put
// back, so moved files count as missing) and the restore of moved files.
#pragma once

#include <functional>
#include <string>

#include "findings/affected_products.h"
#include "findings/findings.h"
#include "findings/restore_moved.h"
#include "run/run_context.h"

namespace repair::findings {

struct AnalysisEnd {
  bool checkAffectedProducts = false;  // g_checkAffectedProducts
  bool restoreMovedFiles = false;      // g_restoreMovedFiles
  std::wstring affectedProductsPath;   // side file _007
  std::wstring moveBackLogPath;        // side file _006
};

void ReportAndRestore(RunContext& run, const std::function<RuleFolders()>& ruleFolders,
                      LowerCaseFn lowerCase, const Findings& findings, const AnalysisEnd& end);

}  // namespace repair::findings
