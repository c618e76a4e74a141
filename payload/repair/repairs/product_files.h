// Missing files of the suite's three components (auto-update ZAU, the anti-virus product's
// web-protection updater ZAV, the remote-management update agent RMS): the checks, and the
// restores from a local cache folder that the fetch filled.
#pragma once

#include <optional>
#include <string>

#include "run/run_context.h"

namespace repair {

// The program folders (each ending with a backslash) and the common application data folder.
struct ProductFolders {
  std::wstring zau;            // root + "\AutoUpdate\"
  std::wstring zav;            // root + "\Zorvan Anti-Virus\"
  std::wstring rms;            // root + "\Remote Management System\"
  std::wstring commonAppData;  // the shell's folder 0x23
};

// The installation root: "Installation Path" cut before the last "\AutoUpdate\" (case-sensitive);
// absent when the value holds none.
std::optional<std::wstring> InstallationRootOf(const std::wstring& installationPath);

// The program folders below an installation root.
ProductFolders ProductFoldersOf(const std::wstring& installationRoot,
                                const std::wstring& commonAppData);

// The program folders from "Installation Path", read anew on every call; absent (after "Failed
// to retrieve the ZAU Installation path from the registry.") when it cannot be read or holds no
// "\AutoUpdate\".
std::optional<ProductFolders> ReadProductFolders(RunContext& run);

// 64-bit exactly when the processor's address width is 64 (asked anew on every call).
bool IsOs64Bit(RunContext& run);
// "zwi_update_64.exe" on 64-bit, else "zwi_update.exe".
std::wstring ZwiUpdateName(RunContext& run);

// ZAU: true when one of the five resource libraries is missing from zauFolder + language + "\".
bool CheckZAUFilesLanguageSpecific(Files& files, const std::wstring& zauFolder,
                                   const std::wstring& language);
// ZAU: true when a file of any language folder or of the program folder is missing.
bool CheckZAUFilesMissing(RunContext& run, const ProductFolders& folders);

// ZAV (only at a 10.0 version): true when either copy of the updater is missing.
bool CheckZAVFilesMissing(RunContext& run, const ProductFolders& folders);
// Copies the cached updater to each missing copy; false at the first failed copy.
bool RestoreMissingZAVFiles(RunContext& run, const ProductFolders& folders,
                            const std::wstring& cacheFolder);

// RMS (only when installed): true when the update agent is missing.
bool CheckRMSFilesMissing(RunContext& run, const ProductFolders& folders);
bool RestoreMissingRMSFiles(RunContext& run, const ProductFolders& folders,
                            const std::wstring& cacheFolder);

// Merge-copies the cached "program files\Zorvan\AutoUpdate" tree into the ZAU program folder.
bool RestoreMissingFilesFromCID(RunContext& run, const ProductFolders& folders,
                                const std::wstring& cacheFolder);

// Copies every file of the source tree that the target lacks; never replaces a file. A failed
// file or sub-folder makes the result false and the walk goes on. The target folder is created
// (one level) when missing.
bool CopyMissingFilesOnly(RunContext& run, const std::wstring& sourceFolder,
                          const std::wstring& targetFolder);

// Copies one file without replacing and without writing through a folder link that a
// non-administrator could have placed (suite/link_safe_copy.h); the destination's folder is not
// created.
bool CopyFile(RunContext& run, const std::wstring& source, const std::wstring& destination);

}  // namespace repair
