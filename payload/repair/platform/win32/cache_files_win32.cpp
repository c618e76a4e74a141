// Win32 only: the Files role's operations for fetched product files: files written under a
// temporary name and renamed into place whole, full paths, and the private cache folder.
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

// The token user's SID of this process, as a copy.
std::vector<BYTE> ProcessUserSid() {
  std::vector<BYTE> sid;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

bool TrustedOwner(PSID owner, const std::vector<BYTE>& self) {
  if (!owner || !::IsValidSid(owner)) return false;
  if (::IsWellKnownSid(owner, WinLocalSystemSid) ||
      ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
    return true;
  return !self.empty() && ::EqualSid(owner, const_cast<BYTE*>(self.data()));
}

bool OwnedByTrusted(HANDLE object, const std::vector<BYTE>& self) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool trusted = TrustedOwner(owner, self);
  ::LocalFree(descriptor);
  return trusted;
}

// Opens the entry itself (a link is opened, not followed), without delete sharing so that it
// cannot be renamed or replaced while held.
HANDLE OpenEntry(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// The folder (held open) and everything in it: no reparse point, every owner trusted.
bool TreeTrusted(HANDLE folder, const std::wstring& path, const std::vector<BYTE>& self,
                 int depth) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (depth > 32 || !::GetFileInformationByHandle(folder, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !OwnedByTrusted(folder, self))
    return false;
  WIN32_FIND_DATAW found{};
  ScopedFind search(::FindFirstFileW((path + L"\\*").c_str(), &found));
  if (!search) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    const std::wstring child = path + L"\\" + name;
    ScopedFile entry(OpenEntry(child, READ_CONTROL | FILE_READ_ATTRIBUTES));
    if (!entry) return false;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!TreeTrusted(entry.get(), child, self, depth + 1)) return false;
    } else {
      BY_HANDLE_FILE_INFORMATION childInfo{};
      if (!::GetFileInformationByHandle(entry.get(), &childInfo) ||
          (childInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
          !OwnedByTrusted(entry.get(), self))
        return false;
    }
  } while (::FindNextFileW(search.get(), &found));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

// Full control for SYSTEM, Administrators and this account, inherited by files and folders.
struct PrivateAcl {
  PACL acl = nullptr;
  DWORD error = ERROR_SUCCESS;
  ~PrivateAcl() {
    if (acl) ::LocalFree(acl);
  }
};

void BuildPrivateAcl(const std::vector<BYTE>& self, PrivateAcl& out) {
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system, adminsSize = sizeof admins;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
      !::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize)) {
    out.error = ::GetLastError();
    return;
  }
  std::vector<PSID> sids = {system, admins};
  if (!self.empty()) sids.push_back(const_cast<BYTE*>(self.data()));
  std::vector<EXPLICIT_ACCESSW> entries(sids.size());
  for (std::size_t i = 0; i < sids.size(); ++i) {
    entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  out.error = ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr,
                                 &out.acl);
}

Status CreatePrivate(const std::wstring& path, PACL acl) {
  SECURITY_DESCRIPTOR descriptor;
  ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  return ::CreateDirectoryW(path.c_str(), &attributes) ? Status::Ok()
                                                       : FailStatus(::GetLastError());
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

Status Win32Files::ClaimPrivateFolder(const std::wstring& path) {
  const std::vector<BYTE> self = ProcessUserSid();
  PrivateAcl acl;
  BuildPrivateAcl(self, acl);
  if (acl.error != ERROR_SUCCESS) return FailStatus(acl.error);

  Status created = CreatePrivate(path, acl.acl);
  if (created) return created;
  if (created.error.number != ERROR_ALREADY_EXISTS) return created;

  {
    // Held while it is checked and protected: it cannot be renamed or swapped for a link.
    ScopedFile folder(OpenEntry(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES));
    if (folder && TreeTrusted(folder.get(), path, self, 0)) {
      DWORD error = ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, acl.acl, nullptr);
      // And down to what the earlier run left inside.
      if (error == ERROR_SUCCESS)
        error = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION |
                                            PROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, acl.acl, nullptr);
      return error == ERROR_SUCCESS ? Status::Ok() : FailStatus(error);
    }
  }
  // Not adopted: the entry itself (a link is renamed, not followed) is moved aside.
  const std::wstring aside =
      path + L".untrusted-" + std::to_wstring(::GetTickCount64()) + L"-" +
      std::to_wstring(::GetCurrentProcessId());
  if (!::MoveFileExW(path.c_str(), aside.c_str(), 0)) return FailStatus(::GetLastError());
  return CreatePrivate(path, acl.acl);
}

}  // namespace repair
