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
  std::uint64_t size = 0;  // a file's size in bytes; 0 for a folder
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

// What the handle of an open file shows of who wrote it.
struct FileFacts {
  std::wstring ownerSid;      // e.g. "S-1-5-32-544"; "" when the owner cannot be read
  std::uint32_t links = 0;    // how many names (hard links) the file has
  bool reparsePoint = false;  // the name is a symbolic link or another reparse point itself
};

// A file open for reading, with what its handle showed when it was opened.
struct InspectedFile {
  std::unique_ptr<ReadableFile> file;
  FileFacts facts;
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
  // A folder that only administrators can write, at `path` or beside it; returns its path.
  // `path` itself when this call creates it (CreateDirectoryW), or when it exists and its handle,
  // opened on the name itself and held while it is judged, shows a folder that is no reparse
  // point, owned by SYSTEM or Administrators, with a protected access list in which nobody but
  // SYSTEM and Administrators is allowed to write. Any other existing entry is left alone
  // (never renamed, emptied or adopted): a fresh folder is created beside it instead, named
  // `path` + "-" + random hexadecimal digits. A folder this call creates gets Administrators as
  // owner (when the token allows it) and a protected access list granting full control to SYSTEM
  // and Administrators only, inherited by everything created inside. The parent must exist
  // (ERROR_PATH_NOT_FOUND 3).
  virtual Result<std::wstring> ClaimAdminFolder(const std::wstring& path) = 0;
  // Removes the folder at `path` and everything in it (FindFirstFileW, DeleteFileW,
  // RemoveDirectoryW), for folders only administrators can write: a link, file or folder, is
  // removed itself and never entered; read-only files go too. Succeeds when nothing is at `path`
  // afterwards, also when nothing was there. Fails with the first entry's error
  // (ERROR_SHARING_VIOLATION 32 for one that someone holds open), leaving what was not removed.
  virtual Status RemoveTree(const std::wstring& path) = 0;

  // ---- Files only administrators wrote (scanner logs, configuration files).
  // CreateFileW(GENERIC_READ | READ_CONTROL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, sharing
  // read, write and delete) + GetFileInformationByHandle + GetSecurityInfo: the name itself, open
  // for reading (a link is opened as it is, not followed), and what its handle shows of who
  // wrote it. Fails as OpenForReading does (ERROR_FILE_NOT_FOUND 2, a folder
  // ERROR_ACCESS_DENIED 5).
  virtual Result<InspectedFile> OpenAndInspect(const std::wstring& path) = 0;

  // ---- Deleting without following links.
  // Removes the file `path` from the last folder of `held`, which must be its parent (else
  // ERROR_PATH_NOT_FOUND 3). The name itself is opened (a link is removed, never what it names)
  // with DELETE access, checked to lie in the held parent (ERROR_REPARSE_POINT_ENCOUNTERED 4395
  // when it does not), made writable first when it is read-only and `force` is set, and deleted
  // through its handle. A missing file fails with ERROR_FILE_NOT_FOUND (2); a folder, or a
  // read-only file without force, with ERROR_ACCESS_DENIED (5).
  virtual Status RemoveFileInHeldFolder(const std::wstring& path, const HeldFolderChain& held,
                                        bool force) = 0;

  // ---- Trusting fetched code and bounding what is fetched.
  // WinVerifyTrust(WINTRUST_ACTION_GENERIC_VERIFY_V2) of the file's Authenticode signature, with
  // no user interface and revocation checked as the system is configured (no flag of its own),
  // then the leaf signer's certificate from the verified state: the common name of its subject
  // (CertGetNameStringW). Fails with the trust error as an HRESULT (negative):
  // TRUST_E_NOSIGNATURE 0x800B0100 for a file without a signature, TRUST_E_BAD_DIGEST
  // 0x80096010 for one changed after signing, CERT_E_UNTRUSTEDROOT 0x800B0109 or CERT_E_CHAINING
  // 0x800B010A for a chain to no trusted root, CERT_E_REVOKED 0x800B010C, CERT_E_EXPIRED
  // 0x800B0101; a file that cannot be opened gives its open error.
  virtual Result<std::wstring> TrustedSigner(const std::wstring& path) = 0;
  // GetDiskFreeSpaceExW of the volume that holds `path` (an existing folder): the bytes free to
  // this account.
  virtual Result<std::uint64_t> FreeSpace(const std::wstring& path) = 0;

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
  // GET url. With non-empty credentials Basic authentication is answered when the server asks,
  // never sent before. Redirects are followed as WebSession::Get follows them: credentials go
  // only to the url's own origin. A failure to connect, send or receive is an error: the Win32 or WinHTTP error code as an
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
  // The length the answer announces (Content-Length), before any of the body arrives; not
  // called when the answer announces none. A failure ends the transfer before the body is read;
  // WebSession::Get then returns this error.
  virtual Status Announce(std::uint64_t /*length*/) { return Status::Ok(); }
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
  // server and port; WinHTTP opens a new socket only after the server closed one).
  // Credentials stay with the origin (scheme, host and port) of `url`: with a non-empty user they
  // answer a 401 of that origin with the scheme it offers among Negotiate, NTLM and Basic
  // (WinHttpQueryAuthSchemes + WinHttpSetCredentials); Basic goes with the first send only to an
  // origin that has asked for it earlier in this session. Redirects (301, 302, 303, 307, 308)
  // are followed here, not by WinHTTP, at most 10 in a row: to the same origin with the
  // credentials, to any other origin without them, and never from https to http (that 3xx is
  // the answer). No conditional headers, so a 304 reaches the caller.
  // Only a 200 answer's body is passed to `sink` (its announced length first); other bodies are
  // read and dropped. A failure to connect, send or receive is the error code as an HRESULT
  // (0x80072EFD cannot connect); a body that ends before its Content-Length is 0x80072EFE
  // (ERROR_WINHTTP_CONNECTION_ERROR).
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
  // program is named in full, so nothing is searched for along a path. It starts in
  // `currentFolder`, or in this program's current folder when that is "".
  virtual Result<std::unique_ptr<Process>> Start(const std::wstring& applicationPath,
                                                 const std::wstring& commandLine,
                                                 const std::wstring& currentFolder) = 0;

  // ---- The tray monitor's session.
  // As Start, but in the session of the user logged on at the console, as that user:
  // WTSGetActiveConsoleSessionId + WTSQueryUserToken (wtsapi32.dll from the system directory),
  // CreateEnvironmentBlock (userenv.dll from the system directory), CreateProcessAsUserW on
  // "winsta0\default". Needs the SYSTEM account's privileges; fails with the failing call's
  // error (ERROR_NO_TOKEN 1008 when nobody is at the console).
  virtual Result<std::unique_ptr<Process>> StartAsConsoleUser(
      const std::wstring& applicationPath, const std::wstring& commandLine,
      const std::wstring& currentFolder) = 0;
  // This program's token user is LocalSystem (S-1-5-18). False when that cannot be read.
  virtual bool RunsAsSystem() = 0;
  // WTSGetActiveConsoleSessionId names a session and WTSQueryUserToken gives its user's token.
  virtual bool ConsoleUserLoggedOn() = 0;
  // The SID of this program's token user in string form ("S-1-5-18" as SYSTEM); "" when it
  // cannot be read.
  virtual std::wstring RunAccountSid() = 0;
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
// Volume shadow copies: the read-only snapshots Windows keeps of a volume, and the volume of a
// path.

// One shadow copy, as WMI's Win32_ShadowCopy gives it.
struct ShadowCopy {
  std::wstring id;            // "{GUID}"
  std::wstring installDate;   // CIM DATETIME, local time and its offset: "20261213091500.000000+060"
  std::wstring deviceObject;  // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3"
  std::wstring volumeName;    // the volume it was taken of: "\\?\Volume{GUID}\"
};

// The volume a path lies on.
struct VolumeOfPath {
  std::wstring mountPoint;  // where the volume is mounted, with a separator at its end: "C:\"
  std::wstring volumeName;  // "\\?\Volume{GUID}\"; "" for a volume that is not local
  bool local = false;       // not a network drive or share
};

// A file in a shadow copy, as its own handle shows it.
struct SnapshotFile {
  bool isFolder = false;
  bool reparsePoint = false;     // the name itself is a link (or another reparse point)
  std::uint64_t size = 0;        // bytes
  std::uint64_t lastWrite = 0;   // FILETIME: 100-nanosecond steps since 1601-01-01 UTC
  std::uint64_t creation = 0;
};

class ShadowCopies {
 public:
  virtual ~ShadowCopies() = default;
  // COM (CoInitializeEx) + CoCreateInstance(WbemLocator) + ConnectServer("ROOT\CIMV2") +
  // CoSetProxyBlanket(impersonate) + ExecQuery("SELECT ID, InstallDate, DeviceObject,
  // VolumeName FROM Win32_ShadowCopy"): every shadow copy of every volume, in WMI's order; an
  // empty list when there are none. Fails with the failing call's HRESULT (negative): WMI not
  // there or not running (0x80040154 class not registered, 0x80070422 service disabled...), the
  // class unknown to this WMI (0x80041010 WBEM_E_INVALID_CLASS).
  virtual Result<std::vector<ShadowCopy>> List() = 0;
  // GetVolumePathNameW + GetDriveTypeW + GetVolumeNameForVolumeMountPointW: the volume of the
  // full path `path` (the file need not exist). A network drive or share is not local (no
  // volume name); a local mount point without a volume name fails with that call's error.
  virtual Result<VolumeOfPath> VolumeOf(const std::wstring& path) = 0;
  // Opens deviceObject + "\" + pathBelowRoot as it is, not as a link resolves
  // (CreateFileW(FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS |
  // FILE_FLAG_OPEN_REPARSE_POINT)) and reads what it is, its size and times from the handle
  // (GetFileInformationByHandle). When a folder on the way was a link, the handle's own name
  // (GetFinalPathNameByHandleW, NT form) is not the one asked for: ERROR_REPARSE_POINT_ENCOUNTERED
  // (4395). Nothing there: ERROR_FILE_NOT_FOUND (2) or ERROR_PATH_NOT_FOUND (3).
  virtual Result<SnapshotFile> InspectFile(const std::wstring& deviceObject,
                                           const std::wstring& pathBelowRoot) = 0;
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
  ShadowCopies& shadowCopies;
};

}  // namespace repair
