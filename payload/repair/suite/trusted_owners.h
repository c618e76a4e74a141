// The owners whose work the program trusts as an administrator's: SYSTEM, Administrators and
// TrustedInstaller for the folder links it follows when it writes, and also the account the
// program itself runs as (an elevated administrator) for the files it reads as instructions.
// Anything owned by anyone else could have been placed by an ordinary user.
#pragma once

#include <string>

#include "platform/repair_platform.h"

namespace repair {

inline bool IsTrustedLinkOwner(const std::wstring& ownerSid) {
  return ownerSid == L"S-1-5-18" ||      // SYSTEM
         ownerSid == L"S-1-5-32-544" ||  // Administrators
         ownerSid == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";  // TrustedInstaller
}

// A file an administrator wrote, as its open handle shows it: owned by SYSTEM, Administrators,
// TrustedInstaller or this program's own account, with no second name (a hard link carries its
// target's owner) and not itself a link.
inline bool WrittenByAdministrator(const FileFacts& facts, const std::wstring& runAccountSid) {
  const bool trustedOwner =
      IsTrustedLinkOwner(facts.ownerSid) ||
      (!runAccountSid.empty() && facts.ownerSid == runAccountSid);
  return trustedOwner && facts.links == 1 && !facts.reparsePoint;
}

}  // namespace repair
