// Restoring moved files and side file _006.
#include "findings/restore_moved.h"

#include "suite/trusted_owners.h"
#include "text/error_text.h"

namespace repair::findings {

bool IsTrustedLinkOwner(const std::wstring& ownerSid) { return repair::IsTrustedLinkOwner(ownerSid); }

std::wstring FailedMoveBackLine(const CallError& error) {
  return L"Failed to move back file: Error=" + std::to_wstring(error.number) + L" : " +
         DescribeError(error.number, error.description);
}

void CopyOneFileBack(RestoreFileSystem& files, const std::wstring& movedToPath,
                     const std::wstring& formerPath, LineSink& record) {
  record.WriteLine(L"---");
  record.WriteLine(L"Check if original file exists: '" + formerPath + L"'");
  if (files.FileExists(formerPath)) {
    record.WriteLine(L"File does not need to be restored");
    return;
  }
  record.WriteLine(L"Check if source file exists: '" + movedToPath + L"'");
  if (!files.FileExists(movedToPath)) {
    record.WriteLine(L"Cannot find source to restore from");
    return;
  }
  CallError error;
  const std::unique_ptr<HeldFolders> held = files.HoldFoldersOnTheWay(formerPath, error);
  if (!held) {
    record.WriteLine(FailedMoveBackLine(error));
    return;
  }
  // Running as an administrator, the copy must not follow a link that an ordinary user planted
  // in a folder they can write to: it would put the file wherever the link points.
  for (const FolderOnTheWay& folder : held->Folders()) {
    if (folder.reparsePoint && !IsTrustedLinkOwner(folder.ownerSid)) {
      record.WriteLine(FailedMoveBackLine(
          CallError{kRefusedReparsePointError, files.ErrorDescription(kRefusedReparsePointError)}));
      return;
    }
  }
  if (!files.CopyWithoutOverwrite(movedToPath, formerPath, *held, error)) {
    record.WriteLine(FailedMoveBackLine(error));
    return;
  }
  record.WriteLine(files.FileExists(formerPath)
                       ? L"Original file was restored"
                       : L"Error: move succeeded, but destination file was not found after move");
}

void CopyFilesBack(AnalysisHost& host, RestoreFileSystem& files, const std::wstring& recordPath,
                   const std::vector<RestorePair>& restoreList) {
  host.LogMsg(L"Writing results of moving to " + recordPath);
  const std::unique_ptr<LineSink> record = host.CreateLogFile(recordPath);
  for (const RestorePair& pair : restoreList) {
    CopyOneFileBack(files, pair.movedToPath, pair.formerPath, *record);
  }
}

}  // namespace repair::findings
