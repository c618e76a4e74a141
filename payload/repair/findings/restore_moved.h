// Restoring moved files: each moved false positive still missing from its former path is copied
// back from where the scanner moved it, never over an existing file, and never through a folder
// link that someone other than the system or its administrators could have placed
// (suite/link_safe_copy.h). Every attempt is recorded in side file _006.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "findings/findings.h"
#include "run/run_context.h"

namespace repair::findings {

// The record lines of _006.
std::wstring FailedMoveBackLine(const SysError& error);

// Where a block's lines go, one at a time.
using RecordLine = std::function<void(const std::wstring& line)>;

// Restores one pair and writes its block.
void CopyOneFileBack(RunContext& run, const std::wstring& movedToPath,
                     const std::wstring& formerPath, const RecordLine& record);

// "Writing results of moving to " + path, then one block per pair into side file _006 at the
// path (created with CreateLogFile: UTF-16LE, replacing, listed).
void CopyFilesBack(RunContext& run, const std::wstring& recordPath,
                   const std::vector<RestorePair>& restoreList);

}  // namespace repair::findings
