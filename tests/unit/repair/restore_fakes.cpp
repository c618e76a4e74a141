// In-memory stand-ins for fetching and restoring product files.
#include "restore_fakes.h"

#include <algorithm>

#include "fake_endpoint.h"

namespace repair::testing {

// Every error line in these tests takes the form "[error N]", so ErrorLine(5) gives "[error 5]".
std::wstring RecordedMessages::ErrorLine(std::int32_t number) {
  return L"[error " + std::to_wstring(number) + L"]";
}

// ---------------------------------------------------------------------------------------------
MemoryStore::MemoryStore() { AddFolder(L"C:\\"); }

// Builds the map key. Slashes become backslashes, doubled separators collapse except the leading
// pair of a UNC path, trailing separators are dropped, and a bare drive gets its backslash; then
// the case is folded. For example, "C:/Temp//X\" becomes "C:\Temp\X" before folding.
std::wstring MemoryStore::Key(const std::wstring& path) {
  std::wstring key;
  for (std::size_t i = 0; i < path.size(); ++i) {
    wchar_t c = path[i] == L'/' ? L'\\' : path[i];
    // Leading "\\" of a UNC path stays; doubled separators elsewhere are one.
    if (c == L'\\' && !key.empty() && key.back() == L'\\' && key.size() > 1) continue;
    key += c;
  }
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  if (key.size() == 2 && key[1] == L':') key += L'\\';
  return repair::fake::FoldCase(key);
}

// Returns empty for a root of three characters or fewer, or for a key without a separator. The
// parent of "c:\x" cuts to "c:", which gets its backslash back to stay a valid key.
std::wstring MemoryStore::ParentKey(const std::wstring& key) {
  const std::size_t last = key.rfind(L'\\');
  if (last == std::wstring::npos || key.size() <= 3) return {};
  std::wstring parent = key.substr(0, last);
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
  return parent;
}

// Adds every missing ancestor first, recursing through ParentKey, and does nothing if the key
// already exists. The node's name is the last segment of the path as given, in its original case,
// which is what List returns.
void MemoryStore::AddFolder(const std::wstring& path) {
  const std::wstring key = Key(path);
  if (key.empty() || nodes_.count(key)) return;
  const std::wstring parent = ParentKey(key);
  if (!parent.empty() && parent != key) AddFolder(parent);
  const std::size_t last = path.find_last_of(L"\\/");
  nodes_[key] = Node{last == std::wstring::npos ? path : path.substr(last + 1), true, {}};
}

// Creates missing parent folders and replaces any node at that key, so re-adding a file replaces
// its bytes. A path without a separator gives npos + 1 == 0, so the whole path becomes the name.
void MemoryStore::AddFile(const std::wstring& path, const std::string& bytes) {
  const std::wstring key = Key(path);
  AddFolder(ParentKey(key));
  const std::size_t last = path.find_last_of(L"\\/");
  nodes_[key] = Node{path.substr(last + 1), false, bytes};
}

// Drops the key and everything below it. The separator in the prefix keeps "c:\a" from also
// removing "c:\ab".
void MemoryStore::Remove(const std::wstring& path) {
  const std::wstring key = Key(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == key || it->first.starts_with(key + L"\\")) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns nullopt for a folder or an absent path. A zero-length file gives an empty string, which
// still counts as present.
std::optional<std::string> MemoryStore::Bytes(const std::wstring& path) const {
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end() || it->second.isFolder) return std::nullopt;
  return it->second.bytes;
}

// Returns files at any depth, as folded keys relative to the folder, in map order.
std::vector<std::wstring> MemoryStore::FilesBelow(const std::wstring& folder) const {
  const std::wstring prefix = Key(folder) + L"\\";
  std::vector<std::wstring> out;
  for (const auto& [key, node] : nodes_) {
    if (!node.isFolder && key.starts_with(prefix)) out.push_back(key.substr(prefix.size()));
  }
  return out;
}

bool MemoryStore::FileExists(const std::wstring& path) {
  // A file's name with a separator after it names no file on Windows.
  if (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) return false;
  auto it = nodes_.find(Key(path));
  return it != nodes_.end() && !it->second.isFolder;
}

bool MemoryStore::FolderExists(const std::wstring& path) {
  // "\\server" alone is no folder; a share "\\server\share" is.
  const std::wstring key = Key(path);
  // Key keeps the leading "\\", so "\\server" has no further separator after position 2.
  if (key.starts_with(L"\\\\") && key.find(L'\\', 2) == std::wstring::npos) return false;
  auto it = nodes_.find(key);
  return it != nodes_.end() && it->second.isFolder;
}

// Returns only direct children, those whose ParentKey is this folder. A missing folder fails with
// path-not-found.
Result<std::vector<StoreEntry>> MemoryStore::List(const std::wstring& folder) {
  const std::wstring key = Key(folder);
  if (!FolderExists(folder)) return Result<std::vector<StoreEntry>>::Fail(Err(kPathNotFound));
  std::vector<StoreEntry> entries;
  for (const auto& [childKey, node] : nodes_) {
    if (childKey != key && ParentKey(childKey) == key) {
      entries.push_back(StoreEntry{node.name, node.isFolder});
    }
  }
  // In the order NTFS keeps a folder's names, not the order of the lower-case keys.
  std::sort(entries.begin(), entries.end(), [](const StoreEntry& a, const StoreEntry& b) {
    return repair::fake::OrderedBefore(a.name, b.name);
  });
  return Result<std::vector<StoreEntry>>::Of(std::move(entries));
}

// Checks run in this order: an injected fault for the key, any existing node (file or folder)
// giving already-exists, then a missing parent giving path-not-found. Only one level is created
// per call.
Status MemoryStore::CreateFolder(const std::wstring& path) {
  const std::wstring key = Key(path);
  if (auto fault = failCreateFolder.find(key); fault != failCreateFolder.end()) {
    return Status::Fail(Err(fault->second));
  }
  if (nodes_.count(key)) return Status::Fail(Err(kAlreadyExists));
  if (!FolderExists(ParentKey(key))) return Status::Fail(Err(kPathNotFound));
  AddFolder(path);
  return Status::Ok();
}

// Checks run in this order: an injected fault on the target, a missing source, a missing target
// parent, a folder at the target, then an existing file without overwrite. Only a successful copy
// is recorded in written.
Status MemoryStore::CopyOneFile(const std::wstring& source, const std::wstring& target,
                                  bool overwrite) {
  const std::wstring key = Key(target);
  if (auto fault = failCopyTo.find(key); fault != failCopyTo.end()) {
    return Status::Fail(Err(fault->second));
  }
  const auto bytes = Bytes(source);
  if (!bytes) return Status::Fail(Err(kErrorFileNotFound));
  if (!FolderExists(ParentKey(key))) return Status::Fail(Err(kPathNotFound));
  if (FolderExists(target)) return Status::Fail(Err(kAccessDenied));
  if (FileExists(target) && !overwrite) return Status::Fail(Err(kFileExists));
  AddFile(target, *bytes);
  written.push_back(key);
  return Status::Ok();
}

// Collects the bytes in memory and puts the whole file in place only on Commit, replacing any file
// that was there. livePendingFiles counts the objects not yet committed or discarded.
class MemoryPending : public PendingFile {
 public:
  MemoryPending(MemoryStore& store, std::wstring finalPath)
      : store_(store), finalPath_(std::move(finalPath)) {
    ++store_.livePendingFiles;
  }
  // Discard decrements the counter only while live_ is set, so the destructor after a Commit or an
  // explicit Discard does not count twice.
  ~MemoryPending() override { Discard(); }
  Status Append(std::string_view bytes) override {
    // The limit applies to the total size. With a limit of 10 and 8 bytes held, appending 3 gives
    // 11 > 10, so the call fails with disk-full and nothing is appended.
    if (store_.appendLimit && bytes_.size() + bytes.size() > *store_.appendLimit) {
      return Status::Fail(store_.Err(kDiskFull));
    }
    bytes_.append(bytes);
    return Status::Ok();
  }
  // A failed commit still discards, so the live count drops either way. A folder at the final path
  // is refused with access-denied.
  Status Commit() override {
    const std::wstring key = MemoryStore::Key(finalPath_);
    Status result;
    if (auto fault = store_.failCommit.find(key); fault != store_.failCommit.end()) {
      result = Status::Fail(store_.Err(fault->second));
    } else if (store_.FolderExists(finalPath_)) {
      result = Status::Fail(store_.Err(kAccessDenied));
    } else {
      store_.AddFile(finalPath_, bytes_);
      store_.written.push_back(key);
    }
    Discard();
    return result;
  }
  void Discard() override {
    if (live_) --store_.livePendingFiles;
    live_ = false;
  }

 private:
  MemoryStore& store_;
  std::wstring finalPath_;
  std::string bytes_;
  bool live_ = true;
};

// The parent folder is checked only here, when the pending file is made; Commit does not check it
// again.
Result<std::unique_ptr<PendingFile>> MemoryStore::CreatePending(const std::wstring& finalPath) {
  if (!FolderExists(ParentKey(Key(finalPath)))) {
    return Result<std::unique_ptr<PendingFile>>::Fail(Err(kPathNotFound));
  }
  return Result<std::unique_ptr<PendingFile>>::Of(
      std::make_unique<MemoryPending>(*this, finalPath));
}

Result<std::string> MemoryStore::ReadBytes(const std::wstring& path) {
  auto bytes = Bytes(path);
  if (!bytes) return Result<std::string>::Fail(Err(kErrorFileNotFound));
  return Result<std::string>::Of(*bytes);
}

// A path starting with "\\" or with a drive letter counts as absolute. Anything else is joined to
// currentDirectory, with slashes turned into backslashes and nothing else normalised.
std::wstring MemoryStore::FullPath(const std::wstring& path) {
  std::wstring p = path;
  std::replace(p.begin(), p.end(), L'/', L'\\');
  const bool absolute = p.starts_with(L"\\\\") || (p.size() >= 2 && p[1] == L':');
  return absolute ? p : currentDirectory + L"\\" + p;
}

// A folder listed in foreignFolders is refused. A missing folder is created one level deep, and
// its creation error is returned as is. An existing folder is claimed without change.
Status MemoryStore::ClaimPrivateFolder(const std::wstring& path) {
  if (foreignFolders.count(Key(path))) return Status::Fail(Err(kAccessDenied));
  if (!FolderExists(path)) {
    if (Status created = CreateFolder(path); !created) return created;
  }
  claimed.push_back(Key(path));
  return Status::Ok();
}

// Gives every error number a predictable text, such as "text of 5".
std::wstring MemoryStore::ErrorText(std::int32_t number) {
  return L"text of " + std::to_wstring(number);
}

// ---------------------------------------------------------------------------------------------
std::vector<std::wstring> FakeHttp::Urls() const {
  // Returns the URLs in the order they were requested, failed requests included.
  std::vector<std::wstring> out;
  for (const Request& r : requests) out.push_back(r.url);
  return out;
}

// Records every request before answering. An unknown URL gets 404 "not here", and an injected
// error fails with no body written. For a 200, the body goes out in 3-byte pieces up to cutAfter:
// a 7-byte body with cutAfter 5 is sent as 3 then 2 bytes, after which the call fails as aborted.
Result<HttpReply> FakeHttp::Get(const std::wstring& url, const HttpCredentials& credentials,
                                  HttpBodySink& sink) {
  requests.push_back(Request{url, credentials});
  auto it = answers.find(url);
  const FakeAnswer answer = it == answers.end() ? FakeAnswer{404, "not here"} : it->second;
  if (answer.error) return Result<HttpReply>::Fail(SysError{*answer.error, L"request failed"});
  if (answer.status == 200) {
    const std::size_t delivered = std::min(answer.body.size(), answer.cutAfter.value_or(SIZE_MAX));
    // In small pieces, as a network delivers them.
    for (std::size_t at = 0; at < delivered; at += 3) {
      const Status wrote = sink.Write(
          std::string_view(answer.body).substr(at, std::min<std::size_t>(3, delivered - at)));
      // A sink that refuses a piece stops delivery and passes its error back.
      if (!wrote) return Result<HttpReply>::Fail(wrote.error);
    }
    if (answer.cutAfter) {
      return Result<HttpReply>::Fail(SysError{kConnectionAborted, L"connection aborted"});
    }
  }
  // Any status other than 200 is returned without its body reaching the sink.
  return Result<HttpReply>::Of(HttpReply{answer.status, L"status text"});
}

// ---------------------------------------------------------------------------------------------
bool FakeSuite::IsProductInstalled(const std::wstring& productName) {
  // Only presence is checked, and nothing is printed, unlike the version query below.
  return installed.count(productName) > 0;
}

// The version match is a string prefix test, so "9.7.4" fails a prefix starting "10". A missing
// product prints "Failed to obtain product code" and counts as not installed.
bool FakeSuite::IsProductVersionInstalled(const std::wstring& productName,
                                          const std::wstring& versionPrefix) {
  auto it = installed.find(productName);
  if (it == installed.end()) {
    messages_.Line(L"Failed to obtain product code");
    return false;
  }
  return it->second.starts_with(versionPrefix);
}

// ---------------------------------------------------------------------------------------------
namespace {
// Every process shares its owner's state, so one virtual clock and one exit setting apply to all
// of them. Each poll is counted. The process has exited once nowMs reaches exitAtMs, and until
// then it reports nullopt for still running.
class VirtualProcess : public RunningProcess {
 public:
  explicit VirtualProcess(VirtualProcesses& owner) : owner_(owner) {}
  Result<std::optional<std::uint32_t>> ExitCode() override {
    ++owner_.polls;
    if (owner_.pollError) {
      return Result<std::optional<std::uint32_t>>::Fail(SysError{*owner_.pollError, L"poll"});
    }
    if (owner_.exitAtMs && owner_.nowMs >= *owner_.exitAtMs) {
      return Result<std::optional<std::uint32_t>>::Of(owner_.exitCode);
    }
    return Result<std::optional<std::uint32_t>>::Of(std::nullopt);
  }

 private:
  VirtualProcesses& owner_;
};
}  // namespace

// The start request is recorded even when startError makes it fail, so tests can check the command
// line of a refused start.
Result<std::unique_ptr<RunningProcess>> VirtualProcesses::Start(
    const std::wstring& applicationPath, const std::wstring& commandLine, StartAs as) {
  started.push_back(Started{applicationPath, commandLine, as});
  if (startError) {
    return Result<std::unique_ptr<RunningProcess>>::Fail(SysError{*startError, L"start"});
  }
  return Result<std::unique_ptr<RunningProcess>>::Of(std::make_unique<VirtualProcess>(*this));
}

}  // namespace repair::testing
