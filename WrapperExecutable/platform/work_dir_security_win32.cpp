// Win32 only: the work directory's protected security descriptor.
#include "platform/work_dir_security_win32.h"

#include <aclapi.h>

#include <vector>

namespace launcher {
namespace {

// Closes the process token on every path after it was opened.
class TokenHandle {
 public:
  TokenHandle() = default;
  ~TokenHandle() { Close(); }
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  HANDLE* Receive() { return &handle_; }
  HANDLE Get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Frees a SID from AllocateAndInitializeSid on every path.
class AllocatedSid {
 public:
  AllocatedSid() = default;
  ~AllocatedSid() {
    if (sid_ != nullptr) FreeSid(sid_);
  }
  AllocatedSid(const AllocatedSid&) = delete;
  AllocatedSid& operator=(const AllocatedSid&) = delete;
  PSID* Receive() { return &sid_; }
  PSID Get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

// LocalFree on every path unless released to the caller.
class LocalBlock {
 public:
  explicit LocalBlock(void* block = nullptr) : block_(block) {}
  ~LocalBlock() {
    if (block_ != nullptr) LocalFree(block_);
  }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;
  void* Get() const { return block_; }
  void* Release() {
    void* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  void* block_;
};

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

}  // namespace

DWORD BuildWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes) {
  // The current user's SID from the process token; the first query only sizes the buffer.
  TokenHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
    return LastErrorOr(ERROR_ACCESS_DENIED);
  }
  DWORD length = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &length);
  if (length == 0) return LastErrorOr(ERROR_INVALID_PARAMETER);

  std::vector<unsigned char> userBuffer(length, 0);
  const BOOL gotUser =
      GetTokenInformation(token.Get(), TokenUser, userBuffer.data(), length, &length);
  const DWORD userError = GetLastError();
  token.Close();
  if (!gotUser) return userError != ERROR_SUCCESS ? userError : ERROR_INVALID_PARAMETER;
  PSID userSid = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;
  if (!IsValidSid(userSid)) return ERROR_INVALID_SID;

  // BUILTIN\Administrators, S-1-5-32-544; the ACL below takes its own copy.
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  AllocatedSid administrators;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                administrators.Receive())) {
    return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  }

  // Full control for both, inherited by files and subdirectories.
  EXPLICIT_ACCESS_W entries[2];
  ZeroMemory(entries, sizeof entries);
  PSID trustees[2] = {userSid, administrators.Get()};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    entries[i].Trustee.pMultipleTrustee = nullptr;
    entries[i].Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
  }
  PACL aclPointer = nullptr;
  if (const DWORD error = SetEntriesInAclW(2, entries, nullptr, &aclPointer)) return error;
  LocalBlock acl(aclPointer);

  // An absolute descriptor in a zero-filled block of the minimum length. Protected: without
  // SE_DACL_PROTECTED, Windows merges the parent's inheritable entries into the new directory's
  // DACL, and the system's temporary folder hands users the right to create files there.
  LocalBlock descriptor(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (descriptor.Get() == nullptr) return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  if (!InitializeSecurityDescriptor(descriptor.Get(), SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(descriptor.Get(), TRUE, aclPointer, FALSE) ||
      !SetSecurityDescriptorControl(descriptor.Get(), SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
  }

  // The token buffer and the Administrators SID go with this scope; the ACL holds its own copies.
  attributes->nLength = sizeof *attributes;
  attributes->lpSecurityDescriptor = descriptor.Release();
  attributes->bInheritHandle = FALSE;
  (void)acl.Release();
  return ERROR_SUCCESS;
}

void FreeWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes) {
  if (attributes->lpSecurityDescriptor == nullptr) return;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &acl, &defaulted) &&
      present && acl != nullptr) {
    LocalFree(acl);
  }
  LocalFree(attributes->lpSecurityDescriptor);
  attributes->lpSecurityDescriptor = nullptr;
}

}  // namespace launcher
