// The owners whose folder links the program follows when it writes: SYSTEM, Administrators and
// TrustedInstaller. Links owned by anyone else could have been planted by an ordinary user.
#pragma once

#include <string>

namespace repair {

inline bool IsTrustedLinkOwner(const std::wstring& ownerSid) {
  return ownerSid == L"S-1-5-18" ||      // SYSTEM
         ownerSid == L"S-1-5-32-544" ||  // Administrators
         ownerSid == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";  // TrustedInstaller
}

}  // namespace repair
