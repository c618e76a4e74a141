// Win32 only: each seam operation as the one system call it names, in the order of
// launcher_platform.h.
#include "platform/launcher_platform_win32.h"

#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "platform/work_dir_security_win32.h"
#include "shell/launcher.h"
#include "shell/window_win32.h"
#include "win32/scoped_handle.h"
#include "win32/system_library.h"

namespace launcher {
namespace {

template <typename T>
T FromRef(std::uintptr_t ref) {
  return reinterpret_cast<T>(ref);
}

template <typename T>
std::uintptr_t ToRef(T handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

// NtOpenFile and the conversion of its status, from ntdll (always loaded, looked up at run time
// so that the executable imports nothing new): the one way to open a name inside an open
// directory handle, as openat does.
using NtOpenFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                  ULONG, ULONG);
using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);
constexpr ULONG kOpenSynchronous = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenForBackup = 0x00004000;       // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;    // FILE_OPEN_REPARSE_POINT
constexpr ULONG kObjectCaseInsensitive = 0x00000040;  // OBJ_CASE_INSENSITIVE
constexpr ULONG kCreateOnly = 0x00000002;          // FILE_CREATE
constexpr ULONG kDirectoryFile = 0x00000001;       // FILE_DIRECTORY_FILE

template <typename Fn>
Fn NtdllFunction(const char* name) {
  Fn fn = nullptr;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) zf::win32::BindProc(ntdll, name, fn);
  return fn;
}

// One component inside an open directory, as the object manager takes it.
class InsideName {
 public:
  InsideName(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR security = nullptr) {
    text_.Buffer = const_cast<PWSTR>(name.c_str());
    text_.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text_.MaximumLength = text_.Length;
    object_.Length = sizeof object_;
    object_.RootDirectory = parent;
    object_.ObjectName = &text_;
    object_.Attributes = kObjectCaseInsensitive;
    object_.SecurityDescriptor = security;
  }
  InsideName(const InsideName&) = delete;
  InsideName& operator=(const InsideName&) = delete;
  POBJECT_ATTRIBUTES get() { return &object_; }

 private:
  UNICODE_STRING text_{};
  OBJECT_ATTRIBUTES object_{};
};

bool NameFits(const std::wstring& name) {
  if (name.size() * sizeof(wchar_t) <= 0xFFFEu) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

HANDLE FailWithStatus(LONG status) {
  static const auto toError = NtdllFunction<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  SetLastError(toError != nullptr ? toError(status) : ERROR_GEN_FAILURE);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenInside(HANDLE parent, const std::wstring& name, ACCESS_MASK access) {
  static const auto open = NtdllFunction<NtOpenFileFn>("NtOpenFile");
  if (open == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!NameFits(name)) return INVALID_HANDLE_VALUE;
  InsideName object(parent, name);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const LONG status =
      open(&handle, access, object.get(), &io,
           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
           kOpenSynchronous | kOpenForBackup | kOpenReparsePoint);
  return status < 0 ? FailWithStatus(status) : handle;
}

// A new directory inside an open one, held open without delete sharing.
HANDLE CreateDirectoryInside(HANDLE parent, const std::wstring& name,
                             PSECURITY_DESCRIPTOR security) {
  static const auto create = NtdllFunction<NtCreateFileFn>("NtCreateFile");
  if (create == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!NameFits(name)) return INVALID_HANDLE_VALUE;
  InsideName object(parent, name, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const LONG status = create(
      &handle, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      object.get(), &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
      kCreateOnly, kDirectoryFile | kOpenSynchronous | kOpenForBackup, nullptr, 0);
  return status < 0 ? FailWithStatus(status) : handle;
}

// Fills *info from an open handle; false (with the error kept) when it cannot be read.
bool ReadEntryInfo(HANDLE entry, EntryInfo* info) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(entry, &data)) return false;
  info->attributes = data.dwFileAttributes;
  info->volume = data.dwVolumeSerialNumber;
  info->fileIndex = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  return true;
}

// A SID as its text ("S-1-5-18"), or false.
bool SidText(PSID sid, std::wstring* text) {
  LPWSTR converted = nullptr;
  if (!ConvertSidToStringSidW(sid, &converted)) return false;
  text->assign(converted);
  LocalFree(converted);
  return true;
}

// GetTempPath2W where kernel32 has it (newer systems), else null.
using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
GetTempPath2Fn TempPath2() {
  GetTempPath2Fn fn = nullptr;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    zf::win32::BindProc(kernel, "GetTempPath2W", fn);
  }
  return fn;
}

// The worker's routine, for the thread that gets no parameter. One worker per process.
const std::function<std::uint32_t()>* g_work = nullptr;

DWORD WINAPI WorkerThread(LPVOID) { return (*g_work)(); }

// comctl32 is not one of the DLLs that Windows always takes from the system directory, so it is
// not imported statically: it is loaded here from the system directory and asked to register the
// progress-bar class. False when that is impossible; the bar then cannot be created.
bool MakeProgressBarClassAvailable() {
  DWORD error = 0;
  HMODULE comctl = zf::win32::LoadSystemLibrary(L"comctl32.dll", &error);
  if (comctl == nullptr) return false;
  using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  InitCommonControlsExFn init = nullptr;
  if (!zf::win32::BindProc(comctl, "InitCommonControlsEx", init)) return false;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  return init(&controls) != FALSE;
}

}  // namespace

// --- Process start ---

bool Win32Platform::SplitCommandLine(std::vector<std::wstring>* arguments) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return false;
  arguments->assign(split, split + count);
  LocalFree(split);
  return true;
}

bool Win32Platform::QueryDisplay(DisplayFacts* facts) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  USEROBJECTFLAGS flags{};
  DWORD length = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &length)) {
    return false;
  }
  facts->session = session;
  facts->visible = (flags.dwFlags & WSF_VISIBLE) != 0;
  return true;
}

InstanceMutex Win32Platform::CreateInstanceMutex(const std::wstring& name) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) return InstanceMutex::kFailed;
  return GetLastError() == ERROR_ALREADY_EXISTS ? InstanceMutex::kAlreadyExists
                                                : InstanceMutex::kCreated;
}

// Only the group resource is looked up here; the reference is its identifier. The image is made
// by PostWindowIcon, so that a run without a window never starts the display driver.
IconRef Win32Platform::LoadOwnIcon(int id, IconSize) {
  if (FindResourceW(instance_, MAKEINTRESOURCEW(id), RT_GROUP_ICON) == nullptr) return 0;
  return static_cast<IconRef>(id);
}

// --- Resources ---

ResourceRef Win32Platform::FindFileResource(int id) {
  return ToRef(FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"FILE"));
}

LoadedResource Win32Platform::LoadResource(ResourceRef resource) {
  return ToRef(::LoadResource(nullptr, FromRef<HRSRC>(resource)));
}

std::uint32_t Win32Platform::ResourceSize(ResourceRef resource) {
  return SizeofResource(nullptr, FromRef<HRSRC>(resource));
}

const unsigned char* Win32Platform::LockResource(LoadedResource loaded) {
  return static_cast<const unsigned char*>(::LockResource(FromRef<HGLOBAL>(loaded)));
}

// --- Files ---

namespace {

// Deletes what the handle is (a file, a folder, or a link itself) once the last handle to it
// closes.
bool DeleteOnClose(HANDLE entry) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

// FILE_DISPOSITION_INFO_EX and its flags, which the headers give only to newer targets.
struct DispositionEx {
  DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1;  // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kDispositionPosix = 0x2;   // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr auto kDispositionExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

struct FileTraits {  // CreateFileA
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};

// Removes what carries `name` as a name: a file, a hard link to another file, or a link itself
// (never what a link points to). A real folder, a read-only file or one that is held open
// without delete sharing stays, as it would have stopped a replacing create too; so does a name
// that shows itself a link while its handle does not (the system opened it through).
bool RemoveName(const std::string& name) {
  const DWORD nameAttributes = GetFileAttributesA(name.c_str());
  zf::win32::Scoped<FileTraits> entry(CreateFileA(
      name.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return false;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(entry.get(), &data)) return false;
  const DWORD attributes = data.dwFileAttributes;
  const bool nameIsLink = nameAttributes != INVALID_FILE_ATTRIBUTES &&
                          (nameAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      (nameIsLink || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The name goes at once where the system can, so that the create that follows finds it free;
  // elsewhere it goes when the handle closes, just below.
  DispositionEx posix{kDispositionDelete | kDispositionPosix};
  return SetFileInformationByHandle(entry.get(), kDispositionExClass, &posix, sizeof posix) ||
         DeleteOnClose(entry.get());
}

// A member file the launcher writes is always one it has just created: a file, a hard link or a
// link under the name would otherwise be written through with the launcher's rights (and
// truncated first). What carries the name (an earlier member of the same name) is removed as a
// name, then the file is created anew; a name that comes back in between is not adopted either.
HANDLE CreateOwnFile(const std::string& name) {
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kFlags, nullptr);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  if (!RemoveName(name)) return INVALID_HANDLE_VALUE;
  return CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kFlags, nullptr);
}

}  // namespace

FileRef Win32Platform::OpenFile(const std::string& name, FileMode mode) {
  if (mode == FileMode::kWriteCreateNew) {
    return ToRef(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
  if (mode == FileMode::kWriteReplace) return ToRef(CreateOwnFile(name));
  return ToRef(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32Platform::WriteFile(FileRef file, const void* data, std::uint32_t size,
                              std::uint32_t* written) {
  DWORD count = 0;
  const BOOL ok = ::WriteFile(FromRef<HANDLE>(file), data, size, &count, nullptr);
  *written = count;
  return ok != FALSE;
}

bool Win32Platform::ReadFile(FileRef file, void* buffer, std::uint32_t size,
                             std::uint32_t* read) {
  DWORD count = 0;
  const BOOL ok = ::ReadFile(FromRef<HANDLE>(file), buffer, size, &count, nullptr);
  *read = count;
  return ok != FALSE;
}

bool Win32Platform::CloseFile(FileRef file) { return CloseHandle(FromRef<HANDLE>(file)) != FALSE; }

// --- Directories ---

EntryRef Win32Platform::OpenEntry(EntryRef parent, const std::wstring& name, EntryAccess access,
                                  EntryInfo* info) {
  ACCESS_MASK rights = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (access == EntryAccess::kList) rights |= FILE_LIST_DIRECTORY | FILE_TRAVERSE;
  if (access == EntryAccess::kRemove) rights |= DELETE | FILE_LIST_DIRECTORY | READ_CONTROL;
  HANDLE entry =
      parent == 0
          ? CreateFileW(name.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
          : OpenInside(FromRef<HANDLE>(parent), name, rights);
  if (entry == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (!ReadEntryInfo(entry, info)) {
    const DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
    return kInvalidHandle;
  }
  return ToRef(entry);
}

std::uint32_t Win32Platform::PathAttributes(const std::wstring& path) {
  // Long absolute paths ("C:\...") need the prefix that lifts the MAX_PATH limit.
  const bool longAbsolute = path.size() >= MAX_PATH && path.size() > 2 && path[1] == L':';
  const std::wstring name = longAbsolute ? L"\\\\?\\" + path : path;
  return GetFileAttributesW(name.c_str());
}

bool Win32Platform::ReadEntries(EntryRef directory, std::vector<FindEntry>* entries) {
  entries->clear();
  // 8-byte aligned, as the records inside are; small, as one is kept per open directory of a
  // walk, yet large enough for a record with a name of the longest length.
  std::vector<LONGLONG> buffer(4 * 1024 / sizeof(LONGLONG));
  if (!GetFileInformationByHandleEx(FromRef<HANDLE>(directory), FileIdBothDirectoryInfo,
                                    buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
    entries->push_back(FindEntry{std::wstring(record->FileName,
                                              record->FileNameLength / sizeof(wchar_t)),
                                 record->FileAttributes});
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
  return true;
}

bool Win32Platform::EntryOwner(EntryRef entry, std::wstring* sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(FromRef<HANDLE>(entry), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                      nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  const bool converted = owner != nullptr && SidText(owner, sid);
  const DWORD conversionError = GetLastError();
  LocalFree(descriptor);
  if (!converted) SetLastError(owner == nullptr ? ERROR_INVALID_OWNER : conversionError);
  return converted;
}

bool Win32Platform::MarkForRemoval(EntryRef entry, Removal removal) {
  if (removal == Removal::kClassic) return DeleteOnClose(FromRef<HANDLE>(entry));
  DispositionEx posix{kDispositionDelete | kDispositionPosix};
  return SetFileInformationByHandle(FromRef<HANDLE>(entry), kDispositionExClass, &posix,
                                    sizeof posix) != FALSE;
}

bool Win32Platform::CloseEntry(EntryRef entry) {
  return CloseHandle(FromRef<HANDLE>(entry)) != FALSE;
}

bool Win32Platform::MakeDirectory(const std::string& path, SecurityRef security) {
  return CreateDirectoryA(path.c_str(), FromRef<SECURITY_ATTRIBUTES*>(security)) != FALSE;
}

EntryRef Win32Platform::MakeDirectoryInside(EntryRef parent, const std::wstring& name,
                                            SecurityRef security, EntryInfo* info) {
  const auto* attributes = FromRef<SECURITY_ATTRIBUTES*>(security);
  HANDLE made = CreateDirectoryInside(FromRef<HANDLE>(parent), name,
                                      attributes != nullptr ? attributes->lpSecurityDescriptor
                                                            : nullptr);
  if (made == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (!ReadEntryInfo(made, info)) {
    const DWORD error = GetLastError();
    CloseHandle(made);
    SetLastError(error);
    return kInvalidHandle;
  }
  return ToRef(made);
}

bool Win32Platform::ChangeDirectory(const std::wstring& path) {
  return SetCurrentDirectoryW(path.c_str()) != FALSE;
}

bool Win32Platform::ChangeDirectoryNarrow(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) != FALSE;
}

std::uint32_t Win32Platform::TempPath(std::uint32_t capacity, std::wstring* path) {
  std::vector<wchar_t> buffer(capacity + 1u, L'\0');
  static const GetTempPath2Fn tempPath2 = TempPath2();
  const DWORD length = tempPath2 != nullptr ? tempPath2(capacity, buffer.data())
                                            : GetTempPathW(capacity, buffer.data());
  if (length != 0 && length < capacity) path->assign(buffer.data(), length);
  return length;
}

// --- Errors ---

std::uint32_t Win32Platform::LastError() { return GetLastError(); }

// --- System ---

std::uint32_t Win32Platform::SystemDirectory(std::uint32_t capacity, std::wstring* path) {
  std::vector<wchar_t> buffer(capacity + 1u, L'\0');
  const UINT length = GetSystemDirectoryW(buffer.data(), capacity);
  if (length != 0 && length < capacity) path->assign(buffer.data(), length);
  return length;
}

// --- Setup program ---

bool Win32Platform::StartProgram(const std::wstring& application, const std::wstring& commandLine,
                                 const std::wstring& directory, bool hidden,
                                 ProcessRef* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  *process = ToRef(started.hProcess);
  return true;
}

void Win32Platform::WaitForProcess(ProcessRef process) {
  WaitForSingleObject(FromRef<HANDLE>(process), INFINITE);
}

bool Win32Platform::GetExitCode(ProcessRef process, std::uint32_t* exitCode) {
  DWORD code = 0;
  if (!GetExitCodeProcess(FromRef<HANDLE>(process), &code)) return false;
  *exitCode = code;
  return true;
}

bool Win32Platform::CloseProcess(ProcessRef process) {
  return CloseHandle(FromRef<HANDLE>(process)) != FALSE;
}

// --- Window and message boxes ---

bool Win32Platform::CreateMainWindow(const std::wstring& windowClass, const std::wstring& title) {
  (void)MakeProgressBarClassAvailable();

  WNDCLASSW classRecord{};
  classRecord.style = 0;
  classRecord.lpfnWndProc = ExtractorWndProc;
  classRecord.hInstance = instance_;
  classRecord.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(1));
  classRecord.lpszClassName = windowClass.c_str();
  if (RegisterClassW(&classRecord) == 0) return false;

  HWND mainWindow = CreateWindowExW(0, windowClass.c_str(), title.c_str(),
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                    640, 100, nullptr, nullptr, instance_, nullptr);
  if (mainWindow == nullptr) return false;

  HWND progressBar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr,
                                     WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 20, 20, 580, 20,
                                     mainWindow, nullptr, instance_, nullptr);
  if (progressBar == nullptr) return false;

  mainWindow_ = mainWindow;
  progressBar_ = progressBar;
  AttachProgressBar(progressBar);
  return true;
}

void Win32Platform::PostWindowIcon(IconSize size, IconRef icon) {
  if (mainWindow_ == nullptr) return;
  const bool large = size == IconSize::kLarge;
  if (!large && skipSmallIcon_) return;
  HICON image = nullptr;
  if (icon != 0) {
    image = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(icon), IMAGE_ICON,
                                          GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                          GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON),
                                          LR_DEFAULTCOLOR));
  }
  if (large && image == nullptr) {
    skipSmallIcon_ = true;  // the large icon counts as not loaded: neither is set
    return;
  }
  PostMessageW(mainWindow_, WM_SETICON, large ? ICON_BIG : ICON_SMALL,
               reinterpret_cast<LPARAM>(image));
}

void Win32Platform::SetProgressRange(std::int32_t low, std::int32_t high) {
  if (progressBar_ != nullptr) SendMessageW(progressBar_, PBM_SETRANGE32, low, high);
}

void Win32Platform::HideMainWindow() {
  if (mainWindow_ != nullptr) ShowWindow(mainWindow_, SW_HIDE);
}

void Win32Platform::PostProgress() {
  if (mainWindow_ != nullptr) PostMessageW(mainWindow_, kMessageProgress, 0, 0);
}

void Win32Platform::PostDone() {
  if (mainWindow_ != nullptr) PostMessageW(mainWindow_, kMessageDone, 0, 0);
}

void Win32Platform::ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                                   BoxIcon icon) {
  MessageBoxW(nullptr, text.c_str(), caption.c_str(),
              MB_OK | (icon == BoxIcon::kError ? MB_ICONERROR : 0u));
}

// --- Worker thread and message loop ---

bool Win32Platform::StartWorker(std::function<std::uint32_t()> work) {
  work_ = std::move(work);
  g_work = &work_;
  worker_ = CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr);
  return worker_ != nullptr;
}

void Win32Platform::RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

void Win32Platform::WaitForWorker() {
  if (worker_ == nullptr) return;
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  worker_ = nullptr;
}

// --- Clock ---

UtcTime Win32Platform::UtcNow() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return UtcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Win32Platform::Pause(std::uint32_t milliseconds) { Sleep(milliseconds); }

// --- Security ---

bool Win32Platform::QueryToken(TokenFacts* facts) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  const bool ok =
      GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) &&
      SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &facts->userSid);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  facts->elevated = elevation.TokenIsElevated != 0;
  return true;
}

SecurityRef Win32Platform::BuildWorkDirSecurity(WorkDirAccess access) {
  if (const DWORD error = BuildWorkDirDescriptor(access, &workDirSecurity_)) {
    SetLastError(error);
    return 0;
  }
  return ToRef(&workDirSecurity_);
}

}  // namespace launcher
