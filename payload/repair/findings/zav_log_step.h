// Step 16 of the main sequence: the scanner-log analysis with its side files _001 to _005, the
// affected-products report (_007) and the restore of moved files (_006).
#pragma once

#include "findings/findings.h"
#include "run/run_context.h"

namespace repair {

// Reads the scanner log folder from the registry (else "Failed to read ZAV log path from the
// registry" and nothing more), lists it (a folder that cannot be listed: the error's three lines
// and no logs), analyses the logs, reports affected products when g_checkAffectedProducts is on
// and restores moved files when g_restoreMovedFiles is on. Returns what the analysis found (empty
// when the folder could not be read).
findings::Findings UseInfoFromZavLogFiles(RunContext& run);

}  // namespace repair
