// Win32 only: the Files role's link-safe copies. The folders on the way to a target are opened as
// they are (a junction or symbolic link itself, not what it points to) and held without delete
// sharing, so none can be renamed, removed or swapped for a link while the copy runs; the new file
// is then checked to lie in the held parent, by the name the file system gives its handle.
#include "platform/win32/win32_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace repair {
namespace {

// ntdll's file information calls (ntdll is mapped into every process).
struct IoStatusBlock {
  // The status shares its storage with a pointer, as in the native IO_STATUS_BLOCK, so the block
  // has the size and layout ntdll writes into on both 32-bit and 64-bit builds.
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using NtFileInformationFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
using NtStatusToErrorFn = ULONG(NTAPI*)(LONG);
// Information class numbers passed as the last argument of NtQueryInformationFile and
// NtSetInformationFile.
constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileNameInformation = 9;
constexpr ULONG kFileDispositionInformation = 13;
// ERROR_REPARSE_POINT_ENCOUNTERED, which older headers lack.
constexpr DWORD kReparsePointEncountered = 4395;

// Laid out as the native FILE_BASIC_INFORMATION; the copy below leaves every time field at zero
// and fills only the attributes.
struct FileBasicInformation {
  LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
  ULONG fileAttributes;
};

// Each pointer stays null when its export cannot be bound, and every caller checks its pointer
// before use.
struct NtFileCalls {
  NtFileInformationFn query = nullptr;
  NtFileInformationFn set = nullptr;
  NtStatusToErrorFn toError = nullptr;
  NtFileCalls() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    BindProc(ntdll, "NtQueryInformationFile", query);
    BindProc(ntdll, "NtSetInformationFile", set);
    BindProc(ntdll, "RtlNtStatusToDosError", toError);
  }
};

// Built once on the first call and shared after that; later calls return the same instance.
const NtFileCalls& Nt() {
  static const NtFileCalls calls;
  return calls;
}

// The handle's path on its volume ("\Users\x\file"), or "" when it cannot be had.
std::wstring VolumePath(HANDLE handle) {
  if (!Nt().query) return L"";
  // Room for the ULONG byte length that heads the reply, plus 32768 wide characters of name.
  std::vector<BYTE> buffer(sizeof(ULONG) + 32768 * sizeof(wchar_t));
  IoStatusBlock io{};
  if (Nt().query(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                 kFileNameInformation) < 0)
    return L"";
  ULONG length = 0;
  // The length is copied out bytewise and is counted in bytes, so it is halved into characters and
  // capped at the buffer's 32768; for example, 28 bytes gives 14 characters.
  std::copy_n(buffer.data(), sizeof length, reinterpret_cast<BYTE*>(&length));
  const auto* name = reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG));
  return std::wstring(name, std::min<std::size_t>(length / sizeof(wchar_t), 32768));
}

// Marks an open file for deletion at its close (the handle was opened with DELETE access).
void DeleteOnClose(HANDLE handle) {
  // Without the export nothing is marked, and the file stays after its handle closes.
  if (!Nt().set) return;
  BOOLEAN remove = TRUE;
  IoStatusBlock io{};
  // The result is not checked; this runs only on paths that already fail.
  Nt().set(handle, &io, &remove, sizeof remove, kFileDispositionInformation);
}

// Case is ignored under the invariant locale, and both lengths are passed explicitly, so the whole
// of each string is compared.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The full path, "/" read as "\", without a trailing separator (except a drive root's).
bool AbsolutePath(const std::wstring& path, std::wstring& full) {
  std::wstring slashed = path;
  std::replace(slashed.begin(), slashed.end(), L'/', L'\\');
  // The first call returns the size needed with its terminator. If the second call's result no
  // longer fits, the path changed between the calls and it is refused.
  DWORD size = ::GetFullPathNameW(slashed.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::vector<wchar_t> buffer(size + 1);
  size = ::GetFullPathNameW(slashed.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                            nullptr);
  if (size == 0 || size >= buffer.size()) return false;
  full.assign(buffer.data(), size);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return true;
}

// The levels from the root to the path's parent: "C:\", "C:\a", "C:\a\b"; for a share,
// "\\server\share\" first.
std::vector<std::wstring> LevelsToParent(const std::wstring& full) {
  // Trace for "C:\a\b\f.txt": rootEnd is 3 and leaf is 6, which gives "C:\", then "C:\a" at cut 4,
  // then "C:\a\b" at cut 6, where the loop stops. "C:\f.txt" gives only "C:\".
  std::vector<std::wstring> levels;
  std::size_t rootEnd = 0;
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    rootEnd = 3;
  } else if (full.rfind(L"\\\\", 0) == 0) {
    const std::size_t server = full.find(L'\\', 2);
    if (server == std::wstring::npos) return levels;
    const std::size_t share = full.find(L'\\', server + 1);
    if (share == std::wstring::npos) return levels;
    rootEnd = share + 1;
  } else {
    return levels;
  }
  const std::size_t leaf = full.rfind(L'\\');
  if (leaf < rootEnd - 1) return levels;
  levels.push_back(full.substr(0, rootEnd));
  for (std::size_t cut = full.find(L'\\', rootEnd); cut != std::wstring::npos && cut <= leaf;
       cut = full.find(L'\\', cut + 1)) {
    // A separator right after the root, as in "C:\\a", would give the root a second time, so it is
    // skipped.
    if (cut > rootEnd) levels.push_back(full.substr(0, cut));
    if (cut == leaf) break;
  }
  return levels;
}

// The three vectors are parallel, with index i of each describing the same level, root first; each
// handle stays open for as long as the chain lives.
class Win32HeldFolders final : public HeldFolderChain {
 public:
  const std::vector<HeldFolder>& Folders() const override { return folders_; }

  std::vector<HeldFolder> folders_;
  std::vector<ScopedFile> handles_;
  std::vector<DWORD> attributes_;
};

// The held parent of `path`, when `chain` is this backend's and holds exactly the folders on the
// way to it: its handle and what that handle shows now, with `path` made absolute. An empty
// folder can be made a link while it is held open, so the parent must still be what it was.
DWORD HeldParentOf(const HeldFolderChain& chain, const std::wstring& path, std::wstring& full,
                   HANDLE& parent, BY_HANDLE_FILE_INFORMATION& parentInfo) {
  // A chain from another backend fails the cast and is refused like a wrong path.
  const auto* held = dynamic_cast<const Win32HeldFolders*>(&chain);
  if (!held || !AbsolutePath(path, full)) return ERROR_PATH_NOT_FOUND;
  const std::vector<std::wstring> levels = LevelsToParent(full);
  // The chain must have exactly as many levels as the target needs and end at the same parent. A
  // chain that stopped early at a missing level fails here.
  if (levels.empty() || held->folders_.size() != levels.size() ||
      !SamePath(held->folders_.back().path, levels.back()))
    return ERROR_PATH_NOT_FOUND;
  parent = held->handles_.back().get();
  // The attributes are read afresh through the held handle, not taken from the time the folder was
  // held.
  if (!::GetFileInformationByHandle(parent, &parentInfo)) return ::GetLastError();
  // Only a change is refused: a parent that now shows a reparse point but did not when held. A
  // parent that was already a link when held passes, as recorded in its entry.
  if ((parentInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !(held->attributes_.back() & FILE_ATTRIBUTE_REPARSE_POINT))
    return kReparsePointEncountered;
  return ERROR_SUCCESS;
}

}  // namespace

Result<std::unique_ptr<HeldFolderChain>> Win32Files::HoldFoldersOnTheWay(
    const std::wstring& target) {
  using R = Result<std::unique_ptr<HeldFolderChain>>;
  std::wstring full;
  if (!AbsolutePath(target, full)) return FailResult<std::unique_ptr<HeldFolderChain>>(::GetLastError());
  auto held = std::make_unique<Win32HeldFolders>();
  for (const std::wstring& level : LevelsToParent(full)) {
    // Backup semantics allow a folder handle, and open-reparse-point opens a link itself. Leaving
    // out FILE_SHARE_DELETE keeps the folder from being deleted or renamed while it is held.
    // READ_CONTROL lets the owner be read.
    ScopedFile folder(::CreateFileW(level.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!folder) {
      const DWORD error = ::GetLastError();
      // A missing level ends the walk with success, leaving a shorter chain that HeldParentOf
      // later refuses; any other open error fails the whole hold.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
      return FailResult<std::unique_ptr<HeldFolderChain>>(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.get(), &info))
      return FailResult<std::unique_ptr<HeldFolderChain>>(::GetLastError());
    // A level that is not a folder also ends the walk early.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    HeldFolder entry;
    entry.path = level;
    entry.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The owner is read through the held handle, so it belongs to the very folder being held.
    entry.ownerSid = HandleOwnerSid(folder.get());
    held->folders_.push_back(std::move(entry));
    held->attributes_.push_back(info.dwFileAttributes);
    // The handle is pushed last, after its entry and attributes, which keeps the three vectors the
    // same length.
    held->handles_.push_back(std::move(folder));
  }
  return R::Of(std::move(held));
}

Status Win32Files::CopyIntoHeldFolder(const std::wstring& source, const std::wstring& target,
                                      const HeldFolderChain& chain) {
  std::wstring full;
  HANDLE parent = nullptr;
  BY_HANDLE_FILE_INFORMATION parentInfo{};
  if (const DWORD error = HeldParentOf(chain, target, full, parent, parentInfo))
    return FailStatus(error);

  ScopedFile in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return FailStatus(::GetLastError());
  BY_HANDLE_FILE_INFORMATION sourceInfo{};
  if (!::GetFileInformationByHandle(in.get(), &sourceInfo)) return FailStatus(::GetLastError());

  // CREATE_NEW fails on any existing name, so nothing already there, link or file, is written
  // through. Share mode 0 keeps others out, and DELETE access lets fail() remove the file.
  ScopedFile out(::CreateFileW(full.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out) return FailStatus(::GetLastError());
  // The new file is marked for deletion and then closed, so a partial or misplaced copy does not
  // stay behind.
  auto fail = [&](DWORD error) {
    DeleteOnClose(out.get());
    out.Reset();
    return FailStatus(error);
  };

  // The new file must lie in the held parent, on its volume.
  BY_HANDLE_FILE_INFORMATION outInfo{};
  if (!::GetFileInformationByHandle(out.get(), &outInfo)) return fail(::GetLastError());
  const std::wstring parentName = VolumePath(parent);
  const std::wstring outName = VolumePath(out.get());
  std::wstring expected = parentName;
  // The expected name is the parent's volume path plus the target's last component. For a parent
  // "\Users\x" and a target "C:\Users\x\f.txt" it is "\Users\x\f.txt"; a root parent "\" gets no
  // second separator.
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += full.substr(full.rfind(L'\\') + 1);
  // A different volume, an unreadable parent name or a different name means the create landed
  // outside the held parent, such as through a link, so the new file is removed.
  if (outInfo.dwVolumeSerialNumber != parentInfo.dwVolumeSerialNumber || parentName.empty() ||
      !SamePath(outName, expected))
    return fail(kReparsePointEncountered);

  std::vector<char> buffer(1u << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return fail(::GetLastError());
    if (got == 0) break;
    // WriteAll's error number is passed on as the Win32 code for the failure.
    if (Status written = WriteAll(out.get(), std::string(buffer.data(), got)); !written)
      return fail(static_cast<DWORD>(written.error.number));
  }
  if (!::SetFileTime(out.get(), &sourceInfo.ftCreationTime, &sourceInfo.ftLastAccessTime,
                     &sourceInfo.ftLastWriteTime))
    return fail(::GetLastError());
  // Only these four attributes are carried over from the source; every other attribute is left
  // off.
  const DWORD kept = sourceInfo.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  // When there is nothing to keep, or NtSetInformationFile is missing, the file keeps
  // FILE_ATTRIBUTE_NORMAL.
  if (kept && Nt().set) {
    // The time fields stay zero, which leaves the times set just above as they are.
    FileBasicInformation basic{};
    basic.fileAttributes = kept;
    IoStatusBlock io{};
    const LONG status = Nt().set(out.get(), &io, &basic, sizeof basic, kFileBasicInformation);
    // A negative NTSTATUS is an error; it is mapped to a Win32 code, or to ERROR_GEN_FAILURE when
    // the mapper is missing.
    if (status < 0) return fail(Nt().toError ? Nt().toError(status) : ERROR_GEN_FAILURE);
  }
  // The handle is released so ScopedFile does not close it a second time. A failed close is
  // reported, but the file is kept.
  if (!::CloseHandle(out.release())) return FailStatus(::GetLastError());
  return Status::Ok();
}

Status Win32Files::RemoveFileInHeldFolder(const std::wstring& path, const HeldFolderChain& chain,
                                          bool force) {
  std::wstring full;
  HANDLE parent = nullptr;
  BY_HANDLE_FILE_INFORMATION parentInfo{};
  if (const DWORD error = HeldParentOf(chain, path, full, parent, parentInfo))
    return FailStatus(error);

  // The name itself: a link is deleted as a link.
  ScopedFile file(::CreateFileW(full.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // The open shares all access, including delete, so a file that others hold open can still be
  // opened here.
  if (!file) return FailStatus(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return FailStatus(::GetLastError());
  // A real folder is refused, while a folder link passes and is removed as the link itself.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return FailStatus(ERROR_ACCESS_DENIED);
  const std::wstring parentName = VolumePath(parent);
  std::wstring expected = parentName;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += full.substr(full.rfind(L'\\') + 1);
  // This is the same placement check as the copy: the name must still lie in the held parent on
  // its volume.
  if (info.dwVolumeSerialNumber != parentInfo.dwVolumeSerialNumber || parentName.empty() ||
      !SamePath(VolumePath(file.get()), expected))
    return FailStatus(kReparsePointEncountered);

  // Without force, a read-only file is refused. With force, only the read-only bit is cleared:
  // READONLY|ARCHIVE becomes ARCHIVE. The folder and reparse bits cannot be set this way, and a
  // result of zero becomes NORMAL, since zero would change nothing.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    if (!force) return FailStatus(ERROR_ACCESS_DENIED);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                                     FILE_ATTRIBUTE_REPARSE_POINT);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic))
      return FailStatus(::GetLastError());
  }
  // This only marks the file; it is removed once its last handle closes, which for this handle is
  // at the end of the function.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
    return FailStatus(::GetLastError());
  return Status::Ok();
}

}  // namespace repair
