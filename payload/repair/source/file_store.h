// What fetching and restoring product files need from the operating system's files, and the
// console lines they print, as small interfaces of their own: the integration maps them onto
// the repair seam. Nothing here includes <windows.h> or throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/repair_platform.h"

namespace repair {

// Win32 error numbers that the logic itself reports.
inline constexpr std::int32_t kErrorFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kErrorInvalidName = 123;  // ERROR_INVALID_NAME

// The console lines of the repair program.
class Messages {
 public:
  virtual ~Messages() = default;
  virtual void Line(const std::wstring& text) = 0;     // always printed
  virtual void Verbose(const std::wstring& text) = 0;  // printed while verbose output is on
  virtual void Error(const SysError& error) = 0;       // the three-line error report
};

// A file being written under a temporary name in the folder of its final path. Nothing is
// visible under the final name until Commit; a pending file dropped without Commit is removed.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  // Appends bytes at the end of the temporary file.
  virtual Status Append(std::string_view bytes) = 0;
  // Renames the temporary file to the final path, replacing a file there (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). After a failed commit the temporary
  // file is removed.
  virtual Status Commit() = 0;
  // Removes the temporary file; also what the destructor does when not committed.
  virtual void Discard() = 0;
};

struct StoreEntry {
  std::wstring name;
  bool isFolder = false;
};

// Files and folders. Paths are Windows paths; a doubled backslash inside a path is taken as
// one (as Win32 path handling does).
class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual bool FileExists(const std::wstring& path) = 0;    // a file, not a folder
  virtual bool FolderExists(const std::wstring& path) = 0;  // a folder, not a file
  // The folder's entries (no "." or ".."), in the file system's order.
  virtual Result<std::vector<StoreEntry>> List(const std::wstring& folder) = 0;
  // CreateDirectoryW of the last level only; fails when anything is already there.
  virtual Status CreateFolder(const std::wstring& path) = 0;
  // Copies one file. With overwrite false an existing target fails (ERROR_FILE_EXISTS, 80).
  // A copy that fails leaves no partial target. The copy never writes through a reparse point
  // (junction, symbolic link, mount point) on the target's path that a non-administrator owns,
  // also not one swapped in after a check: such a copy fails (ERROR_ACCESS_DENIED, 5).
  virtual Status CopyOneFile(const std::wstring& source, const std::wstring& target,
                               bool overwrite) = 0;
  // Starts writing `finalPath` under a temporary name in the same folder (CREATE_NEW, a
  // random name, never one that already exists). The folder must exist.
  virtual Result<std::unique_ptr<PendingFile>> CreatePending(const std::wstring& finalPath) = 0;
  // The whole file's bytes (small files: the stored "manifest.dat").
  virtual Result<std::string> ReadBytes(const std::wstring& path) = 0;
  // GetFullPathNameW: the path made absolute against the current directory.
  virtual std::wstring FullPath(const std::wstring& path) = 0;
  // Makes the folder at `path` (its parent must exist) the private cache folder of this
  // program. A missing one is created. An existing one is kept only when it and everything in
  // it is owned by SYSTEM, the Administrators group or the account this program runs as and
  // holds no reparse point (junction, symbolic link, mount point): files from an earlier run
  // stay. Any other existing folder is renamed aside within its parent (the entry itself,
  // never followed) and a fresh one created, so nothing another user placed is adopted. The
  // folder's access list ends up protected, granting full control to SYSTEM, Administrators and
  // that account only, inherited by everything inside, so no other user can place files or
  // links in it later. Fails (e.g. ERROR_ACCESS_DENIED, 5) when that cannot be reached.
  virtual Status ClaimPrivateFolder(const std::wstring& path) = 0;
  // The system's description text of an error number (FormatMessageW), for errors the logic
  // finds itself.
  virtual std::wstring ErrorText(std::int32_t number) = 0;
};

}  // namespace repair
