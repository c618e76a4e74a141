// Fetching a product folder of the update location into a local cache folder.
#include "source/fetch.h"

#include "run/output.h"
#include "source/fetched_code.h"
#include "source/update_source.h"

#include <array>
#include <cwctype>
#include <set>
#include <string_view>

namespace repair {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) {
  return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }


std::wstring Upper(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) out += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  return out;
}

// Names that Windows opens as devices whatever folder and extension they come with.
bool IsDeviceName(std::wstring_view component) {
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  const std::wstring name = Upper(stem);
  static constexpr std::array<std::wstring_view, 6> kFixed = {L"CON", L"PRN",    L"AUX",
                                                              L"NUL", L"CONIN$", L"CONOUT$"};
  for (auto fixed : kFixed) {
    if (name == fixed) return true;
  }
  if (name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT"))) {
    const wchar_t n = name[3];
    return IsDigit(n) || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
  }
  return false;
}

// What a fetched file may take: at most 2 GiB, and never so much that the volume it is written
// to keeps less than 1 GiB free.
constexpr std::uint64_t kMaxFetchedBytes = std::uint64_t{2} << 30;
constexpr std::uint64_t kKeptFreeBytes = std::uint64_t{1} << 30;

enum class SizeVerdict { kFits, kTooLarge, kNoRoom };

SizeVerdict Judge(std::uint64_t bytes, std::uint64_t freeBytes) {
  if (bytes > kMaxFetchedBytes) return SizeVerdict::kTooLarge;
  if (freeBytes < kKeptFreeBytes || bytes > freeBytes - kKeptFreeBytes) return SizeVerdict::kNoRoom;
  return SizeVerdict::kFits;
}

// The line for a file refused for its size; true when it fits.
bool ReportSize(RunContext& run, SizeVerdict verdict, const std::wstring& what) {
  switch (verdict) {
    case SizeVerdict::kFits:
      return true;
    case SizeVerdict::kTooLarge:
      LogMsg(run, L"Refused " + what + L": the file is larger than 2 GiB");
      return false;
    case SizeVerdict::kNoRoom:
      LogMsg(run, L"Refused " + what + L": it would leave less than 1 GiB free on the system volume");
      return false;
  }
  return false;
}

// ERROR_FILE_TOO_LARGE: what ends a transfer that outgrew its limit.
constexpr std::int32_t kErrorFileTooLarge = 223;

// Passes a body to a pending file, within the size limits: an announced length over them ends
// the transfer before the body is read, and so does a body that grows past them.
class PendingSink : public WebBodySink {
 public:
  PendingSink(PendingWrite& file, std::uint64_t freeBytes) : file_(file), free_(freeBytes) {}
  Status Announce(std::uint64_t length) override { return Check(length); }
  Status Write(std::string_view bytes) override {
    written_ += bytes.size();
    if (Status fits = Check(written_); !fits) return fits;
    return file_.Append(bytes);
  }
  SizeVerdict verdict() const { return verdict_; }

 private:
  Status Check(std::uint64_t bytes) {
    verdict_ = Judge(bytes, free_);
    return verdict_ == SizeVerdict::kFits ? Status::Ok() : Status::Fail(kErrorFileTooLarge, L"");
  }
  PendingWrite& file_;
  std::uint64_t free_;
  std::uint64_t written_ = 0;
  SizeVerdict verdict_ = SizeVerdict::kFits;
};

// The run's web session: one for every web fetch of the run, opened at the first request.
Result<WebSession*> RunWebSession(RunContext& run) {
  if (!run.webSession) {
    Result<std::unique_ptr<WebSession>> opened = run.platform.network.OpenSession();
    if (!opened) return Result<WebSession*>::Fail(opened.error);
    run.webSession = std::move(opened.value);
  }
  return Result<WebSession*>::Of(run.webSession.get());
}

// GET `url` into `localFile` through a temporary file. False after the failure's messages;
// `statusPath` is what the line for a status other than 200 names.
bool FetchToFile(RunContext& run, const std::wstring& url, const std::wstring& user,
                 const std::wstring& password, const std::wstring& localFile,
                 const std::wstring& statusPath) {
  const Result<std::uint64_t> freeBytes = run.platform.files.FreeSpace(GetDirname(localFile));
  if (!CallSucceeded(run, freeBytes)) return false;
  Result<std::unique_ptr<PendingWrite>> pending = run.platform.files.CreatePending(localFile);
  if (!CallSucceeded(run, pending)) return false;
  const Result<WebSession*> session = RunWebSession(run);
  if (!CallSucceeded(run, session)) return false;
  PendingSink sink(*pending.value, freeBytes.value);
  const Result<HttpStatusLine> reply = session.value->Get(url, user, password, sink);
  if (!ReportSize(run, sink.verdict(), statusPath)) return false;
  if (!CallSucceeded(run, reply)) return false;
  if (reply.value.status != 200) {
    LogMsg(run, L"Error " + std::to_wstring(reply.value.status) + L" returned on fetching " +
                    statusPath);
    return false;
  }
  // An empty body leaves the temporary file empty: the committed file is empty too.
  return CallSucceeded(run, pending.value->Commit());
}

// The stored list read line by line in pieces, never whole; a line ends at LF or CR LF (a lone
// CR stays in the line). A line longer than any entry can be is cut there: it is no entry.
class ManifestReader {
 public:
  explicit ManifestReader(ReadableFile& file) : file_(file) {}
  // The next line; false at the end of the file or after a failed read (error()).
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      const std::size_t end = buffer_.find('\n', at_);
      if (end != std::string::npos) {
        line.append(buffer_, at_, end - at_);
        at_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        return true;
      }
      if (line.size() < kMaxLine) line.append(buffer_, at_, std::string::npos);
      buffer_.clear();
      at_ = 0;
      if (ended_) return !line.empty();
      Result<std::string> piece = file_.Read(kPieceBytes);
      if (!piece) {
        error_ = piece.error;
        failed_ = true;
        return false;
      }
      if (piece.value.empty()) {
        ended_ = true;
        if (line.empty()) return false;
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        return true;
      }
      buffer_ = std::move(piece.value);
    }
  }
  bool failed() const { return failed_; }
  const SysError& error() const { return error_; }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  static constexpr std::size_t kMaxLine = 64 * 1024;
  ReadableFile& file_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  SysError error_;
};

std::wstring FolderOfPattern(const std::wstring& pattern) {
  return pattern.ends_with(L"\\*") ? pattern.substr(0, pattern.size() - 2) : pattern;
}

// ERROR_FILE_NOT_FOUND with the system's text: a pattern that matched nothing.
constexpr std::int32_t kErrorFileNotFound = 2;
SysError NotFound(System& system) {
  return SysError{kErrorFileNotFound, system.ErrorText(kErrorFileNotFound)};
}

// A file of a folder update location may be copied: within the size limits of a fetched file on
// the target's volume. False after the refusal's line or the failed call's report.
bool MayCopy(RunContext& run, const std::wstring& source, std::uint64_t size,
             const std::wstring& targetFolder) {
  const Result<std::uint64_t> freeBytes = run.platform.files.FreeSpace(targetFolder);
  if (!CallSucceeded(run, freeBytes)) return false;
  return ReportSize(run, Judge(size, freeBytes.value), source);
}

// Copies the folder's whole contents into `target`, replacing files, creating folders. False
// after the failure's report.
bool CopyTree(RunContext& run, const std::wstring& source, const std::wstring& target) {
  Files& files = run.platform.files;
  if (!files.FolderExists(target)) {
    if (!CallSucceeded(run, files.CreateFolder(target))) return false;
  }
  Result<std::vector<FolderEntry>> entries = files.ListFolder(source);
  if (!CallSucceeded(run, entries)) return false;
  for (const FolderEntry& entry : entries.value) {
    const std::wstring from = source + L"\\" + entry.name;
    const std::wstring to = target + L"\\" + entry.name;
    if (entry.isFolder) {
      if (!CopyTree(run, from, to)) return false;
    } else if (!MayCopy(run, from, entry.size, target) ||
               !CallSucceeded(run, files.CopyFileTo(from, to, true))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
std::vector<std::string> SplitManifestLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (end < bytes.size() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::optional<std::wstring> ParseManifestEntry(const std::wstring& line) {
  if (line.size() < 2 || line[0] != L'"' || line[1] != L'.') return std::nullopt;
  const std::size_t close = line.find(L'"', 2);
  if (close == std::wstring::npos || close == 2) return std::nullopt;
  std::size_t i = close + 1;
  auto field = [&](bool (*accept)(wchar_t)) {
    if (i >= line.size() || line[i] != L' ') return false;
    const std::size_t first = ++i;
    while (i < line.size() && accept(line[i])) ++i;
    return i > first;
  };
  if (!field(IsDigit) || !field(IsHexDigit) || i != line.size()) return std::nullopt;
  return line.substr(2, close - 2);
}

bool IsSafeListedPath(const std::wstring& listedPath) {
  std::wstring_view rest = listedPath;
  if (!rest.empty() && rest.front() == L'\\') rest.remove_prefix(1);
  if (rest.empty() || IsSeparator(rest.front())) return false;  // nothing, or rooted / UNC
  for (wchar_t c : rest) {
    if (c < 0x20 || c == L':' || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|' ||
        c == L'"') {
      return false;
    }
  }
  if (IsSeparator(rest.back())) return false;  // names a folder, not a file
  // A "." at the end names the folder it stands in, the cache folder itself for "\.".
  std::size_t lastStart = rest.size();
  while (lastStart > 0 && !IsSeparator(rest[lastStart - 1])) --lastStart;
  if (rest.substr(lastStart) == L".") return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::wstring_view component = rest.substr(start, end - start);
    std::wstring_view trimmed = component;
    while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) {
      trimmed.remove_suffix(1);
    }
    // "" (a doubled separator) and "." add nothing; "..", "..." or ". ." climb or vanish.
    if (trimmed.empty() && !component.empty() && component != L".") return false;
    if (!trimmed.empty() && IsDeviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

std::wstring WebPathOf(const std::wstring& listedPath) {
  std::wstring out;
  for (wchar_t c : listedPath) {
    if (c == L'\\') {
      out += L'/';
    } else if (c == L' ') {
      out += L"%20";
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring GetDirname(const std::wstring& path) {
  const std::size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

Status CreateDirs(Files& files, const std::wstring& path) {
  const std::wstring full = files.FullPath(path);
  std::vector<std::wstring> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = full.find(L'\\', start);
    pieces.push_back(full.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  std::wstring built;
  std::size_t walkFrom;
  if (full.starts_with(L"\\\\")) {
    // "", "", server, share, ...: the server and the share are never created.
    if (pieces.size() < 4) return Status::Ok();
    built = L"\\\\" + pieces[2] + L"\\" + pieces[3] + L"\\";
    walkFrom = 4;
  } else {
    built = pieces[0] + L"\\";
    walkFrom = 1;
  }
  for (std::size_t i = walkFrom; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    if (!built.ends_with(L'\\')) built += L'\\';
    built += pieces[i];
    if (!files.FolderExists(built)) {
      if (Status created = files.CreateFolder(built); !created) return created;
    }
  }
  return Status::Ok();
}

Result<bool> DoesContainSubFolders(Files& files, const std::wstring& folder) {
  Result<std::vector<FolderEntry>> entries = files.ListFolder(folder);
  if (!entries) return Result<bool>::Fail(entries.error);
  for (const FolderEntry& entry : entries.value) {
    if (entry.isFolder) return Result<bool>::Of(true);
  }
  return Result<bool>::Of(false);
}

namespace {

// Every file, or every folder, that the pattern's folder holds is copied into the target folder,
// replacing what is there; the first failed copy ends it, and a pattern that matches nothing is
// an error of its own.
bool CopyEntries(RunContext& run, const std::wstring& sourcePattern,
                 const std::wstring& targetFolder, bool folders) {
  DbgMsg(run, (folders ? L"Copying all folders from " : L"Copying all files from ") +
                  sourcePattern + L" to " + targetFolder);
  Files& files = run.platform.files;
  const std::wstring source = FolderOfPattern(sourcePattern);
  Result<std::vector<FolderEntry>> entries = files.ListFolder(source);
  if (!CallSucceeded(run, entries)) return false;
  bool matched = false;
  for (const FolderEntry& entry : entries.value) {
    if (entry.isFolder != folders) continue;
    matched = true;
    const std::wstring from = source + L"\\" + entry.name;
    const std::wstring to = targetFolder + entry.name;
    if (folders) {
      if (!CopyTree(run, from, to)) return false;
    } else if (!MayCopy(run, from, entry.size, FolderOfPattern(targetFolder + L"*")) ||
               !CallSucceeded(run, files.CopyFileTo(from, to, true))) {
      return false;
    }
  }
  if (!matched) {
    DisplayError(run, NotFound(run.platform.system));
    return false;
  }
  return true;
}

}  // namespace

bool CopyFiles(RunContext& run, const std::wstring& sourcePattern,
               const std::wstring& targetFolder) {
  return CopyEntries(run, sourcePattern, targetFolder, false);
}

bool CopyFolder(RunContext& run, const std::wstring& sourcePattern,
                const std::wstring& targetFolder) {
  return CopyEntries(run, sourcePattern, targetFolder, true);
}

// ---------------------------------------------------------------------------------------------
std::wstring LocalCacheFolder(const std::wstring& cacheRoot, const std::wstring& productFolder) {
  return cacheRoot + L"\\" + productFolder + L"InstallLocation";
}

Result<std::wstring> MakeEmptyCacheFolder(Files& files, const std::wstring& folder) {
  Status made;
  for (int attempt = 1; attempt <= 9; ++attempt) {
    const std::wstring name = attempt == 1 ? folder : folder + L"." + std::to_wstring(attempt);
    made = files.RemoveTree(name);
    if (made) made = files.CreateFolder(name);
    if (made) return Result<std::wstring>::Of(name);
  }
  return Result<std::wstring>::Fail(made.error);
}

std::wstring DownloadFiles(RunContext& run, const UpdateLocation& location,
                           const std::wstring& tempFolder, const std::wstring& productFolder,
                           const std::wstring& relativeFolder) {
  // The cache feeds files into program folders and msiexec repairs from it (Windows Installer
  // remembers it as the product's source): it lies below a folder no other account can write,
  // and starts empty.
  Files& files = run.platform.files;
  std::wstring cacheFolder = LocalCacheFolder(tempFolder + L"\\" + kCacheRootName, productFolder);
  Status ready = CreateDirs(files, tempFolder);
  if (ready && run.cacheRoot.empty()) {
    const Result<std::wstring> root = files.ClaimAdminFolder(tempFolder + L"\\" + kCacheRootName);
    if (!root) ready = Status{false, root.error};
    if (ready) run.cacheRoot = root.value;
  }
  if (ready) cacheFolder = LocalCacheFolder(run.cacheRoot, productFolder);
  if (ready) {
    const Result<std::wstring> empty = MakeEmptyCacheFolder(files, cacheFolder);
    if (!empty) ready = Status{false, empty.error};
    if (ready) cacheFolder = empty.value;
  }
  if (!CallSucceeded(run, ready)) {
    LogMsg(run, L"The local cache folder " + cacheFolder +
                    L" cannot be created or is not private to administrators");
    LogMsg(run, L"Failed download of " + relativeFolder);
    return {};
  }
  if (!location.cid) {
    LogMsg(run, L"No valid update CID configured");
    return {};
  }
  const bool fetched =
      IsWebCid(*location.cid)
          ? DownloadFilesFromWebCID(run, location, cacheFolder, productFolder, relativeFolder)
          : DownloadFilesFromCID(run, *location.cid, cacheFolder, productFolder, relativeFolder);
  // Nothing of a product is used when any program file of it is not the maker's.
  if (!fetched || !VerifyFetchedCode(run, relativeFolder.empty()
                                              ? cacheFolder
                                              : cacheFolder + L"\\" + relativeFolder)) {
    LogMsg(run, L"Failed download of " + relativeFolder);
    return {};
  }
  return cacheFolder;
}

bool DownloadFilesFromCID(RunContext& run, const std::wstring& cid,
                          const std::wstring& cacheFolder, const std::wstring& productFolder,
                          const std::wstring& relativeFolder) {
  Files& files = run.platform.files;
  std::wstring source = cid + L"\\" + productFolder;
  if (!files.FolderExists(source)) {
    LogMsg(run, productFolder +
                    L" folder does not exist in the specified CID location or is not accessible");
    return false;
  }
  std::wstring target = cacheFolder;
  if (!relativeFolder.empty()) {
    source += L"\\" + relativeFolder;
    target += L"\\" + relativeFolder;
  }
  if (!CallSucceeded(run, CreateDirs(files, target))) return false;
  const std::wstring pattern = source + L"\\*";
  const std::wstring targetArgument = target + L"\\";
  if (!CopyFiles(run, pattern, targetArgument)) {
    LogMsg(run, L"Failed to copy files from CID");
    return false;
  }
  const Result<bool> hasSubFolders = DoesContainSubFolders(files, source);
  // A folder pattern that matches nothing is an error: the copy runs only when there is one.
  if (!CallSucceeded(run, hasSubFolders) ||
      (hasSubFolders.value && !CopyFolder(run, pattern, targetArgument))) {
    LogMsg(run, L"Failed to copy folders from CID");
    return false;
  }
  return true;
}

bool DownloadFilesFromWebCID(RunContext& run, const UpdateLocation& location,
                             const std::wstring& cacheFolder, const std::wstring& productFolder,
                             const std::wstring& relativeFolder) {
  const std::wstring productAddress = location.cid.value_or(L"") + L"/" + productFolder;
  std::wstring user, password;
  if (location.username) {
    user = *location.username;
    password = location.password.value_or(L"");
  }
  if (!DownloadWebCid(run, productAddress, relativeFolder, cacheFolder, user, password)) {
    LogMsg(run, L"Failed to download " + productFolder + L" from Web CID");
    return false;
  }
  return true;
}

bool DownloadWebCid(RunContext& run, const std::wstring& productAddress,
                    const std::wstring& relativeFolder, const std::wstring& cacheFolder,
                    const std::wstring& user, const std::wstring& password) {
  const std::wstring listAddress = productAddress + L"/manifest.dat";
  const std::wstring storedList = cacheFolder + L"\\manifest.dat";
  if (!FetchToFile(run, listAddress, user, password, storedList, listAddress)) return false;

  // The stored list is walked twice, a line at a time: first every entry that passes the filter
  // is checked, then the files are fetched. A list that would write outside the cache folder
  // (or onto a device) is not trusted at all.
  auto walkList = [&](auto&& onEntry) {
    Result<std::unique_ptr<ReadableFile>> opened = run.platform.files.OpenForReading(storedList);
    if (!CallSucceeded(run, opened)) return false;
    ManifestReader reader(*opened.value);
    std::string line;
    while (reader.Next(line)) {
      auto entry = ParseManifestEntry(run.platform.system.AnsiToWide(line));
      if (!entry) continue;
      if (!relativeFolder.empty() && entry->find(relativeFolder) == std::wstring::npos) continue;
      if (!onEntry(*entry)) return false;
    }
    if (reader.failed()) {
      DisplayError(run, reader.error());
      return false;
    }
    return true;
  };
  const bool safe = walkList([&](const std::wstring& path) {
    if (IsSafeListedPath(path)) return true;
    LogMsg(run, L"Refused unsafe path listed in manifest.dat: " + path);
    return false;
  });
  if (!safe) return false;

  // The folders this download has made (or found) already: a list names many files of one
  // folder, and walking its whole path again for each of them costs a file-system lookup per
  // level. The cache folder is private to administrators, so a folder made here stays.
  std::set<std::wstring> madeFolders;
  return walkList([&](const std::wstring& path) {
    const std::wstring webPath = WebPathOf(path);
    const std::wstring localFile = cacheFolder + L"\\" + path;
    const std::wstring folder = GetDirname(localFile);
    if (folder.empty()) {
      LogMsg(run, L"Failed to determine dirname of " + localFile);
      return false;
    }
    if (!madeFolders.contains(folder)) {
      if (!CallSucceeded(run, CreateDirs(run.platform.files, folder))) return false;
      madeFolders.insert(folder);
    }
    return FetchToFile(run, productAddress + webPath, user, password, localFile, webPath);
  });
}

}  // namespace repair
