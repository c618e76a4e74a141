// Win32 only: the error text and whole-buffer writes that the role files share.
#include "platform/win32/win32_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

namespace repair {

// With a module, its message table is searched as well as the system's, and language 0 lets the
// system choose. Trailing CR, LF and spaces are trimmed, so "Access is denied.\r\n" becomes
// "Access is denied."; an unknown code gives "".
std::wstring MessageText(DWORD code, HMODULE module) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  LPWSTR buffer = nullptr;
  DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                  nullptr);
  std::wstring text;
  if (length && buffer) text.assign(buffer, length);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  return text;
}

Status WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each piece is at most 1u << 20 = 1048576 bytes, so its size always fits the DWORD that
    // WriteFile takes.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr))
      return FailStatus(::GetLastError());
    // A write that succeeds but writes nothing becomes ERROR_WRITE_FAULT, so the loop can never
    // spin without making progress.
    if (written == 0) return FailStatus(ERROR_WRITE_FAULT);
    done += written;
  }
  return Status::Ok();
}

// Returns the owner as SID text, or "" when the descriptor or the conversion fails. owner points
// into descriptor, so descriptor is freed only after the conversion.
std::wstring HandleOwnerSid(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"";
  std::wstring text;
  LPWSTR sidText = nullptr;
  if (owner && ::ConvertSidToStringSidW(owner, &sidText)) {
    text = sidText;
    ::LocalFree(sidText);
  }
  ::LocalFree(descriptor);
  return text;
}

}  // namespace repair
