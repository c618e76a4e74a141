// Restoring moved files and side file _006.
#include "findings/restore_moved.h"

#include "run/output.h"
#include "suite/link_safe_copy.h"
#include "text/error_text.h"

namespace repair::findings {

std::wstring FailedMoveBackLine(const SysError& error) {
  return L"Failed to move back file: Error=" + std::to_wstring(error.number) + L" : " +
         DescribeError(error.number, error.description);
}

void CopyOneFileBack(RunContext& run, const std::wstring& movedToPath,
                     const std::wstring& formerPath, const RecordLine& record) {
  Files& files = run.platform.files;
  record(L"---");
  record(L"Check if original file exists: '" + formerPath + L"'");
  if (files.FileExists(formerPath)) {
    record(L"File does not need to be restored");
    return;
  }
  record(L"Check if source file exists: '" + movedToPath + L"'");
  if (!files.FileExists(movedToPath)) {
    record(L"Cannot find source to restore from");
    ++run.record.movedFailed;
    return;
  }
  // Running as an administrator, the copy must not follow a link that an ordinary user planted
  // in a folder they can write to: it would put the file wherever the link points.
  const Status copied = CopyWithoutWritingThroughLinks(run.platform, movedToPath, formerPath);
  if (!copied) {
    record(FailedMoveBackLine(copied.error));
    ++run.record.movedFailed;
    return;
  }
  const bool restored = files.FileExists(formerPath);
  ++(restored ? run.record.movedRestored : run.record.movedFailed);
  record(restored ? L"Original file was restored"
                  : L"Error: move succeeded, but destination file was not found after move");
}

void CopyFilesBack(RunContext& run, const std::wstring& recordPath,
                   const std::vector<RestorePair>& restoreList) {
  LogMsg(run, L"Writing results of moving to " + recordPath);
  SideFile record = CreateLogFile(run, recordPath, /*overwrite=*/true, /*unicode=*/true);
  for (const RestorePair& pair : restoreList) {
    CopyOneFileBack(run, pair.movedToPath, pair.formerPath,
                    [&](const std::wstring& line) { record.WriteLine(run, line); });
  }
  record.Close();
}

}  // namespace repair::findings
