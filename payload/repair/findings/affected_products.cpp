// Affected products: the file-product map, the installer walk, the path rules, report _007.
#include "findings/affected_products.h"

#include <algorithm>

#include "findings/log_patterns.h"
#include "run/output.h"

namespace repair::findings {

namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::wstring& text, const wchar_t* piece) {
  return text.find(piece) != std::wstring::npos;
}

}  // namespace

std::wstring ParentFolderName(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0) return L"";
  std::size_t parentEnd = cut - 1;
  while (parentEnd > 0 && IsSeparator(path[parentEnd - 1])) --parentEnd;
  std::wstring parent = path.substr(0, parentEnd);
  if (parent.empty() || (parent.size() == 2 && parent[1] == L':')) parent = path.substr(0, parentEnd + 1);
  return parent;
}

// A linear scan keeps each identifier once while keeping the order in which products were added.
void FileProductInfo::AddProduct(const std::wstring& productId) {
  for (const std::wstring& product : products) {
    if (product == productId) return;
  }
  products.push_back(productId);
}

std::wstring FileProductMap::FolderKey(const std::wstring& path) const {
  std::wstring key = lower_(ParentFolderName(path));
  if (key.empty() || key.back() != L'\\') key += L'\\';
  return key;
}

// try_emplace stores folders_.size() as the new folder's index before the push_back, so the index
// points at the slot being appended. Folders and files keep first-seen order. A file whose
// lower-cased path is already present is dropped, and the first spelling stays in fileName.
void FileProductMap::AddFile(const std::wstring& fileName) {
  const std::wstring folderKey = FolderKey(fileName);
  auto [at, added] = folderIndex_.try_emplace(folderKey, folders_.size());
  if (added) folders_.push_back(Folder{folderKey, {}, {}});
  Folder& folder = folders_[at->second];
  const std::wstring fileKey = lower_(fileName);
  if (folder.index.try_emplace(fileKey, folder.files.size()).second) {
    folder.files.emplace_back(fileKey, FileProductInfo{fileName, {}});
  }
}

void FileProductMap::AssignMsiPathEntry(const std::wstring& path, const std::wstring& productId) {
  // A key path that ends in a backslash is lower-cased as is. Passing it through FolderKey would
  // strip the backslash and climb one level: "C:\A\" would give "c:\".
  const std::wstring folderKey = !path.empty() && path.back() == L'\\' ? lower_(path) : FolderKey(path);
  const auto at = folderIndex_.find(folderKey);
  // A key path whose folder holds no missing file changes nothing.
  if (at == folderIndex_.end()) return;
  for (auto& [fileKey, info] : folders_[at->second].files) info.AddProduct(productId);
}

// The comparison is exact and case-sensitive. An installer product code matches no rule
// identifier, so "" tells AffectedProductLines to ask the database.
std::wstring ResolveOtherProductIDs(const std::wstring& productId) {
  static const std::pair<const wchar_t*, const wchar_t*> kNames[] = {
      {GOOGLE_UPDATE_ID, L"Google Update"},
      {ZORVAN_ID, L"Zorvan"},
      {FLASH_ID, L"Adobe Flash Updater"},
      {ADOBE_APP_MANAGER_ID, L"Adobe Application Manager"},
      {FIREFOX_ID, L"Mozilla Firefox"},
      {THUNDERBIRD_ID, L"Mozilla Thunderbird"},
  };
  for (const auto& [id, name] : kNames) {
    if (productId == id) return name;
  }
  return L"";
}

// Rounds half to even. For 1 of 8, 100 / 8 is 12 remainder 4, and twice 4 equals 8 with 12 even,
// so the result stays 12. For 3 of 8, 300 / 8 is 37 remainder 4, and 37 is odd, so the result
// becomes 38.
std::uint32_t WalkPercentage(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const std::uint64_t scaled = 100 * done;
  std::uint64_t quotient = scaled / total;
  const std::uint64_t twiceRemainder = 2 * (scaled % total);
  if (twiceRemainder > total || (twiceRemainder == total && quotient % 2 == 1)) ++quotient;
  return static_cast<std::uint32_t>(quotient);
}

void GetAffectedProductsMsi(RunContext& run, FileProductMap& map) {
  LogMsg(run, L"Collecting list of products affected by deleted files, please wait...");
  std::uint32_t failure = 0;
  const std::unique_ptr<InstallerDatabase> database =
      InstallerDatabase::Make(run.platform.registry, failure);
  // Without the database the map is left as it was, and only the path rules can name products.
  if (!database) {
    DisplayError(run, SysError{static_cast<std::int32_t>(failure), FAILED_TO_ENUMERATE_ACCOUNTS});
    return;
  }
  const std::vector<std::wstring> components = database->Components();
  // Starting at -1 makes the first percentage print. After that a line is written only when the
  // value changes, and "\r" makes each line overwrite the one before.
  std::int64_t lastWritten = -1;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::uint32_t percentage = WalkPercentage(i, components.size());
    if (percentage != lastWritten) {
      WriteProgress(run, std::to_wstring(percentage) + L"% finished\r");
      lastWritten = percentage;
    }
    for (const std::wstring& product : database->ComponentClients(components[i])) {
      const std::wstring path = database->ComponentPath(product, components[i]);
      // The suite's own components are named by the rules instead.
      if (!path.empty() && !Contains(map.Lower(path), L"\\zorvan\\")) {
        map.AssignMsiPathEntry(path, product);
      }
    }
  }
}

void GetAffectedProductsOther(const RuleFolders& folders, FileProductMap& map) {
  // The prefixes are lower-cased and end in "\". They are compared against lower-cased full file
  // paths, so only files inside those folders match.
  const std::wstring flash = map.Lower(folders.system + L"\\Macromed\\Flash\\");
  const std::wstring flash32 = map.Lower(folders.system32Bit + L"\\Macromed\\Flash\\");
  const std::wstring pdApp = map.Lower(folders.commonProgramFiles + L"\\Adobe\\OOBE\\PDApp\\");
  const std::wstring pdApp86 = map.Lower(folders.commonProgramFilesX86 + L"\\Adobe\\OOBE\\PDApp\\");
  for (FileProductMap::Folder& folder : map.Folders()) {
    for (auto& [key, info] : folder.files) {
      const wchar_t* id = nullptr;
      if (Contains(key, L"\\google\\update\\")) id = GOOGLE_UPDATE_ID;
      else if (Contains(key, L"\\google updater\\")) id = GOOGLE_UPDATE_ID;
      else if (Contains(key, L"\\zorvan\\")) id = ZORVAN_ID;
      else if (Contains(key, L"\\zorvan_autoupdate1.dir\\")) id = ZORVAN_ID;
      else if (StartsWith(key, flash)) id = FLASH_ID;
      else if (StartsWith(key, flash32)) id = FLASH_ID;
      else if (StartsWith(key, pdApp)) id = ADOBE_APP_MANAGER_ID;
      else if (StartsWith(key, pdApp86)) id = ADOBE_APP_MANAGER_ID;
      else if (Contains(key, L"\\mozilla firefox\\")) id = FIREFOX_ID;
      else if (Contains(key, L"\\mozilla thunderbird\\")) id = THUNDERBIRD_ID;
      // At most one rule identifier is added per file, after any installer products. AddProduct
      // ignores it if it is already there.
      if (id != nullptr) info.AddProduct(id);
    }
  }
}

FileProductMap GetAffectedProducts(RunContext& run, const std::function<RuleFolders()>& folders,
                                   LowerCaseFn lowerCase,
                                   const std::vector<std::wstring>& missingFiles) {
  FileProductMap map(lowerCase);
  for (const std::wstring& path : missingFiles) map.AddFile(path);
  // An empty map returns before the walk, so no progress text is printed and folders() is never
  // called.
  if (map.Empty()) return map;
  GetAffectedProductsMsi(run, map);
  GetAffectedProductsOther(folders(), map);
  return map;
}

std::vector<std::wstring> AffectedProductLines(const FileProductMap& map, InstallerDatabase* database,
                                               std::vector<std::wstring>* productNames) {
  std::unordered_map<std::wstring, std::wstring> names;
  std::vector<std::wstring> lines;
  for (const FileProductMap::Folder& folder : map.Folders()) {
    for (const auto& [key, info] : folder.files) {
      const std::wstring file = L"\"" + DeQuotize(info.fileName) + L"\"";
      if (info.products.empty()) {
        lines.push_back(file + L",unknown,unknown");
        continue;
      }
      for (const std::wstring& product : info.products) {
        // Each product's name is resolved once across all files and then reused from the cache.
        auto [at, added] = names.try_emplace(product);
        if (added) {
          at->second = ResolveOtherProductIDs(product);
          if (at->second.empty() && database != nullptr) {
            at->second = database->ProductInfo(product, L"DisplayName");
          }
          // Names are deduplicated by text. Two products with the same display name add it once,
          // and an empty name is never added.
          if (productNames && !at->second.empty() &&
              std::find(productNames->begin(), productNames->end(), at->second) ==
                  productNames->end()) {
            productNames->push_back(at->second);
          }
        }
        // One line per product, in the form "file","name",code. A product with no name gives an
        // empty quoted field.
        lines.push_back(file + L",\"" + DeQuotize(at->second) + L"\"," + DeQuotize(product));
      }
    }
  }
  return lines;
}

void ReportAffectedProducts(RunContext& run, const std::wstring& reportPath,
                            const FileProductMap& map) {
  std::uint32_t failure = 0;
  const std::unique_ptr<InstallerDatabase> database =
      InstallerDatabase::Make(run.platform.registry, failure);
  // After the error the report is still written. Without the database, installer products get
  // empty names.
  if (!database) {
    DisplayError(run, SysError{static_cast<std::int32_t>(failure), FAILED_TO_ENUMERATE_ACCOUNTS});
  }
  LogMsg(run, L"Writing affected product list to: " + reportPath);
  SideFile report = CreateLogFile(run, reportPath, /*overwrite=*/true, /*unicode=*/true);
  report.WriteLine(run, AFFECTED_PRODUCTS_HEADER);
  for (const std::wstring& line :
       AffectedProductLines(map, database.get(), &run.record.affectedProducts)) {
    report.WriteLine(run, line);
  }
  report.Close();
}

}  // namespace repair::findings
