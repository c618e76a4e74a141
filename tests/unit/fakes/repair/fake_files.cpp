// The fake endpoint's files and folders: Windows paths without letter case, either separator,
// relative paths from the current folder, and the Win32 error codes of the real calls. A path
// with a separator at its end names a folder only; a server alone ("\\server") is no folder, its
// shares are; folder listings come in the order NTFS keeps them (names upper-cased, compared
// code unit by code unit).
#include <algorithm>

#include "fake_endpoint.h"

namespace repair::fake {
namespace {

// Shared message texts, each paired with its Win32 code where used: 2 with kNotFound, 3 with
// kPathNotFound, 5 with kAccessDenied.
const wchar_t kNotFound[] = L"The system cannot find the file specified.";
const wchar_t kPathNotFound[] = L"The system cannot find the path specified.";
const wchar_t kAccessDenied[] = L"Access is denied.";

// Only ASCII letters count, so a path like "1:\x" is not a drive path and is taken as relative to
// the current folder.
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The path made absolute and normalised: backslashes, no empty, "." or ".." levels, no trailing
// backslash; a drive root is "C:", a share root "\\server\share".
std::wstring Normalise(std::wstring path, const std::wstring& current) {
  // Forward slashes become backslashes first, so later searches look for one separator only;
  // "C:/a/./b/../c/" becomes "C:\a\.\b\..\c\" and ends as "C:\a\c".
  std::replace(path.begin(), path.end(), L'/', L'\\');
  std::wstring prefix;
  // A UNC path keeps its two leading backslashes in prefix and is split without them, so
  // "\\srv\share\x" is split as "srv\share\x".
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    prefix = L"\\\\";
    path = path.substr(2);
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
    // "C:" and "C:\x" alike; a drive-relative "C:x" is taken from the root.
  } else if (!path.empty() && path[0] == L'\\') {
    // A rooted path takes the current folder's drive: with current "D:\work", "\x" becomes "D:\x".
    // The current folder is normalised against "C:\", which takes the drive branch, so the
    // recursion stops after one level.
    path = Normalise(current, L"C:\\").substr(0, 2) + path;
  } else {
    // A relative path is appended to the normalised current folder: "a\b" with current "D:\work"
    // gives "D:\work\a\b", and an empty path gives the current folder itself.
    path = Normalise(current, L"C:\\") + L"\\" + path;
  }
  std::vector<std::wstring> levels;
  std::size_t start = 0;
  // The loop runs while start <= size so the level after the last separator is also read; start
  // then passes the end and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring level = path.substr(start, end - start);
    // Only the first level of a drive path can carry a drive-relative tail: "C:x" is split into
    // "C:" and "x", so "C:x\y" ends as "C:\x\y".
    if (level.size() > 2 && levels.empty() && prefix.empty() && level[1] == L':') {
      levels.push_back(level.substr(0, 2));  // "C:x"
      level = level.substr(2);
    }
    if (level == L"..") {
      // ".." never climbs above the root: a drive path keeps its "C:" level and a UNC path keeps
      // server and share, so "C:\.." stays "C:" and "\\srv\share\.." stays "\\srv\share".
      if (levels.size() > (prefix.empty() ? 1u : 2u)) levels.pop_back();
    } else if (!level.empty() && level != L".") {
      levels.push_back(level);
    }
    start = end + 1;
  }
  std::wstring out = prefix;
  // Levels are joined by single backslashes after the prefix, so a drive root comes out as "C:"
  // and a lone server as "\\srv".
  for (std::size_t i = 0; i < levels.size(); ++i) out += (i ? L"\\" : L"") + levels[i];
  return out;
}

// A path that ends with a separator: it names a folder, never a file.
bool EndsWithSeparator(const std::wstring& path) {
  return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

// A UNC path of the server alone, "\\server" (normalised): no folder, only its shares are.
bool IsServerAlone(const std::wstring& normalised) {
  // True only for two leading backslashes with no further one after them: "\\srv" is true,
  // "\\srv\share" is false.
  return normalised.size() > 2 && normalised.compare(0, 2, L"\\\\") == 0 &&
         normalised.find(L'\\', 2) == std::wstring::npos;
}

// The parent's key, or "" for a root.
std::wstring ParentOf(const std::wstring& key) {
  // Example: "c:\a\b" gives "c:\a", "c:\a" gives "c:", "c:" gives "". In "\\srv" the last
  // backslash sits at index 1, below 2, so a lone server has no parent either, while "\\srv\share"
  // gives "\\srv".
  const std::size_t cut = key.rfind(L'\\');
  if (cut == std::wstring::npos || cut < 2) return L"";
  return key.substr(0, cut);
}

// The last level, or the whole path when it has no backslash; used for display names, so a drive
// root is named "C:".
std::wstring LastOf(const std::wstring& path) {
  const std::size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Keys are the normalised path passed through FoldCase, so an entry is found whatever letter case
// or separator a caller uses; nodes_ and writes_ are indexed by them.
std::wstring FakeFiles::Key(const std::wstring& path) const {
  return FoldCase(Normalise(path, current_));
}

const FakeFiles::Node* FakeFiles::Find(const std::wstring& key) const {
  // A lone server is refused before the lookup, so it reads as missing to every caller of Find.
  if (IsServerAlone(key)) return nullptr;
  const auto found = nodes_.find(key);
  return found == nodes_.end() ? nullptr : &found->second;
}

void FakeFiles::MakeParents(const std::wstring& key, const std::wstring& displayPath) {
  // Visits each separator after the first two characters, so "c:\a\b\f.txt" makes "c:", "c:\a" and
  // "c:\a\b"; for a UNC key the lone-server prefix is skipped.
  for (std::size_t cut = key.find(L'\\', 2); cut != std::wstring::npos;
       cut = key.find(L'\\', cut + 1)) {
    if (IsServerAlone(key.substr(0, cut))) continue;
    Node& node = nodes_[key.substr(0, cut)];
    // Every level above is marked a folder, even one that already held a file.
    node.isFolder = true;
    // An existing level keeps its first display name; only a new one takes the casing from
    // displayPath, cut at the same position.
    if (node.name.empty()) node.name = LastOf(displayPath.substr(0, cut));
  }
}

void FakeFiles::AddFolder(const std::wstring& path) {
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  MakeParents(key, display);
  // Replaces whatever sat at the key with a plain writable folder; entries already below it stay.
  nodes_[key] = Node{LastOf(display), true, false, ""};
}

void FakeFiles::AddFile(const std::wstring& path, const std::string& bytes, bool readOnly) {
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  MakeParents(key, display);
  // As AddFolder, but the node is a file holding the given bytes and read-only flag.
  nodes_[key] = Node{LastOf(display), false, readOnly, bytes};
}

void FakeFiles::Remove(const std::wstring& path) {
  const std::wstring key = Key(path);
  const std::wstring below = key + L"\\";
  // Removes the entry and its whole subtree with no in-use or read-only checks; the separator in
  // below keeps "C:\ab" when "C:\a" is removed.
  std::erase_if(nodes_, [&](const auto& entry) {
    return entry.first == key || entry.first.compare(0, below.size(), below) == 0;
  });
}

// Bytes, IsReadOnly and Writes are test inspection helpers and pass through no fault point; Bytes
// is empty for a missing path or a folder.
std::optional<std::string> FakeFiles::Bytes(const std::wstring& path) const {
  const Node* node = Find(Key(path));
  if (!node || node->isFolder) return std::nullopt;
  return node->bytes;
}

bool FakeFiles::IsReadOnly(const std::wstring& path) const {
  const Node* node = Find(Key(path));
  return node && node->readOnly;
}

int FakeFiles::Writes(const std::wstring& path) const {
  const auto found = writes_.find(Key(path));
  // writes_ counts each WriteBytes, CopyFileTo, OpenForWriting, pending commit, held-folder copy
  // and CreateFresh at the target's key; a path never written gives 0.
  return found == writes_.end() ? 0 : found->second;
}

std::vector<std::wstring> FakeFiles::FilesBelow(const std::wstring& folder) const {
  // The separator is added before folding so the prefix test matches only entries strictly below
  // the folder.
  const std::wstring display = Normalise(folder, current_) + L"\\";
  const std::wstring below = FoldCase(display);
  std::vector<std::wstring> files;
  for (const auto& [key, node] : nodes_) {
    // Files at every depth are listed, in map key order; folders themselves are left out.
    if (node.isFolder || key.compare(0, below.size(), below) != 0) continue;
    // The levels between keep the names they were created with.
    std::wstring relative;
    // Example: below "c:\r\" and key "c:\r\sub\f.txt" give the levels "c:\r\sub" and
    // "c:\r\sub\f.txt", so the result is built from their stored names, such as "Sub\F.txt"; at()
    // expects a node for each level between.
    for (std::size_t cut = below.size(); cut != std::wstring::npos;) {
      const std::size_t next = key.find(L'\\', cut);
      const std::wstring levelKey = key.substr(0, next);
      relative += (relative.empty() ? L"" : L"\\") + nodes_.at(levelKey).name;
      cut = next == std::wstring::npos ? next : next + 1;
    }
    files.push_back(relative);
  }
  return files;
}

// The shared precondition for creating a file: the parent must be an existing folder (3), and an
// existing entry must be a writable file (5), so no folder or read-only file is overwritten.
Status FakeFiles::CanCreateFile(const std::wstring& key) const {
  const Node* parent = Find(ParentOf(key));
  if (!parent || !parent->isFolder) return Status::Fail(3, kPathNotFound);
  const Node* node = Find(key);
  if (node && (node->isFolder || node->readOnly)) return Status::Fail(5, kAccessDenied);
  return Status::Ok();
}

// A name ending in a separator passes only when it names an existing folder, so the caller reaches
// its own folder error, such as access denied, instead of 123.
Status FakeFiles::FileNameAllowed(const std::wstring& path) const {
  if (!EndsWithSeparator(path)) return Status::Ok();
  const Node* node = Find(Key(path));
  if (node && node->isFolder) return Status::Ok();  // the operation's own error for a folder
  return Status::Fail(123, L"The filename, directory name, or volume label syntax is incorrect.");
}

bool FakeFiles::FileExists(const std::wstring& path) {
  // An injected fault reads as "no such file", since the call has no error channel.
  if (faults_.Enter(FilesOp::kFileExists)) return false;
  if (EndsWithSeparator(path)) return false;
  const Node* node = Find(Key(path));
  return node && !node->isFolder;
}

bool FakeFiles::FolderExists(const std::wstring& path) {
  if (faults_.Enter(FilesOp::kFolderExists)) return false;
  // Without this an empty path would normalise to the current folder and report it as present.
  if (path.empty()) return false;
  const Node* node = Find(Key(path));
  return node && node->isFolder;
}

Result<std::vector<FolderEntry>> FakeFiles::ListFolder(const std::wstring& path) {
  using R = Result<std::vector<FolderEntry>>;
  // Each operation enters its fault point before any check, so an injected fault replaces whatever
  // outcome the call would have had.
  if (auto fault = faults_.Enter(FilesOp::kListFolder)) return R::Fail(*fault);
  const std::wstring key = Key(path);
  const Node* folder = Find(key);
  if (!folder) return R::Fail(3, kPathNotFound);
  // A file where a folder was asked for gives 267 rather than 3.
  if (!folder->isFolder) return R::Fail(267, L"The directory name is invalid.");
  std::vector<FolderEntry> entries;
  const std::wstring below = key + L"\\";
  for (const auto& [childKey, node] : nodes_) {
    // Direct children only: the key starts with the folder key and a separator and holds no
    // further separator.
    if (childKey.size() > below.size() && childKey.compare(0, below.size(), below) == 0 &&
        childKey.find(L'\\', below.size()) == std::wstring::npos) {
      // Folders report size 0; a file reports the size set by SetApparentSize when there is one,
      // else its byte count, so a test can show a large file without storing its bytes.
      entries.push_back(FolderEntry{
          node.name, node.isFolder,
          node.isFolder ? 0 : node.apparentSize.value_or(node.bytes.size())});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return OrderedBefore(a.name, b.name);
  });
  return R::Of(entries);
}

Status FakeFiles::CreateFolder(const std::wstring& path) {
  if (auto fault = faults_.Enter(FilesOp::kCreateFolder)) return Status{false, *fault};
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  // An existing entry of either kind gives 183; parents are not made, so a missing parent gives 3.
  if (Find(key)) return Status::Fail(183, L"Cannot create a file when that file already exists.");
  const std::wstring parentKey = ParentOf(key);
  // A root such as "C:" has no parent key and is created without one.
  if (!parentKey.empty()) {
    const Node* parent = Find(parentKey);
    if (!parent || !parent->isFolder) return Status::Fail(3, kPathNotFound);
  }
  nodes_[key] = Node{LastOf(display), true, false, ""};
  return Status::Ok();
}

Status FakeFiles::CopyFileTo(const std::wstring& source, const std::wstring& target,
                             bool overwrite) {
  if (auto fault = faults_.Enter(FilesOp::kCopyFileTo)) return Status{false, *fault};
  // Both names are checked before anything else, so "a\" as source gives 123 even when no "a"
  // exists.
  if (Status named = FileNameAllowed(source); !named) return named;
  if (Status named = FileNameAllowed(target); !named) return named;
  const Node* from = Find(Key(source));
  if (!from || from->isFolder) return Status::Fail(2, kNotFound);
  const std::wstring display = Normalise(target, current_);
  const std::wstring key = FoldCase(display);
  // The check order sets which error wins: missing source (2), then existing target without
  // overwrite (80), then parent and read-only checks (3 or 5); with overwrite a read-only target
  // still gives 5.
  if (Find(key) && !overwrite) return Status::Fail(80, L"The file exists.");
  if (Status can = CanCreateFile(key); !can) return can;
  // The copy keeps the source's read-only flag and bytes but takes the target's display name;
  // other node fields start at their defaults.
  const Node copy{LastOf(display), false, from->readOnly, from->bytes};
  nodes_[key] = copy;
  ++writes_[key];
  // writtenPaths_ records the target as the caller spelled it, not normalised.
  writtenPaths_.push_back(target);
  return Status::Ok();
}

Status FakeFiles::RemoveFile(const std::wstring& path, bool force) {
  if (auto fault = faults_.Enter(FilesOp::kRemoveFile)) return Status{false, *fault};
  if (Status named = FileNameAllowed(path); !named) return named;
  const std::wstring key = Key(path);
  const Node* node = Find(key);
  if (!node) return Status::Fail(2, kNotFound);
  // A read-only file needs force; a folder is refused with 5 whatever force says.
  if (node->isFolder || (node->readOnly && !force)) return Status::Fail(5, kAccessDenied);
  // Only handles open through this fake block removal with 32; holds by another account are not
  // checked here.
  for (const auto& entry : open_) {
    if (entry.second.key == key) {
      return Status::Fail(32,
                          L"The process cannot access the file because it is being used by "
                          L"another process.");
    }
  }
  nodes_.erase(key);
  return Status::Ok();
}

Result<std::string> FakeFiles::ReadBytes(const std::wstring& path) {
  if (auto fault = faults_.Enter(FilesOp::kReadBytes)) return Result<std::string>::Fail(*fault);
  if (Status named = FileNameAllowed(path); !named) return Result<std::string>::Fail(named.error);
  const Node* node = Find(Key(path));
  if (!node) return Result<std::string>::Fail(2, kNotFound);
  // A folder read as a file gives 5, not 2.
  if (node->isFolder) return Result<std::string>::Fail(5, kAccessDenied);
  return Result<std::string>::Of(node->bytes);
}

Status FakeFiles::WriteBytes(const std::wstring& path, const std::string& bytes) {
  if (auto fault = faults_.Enter(FilesOp::kWriteBytes)) return Status{false, *fault};
  if (Status named = FileNameAllowed(path); !named) return named;
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  if (Status can = CanCreateFile(key); !can) return can;
  // The written node is always writable and replaces any earlier bytes; a read-only or folder
  // target already failed in CanCreateFile.
  nodes_[key] = Node{LastOf(display), false, false, bytes};
  ++writes_[key];
  writtenPaths_.push_back(path);
  return Status::Ok();
}

// An open file of the fake: writes and reads go to the node at its key while it is open.
class FakeFiles::OpenFile final : public WritableFile, public ReadableFile {
 public:
  // handle_ is the key into files_.open_; that entry holds the node key and the read offset, and
  // its presence is what makes the handle valid.
  OpenFile(FakeFiles& files, std::uintptr_t handle) : files_(files), handle_(handle) {}
  // Destroying the object without Close also drops the entry, so a forgotten Close never leaves
  // the file counted as open.
  ~OpenFile() override { files_.open_.erase(handle_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  Status Append(const std::string& bytes) override {
    if (auto fault = files_.faults_.Enter(FilesOp::kAppend)) return Status{false, *fault};
    const auto found = files_.open_.find(handle_);
    // After Close the entry is gone, so a later Append gives 6.
    if (found == files_.open_.end()) return Status::Fail(6, L"The handle is invalid.");
    files_.nodes_[found->second.key].bytes += bytes;
    return Status::Ok();
  }
  Status Close() override {
    // A second Close finds nothing to erase and succeeds; the entry is erased before the fault
    // point, so even an injected failure leaves the handle closed.
    if (files_.open_.erase(handle_) == 0) return Status::Ok();
    // CloseHandle gives the handle up whatever it answers.
    if (auto fault = files_.faults_.Enter(FilesOp::kClose)) return Status{false, *fault};
    return Status::Ok();
  }
  Result<std::string> Read(std::size_t maxBytes) override {
    using R = Result<std::string>;
    if (auto fault = files_.faults_.Enter(FilesOp::kRead)) return R::Fail(*fault);
    const auto found = files_.open_.find(handle_);
    // A request for zero bytes is refused like a closed handle.
    if (found == files_.open_.end() || maxBytes == 0) return R::Fail(6, L"The handle is invalid.");
    const Node* node = files_.Find(found->second.key);
    // A node removed while open reads as end of file.
    if (!node) return R::Of("");
    std::size_t& at = found->second.readAt;
    // readPiece_, when not zero, caps every read so tests get short pieces: with bytes "abcdef"
    // and readPiece_ 4, Read(10) gives "abcd", then "ef", then "" at the end.
    if (files_.readPiece_ != 0) maxBytes = std::min(maxBytes, files_.readPiece_);
    std::string piece = at < node->bytes.size() ? node->bytes.substr(at, maxBytes) : "";
    at += piece.size();
    return R::Of(std::move(piece));
  }

 private:
  FakeFiles& files_;
  std::uintptr_t handle_;
};

Result<std::unique_ptr<WritableFile>> FakeFiles::OpenForWriting(const std::wstring& path,
                                                                bool overwrite) {
  using R = Result<std::unique_ptr<WritableFile>>;
  if (auto fault = faults_.Enter(FilesOp::kOpenForWriting)) return R::Fail(*fault);
  if (Status named = FileNameAllowed(path); !named) return R::Fail(named.error);
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  if (Find(key) && !overwrite) return R::Fail(80, L"The file exists.");
  if (Status can = CanCreateFile(key); !can) return R::Fail(can.error);
  // Opening truncates: the node is replaced by an empty writable file, and the write is counted at
  // open even if nothing is appended.
  nodes_[key] = Node{LastOf(display), false, false, ""};
  ++writes_[key];
  writtenPaths_.push_back(path);
  // Handles come from a counter, so each open gets a value not used before by this fake.
  const std::uintptr_t handle = nextHandle_++;
  open_[handle] = OpenEntry{key, 0};
  return R::Of(std::make_unique<OpenFile>(*this, handle));
}

Result<std::unique_ptr<ReadableFile>> FakeFiles::OpenForReading(const std::wstring& path) {
  using R = Result<std::unique_ptr<ReadableFile>>;
  if (auto fault = faults_.Enter(FilesOp::kOpenForReading)) return R::Fail(*fault);
  if (Status named = FileNameAllowed(path); !named) return R::Fail(named.error);
  const std::wstring key = Key(path);
  const Node* node = Find(key);
  if (!node) return R::Fail(2, kNotFound);
  if (node->isFolder) return R::Fail(5, kAccessDenied);
  const std::uintptr_t handle = nextHandle_++;
  // The read offset starts at 0; readers share the open_ table with writers, so an open reader
  // also blocks RemoveFile.
  open_[handle] = OpenEntry{key, 0};
  return R::Of(std::make_unique<OpenFile>(*this, handle));
}

// ---------------------------------------------------------------------------------------------
// Fetching product files: pending files, full paths, private cache folders.

// A pending file of the fake: a node under a temporary name in the final path's folder.
class FakeFiles::Pending final : public PendingWrite {
 public:
  // pendingOpen_ counts pending files neither committed nor discarded; Close lowers it once,
  // guarded by done_.
  Pending(FakeFiles& files, std::wstring tempKey, std::wstring finalDisplay)
      : files_(files), tempKey_(std::move(tempKey)), finalDisplay_(std::move(finalDisplay)) {
    ++files_.pendingOpen_;
  }
  // A pending file dropped without Commit removes its temporary node.
  ~Pending() override { Discard(); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  Status Append(std::string_view bytes) override {
    if (done_) return Status::Fail(6, L"The handle is invalid.");
    if (auto fault = files_.faults_.Enter(FilesOp::kAppendPending)) return Status{false, *fault};
    // Bytes go to the temporary node; the final path is untouched until Commit.
    files_.nodes_.at(tempKey_).bytes.append(bytes);
    return Status::Ok();
  }
  Status Commit() override {
    if (done_) return Status::Fail(6, L"The handle is invalid.");
    // A failed commit, injected or from CanCreateFile, discards the temporary node, so no
    // temporary file remains after Commit.
    if (auto fault = files_.faults_.Enter(FilesOp::kCommitPending)) {
      Discard();
      return Status{false, *fault};
    }
    const std::wstring finalKey = FoldCase(finalDisplay_);
    if (Status can = files_.CanCreateFile(finalKey); !can) {
      Discard();
      return can;
    }
    // The node is copied out before its key is erased, then stored under the final key, replacing
    // any writable file there; the write is counted and recorded only on success.
    Node node = files_.nodes_.at(tempKey_);
    node.name = LastOf(finalDisplay_);
    files_.nodes_.erase(tempKey_);
    files_.nodes_[finalKey] = std::move(node);
    ++files_.writes_[finalKey];
    files_.writtenPaths_.push_back(finalDisplay_);
    // commits_ lists only committed final paths, in normalised display form, while writtenPaths_
    // mixes every kind of write.
    files_.commits_.push_back(finalDisplay_);
    Close();
    return Status::Ok();
  }
  void Discard() override {
    if (done_) return;
    files_.nodes_.erase(tempKey_);
    Close();
  }

 private:
  void Close() {
    done_ = true;
    --files_.pendingOpen_;
  }
  FakeFiles& files_;
  std::wstring tempKey_;
  std::wstring finalDisplay_;
  bool done_ = false;
};

Result<std::unique_ptr<PendingWrite>> FakeFiles::CreatePending(const std::wstring& finalPath) {
  using R = Result<std::unique_ptr<PendingWrite>>;
  if (auto fault = faults_.Enter(FilesOp::kCreatePending)) return R::Fail(*fault);
  const std::wstring display = Normalise(finalPath, current_);
  // The temporary file sits in the final path's own folder; a final path at a root has no folder
  // and gives 3.
  const std::wstring folder = ParentOf(display);
  const Node* parent = Find(FoldCase(folder));
  if (folder.empty() || !parent || !parent->isFolder) return R::Fail(3, kPathNotFound);
  std::wstring tempDisplay;
  // Names come from nextPending_ and skip any name already taken: with the counter at 0 and
  // "~zf0.tmp" present, the pending file becomes "~zf1.tmp".
  do {
    tempDisplay = folder + L"\\~zf" + std::to_wstring(nextPending_++) + L".tmp";
  } while (Find(FoldCase(tempDisplay)));
  nodes_[FoldCase(tempDisplay)] = Node{LastOf(tempDisplay), false, false, ""};
  return R::Of(std::make_unique<Pending>(*this, FoldCase(tempDisplay), display));
}

std::wstring FakeFiles::FullPath(const std::wstring& path) {
  // An injected fault returns the path unchanged instead of an error.
  if (faults_.Enter(FilesOp::kFullPath)) return path;
  return Normalise(path, current_);
}

namespace {

bool IsAdministratorOwner(const std::wstring& sid) {
  // Only these two owner SIDs count, compared exactly.
  return sid == L"S-1-5-18" || sid == L"S-1-5-32-544";
}

std::wstring SixteenHex(std::uint64_t value) {
  wchar_t text[20];
  // Zero-padded lower-case hex, 16 digits for any 64-bit value: 26 gives "000000000000001a"; the
  // buffer of 20 leaves room for the terminator.
  swprintf(text, 20, L"%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

Result<std::wstring> FakeFiles::ClaimAdminFolder(const std::wstring& path) {
  using R = Result<std::wstring>;
  if (auto fault = faults_.Enter(FilesOp::kClaimAdminFolder)) return R::Fail(*fault);
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  const Node* parent = Find(ParentOf(key));
  // Only the last level is claimed; a missing or non-folder parent gives 3 and nothing is made.
  if (!parent || !parent->isFolder) return R::Fail(3, kPathNotFound);
  // Makes an admin-only folder at the given path, records it in claimed_ and returns the path
  // used.
  auto create = [&](const std::wstring& at) {
    Node folder{LastOf(at), true, false, ""};
    folder.adminOnly = true;
    nodes_[FoldCase(at)] = folder;
    claimed_.push_back(at);
    return R::Of(at);
  };
  const Node* node = Find(key);
  if (!node) return create(display);
  // An existing entry is reused only when it is a real folder, not a link, marked admin-only and
  // owned by one of the administrator SIDs; the path is then recorded in claimed_ again.
  if (node->isFolder && !node->link && node->adminOnly && IsAdministratorOwner(node->owner)) {
    claimed_.push_back(display);
    return R::Of(display);
  }
  // Someone else's entry is left as it is.
  std::wstring fresh;
  do {
    // A sibling is named from nextFresh_: claiming "C:\Cache" with the counter at 0 tries
    // "C:\Cache-0000000000000000", then the next number while a name is taken.
    fresh = display + L"-" + SixteenHex(nextFresh_++);
  } while (Find(FoldCase(fresh)));
  return create(fresh);
}

// The key counts as in use when it or anything below it is held by another account, open through a
// handle, or held in a folder chain.
bool FakeFiles::InUse(const std::wstring& key) const {
  const std::wstring below = key + L"\\";
  auto within = [&](const std::wstring& other) {
    return other == key || other.compare(0, below.size(), below) == 0;
  };
  for (const std::wstring& other : heldByOthers_) {
    if (within(other)) return true;
  }
  for (const auto& entry : open_) {
    if (within(entry.second.key)) return true;
  }
  for (const auto& entry : held_) {
    if (within(entry.first)) return true;
  }
  return false;
}

Status FakeFiles::RemoveTree(const std::wstring& path) {
  if (auto fault = faults_.Enter(FilesOp::kRemoveTree)) return Status{false, *fault};
  const std::wstring key = Key(path);
  // A missing tree counts as already removed, so the call succeeds.
  if (!Find(key)) return Status::Ok();
  if (InUse(key)) {
    return Status::Fail(32,
                        L"The process cannot access the file because it is being used by "
                        L"another process.");
  }
  // All or nothing: a use anywhere in the subtree refuses the whole tree before any entry is
  // erased.
  Remove(path);
  return Status::Ok();
}

Result<InspectedFile> FakeFiles::OpenAndInspect(const std::wstring& path) {
  using R = Result<InspectedFile>;
  if (auto fault = faults_.Enter(FilesOp::kOpenAndInspect)) return R::Fail(*fault);
  if (Status named = FileNameAllowed(path); !named) return R::Fail(named.error);
  const std::wstring key = Key(path);
  const Node* node = Find(key);
  if (!node) return R::Fail(2, kNotFound);
  if (node->isFolder) return R::Fail(5, kAccessDenied);
  InspectedFile inspected;
  // Facts come from the node: owner SID, link count and the reparse-point flag; the file returned
  // is an open handle like OpenForReading's.
  inspected.facts = FileFacts{node->owner, node->links, node->link};
  const std::uintptr_t handle = nextHandle_++;
  open_[handle] = OpenEntry{key, 0};
  inspected.file = std::make_unique<OpenFile>(*this, handle);
  return R::Of(std::move(inspected));
}

// This setter and the ones after it change a node in place and do nothing for a missing path.
void FakeFiles::SetLinkCount(const std::wstring& path, std::uint32_t links) {
  const auto found = nodes_.find(Key(path));
  if (found != nodes_.end()) found->second.links = links;
}

void FakeFiles::SetReparsePoint(const std::wstring& path, bool reparsePoint) {
  const auto found = nodes_.find(Key(path));
  if (found != nodes_.end()) found->second.link = reparsePoint;
}

void FakeFiles::SetAdminOnly(const std::wstring& path, bool adminOnly) {
  const auto found = nodes_.find(Key(path));
  if (found != nodes_.end()) found->second.adminOnly = adminOnly;
}

bool FakeFiles::IsAdminOnly(const std::wstring& path) const {
  const Node* node = Find(Key(path));
  return node && node->adminOnly;
}

std::wstring FakeFiles::OwnerOf(const std::wstring& path) const {
  const Node* node = Find(Key(path));
  return node ? node->owner : L"";
}

void FakeFiles::HoldOpenAsAnotherAccount(const std::wstring& path) {
  // Holds count for InUse, which also covers the held path's parents, and for
  // RemoveFileInHeldFolder on the exact key; RemoveFile does not look at them.
  heldByOthers_.insert(Key(path));
}

}  // namespace repair::fake

// ---- Links and held folders.
namespace repair::fake {

// A chain of folders held open; each held level adds one count to files_.held_ and the destructor
// takes it back.
class FakeFiles::Held final : public HeldFolderChain {
 public:
  Held(FakeFiles& files) : files_(files) {}
  ~Held() override {
    for (const std::wstring& key : keys) {
      // Counts are erased at zero so held_ lists only folders still held.
      if (--files_.held_[key] == 0) files_.held_.erase(key);
    }
  }
  const std::vector<HeldFolder>& Folders() const override { return folders; }

  // folders, keys and linkWhenHeld are parallel, one element per held level from the root down;
  // the last is the target's parent unless the walk stopped early.
  std::vector<HeldFolder> folders;
  std::vector<std::wstring> keys;
  // Records each level's link state at hold time, so a later change into a link can be told apart.
  std::vector<bool> linkWhenHeld;
  // Lets the held-folder operations check that a chain came from this fake.
  const FakeFiles* owner() const { return &files_; }

 private:
  FakeFiles& files_;
};

void FakeFiles::AddLink(const std::wstring& path, const std::wstring& ownerSid) {
  // The link is added as a folder, parents made as needed, then marked as a link with the given
  // owner.
  AddFolder(path);
  Node& node = nodes_[Key(path)];
  node.link = true;
  node.owner = ownerSid;
}

void FakeFiles::SetOwner(const std::wstring& path, const std::wstring& ownerSid) {
  const auto found = nodes_.find(Key(path));
  if (found != nodes_.end()) found->second.owner = ownerSid;
}

// Turns an existing folder into a link in place, keeping its entries; refused while a chain holds
// it or anything below it.
bool FakeFiles::SwapForLink(const std::wstring& path, const std::wstring& ownerSid) {
  const std::wstring key = Key(path);
  const std::wstring below = key + L"\\";
  for (const auto& entry : held_) {
    if (entry.first == key || entry.first.compare(0, below.size(), below) == 0) return false;
  }
  const auto found = nodes_.find(key);
  if (found == nodes_.end() || !found->second.isFolder) return false;
  found->second.link = true;
  found->second.owner = ownerSid;
  return true;
}

// Like SwapForLink but only for a folder with nothing below it, and without looking at held
// chains.
bool FakeFiles::MakeLinkInPlace(const std::wstring& path, const std::wstring& ownerSid) {
  const std::wstring key = Key(path);
  const std::wstring below = key + L"\\";
  const auto found = nodes_.find(key);
  if (found == nodes_.end() || !found->second.isFolder) return false;
  for (const auto& entry : nodes_) {
    if (entry.first.compare(0, below.size(), below) == 0) return false;
  }
  found->second.link = true;
  found->second.owner = ownerSid;
  return true;
}

int FakeFiles::HeldFolders() const {
  int count = 0;
  // A folder held by two chains counts twice.
  for (const auto& entry : held_) count += entry.second;
  return count;
}

Result<std::unique_ptr<HeldFolderChain>> FakeFiles::HoldFoldersOnTheWay(
    const std::wstring& target) {
  using R = Result<std::unique_ptr<HeldFolderChain>>;
  if (auto fault = faults_.Enter(FilesOp::kHoldFoldersOnTheWay)) return R::Fail(*fault);
  const std::wstring display = Normalise(target, current_);
  const std::wstring key = FoldCase(display);
  auto held = std::make_unique<Held>(*this);
  const std::wstring parent = ParentOf(key);
  // A target at a root has no folders on the way; the chain is empty but valid.
  if (parent.empty()) return R::Of(std::move(held));
  std::vector<std::size_t> cuts;
  // cuts marks each separator up to the parent's end, so for "c:\a\b\f" the levels are "c:",
  // "c:\a" and "c:\a\b".
  for (std::size_t cut = key.find(L'\\', 2); cut != std::wstring::npos && cut <= parent.size();
       cut = key.find(L'\\', cut + 1)) {
    cuts.push_back(cut);
  }
  for (std::size_t cut : cuts) {
    const std::wstring levelKey = key.substr(0, cut);
    const Node* node = Find(levelKey);
    const bool isRoot = levelKey.find(L'\\') == std::wstring::npos && levelKey.size() == 2;
    // The walk stops at the first missing or non-folder level and returns the levels held so far,
    // not an error.
    if (!isRoot && (!node || !node->isFolder)) break;
    if (isRoot && !node) {
      // A drive root exists once anything lies on the drive.
      bool anything = false;
      for (const auto& entry : nodes_) {
        if (entry.first.compare(0, levelKey.size() + 1, levelKey + L"\\") == 0) anything = true;
      }
      if (!anything) break;
    }
    HeldFolder folder;
    // A root is shown with a trailing separator as "C:\", other levels in the caller's casing; a
    // root with no node takes a fixed owner SID and no link flag.
    folder.path = isRoot ? display.substr(0, 2) + L"\\" : display.substr(0, cut);
    folder.reparsePoint = node && node->link;
    folder.ownerSid = node ? node->owner : L"S-1-5-18";
    held->folders.push_back(folder);
    held->keys.push_back(levelKey);
    held->linkWhenHeld.push_back(folder.reparsePoint);
    ++held_[levelKey];
  }
  return R::Of(std::move(held));
}

Status FakeFiles::CopyIntoHeldFolder(const std::wstring& source, const std::wstring& target,
                                     const HeldFolderChain& chain) {
  if (auto fault = faults_.Enter(FilesOp::kCopyIntoHeldFolder)) return Status{false, *fault};
  // The hook runs after the fault point but before any check, so a test can change the tree
  // between holding and copying.
  if (onCopyIntoHeldFolder) onCopyIntoHeldFolder();
  const auto* held = dynamic_cast<const Held*>(&chain);
  const std::wstring display = Normalise(target, current_);
  const std::wstring key = FoldCase(display);
  // The chain must come from this fake and end at the target's parent, else 3.
  if (!held || held->owner() != this || held->keys.empty() || held->keys.back() != ParentOf(key))
    return Status::Fail(3, kPathNotFound);
  const Node* parent = Find(held->keys.back());
  // A parent that became a link after it was held gives 4395; one that was already a link when
  // held is accepted.
  if (parent && parent->link && !held->linkWhenHeld.back())
    return Status::Fail(4395,
                        L"The object manager encountered a reparse point while retrieving an "
                        L"object.");
  const Node* from = Find(Key(source));
  if (!from || from->isFolder) return Status::Fail(2, kNotFound);
  // There is no overwrite here: any existing entry gives 80.
  if (Find(key)) return Status::Fail(80, L"The file exists.");
  // Only the name, read-only flag and bytes are set; other fields keep their defaults.
  Node copy;
  copy.name = LastOf(display);
  copy.readOnly = from->readOnly;
  copy.bytes = from->bytes;
  nodes_[key] = copy;
  ++writes_[key];
  writtenPaths_.push_back(target);
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------------
// Signatures: a block after the signed bytes, as Authenticode's sits at a file's end.
namespace {

constexpr std::string_view kSignatureMark = "\n#fake-authenticode ";

// A digest of the signed bytes, enough for the fake to tell a change after signing.
std::string DigestOf(std::string_view bytes) {
  // std::hash values are stable only within one program run, and SignedBytes and TrustedSigner
  // both compute them in that run.
  return std::to_string(std::hash<std::string_view>{}(bytes));
}

}  // namespace

std::string SignedBytes(const std::string& content, const std::wstring& signer,
                        SignatureChain chain) {
  std::string narrow;
  // Each wide character is cast to char, so only ASCII signers come back unchanged from
  // TrustedSigner.
  for (wchar_t c : signer) narrow += static_cast<char>(c);  // signers in tests are ASCII
  // The block after the unchanged content is mark, digest of the content, space, chain number,
  // space, signer, newline, the layout TrustedSigner parses.
  return content + std::string(kSignatureMark) + DigestOf(content) + " " +
         std::to_string(static_cast<int>(chain)) + " " + narrow + "\n";
}

std::string Tampered(std::string signedBytes) {
  // Flipping a bit of the first byte changes the signed content but keeps the block, so
  // TrustedSigner finds the signature and fails the digest check; empty input comes back
  // unchanged.
  if (!signedBytes.empty()) signedBytes[0] = static_cast<char>(signedBytes[0] ^ 0x20);
  return signedBytes;
}

Result<std::wstring> FakeFiles::TrustedSigner(const std::wstring& path) {
  using R = Result<std::wstring>;
  if (auto fault = faults_.Enter(FilesOp::kTrustedSigner)) return R::Fail(*fault);
  const Node* node = Find(Key(path));
  if (!node || node->isFolder) return R::Fail(2, kNotFound);
  const std::string& bytes = node->bytes;
  // The last mark is taken, so content that itself contains the mark text still parses when the
  // block is at the end.
  const std::size_t mark = bytes.rfind(kSignatureMark);
  if (mark == std::string::npos) {
    return R::Fail(static_cast<std::int32_t>(0x800B0100u),
                   L"No signature was present in the subject.");
  }
  // "<digest> <chain> <signer>\n"
  const std::string block = bytes.substr(mark + kSignatureMark.size());
  const std::size_t first = block.find(' ');
  const std::size_t second = block.find(' ', first + 1);
  const std::string digest = block.substr(0, first);
  // The block is split at its first two spaces; the signer is everything after the second, so it
  // may contain spaces.
  const int chain = std::atoi(block.substr(first + 1, second - first - 1).c_str());
  std::string signer = block.substr(second + 1);
  if (!signer.empty() && signer.back() == '\n') signer.pop_back();
  // The digest covers exactly the bytes before the mark, as SignedBytes computed it over the
  // content.
  if (digest != DigestOf(std::string_view(bytes).substr(0, mark))) {
    return R::Fail(static_cast<std::int32_t>(0x80096010u),
                   L"The digital signature of the object did not verify.");
  }
  // The chain number is the integer SignedBytes wrote from the enum; only a verified digest gets
  // here, so tampered bytes report the digest error whatever the chain.
  switch (static_cast<SignatureChain>(chain)) {
    case SignatureChain::kTrusted:
      break;
    case SignatureChain::kUntrustedRoot:
      return R::Fail(static_cast<std::int32_t>(0x800B0109u),
                     L"A certificate chain processed, but terminated in a root certificate "
                     L"which is not trusted by the trust provider.");
    case SignatureChain::kRevoked:
      return R::Fail(static_cast<std::int32_t>(0x800B010Cu),
                     L"A certificate was explicitly revoked by its issuer.");
  }
  // The narrow signer is widened character by character, the inverse of the cast in SignedBytes
  // for ASCII.
  return R::Of(std::wstring(signer.begin(), signer.end()));
}

void FakeFiles::SetApparentSize(const std::wstring& path, std::uint64_t bytes) {
  // Unlike the other setters this needs the path to exist; at() throws std::out_of_range
  // otherwise.
  nodes_.at(Key(path)).apparentSize = bytes;
}

Result<std::uint64_t> FakeFiles::FreeSpace(const std::wstring& path) {
  using R = Result<std::uint64_t>;
  if (auto fault = faults_.Enter(FilesOp::kFreeSpace)) return R::Fail(*fault);
  const Node* node = Find(Key(path));
  // The path must name an existing folder (3); one volume size stands for every drive.
  if (!node || !node->isFolder) return R::Fail(3, kPathNotFound);
  std::uint64_t used = 0;
  // Used space sums the stored bytes of every node on every drive, not apparent sizes; with
  // volumeBytes_ 100 and 120 bytes stored the result clamps to 0.
  for (const auto& [key, entry] : nodes_) used += entry.bytes.size();
  return R::Of(used >= volumeBytes_ ? 0 : volumeBytes_ - used);
}

Status FakeFiles::RemoveFileInHeldFolder(const std::wstring& path, const HeldFolderChain& chain,
                                         bool force) {
  if (auto fault = faults_.Enter(FilesOp::kRemoveFileInHeldFolder)) return Status{false, *fault};
  const auto* held = dynamic_cast<const Held*>(&chain);
  const std::wstring key = Key(path);
  // The same chain checks as CopyIntoHeldFolder: the chain must be from this fake and end at the
  // file's parent.
  if (!held || held->owner() != this || held->keys.empty() || held->keys.back() != ParentOf(key))
    return Status::Fail(3, kPathNotFound);
  const Node* parent = Find(held->keys.back());
  if (parent && parent->link && !held->linkWhenHeld.back())
    return Status::Fail(4395,
                        L"The object manager encountered a reparse point while retrieving an "
                        L"object.");
  const Node* node = Find(key);
  if (!node) return Status::Fail(2, kNotFound);
  // A link is removed itself, whatever it is a link to; a real folder is no file.
  if ((node->isFolder && !node->link) || (node->readOnly && !force))
    return Status::Fail(5, kAccessDenied);
  // Only a hold by another account on this exact key blocks removal; handles open through the fake
  // are not checked here.
  if (heldByOthers_.count(key)) {
    return Status::Fail(32,
                        L"The process cannot access the file because it is being used by "
                        L"another process.");
  }
  if (node->isFolder) {
    Remove(path);  // the link's own entry; what it names is not modelled apart from it
  } else {
    nodes_.erase(key);
  }
  return Status::Ok();
}

// Files the run creates itself.
Result<std::unique_ptr<WritableFile>> FakeFiles::CreateFresh(const std::wstring& path) {
  using R = Result<std::unique_ptr<WritableFile>>;
  if (auto fault = faults_.Enter(FilesOp::kCreateFresh)) return R::Fail(*fault);
  if (Status named = FileNameAllowed(path); !named) return R::Fail(named.error);
  const std::wstring display = Normalise(path, current_);
  const std::wstring key = FoldCase(display);
  // An existing entry decides: a folder or read-only file is moved aside, any other file is
  // erased, so the fresh file never keeps old bytes.
  if (const Node* there = Find(key)) {
    if (there->isFolder || there->readOnly) {
      // Renamed aside with everything below it, never entered.
      std::wstring aside;
      // The first free suffix is used: with "c:\out\log.aside1" taken, "c:\out\log" moves to
      // "c:\out\log.aside2".
      for (int n = 1;; ++n) {
        aside = key + L".aside" + std::to_wstring(n);
        if (!Find(aside)) break;
      }
      std::map<std::wstring, Node> moved;
      const std::wstring below = key + L"\\";
      for (auto entry = nodes_.begin(); entry != nodes_.end();) {
        // Every key of the subtree is rebased under the aside key; only the top node's display
        // name changes, to the caller's last level plus the suffix.
        if (entry->first == key || entry->first.compare(0, below.size(), below) == 0) {
          Node node = entry->second;
          if (entry->first == key) node.name = LastOf(display) + aside.substr(key.size());
          moved.emplace(aside + entry->first.substr(key.size()), std::move(node));
          entry = nodes_.erase(entry);
        } else {
          ++entry;
        }
      }
      // The moved entries are merged back after the loop so the erase-while-walking loop never
      // meets them.
      nodes_.merge(moved);
      // movedAside_ records the path as the caller gave it.
      movedAside_.push_back(path);
    } else {
      nodes_.erase(key);
    }
  }
  // Parent checks still apply after the move; a missing parent gives 3 and no file is made.
  if (Status can = CanCreateFile(key); !can) return R::Fail(can.error);
  nodes_[key] = Node{LastOf(display), false, false, ""};
  ++writes_[key];
  writtenPaths_.push_back(path);
  const std::uintptr_t handle = nextHandle_++;
  open_[handle] = OpenEntry{key, 0};
  // The new empty file comes back open for writing with a fresh handle, as from OpenForWriting.
  return R::Of(std::make_unique<OpenFile>(*this, handle));
}

}  // namespace repair::fake
