// Win32 only: the work directory's security descriptor, built once at launch. Kept apart from
// the backend so that a test program run under Wine can build and inspect the very same one.
#pragma once

#include <windows.h>

namespace launcher {

// Fills *attributes (nLength, lpSecurityDescriptor, bInheritHandle FALSE) with an absolute
// descriptor whose DACL is present, not defaulted and protected (SE_DACL_PROTECTED: nothing is
// merged in from the parent folder), holding exactly two entries: GENERIC_ALL with object and
// container inheritance for the process token's user, then the same for BUILTIN\Administrators.
// No owner, group or SACL. Returns ERROR_SUCCESS, or the error of the step that failed; then
// nothing stays allocated and *attributes is untouched.
DWORD BuildWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes);

// Releases the descriptor and its DACL (the launcher itself keeps them until it ends).
void FreeWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes);

}  // namespace launcher
