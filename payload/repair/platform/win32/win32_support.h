// Win32 only: what the role files of the repair program's Win32 backend share, and the one
// header in this folder that includes <windows.h>: handle owners, the system's error text, the
// failure values built from a Win32 error, whole-buffer writes, and (from common/win32) DLL
// loading from the system directory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win32/repair_platform_win32.h"
#include "win32/scoped_handle.h"
#include "win32/system_library.h"

namespace repair {

using zf::win32::BindProc;
using zf::win32::LoadSystemLibrary;
using zf::win32::Scoped;

struct FileTraits {  // CreateFileW
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
struct FindTraits {  // FindFirstFileW
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::FindClose(h); }
};
struct KernelObjectTraits {  // processes and threads
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
struct KeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};
struct ServiceTraits {
  using Handle = SC_HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::CloseServiceHandle(h); }
};

using ScopedFile = Scoped<FileTraits>;
using ScopedFind = Scoped<FindTraits>;
using ScopedKernelObject = Scoped<KernelObjectTraits>;
using ScopedKey = Scoped<KeyTraits>;
using ScopedService = Scoped<ServiceTraits>;

// FormatMessageW's text for an error code (from `module`'s message table first when given),
// without the line end and spaces that the message tables put after it; "" when there is none.
std::wstring MessageText(DWORD code, HMODULE module = nullptr);

// The failure of a call that gave this Win32 error code, with its text.
inline Status FailStatus(DWORD code, HMODULE module = nullptr) {
  return Status::Fail(static_cast<std::int32_t>(code), MessageText(code, module));
}

template <typename T>
Result<T> FailResult(DWORD code, HMODULE module = nullptr) {
  return Result<T>::Fail(static_cast<std::int32_t>(code), MessageText(code, module));
}

// WriteFile until every byte is written; ERROR_WRITE_FAULT when a write makes no progress.
Status WriteAll(HANDLE file, const std::string& bytes);

// The owner of an open file or folder (GetSecurityInfo, the handle needs READ_CONTROL) as a
// string SID; "" when it cannot be read.
std::wstring HandleOwnerSid(HANDLE handle);

}  // namespace repair
