// The scanner-log analysis: detections, the move and deletion passes, side files _001 to _005.
#include "findings/scanner_logs.h"

#include "findings/log_patterns.h"

namespace repair::findings {

namespace {

// Every line of the log that may match (holds one of `texts`), decoded, to `onLine`.
template <typename OnLine>
void ForEachCandidateLine(AnalysisHost& host, const std::wstring& logPath,
                          const std::vector<std::wstring>& texts, OnLine onLine) {
  const std::unique_ptr<ByteSource> source = host.OpenForReading(logPath);
  if (!source) return;
  Utf16LogReader reader(*source);
  reader.SetFilter(LineFilter(texts));
  std::wstring line;
  while (reader.NextLine(line)) onLine(line);
}

}  // namespace

bool PathSet::Contains(const std::wstring& path) const { return members_.count(path) != 0; }

bool PathSet::Add(const std::wstring& path) {
  if (!members_.insert(path).second) return false;
  order_.push_back(path);
  return true;
}

std::vector<std::wstring> GetZavLogFileNames(AnalysisHost& host, const std::wstring& folder,
                                             const std::vector<std::wstring>& fileNames) {
  PathSet logs;
  for (const std::wstring& name : fileNames) {
    if (name.find(L"ZAV") == std::wstring::npos) continue;
    logs.Add(folder + L"\\" + name);
    host.DbgMsg(L"Found zav log: " + name);
  }
  return logs.InOrder();
}

void GetFalsePosFromFile(AnalysisHost& host, const std::wstring& logPath, PathSet& falsePositives) {
  host.DbgMsg(L"Parsing false pose from file '" + logPath + L"'");
  // Only lines naming the false positive's family are examined at all.
  ForEachCandidateLine(host, logPath, {L"Vyx/"}, [&](const std::wstring& line) {
    const std::wstring path = GetFalsePoseFromLine(line);
    if (!path.empty()) falsePositives.Add(path);
  });
}

void AddFalsePosAdditionalPaths(AnalysisHost& host, PathSet& falsePositives) {
  const std::wstring programData = host.ExpandEnv(L"%ProgramData%");
  if (programData.empty()) return;
  if (!host.FolderExists(ALL_USERS_PATH)) {
    host.LogMsg(L"Files moved from the INFECTED folder cannot be restored in this version");
    return;
  }
  if (programData == ALL_USERS_PATH) return;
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

void WriteFalsePosToFile(AnalysisHost& host, const std::wstring& path, const PathSet& falsePositives) {
  host.LogMsg(L"Writing false positive detections list to " + path);
  const std::unique_ptr<LineSink> file = host.CreateLogFile(path);
  for (const std::wstring& line : FalsePosAllHeader()) file->WriteLine(line);
  for (const std::wstring& detected : falsePositives.InOrder()) file->WriteLine(detected);
}

std::wstring MoveRecordLine(const std::wstring& formerPath, const std::wstring& movedToPath) {
  return L"\"" + formerPath + L"\" \"" + movedToPath + L"\"";
}

void CheckFalsePosMoved(AnalysisHost& host, const std::vector<std::wstring>& logSet,
                        const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                        std::vector<RestorePair>& restoreList) {
  host.LogMsg(L"Writing false positive moved list to " + sideFiles.falsePosMoved);
  const std::unique_ptr<LineSink> moved = host.CreateLogFile(sideFiles.falsePosMoved);
  host.LogMsg(L"Writing false positive moved to restore list to " + sideFiles.toRestoreMoved);
  const std::unique_ptr<LineSink> toRestore = host.CreateLogFile(sideFiles.toRestoreMoved);
  const std::vector<std::wstring> texts = MovePatterns().RequiredTexts();
  for (const std::wstring& log : logSet) {
    host.DbgMsg(L"Parsing files to move from log '" + log + L"'");
    ForEachCandidateLine(host, log, texts, [&](const std::wstring& line) {
      std::wstring movedTo;
      const std::wstring former = GetMovedFromLine(line, movedTo);
      if (former.empty()) return;
      const std::wstring record = MoveRecordLine(former, movedTo);
      if (!falsePositives.Contains(former)) {
        host.DbgMsg(L"Ignore file moved for another reason: " + record);
        return;
      }
      moved->WriteLine(record);
      host.DbgMsg(L"Move log line found for: " + record);
      if (!host.FileExists(former)) {
        toRestore->WriteLine(record);
        restoreList.push_back(RestorePair{former, movedTo});
      }
    });
  }
}

void CheckFalsePosDeleted(AnalysisHost& host, const std::vector<std::wstring>& logSet,
                          const PathSet& falsePositives, const AnalysisSideFiles& sideFiles,
                          std::vector<std::wstring>& missingFiles) {
  host.LogMsg(L"Writing false positive deleted list to " + sideFiles.falsePosDeleted);
  const std::unique_ptr<LineSink> deleted = host.CreateLogFile(sideFiles.falsePosDeleted);
  host.LogMsg(L"Writing false positive deleted to restore list to " + sideFiles.toRestoreDeleted);
  const std::unique_ptr<LineSink> toRestore = host.CreateLogFile(sideFiles.toRestoreDeleted);
  const std::vector<std::wstring> texts = DeletionPatterns().RequiredTexts();
  for (const std::wstring& log : logSet) {
    host.DbgMsg(L"Parsing deleted files from log '" + log + L"'");
    ForEachCandidateLine(host, log, texts, [&](const std::wstring& line) {
      const std::wstring path = GetDeletedFromLine(line);
      if (path.empty()) return;
      if (!falsePositives.Contains(path)) {
        host.DbgMsg(L"Ignore file deleted for another reason: " + path);
        return;
      }
      deleted->WriteLine(path);
      host.DbgMsg(L"Delete log line found for: " + path);
      if (!host.FileExists(path)) {
        toRestore->WriteLine(path);
        missingFiles.push_back(path);
      }
    });
  }
}

Findings AnalyseScannerLogs(AnalysisHost& host, const std::wstring& folder,
                            const std::vector<std::wstring>& fileNames,
                            const AnalysisSideFiles& sideFiles) {
  Findings findings;
  const std::vector<std::wstring> logSet = GetZavLogFileNames(host, folder, fileNames);
  for (const std::wstring& log : logSet) GetFalsePosFromFile(host, log, findings.falsePositives);
  AddFalsePosAdditionalPaths(host, findings.falsePositives);
  WriteFalsePosToFile(host, sideFiles.falsePosAll, findings.falsePositives);
  CheckFalsePosMoved(host, logSet, findings.falsePositives, sideFiles, findings.restoreList);
  CheckFalsePosDeleted(host, logSet, findings.falsePositives, sideFiles, findings.missingFiles);
  // Moved files count as missing for the report, which runs before any is put back.
  for (const RestorePair& pair : findings.restoreList) findings.missingFiles.push_back(pair.formerPath);
  return findings;
}

}  // namespace repair::findings
