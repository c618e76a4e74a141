// DLL loading for programs that run in folders their users can write to: the search restricted
// to the system directory, DLLs loaded from there by name, and typed entry points. Shared by the
// launcher and the repair program. Windows only.
#pragma once

#include <windows.h>

namespace zf::win32 {

// The program's first act: every later load (its own and the system's on its behalf) searches
// only the system directory where the system offers that (SetDefaultDllDirectories); elsewhere
// the current directory is at least taken out of the search (SetDllDirectoryW("")).
void RestrictDllSearch();

// Loads a DLL from the system directory only, never from beside the program or the current
// directory. Systems without the restricted-search flags get the full path instead, with the
// DLL's own dependencies resolved from the same folder. Null with *error (GetLastError) on
// failure. The library stays loaded until the process ends: its own worker threads (WinHTTP's)
// can outlive every handle, and unloading it beneath them breaks later loads.
HMODULE LoadSystemLibrary(const wchar_t* name, DWORD* error);

// GetProcAddress into a typed function pointer (through the generic function type, which the
// compiler accepts as a cast to any other). False when the module has no such entry point.
template <typename Fn>
bool BindProc(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  return fn != nullptr;
}

}  // namespace zf::win32
