// Builds one of the launcher's work-directory security descriptors with the launcher's own code
// ("user": the user and Administrators; "system": SYSTEM and Administrators, owner and label),
// prints what it holds, creates the directory named by the second argument with it and prints
// what the system reads back from that directory. One "key=value" fact a line; the end-to-end
// test checks the built descriptor and records the read-back.
//
//   security_probe user|system [DIRECTORY]
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/work_dir_security_win32.h"

namespace {

std::string SidText(PSID sid) {
  if (sid == nullptr) return "none";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "invalid";
  std::string narrow;
  for (const wchar_t* c = text; *c != 0; ++c) narrow += static_cast<char>(*c);
  LocalFree(text);
  return narrow;
}

void PrintAcl(const char* prefix, PACL acl) {
  if (acl == nullptr) {
    std::printf("%s.acl=none\n", prefix);
    return;
  }
  std::printf("%s.ace_count=%u\n", prefix, static_cast<unsigned>(acl->AceCount));
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) {
      std::printf("%s.ace%lu=unreadable\n", prefix, static_cast<unsigned long>(i));
      continue;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    std::string sid = "n/a";
    ACCESS_MASK mask = 0;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      mask = allowed->Mask;
      sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
    } else if (header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
      mask = label->Mask;
      sid = SidText(const_cast<DWORD*>(&label->SidStart));
    }
    std::printf("%s.ace%lu=type:%u flags:0x%02x mask:0x%08lx sid:%s\n", prefix,
                static_cast<unsigned long>(i), static_cast<unsigned>(header->AceType),
                static_cast<unsigned>(header->AceFlags), static_cast<unsigned long>(mask),
                sid.c_str());
  }
}

void PrintDescriptor(const char* prefix, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    std::printf("%s.control=unreadable\n", prefix);
    return;
  }
  std::printf("%s.control=0x%04x\n", prefix, static_cast<unsigned>(control));
  std::printf("%s.revision=%lu\n", prefix, static_cast<unsigned long>(revision));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::printf("%s.dacl_present=%d\n%s.dacl_defaulted=%d\n", prefix, present ? 1 : 0, prefix,
              defaulted ? 1 : 0);
  PSID owner = nullptr, group = nullptr;
  BOOL ownerDefaulted = FALSE, groupDefaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted);
  GetSecurityDescriptorGroup(descriptor, &group, &groupDefaulted);
  BOOL saclPresent = FALSE, saclDefaulted = FALSE;
  PACL sacl = nullptr;
  GetSecurityDescriptorSacl(descriptor, &saclPresent, &sacl, &saclDefaulted);
  std::printf("%s.owner=%s\n%s.group=%s\n%s.sacl_present=%d\n", prefix, SidText(owner).c_str(),
              prefix, SidText(group).c_str(), prefix, saclPresent ? 1 : 0);
  PrintAcl(prefix, present ? dacl : nullptr);
  if (saclPresent && sacl != nullptr) {
    const std::string saclPrefix = std::string(prefix) + ".sacl";
    PrintAcl(saclPrefix.c_str(), sacl);
  }
}

std::string TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "unknown";
  unsigned char buffer[256];
  DWORD length = 0;
  std::string text = "unknown";
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    text = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: security_probe user|system [DIRECTORY]\n");
    return 2;
  }
  const launcher::WorkDirAccess access = std::wstring(argv[1]) == L"system"
                                             ? launcher::WorkDirAccess::kSystemAndAdministrators
                                             : launcher::WorkDirAccess::kUserAndAdministrators;
  std::printf("user=%s\n", TokenUserSid().c_str());
  SECURITY_ATTRIBUTES attributes{};
  const DWORD built = launcher::BuildWorkDirDescriptor(access, &attributes);
  std::printf("build.error=%lu\n", static_cast<unsigned long>(built));
  if (built != ERROR_SUCCESS) return 1;
  std::printf("build.length=%lu\nbuild.inherit_handle=%d\n",
              static_cast<unsigned long>(attributes.nLength), attributes.bInheritHandle ? 1 : 0);
  PrintDescriptor("build", attributes.lpSecurityDescriptor);
  if (argc > 2) {
    const BOOL created = CreateDirectoryW(argv[2], &attributes);
    std::printf("create.ok=%d\ncreate.error=%lu\n", created ? 1 : 0,
                static_cast<unsigned long>(created ? 0 : GetLastError()));
    PSECURITY_DESCRIPTOR readBack = nullptr;
    const DWORD read = GetNamedSecurityInfoW(
        argv[2], SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &readBack);
    std::printf("readback.error=%lu\n", static_cast<unsigned long>(read));
    if (read == ERROR_SUCCESS) {
      PrintDescriptor("readback", readBack);
      LocalFree(readBack);
    }
  }
  launcher::FreeWorkDirDescriptor(&attributes);
  std::printf("freed=%d\n", attributes.lpSecurityDescriptor == nullptr ? 1 : 0);
  return 0;
}
