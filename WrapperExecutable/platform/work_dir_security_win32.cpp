// Win32 only: the work directory's protected security descriptors.
#include "platform/work_dir_security_win32.h"

#include <aclapi.h>

#include <vector>

#include "win32/scoped_handle.h"

namespace launcher {
namespace {

// Closes the process token on every path after it was opened.
struct TokenTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { CloseHandle(h); }
};
using TokenHandle = zf::win32::Scoped<TokenTraits>;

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
  // Takes `block` over, freeing what it held.
  void Reset(void* block) {
    if (block_ != nullptr) LocalFree(block_);
    block_ = block;
  }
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

// The process token's user SID, into *buffer (which then owns it).
DWORD TokenUserSid(std::vector<unsigned char>* buffer, PSID* sid) {
  TokenHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) {
    return LastErrorOr(ERROR_ACCESS_DENIED);
  }
  // The first query only sizes the buffer.
  DWORD length = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &length);
  if (length == 0) return LastErrorOr(ERROR_INVALID_PARAMETER);
  buffer->assign(length, 0);
  const BOOL gotUser =
      GetTokenInformation(token.get(), TokenUser, buffer->data(), length, &length);
  const DWORD userError = GetLastError();
  token.Reset();
  if (!gotUser) return userError != ERROR_SUCCESS ? userError : ERROR_INVALID_PARAMETER;
  *sid = reinterpret_cast<TOKEN_USER*>(buffer->data())->User.Sid;
  return IsValidSid(*sid) ? ERROR_SUCCESS : ERROR_INVALID_SID;
}

// A copy of `sid` in a LocalAlloc block, for a descriptor that outlives the original.
DWORD CopySidBlock(PSID sid, LocalBlock* block) {
  const DWORD length = GetLengthSid(sid);
  LocalBlock copy(LocalAlloc(LPTR, length));
  if (copy.Get() == nullptr) return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  if (!CopySid(length, copy.Get(), sid)) return LastErrorOr(ERROR_INVALID_SID);
  block->Reset(copy.Release());
  return ERROR_SUCCESS;
}

// A SACL holding one inheritable High mandatory label that forbids writes from lower levels.
DWORD HighLabelSacl(LocalBlock* block) {
  SID_IDENTIFIER_AUTHORITY labelAuthority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  AllocatedSid high;
  if (!AllocateAndInitializeSid(&labelAuthority, 1, SECURITY_MANDATORY_HIGH_RID, 0, 0, 0, 0, 0,
                                0, 0, high.Receive())) {
    return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  }
  const DWORD length = sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) - sizeof(DWORD) +
                       GetLengthSid(high.Get());
  LocalBlock acl(LocalAlloc(LPTR, length));
  if (acl.Get() == nullptr) return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  auto* sacl = static_cast<PACL>(acl.Get());
  if (!InitializeAcl(sacl, length, ACL_REVISION) ||
      !AddMandatoryAce(sacl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                       SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, high.Get())) {
    return LastErrorOr(ERROR_INVALID_ACL);
  }
  block->Reset(acl.Release());
  return ERROR_SUCCESS;
}

}  // namespace

DWORD BuildWorkDirDescriptor(WorkDirAccess access, SECURITY_ATTRIBUTES* attributes) {
  const bool privileged = access == WorkDirAccess::kSystemAndAdministrators;
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;

  // The first trustee: the token's user, or SYSTEM (S-1-5-18).
  std::vector<unsigned char> userBuffer;
  PSID first = nullptr;
  AllocatedSid system;
  if (privileged) {
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0,
                                  0, system.Receive())) {
      return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    }
    first = system.Get();
  } else if (const DWORD error = TokenUserSid(&userBuffer, &first)) {
    return error;
  }

  // BUILTIN\Administrators, S-1-5-32-544; the ACL below takes its own copy.
  AllocatedSid administrators;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                administrators.Receive())) {
    return LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
  }

  // Full control for both, inherited by files and subdirectories.
  EXPLICIT_ACCESS_W entries[2];
  ZeroMemory(entries, sizeof entries);
  PSID trustees[2] = {first, administrators.Get()};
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

  LocalBlock owner, sacl;
  if (privileged) {
    if (const DWORD error = CopySidBlock(administrators.Get(), &owner)) return error;
    if (const DWORD error = HighLabelSacl(&sacl)) return error;
  }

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
  if (privileged &&
      (!SetSecurityDescriptorOwner(descriptor.Get(), owner.Get(), FALSE) ||
       !SetSecurityDescriptorSacl(descriptor.Get(), TRUE, static_cast<PACL>(sacl.Get()), FALSE))) {
    return LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
  }

  // The token buffer and the SIDs go with this scope; the ACL and the owner hold their own
  // copies.
  attributes->nLength = sizeof *attributes;
  attributes->lpSecurityDescriptor = descriptor.Release();
  attributes->bInheritHandle = FALSE;
  (void)acl.Release();
  (void)owner.Release();
  (void)sacl.Release();
  return ERROR_SUCCESS;
}

void FreeWorkDirDescriptor(SECURITY_ATTRIBUTES* attributes) {
  PSECURITY_DESCRIPTOR descriptor = attributes->lpSecurityDescriptor;
  if (descriptor == nullptr) return;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present &&
      acl != nullptr) {
    LocalFree(acl);
  }
  acl = nullptr;
  if (GetSecurityDescriptorSacl(descriptor, &present, &acl, &defaulted) && present &&
      acl != nullptr) {
    LocalFree(acl);
  }
  PSID owner = nullptr;
  if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
    LocalFree(owner);
  }
  LocalFree(descriptor);
  attributes->lpSecurityDescriptor = nullptr;
}

}  // namespace launcher
