// The scanner-log analysis: detections, the move and deletion passes, side files _001 to _005.
#include "findings/scanner_logs.h"

#include <memory>

#include "findings/log_patterns.h"
#include "findings/utf16_log_reader.h"
#include "run/output.h"
#include "suite/trusted_owners.h"

namespace repair::findings {

namespace {

// Every line of the log that may match (holds one of `texts`), decoded, to `onLine`. A log that
// is not (or no longer) one an administrator wrote is not read.
template <typename OnLine>
void ForEachCandidateLine(RunContext& run, const std::wstring& logPath,
                          const std::vector<std::wstring>& texts, OnLine onLine) {
  // The ownership check and the reading use the same opened file object, so the lines read are
  // those of the file that was checked.
  Result<InspectedFile> opened = run.platform.files.OpenAndInspect(logPath);
  // A failed open ends the pass for this log only; the other logs are still read.
  if (!CallSucceeded(run, opened)) return;
  if (!WrittenByAdministrator(opened.value.facts, run.platform.processes.RunAccountSid())) return;
  Utf16LogReader reader(run, *opened.value.file);
  // The filter passes only lines holding one of `texts`; the callers give the patterns' required
  // texts, which every match contains, so no matching line is dropped.
  reader.SetFilter(LineFilter(texts));
  std::wstring line;
  while (reader.NextLine(line)) onLine(line);
}

}  // namespace

bool PathSet::Contains(const std::wstring& path) const { return members_.count(path) != 0; }

// A repeat returns false and leaves the order as first found.
bool PathSet::Add(const std::wstring& path) {
  if (!members_.insert(path).second) return false;
  order_.push_back(path);
  return true;
}

// Keeps names containing "ZAV" in that letter case anywhere: "ZAV_2.log" is kept, "zav_2.log" is
// not. Each is joined to the folder with a backslash, and a repeated name yields one path.
std::vector<std::wstring> GetZavLogFileNames(RunContext& run, const std::wstring& folder,
                                             const std::vector<std::wstring>& fileNames) {
  PathSet logs;
  for (const std::wstring& name : fileNames) {
    if (name.find(L"ZAV") == std::wstring::npos) continue;
    logs.Add(folder + L"\\" + name);
    DbgMsg(run, L"Found zav log: " + name);
  }
  return logs.InOrder();
}

std::vector<std::wstring> KeepLogsFromAdministrators(RunContext& run,
                                                     const std::vector<std::wstring>& logSet) {
  const std::wstring runAccount = run.platform.processes.RunAccountSid();
  std::vector<std::wstring> kept;
  for (const std::wstring& log : logSet) {
    Result<InspectedFile> opened = run.platform.files.OpenAndInspect(log);
    // A log that cannot be looked at now is reported, and kept: each pass that reads it opens
    // and checks it again.
    if (!CallSucceeded(run, opened)) {
      kept.push_back(log);
      continue;
    }
    // A log failing the check is dropped here with a message, and no later pass sees it.
    if (!WrittenByAdministrator(opened.value.facts, runAccount)) {
      LogMsg(run, L"Skipped scanner log not written by an administrator: " + log);
      continue;
    }
    kept.push_back(log);
  }
  return kept;
}

void GetFalsePosFromFile(RunContext& run, const std::wstring& logPath, PathSet& falsePositives) {
  DbgMsg(run, L"Parsing false pose from file '" + logPath + L"'");
  // Only lines naming the false positive's family are examined at all.
  ForEachCandidateLine(run, logPath, {L"Vyx/"}, [&](const std::wstring& line) {
    const std::wstring path = GetFalsePoseFromLine(line);
    // A line that no pattern applies to gives "", which is not a local absolute path, so it adds
    // nothing.
    if (IsLocalAbsolutePath(path)) falsePositives.Add(path);
  });
}

void AddFalsePosAdditionalPaths(RunContext& run, PathSet& falsePositives) {
  const std::wstring programData = run.platform.system.ExpandEnvironment(L"%ProgramData%");
  // An empty prefix would match every path and put ALL_USERS_PATH in front of each, hence this
  // return.
  if (programData.empty()) return;
  // When the ALL_USERS_PATH folder is missing, only the message is logged and no path is added.
  if (!run.platform.files.FolderExists(ALL_USERS_PATH)) {
    LogMsg(run, L"Files moved from the INFECTED folder cannot be restored in this version");
    return;
  }
  // With both the same, each replacement gives back the path itself and Add would add nothing.
  if (programData == ALL_USERS_PATH) return;
  // A copy, because Add appends to the live list during the loop; the added paths are not
  // processed again. Example: with %ProgramData% "C:\ProgramData", "C:\ProgramData\App\a.dll" adds
  // ALL_USERS_PATH + "\App\a.dll"; a path not starting with that exact text comes back unchanged
  // and is a repeat.
  const std::vector<std::wstring> detected = falsePositives.InOrder();
  for (const std::wstring& path : detected) {
    falsePositives.Add(ReplaceStartOfString(path, programData, ALL_USERS_PATH));
  }
}

std::vector<std::wstring> FalsePosAllHeader() {
  return {std::wstring(L"Additional information about the applications affected by these files "
                       L"may be available here: ") +
              SUPPORT_SEARCH_PAGE,
          L"Enter the file name only (without the path) into the field on the web page."};
}

// The two header lines come first, then every path in the order found; an earlier file is
// replaced.
void WriteFalsePosToFile(RunContext& run, const std::wstring& path, const PathSet& falsePositives) {
  LogMsg(run, L"Writing false positive detections list to " + path);
  SideFile file = CreateLogFile(run, path, /*overwrite=*/true, /*unicode=*/true);
  for (const std::wstring& line : FalsePosAllHeader()) file.WriteLine(run, line);
  for (const std::wstring& detected : falsePositives.InOrder()) file.WriteLine(run, detected);
  file.Close();
}

// Each path between double quotes with one space between them: "C:\a.dll" "C:\Q\a.dll".
std::wstring MoveRecordLine(const std::wstring& formerPath, const std::wstring& movedToPath) {
  return L"\"" + formerPath + L"\" \"" + movedToPath + L"\"";
}

void CheckFalsePosMoved(RunContext& run, const std::vector<std::wstring>& logSet,
                        const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                        std::vector<RestorePair>& restoreList) {
  // Both side files are created, replacing older ones, before any log is read, so they exist even
  // when no move matches.
  LogMsg(run, L"Writing false positive moved list to " + sideFiles.falsePosMoved);
  SideFile moved = CreateLogFile(run, sideFiles.falsePosMoved, true, true);
  LogMsg(run, L"Writing false positive moved to restore list to " + sideFiles.toRestoreMoved);
  SideFile toRestore = CreateLogFile(run, sideFiles.toRestoreMoved, true, true);
  const std::vector<std::wstring> texts = MovePatterns().RequiredTexts();
  for (const std::wstring& log : logSet) {
    DbgMsg(run, L"Parsing files to move from log '" + log + L"'");
    ForEachCandidateLine(run, log, texts, [&](const std::wstring& line) {
      std::wstring movedTo;
      const std::wstring former = GetMovedFromLine(line, movedTo);
      // GetMovedFromLine gives "" for both paths when no pattern applies, so a non-matching line
      // stops here.
      if (!IsLocalAbsolutePath(former) || !IsLocalAbsolutePath(movedTo)) return;
      const std::wstring record = MoveRecordLine(former, movedTo);
      // Only moves of detected paths count, compared exactly as in the detection pass.
      if (!falsePositives.Contains(former)) {
        DbgMsg(run, L"Ignore file moved for another reason: " + record);
        return;
      }
      moved.WriteLine(run, record);
      DbgMsg(run, L"Move log line found for: " + record);
      // Whether the former path is missing is judged now; the same pair found in several lines is
      // listed again each time.
      if (!run.platform.files.FileExists(former)) {
        toRestore.WriteLine(run, record);
        restoreList.push_back(RestorePair{former, movedTo});
      }
    });
  }
  toRestore.Close();
  moved.Close();
}

void CheckFalsePosDeleted(RunContext& run, const std::vector<std::wstring>& logSet,
                          const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                          std::vector<std::wstring>& missingFiles) {
  // Same shape as the move pass with one path per line: every deletion of a detected path goes to
  // falsePosDeleted, and those still missing also go to toRestoreDeleted and missingFiles.
  LogMsg(run, L"Writing false positive deleted list to " + sideFiles.falsePosDeleted);
  SideFile deleted = CreateLogFile(run, sideFiles.falsePosDeleted, true, true);
  LogMsg(run, L"Writing false positive deleted to restore list to " + sideFiles.toRestoreDeleted);
  SideFile toRestore = CreateLogFile(run, sideFiles.toRestoreDeleted, true, true);
  const std::vector<std::wstring> texts = DeletionPatterns().RequiredTexts();
  for (const std::wstring& log : logSet) {
    DbgMsg(run, L"Parsing deleted files from log '" + log + L"'");
    ForEachCandidateLine(run, log, texts, [&](const std::wstring& line) {
      const std::wstring path = GetDeletedFromLine(line);
      if (!IsLocalAbsolutePath(path)) return;
      if (!falsePositives.Contains(path)) {
        DbgMsg(run, L"Ignore file deleted for another reason: " + path);
        return;
      }
      deleted.WriteLine(run, path);
      DbgMsg(run, L"Delete log line found for: " + path);
      if (!run.platform.files.FileExists(path)) {
        toRestore.WriteLine(run, path);
        missingFiles.push_back(path);
      }
    });
  }
  toRestore.Close();
  deleted.Close();
}

// Detections from every log, with the ALL_USERS_PATH copies, are all collected before the move and
// deletion passes, because those keep only paths already in falsePositives.
Findings AnalyseScannerLogs(RunContext& run, const std::wstring& folder,
                            const std::vector<std::wstring>& fileNames,
                            const AnalysisSideFiles& sideFiles) {
  Findings findings;
  // logSet is the one list that every pass walks, in the order of fileNames.
  const std::vector<std::wstring> logSet =
      KeepLogsFromAdministrators(run, GetZavLogFileNames(run, folder, fileNames));
  for (const std::wstring& log : logSet) GetFalsePosFromFile(run, log, findings.falsePositives);
  AddFalsePosAdditionalPaths(run, findings.falsePositives);
  WriteFalsePosToFile(run, sideFiles.falsePosAll, findings.falsePositives);
  CheckFalsePosMoved(run, logSet, findings.falsePositives, sideFiles, findings.restoreList);
  CheckFalsePosDeleted(run, logSet, findings.falsePositives, sideFiles, findings.missingFiles);
  // Moved files count as missing for the report, which runs before any is put back.
  for (const RestorePair& pair : findings.restoreList) findings.missingFiles.push_back(pair.formerPath);
  return findings;
}

}  // namespace repair::findings
