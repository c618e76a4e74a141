// The scanner-log analysis: which files the product detected as the false positive ("Vyx/..."),
// which of them it moved or deleted, which are still missing. Writes side files _001 to _005 and
// returns its findings as values for the restore and the affected-products report. It reads the
// logs and tests files through the seam and writes its lines and side files as the run's output.
#pragma once

#include <string>
#include <vector>

#include "findings/findings.h"
#include "run/run_context.h"

namespace repair::findings {

// The web address of the maker's support search page, written into side file _001.
inline constexpr wchar_t SUPPORT_SEARCH_PAGE[] = L"https://www.zorvan.com/support/field-search.aspx";

// The older path of the common application data folder, by which the scanner may name files.
inline constexpr wchar_t ALL_USERS_PATH[] = L"C:\\Documents and Settings\\All Users";

// The side files' paths (".\" + run time stamp + name).
struct AnalysisSideFiles {
  std::wstring falsePosAll;        // _001
  std::wstring falsePosMoved;      // _002
  std::wstring toRestoreMoved;     // _003
  std::wstring falsePosDeleted;    // _004
  std::wstring toRestoreDeleted;   // _005
};

// The scanner log set: the names (files only, in listing order) that contain "ZAV" (exact case),
// joined to the folder with a backslash, without repeats; "Found zav log: " + name for each.
std::vector<std::wstring> GetZavLogFileNames(RunContext& run, const std::wstring& folder,
                                             const std::vector<std::wstring>& fileNames);

// The logs of the set that an administrator wrote (as each one's open handle shows: owned by
// SYSTEM, Administrators, TrustedInstaller or this program's account, one name, no link), in set
// order. Each other log is passed over with "Skipped scanner log not written by an administrator: "
// + path. A log that cannot be opened here is reported and stays: each pass opens it again.
std::vector<std::wstring> KeepLogsFromAdministrators(RunContext& run,
                                                     const std::vector<std::wstring>& logSet);

// Adds the detected paths of one log ("Vyx/" lines matched against the detection table; a path
// that is not a local absolute path counts as no match). A log
// that cannot be opened or read is reported (the error's three lines) and yields what was read.
void GetFalsePosFromFile(RunContext& run, const std::wstring& logPath, PathSet& falsePositives);

// Adds the "All Users" forms of paths under the common application data folder.
void AddFalsePosAdditionalPaths(RunContext& run, PathSet& falsePositives);

// Side file _001 (each side file is created with CreateLogFile: UTF-16LE, replacing, listed).
void WriteFalsePosToFile(RunContext& run, const std::wstring& path, const PathSet& falsePositives);

// The move pass (_002, _003) and the deletion pass (_004, _005). A line whose paths (former and
// moved-to) are not all local absolute paths counts as no match.
void CheckFalsePosMoved(RunContext& run, const std::vector<std::wstring>& logSet,
                        const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                        std::vector<RestorePair>& restoreList);
void CheckFalsePosDeleted(RunContext& run, const std::vector<std::wstring>& logSet,
                          const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                          std::vector<std::wstring>& missingFiles);

// Steps 2 to 8 of the analysis, once the log folder is known and listed: the log set, the
// detections, the alternative paths, _001, the two passes, the moved files appended to the
// missing ones.
Findings AnalyseScannerLogs(RunContext& run, const std::wstring& folder,
                            const std::vector<std::wstring>& fileNames,
                            const AnalysisSideFiles& sideFiles);

// Line texts of the side files.
std::vector<std::wstring> FalsePosAllHeader();  // the two fixed lines of _001
std::wstring MoveRecordLine(const std::wstring& formerPath, const std::wstring& movedToPath);

}  // namespace repair::findings
