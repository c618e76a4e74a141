// Copies and deletes that never go through a folder link an ordinary user could have placed.
#include "suite/link_safe_copy.h"

#include <memory>

namespace repair {

namespace {

// The folders on the way to `path`, held; refused when one is a link someone else owns.
Result<std::unique_ptr<HeldFolderChain>> HoldTrustedFolders(Platform& platform,
                                                            const std::wstring& path) {
  using R = Result<std::unique_ptr<HeldFolderChain>>;
  R held = platform.files.HoldFoldersOnTheWay(path);
  if (!held) return held;
  for (const HeldFolder& folder : held.value->Folders()) {
    if (folder.reparsePoint && !IsTrustedLinkOwner(folder.ownerSid)) {
      return R::Fail(kRefusedReparsePointError,
                     platform.system.ErrorText(kRefusedReparsePointError));
    }
  }
  return held;
}

}  // namespace

Status CopyWithoutWritingThroughLinks(Platform& platform, const std::wstring& source,
                                      const std::wstring& target) {
  Result<std::unique_ptr<HeldFolderChain>> held = HoldTrustedFolders(platform, target);
  if (!held) return Status{false, held.error};
  return platform.files.CopyIntoHeldFolder(source, target, *held.value);
}

Status RemoveWithoutFollowingLinks(Platform& platform, const std::wstring& path, bool force) {
  Result<std::unique_ptr<HeldFolderChain>> held = HoldTrustedFolders(platform, path);
  if (!held) return Status{false, held.error};
  return platform.files.RemoveFileInHeldFolder(path, *held.value, force);
}

}  // namespace repair
