// Win32 only: the System role: environment, special folders, processor, clock, console output,
// ANSI code page, caseless comparison and console interruptions.
#include "platform/win32/win32_support.h"

#include <shlobj.h>

#include <algorithm>

namespace repair {
// The buffer starts at twice the text or 64 characters, whichever is larger.
// ExpandEnvironmentStringsW returns the count it needs including the terminator; for "%TEMP%", 64
// characters are tried first, and a result of 30 characters returns 31, which is trimmed to 30. A
// larger answer grows the buffer and retries, up to four attempts. A failure, or four attempts
// without success, returns the text unexpanded.
std::wstring Win32System::ExpandEnvironment(const std::wstring& text) {
  std::wstring expanded(std::max<std::size_t>(text.size() * 2, 64), L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                               static_cast<DWORD>(expanded.size()));
    if (length == 0) return text;
    if (length <= expanded.size()) {
      expanded.resize(length - 1);  // the count includes the terminator
      return expanded;
    }
    expanded.resize(length);
  }
  return text;
}

namespace {

// Any value outside the three handled cases falls back to CSIDL_COMMON_APPDATA.
int Csidl(SpecialFolderId folder) {
  switch (folder) {
    case SpecialFolderId::kCommonAppData: return CSIDL_COMMON_APPDATA;
    case SpecialFolderId::kSystem: return CSIDL_SYSTEM;
    case SpecialFolderId::kSystemX86: return CSIDL_SYSTEMX86;
  }
  return CSIDL_COMMON_APPDATA;
}

}  // namespace

Result<std::wstring> Win32System::SpecialFolder(SpecialFolderId folder) {
  const int csidl = Csidl(folder);
  // SHGetFolderPathW requires a buffer of MAX_PATH characters.
  wchar_t path[MAX_PATH] = {};
  HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr))
    return Result<std::wstring>::Fail(static_cast<std::int32_t>(hr),
                                      MessageText(static_cast<DWORD>(hr)));
  // A success code with no path, such as S_FALSE for a folder that does not exist, becomes
  // ERROR_PATH_NOT_FOUND.
  if (path[0] == L'\0') return FailResult<std::wstring>(ERROR_PATH_NOT_FOUND);
  return Result<std::wstring>::Of(path);
}

// GetNativeSystemInfo reports the machine's processor even to a 32-bit process running under
// WOW64, so such a process still gets 64. Any architecture not listed counts as 32.
int Win32System::ProcessorAddressWidth() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case 12:  // PROCESSOR_ARCHITECTURE_ARM64
      return 64;
    default:
      return 32;
  }
}

LocalTime Win32System::Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Local wall-clock time to the second, with milliseconds dropped. It can jump when the clock
  // changes; MonotonicMs is the one for measuring intervals.
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Win32System::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

void Win32System::WriteLine(const std::wstring& text) { Write(text + L"\r\n"); }

// ---- Progress text and error texts.
void Win32System::WriteText(const std::wstring& text) { Write(text); }

std::wstring Win32System::ErrorText(std::int32_t number) {
  return MessageText(static_cast<DWORD>(number));
}

// The kind of output is settled at the first non-empty write and kept for the rest of the run.
void Win32System::Write(const std::wstring& line) {
  if (line.empty()) return;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output_ == Output::kUnknown) {
    DWORD mode = 0;
    // A console needs both a character device and a successful GetConsoleMode. A character device
    // that is not a console, such as NUL, is therefore written as bytes.
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
      output_ = Output::kNone;
    else if (::GetFileType(out) == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode))
      output_ = Output::kConsole;
    else
      output_ = Output::kBytes;  // a file or a pipe: the console log keeps every character
  }
  if (output_ == Output::kConsole) {
    std::size_t done = 0;
    while (done < line.size()) {
      // Old consoles take at most about 64 KB per call; never split a surrogate pair.
      std::size_t piece = std::min<std::size_t>(line.size() - done, 8192);
      // If a piece would end on a high surrogate while more text follows, the piece is shortened
      // by one so that the pair stays together.
      if (done + piece < line.size() && IS_HIGH_SURROGATE(line[done + piece - 1])) --piece;
      DWORD written = 0;
      // A partial write continues from where it stopped. A failure, or zero characters written,
      // drops the rest of the line without reporting it.
      if (!::WriteConsoleW(out, line.data() + done, static_cast<DWORD>(piece), &written, nullptr) ||
          written == 0)
        return;
      done += written;
    }
  } else if (output_ == Output::kBytes) {
    // Files and pipes always receive UTF-8, whatever the code page. A failed size query gives an
    // empty buffer, and the result of WriteAll is ignored.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(),
                          size, nullptr, nullptr);
    (void)WriteAll(out, bytes);
  }
}

// Converts through the active ANSI code page. Empty input returns early without calling the API,
// and a failed conversion yields "".
std::wstring Win32System::AnsiToWide(const std::string& bytes) {
  if (bytes.empty()) return L"";
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                          size);
  }
  return text;
}

std::string Win32System::WideToAnsi(const std::wstring& text) {
  if (text.empty()) return "";
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
  }
  return bytes;
}

// Unlike SameName in the shadow-copy code, this comparison follows the user's default locale.
bool Win32System::EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(),
                          static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

namespace {

// Returns TRUE only for Ctrl+C and Ctrl+Break, which swallows them. Close, logoff and shutdown
// events pass on to the next handler.
BOOL WINAPI IgnoreInterruption(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// true adds the handler and false removes it. The handler applies to the whole process, not just
// the calling thread.
void Win32System::HoldInterruptions(bool hold) {
  ::SetConsoleCtrlHandler(IgnoreInterruption, hold ? TRUE : FALSE);
}

// ---- The run's times.
UtcTime Win32System::UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  return UtcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// Milliseconds since boot, unaffected by changes to the wall clock.
std::uint64_t Win32System::MonotonicMs() { return ::GetTickCount64(); }

}  // namespace repair
