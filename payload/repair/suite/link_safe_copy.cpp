// Copies that never write through a folder link an ordinary user could have placed.
#include "suite/link_safe_copy.h"

#include <memory>

namespace repair {

Status CopyWithoutWritingThroughLinks(Platform& platform, const std::wstring& source,
                                      const std::wstring& target) {
  Result<std::unique_ptr<HeldFolderChain>> held = platform.files.HoldFoldersOnTheWay(target);
  if (!held) return Status{false, held.error};
  for (const HeldFolder& folder : held.value->Folders()) {
    if (folder.reparsePoint && !IsTrustedLinkOwner(folder.ownerSid)) {
      return Status::Fail(kRefusedReparsePointError,
                          platform.system.ErrorText(kRefusedReparsePointError));
    }
  }
  return platform.files.CopyIntoHeldFolder(source, target, *held.value);
}

}  // namespace repair
