// Win32 only: the Processes role, and the started process it hands out.
#include "platform/win32/win32_support.h"

#include <sddl.h>

#include <utility>
#include <vector>

namespace repair {
namespace {

// Holds the handle of a started process in a ScopedKernelObject. ExitCode only reads the status
// behind that handle, so it can be asked any number of times while the object lives.
class Win32Process final : public Process {
 public:
  explicit Win32Process(HANDLE process) : process_(process) {}
  // GetExitCodeProcess reports STILL_ACTIVE (259) while the process runs, so a result of 259 can
  // mean either that it is still running or that it exited with that code.
  Result<std::uint32_t> ExitCode() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
      return FailResult<std::uint32_t>(::GetLastError());
    return Result<std::uint32_t>::Of(code);
  }

 private:
  ScopedKernelObject process_;
};

}  // namespace

// Starts the program with no console window and no inherited handles. An empty currentFolder
// passes null, so the child starts in this process's current directory.
Result<std::unique_ptr<Process>> Win32Processes::Start(const std::wstring& applicationPath,
                                                       const std::wstring& commandLine,
                                                       const std::wstring& currentFolder) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');  // CreateProcessW may write into the command line
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is always named in full: no search along a path that begins with the work
  // directory.
  if (!::CreateProcessW(applicationPath.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup,
                        &process))
    return FailResult<std::unique_ptr<Process>>(::GetLastError());
  ::CloseHandle(process.hThread);
  // Only the process handle is kept; the thread handle was closed above, and ownership of the
  // process handle passes to the Win32Process.
  return Result<std::unique_ptr<Process>>::Of(std::make_unique<Win32Process>(process.hProcess));
}

// ---- The tray monitor's session.
namespace {

using QueryUserTokenFn = BOOL(WINAPI*)(ULONG, PHANDLE);
using CreateEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
using DestroyEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID);

// WTSQueryUserToken from wtsapi32.dll in the system directory; null with *error when missing.
QueryUserTokenFn QueryUserToken(DWORD* error) {
  // These statics are set up once, on the first call, with thread-safe initialisation from the
  // language. A missing library or entry point is therefore not retried on later calls.
  static DWORD loadError = 0;
  static QueryUserTokenFn fn = [] {
    QueryUserTokenFn bound = nullptr;
    HMODULE module = LoadSystemLibrary(L"wtsapi32.dll", &loadError);
    if (module && !BindProc(module, "WTSQueryUserToken", bound)) loadError = ::GetLastError();
    return bound;
  }();
  // When loading or binding left no error code, the caller still gets a nonzero error,
  // ERROR_PROC_NOT_FOUND.
  if (!fn) *error = loadError ? loadError : ERROR_PROC_NOT_FOUND;
  return fn;
}

// The token of the user at the console, or null with *error.
HANDLE ConsoleUserToken(DWORD* error) {
  QueryUserTokenFn query = QueryUserToken(error);
  if (!query) return nullptr;
  // 0xFFFFFFFF is what WTSGetActiveConsoleSessionId returns when no session is attached to the
  // physical console.
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) {
    *error = ERROR_NO_TOKEN;
    return nullptr;
  }
  HANDLE token = nullptr;
  // The caller owns the returned token and must close it; both callers here wrap it in a
  // ScopedKernelObject.
  if (!query(session, &token)) {
    *error = ::GetLastError();
    return nullptr;
  }
  return token;
}

}  // namespace

// Starts the program in the console user's session, on the interactive desktop, under that user's
// token and, where it can be built, that user's environment block.
Result<std::unique_ptr<Process>> Win32Processes::StartAsConsoleUser(
    const std::wstring& applicationPath, const std::wstring& commandLine,
    const std::wstring& currentFolder) {
  using R = Result<std::unique_ptr<Process>>;
  DWORD error = 0;
  ScopedKernelObject token(ConsoleUserToken(&error));
  if (!token) return FailResult<std::unique_ptr<Process>>(error);

  // The user's own environment, from userenv.dll in the system directory; without it the
  // program gets this process's environment.
  LPVOID environment = nullptr;
  DestroyEnvironmentBlockFn destroy = nullptr;
  DWORD loadError = 0;
  // The load error is not reported. If the library or an entry point is missing, or
  // CreateEnvironmentBlock fails, environment stays null and the child inherits this process's
  // environment.
  if (HMODULE userenv = LoadSystemLibrary(L"userenv.dll", &loadError)) {
    CreateEnvironmentBlockFn create = nullptr;
    if (BindProc(userenv, "CreateEnvironmentBlock", create) &&
        BindProc(userenv, "DestroyEnvironmentBlock", destroy) &&
        !create(&environment, token.get(), FALSE))
      environment = nullptr;
  }

  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  // lpDesktop takes a writable buffer, so the desktop name sits in a local array rather than
  // behind a pointer to a literal.
  wchar_t desktop[] = L"winsta0\\default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION process{};
  // CREATE_UNICODE_ENVIRONMENT is set only when a block was made, since CreateEnvironmentBlock
  // builds a wide-character block.
  const BOOL started = ::CreateProcessAsUserW(
      token.get(), applicationPath.c_str(), line.data(), nullptr, nullptr, FALSE,
      CREATE_NO_WINDOW | (environment ? CREATE_UNICODE_ENVIRONMENT : 0), environment,
      currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process);
  // The error is captured right after the call and before the block is freed, so that freeing
  // cannot overwrite the last-error code.
  error = started ? 0 : ::GetLastError();
  // The block is freed whether or not the process started; CreateProcessAsUserW has already copied
  // it for the child.
  if (environment && destroy) destroy(environment);
  if (!started) return FailResult<std::unique_ptr<Process>>(error);
  ::CloseHandle(process.hThread);
  return R::Of(std::make_unique<Win32Process>(process.hProcess));
}

namespace {

// This process's token user, as the TOKEN_USER buffer; empty when it cannot be read.
std::vector<BYTE> TokenUserBuffer() {
  // TOKEN_USER points at a SID stored later in the same variable-size buffer. The whole buffer is
  // returned, and callers must keep it alive while they use User.Sid.
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  ScopedKernelObject owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first call passes no buffer only to learn the size, and it fails by design, so its result
  // is not checked. A size of zero means the token could not be read.
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

}  // namespace

// True only when the token user is LocalSystem; any failure to read the token gives false.
bool Win32Processes::RunsAsSystem() {
  const std::vector<BYTE> user = TokenUserBuffer();
  if (user.empty()) return false;
  return ::IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid,
                          WinLocalSystemSid) != FALSE;
}

// The token is taken only to test that one exists and is closed again at once. Any failure, such
// as no console session, no user, or no wtsapi32, reads as no user logged on.
bool Win32Processes::ConsoleUserLoggedOn() {
  DWORD error = 0;
  ScopedKernelObject token(ConsoleUserToken(&error));
  return static_cast<bool>(token);
}

std::wstring Win32Processes::RunAccountSid() {
  const std::vector<BYTE> user = TokenUserBuffer();
  if (user.empty()) return L"";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text))
    return L"";
  // The text is copied before LocalFree releases the buffer the system allocated.
  std::wstring sid = text;
  ::LocalFree(text);
  return sid;
}

}  // namespace repair
