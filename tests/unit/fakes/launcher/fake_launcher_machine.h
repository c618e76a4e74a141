// An in-memory machine behind the launcher's seam: its command line, named mutexes and icons,
// its own resources, a drive with Windows file semantics, the temporary path, a shell that runs
// scripted setup programs, the main window with its posts, the worker and the message loop, the
// message boxes, a settable UTC clock, open-handle counting, and fault injection on every
// operation (fail the Nth call, once or from then on).
//
// File-system semantics, as the launcher meets them on Windows:
// - names compare case-insensitively (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
//   letters, as the file system pairs them), '/' and '\' both separate, "." and ".."
//   are resolved lexically, relative names resolve against the current directory, a name that
//   starts with a separator against the current drive's root; narrow names are widened byte for
//   byte (Latin-1);
// - a component holding one of <>:"|?* or a control character is an invalid name (123);
// - files are opened without sharing: a second open or a delete of an open file fails with 32,
//   as does anything on a file "another process" holds open (HoldOpen);
// - a link (reparse point) is followed when it is an inner component of a path, never when it
//   is the last component of an entry opened with OpenEntry (which acts on the link itself),
//   unless linksOpenThrough is set: then OpenEntry opens a link's target, as this project's Wine
//   does, and only the name's attributes (listing, PathAttributes) show the link;
//   OpenEntry inside a parent entry looks the one name up in the very directory that handle
//   holds (a handle names a path: replacing what lies there, e.g. by a link, changes what the
//   handle sees, as when a directory held open is turned into a junction);
// - an entry marked for removal the classic way goes when its last handle is closed (its own and
//   another process's, HoldOpenSharingDelete); marked the POSIX way its name goes
//   at once (87 when posixRemoval is off); a directory with anything in it cannot be marked
//   (145), nor a read-only file (5); opening an entry for removal fails with 32 on a file open
//   without sharing, on a directory held open without delete sharing (MakeDirectoryInside) and
//   on the current directory, and with 5 on a node that shuts the account out (DenyAccess);
// - every node has an owner: the account of the token for what tests add, Administrators for
//   what is created with the SYSTEM-and-Administrators security;
// - Pause advances a virtual clock, on which another process's handle can be let go
//   (HoldOpenFor, HoldOpenSharingDelete);
// - AddDeepTree plants a chain of directories of any depth, made one level at a time as the
//   launcher opens them, so that a tree deeper than memory allows can be planted;
// - read-only files cannot be deleted or replaced (5); a directory that is not empty cannot be
//   removed (145), nor the current directory (32); a listing returns "." and ".." first (except
//   at a drive root), then the entries in name order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher_platform.h"

namespace launcher::fake {

// One enumerator per seam operation, in the seam's order.
enum class Op {
  kSplitCommandLine,
  kQueryDisplay,
  kCreateInstanceMutex,
  kLoadOwnIcon,
  kFindFileResource,
  kLoadResource,
  kResourceSize,
  kLockResource,
  kOpenFile,
  kWriteFile,
  kReadFile,
  kCloseFile,
  kOpenEntry,
  kPathAttributes,
  kReadEntries,
  kEntryOwner,
  kMarkForRemoval,
  kCloseEntry,
  kMakeDirectory,
  kMakeDirectoryInside,
  kChangeDirectory,
  kChangeDirectoryNarrow,
  kTempPath,
  kLastError,
  kSystemDirectory,
  kStartProgram,
  kWaitForProcess,
  kGetExitCode,
  kCloseProcess,
  kCreateMainWindow,
  kPostWindowIcon,
  kSetProgressRange,
  kHideMainWindow,
  kPostProgress,
  kPostDone,
  kShowMessageBox,
  kStartWorker,
  kRunMessageLoop,
  kWaitForWorker,
  kUtcNow,
  kPause,
  kQueryToken,
  kBuildWorkDirSecurity,
};

const char* OpName(Op op);

// One seam call as the machine saw it: the path it named (for handle operations, the open
// file's path) and, for writes, the bytes offered.
struct Call {
  Op op;
  std::wstring path;
  std::string data;
};

// What happened to the main window, in order: created, an icon set (see iconPosts), the bar's
// range set, hidden, a progress post, the done post.
enum class WindowEvent { kCreated, kIconSet, kRangeSet, kHidden, kProgress, kDone };

struct IconPost {
  IconSize size;
  IconRef icon;
  bool operator==(const IconPost&) const = default;
};

struct MessageBoxRecord {
  std::wstring text;
  std::wstring caption;
  BoxIcon icon;
  bool operator==(const MessageBoxRecord&) const = default;
};

struct SetupRun {
  std::wstring application;  // as given to StartProgram
  std::wstring commandLine;
  std::wstring directory;    // the current directory the program started in
  bool hidden;               // started with SW_HIDE
};

// What BuildWorkDirSecurity gives for each descriptor.
inline constexpr SecurityRef kFakeUserSecurity = 0x5EC0;   // kUserAndAdministrators
inline constexpr SecurityRef kFakeAdminSecurity = 0x5EC1;  // kSystemAndAdministrators
inline constexpr wchar_t kFakeAccount[] = L"S-1-5-21-3623811015-3361044348-30300820-1013";
inline constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
inline constexpr wchar_t kSystem[] = L"S-1-5-18";

class FakeLauncherMachine final : public Platform {
 public:
  // Drive C: with the temporary directory kDefaultTempPath, which is also the current directory.
  FakeLauncherMachine();

  static constexpr const wchar_t* kDefaultTempPath = L"C:\\Users\\admin\\AppData\\Local\\Temp\\";

  // --- Faults ---
  // A failed operation returns its failure value, leaves `error` for LastError and has no
  // effect. Operations without a failure value: LastError returns `error`; the window, box and
  // wait operations do nothing; the message loop ends at once without running the worker (as
  // when GetMessageW fails at its first call); UtcNow is unaffected. A failed close still releases the handle
  // (as CloseHandle on a valid handle does), so a fault there leaks nothing.
  // Counting starts when the fault is armed: n = 1 is the next matching call.
  // Fails the n-th seam call of any kind.
  void FailCall(std::uint64_t n, std::uint32_t error, bool fromThenOn = false);
  // Fails the n-th call of one operation; with pathEnd, only calls whose path (for handle
  // operations, the open file's path) ends with it, compared case-insensitively, are counted.
  void FailOp(Op op, std::uint64_t n, std::uint32_t error, bool fromThenOn = false,
              std::wstring pathEnd = {});
  void ClearFaults() { rules_.clear(); }
  // The calls that were failed, in order.
  const std::vector<Call>& FaultedCalls() const { return faulted_; }
  std::uint64_t CallCount() const { return calls_; }
  std::uint64_t CallCount(Op op) const;
  // Called at the start of every seam call, before fault injection.
  std::function<void(const Call&)> onCall;

  // --- Process start ---
  // The command line as split into arguments, the program path first.
  std::vector<std::wstring> commandLine{L"C:\\Downloads\\ZorvanFix.exe"};
  // The session and window station of the process.
  DisplayFacts display{1, true};
  // The names of the mutexes that exist (another instance's included); CreateInstanceMutex adds
  // the one it creates.
  std::vector<std::wstring> mutexes;
  // The executable's icon resources, by identifier; LoadOwnIcon gives kIconBase + id for them.
  std::vector<int> icons{106, 107};
  static constexpr IconRef kIconBase = 0x1C00;

  // --- Resources ---
  void SetResource(int id, std::string bytes) { resources_[id] = std::move(bytes); }
  void RemoveResource(int id) { resources_.erase(id); }

  // --- Files and directories (test side) ---
  void AddDirectory(const std::wstring& path);  // with its missing parents
  void AddFile(const std::wstring& path, std::string data,
               std::uint32_t attributes = kAttributeArchive);
  void AddDirectoryLink(const std::wstring& path, const std::wstring& target);
  void AddFileLink(const std::wstring& path, const std::wstring& target);
  void HoldOpen(const std::wstring& path, bool held = true);  // by another process, no sharing
  // As HoldOpen, until `releaseAfterMs` of paused time have passed.
  void HoldOpenFor(const std::wstring& path, std::uint32_t releaseAfterMs);
  // Held open by another process that shares deletion (an indexer, a scanner): a classic
  // removal stays pending until it lets go, which it does after `releaseAfterMs` of paused time
  // (never when 0).
  void HoldOpenSharingDelete(const std::wstring& path, std::uint32_t releaseAfterMs = 0);
  // Shuts the account out of the node: it cannot be opened (5), though its name can be seen.
  void DenyAccess(const std::wstring& path);
  void SetOwner(const std::wstring& path, const std::wstring& sid);
  std::wstring OwnerOf(const std::wstring& path) const;
  // A directory at `path` with a chain of `depth` directories named `name` below it.
  void AddDeepTree(const std::wstring& path, std::uint64_t depth, const std::wstring& name = L"d");
  void SetFileData(const std::wstring& path, std::string data);
  void Remove(const std::wstring& path);  // a node and everything below it
  bool Exists(const std::wstring& path) const;
  bool IsDirectory(const std::wstring& path) const;
  std::optional<std::string> FileData(const std::wstring& path) const;
  SecurityRef SecurityOf(const std::wstring& path) const;  // given when the launcher made it
  // Every node's full path (directories end in '\'), in name order.
  std::vector<std::wstring> AllPaths() const;
  std::wstring CurrentDirectory() const;
  // nullopt: GetTempPathW gives nothing (0).
  void SetTempPath(std::optional<std::wstring> path) { tempPath_ = std::move(path); }

  // --- System ---
  static constexpr const wchar_t* kSystemFolder = L"C:\\Windows\\system32";
  bool posixRemoval = true;        // the system has POSIX removal
  bool linksOpenThrough = false;   // OpenEntry opens a link's target (as Wine does)
  TokenFacts token{kFakeAccount, true};
  std::optional<WorkDirAccess> builtAccess;  // what BuildWorkDirSecurity was asked for
  std::uint64_t pausedMs = 0;      // the virtual clock that Pause advances

  // --- Setup program ---
  std::uint32_t setupExitCode = 0;
  std::vector<SetupRun> setupRuns;

  // --- Window and boxes ---
  // True once CreateMainWindow succeeded (tests of the worker alone set it themselves).
  bool hasMainWindow = false;
  std::wstring windowClass;  // as given to CreateMainWindow
  std::wstring windowTitle;
  std::vector<WindowEvent> windowEvents;
  std::vector<IconPost> iconPosts;
  std::optional<std::pair<std::int32_t, std::int32_t>> progressRange;
  std::vector<MessageBoxRecord> boxes;

  // --- Worker and message loop ---
  // StartWorker keeps the work; RunMessageLoop runs it to its end, as if its thread ran while
  // the loop waited for the done post, then returns. A failed RunMessageLoop ends at once, before
  // the worker has run at all (GetMessageW failing while the thread is at its start).
  // WaitForWorker runs what the loop left of the work (the thread carrying on after the loop
  // ended) and returns at its end.
  bool workerStarted = false;
  bool workerFinished = false;
  bool finishedInLoop = false;    // the worker had ended when RunMessageLoop returned
  bool waitedForWorker = false;   // WaitForWorker was called after the loop

  // --- Clock ---
  UtcTime clock{2012, 9, 25, 18, 2, 50};

  // --- Writes ---
  // When set, a write stores at most this many bytes and still succeeds (a short write).
  std::optional<std::uint32_t> writeLimit;

  // --- Handles ---
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }

  // --- Platform ---
  bool SplitCommandLine(std::vector<std::wstring>* arguments) override;
  bool QueryDisplay(DisplayFacts* facts) override;
  InstanceMutex CreateInstanceMutex(const std::wstring& name) override;
  IconRef LoadOwnIcon(int id, IconSize size) override;
  ResourceRef FindFileResource(int id) override;
  LoadedResource LoadResource(ResourceRef resource) override;
  std::uint32_t ResourceSize(ResourceRef resource) override;
  const unsigned char* LockResource(LoadedResource loaded) override;
  FileRef OpenFile(const std::string& name, FileMode mode) override;
  bool WriteFile(FileRef file, const void* data, std::uint32_t size,
                 std::uint32_t* written) override;
  bool ReadFile(FileRef file, void* buffer, std::uint32_t size, std::uint32_t* read) override;
  bool CloseFile(FileRef file) override;
  EntryRef OpenEntry(EntryRef parent, const std::wstring& name, EntryAccess access,
                     EntryInfo* info) override;
  std::uint32_t PathAttributes(const std::wstring& path) override;
  bool ReadEntries(EntryRef directory, std::vector<FindEntry>* entries) override;
  bool EntryOwner(EntryRef entry, std::wstring* sid) override;
  bool MarkForRemoval(EntryRef entry, Removal removal) override;
  bool CloseEntry(EntryRef entry) override;
  bool MakeDirectory(const std::string& path, SecurityRef security) override;
  EntryRef MakeDirectoryInside(EntryRef parent, const std::wstring& name, SecurityRef security,
                               EntryInfo* info) override;
  bool ChangeDirectory(const std::wstring& path) override;
  bool ChangeDirectoryNarrow(const std::string& path) override;
  std::uint32_t TempPath(std::uint32_t capacity, std::wstring* path) override;
  std::uint32_t LastError() override;
  std::uint32_t SystemDirectory(std::uint32_t capacity, std::wstring* path) override;
  bool StartProgram(const std::wstring& application, const std::wstring& commandLine,
                    const std::wstring& directory, bool hidden, ProcessRef* process) override;
  void WaitForProcess(ProcessRef process) override;
  bool GetExitCode(ProcessRef process, std::uint32_t* exitCode) override;
  bool CloseProcess(ProcessRef process) override;
  bool CreateMainWindow(const std::wstring& windowClass, const std::wstring& title) override;
  void PostWindowIcon(IconSize size, IconRef icon) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void HideMainWindow() override;
  void PostProgress() override;
  void PostDone() override;
  void ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                      BoxIcon icon) override;
  bool StartWorker(std::function<std::uint32_t()> work) override;
  void RunMessageLoop() override;
  void WaitForWorker() override;
  UtcTime UtcNow() override;
  void Pause(std::uint32_t milliseconds) override;
  bool QueryToken(TokenFacts* facts) override;
  SecurityRef BuildWorkDirSecurity(WorkDirAccess access) override;

 private:
  struct Node {
    std::wstring path;  // full display path
    std::uint32_t attributes = 0;
    std::string data;
    std::optional<std::wstring> linkTarget;  // key of the target, for a link
    int openHandles = 0;
    int entryHandles = 0;
    bool removalPending = false;
    std::uint64_t id = 0;
    bool heldByOther = false;
    std::uint64_t heldUntilMs = 0;        // when heldByOther ends (0: when the test says)
    bool heldSharingDelete = false;       // by another process, deletion shared
    std::uint64_t releaseAtMs = 0;        // when that process lets go (0: never)
    int noDeleteShareHandles = 0;         // the launcher's, from MakeDirectoryInside
    bool denied = false;
    std::wstring owner = kFakeAccount;
    std::uint64_t deepBelow = 0;          // levels of AddDeepTree not yet made below it
    std::wstring deepName;
    SecurityRef security = 0;
    bool IsDirectory() const { return (attributes & kAttributeDirectory) != 0; }
  };
  struct Handle {
    enum class Kind { kFile, kEntry, kProcess };
    explicit Handle(Kind k) : kind(k) {}
    Kind kind;
    std::wstring key;  // file, entry
    bool writable = false;
    std::size_t position = 0;
    bool listed = false;             // entry: its listing was taken
    bool noDeleteShare = false;      // entry: from MakeDirectoryInside
    std::vector<FindEntry> entries;
    std::size_t next = 0;
    std::uint32_t exitCode = 0;  // process
    bool finished = false;
  };
  struct Rule {
    std::optional<Op> op;
    std::wstring pathEnd;  // folded
    std::uint64_t n;
    std::uint32_t error;
    bool fromThenOn;
    std::uint64_t seen = 0;
  };
  // A resolved path: the key of the node it names and the key of its parent.
  struct Resolved {
    std::wstring key;
    std::wstring parentKey;  // empty for a drive root
    std::wstring display;
    std::wstring lastName;
    std::uint32_t error = 0;  // 0, or 3 / 123 when the path cannot name anything
  };

  bool Faulted(Op op, std::wstring path = {}, std::string data = {});
  Resolved Resolve(const std::wstring& path, bool followLast) const;
  Node* Find(const std::wstring& key);
  const Node* Find(const std::wstring& key) const;
  bool HasChildren(const std::wstring& key) const;
  std::uint32_t MissingError(const Resolved& r) const;  // 2 or 3
  Node& Create(const Resolved& r, std::uint32_t attributes);
  std::uintptr_t NewHandle(Handle handle);
  Handle* FindHandle(std::uintptr_t ref, Handle::Kind kind);
  bool ReleaseHandle(std::uintptr_t ref, Handle::Kind kind, bool faulted);
  std::vector<FindEntry> Children(const std::wstring& key, bool withDots) const;
  std::wstring HandlePath(std::uintptr_t ref) const;
  void MakeDeepLevel(Node& node);
  void EraseTree(const std::wstring& key);
  void RemoveIfUnheld(const std::wstring& key);

  std::function<std::uint32_t()> work_;
  std::map<int, std::string> resources_;
  std::map<std::wstring, Node> nodes_;
  std::map<std::uintptr_t, Handle> handles_;
  std::uintptr_t nextHandle_ = 0x100;
  std::uint64_t nextNodeId_ = 1;
  std::wstring cwdKey_;
  std::optional<std::wstring> tempPath_;
  std::uint32_t lastError_ = 0;
  std::vector<Rule> rules_;
  std::vector<Call> faulted_;
  std::uint64_t calls_ = 0;
  std::map<Op, std::uint64_t> opCalls_;
};

// Byte-for-byte widening of a narrow name, as the machine reads ANSI names.
std::wstring Widen(const std::string& narrow);

}  // namespace launcher::fake
