// Work directory operations. An old tree is removed through handles only: every entry is opened
// without following a link, inside the directory handle it was listed from, and removed through
// its own handle, so a link met anywhere (or swapped in after a check) is removed as the link
// itself and never walked into. A work directory is only ever one that this run has just created.
#include "extraction/work_directory.h"

#include <vector>

#include "shell/run_log.h"

namespace launcher {
namespace {

bool IsRealDirectory(const EntryInfo& info) {
  return (info.attributes & kAttributeDirectory) != 0 &&
         (info.attributes & kAttributeReparsePoint) == 0;
}

// Closes an entry on every return.
class EntryCloser {
 public:
  EntryCloser(Platform& platform, EntryRef entry) : platform_(platform), entry_(entry) {}
  ~EntryCloser() {
    if (entry_ != kInvalidHandle) (void)platform_.CloseEntry(entry_);
  }
  EntryCloser(const EntryCloser&) = delete;
  EntryCloser& operator=(const EntryCloser&) = delete;

 private:
  Platform& platform_;
  EntryRef entry_;
};

std::uint32_t RemoveTreeAt(Platform& platform, EntryRef parent, const std::wstring& name,
                           bool top);

// Removes everything inside the open directory: 0 or the first error code. All names are read
// before the first removal, so the listing never sees its own changes.
std::uint32_t RemoveChildren(Platform& platform, EntryRef directory) {
  std::vector<FindEntry> children;
  for (;;) {
    std::vector<FindEntry> batch;
    if (!platform.ReadEntries(directory, &batch)) {
      const std::uint32_t error = platform.LastError();
      if (error != kErrorNoMoreFiles) return error;
      break;
    }
    children.insert(children.end(), batch.begin(), batch.end());
  }
  for (const FindEntry& child : children) {
    if (child.name == L"." || child.name == L"..") continue;
    if (const std::uint32_t error = RemoveTreeAt(platform, directory, child.name, false)) {
      return error;
    }
  }
  return 0;
}

// Removes the entry `name` (inside `parent`, or relative to the current directory when parent is
// 0) with everything below it. What the entry is comes from its open handle, never from the
// listing that named it.
std::uint32_t RemoveTreeAt(Platform& platform, EntryRef parent, const std::wstring& name,
                           bool top) {
  EntryInfo info;
  const EntryRef entry = platform.OpenEntry(parent, name, EntryAccess::kRemove, &info);
  if (entry == kInvalidHandle) {
    // The tree's root that cannot be opened for any reason leaves nothing to clear (a name that
    // is still there is then refused when the work directory is created); an entry gone since
    // it was listed is gone.
    if (top) return 0;
    const std::uint32_t error = platform.LastError();
    return error == kErrorFileNotFound || error == kErrorPathNotFound ? 0 : error;
  }
  EntryCloser closer(platform, entry);
  if ((info.attributes & kAttributeReparsePoint) == 0) {
    if ((info.attributes & kAttributeDirectory) != 0) {
      if (const std::uint32_t error = RemoveChildren(platform, entry)) return error;
    } else if (top) {
      return kErrorDirectory;  // a plain file where the tree should be is not ours to remove
    }
  }
  if (!platform.MarkForRemoval(entry)) return platform.LastError();
  return 0;
}

}  // namespace

std::uint32_t EnterTempDirectory(Platform& platform, std::wstring* path) {
  std::wstring text;
  if (platform.TempPath(kTempPathCapacity, &text) == 0) return kResultNoTempPath;
  *path = text;
  if (!platform.ChangeDirectory(text)) return kResultTempDirNotCurrent;
  return kResultSuccess;
}

std::uint32_t ClearDirectoryTree(Platform& platform, const std::wstring& path) {
  return RemoveTreeAt(platform, 0, path, true);
}

std::uint32_t ClearWorkDirectory(Platform& platform) {
  return ClearDirectoryTree(platform, kWorkDirTree);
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
  const SecurityRef security = state.platform.BuildWorkDirSecurity();
  if (security == 0) return -1;
  state.workDirSecurity = security;
  return 0;
}

int CreateFreshWorkDirectory(LauncherState& state) {
  // The name before the '/' of "zorvan_temp/": only the directory made by this very call is used.
  const std::string name(kWorkDirNarrow, sizeof kWorkDirNarrow - 2);
  return state.platform.MakeDirectory(name, state.workDirSecurity) ? 0 : -1;
}

int EnterWorkDirectory(LauncherState& state) {
  Platform& platform = state.platform;
  EntryInfo made;
  const EntryRef checked = platform.OpenEntry(0, kWorkDirTree, EntryAccess::kInspect, &made);
  if (checked == kInvalidHandle) return -1;
  EntryCloser closeChecked(platform, checked);
  if (!IsRealDirectory(made)) return -1;
  if (!platform.ChangeDirectoryNarrow(kWorkDirNarrow)) return -1;
  // The current directory is what the members are written into: it must be the very directory
  // checked above, while that is still held open.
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

std::uint32_t PrepareWorkDirectory(LauncherState& state) {
  if (ClearWorkDirectory(state.platform) != 0) {
    LogLine(state, "Cannot clear output directory.");
    return kResultClearWorkDir;
  }
  if (CreateFreshWorkDirectory(state) != 0) {
    LogLine(state, "Cannot create output directory.");
    return kResultCreateWorkDir;
  }
  if (EnterWorkDirectory(state) != 0) {
    LogLine(state, "Cannot change to output directory.");
    return kResultEnterWorkDir;
  }
  return kResultSuccess;
}

}  // namespace launcher
