// The repair program's console entry: locks the DLL search to the system directory, builds the
// Win32 endpoint and runs the repair logic with the command-line arguments.
#include <windows.h>

#include "frame/main_flow.h"
#include "platform/win32/repair_platform_win32.h"
#include "win32/system_library.h"

#include <exception>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const char* text) {
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.pop_back();
  return wide;
}

// The last line of a run that an unexpected C++ exception ended; such a run has failed.
int ReportEscapedError(const std::wstring& what) {
  try {
    repair::Win32System output;
    output.WriteLine(L"Mendrel.exe stopped on an unexpected internal error: " + what);
  } catch (...) {
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The program runs in a work directory that its user can write to, and the loader would look
  // there for DLLs first.
  zf::win32::RestrictDllSearch();
  // No blocking "insert a disk" boxes when a path names an empty drive: the run is unattended.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  try {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    repair::Win32Platform endpoint;
    return repair::Main(endpoint.platform(), arguments);
  } catch (const std::exception& error) {
    return ReportEscapedError(Widen(error.what()));
  } catch (...) {
    return ReportEscapedError(L"unknown");
  }
}
