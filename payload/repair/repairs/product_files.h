// Missing files of the suite's three components (auto-update ZAU, the anti-virus product's
// web-protection updater ZAV, the remote-management update agent RMS): the checks, and the
// restores from a local cache folder that the fetch filled.
#pragma once

#include <optional>
#include <string>

#include "source/file_store.h"

namespace repair {

// The facts about the installed suite that the checks ask.
class SuiteFacts {
 public:
  virtual ~SuiteFacts() = default;
  // The update source's installed-product queries, by exact installer product name.
  // IsProductVersionInstalled prints "Failed to obtain product code" for a product that is not
  // installed; IsProductInstalled prints nothing.
  virtual bool IsProductInstalled(const std::wstring& productName) = 0;
  virtual bool IsProductVersionInstalled(const std::wstring& productName,
                                         const std::wstring& versionPrefix) = 0;
  // The processor's address width in bits (32 or 64).
  virtual int ProcessorAddressWidth() = 0;
};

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

// 64-bit exactly when the processor's address width is 64 (asked anew on every call).
bool IsOs64Bit(SuiteFacts& suite);
// "zwi_update_64.exe" on 64-bit, else "zwi_update.exe".
std::wstring ZwiUpdateName(SuiteFacts& suite);

struct RestoreContext {
  FileStore& files;
  SuiteFacts& suite;
  Messages& messages;
};

// ZAU: true when one of the five resource libraries is missing from zauFolder + language + "\".
bool CheckZAUFilesLanguageSpecific(FileStore& files, const std::wstring& zauFolder,
                                   const std::wstring& language);
// ZAU: true when a file of any language folder or of the program folder is missing.
bool CheckZAUFilesMissing(RestoreContext& ctx, const ProductFolders& folders);

// ZAV (only at a 10.0 version): true when either copy of the updater is missing.
bool CheckZAVFilesMissing(RestoreContext& ctx, const ProductFolders& folders);
// Copies the cached updater to each missing copy; false at the first failed copy.
bool RestoreMissingZAVFiles(RestoreContext& ctx, const ProductFolders& folders,
                            const std::wstring& cacheFolder);

// RMS (only when installed): true when the update agent is missing.
bool CheckRMSFilesMissing(RestoreContext& ctx, const ProductFolders& folders);
bool RestoreMissingRMSFiles(RestoreContext& ctx, const ProductFolders& folders,
                            const std::wstring& cacheFolder);

// Merge-copies the cached "program files\Zorvan\AutoUpdate" tree into the ZAU program folder.
bool RestoreMissingFilesFromCID(RestoreContext& ctx, const ProductFolders& folders,
                                const std::wstring& cacheFolder);

// Copies every file of the source tree that the target lacks; never replaces a file. A failed
// file or sub-folder makes the result false and the walk goes on. The target folder is created
// (one level) when missing.
bool CopyMissingFilesOnly(RestoreContext& ctx, const std::wstring& sourceFolder,
                          const std::wstring& targetFolder);

// Copies one file without replacing; the destination's folder is not created.
bool CopyFile(RestoreContext& ctx, const std::wstring& source, const std::wstring& destination);

}  // namespace repair
