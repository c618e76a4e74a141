// Win32 only: the work directory's security descriptors, built once at launch. Kept apart from
// the backend so that a test program run under Wine can build and inspect the very same ones.
#pragma once

#include <windows.h>

#include "platform/launcher_platform.h"

namespace launcher {

// Fills *attributes (nLength, lpSecurityDescriptor, bInheritHandle FALSE) with an absolute
// descriptor whose DACL is present, not defaulted and protected (SE_DACL_PROTECTED: nothing is
// merged in from the parent folder), holding exactly two entries with GENERIC_ALL and object and
// container inheritance:
// - kUserAndAdministrators: the process token's user, then BUILTIN\Administrators; no owner,
//   group or SACL;
// - kSystemAndAdministrators: SYSTEM, then BUILTIN\Administrators; owner BUILTIN\Administrators;
//   a SACL holding one mandatory label, High (S-1-16-12288), no write up, with object and
//   container inheritance.
// Returns ERROR_SUCCESS, or the error of the step that failed; then nothing stays allocated and
// *attributes is untouched.
DWORD BuildWorkDirDescriptor(WorkDirAccess access, SECURITY_ATTRIBUTES* attributes);

// Releases the descriptor with its DACL, owner and SACL (the launcher itself keeps them until it
// ends).
void FreeWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes);

}  // namespace launcher
