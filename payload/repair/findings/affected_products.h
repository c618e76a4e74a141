// Affected products: which installed products own the missing files, found through Windows
// Installer's data (a component whose key path lies in a missing file's folder) and through fixed
// path rules; written as report _007.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "findings/installer_database.h"
#include "run/run_context.h"

namespace repair::findings {

// Identifiers of the products named by path rules.
inline constexpr wchar_t GOOGLE_UPDATE_ID[] = L"google-updater";
inline constexpr wchar_t ZORVAN_ID[] = L"zorvan";
inline constexpr wchar_t FLASH_ID[] = L"flash";
inline constexpr wchar_t ADOBE_APP_MANAGER_ID[] = L"adobeAAM";
inline constexpr wchar_t FIREFOX_ID[] = L"firefox";
inline constexpr wchar_t THUNDERBIRD_ID[] = L"thunderbird";

using LowerCaseFn = std::wstring (*)(const std::wstring&);

// The parent folder of a path, as the scripting runtime's file system object names it: up to
// the last backslash (or slash), trailing ones ignored, "X:\" for a file in a drive's root,
// "" without a folder.
std::wstring ParentFolderName(const std::wstring& path);

struct FileProductInfo {
  std::wstring fileName;               // as it came, letter case kept
  std::vector<std::wstring> products;  // first-added order, each once
  void AddProduct(const std::wstring& productId);
};

// The missing files grouped by folder, both in first-seen order, keyed by lower-cased paths.
class FileProductMap {
 public:
  struct Folder {
    std::wstring key;                                               // lower-cased, ends with "\"
    std::vector<std::pair<std::wstring, FileProductInfo>> files;    // file key -> info
    std::unordered_map<std::wstring, std::size_t> index;
  };

  explicit FileProductMap(LowerCaseFn lowerCase) : lower_(lowerCase) {}

  std::wstring FolderKey(const std::wstring& path) const;
  void AddFile(const std::wstring& fileName);
  // A key path ending with a backslash names its folder; any other names the folder it lies in.
  // The product goes to every file of that folder, if the map holds it.
  void AssignMsiPathEntry(const std::wstring& path, const std::wstring& productId);

  bool Empty() const { return folders_.empty(); }
  std::vector<Folder>& Folders() { return folders_; }
  const std::vector<Folder>& Folders() const { return folders_; }
  std::wstring Lower(const std::wstring& text) const { return lower_(text); }

 private:
  LowerCaseFn lower_;
  std::vector<Folder> folders_;
  std::unordered_map<std::wstring, std::size_t> folderIndex_;
};

// The folders the path rules start from: special folders 0x25 and 0x29, and the expansions of
// "%COMMONPROGRAMFILES%" and "%COMMONPROGRAMFILES(X86)%".
struct RuleFolders {
  std::wstring system;
  std::wstring system32Bit;
  std::wstring commonProgramFiles;
  std::wstring commonProgramFilesX86;
};

// The name of a rule identifier, or "".
std::wstring ResolveOtherProductIDs(const std::wstring& productId);

// The percentage before component i of n: 100 * i / n rounded to the nearest, a half to even.
std::uint32_t WalkPercentage(std::uint64_t done, std::uint64_t total);

// The Windows Installer walk over its data in the registry, with its progress as console text.
// When the account list cannot be read: the error's three lines, no walk.
void GetAffectedProductsMsi(RunContext& run, FileProductMap& map);
// The path rules; the first that matches a file adds its identifier.
void GetAffectedProductsOther(const RuleFolders& folders, FileProductMap& map);
// The map of the missing files with their products; the walk and the rules only when there is
// a file.
// The rule folders are asked for only when the rule pass runs.
FileProductMap GetAffectedProducts(RunContext& run, const std::function<RuleFolders()>& folders,
                                   LowerCaseFn lowerCase,
                                   const std::vector<std::wstring>& missingFiles);

// The report's lines after its header, in map order; names found once each (rule names first,
// then the installer's "DisplayName" when `database` is there).
// `productNames`, when given, receives each product's name once, in the order first found (an
// empty name is left out).
std::vector<std::wstring> AffectedProductLines(const FileProductMap& map, InstallerDatabase* database,
                                               std::vector<std::wstring>* productNames = nullptr);
inline constexpr wchar_t AFFECTED_PRODUCTS_HEADER[] = L"File name,Product name,Product code";

// Report _007 (created with CreateLogFile: UTF-16LE, replacing, listed).
void ReportAffectedProducts(RunContext& run, const std::wstring& reportPath,
                            const FileProductMap& map);

}  // namespace repair::findings
