// The repair program's seam: every operating-system call that the repair logic makes, grouped in
// role interfaces held together in one `Platform` struct. The Win32 backend (platform/win32/, one
// file per role) forwards each operation to the real API; the unit tests use an in-memory
// endpoint (tests/unit/fakes) in which any call can be made to fail.
//
// Error model: an operation that can fail returns a `Result<T>` (or a `Status`). On failure it
// carries a `SysError`: the error number (a Win32 error code, or an HRESULT as a negative
// number) and the system's description text, which is what the three-line error report prints.
// Nothing here throws. No Win32 types appear in this header. Things that stay open (a file being
// written or read, a started process) are objects owned by the caller: dropping one closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/still_active.h"

namespace repair {

struct SysError {
  std::int32_t number = 0;   // Win32 error code (>= 0) or HRESULT (< 0)
  std::wstring description;  // the system's text for it; may be empty
};

// Success, or the error of the failed call.
struct Status {
  bool ok = true;
  SysError error;

  static Status Ok() { return {}; }
  static Status Fail(std::int32_t number, std::wstring description) {
    return Status{false, SysError{number, std::move(description)}};
  }
  static Status Fail(SysError e) { return Status{false, std::move(e)}; }
  explicit operator bool() const { return ok; }
};

// A value, or the error of the failed call.
template <typename T>
struct Result {
  bool ok = false;
  T value{};
  SysError error;

  static Result Of(T v) { return Result{true, std::move(v), {}}; }
  static Result Fail(std::int32_t number, std::wstring description) {
    return Result{false, T{}, SysError{number, std::move(description)}};
  }
  static Result Fail(SysError e) { return Result{false, T{}, std::move(e)}; }
  explicit operator bool() const { return ok; }
};

// ---------------------------------------------------------------------------------------------
// Registry (HKEY_LOCAL_MACHINE only), with an explicit view.
enum class RegistryView { k32, k64 };

// A value as listed: its name, whether it holds text, and the text when it does.
struct RegistryValueEntry {
  std::wstring name;
  bool isText = false;
  std::wstring text;
};

// A value to write: a REG_SZ text or a REG_DWORD number.
struct RegistryWrite {
  std::wstring name;
  bool isNumber = false;
  std::wstring text;
  std::uint32_t number = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW(HKLM\key, KEY_READ in the view) + RegQueryValueExW: the data of a REG_SZ or
  // REG_EXPAND_SZ value (not expanded), up to its first terminating zero. Fails with
  // ERROR_FILE_NOT_FOUND (2) for a missing key or value, ERROR_UNSUPPORTED_TYPE (1630) for a
  // value of another type.
  virtual Result<std::wstring> ReadString(const std::wstring& key, const std::wstring& valueName,
                                          RegistryView view) = 0;
  // RegOpenKeyExW + RegEnumKeyExW: the names of the subkeys of HKLM\key, in no order that the
  // caller may rely on (Windows keeps them sorted by upper case, Wine by lower case).
  virtual Result<std::vector<std::wstring>> EnumSubkeys(const std::wstring& key,
                                                        RegistryView view) = 0;
  // RegOpenKeyExW + RegQueryInfoKeyW + RegEnumValueW: (name, string data) of every REG_SZ or
  // REG_EXPAND_SZ value of HKLM\key; values of other types are passed over. In no order that the
  // caller may rely on (Windows gives the order of creation, Wine sorts them).
  virtual Result<std::vector<std::pair<std::wstring, std::wstring>>> EnumStringValues(
      const std::wstring& key, RegistryView view) = 0;

  // ---- Listing every value (the installer's data).
  // RegOpenKeyExW + RegQueryInfoKeyW + RegEnumValueW: every value of HKLM\key in the registry's
  // order, whatever its type: its name and, for a REG_SZ or REG_EXPAND_SZ value, its text (not
  // expanded, up to its first terminating zero).
  virtual Result<std::vector<RegistryValueEntry>> EnumValues(const std::wstring& key,
                                                             RegistryView view) = 0;

  // ---- The run's marker.
  // RegCreateKeyExW(HKLM\key, KEY_SET_VALUE in the view; the key and its parents are created
  // when missing) + RegSetValueExW of each value in order, replacing a value of the same name.
  // Fails with the error of the first call that failed (ERROR_ACCESS_DENIED 5 without
  // administrator rights); values before it stay written.
  virtual Status WriteValues(const std::wstring& key, const std::vector<RegistryWrite>& values,
                             RegistryView view) = 0;
};

// ---------------------------------------------------------------------------------------------
// Services, through the Service Control Manager.
enum class ServiceState {
  kNotFound,  // no service of that name
  kStopped,
  kStartPending,
  kStopPending,
  kRunning,
  kContinuePending,
  kPausePending,
  kPaused,
};

class Services {
 public:
  virtual ~Services() = default;
  // OpenSCManagerW + OpenServiceW + QueryServiceStatusEx: the current state; kNotFound for
  // ERROR_SERVICE_DOES_NOT_EXIST (1060).
  virtual Result<ServiceState> QueryState(const std::wstring& name) = 0;
  // OpenServiceW + ControlService(SERVICE_CONTROL_STOP) / StartServiceW: Ok when the request was
  // accepted, else the Win32 error of opening the service or of the request (1060 unknown name,
  // 1062 not active, 1056 already running, 1061 a change pending...).
  virtual Status RequestStop(const std::wstring& name) = 0;
  virtual Status RequestStart(const std::wstring& name) = 0;
};

// ---------------------------------------------------------------------------------------------
// Windows Installer product queries, and the auto-update client.
class Installer {
 public:
  virtual ~Installer() = default;
  // MsiEnumProductsW (msi.dll from the system directory): every product code ("{GUID}") in the
  // installer's order. A msi.dll that cannot be loaded fails with the loader's error.
  virtual Result<std::vector<std::wstring>> EnumProducts() = 0;
  // MsiGetProductInfoW(productCode, property): e.g. "InstalledProductName", "VersionString",
  // "InstallLocation", "LocalPackage". Fails with 1605 for an unknown product, 1608 for an
  // unknown property.
  virtual Result<std::wstring> ProductInfo(const std::wstring& productCode,
                                           const std::wstring& property) = 0;
};

class UpdateClient {
 public:
  virtual ~UpdateClient() = default;
  // CoInitializeEx + CLSIDFromProgID("Ambrixon.ClientUpdate") + CoCreateInstance, then
  // IDispatch::GetIDsOfNames/Invoke of UpdateNow(first, second). On failure: the HRESULT
  // (negative) and the description from EXCEPINFO or IErrorInfo (or FormatMessageW's text).
  virtual Status UpdateNow(std::int32_t first, std::int32_t second) = 0;
};

// ---------------------------------------------------------------------------------------------
// Files and folders. Paths are Windows paths (either separator accepted, case-insensitive).
class PendingWrite;
struct FolderEntry {
  std::wstring name;
  bool isFolder = false;
};

// A file open for writing in pieces. Dropping it closes it (ignoring the outcome).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // WriteFile until every byte is written; ERROR_WRITE_FAULT (29) when a write makes no progress.
  virtual Status Append(const std::string& bytes) = 0;
  // CloseHandle. The file is closed afterwards whatever the outcome; later calls do nothing.
  virtual Status Close() = 0;
};

// A file open for reading in pieces. Dropping it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // ReadFile of at most maxBytes (at least one): the bytes read; empty at the end of the file.
  virtual Result<std::string> Read(std::size_t maxBytes) = 0;
};

// ---- Link-safe copies: the existing folders on the way to a target, held open as they are.
// One such folder: its path, whether it is a reparse point (a junction or a symbolic link) and
// its owner's SID in string form ("S-1-5-18"; "" when the owner cannot be read).
struct HeldFolder {
  std::wstring path;
  bool reparsePoint = false;
  std::wstring ownerSid;
};

// The folders held by Files::HoldFoldersOnTheWay, from the root down. While this object lives
// none of them can be renamed, deleted or replaced (they are open without delete sharing).
// Dropping it lets them go.
class HeldFolderChain {
 public:
  virtual ~HeldFolderChain() = default;
  virtual const std::vector<HeldFolder>& Folders() const = 0;
};

class Files {
 public:
  virtual ~Files() = default;
  // GetFileAttributesW: a file (not a folder) is there. False also when the test fails, and for
  // a path with a separator at its end (that names a folder only).
  virtual bool FileExists(const std::wstring& path) = 0;
  // GetFileAttributesW: a folder is there. False also when the test fails. A server alone
  // ("\\server") is no folder on Windows; its shares ("\\server\share") are.
  virtual bool FolderExists(const std::wstring& path) = 0;
  // FindFirstFileW(path\*) + FindNextFileW: the entries of a folder (no "." or ".."), in the
  // file system's order, which callers rely on (scanner logs are read in it): on NTFS, and under
  // Wine, the names upper-cased and compared UTF-16 code unit by code unit. An empty drive root
  // is an empty list.
  virtual Result<std::vector<FolderEntry>> ListFolder(const std::wstring& path) = 0;
  // CreateDirectoryW of the last level only (ERROR_ALREADY_EXISTS 183 when it is there,
  // ERROR_PATH_NOT_FOUND 3 without its parent).
  virtual Status CreateFolder(const std::wstring& path) = 0;
  // CopyFileW; with overwrite false an existing target fails with ERROR_FILE_EXISTS (80).
  virtual Status CopyFileTo(const std::wstring& source, const std::wstring& target,
                            bool overwrite) = 0;
  // DeleteFileW; with force a read-only file is made writable first (SetFileAttributesW).
  virtual Status RemoveFile(const std::wstring& path, bool force) = 0;
  // CreateFileW(OPEN_EXISTING, sharing read, write and delete) + ReadFile: the whole file.
  virtual Result<std::string> ReadBytes(const std::wstring& path) = 0;
  // CreateFileW(CREATE_ALWAYS) + WriteFile: creates or replaces the file with exactly these
  // bytes. When the writing fails after the file was created, the file is removed (DeleteFileW):
  // no cut-short file stays behind.
  virtual Status WriteBytes(const std::wstring& path, const std::string& bytes) = 0;
  // CreateFileW(GENERIC_WRITE, sharing read; CREATE_ALWAYS when overwrite, else CREATE_NEW,
  // which fails with ERROR_FILE_EXISTS 80): an open file for writing in pieces (side files).
  virtual Result<std::unique_ptr<WritableFile>> OpenForWriting(const std::wstring& path,
                                                               bool overwrite) = 0;
  // CreateFileW(GENERIC_READ, OPEN_EXISTING, sharing read, write and delete): an open file for
  // reading in pieces (scanner logs).
  virtual Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::wstring& path) = 0;

  // ---- Link-safe copies.
  // Opens every existing folder on the way to the full path `target` (the root first, down to
  // the target's parent) as it is, not as a link resolves (CreateFileW with
  // FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, sharing read and write, not
  // delete), with its attributes and its owner (GetSecurityInfo). The listing stops at the first
  // level that does not exist or is no folder. Fails with the error of a level that exists but
  // cannot be opened (e.g. ERROR_SHARING_VIOLATION 32 while someone holds it with delete access).
  virtual Result<std::unique_ptr<HeldFolderChain>> HoldFoldersOnTheWay(
      const std::wstring& target) = 0;
  // Copies the file `source` to `target` without overwriting and without creating any folder,
  // into the last folder of `held`, which must be the target's parent (else
  // ERROR_PATH_NOT_FOUND 3). An existing target fails with ERROR_FILE_EXISTS (80), a missing
  // source with its open error. The new file is checked to lie in the held parent (it could not,
  // if that empty folder became a link after it was held): when it does not, it is removed and
  // the copy fails with ERROR_REPARSE_POINT_ENCOUNTERED (4395). A copy that fails after the
  // target was created removes it: no cut-short file stays behind. Contents, times and the
  // read-only, hidden, system and archive attributes are copied.
  virtual Status CopyIntoHeldFolder(const std::wstring& source, const std::wstring& target,
                                    const HeldFolderChain& held) = 0;
  // ---- Fetching product files: cache folders and files written whole or not at all.
  // CreateFileW(CREATE_NEW, no sharing) of a random name in the folder of `finalPath` (a name
  // that already exists is never opened): the file is written there, and shows under its final
  // name only once committed. The folder must exist (ERROR_PATH_NOT_FOUND 3).
  virtual Result<std::unique_ptr<PendingWrite>> CreatePending(
      const std::wstring& finalPath) = 0;
  // GetFullPathNameW: the path made absolute against the current directory.
  virtual std::wstring FullPath(const std::wstring& path) = 0;
  // Makes the folder at `path` (its parent must exist) this program's private cache folder. A
  // missing one is created. An existing one is kept only when it and everything in it is owned
  // by SYSTEM, the Administrators group or the account this program runs as and holds no reparse
  // point: files of an earlier run stay. Any other existing folder (or a link in its place) is
  // renamed aside within its parent, the entry itself, never followed (MoveFileExW), and a fresh
  // one created. Its access list ends up protected, granting full control to SYSTEM,
  // Administrators and this account only, inherited by everything inside
  // (SetNamedSecurityInfoW). Fails with the error of the step that could not be done.
  virtual Status ClaimPrivateFolder(const std::wstring& path) = 0;

  // ---- Files this run creates itself (the console log).
  // Frees the name first without following it: a file, or a link of any kind, is removed
  // (DeleteFileW / RemoveDirectoryW remove the link itself, never its target); a folder or an
  // entry that cannot be removed is renamed aside within its folder (MoveFileExW of the entry,
  // to the name + "." + random hex digits). Then CreateFileW(GENERIC_WRITE, sharing read,
  // CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT): whatever appears at the name in between makes the
  // call fail with ERROR_FILE_EXISTS (80) instead of being written through. So the open file is
  // always one this call created, with one link. Fails with the error of the step that could not
  // be done (ERROR_PATH_NOT_FOUND 3 without its folder).
  virtual Result<std::unique_ptr<WritableFile>> CreateFresh(const std::wstring& path) = 0;
};

// A file being written under a temporary name in the folder of its final path (Files::
// CreatePending). Dropping it without Commit removes the temporary file.
class PendingWrite {
 public:
  virtual ~PendingWrite() = default;
  // WriteFile of every byte at the end of the temporary file.
  virtual Status Append(std::string_view bytes) = 0;
  // CloseHandle + MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) onto the final
  // path. After a failed commit the temporary file is removed. Once only.
  virtual Status Commit() = 0;
  // CloseHandle + DeleteFileW of the temporary file; what the destructor does when not committed.
  virtual void Discard() = 0;
};

// ---------------------------------------------------------------------------------------------
// Network: one synchronous HTTP GET (WinHTTP), following the system's proxy settings.
class WebSession;
struct HttpAnswer {
  std::uint32_t status = 0;  // e.g. 200, 401, 404
  std::wstring statusText;   // e.g. "OK", "Unauthorized"
  std::string body;          // the response body's bytes
};

class Network {
 public:
  virtual ~Network() = default;
  // GET url. With non-empty credentials Basic authentication is answered when the server asks.
  // A failure to connect, send or receive is an error: the Win32 or WinHTTP error code as an
  // HRESULT (ERROR_WINHTTP_CANNOT_CONNECT is 0x80072EFD), as the request objects report it.
  virtual Result<HttpAnswer> Get(const std::wstring& url, const std::wstring& user,
                                 const std::wstring& password) = 0;

  // ---- Fetching product files: one session for a whole download.
  // WinHttpOpen: a session of its own whose connections are kept alive between its requests.
  // Fails with the loader's or WinHTTP's error (as an HRESULT).
  virtual Result<std::unique_ptr<WebSession>> OpenSession() = 0;
};

// Where the body of a 200 answer goes, piece by piece as it arrives.
class WebBodySink {
 public:
  virtual ~WebBodySink() = default;
  // A failed write ends the transfer; WebSession::Get then returns this error.
  virtual Status Write(std::string_view bytes) = 0;
};

// The status line of an answer.
struct HttpStatusLine {
  std::uint32_t status = 0;  // e.g. 200, 304, 401
  std::wstring statusText;   // e.g. "OK"
};

class WebSession {
 public:
  virtual ~WebSession() = default;
  // GET `url` as given (WINHTTP_FLAG_ESCAPE_DISABLE: a doubled slash stays, nothing is escaped
  // again) on the session's kept-alive connection to the url's server (WinHttpConnect once per
  // server and port; WinHTTP opens a new socket only after the server closed one). With a
  // non-empty user the credentials go with every request: Basic before the first send, and
  // whatever scheme the server's 401 offers among Basic, NTLM and Negotiate
  // (WinHttpQueryAuthSchemes + WinHttpSetCredentials). Redirects as WinHTTP follows them by
  // default (never from https to http); no conditional headers, so a 304 reaches the caller.
  // Only a 200 answer's body is passed to `sink`; other bodies are read and dropped. A failure
  // to connect, send or receive is the error code as an HRESULT (0x80072EFD cannot connect); a
  // body that ends before its Content-Length is 0x80072EFE (ERROR_WINHTTP_CONNECTION_ERROR).
  virtual Result<HttpStatusLine> Get(const std::wstring& url, const std::wstring& user,
                                     const std::wstring& password, WebBodySink& sink) = 0;
};

// ---------------------------------------------------------------------------------------------
// Processes.
// GetExitCodeProcess's answer while the process runs (STILL_ACTIVE).
using zf::win32::kStillActive;

// A started process. Dropping it closes its handle; the process runs on.
class Process {
 public:
  virtual ~Process() = default;
  // GetExitCodeProcess: kStillActive while it runs, else its exit code.
  virtual Result<std::uint32_t> ExitCode() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // CreateProcessW(applicationPath, commandLine, CREATE_NO_WINDOW, no inherited handles); the
  // program is named in full, so nothing is searched for along a path.
  virtual Result<std::unique_ptr<Process>> Start(const std::wstring& applicationPath,
                                                 const std::wstring& commandLine) = 0;

  // ---- The tray monitor's session.
  // As Start, but in the session of the user logged on at the console, as that user:
  // WTSGetActiveConsoleSessionId + WTSQueryUserToken (wtsapi32.dll from the system directory),
  // CreateEnvironmentBlock (userenv.dll from the system directory), CreateProcessAsUserW on
  // "winsta0\default". Needs the SYSTEM account's privileges; fails with the failing call's
  // error (ERROR_NO_TOKEN 1008 when nobody is at the console).
  virtual Result<std::unique_ptr<Process>> StartAsConsoleUser(
      const std::wstring& applicationPath, const std::wstring& commandLine) = 0;
  // This program's token user is LocalSystem (S-1-5-18). False when that cannot be read.
  virtual bool RunsAsSystem() = 0;
  // WTSGetActiveConsoleSessionId names a session and WTSQueryUserToken gives its user's token.
  virtual bool ConsoleUserLoggedOn() = 0;
};

// ---------------------------------------------------------------------------------------------
// The rest of the system: environment, folders, computer, time, console.
enum class SpecialFolderId {
  kCommonAppData,  // CSIDL_COMMON_APPDATA (0x23), e.g. C:\ProgramData
  kSystem,         // CSIDL_SYSTEM (0x25), e.g. C:\Windows\System32
  kSystemX86,      // CSIDL_SYSTEMX86 (0x29): the 32-bit system folder (SysWOW64 on 64-bit)
};

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A moment in UTC (GetSystemTime).
struct UtcTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class System {
 public:
  virtual ~System() = default;
  // ExpandEnvironmentStringsW: undefined names stay as written, percent signs included; the text
  // unexpanded when the call fails.
  virtual std::wstring ExpandEnvironment(const std::wstring& text) = 0;
  // SHGetFolderPathW(CSIDL of the folder, SHGFP_TYPE_CURRENT): its path; a failing HRESULT
  // (negative), or ERROR_PATH_NOT_FOUND (3) for an empty answer.
  virtual Result<std::wstring> SpecialFolder(SpecialFolderId folder) = 0;
  // GetNativeSystemInfo: the processor's address width in bits (64 for x64, IA-64 and ARM64,
  // else 32).
  virtual int ProcessorAddressWidth() = 0;
  // GetLocalTime.
  virtual LocalTime Now() = 0;
  // Sleep(milliseconds). The fake advances its virtual clock instead.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Writes one line (the text followed by CR LF) to standard output: WriteConsoleW on a real
  // console, else WriteFile of UTF-8 (a file or a pipe). Nothing without standard output.
  virtual void WriteLine(const std::wstring& text) = 0;
  // MultiByteToWideChar / WideCharToMultiByte with the system's ANSI code page (CP_ACP): the
  // single-byte (or double-byte) text of configuration and plain side files. A character the
  // code page cannot hold becomes the code page's default character.
  virtual std::wstring AnsiToWide(const std::string& bytes) = 0;
  virtual std::string WideToAnsi(const std::wstring& text) = 0;
  // CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE): true when the system's comparison that
  // ignores letter case finds the two texts equal.
  virtual bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) = 0;
  // SetConsoleCtrlHandler: while held, Ctrl+C and Ctrl+Break do not end the program.
  virtual void HoldInterruptions(bool hold) = 0;

  // ---- Progress text and error texts.
  // Writes the text to standard output as WriteLine does, without a line end (a progress figure
  // followed by a carriage return).
  virtual void WriteText(const std::wstring& text) = 0;
  // FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM): the system's text for a Win32 error code,
  // without the line end that the message tables put after it; "" when there is none.
  virtual std::wstring ErrorText(std::int32_t number) = 0;

  // ---- The run's times.
  // GetSystemTime: the time in UTC.
  virtual UtcTime UtcNow() = 0;
  // GetTickCount64: milliseconds since the system started (for durations).
  virtual std::uint64_t MonotonicMs() = 0;
};

// ---------------------------------------------------------------------------------------------
// The whole seam, as the repair logic receives it.
struct Platform {
  Registry& registry;
  Services& services;
  Installer& installer;
  UpdateClient& updateClient;
  Files& files;
  Network& network;
  Processes& processes;
  System& system;
};

}  // namespace repair
