// Work directory operations. An old tree is removed through handles only: every entry is opened
// inside the directory handle it was listed from and removed through its own handle; what any
// sign shows to be a link (the listing, the name's attributes, the handle) is never walked into,
// and is removed only where its handle is the link's own. A work directory is only ever one that
// this run has just created, held open until the clean-up step.
#include "extraction/work_directory.h"

#include <vector>

#include "shell/run_log.h"

namespace launcher {
namespace {

constexpr wchar_t kSystemSid[] = L"S-1-5-18";
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";

bool ShowsLink(std::uint32_t attributes) {
  return attributes != kInvalidFileAttributes && (attributes & kAttributeReparsePoint) != 0;
}

bool IsRealDirectory(const EntryInfo& info) {
  return (info.attributes & kAttributeDirectory) != 0 &&
         (info.attributes & kAttributeReparsePoint) == 0;
}

bool IsGoneError(std::uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorPathNotFound;
}

// Marks an open entry for removal: the name goes at once where the system can do that, else when
// the handle closes. 0 or the error of the classic way.
std::uint32_t MarkRemoved(Platform& platform, EntryRef entry) {
  if (platform.MarkForRemoval(entry, Removal::kPosix)) return 0;
  if (platform.MarkForRemoval(entry, Removal::kClassic)) return 0;
  return platform.LastError();
}

// Closes an entry on every return unless it was handed on.
class EntryCloser {
 public:
  EntryCloser(Platform& platform, EntryRef entry) : platform_(platform), entry_(entry) {}
  ~EntryCloser() {
    if (entry_ != kInvalidHandle) (void)platform_.CloseEntry(entry_);
  }
  EntryCloser(const EntryCloser&) = delete;
  EntryCloser& operator=(const EntryCloser&) = delete;
  EntryRef Release() {
    const EntryRef entry = entry_;
    entry_ = kInvalidHandle;
    return entry;
  }

 private:
  Platform& platform_;
  EntryRef entry_;
};

// What an entry turned out to be once opened.
enum class Kind { kGone, kLink, kFile, kDirectory };

// Opens `name` inside `parent` for removal after checking every sign of a link; `path` is its
// full path, `listed` the attributes its parent's listing gave (kInvalidFileAttributes for a
// tree's root). 0 with *kind (and, unless gone, *entry open), or an error code.
std::uint32_t OpenChecked(LauncherState& state, EntryRef parent, const std::wstring& path,
                          const std::wstring& name, std::uint32_t listed, Kind* kind,
                          EntryRef* entry) {
  Platform& platform = state.platform;
  *entry = kInvalidHandle;
  const std::uint32_t before = platform.PathAttributes(path);
  if (before == kInvalidFileAttributes) {
    const std::uint32_t error = platform.LastError();
    if (!IsGoneError(error)) return error;
    *kind = Kind::kGone;
    return 0;
  }
  const bool nameIsLink = ShowsLink(listed) || ShowsLink(before);
  EntryInfo info;
  const EntryRef opened = platform.OpenEntry(parent, name, EntryAccess::kRemove, &info);
  if (opened == kInvalidHandle) {
    const std::uint32_t error = platform.LastError();
    if (!IsGoneError(error)) return error;
    *kind = Kind::kGone;
    return 0;
  }
  EntryCloser closer(platform, opened);
  if ((info.attributes & kAttributeReparsePoint) != 0) {
    *kind = Kind::kLink;  // the handle is the link's own: removing it removes the link
  } else {
    // A name that is a link but whose handle shows no link was opened through: the handle is
    // the target's, and neither it nor anything below it is ours. The name is looked at again
    // after the open too, for a link put in its place between the first look and the open.
    if (nameIsLink || ShowsLink(platform.PathAttributes(path))) return kErrorStoppedOnLink;
    *kind = (info.attributes & kAttributeDirectory) != 0 ? Kind::kDirectory : Kind::kFile;
  }
  *entry = closer.Release();
  return 0;
}

// Whether a folder may be walked: its owner is SYSTEM, Administrators or the run's account.
std::uint32_t CheckOwner(LauncherState& state, EntryRef directory) {
  std::wstring owner;
  if (!state.platform.EntryOwner(directory, &owner)) return state.platform.LastError();
  const bool trusted = owner == kSystemSid || owner == kAdministratorsSid ||
                       (!state.runAccount.empty() && owner == state.runAccount);
  return trusted ? 0 : kErrorAccessDenied;
}

// One open directory of the walk: the entries of its listing not yet handled and where its
// path ends in the walk's path text.
struct Frame {
  EntryRef directory;
  std::size_t pathLength;
  std::vector<FindEntry> batch;
  std::size_t next = 0;
};

// The directories the walk holds open, closed on every return.
class FrameStack {
 public:
  explicit FrameStack(Platform& platform) : platform_(platform) {}
  ~FrameStack() {
    for (const Frame& frame : frames_) (void)platform_.CloseEntry(frame.directory);
  }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;
  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }
  Frame& top() { return frames_.back(); }
  void Push(EntryRef directory, std::size_t pathLength) {
    frames_.push_back(Frame{directory, pathLength, {}, 0});
  }
  // Marks the top directory (now empty) for removal and closes it: 0 or the error.
  std::uint32_t RemoveTop() {
    const EntryRef directory = frames_.back().directory;
    frames_.pop_back();
    const std::uint32_t error = MarkRemoved(platform_, directory);
    (void)platform_.CloseEntry(directory);
    return error;
  }

 private:
  Platform& platform_;
  std::vector<Frame> frames_;
};

// Waits, out of the run's shared budget, until nothing carries `path`: 0 once it is gone or the
// budget is spent (the creation that follows then finds the name taken).
void AwaitGone(LauncherState& state, const std::wstring& path, std::uint32_t* budgetMs) {
  Platform& platform = state.platform;
  for (;;) {
    if (platform.PathAttributes(path) == kInvalidFileAttributes &&
        IsGoneError(platform.LastError())) {
      return;
    }
    if (*budgetMs < kRemovalPollMs) return;
    *budgetMs -= kRemovalPollMs;
    platform.Pause(kRemovalPollMs);
  }
}

// ClearTree on `name` in the temporary folder, tried again out of the run's shared budget while
// it fails because another program still holds something in the tree: a program that the last
// run left behind with its current directory there, a file whose removal another program's
// handle keeps pending. 0 or the last error.
std::uint32_t ClearAwaiting(LauncherState& state, const std::wstring& tempPath,
                            const std::wstring& name, std::uint32_t* budgetMs) {
  for (;;) {
    const std::uint32_t error = ClearTree(state, state.tempDirectory, tempPath, name);
    if ((error != kErrorSharingViolation && error != kErrorDirNotEmpty) ||
        *budgetMs < kRemovalPollMs) {
      return error;
    }
    *budgetMs -= kRemovalPollMs;
    state.platform.Pause(kRemovalPollMs);
  }
}

// Enters the work directory just made and held (`made` as its handle showed it), and checks that
// the directory entered is that one: 0 or -1.
int EnterWorkDirectory(LauncherState& state, const EntryInfo& made) {
  Platform& platform = state.platform;
  if (!IsRealDirectory(made)) return -1;
  if (!platform.ChangeDirectoryNarrow(state.workDirName + "/")) return -1;
  // The current directory is what the members are written into: it must be the very directory
  // made, which cannot be removed, renamed or replaced while it is held.
  EntryInfo current;
  const EntryRef entered = platform.OpenEntry(0, L".", EntryAccess::kInspect, &current);
  if (entered == kInvalidHandle) return -1;
  EntryCloser closeEntered(platform, entered);
  if (!IsRealDirectory(current) || current.volume != made.volume ||
      current.fileIndex != made.fileIndex) {
    return -1;
  }
  return 0;
}

}  // namespace

std::wstring WidenAscii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

std::string WorkDirName(int sibling) {
  std::string name = kWorkDirBaseName;
  if (sibling > 0) name += "." + std::to_string(sibling);
  return name;
}

std::uint32_t EnterTempDirectory(Platform& platform, std::wstring* path) {
  std::wstring text;
  if (platform.TempPath(kTempPathCapacity, &text) == 0) return kResultNoTempPath;
  *path = text;
  if (!platform.ChangeDirectory(text)) return kResultTempDirNotCurrent;
  return kResultSuccess;
}

std::uint32_t ClearTree(LauncherState& state, EntryRef parent, const std::wstring& parentPath,
                        const std::wstring& name) {
  Platform& platform = state.platform;
  std::wstring path = JoinPath(parentPath, name);  // of the entry at hand; one text for the walk

  Kind kind;
  EntryRef root;
  if (const std::uint32_t error =
          OpenChecked(state, parent, path, name, kInvalidFileAttributes, &kind, &root)) {
    return error;
  }
  if (kind == Kind::kGone) return 0;
  EntryCloser closeRoot(platform, root);
  if (kind == Kind::kFile) return kErrorDirectory;  // a plain file in its place is not ours
  if (kind == Kind::kLink) return MarkRemoved(platform, root);
  if (const std::uint32_t error = CheckOwner(state, root)) return error;

  FrameStack frames(platform);
  frames.Push(closeRoot.Release(), path.size());
  while (!frames.empty()) {
    Frame& frame = frames.top();
    if (frame.next == frame.batch.size()) {
      frame.next = 0;
      if (!platform.ReadEntries(frame.directory, &frame.batch)) {
        frame.batch.clear();
        const std::uint32_t error = platform.LastError();
        if (error != kErrorNoMoreFiles) return error;
        if (const std::uint32_t removeError = frames.RemoveTop()) return removeError;
      }
      continue;
    }
    const FindEntry child = frame.batch[frame.next++];
    if (child.name == L"." || child.name == L"..") continue;
    path.resize(frame.pathLength);
    path += L'\\';
    path += child.name;

    EntryRef entry;
    if (const std::uint32_t error =
            OpenChecked(state, frame.directory, path, child.name, child.attributes, &kind, &entry)) {
      return error;
    }
    if (kind == Kind::kGone) continue;
    EntryCloser closeEntry(platform, entry);
    if (kind != Kind::kDirectory) {
      if (const std::uint32_t error = MarkRemoved(platform, entry)) return error;
      continue;
    }
    if (const std::uint32_t error = CheckOwner(state, entry)) return error;
    if (frames.size() >= kMaxTreeDepth) return kErrorFilenameTooLong;
    frames.Push(closeEntry.Release(), path.size());
  }
  return 0;
}

int CreatePathDirectories(LauncherState& state, std::string_view path) {
  std::size_t search = 0;
  for (;;) {
    const std::size_t slash = path.find('/', search);
    if (slash == std::string_view::npos) return 0;
    const std::string prefix(path.substr(0, slash));
    if (!state.platform.MakeDirectory(prefix, state.workDirSecurity) &&
        state.platform.LastError() != kErrorAlreadyExists) {
      return -1;
    }
    search = slash + 1;
  }
}

int BuildWorkDirSecurity(LauncherState& state) {
  TokenFacts token;
  if (!state.platform.QueryToken(&token)) return -1;
  // An elevated or SYSTEM run gives nothing to the same user's programs that run without
  // elevation: they share the token's user, so only SYSTEM and Administrators get the directory,
  // and its High label keeps lower-integrity code from writing into it.
  const bool privileged = token.elevated || token.userSid == kSystemSid;
  const WorkDirAccess access =
      privileged ? WorkDirAccess::kSystemAndAdministrators : WorkDirAccess::kUserAndAdministrators;
  const SecurityRef security = state.platform.BuildWorkDirSecurity(access);
  if (security == 0) return -1;
  state.workDirSecurity = security;
  state.workDirAccess = access;
  state.runAccount = token.userSid;
  return 0;
}

std::uint32_t PrepareWorkDirectory(LauncherState& state, const std::wstring& tempPath) {
  Platform& platform = state.platform;
  state.tempPath = tempPath;
  EntryInfo tempInfo;
  state.tempDirectory = platform.OpenEntry(0, tempPath, EntryAccess::kList, &tempInfo);
  if (state.tempDirectory == kInvalidHandle) {
    LogLine(state, "Cannot create output directory.");
    return kResultCreateWorkDir;
  }

  std::uint32_t waitBudget = kRemovalWaitMs;
  std::uint32_t code = kResultCreateWorkDir;
  for (int sibling = 0; sibling <= kWorkDirSiblings; ++sibling) {
    const std::string name = WorkDirName(sibling);
    const std::wstring wideName = WidenAscii(name);
    if (const std::uint32_t error = ClearAwaiting(state, tempPath, wideName, &waitBudget)) {
      LogValueLine(state, "Cannot clear output directory " + name + ", error ", error);
      code = kResultClearWorkDir;
      continue;
    }
    // A removed tree's name can outlive the removal while another program holds a handle on it.
    AwaitGone(state, JoinPath(tempPath, wideName), &waitBudget);
    EntryInfo made;
    const EntryRef directory = platform.MakeDirectoryInside(state.tempDirectory, wideName,
                                                            state.workDirSecurity, &made);
    if (directory == kInvalidHandle) {
      LogValueLine(state, "Cannot create output directory " + name + ", error ",
                   platform.LastError());
      code = kResultCreateWorkDir;
      continue;
    }
    state.workDirectory = directory;
    state.workDirName = name;
    if (sibling > 0) LogLine(state, "Using output directory " + name + ".");
    if (EnterWorkDirectory(state, made) != 0) {
      LogLine(state, "Cannot change to output directory.");
      return kResultEnterWorkDir;
    }
    return kResultSuccess;
  }
  LogLine(state, code == kResultClearWorkDir ? "Cannot clear output directory."
                                             : "Cannot create output directory.");
  return code;
}

void ReleaseWorkDirectory(LauncherState& state, bool clear) {
  Platform& platform = state.platform;
  if (state.workDirectory != kInvalidHandle) {
    (void)platform.CloseEntry(state.workDirectory);
    state.workDirectory = kInvalidHandle;
    if (clear) {
      if (const std::uint32_t error = ClearTree(state, state.tempDirectory, state.tempPath,
                                                WidenAscii(state.workDirName))) {
        LogValueLine(state, "Cannot clear output directory " + state.workDirName + ", error ",
                     error);
      }
    }
  }
  if (state.tempDirectory != kInvalidHandle) {
    (void)platform.CloseEntry(state.tempDirectory);
    state.tempDirectory = kInvalidHandle;
  }
}

}  // namespace launcher
