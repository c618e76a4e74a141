// Copies that never write through a folder link an ordinary user could have placed.
#include "suite/link_safe_copy.h"

#include <memory>

namespace repair {

bool IsTrustedLinkOwner(const std::wstring& ownerSid) {
  return ownerSid == L"S-1-5-18" ||      // SYSTEM
         ownerSid == L"S-1-5-32-544" ||  // Administrators
         ownerSid == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";  // TrustedInstaller
}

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
