// Win32 only: the Files role, and the open files it hands out.
#include "platform/win32/win32_support.h"

#include <algorithm>
#include <utility>

namespace repair {
namespace {

// INVALID_FILE_ATTRIBUTES comes back on any failure, so a missing path and an unreadable one look
// the same to both checks below.
DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

}  // namespace

bool Win32Files::FileExists(const std::wstring& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Files::FolderExists(const std::wstring& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::vector<FolderEntry>> Win32Files::ListFolder(const std::wstring& path) {
  using R = Result<std::vector<FolderEntry>>;
  std::wstring pattern = path;
  // A separator is added only when neither kind ends the path: "C:\data" becomes "C:\data\*",
  // while an empty path gives just "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  ScopedFind search(::FindFirstFileW(pattern.c_str(), &found));
  if (!search) {
    DWORD error = ::GetLastError();
    // A drive's root folder has no "." entry: empty, it yields no match at all.
    if (error == ERROR_FILE_NOT_FOUND && FolderExists(path)) return R::Of(std::move(entries));
    return FailResult<std::vector<FolderEntry>>(error);
  }
  do {
    std::wstring name = found.cFileName;
    // The folder's own "." and ".." entries are not listed.
    if (name == L"." || name == L"..") continue;
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders report size 0. For a file, the two halves are joined: high 1 and low 5 give
    // 4294967301.
    const std::uint64_t size =
        isFolder ? 0 : (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    entries.push_back({std::move(name), isFolder, size});
  } while (::FindNextFileW(search.get(), &found));
  // The error is read right after the loop. Only ERROR_NO_MORE_FILES marks a complete listing; any
  // other error fails the call and drops the partial list.
  if (DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES)
    return FailResult<std::vector<FolderEntry>>(error);
  return R::Of(std::move(entries));
}

Status Win32Files::CreateFolder(const std::wstring& path) {
  // Only the last level is made, and an existing folder is reported as a failure.
  return ::CreateDirectoryW(path.c_str(), nullptr) ? Status::Ok() : FailStatus(::GetLastError());
}

Status Win32Files::CopyFileTo(const std::wstring& source, const std::wstring& target,
                            bool overwrite) {
  // CopyFileW takes a fail-if-exists flag, which is why the overwrite choice is inverted.
  return ::CopyFileW(source.c_str(), target.c_str(), overwrite ? FALSE : TRUE)
             ? Status::Ok()
             : FailStatus(::GetLastError());
}

Status Win32Files::RemoveFile(const std::wstring& path, bool force) {
  // Force only clears read-only, for example READONLY|ARCHIVE to ARCHIVE, with zero becoming
  // NORMAL. The result of SetFileAttributesW is not checked, so a failure shows up as
  // DeleteFileW's error.
  if (force) {
    DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      ::SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
  }
  return ::DeleteFileW(path.c_str()) ? Status::Ok() : FailStatus(::GetLastError());
}

Result<std::string> Win32Files::ReadBytes(const std::wstring& path) {
  // The file opens even while others write to it or delete it. It is read in 64 KiB chunks until
  // ReadFile returns zero bytes, which marks the end.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailResult<std::string>(::GetLastError());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
      return FailResult<std::string>(::GetLastError());
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return Result<std::string>::Of(std::move(bytes));
}

Status Win32Files::WriteBytes(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps out every other opener while
  // the write runs.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailStatus(::GetLastError());
  Status written = WriteAll(file.get(), bytes);
  // The handle must be closed before DeleteFileW, since an open handle that shares nothing would
  // make the delete fail. The write's error is returned, not the delete's.
  if (!written) {
    // A cut-short file would pass for a complete one on every later run.
    file.Reset();
    ::DeleteFileW(path.c_str());
  }
  return written;
}

namespace {

// Close releases the handle so a failed close can be reported. After Close, Append fails with
// ERROR_INVALID_HANDLE and Close again returns Ok.
class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(ScopedFile file) : file_(std::move(file)) {}
  Status Append(const std::string& bytes) override {
    if (!file_) return FailStatus(ERROR_INVALID_HANDLE);
    return WriteAll(file_.get(), bytes);
  }
  Status Close() override {
    if (!file_) return Status::Ok();
    return ::CloseHandle(file_.release()) ? Status::Ok() : FailStatus(::GetLastError());
  }

 private:
  ScopedFile file_;
};

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(ScopedFile file) : file_(std::move(file)) {}
  // Zero bytes is refused as a request. A read is capped at 1 << 24 bytes, which is 16 MiB, so
  // asking for 100 MiB yields at most 16 MiB. An empty result means the end of the file.
  Result<std::string> Read(std::size_t maxBytes) override {
    if (maxBytes == 0) return FailResult<std::string>(ERROR_INVALID_PARAMETER);
    std::string bytes(std::min<std::size_t>(maxBytes, 1u << 24), '\0');
    DWORD read = 0;
    if (!::ReadFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
      return FailResult<std::string>(::GetLastError());
    // The buffer is trimmed to the bytes actually read, which may be fewer than asked.
    bytes.resize(read);
    return Result<std::string>::Of(std::move(bytes));
  }

 private:
  ScopedFile file_;
};

}  // namespace

Result<std::unique_ptr<WritableFile>> Win32Files::OpenForWriting(const std::wstring& path,
                                                                 bool overwrite) {
  using R = Result<std::unique_ptr<WritableFile>>;
  // Without overwrite, CREATE_NEW fails on an existing name; other processes may still read the
  // file while it is written.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) return FailResult<std::unique_ptr<WritableFile>>(::GetLastError());
  return R::Of(std::make_unique<Win32WritableFile>(std::move(file)));
}

Result<std::unique_ptr<ReadableFile>> Win32Files::OpenForReading(const std::wstring& path) {
  using R = Result<std::unique_ptr<ReadableFile>>;
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailResult<std::unique_ptr<ReadableFile>>(::GetLastError());
  return R::Of(std::make_unique<Win32ReadableFile>(std::move(file)));
}

Result<InspectedFile> Win32Files::OpenAndInspect(const std::wstring& path) {
  // Opening the reparse point itself means the facts describe a link, not its target. The facts
  // and the returned reader come from one handle, so what is inspected is what gets read.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return FailResult<InspectedFile>(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info))
    return FailResult<InspectedFile>(::GetLastError());
  InspectedFile inspected;
  inspected.facts.ownerSid = HandleOwnerSid(file.get());
  // A count above 1 means the same file is also reachable under other names.
  inspected.facts.links = info.nNumberOfLinks;
  inspected.facts.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  inspected.file = std::make_unique<Win32ReadableFile>(std::move(file));
  return Result<InspectedFile>::Of(std::move(inspected));
}

// ---- Files this run creates itself.
namespace {

// A name beside `path` that nothing has yet: path + "." + hex digits.
std::wstring AsideName(const std::wstring& path, unsigned attempt) {
  // The tick count, process id and attempt are mixed, so each retry within one tick still yields a
  // different name.
  const unsigned long long seed = ::GetTickCount64() * 2654435761ull ^
                                  (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                                  (attempt * 40503ull);
  wchar_t suffix[24];
  // The mask keeps 48 bits, so the suffix is always a dot and 12 hex digits.
  swprintf(suffix, 24, L".%012llx", seed & 0xffffffffffffull);
  return path + suffix;
}

// Removes whatever is at the name, the entry itself: a file or a file link by DeleteFileW, an
// empty folder or a folder link by RemoveDirectoryW (which never enters a junction's target);
// anything else is renamed aside. Success when the name is free.
DWORD FreeName(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A missing name is already free. Other errors, such as a missing parent folder, are returned.
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // RemoveDirectoryW fails on a non-empty folder, which then falls through to the renaming
    // below.
    if (::RemoveDirectoryW(path.c_str())) return ERROR_SUCCESS;
  } else if (::DeleteFileW(path.c_str())) {
    return ERROR_SUCCESS;
  }
  DWORD error = ::GetLastError();
  // With flags 0, MoveFileExW never replaces a file, so a name clash retries with a new name, up
  // to 8 times. Any other error stops the retries and is returned.
  for (unsigned attempt = 1; attempt <= 8; ++attempt) {
    if (::MoveFileExW(path.c_str(), AsideName(path, attempt).c_str(), 0)) return ERROR_SUCCESS;
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return error;
}

}  // namespace

Result<std::unique_ptr<WritableFile>> Win32Files::CreateFresh(const std::wstring& path) {
  using R = Result<std::unique_ptr<WritableFile>>;
  // The name is freed first and then created with CREATE_NEW, so anything that reappears in
  // between makes the create fail rather than be written through.
  if (const DWORD error = FreeName(path); error != ERROR_SUCCESS) return FailResult<std::unique_ptr<WritableFile>>(error);
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return FailResult<std::unique_ptr<WritableFile>>(::GetLastError());
  return R::Of(std::make_unique<Win32WritableFile>(std::move(file)));
}

}  // namespace repair
