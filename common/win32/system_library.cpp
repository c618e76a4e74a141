// DLL search restriction and system-directory loading.
#include "win32/system_library.h"

#include <string>

namespace zf::win32 {
namespace {

std::wstring SystemDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  // When the buffer is too small the call returns the size needed including the terminator, so a
  // 300-character directory returns 301; after resizing, the second call returns 300.
  if (length > path.size()) {
    path.resize(length);
    length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  }
  // A failed call returns 0, leaving an empty string that LoadSystemLibrary treats as failure.
  path.resize(length);
  return path;
}

}  // namespace

void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  SetDefaultDllDirectoriesFn setDefault = nullptr;
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll"))
    BindProc(kernel, "SetDefaultDllDirectories", setDefault);
  // Falls back when the entry point is absent or the call itself fails.
  if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name, DWORD* error) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module) return module;
  const std::wstring directory = SystemDirectory();
  if (directory.empty()) {
    *error = ::GetLastError();
    return nullptr;
  }
  const std::wstring path = directory + L"\\" + name;
  // With a full path, this flag resolves the DLL's own dependencies from its folder.
  module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) *error = ::GetLastError();
  return module;
}

}  // namespace zf::win32
