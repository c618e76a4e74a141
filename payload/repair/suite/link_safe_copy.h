// Copies and deletes that never go through a folder link an ordinary user could have placed. The program
// runs with administrator rights and copies into folders that ordinary users may be able to
// change (below the common application data folder, for one): a junction or symbolic link there
// would put the file wherever it points. Every existing folder on the way to the target is held
// open while the copy runs, so none can be swapped in between; a folder that is a link must be
// owned by SYSTEM, Administrators or TrustedInstaller (the system's own links, such as
// "C:\Documents and Settings", keep working).
#pragma once

#include <cstdint>
#include <string>

#include "platform/repair_platform.h"
#include "suite/trusted_owners.h"

namespace repair {

// ERROR_REPARSE_POINT_ENCOUNTERED: the number with which a copy through an untrusted link is
// refused.
inline constexpr std::int32_t kRefusedReparsePointError = 4395;

// Copies `source` to the full path `target` without overwriting and without creating a folder.
// Fails with kRefusedReparsePointError (and the system's text for it) when a folder on the way is
// a link owned by anyone else; otherwise with the error of holding the folders or of the copy
// (ERROR_PATH_NOT_FOUND 3 when the target's folder does not exist, ERROR_FILE_EXISTS 80 when the
// target does).
Status CopyWithoutWritingThroughLinks(Platform& platform, const std::wstring& source,
                                      const std::wstring& target);

// Removes the file `path` (with `force`, a read-only one too) through a handle on its name, so
// that a link is removed itself and never what it names, after the same checks as the copy: the
// folders on the way are held, and one that is a link owned by anyone else refuses the delete
// with kRefusedReparsePointError.
Status RemoveWithoutFollowingLinks(Platform& platform, const std::wstring& path, bool force);

}  // namespace repair
