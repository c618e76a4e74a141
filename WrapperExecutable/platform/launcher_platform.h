// The launcher's seam: every operating-system call that the launcher's logic makes, as one
// small interface. The Win32 backend (launcher_platform_win32.cpp) forwards each operation to the
// real call; the unit tests use an in-memory machine that can fail any call. Nothing in this
// header depends on <windows.h>: handles are opaque numbers, texts are std::string (narrow,
// ANSI file functions) or std::wstring (wide functions), exactly as the real calls take them.
// No operation is named like a <windows.h> A/W macro (DeleteFile, MessageBox, ...), so this
// header means the same in every translation unit whatever it includes first.
//
// Error model: as in Win32. An operation that fails returns its failure value (false, 0, or the
// invalid handle) and leaves the error code for LastError(); an operation that succeeds may leave
// LastError() unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/still_active.h"

namespace launcher {

// Opaque handles. 0 is "none" for every kind except files and entries, whose failure value
// is kInvalidHandle (as INVALID_HANDLE_VALUE is in Win32).
using ResourceRef = std::uintptr_t;     // a found resource (HRSRC)
using LoadedResource = std::uintptr_t;  // a loaded resource (HGLOBAL)
using FileRef = std::uintptr_t;         // an open file (HANDLE)
using EntryRef = std::uintptr_t;        // an open directory entry, never through a link (HANDLE)
using ProcessRef = std::uintptr_t;      // a started process (HANDLE)
using SecurityRef = std::uintptr_t;     // the work directory's security attributes, built once
using IconRef = std::uintptr_t;         // a loaded icon (HICON)

inline constexpr std::uintptr_t kInvalidHandle = ~std::uintptr_t{0};
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAttributeReadOnly = 0x01u;
inline constexpr std::uint32_t kAttributeDirectory = 0x10u;
inline constexpr std::uint32_t kAttributeArchive = 0x20u;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400u;

// Win32 error codes the logic and the tests name by number.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE
inline constexpr std::uint32_t kErrorDirectory = 267;  // "The directory name is invalid."
inline constexpr std::uint32_t kErrorStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK
using zf::win32::kStillActive;  // exit code of a running process

enum class FileMode {
  // GENERIC_WRITE, no sharing, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT:
  // fails with 80 when anything carries the name (a file, a folder, a link, a dangling link).
  kWriteCreateNew,
  // As kWriteCreateNew; when the name is taken, what carries it is removed as a name (a file, a
  // hard link to another file, a link that opens as itself) and the file is created new. A
  // folder, a read-only file, a file held open without delete sharing or a name that comes back
  // at once is not replaced (5, 32, 80).
  kWriteReplace,
  kReadOpenExisting,  // GENERIC_READ, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
};

struct FindEntry {
  std::wstring name;             // FileName
  std::uint32_t attributes = 0;  // FileAttributes
};

// What an open entry is, read from its handle (GetFileInformationByHandle): its attributes, and
// the volume and file index that name the object itself.
struct EntryInfo {
  std::uint32_t attributes = 0;  // dwFileAttributes
  std::uint32_t volume = 0;      // dwVolumeSerialNumber
  std::uint64_t fileIndex = 0;   // nFileIndexHigh:nFileIndexLow
};

// How an entry is opened. All share reading, writing and deletion with everybody.
enum class EntryAccess {
  kInspect,  // FILE_READ_ATTRIBUTES | SYNCHRONIZE
  kList,     // FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE
  // DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE
  kRemove,
};

// How a name is removed through its handle.
enum class Removal {
  kPosix,    // FileDispositionInfoEx, DELETE | POSIX_SEMANTICS: the name goes at once
  kClassic,  // FileDispositionInfo: the name goes when the last handle to it closes
};

// What the process token says about the account a run has.
struct TokenFacts {
  std::wstring userSid;   // TokenUser, as text ("S-1-5-18" for SYSTEM)
  bool elevated = false;  // TokenElevation
};

// The two security descriptors of the work directory. Both have a protected DACL (nothing is
// inherited from the temporary folder) of two entries granting GENERIC_ALL, inherited by files
// and subdirectories.
enum class WorkDirAccess {
  kUserAndAdministrators,    // the current user, then BUILTIN\Administrators; no owner, no label
  // SYSTEM, then BUILTIN\Administrators; owner BUILTIN\Administrators; a High mandatory label
  // (no write up) inherited by files and subdirectories
  kSystemAndAdministrators,
};

// Where the process's windows would appear.
struct DisplayFacts {
  std::uint32_t session = 0;  // ProcessIdToSessionId of this process
  bool visible = false;       // the window station has WSF_VISIBLE
};

struct UtcTime {  // SYSTEMTIME fields, UTC
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

enum class BoxIcon { kNone, kError };

// What creating the single-instance mutex gave.
enum class InstanceMutex { kCreated, kAlreadyExists, kFailed };

// The two icon sizes of a window: the large one (SM_CXICON, ICON_BIG) and the small one
// (SM_CXSMICON, ICON_SMALL).
enum class IconSize { kLarge, kSmall };

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Process start: command line, single instance, icons ---
  // CommandLineToArgvW over GetCommandLineW: true and the arguments, the program path first;
  // false when the command line cannot be split.
  virtual bool SplitCommandLine(std::vector<std::wstring>* arguments) = 0;
  // ProcessIdToSessionId(GetCurrentProcessId()) and GetUserObjectInformationW(
  // GetProcessWindowStation(), UOI_FLAGS): true and both facts, false when either fails.
  virtual bool QueryDisplay(DisplayFacts* facts) = 0;
  // CreateMutexW(NULL, TRUE, name): kCreated, kAlreadyExists (created, but GetLastError gave
  // ERROR_ALREADY_EXISTS) or kFailed. The mutex stays owned by the calling thread until the
  // process ends.
  virtual InstanceMutex CreateInstanceMutex(const std::wstring& name) = 0;
  // The icon `id` of the own module in that size, or 0 when it cannot be loaded. Never released.
  // The Win32 backend finds the icon's group resource here and makes the image itself
  // (LoadImageW with the system's width and height for that size, LR_DEFAULTCOLOR) only when
  // PostWindowIcon hands it to a window: making an image starts the display driver and the
  // visual theme, which a silent run never needs.
  virtual IconRef LoadOwnIcon(int id, IconSize size) = 0;

  // --- Resources of the executable's own module (type "FILE") ---
  // FindResourceW(NULL, id, L"FILE"): the resource, or 0 when there is none.
  virtual ResourceRef FindFileResource(int id) = 0;
  // LoadResource: the loaded resource, or 0 on failure.
  virtual LoadedResource LoadResource(ResourceRef resource) = 0;
  // SizeofResource: the size in bytes, 0 on failure.
  virtual std::uint32_t ResourceSize(ResourceRef resource) = 0;
  // LockResource: pointer to the first byte, valid until the process ends; null on failure.
  virtual const unsigned char* LockResource(LoadedResource loaded) = 0;

  // --- Files (ANSI names, '/' accepted as separator) ---
  // CreateFileA with the mode's access, sharing, disposition and attributes (FileMode); default
  // security. Returns kInvalidHandle on failure.
  virtual FileRef OpenFile(const std::string& name, FileMode mode) = 0;
  // WriteFile: true on success; *written receives the byte count.
  virtual bool WriteFile(FileRef file, const void* data, std::uint32_t size,
                         std::uint32_t* written) = 0;
  // ReadFile: true on success; *read receives the byte count (0 at end of file).
  virtual bool ReadFile(FileRef file, void* buffer, std::uint32_t size, std::uint32_t* read) = 0;
  // CloseHandle on a file.
  virtual bool CloseFile(FileRef file) = 0;

  // --- Directories (wide names unless said otherwise) ---
  // Opens an entry without following a link that is its last component
  // (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, OPEN_EXISTING) and fills *info
  // from the opened handle. parent 0: `name` is resolved as CreateFileW resolves it (relative to
  // the current directory); otherwise `name` is one component looked up inside the open directory
  // `parent` itself (NtOpenFile relative to its handle), so no link can be met on the way.
  // Returns kInvalidHandle on failure. Where the system cannot open a link as itself, the handle
  // is its target's and *info says so: a link is then known only by the name's attributes (the
  // listing's, PathAttributes).
  virtual EntryRef OpenEntry(EntryRef parent, const std::wstring& name, EntryAccess access,
                             EntryInfo* info) = 0;
  // GetFileAttributesW: the attributes of what carries the name itself (a link's own, with the
  // reparse-point bit, never its target's), or kInvalidFileAttributes (LastError 2 or 3 when
  // nothing carries the name). Paths of 260 characters or more are given the "\\?\" prefix.
  virtual std::uint32_t PathAttributes(const std::wstring& path) = 0;
  // GetFileInformationByHandleEx(FileIdBothDirectoryInfo) on an open directory: true and the next
  // entries, as many as a 4 KiB buffer holds (at least one, "." and ".." among them where the
  // system lists them); false at the end (LastError 18) or on failure.
  virtual bool ReadEntries(EntryRef directory, std::vector<FindEntry>* entries) = 0;
  // GetSecurityInfo(OWNER_SECURITY_INFORMATION) on an entry opened with kRemove: true and the
  // owner as text ("S-1-5-32-544"), or false.
  virtual bool EntryOwner(EntryRef entry, std::wstring* sid) = 0;
  // SetFileInformationByHandle with the removal's class: the entry (a link itself when the
  // handle is the link's) goes at once (kPosix) or when its last handle is closed (kClassic).
  // False with LastError 145 for a directory that is not empty, 5 for a read-only file; kPosix
  // fails with 87 where the system or the file system does not have it.
  virtual bool MarkForRemoval(EntryRef entry, Removal removal) = 0;
  // CloseHandle on an entry.
  virtual bool CloseEntry(EntryRef entry) = 0;
  // CreateDirectoryA (narrow name) with the work directory's security attributes from
  // BuildWorkDirSecurity (0: default security). LastError 183 when the name exists.
  virtual bool MakeDirectory(const std::string& path, SecurityRef security) = 0;
  // Creates the directory `name` (one component) inside the open directory `parent` (NtCreateFile
  // relative to its handle, FILE_CREATE: never an existing name, link or not) with the security
  // attributes `security`, and returns it open (FILE_LIST_DIRECTORY | FILE_TRAVERSE |
  // FILE_READ_ATTRIBUTES | SYNCHRONIZE, sharing reading and writing but not deletion: while it
  // is open nobody can remove, rename or replace it) with *info filled from the handle.
  // kInvalidHandle on failure, LastError 183 when the name exists.
  virtual EntryRef MakeDirectoryInside(EntryRef parent, const std::wstring& name,
                                       SecurityRef security, EntryInfo* info) = 0;
  // SetCurrentDirectoryW / SetCurrentDirectoryA.
  virtual bool ChangeDirectory(const std::wstring& path) = 0;
  virtual bool ChangeDirectoryNarrow(const std::string& path) = 0;
  // GetTempPath2W where the system has it (looked up at run time: as SYSTEM it gives a folder
  // only administrators can write, for everybody else the same as GetTempPathW), otherwise
  // GetTempPathW; with a buffer of `capacity` characters: the returned length (0 on failure);
  // *path receives the text (normally ending in a backslash) when it fitted.
  virtual std::uint32_t TempPath(std::uint32_t capacity, std::wstring* path) = 0;

  // --- Errors ---
  // GetLastError of the calling thread.
  virtual std::uint32_t LastError() = 0;

  // GetSystemDirectoryW with a buffer of `capacity` characters: the returned length (0 on
  // failure); *path receives the text (no final backslash) when it fitted.
  virtual std::uint32_t SystemDirectory(std::uint32_t capacity, std::wstring* path) = 0;

  // --- Setup program ---
  // CreateProcessW(application, commandLine, no process or thread security, handles not
  // inherited, no creation flags, the launcher's environment, directory) with a STARTUPINFOW
  // that asks for SW_HIDE (STARTF_USESHOWWINDOW) when `hidden`, and nothing otherwise (the
  // program's window shows normally). True and the process handle (the thread handle is closed
  // at once), or false.
  virtual bool StartProgram(const std::wstring& application, const std::wstring& commandLine,
                            const std::wstring& directory, bool hidden, ProcessRef* process) = 0;
  // WaitForSingleObject(process, INFINITE).
  virtual void WaitForProcess(ProcessRef process) = 0;
  // GetExitCodeProcess: true and the code, or false (LastError says why).
  virtual bool GetExitCode(ProcessRef process, std::uint32_t* exitCode) = 0;
  // CloseHandle on a process.
  virtual bool CloseProcess(ProcessRef process) = 0;

  // --- Window and message boxes ---
  // Makes the common progress-bar class "msctls_progress32" available (whether that worked is
  // left to the bar's creation), registers the main window class `windowClass` (style 0,
  // ExtractorWndProc, no extra bytes, own module, no icon, no cursor, background brush 1, no
  // menu), creates the main window (extended style 0, WS_OVERLAPPEDWINDOW | WS_VISIBLE, title
  // `title`, CW_USEDEFAULT position, 640 x 100, no parent, menu or parameter) and its progress
  // bar (extended style 0, no text, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, at 20,20, 580 x 20,
  // identifier 0). True when the class and both windows exist; from then on the other window
  // operations act on them. False when the registration or either creation fails.
  virtual bool CreateMainWindow(const std::wstring& windowClass, const std::wstring& title) = 0;
  // PostMessageW(mainWindow, WM_SETICON, ICON_BIG or ICON_SMALL, icon); no effect without a
  // main window. An icon whose image cannot be made is not posted, and then, for the large one,
  // neither is the small one that follows (as if the large icon had not been loaded).
  virtual void PostWindowIcon(IconSize size, IconRef icon) = 0;
  // SendMessageW(progressBar, PBM_SETRANGE32, low, high); no effect without a progress bar.
  virtual void SetProgressRange(std::int32_t low, std::int32_t high) = 0;
  // ShowWindow(mainWindow, SW_HIDE); no effect when there is no main window (silent mode).
  virtual void HideMainWindow() = 0;
  // PostMessageW(mainWindow, kMessageProgress, 0, 0) / (kMessageDone); no effect without a
  // main window.
  virtual void PostProgress() = 0;
  virtual void PostDone() = 0;
  // MessageBoxW(NULL, text, caption, MB_OK | icon); returns when dismissed.
  virtual void ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                              BoxIcon icon) = 0;

  // --- Worker thread and message loop ---
  // CreateThread with default security, default stack size, no parameter and no creation flags,
  // running `work` (its result is the thread's exit code); the thread's handle is kept for
  // WaitForWorker. True when the thread was started.
  virtual bool StartWorker(std::function<std::uint32_t()> work) = 0;
  // GetMessageW for every window of the thread, each message handed to DispatchMessageW (no key
  // translation), until GetMessageW returns 0 (the quit message) or -1 (an error).
  virtual void RunMessageLoop() = 0;
  // WaitForSingleObject(worker thread, INFINITE), then CloseHandle: returns once the worker has
  // ended (at once when none was started). Everything the worker wrote is visible afterwards.
  virtual void WaitForWorker() = 0;

  // --- Clock ---
  // GetSystemTime: the current UTC time.
  virtual UtcTime UtcNow() = 0;
  // Sleep(milliseconds).
  virtual void Pause(std::uint32_t milliseconds) = 0;

  // --- Security ---
  // The process token's user (as text) and elevation: true, or false when the token cannot be
  // opened or either query fails.
  virtual bool QueryToken(TokenFacts* facts) = 0;
  // Builds the work directory's security attributes with that descriptor (WorkDirAccess).
  // Returns the attributes to pass to MakeDirectory and MakeDirectoryInside, or 0 on failure.
  // Called once at launch.
  virtual SecurityRef BuildWorkDirSecurity(WorkDirAccess access) = 0;
};

}  // namespace launcher
