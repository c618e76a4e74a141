// The work directory "zorvan_temp" inside the user's temporary directory: entering the
// temporary directory, clearing a tree, creating the directories of a path with the work
// directory's security, and preparing and releasing the work directory of a run.
// EnterTempDirectory and BuildWorkDirSecurity are declared in launcher.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/launcher.h"

namespace launcher {

inline constexpr char kWorkDirBaseName[] = "zorvan_temp";
inline constexpr std::uint32_t kTempPathCapacity = 261;
// Siblings tried when "zorvan_temp" cannot be made this run's own: "zorvan_temp.1" to ".9". They
// lie in the temporary folder too, so "../" from any of them still means that folder.
inline constexpr int kWorkDirSiblings = 9;
// How long a run waits, all names together, for a tree it removed to be gone (a handle that
// another program still holds on it keeps its name until then).
inline constexpr std::uint32_t kRemovalWaitMs = 3000;
inline constexpr std::uint32_t kRemovalPollMs = 50;
// A tree deeper than this is not one the launcher made: its member paths are ANSI paths of at
// most 260 characters.
inline constexpr std::size_t kMaxTreeDepth = 256;

// "zorvan_temp" for 0, "zorvan_temp.n" for n.
std::string WorkDirName(int sibling);
// An ASCII name widened character by character.
std::wstring WidenAscii(std::string_view text);
// folder + name, with a backslash between them unless the folder ends in a separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Removes the tree `name` (one component) inside the open directory `parent`, whose path is
// `parentPath` (ending in a separator), children first, without recursion and with memory
// bounded by kMaxTreeDepth. Returns 0 when it is gone (or was never there), else the Windows
// error code of the first failure; what is not yet removed stays. Never walked into or removed
// through:
// - a link: an entry whose listing, whose name (PathAttributes) or whose handle shows the
//   reparse-point bit; it is removed as itself only when its own handle is the link's
//   (otherwise 681);
// - a folder whose owner is not SYSTEM, Administrators or the run's account (5);
// - a plain file in the tree's own place (267);
// - anything deeper than kMaxTreeDepth (206).
// Every entry is opened inside the directory it was listed from and removed through its handle,
// the POSIX way where the system has it (the name goes at once), else when the handle closes.
std::uint32_t ClearTree(LauncherState& state, EntryRef parent, const std::wstring& parentPath,
                        const std::wstring& name);
// Creates, with state.workDirSecurity, the directory named by every prefix of path that ends
// before a '/'; the part after the last '/' is left alone. Returns 0, or -1 when a creation
// fails with any error other than "already exists". Used for the folders of members, inside the
// fresh work directory.
int CreatePathDirectories(LauncherState& state, std::string_view path);
// Makes a work directory of this run inside the temporary folder at `tempPath` and enters it:
// the temporary folder is held open; "zorvan_temp" is cleared (again while another program's
// handle stops that: 32, 145), awaited until its name is gone (kRemovalWaitMs for all the waits
// together) and created new, held open without delete sharing; when it cannot be
// cleared or created, the siblings are tried in turn, each refusal and the name used written to
// the run log. Returns 0, or 1015 (the last name could not be cleared), 1016 (not created) or
// 1017 (not entered) after writing the run-log line. Fills state.tempDirectory, workDirectory,
// workDirName and tempPath.
std::uint32_t PrepareWorkDirectory(LauncherState& state, const std::wstring& tempPath);
// Closes what PrepareWorkDirectory holds. With `clear`, the work directory is cleared first (its
// tree was left partial by a failure); a refusal is written to the run log. The current directory
// must no longer be the work directory.
void ReleaseWorkDirectory(LauncherState& state, bool clear);

}  // namespace launcher
