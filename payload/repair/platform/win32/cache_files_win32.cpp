// Win32 only: the Files role's operations for fetched product files: files written under a
// temporary name and renamed into place whole, full paths, and the folders only administrators
// can write that hold the caches.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/win32/win32_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <string_view>
#include <utility>
#include <vector>

namespace repair {
namespace {

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

class Win32PendingWrite final : public PendingWrite {
 public:
  Win32PendingWrite(HANDLE file, std::wstring tempPath, std::wstring finalPath)
      : file_(file), tempPath_(std::move(tempPath)), finalPath_(std::move(finalPath)) {}
  ~Win32PendingWrite() override { Discard(); }

  Status Append(std::string_view bytes) override {
    if (!file_) return FailStatus(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), bytes.data() + done, piece, &written, nullptr))
        return FailStatus(::GetLastError());
      if (written == 0) return FailStatus(ERROR_WRITE_FAULT);
      done += written;
    }
    return Status::Ok();
  }

  Status Commit() override {
    if (!file_ || done_) return FailStatus(ERROR_INVALID_HANDLE);
    file_.Reset();
    done_ = true;
    if (!::MoveFileExW(tempPath_.c_str(), finalPath_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      ::DeleteFileW(tempPath_.c_str());
      return FailStatus(error);
    }
    return Status::Ok();
  }

  void Discard() override {
    if (done_) return;
    done_ = true;
    file_.Reset();
    ::DeleteFileW(tempPath_.c_str());
  }

 private:
  ScopedFile file_;
  std::wstring tempPath_;
  std::wstring finalPath_;
  bool done_ = false;
};

bool IsAdministratorSid(PSID sid) {
  return sid && ::IsValidSid(sid) &&
         (::IsWellKnownSid(sid, WinLocalSystemSid) ||
          ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

// Every right that changes a folder, what is in it, or who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                     MAXIMUM_ALLOWED;

// The open folder is what only administrators can write: a folder, no reparse point, owned by
// SYSTEM or Administrators, a protected access list whose entries allow writing to nobody else.
bool AdminOnly(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool trusted = IsAdministratorSid(owner) && dacl &&
                 ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                 (control & SE_DACL_PROTECTED);
  for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
      trusted = false;
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      continue;
    } else if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      trusted = false;  // object, callback and other entries are not ours to judge
    } else {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if ((ace->Mask & kWriteRights) && !IsAdministratorSid(&ace->SidStart)) trusted = false;
    }
  }
  ::LocalFree(descriptor);
  return trusted;
}

// A security descriptor for a folder only administrators can write: full control for SYSTEM
// and Administrators, inherited, protected from what the parent would pass down; Administrators
// as owner when `withOwner`.
struct AdminFolderSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  explicit AdminFolderSecurity(bool withOwner) {
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        withOwner ? L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                  : L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
        SDDL_REVISION_1, &descriptor, nullptr);
  }
  ~AdminFolderSecurity() {
    if (descriptor) ::LocalFree(descriptor);
  }
  AdminFolderSecurity(const AdminFolderSecurity&) = delete;
  AdminFolderSecurity& operator=(const AdminFolderSecurity&) = delete;
};

// CreateDirectoryW with the administrators' security; without the owner when the token may not
// give Administrators as owner (ERROR_INVALID_OWNER).
DWORD CreateAdminFolder(const std::wstring& path) {
  for (bool withOwner : {true, false}) {
    AdminFolderSecurity security(withOwner);
    if (!security.descriptor) return ::GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    if (::CreateDirectoryW(path.c_str(), &attributes)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_OWNER) return error;
  }
  return ERROR_INVALID_OWNER;
}

// A name nobody can guess: 16 hexadecimal digits from the system's random numbers.
std::wstring RandomSuffix() {
  unsigned int parts[2] = {0, 0};
  for (unsigned int& part : parts) {
    if (rand_s(&part) != 0)
      part = static_cast<unsigned int>(::GetTickCount64() ^ (::GetCurrentProcessId() << 16));
  }
  wchar_t text[20];
  swprintf(text, 20, L"%08x%08x", parts[0], parts[1]);
  return text;
}

// Removes one entry without following a link: a link (file or folder) is removed itself and never
// entered; a folder is emptied first. Only ever used inside a folder that administrators alone
// can write, where nobody else can swap an entry for a link meanwhile.
DWORD RemoveEntry(const std::wstring& path, DWORD attributes, int depth) {
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder) return ::DeleteFileW(path.c_str()) ? ERROR_SUCCESS : ::GetLastError();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (depth > 64) return ERROR_CANT_RESOLVE_FILENAME;
    std::vector<std::pair<std::wstring, DWORD>> children;
    WIN32_FIND_DATAW found{};
    ScopedFind search(::FindFirstFileW((path + L"\\*").c_str(), &found));
    if (search) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
          children.emplace_back(path + L"\\" + name, found.dwFileAttributes);
      } while (::FindNextFileW(search.get(), &found));
    }
    for (const auto& [child, childAttributes] : children) {
      const DWORD error = RemoveEntry(child, childAttributes, depth + 1);
      if (error != ERROR_SUCCESS) return error;
    }
  }
  // A folder whose last entry was just removed may still count it for a moment (another
  // program's handle closing, Wine's removal finishing): a short wait, then it is empty.
  for (int attempt = 0;; ++attempt) {
    if (::RemoveDirectoryW(path.c_str())) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    if (error != ERROR_DIR_NOT_EMPTY || attempt == 40) return error;
    ::Sleep(25);
  }
}

}  // namespace

Result<std::unique_ptr<PendingWrite>> Win32Files::CreatePending(const std::wstring& finalPath) {
  using R = Result<std::unique_ptr<PendingWrite>>;
  const std::wstring folder = FolderOf(finalPath);
  if (folder.empty()) return FailResult<std::unique_ptr<PendingWrite>>(ERROR_PATH_NOT_FOUND);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const unsigned long long seed = ::GetTickCount64() * 2654435761ull ^
                                    (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                                    (++counter * 40503ull);
    wchar_t name[32];
    swprintf(name, 32, L"\\~zf%012llx.tmp", seed & 0xffffffffffffull);
    const std::wstring temp = folder + name;
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return R::Of(std::make_unique<Win32PendingWrite>(file, temp, finalPath));
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return FailResult<std::unique_ptr<PendingWrite>>(error);
  }
  return FailResult<std::unique_ptr<PendingWrite>>(ERROR_FILE_EXISTS);
}

std::wstring Win32Files::FullPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

Result<std::wstring> Win32Files::ClaimAdminFolder(const std::wstring& path) {
  using R = Result<std::wstring>;
  DWORD error = CreateAdminFolder(path);
  if (error == ERROR_SUCCESS) return R::Of(path);
  if (error != ERROR_ALREADY_EXISTS) return FailResult<std::wstring>(error);
  {
    // Held, without delete sharing, while it is judged: it cannot be swapped meanwhile.
    ScopedFile existing(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (existing && AdminOnly(existing.get())) return R::Of(path);
  }
  // Someone else's entry stays as it is; a folder of this run's own is made beside it.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring fresh = path + L"-" + RandomSuffix();
    error = CreateAdminFolder(fresh);
    if (error == ERROR_SUCCESS) return R::Of(fresh);
    if (error != ERROR_ALREADY_EXISTS) return FailResult<std::wstring>(error);
  }
  return FailResult<std::wstring>(ERROR_ALREADY_EXISTS);
}

Status Win32Files::RemoveTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::Ok()
                                                                           : FailStatus(error);
  }
  const DWORD error = RemoveEntry(path, attributes, 0);
  return error == ERROR_SUCCESS ? Status::Ok() : FailStatus(error);
}

}  // namespace repair
