// Fetching a product folder of the update location into a local cache folder, empty at the start
// of each fetch, below a folder in %TEMP% that only administrators can write: a
// folder update location is copied with the file system, a web update location is read through
// its file list "manifest.dat" and fetched file by file over the run's one kept-alive web
// session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace repair {

// The update location in use and the credentials from the command line.
struct UpdateLocation {
  std::optional<std::wstring> cid;  // absent: no update location
  std::optional<std::wstring> username;
  std::optional<std::wstring> password;
};

// ---------------------------------------------------------------------------------------------
// "manifest.dat"

// The stored list cut into lines; a line ends at LF or CR LF (a lone CR stays in the line).
std::vector<std::string> SplitManifestLines(const std::string& bytes);

// The listed path of an entry line: the whole line is a double quote, a dot, the listed path
// (one or more characters, no double quote), a double quote, one space, decimal digits, one
// space, hexadecimal digits in either case. Absent for a line that is not an entry.
std::optional<std::wstring> ParseManifestEntry(const std::wstring& line);

// True when the listed path names a file strictly inside the folder it is stored below: no
// drive, no ':' at all, not rooted (after its one leading backslash), no "..", no component
// made only of dots and spaces (Windows would strip them to ".." or nothing), no device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension), no wildcard or
// control character, and a file name at its end.
bool IsSafeListedPath(const std::wstring& listedPath);

// The address path of a listed path: every backslash as "/", every space as "%20", nothing
// else encoded.
std::wstring WebPathOf(const std::wstring& listedPath);

// ---------------------------------------------------------------------------------------------
// Folders

// Everything before the last backslash, or "" when there is none.
std::wstring GetDirname(const std::wstring& path);

// Creates every missing folder of the path, made absolute against the current directory. For a
// UNC path the walk starts below \\server\share\ (never created); else below the drive. Empty
// pieces (doubled or trailing backslashes) add nothing. The first failing creation's error.
Status CreateDirs(Files& files, const std::wstring& path);

// Whether the folder has at least one sub-folder; the listing's error when it cannot be read.
Result<bool> DoesContainSubFolders(Files& files, const std::wstring& folder);

// Copies every file directly in the folder of `sourcePattern` (a folder + "\*") into
// `targetFolder` (ending with a backslash), replacing files of the same name. No file at all
// is an error (ERROR_FILE_NOT_FOUND). Prints the verbose "Copying all files from ..." line and,
// on failure, the error's lines.
bool CopyFiles(RunContext& run, const std::wstring& sourcePattern,
               const std::wstring& targetFolder);

// Copies every sub-folder of the folder of `sourcePattern`, with its whole contents, into
// `targetFolder`, replacing files of the same name. No sub-folder is an error. Prints the
// verbose "Copying all folders from ..." line and, on failure, the error's lines.
bool CopyFolder(RunContext& run, const std::wstring& sourcePattern,
                const std::wstring& targetFolder);

// ---------------------------------------------------------------------------------------------
// Fetching

// The folder in %TEMP% below which the cache folders live. It is one only administrators can
// write (Files::ClaimAdminFolder): when another account made an entry of this name first, a
// fresh folder beside it takes its place, named this + "-" + random digits.
inline constexpr wchar_t kCacheRootName[] = L"ZorvanFix Cache";

// The local cache folder of a product folder: cacheRoot + "\" + product + "InstallLocation".
std::wstring LocalCacheFolder(const std::wstring& cacheRoot, const std::wstring& productFolder);

// Makes `folder` (in a folder only administrators can write) an empty folder: what an earlier
// run left there is removed (Files::RemoveTree) and the folder created anew. When that cannot be
// done (something in it held open), the same is tried with folder + ".2" up to folder + ".9".
// Returns the empty folder, or the last error.
Result<std::wstring> MakeEmptyCacheFolder(Files& files, const std::wstring& folder);

// Fetches the product folder (or its relative folder; "" for all of it) into an empty local
// cache folder below the administrators' folder in `tempFolder` (the expansion of %TEMP%) and
// returns that folder, or "" after the failure's messages. Nothing another account placed is
// ever adopted, and what is fetched is fetched anew.
std::wstring DownloadFiles(RunContext& run, const UpdateLocation& location,
                           const std::wstring& tempFolder, const std::wstring& productFolder,
                           const std::wstring& relativeFolder);

// The folder copy from a folder update location `cid`.
bool DownloadFilesFromCID(RunContext& run, const std::wstring& cid,
                          const std::wstring& cacheFolder, const std::wstring& productFolder,
                          const std::wstring& relativeFolder);

// The web fetch from a web update location; credentials only when a user name was given.
bool DownloadFilesFromWebCID(RunContext& run, const UpdateLocation& location,
                             const std::wstring& cacheFolder, const std::wstring& productFolder,
                             const std::wstring& relativeFolder);

// The list, then every listed file that passes the filter, in list order, each written under a
// temporary name and renamed into place once its whole body arrived, all over the run's web
// session (RunContext::webSession, opened at the first request). The first failure ends
// the download; files fetched before it stay. A list naming any unsafe path that passes the
// filter is refused before anything is fetched.
bool DownloadWebCid(RunContext& run, const std::wstring& productAddress,
                    const std::wstring& relativeFolder, const std::wstring& cacheFolder,
                    const std::wstring& user, const std::wstring& password);

}  // namespace repair
