// The in-memory launcher machine: Windows file semantics as the launcher needs them, scripted
// shell and window, and one fault-injection model for every operation.
#include "fake_launcher_machine.h"

#include "../case_folding.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace launcher::fake {
namespace {

// Set as the last error when LoadOwnIcon or FindFileResource is asked for an id that was never
// registered.
constexpr std::uint32_t kErrorResourceNotFound = 1814;
// A resource ref is kResourceBase plus the id, and a loaded ref is kLoadedBase plus the id. For
// example, id 7 gives ref 0x10007 and loaded ref 0x20007, and LoadResource, ResourceSize and
// LockResource subtract the base to get 7 back.
constexpr std::uintptr_t kResourceBase = 0x10000;
constexpr std::uintptr_t kLoadedBase = 0x20000;

using fakes::FoldChar;

// Folded copies are the keys of nodes_, so two spellings that differ only in letter case reach one
// node. For example, "C:\Temp" and "c:\TEMP" both become "c:\temp".
std::wstring Fold(const std::wstring& text) {
  std::wstring folded = text;
  for (wchar_t& c : folded) c = FoldChar(c);
  return folded;
}

// Both slashes end a component, so "C:/a\b" splits the same way as "C:\a\b".
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True only for exactly a letter and a colon, such as "c:" or "D:". Split has already taken the
// separators off, so "C:\" never reaches this test.
bool IsDriveName(const std::wstring& text) {
  return text.size() == 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// Rejects a component that holds a control character (below 32) or any of the seven listed
// characters. Because ':' is among them, a drive name is accepted only as the first component,
// which Resolve checks separately.
bool IsValidComponent(const std::wstring& name) {
  for (wchar_t c : name) {
    if (c < 32 || std::wcschr(L"<>:\"|?*", c) != nullptr) return false;
  }
  return true;
}

// Every separator ends a component, so leading, doubled or trailing separators give empty
// components: "\a\\b\" gives "", "a", "", "b", "". The result always has at least one element, so
// input[0] is always there for Resolve.
std::vector<std::wstring> Split(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring current;
  for (wchar_t c : path) {
    if (IsSeparator(c)) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

// The inverse of Split, using backslashes: {"C:", "Temp"} gives "C:\Temp". A lone {"C:"} gives
// "C:" with no separator, which matches the root node's path.
std::wstring Join(const std::vector<std::wstring>& parts) {
  std::wstring joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) joined += L'\\';
    joined += parts[i];
  }
  return joined;
}

}  // namespace

// Indexes kNames by the enum's value, so the names must stay in the same order as Op.
const char* OpName(Op op) {
  static constexpr const char* kNames[] = {
      "SplitCommandLine", "QueryDisplay",     "CreateInstanceMutex",  "LoadOwnIcon",
      "FindFileResource", "LoadResource",     "ResourceSize",         "LockResource",
      "OpenFile",         "WriteFile",        "ReadFile",             "CloseFile",
      "OpenEntry",        "PathAttributes",   "ReadEntries",          "EntryOwner",
      "MarkForRemoval",   "CloseEntry",       "MakeDirectory",        "MakeDirectoryInside",
      "ChangeDirectory",  "ChangeDirectoryNarrow", "TempPath",        "LastError",
      "SystemDirectory",  "StartProgram",     "WaitForProcess",       "GetExitCode",
      "CloseProcess",     "CreateMainWindow", "PostWindowIcon",       "SetProgressRange",
      "HideMainWindow",   "PostProgress",     "PostDone",             "ShowMessageBox",
      "StartWorker",      "RunMessageLoop",   "WaitForWorker",        "UtcNow",
      "Pause",            "QueryToken",       "BuildWorkDirSecurity"};
  // This checks only the count. An Op added without a name fails to compile, but two names listed
  // in the wrong order still pass.
  static_assert(std::size(kNames) == static_cast<std::size_t>(Op::kBuildWorkDirSecurity) + 1);
  return kNames[static_cast<int>(op)];
}

// Each byte becomes one code unit from 0 to 255, with no multi-byte decoding. Narrow names
// therefore land in the Latin-1 range, which FoldChar handles.
std::wstring Widen(const std::string& narrow) {
  std::wstring wide;
  for (char c : narrow) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// The root is stored under the folded key "c:" with the display path "C:". Every other node is
// created below it by AddDirectory or Create.
FakeLauncherMachine::FakeLauncherMachine() {
  Node root;
  root.path = L"C:";
  root.attributes = kAttributeDirectory;
  root.id = nextNodeId_++;
  nodes_[L"c:"] = root;
  tempPath_ = kDefaultTempPath;
  AddDirectory(kDefaultTempPath);
  // This is set only after the temp folder's nodes exist. Resolve reads cwdKey_ only for paths
  // without a drive name.
  cwdKey_ = Resolve(kDefaultTempPath, true).key;
  // Planted so that a StartProgram call for the system folder's cmd.exe finds an existing file and
  // not a missing one.
  AddFile(std::wstring(kSystemFolder) + L"\\cmd.exe", "MZ");
}

// --- Faults ---

void FakeLauncherMachine::FailCall(std::uint64_t n, std::uint32_t error, bool fromThenOn) {
  // A rule with no op and an empty pathEnd matches every call, so its counter counts all
  // operations. For example, n = 5 fails the fifth call of any kind, and with fromThenOn it also
  // fails every call after that.
  rules_.push_back(Rule{std::nullopt, {}, n, error, fromThenOn});
}

void FakeLauncherMachine::FailOp(Op op, std::uint64_t n, std::uint32_t error, bool fromThenOn,
                                 std::wstring pathEnd) {
  // pathEnd is folded here because it is compared against the folded call path, as a suffix. For
  // example, L"\\log.txt" matches any path ending so, whatever its case, and an empty pathEnd
  // matches every call of that op.
  rules_.push_back(Rule{op, Fold(pathEnd), n, error, fromThenOn});
}

std::uint64_t FakeLauncherMachine::CallCount(Op op) const {
  const auto it = opCalls_.find(op);
  // An op that was never called has no entry in the map and reports 0.
  return it == opCalls_.end() ? 0 : it->second;
}

// Every fakeable operation calls this first. It counts the call, lets onCall see it, then asks
// each rule in the order the rules were added. For example, FailOp(kWriteFile, 2, e, false) fails
// only the second write, while fromThenOn = true fails the second write and every later one.
bool FakeLauncherMachine::Faulted(Op op, std::wstring path, std::string data) {
  Call call{op, std::move(path), std::move(data)};
  if (onCall) onCall(call);
  ++calls_;
  ++opCalls_[op];
  const std::wstring folded = Fold(call.path);
  bool fail = false;
  for (Rule& rule : rules_) {
    if (rule.op.has_value() && *rule.op != op) continue;
    // Suffix match of the rule's folded pathEnd against the folded call path; an empty pathEnd
    // always passes.
    if (folded.size() < rule.pathEnd.size() ||
        folded.compare(folded.size() - rule.pathEnd.size(), rule.pathEnd.size(), rule.pathEnd) !=
            0) {
      continue;
    }
    // Every matching rule counts the call, even after an earlier rule has decided to fail it. Each
    // rule's n therefore counts its own matches independently of the others.
    ++rule.seen;
    // !fail means only the first rule that fires sets lastError_. Later rules that would also fire
    // still have their seen count advanced.
    if (!fail && (rule.seen == rule.n || (rule.fromThenOn && rule.seen > rule.n))) {
      lastError_ = rule.error;
      fail = true;
    }
  }
  // Failed calls are kept, with their path and data, so tests can see exactly which call was made
  // to fail.
  if (fail) faulted_.push_back(std::move(call));
  return fail;
}

// --- Paths and nodes ---

FakeLauncherMachine::Resolved FakeLauncherMachine::Resolve(const std::wstring& path,
                                                           bool followLast) const {
  Resolved r;
  if (path.empty()) {
    // An empty path fails with kErrorPathNotFound before any lookup.
    r.error = kErrorPathNotFound;
    return r;
  }
  // "\\?\" before an absolute path only lifts the length limit.
  const std::wstring unprefixed = path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
  std::vector<std::wstring> input = Split(unprefixed);
  std::vector<std::wstring> parts;  // display components, parts[0] the drive
  std::size_t first = 0;
  // There are three starts. "D:\x" starts at that drive. A rooted "\x" (empty first component
  // followed by more) starts at the current drive's root. Anything else starts from all of the
  // current directory's components.
  if (IsDriveName(input[0])) {
    parts.push_back(input[0]);
    first = 1;
  } else if (input[0].empty() && input.size() > 1) {
    // The first component of the current directory's path is its drive; a current directory of
    // "C:\Temp" gives "C:".
    parts.push_back(Split(nodes_.at(cwdKey_).path)[0]);  // root of the current drive
    first = 1;
  } else {
    parts = Split(nodes_.at(cwdKey_).path);
  }
  // Lexical resolution of "." and "..", then links on inner components.
  std::vector<std::wstring> names;
  for (std::size_t i = first; i < input.size(); ++i) {
    const std::wstring& name = input[i];
    if (name.empty() || name == L".") continue;
    // This runs before any link is followed, so "L\.." removes L lexically and never visits the
    // parent of L's target. A ".." first drops a name already gathered, then climbs the base parts
    // but never above the drive: from "C:\A\B", "..\..\..\x" gives "C:\x".
    if (name == L"..") {
      if (!names.empty()) {
        names.pop_back();
      } else if (parts.size() > 1) {
        parts.pop_back();
      }
      continue;
    }
    // One bad component fails the whole path with kErrorInvalidName, even when a later ".." would
    // have removed it.
    if (!IsValidComponent(name)) {
      r.error = kErrorInvalidName;
      return r;
    }
    names.push_back(name);
  }
  // Each prefix is looked up in turn. A missing component is kept as typed and the walk goes on,
  // so a path whose tail does not exist yet still gets the display path and key needed to create
  // it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    parts.push_back(names[i]);
    const bool last = i + 1 == names.size();
    const Node* node = Find(Fold(Join(parts)));
    if (node == nullptr) continue;
    // A link is followed for every inner component, and for the last one only when followLast is
    // set. The walk then continues from the target's path, so "Link\x" resolves to "Target\x".
    if (node->linkTarget && !(last && !followLast)) {
      // A dangling link leads to its target's name, which names nothing.
      const Node* target = Find(*node->linkTarget);
      parts = Split(target != nullptr ? target->path : *node->linkTarget);
    } else {
      // The stored spelling replaces the typed one: "c:\TEMP" gets the display "C:\Temp" when the
      // folder was created under that name.
      parts.back() = node->path.substr(node->path.rfind(L'\\') + 1);  // the name as created
    }
  }
  r.display = Join(parts);
  r.key = Fold(r.display);
  // A path that resolves to the drive alone has no parent. lastName and parentKey stay empty,
  // which OpenFile and MissingError treat as having no parent folder.
  if (parts.size() > 1) {
    r.lastName = parts.back();
    std::vector<std::wstring> parent(parts.begin(), parts.end() - 1);
    r.parentKey = Fold(Join(parent));
  }
  return r;
}

// Exact lookup by folded key, so callers must fold first. The pointer stays valid while other keys
// are inserted, but not once this key is erased.
FakeLauncherMachine::Node* FakeLauncherMachine::Find(const std::wstring& key) {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

const FakeLauncherMachine::Node* FakeLauncherMachine::Find(const std::wstring& key) const {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

// A node with planted deep levels counts as non-empty even though no child is stored yet.
// Otherwise, since the map is sorted, lower_bound on key + "\" lands on the first descendant if
// there is one. For example, "c:\ab" never counts as a child of "c:\a".
bool FakeLauncherMachine::HasChildren(const std::wstring& key) const {
  if (const Node* node = Find(key); node != nullptr && node->deepBelow > 0) return true;
  const std::wstring prefix = key + L"\\";
  const auto it = nodes_.lower_bound(prefix);
  return it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// A resolution error is reported first. Otherwise the error is file-not-found when the parent is
// an existing directory (only the last name is missing) and path-not-found when it is not. For
// example, "C:\Temp\x" with Temp present gives file-not-found, and "C:\None\x" gives
// path-not-found.
std::uint32_t FakeLauncherMachine::MissingError(const Resolved& r) const {
  if (r.error != 0) return r.error;
  const Node* parent = Find(r.parentKey);
  return parent != nullptr && parent->IsDirectory() ? kErrorFileNotFound : kErrorPathNotFound;
}

// Overwrites whatever node was at the key with a fresh one: a new id, the token's user as owner,
// and every count and flag reset. Callers set data, security or a link target on the returned
// reference.
FakeLauncherMachine::Node& FakeLauncherMachine::Create(const Resolved& r,
                                                       std::uint32_t attributes) {
  Node& node = nodes_[r.key];
  node = Node{};
  node.path = r.display;
  node.attributes = attributes;
  node.id = nextNodeId_++;
  node.owner = token.userSid;
  return node;
}

// Refs start at nextHandle_ and step by 4. nextHandle_ only grows here, so a closed ref is never
// handed out again.
std::uintptr_t FakeLauncherMachine::NewHandle(Handle handle) {
  const std::uintptr_t ref = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(ref, std::move(handle));
  return ref;
}

// Returns null both for an unknown ref and for a ref of another kind, so a file ref passed where
// an entry is expected counts as invalid.
FakeLauncherMachine::Handle* FakeLauncherMachine::FindHandle(std::uintptr_t ref,
                                                             Handle::Kind kind) {
  const auto it = handles_.find(ref);
  return it == handles_.end() || it->second.kind != kind ? nullptr : &it->second;
}

// When the close was failed by a rule, the handle is still released and its counts still dropped,
// but the result is false and the rule's error stays in lastError_. An unknown ref returns false
// with kErrorInvalidHandle unless a fault already set the error.
bool FakeLauncherMachine::ReleaseHandle(std::uintptr_t ref, Handle::Kind kind, bool faulted) {
  Handle* handle = FindHandle(ref, kind);
  if (handle == nullptr) {
    if (!faulted) lastError_ = kErrorInvalidHandle;
    return false;
  }
  // Copied before the erase, because the handle reference dangles once its map entry is gone.
  const std::wstring key = handle->key;
  const bool noDeleteShare = handle->noDeleteShare;
  handles_.erase(ref);
  if (kind == Handle::Kind::kFile) {
    if (Node* node = Find(key)) --node->openHandles;
  } else if (kind == Handle::Kind::kEntry) {
    // A handle names a path: when what lies there was replaced, the count may not be its own.
    if (Node* node = Find(key)) {
      --node->entryHandles;
      if (noDeleteShare) --node->noDeleteShareHandles;
      // Closing the last entry handle of a node marked by non-POSIX MarkForRemoval erases it and
      // everything below it.
      RemoveIfUnheld(key);
    }
  }
  return !faulted;
}

// The prefix carries a trailing backslash, so "c:\ab" survives when "c:\a" is erased. The whole
// map is scanned each time.
void FakeLauncherMachine::EraseTree(const std::wstring& key) {
  const std::wstring prefix = key + L"\\";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const bool below = it->first == key || it->first.compare(0, prefix.size(), prefix) == 0;
    it = below ? nodes_.erase(it) : std::next(it);
  }
}

// A node marked for removal goes once nobody holds it any more.
void FakeLauncherMachine::RemoveIfUnheld(const std::wstring& key) {
  // Only entry handles and a delete-sharing holder keep a pending node. Open file handles do not.
  const Node* node = Find(key);
  if (node != nullptr && node->removalPending && node->entryHandles <= 0 &&
      !node->heldSharingDelete) {
    EraseTree(key);
  }
}

// The next level of a planted deep tree, made when its parent is opened.
void FakeLauncherMachine::MakeDeepLevel(Node& node) {
  // Nothing is planted below this node, or its next level has already been made.
  if (node.deepBelow == 0) return;
  const std::uint64_t below = node.deepBelow - 1;
  const std::wstring name = node.deepName;
  const std::wstring path = node.path + L"\\" + name;
  // Cleared so that this level is made only once. The child carries one level fewer and the same
  // name. For example, AddDeepTree(p, 3, L"d") makes p\d on the first open of p, then p\d\d on
  // opening p\d, then p\d\d\d, which has nothing below it.
  node.deepBelow = 0;
  Node& child = nodes_[Fold(path)];
  child.path = path;
  child.attributes = kAttributeDirectory;
  child.id = nextNodeId_++;
  child.deepBelow = below;
  child.deepName = name;
  child.owner = node.owner;
}

std::vector<FindEntry> FakeLauncherMachine::Children(const std::wstring& key,
                                                     bool withDots) const {
  std::vector<FindEntry> entries;
  if (withDots) {
    entries.push_back(FindEntry{L".", kAttributeDirectory});
    entries.push_back(FindEntry{L"..", kAttributeDirectory});
  }
  const std::wstring prefix = key + L"\\";
  for (auto it = nodes_.lower_bound(prefix);
       it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    // Skips grandchildren: a backslash after the prefix means the key lies deeper than one level.
    if (it->first.find(L'\\', prefix.size()) != std::wstring::npos) continue;
    entries.push_back(FindEntry{it->second.path.substr(it->second.path.rfind(L'\\') + 1),
                                it->second.attributes});
  }
  return entries;
}

// Gives the path used for rule matching and call records. It is empty for process handles, unknown
// refs, and handles whose node has since been erased.
std::wstring FakeLauncherMachine::HandlePath(std::uintptr_t ref) const {
  const auto it = handles_.find(ref);
  if (it == handles_.end() || it->second.kind == Handle::Kind::kProcess) return {};
  const Node* node = Find(it->second.key);
  return node != nullptr ? node->path : std::wstring();
}

// --- Test side ---

void FakeLauncherMachine::AddDirectory(const std::wstring& path) {
  // Creates each missing ancestor, starting at the first name after the drive; the drive root
  // itself comes from the constructor. Existing nodes are left as they are. For example, "C:\A\B"
  // with C:\A present creates only C:\A\B.
  const Resolved r = Resolve(path, true);
  std::vector<std::wstring> parts = Split(r.display);
  for (std::size_t i = 2; i <= parts.size(); ++i) {
    const std::vector<std::wstring> prefix(parts.begin(), parts.begin() + static_cast<long>(i));
    const std::wstring key = Fold(Join(prefix));
    if (Find(key) == nullptr) {
      Node& node = nodes_[key];
      node.path = Join(prefix);
      node.attributes = kAttributeDirectory;
      node.id = nextNodeId_++;
      node.owner = token.userSid;
    }
  }
}

void FakeLauncherMachine::AddFile(const std::wstring& path, std::string data,
                                  std::uint32_t attributes) {
  // The folders are made first. The file is then created under a second resolution that sees them,
  // replacing any node already at that key, with the directory bit removed from its attributes.
  const std::wstring display = Resolve(path, true).display;
  AddDirectory(display.substr(0, display.rfind(L'\\')));
  Create(Resolve(path, true), attributes & ~kAttributeDirectory).data = std::move(data);
}

// The target folder is made first. The link's own name is resolved without following its last
// component, so a link already at that path is replaced rather than its target. linkTarget holds
// the target's folded key.
void FakeLauncherMachine::AddDirectoryLink(const std::wstring& path, const std::wstring& target) {
  AddDirectory(target);
  const Resolved r = Resolve(path, false);
  AddDirectory(r.display.substr(0, r.display.rfind(L'\\')));
  Node& node = Create(r, kAttributeDirectory | kAttributeReparsePoint);
  node.linkTarget = Resolve(target, true).key;
}

// The target is not created. A link to a missing target dangles, and Resolve then continues from
// the target's key text.
void FakeLauncherMachine::AddFileLink(const std::wstring& path, const std::wstring& target) {
  const Resolved r = Resolve(path, false);
  AddDirectory(r.display.substr(0, r.display.rfind(L'\\')));
  Node& node = Create(r, kAttributeArchive | kAttributeReparsePoint);
  node.linkTarget = Resolve(target, true).key;
}

// Marks the node as held by another program. OpenFile and replacing then fail with a sharing
// violation, as does opening the entry for removal. A missing path is ignored here and in the
// setters below.
void FakeLauncherMachine::HoldOpen(const std::wstring& path, bool held) {
  if (Node* node = Find(Resolve(path, false).key)) node->heldByOther = held;
}

void FakeLauncherMachine::HoldOpenFor(const std::wstring& path, std::uint32_t releaseAfterMs) {
  if (Node* node = Find(Resolve(path, false).key)) {
    node->heldByOther = true;
    // The release time is on the pausedMs clock, which only Pause advances. For example, with
    // pausedMs 100 and releaseAfterMs 50, the hold ends at the first Pause that brings pausedMs to
    // 150 or more. A computed time of 0 is never released by Pause.
    node->heldUntilMs = pausedMs + releaseAfterMs;
  }
}

// Models a holder that allows deletion: MarkForRemoval still succeeds, but the node stays until
// the hold ends. releaseAfterMs = 0 means Pause never ends the hold.
void FakeLauncherMachine::HoldOpenSharingDelete(const std::wstring& path,
                                                std::uint32_t releaseAfterMs) {
  if (Node* node = Find(Resolve(path, false).key)) {
    node->heldSharingDelete = true;
    node->releaseAtMs = releaseAfterMs == 0 ? 0 : pausedMs + releaseAfterMs;
  }
}

void FakeLauncherMachine::DenyAccess(const std::wstring& path) {
  // Among the operations shown here, only OpenEntry looks at this flag; it then fails with
  // kErrorAccessDenied.
  if (Node* node = Find(Resolve(path, false).key)) node->denied = true;
}

void FakeLauncherMachine::SetOwner(const std::wstring& path, const std::wstring& sid) {
  if (Node* node = Find(Resolve(path, false).key)) node->owner = sid;
}

std::wstring FakeLauncherMachine::OwnerOf(const std::wstring& path) const {
  const Node* node = Find(Resolve(path, false).key);
  return node != nullptr ? node->owner : std::wstring();
}

// Planted levels come into being one at a time, as OpenEntry opens each of them.
void FakeLauncherMachine::AddDeepTree(const std::wstring& path, std::uint64_t depth,
                                      const std::wstring& name) {
  AddDirectory(path);
  Node* node = Find(Resolve(path, false).key);
  node->deepBelow = depth;
  node->deepName = name;
}

void FakeLauncherMachine::SetFileData(const std::wstring& path, std::string data) {
  // Follows links, so the data goes to the link's target.
  if (Node* node = Find(Resolve(path, true).key)) node->data = std::move(data);
}

// Test-side removal with no fault and no handle checks. A link is removed as itself, together with
// everything below it. Handles that still name these keys later find no node.
void FakeLauncherMachine::Remove(const std::wstring& path) {
  const std::wstring key = Resolve(path, false).key;
  const std::wstring prefix = key + L"\\";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == key || it->first.compare(0, prefix.size(), prefix) == 0) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
}

bool FakeLauncherMachine::Exists(const std::wstring& path) const {
  // The last name is not followed, so a dangling link still counts as existing.
  const Resolved r = Resolve(path, false);
  return r.error == 0 && Find(r.key) != nullptr;
}

bool FakeLauncherMachine::IsDirectory(const std::wstring& path) const {
  const Node* node = Find(Resolve(path, false).key);
  return node != nullptr && node->IsDirectory();
}

std::optional<std::string> FakeLauncherMachine::FileData(const std::wstring& path) const {
  const Node* node = Find(Resolve(path, true).key);
  if (node == nullptr || node->IsDirectory()) return std::nullopt;
  return node->data;
}

SecurityRef FakeLauncherMachine::SecurityOf(const std::wstring& path) const {
  const Node* node = Find(Resolve(path, false).key);
  return node != nullptr ? node->security : 0;
}

// Real directories end with a backslash, while links (directory links included) and files do not.
// The order is folded-key order.
std::vector<std::wstring> FakeLauncherMachine::AllPaths() const {
  std::vector<std::wstring> paths;
  for (const auto& [key, node] : nodes_) {
    paths.push_back(node.IsDirectory() && !node.linkTarget ? node.path + L"\\" : node.path);
  }
  return paths;
}

// The node at cwdKey_ must exist; std::map::at throws otherwise.
std::wstring FakeLauncherMachine::CurrentDirectory() const { return nodes_.at(cwdKey_).path; }

// --- Process start ---

bool FakeLauncherMachine::SplitCommandLine(std::vector<std::wstring>* arguments) {
  if (Faulted(Op::kSplitCommandLine)) return false;
  *arguments = commandLine;
  return true;
}

bool FakeLauncherMachine::QueryDisplay(DisplayFacts* facts) {
  if (Faulted(Op::kQueryDisplay)) return false;
  *facts = display;
  return true;
}

InstanceMutex FakeLauncherMachine::CreateInstanceMutex(const std::wstring& name) {
  // Names are compared exactly, letter case included. A repeated name gives kAlreadyExists with
  // the matching last error, and names stay registered for the machine's life.
  if (Faulted(Op::kCreateInstanceMutex, name)) return InstanceMutex::kFailed;
  if (std::find(mutexes.begin(), mutexes.end(), name) != mutexes.end()) {
    lastError_ = kErrorAlreadyExists;
    return InstanceMutex::kAlreadyExists;
  }
  mutexes.push_back(name);
  return InstanceMutex::kCreated;
}

IconRef FakeLauncherMachine::LoadOwnIcon(int id, IconSize) {
  if (Faulted(Op::kLoadOwnIcon)) return 0;
  // Only ids listed in icons load. The icon size is ignored, and the ref is kIconBase plus the id.
  if (std::find(icons.begin(), icons.end(), id) == icons.end()) {
    lastError_ = kErrorResourceNotFound;
    return 0;
  }
  return kIconBase + static_cast<IconRef>(id);
}

// --- Resources ---

ResourceRef FakeLauncherMachine::FindFileResource(int id) {
  if (Faulted(Op::kFindFileResource)) return 0;
  if (resources_.count(id) == 0) {
    lastError_ = kErrorResourceNotFound;
    return 0;
  }
  return kResourceBase + static_cast<std::uintptr_t>(id);
}

LoadedResource FakeLauncherMachine::LoadResource(ResourceRef resource) {
  if (Faulted(Op::kLoadResource)) return 0;
  // For refs below the base the subtraction wraps, so the range check rejects those whatever id it
  // yields.
  const int id = static_cast<int>(resource - kResourceBase);
  if (resource < kResourceBase || resources_.count(id) == 0) {
    lastError_ = kErrorInvalidHandle;
    return 0;
  }
  return kLoadedBase + static_cast<std::uintptr_t>(id);
}

std::uint32_t FakeLauncherMachine::ResourceSize(ResourceRef resource) {
  if (Faulted(Op::kResourceSize)) return 0;
  const auto it = resources_.find(static_cast<int>(resource - kResourceBase));
  if (resource < kResourceBase || it == resources_.end()) {
    lastError_ = kErrorInvalidHandle;
    return 0;
  }
  return static_cast<std::uint32_t>(it->second.size());
}

const unsigned char* FakeLauncherMachine::LockResource(LoadedResource loaded) {
  if (Faulted(Op::kLockResource)) return nullptr;
  const auto it = resources_.find(static_cast<int>(loaded - kLoadedBase));
  if (loaded < kLoadedBase || it == resources_.end()) return nullptr;
  // Points into the stored resource string, which stays valid while that entry of resources_ is
  // unchanged. No last error is set on failure.
  return reinterpret_cast<const unsigned char*>(it->second.data());
}

// --- Files ---

FileRef FakeLauncherMachine::OpenFile(const std::string& name, FileMode mode) {
  // Only kReadOpenExisting reads; every other mode writes.
  const bool write = mode != FileMode::kReadOpenExisting;
  // A new file is created under the name itself: a link there is the name, never followed.
  const Resolved r = Resolve(Widen(name), !write);
  // Checked after resolution, so rules match against the resolved display path, with links already
  // taken into account.
  if (Faulted(Op::kOpenFile, r.display)) return kInvalidHandle;
  Node* node = r.error == 0 ? Find(r.key) : nullptr;
  // kWriteCreateNew refuses any existing node at the name, whether file, directory or link.
  if (node != nullptr && mode == FileMode::kWriteCreateNew) {
    lastError_ = kErrorFileExists;
    return kInvalidHandle;
  }
  if (node != nullptr && mode == FileMode::kWriteReplace) {
    // What carries the name is removed as a name (a link as itself), then created anew.
    const bool folder = node->IsDirectory() && !node->linkTarget;
    // A real directory or a read-only file cannot be replaced. A link is replaced as itself, even
    // when its target is a directory.
    if (folder || (!node->linkTarget && (node->attributes & kAttributeReadOnly) != 0)) {
      lastError_ = kErrorAccessDenied;
      return kInvalidHandle;
    }
    // Any holder blocks replacing: the launcher's own open file, another program, or an entry
    // handle.
    if (node->openHandles > 0 || node->heldByOther || node->entryHandles > 0) {
      lastError_ = kErrorSharingViolation;
      return kInvalidHandle;
    }
    EraseTree(r.key);
    node = nullptr;
  }
  if (node == nullptr) {
    const Node* parent = r.error == 0 ? Find(r.parentKey) : nullptr;
    // A read needs an existing file. A write needs an existing parent directory and a last name,
    // so a drive root cannot be created as a file.
    if (!write || parent == nullptr || !parent->IsDirectory() || r.lastName.empty()) {
      lastError_ = MissingError(r);
      return kInvalidHandle;
    }
    node = &Create(r, kAttributeArchive);
  } else if (node->IsDirectory()) {
    lastError_ = kErrorAccessDenied;
    return kInvalidHandle;
  } else if (node->openHandles > 0 || node->heldByOther) {
    lastError_ = kErrorSharingViolation;
    return kInvalidHandle;
  }
  ++node->openHandles;
  Handle handle(Handle::Kind::kFile);
  handle.key = r.key;
  handle.writable = write;
  return NewHandle(std::move(handle));
}

bool FakeLauncherMachine::WriteFile(FileRef file, const void* data, std::uint32_t size,
                                    std::uint32_t* written) {
  *written = 0;
  // The bytes are copied before the fault check so that the call record and any failed call hold
  // the data.
  const std::string bytes(static_cast<const char*>(data), size);
  if (Faulted(Op::kWriteFile, HandlePath(file), bytes)) return false;
  Handle* handle = FindHandle(file, Handle::Kind::kFile);
  if (handle == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  if (!handle->writable) {
    lastError_ = kErrorAccessDenied;
    return false;
  }
  // writeLimit simulates short writes. With a limit of 3 and size 10, only 3 bytes go in and
  // *written is 3, so the caller must loop for the rest.
  const std::uint32_t count = writeLimit ? std::min(size, *writeLimit) : size;
  // Overwrites in place from the handle's position and extends the data at the end. The position
  // moves only by what was written.
  nodes_.at(handle->key).data.replace(handle->position, count, bytes, 0, count);
  handle->position += count;
  *written = count;
  return true;
}

bool FakeLauncherMachine::ReadFile(FileRef file, void* buffer, std::uint32_t size,
                                   std::uint32_t* read) {
  *read = 0;
  if (Faulted(Op::kReadFile, HandlePath(file))) return false;
  Handle* handle = FindHandle(file, Handle::Kind::kFile);
  if (handle == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  // A handle opened for writing cannot read.
  if (handle->writable) {
    lastError_ = kErrorAccessDenied;
    return false;
  }
  const std::string& data = nodes_.at(handle->key).data;
  // Reading at or past the end returns true with *read 0. For example, 10 bytes of data, position
  // 8 and size 5 give 2 bytes.
  const std::size_t available = data.size() > handle->position ? data.size() - handle->position : 0;
  const std::size_t count = std::min<std::size_t>(size, available);
  std::memcpy(buffer, data.data() + handle->position, count);
  handle->position += count;
  *read = static_cast<std::uint32_t>(count);
  return true;
}

bool FakeLauncherMachine::CloseFile(FileRef file) {
  // The fault is decided first, then the handle is released either way.
  const bool faulted = Faulted(Op::kCloseFile, HandlePath(file));
  return ReleaseHandle(file, Handle::Kind::kFile, faulted);
}

// --- Directories ---

EntryRef FakeLauncherMachine::OpenEntry(EntryRef parent, const std::wstring& name,
                                        EntryAccess access, EntryInfo* info) {
  Resolved r;
  // With no parent handle, a full path is resolved without following its last link. With a parent,
  // the name must be a single plain component joined onto that directory's path.
  if (parent == 0) {
    r = Resolve(name, false);
  } else {
    const Handle* dir = FindHandle(parent, Handle::Kind::kEntry);
    const Node* dirNode = dir != nullptr ? Find(dir->key) : nullptr;
    if (dirNode == nullptr) {
      r.error = kErrorInvalidHandle;
    } else if (name.empty() || name == L"." || name == L".." ||
               name.find_first_of(L"\\/") != std::wstring::npos || !IsValidComponent(name)) {
      r.error = kErrorInvalidName;
    } else {
      r.display = dirNode->path + L"\\" + name;
      r.key = Fold(r.display);
      r.parentKey = dir->key;
      r.lastName = name;
    }
  }
  // The fault check comes after the name is built, so rules see the resolved display path.
  if (Faulted(Op::kOpenEntry, r.display)) return kInvalidHandle;
  Node* node = r.error == 0 ? Find(r.key) : nullptr;
  if (node == nullptr) {
    lastError_ = r.error == kErrorInvalidHandle ? r.error : MissingError(r);
    return kInvalidHandle;
  }
  std::wstring key = r.key;
  // linksOpenThrough decides whether a link opens as its target (the key is replaced) or as
  // itself. Opened as itself, the link lists nothing when read.
  if (node->linkTarget && linksOpenThrough) {
    // Opened through: the handle is the target's, and shows nothing of the link.
    key = *node->linkTarget;
    node = Find(key);
    if (node == nullptr) {
      lastError_ = kErrorFileNotFound;
      return kInvalidHandle;
    }
  }
  if (node->denied) {
    lastError_ = kErrorAccessDenied;
    return kInvalidHandle;
  }
  // Opening for removal is refused while the node has an open file, another holder, an entry
  // handle that does not share delete (as MakeDirectoryInside leaves), or while it is the current
  // directory.
  if (access == EntryAccess::kRemove &&
      (node->openHandles > 0 || node->heldByOther || node->noDeleteShareHandles > 0 ||
       key == cwdKey_)) {
    lastError_ = kErrorSharingViolation;
    return kInvalidHandle;
  }
  // Opening is what grows a planted deep tree by one level.
  MakeDeepLevel(*node);
  ++node->entryHandles;
  info->attributes = node->attributes;
  info->volume = 0x5EED;
  // The file index is the node id, so two handles on one node report the same identity, and a node
  // created anew gets a different one.
  info->fileIndex = node->id;
  Handle handle(Handle::Kind::kEntry);
  handle.key = key;
  return NewHandle(std::move(handle));
}

std::uint32_t FakeLauncherMachine::PathAttributes(const std::wstring& path) {
  const Resolved r = Resolve(path, false);
  // Links are not followed, so a link reports its own attributes, reparse-point bit included.
  if (Faulted(Op::kPathAttributes, r.display)) return kInvalidFileAttributes;
  const Node* node = r.error == 0 ? Find(r.key) : nullptr;
  if (node == nullptr) {
    lastError_ = MissingError(r);
    return kInvalidFileAttributes;
  }
  return node->attributes;
}

bool FakeLauncherMachine::ReadEntries(EntryRef directory, std::vector<FindEntry>* entries) {
  entries->clear();
  if (Faulted(Op::kReadEntries, HandlePath(directory))) return false;
  Handle* handle = FindHandle(directory, Handle::Kind::kEntry);
  const Node* node = handle != nullptr ? Find(handle->key) : nullptr;
  if (node == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  if (!node->IsDirectory()) {
    lastError_ = kErrorInvalidParameter;  // a file has no entries
    return false;
  }
  // The listing is taken once per handle, on its first read, so entries created or removed
  // afterwards are not seen through that handle.
  if (!handle->listed) {
    // A link lists nothing of its target.
    handle->entries = Children(handle->key, true);
    handle->listed = true;
  }
  // One entry per call, so that a fault can fall between any two.
  if (handle->next >= handle->entries.size()) {
    lastError_ = kErrorNoMoreFiles;
    return false;
  }
  entries->push_back(handle->entries[handle->next++]);
  return true;
}

bool FakeLauncherMachine::EntryOwner(EntryRef entry, std::wstring* sid) {
  if (Faulted(Op::kEntryOwner, HandlePath(entry))) return false;
  const Handle* handle = FindHandle(entry, Handle::Kind::kEntry);
  const Node* node = handle != nullptr ? Find(handle->key) : nullptr;
  if (node == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  *sid = node->owner;
  return true;
}

bool FakeLauncherMachine::MarkForRemoval(EntryRef entry, Removal removal) {
  if (Faulted(Op::kMarkForRemoval, HandlePath(entry))) return false;
  Handle* handle = FindHandle(entry, Handle::Kind::kEntry);
  Node* node = handle != nullptr ? Find(handle->key) : nullptr;
  if (node == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  // POSIX removal is available only when posixRemoval is set; otherwise it fails with
  // kErrorInvalidParameter.
  if (removal == Removal::kPosix && !posixRemoval) {
    lastError_ = kErrorInvalidParameter;
    return false;
  }
  if (!node->linkTarget) {  // a link goes as it is; its target is never looked at
    if ((node->attributes & kAttributeReadOnly) != 0) {
      lastError_ = kErrorAccessDenied;
      return false;
    }
    // HasChildren also counts planted deep levels, so a planted folder stays non-empty until every
    // level has been made and removed.
    if (node->IsDirectory() && HasChildren(handle->key)) {
      lastError_ = kErrorDirNotEmpty;
      return false;
    }
  }
  // POSIX removal erases at once, whatever handles remain; those handles then find no node. The
  // other kind waits until the last entry handle closes and no delete-sharing holder remains.
  if (removal == Removal::kPosix) {
    EraseTree(handle->key);  // the name goes now, whoever still holds the object
  } else {
    node->removalPending = true;
  }
  return true;
}

bool FakeLauncherMachine::CloseEntry(EntryRef entry) {
  const bool faulted = Faulted(Op::kCloseEntry, HandlePath(entry));
  return ReleaseHandle(entry, Handle::Kind::kEntry, faulted);
}

bool FakeLauncherMachine::MakeDirectory(const std::string& path, SecurityRef security) {
  // Links are followed, and anything existing at the name gives kErrorAlreadyExists. The parent
  // must be an existing directory.
  const Resolved r = Resolve(Widen(path), true);
  if (Faulted(Op::kMakeDirectory, r.display)) return false;
  if (r.error != 0) {
    lastError_ = r.error;
    return false;
  }
  if (Find(r.key) != nullptr) {
    lastError_ = kErrorAlreadyExists;
    return false;
  }
  const Node* parent = Find(r.parentKey);
  if (parent == nullptr || !parent->IsDirectory()) {
    lastError_ = kErrorPathNotFound;
    return false;
  }
  Node& made = Create(r, kAttributeDirectory);
  made.security = security;
  // Directories made with kFakeAdminSecurity are owned by kAdministrators; all others are owned by
  // the token's user.
  made.owner = security == kFakeAdminSecurity ? kAdministrators : token.userSid;
  return true;
}

EntryRef FakeLauncherMachine::MakeDirectoryInside(EntryRef parent, const std::wstring& name,
                                                  SecurityRef security, EntryInfo* info) {
  Resolved r;
  const Handle* dir = FindHandle(parent, Handle::Kind::kEntry);
  const Node* dirNode = dir != nullptr ? Find(dir->key) : nullptr;
  if (dirNode == nullptr) {
    r.error = kErrorInvalidHandle;
  } else if (name.empty() || name == L"." || name == L".." ||
             name.find_first_of(L"\\/") != std::wstring::npos || !IsValidComponent(name)) {
    r.error = kErrorInvalidName;
  } else {
    r.display = dirNode->path + L"\\" + name;
    r.key = Fold(r.display);
    r.parentKey = dir->key;
    r.lastName = name;
  }
  if (Faulted(Op::kMakeDirectoryInside, r.display)) return kInvalidHandle;
  if (r.error != 0) {
    lastError_ = r.error;
    return kInvalidHandle;
  }
  // A parent handle on a file gives kErrorDirectory.
  if (!dirNode->IsDirectory()) {
    lastError_ = kErrorDirectory;
    return kInvalidHandle;
  }
  if (Find(r.key) != nullptr) {
    lastError_ = kErrorAlreadyExists;
    return kInvalidHandle;
  }
  Node& made = Create(r, kAttributeDirectory);
  made.security = security;
  made.owner = security == kFakeAdminSecurity ? kAdministrators : token.userSid;
  // The new directory comes back already open, through an entry handle that does not share delete.
  // Opening it for removal fails with a sharing violation until this handle is closed.
  ++made.entryHandles;
  ++made.noDeleteShareHandles;
  info->attributes = made.attributes;
  info->volume = 0x5EED;
  info->fileIndex = made.id;
  Handle handle(Handle::Kind::kEntry);
  handle.key = r.key;
  handle.noDeleteShare = true;
  return NewHandle(std::move(handle));
}

bool FakeLauncherMachine::ChangeDirectory(const std::wstring& path) {
  const Resolved r = Resolve(path, true);
  if (Faulted(Op::kChangeDirectory, r.display)) return false;
  const Node* node = r.error == 0 ? Find(r.key) : nullptr;
  if (node == nullptr) {
    lastError_ = MissingError(r);
    return false;
  }
  if (!node->IsDirectory()) {
    lastError_ = kErrorDirectory;
    return false;
  }
  // Links are followed, so the current directory becomes the target's key, not the link's.
  cwdKey_ = r.key;
  return true;
}

bool FakeLauncherMachine::ChangeDirectoryNarrow(const std::string& path) {
  // Same as ChangeDirectory once the narrow path has been widened byte by byte.
  const Resolved r = Resolve(Widen(path), true);
  if (Faulted(Op::kChangeDirectoryNarrow, r.display)) return false;
  const Node* node = r.error == 0 ? Find(r.key) : nullptr;
  if (node == nullptr) {
    lastError_ = MissingError(r);
    return false;
  }
  if (!node->IsDirectory()) {
    lastError_ = kErrorDirectory;
    return false;
  }
  cwdKey_ = r.key;
  return true;
}

std::uint32_t FakeLauncherMachine::TempPath(std::uint32_t capacity, std::wstring* path) {
  if (Faulted(Op::kTempPath)) return 0;
  if (!tempPath_) {
    lastError_ = kErrorFileNotFound;
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(tempPath_->size());
  // capacity must hold the path plus a terminator. If it is too small, the needed size is returned
  // and path is untouched; on success the length without the terminator comes back. For a path of
  // length 4, capacity 4 returns 5 and capacity 5 returns 4.
  if (length + 1 > capacity) return length + 1;
  *path = *tempPath_;
  return length;
}

// --- Errors ---

std::uint32_t FakeLauncherMachine::LastError() {
  const std::uint32_t current = lastError_;
  // The value is read before Faulted, because a firing rule overwrites lastError_. A fault makes
  // LastError report the injected error instead of the real one.
  if (Faulted(Op::kLastError)) return lastError_;  // the injected error
  return current;
}

// --- Setup program ---

std::uint32_t FakeLauncherMachine::SystemDirectory(std::uint32_t capacity, std::wstring* path) {
  if (Faulted(Op::kSystemDirectory)) return 0;
  const std::wstring folder = kSystemFolder;
  const auto length = static_cast<std::uint32_t>(folder.size());
  // Same size protocol as TempPath: the needed size including the terminator when the buffer is
  // too small, the length without it on success.
  if (length + 1 > capacity) return length + 1;
  *path = folder;
  return length;
}

bool FakeLauncherMachine::StartProgram(const std::wstring& application,
                                       const std::wstring& commandLine,
                                       const std::wstring& directory, bool hidden,
                                       ProcessRef* process) {
  const Resolved r = Resolve(application, true);
  if (Faulted(Op::kStartProgram, r.display)) return false;
  const Node* node = r.error == 0 ? Find(r.key) : nullptr;
  // The application must be an existing non-directory. The working directory must be an existing
  // directory, otherwise kErrorDirectory.
  if (node == nullptr || node->IsDirectory()) {
    lastError_ = node == nullptr ? MissingError(r) : kErrorAccessDenied;
    return false;
  }
  const Resolved where = Resolve(directory, true);
  const Node* folder = where.error == 0 ? Find(where.key) : nullptr;
  if (folder == nullptr || !folder->IsDirectory()) {
    lastError_ = kErrorDirectory;
    return false;
  }
  setupRuns.push_back(SetupRun{application, commandLine, directory, hidden});
  Handle handle(Handle::Kind::kProcess);
  // The exit code is taken now, so changing setupExitCode later does not affect this process.
  // GetExitCode reports kStillActive until WaitForProcess has marked it finished.
  handle.exitCode = setupExitCode;
  *process = NewHandle(std::move(handle));
  return true;
}

void FakeLauncherMachine::WaitForProcess(ProcessRef process) {
  if (Faulted(Op::kWaitForProcess)) return;
  Handle* handle = FindHandle(process, Handle::Kind::kProcess);
  if (handle == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return;
  }
  handle->finished = true;
}

bool FakeLauncherMachine::GetExitCode(ProcessRef process, std::uint32_t* exitCode) {
  if (Faulted(Op::kGetExitCode)) return false;
  const Handle* handle = FindHandle(process, Handle::Kind::kProcess);
  if (handle == nullptr) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  *exitCode = handle->finished ? handle->exitCode : kStillActive;
  return true;
}

bool FakeLauncherMachine::CloseProcess(ProcessRef process) {
  // Faulted with no path, so only path-less rules can match. The handle is released even when the
  // close fails.
  const bool faulted = Faulted(Op::kCloseProcess);
  return ReleaseHandle(process, Handle::Kind::kProcess, faulted);
}

// --- Window and boxes ---

bool FakeLauncherMachine::CreateMainWindow(const std::wstring& windowClass,
                                           const std::wstring& title) {
  if (Faulted(Op::kCreateMainWindow)) return false;
  hasMainWindow = true;
  this->windowClass = windowClass;
  windowTitle = title;
  // windowEvents records the order of window calls for tests.
  windowEvents.push_back(WindowEvent::kCreated);
  return true;
}

void FakeLauncherMachine::PostWindowIcon(IconSize size, IconRef icon) {
  // Calls made before CreateMainWindow are still counted and may fault, but leave no event.
  if (Faulted(Op::kPostWindowIcon) || !hasMainWindow) return;
  windowEvents.push_back(WindowEvent::kIconSet);
  iconPosts.push_back(IconPost{size, icon});
}

void FakeLauncherMachine::SetProgressRange(std::int32_t low, std::int32_t high) {
  if (Faulted(Op::kSetProgressRange) || !hasMainWindow) return;
  windowEvents.push_back(WindowEvent::kRangeSet);
  progressRange = {low, high};
}

void FakeLauncherMachine::HideMainWindow() {
  if (Faulted(Op::kHideMainWindow) || !hasMainWindow) return;
  windowEvents.push_back(WindowEvent::kHidden);
}

void FakeLauncherMachine::PostProgress() {
  if (Faulted(Op::kPostProgress) || !hasMainWindow) return;
  windowEvents.push_back(WindowEvent::kProgress);
}

void FakeLauncherMachine::PostDone() {
  if (Faulted(Op::kPostDone) || !hasMainWindow) return;
  windowEvents.push_back(WindowEvent::kDone);
}

void FakeLauncherMachine::ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                                         BoxIcon icon) {
  if (Faulted(Op::kShowMessageBox)) return;
  boxes.push_back(MessageBoxRecord{text, caption, icon});
}

// --- Worker and message loop ---

bool FakeLauncherMachine::StartWorker(std::function<std::uint32_t()> work) {
  if (Faulted(Op::kStartWorker)) return false;
  // The work is only stored here. It runs later, from RunMessageLoop or WaitForWorker.
  work_ = std::move(work);
  workerStarted = true;
  return true;
}

void FakeLauncherMachine::RunMessageLoop() {
  if (Faulted(Op::kRunMessageLoop) || !work_) return;
  // The work is moved out and cleared before it runs, so it runs at most once, whichever of the
  // loop or the wait comes first. Its result is ignored, and it runs on the caller's thread.
  const auto work = std::move(work_);
  work_ = nullptr;
  (void)work();
  workerFinished = true;
  // Marks that the work ran inside the loop and not during the wait.
  finishedInLoop = true;
}

void FakeLauncherMachine::WaitForWorker() {
  (void)Faulted(Op::kWaitForWorker);  // a wait on the own thread's handle cannot fail
  waitedForWorker = true;
  // If the loop has already run the work, the wait only records that it took place.
  if (!work_) return;
  const auto work = std::move(work_);
  work_ = nullptr;
  (void)work();
  workerFinished = true;
}

// --- Clock and security ---

UtcTime FakeLauncherMachine::UtcNow() {
  (void)Faulted(Op::kUtcNow);
  // The clock is scripted and never advances by itself.
  return clock;
}

void FakeLauncherMachine::Pause(std::uint32_t milliseconds) {
  (void)Faulted(Op::kPause);  // Sleep cannot fail
  // Advances the fake clock and ends every timed hold that it has reached.
  pausedMs += milliseconds;
  std::vector<std::wstring> released;
  for (auto& [key, node] : nodes_) {
    if (node.heldByOther && node.heldUntilMs != 0 && node.heldUntilMs <= pausedMs) {
      node.heldByOther = false;
      node.heldUntilMs = 0;
    }
    if (node.heldSharingDelete && node.releaseAtMs != 0 && node.releaseAtMs <= pausedMs) {
      node.heldSharingDelete = false;
      released.push_back(key);
    }
  }
  // Removals run after the loop, because RemoveIfUnheld erases map entries, which would break the
  // iteration over nodes_.
  for (const std::wstring& key : released) RemoveIfUnheld(key);
}

bool FakeLauncherMachine::QueryToken(TokenFacts* facts) {
  if (Faulted(Op::kQueryToken)) return false;
  *facts = token;
  return true;
}

SecurityRef FakeLauncherMachine::BuildWorkDirSecurity(WorkDirAccess access) {
  if (Faulted(Op::kBuildWorkDirSecurity)) return 0;
  // Records the requested access and returns one of two fake refs. MakeDirectory later turns
  // kFakeAdminSecurity into an owner of kAdministrators.
  builtAccess = access;
  return access == WorkDirAccess::kSystemAndAdministrators ? kFakeAdminSecurity
                                                           : kFakeUserSecurity;
}

}  // namespace launcher::fake
