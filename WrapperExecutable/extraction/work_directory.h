// The work directory "zorvan_temp" inside the user's temporary directory: entering the
// temporary directory, clearing a tree, creating the directories of a path with the work
// directory's security, and preparing the work directory for a run. EnterTempDirectory and
// BuildWorkDirSecurity are declared in launcher.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/launcher.h"

namespace launcher {

inline constexpr char kWorkDirNarrow[] = "zorvan_temp/";   // to create and enter it
inline constexpr wchar_t kWorkDirWide[] = L"zorvan_temp\\"; // to build the setup program's path
inline constexpr wchar_t kWorkDirTree[] = L"zorvan_temp";   // the tree that is cleared
inline constexpr std::uint32_t kTempPathCapacity = 261;

// Removes the tree at path (relative to the current directory), children first. Returns 0 when
// it is gone (or was never there, or cannot be opened at all), else the Windows error code of the
// first operation that failed; a plain file in its place gives 267 and stays. Every entry is
// opened without following a link, inside the directory it was listed from, and removed through
// its handle: a junction or symbolic link, wherever it is met, is removed as the link itself.
std::uint32_t ClearDirectoryTree(Platform& platform, const std::wstring& path);
// ClearDirectoryTree on "zorvan_temp" in the current directory.
std::uint32_t ClearWorkDirectory(Platform& platform);
// Creates, with state.workDirSecurity, the directory named by every prefix of path that ends
// before a '/'; the part after the last '/' is left alone. Returns 0, or -1 when a creation
// fails with any error other than "already exists". Used for the folders of members, inside the
// fresh work directory.
int CreatePathDirectories(LauncherState& state, std::string_view path);
// Creates "zorvan_temp" with state.workDirSecurity: 0, or -1 when it was not created by this
// call, "already exists" included (a racing creator, a link).
int CreateFreshWorkDirectory(LauncherState& state);
// Enters "zorvan_temp" only when its open handle shows a real directory (no reparse point), and
// checks that the directory entered is that one: 0 or -1.
int EnterWorkDirectory(LauncherState& state);
// Clears, freshly creates and enters the work directory: 0, or 1015, 1016 or 1017 after writing
// the run-log line.
std::uint32_t PrepareWorkDirectory(LauncherState& state);

}  // namespace launcher
