// Restoring moved files: each moved false positive still missing from its former path is copied
// back from where the scanner moved it, never over an existing file, and never through a folder
// link that someone other than the system or its administrators could have placed. Every attempt
// is recorded in side file _006.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "findings/scanner_logs.h"
#include "platform/repair_platform.h"

namespace repair::findings {

// One existing folder on the way to a target: the folder as it is, not as its link resolves.
struct FolderOnTheWay {
  std::wstring path;
  bool reparsePoint = false;  // a junction or symbolic link
  std::wstring ownerSid;      // the owner's SID in string form ("S-1-5-18"); "" when unknown
};

// The existing folders on the way to a target, opened and held (without delete sharing, so that
// none can be renamed or replaced by a link) for as long as this object lives.
class HeldFolders {
 public:
  virtual ~HeldFolders() = default;
  // From the root down to the target's parent; folders that do not exist are not listed.
  virtual const std::vector<FolderOnTheWay>& Folders() const = 0;
};

class RestoreFileSystem {
 public:
  virtual ~RestoreFileSystem() = default;
  virtual bool FileExists(const std::wstring& path) = 0;
  // Opens and holds the existing folders on the way to `target`; null with `error` set when that
  // fails.
  virtual std::unique_ptr<HeldFolders> HoldFoldersOnTheWay(const std::wstring& target,
                                                           SysError& error) = 0;
  // Copies without overwriting and without creating any folder, into the held parent folder,
  // while `held` keeps every folder on the way in place; true, or false with `error` set. A target
  // whose parent folder is not among the held ones fails with ERROR_PATH_NOT_FOUND (3): a folder
  // created after the check could be a link.
  virtual bool CopyWithoutOverwrite(const std::wstring& source, const std::wstring& target,
                                    const HeldFolders& held, SysError& error) = 0;
  // The system's text for an error number.
  virtual std::wstring ErrorDescription(std::int32_t number) = 0;
};

// The number with which a restore through an untrusted folder link is refused:
// ERROR_REPARSE_POINT_ENCOUNTERED.
inline constexpr std::int32_t kRefusedReparsePointError = 4395;

// Owners whose folder links are followed: SYSTEM, Administrators and TrustedInstaller.
bool IsTrustedLinkOwner(const std::wstring& ownerSid);

// The record lines of _006.
std::wstring FailedMoveBackLine(const SysError& error);

// Restores one pair and writes its block.
void CopyOneFileBack(RestoreFileSystem& files, const std::wstring& movedToPath,
                     const std::wstring& formerPath, LineSink& record);

// "Writing results of moving to " + path, then one block per pair into the created file.
void CopyFilesBack(AnalysisHost& host, RestoreFileSystem& files, const std::wstring& recordPath,
                   const std::vector<RestorePair>& restoreList);

}  // namespace repair::findings
