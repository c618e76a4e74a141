// The scanner-log analysis: which files the product detected as the false positive ("Vyx/..."),
// which of them it moved or deleted, which are still missing. Writes side files _001 to _005 and
// returns its findings as values for the restore and the affected-products report.
//
// It reaches its surroundings only through `AnalysisHost`, which the frame implements over its
// console, side files and file system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "findings/findings.h"
#include "findings/utf16_log_reader.h"

namespace repair::findings {

// The web address of the maker's support search page, written into side file _001.
inline constexpr wchar_t SUPPORT_SEARCH_PAGE[] = L"https://www.zorvan.com/support/field-search.aspx";

// The older path of the common application data folder, by which the scanner may name files.
inline constexpr wchar_t ALL_USERS_PATH[] = L"C:\\Documents and Settings\\All Users";

// An open side file: one line at a time (the frame adds the line end and the encoding).
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void WriteLine(const std::wstring& text) = 0;
};

class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  virtual void LogMsg(const std::wstring& text) = 0;  // a console line
  virtual void DbgMsg(const std::wstring& text) = 0;  // a verbose console line
  virtual void WriteText(const std::wstring& text) = 0;  // console text without a line end
  // The three-line report of a failed call (DisplayError).
  virtual void DisplayError(std::int32_t number, const std::wstring& description) = 0;
  virtual bool FileExists(const std::wstring& path) = 0;
  virtual bool FolderExists(const std::wstring& path) = 0;
  virtual std::wstring ExpandEnv(const std::wstring& text) = 0;
  // The log's bytes; null when it cannot be opened (the host has reported why). A log that cannot
  // be read yields no lines.
  virtual std::unique_ptr<ByteSource> OpenForReading(const std::wstring& path) = 0;
  // CreateLogFile(path, overwrite, unicode): never null; the host records the path and reports a
  // failed creation, after which writes go nowhere. Closed when released.
  virtual std::unique_ptr<LineSink> CreateLogFile(const std::wstring& path) = 0;
};

// The side files' paths (".\" + run time stamp + name), filled by the frame.
struct AnalysisSideFiles {
  std::wstring falsePosAll;        // _001
  std::wstring falsePosMoved;      // _002
  std::wstring toRestoreMoved;     // _003
  std::wstring falsePosDeleted;    // _004
  std::wstring toRestoreDeleted;   // _005
};

// The scanner log set: the names (files only, in listing order) that contain "ZAV" (exact case),
// joined to the folder with a backslash, without repeats; "Found zav log: " + name for each.
std::vector<std::wstring> GetZavLogFileNames(AnalysisHost& host, const std::wstring& folder,
                                             const std::vector<std::wstring>& fileNames);

// Adds the detected paths of one log ("Vyx/" lines matched against the detection table).
void GetFalsePosFromFile(AnalysisHost& host, const std::wstring& logPath, PathSet& falsePositives);

// Adds the "All Users" forms of paths under the common application data folder.
void AddFalsePosAdditionalPaths(AnalysisHost& host, PathSet& falsePositives);

// Side file _001.
void WriteFalsePosToFile(AnalysisHost& host, const std::wstring& path, const PathSet& falsePositives);

// The move pass (_002, _003) and the deletion pass (_004, _005).
void CheckFalsePosMoved(AnalysisHost& host, const std::vector<std::wstring>& logSet,
                        const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                        std::vector<RestorePair>& restoreList);
void CheckFalsePosDeleted(AnalysisHost& host, const std::vector<std::wstring>& logSet,
                          const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                          std::vector<std::wstring>& missingFiles);

// Steps 2 to 8 of the analysis, once the log folder is known and listed: the log set, the
// detections, the alternative paths, _001, the two passes, the moved files appended to the
// missing ones.
Findings AnalyseScannerLogs(AnalysisHost& host, const std::wstring& folder,
                            const std::vector<std::wstring>& fileNames,
                            const AnalysisSideFiles& sideFiles);

// Line texts of the side files.
std::vector<std::wstring> FalsePosAllHeader();  // the two fixed lines of _001
std::wstring MoveRecordLine(const std::wstring& formerPath, const std::wstring& movedToPath);

}  // namespace repair::findings
