// Missing files of the suite's three components: checks and restores.
#include "repairs/product_files.h"

#include <array>

#include "run/output.h"
#include "source/update_source.h"
#include "suite/link_safe_copy.h"
#include "suite/suite_names.h"
#include "suite/system_access.h"

namespace repair {
namespace {

// Each of these eight language folders must hold all five resource libraries below, so a full ZAU
// check makes up to 40 existence tests plus the 15 program files.
constexpr std::array<const wchar_t*, 8> kZauLanguages = {L"de", L"en", L"es",    L"fr",
                                                         L"it", L"ja", L"zh_cn", L"zh_tw"};
constexpr std::array<const wchar_t*, 5> kZauResourceLibraries = {
    L"quillonres.dll", L"tamvires.dll", L"pordres.dll", L"kelbres.dll", L"lunmares.dll"};
constexpr std::array<const wchar_t*, 15> kZauProgramFiles = {
    L"Brastel.exe",  L"Corrimet.exe", L"Dunvale.dll", L"Elmoreth.dll", L"fennick.dll",
    L"garrow.dll",   L"hestrel.ppi",  L"ivany.ppi",   L"jastrel.dll",  L"kelvane.ppi",
    L"lorrimet.dll", L"Mordane.dll",  L"Nethrow.dll", L"Pelloran.dll", L"quenby.dll"};

constexpr wchar_t kZavVersionPrefix[] = L"10.0";
constexpr wchar_t kZavNotAt10[] = L"10.0.X version of ZAV not installed, exiting function.";
constexpr wchar_t kRmsAgent[] = L"DremloUpdateAgentNT.exe";

// Both copies of the updater share a file name chosen by bitness: on 64-bit the program copy is
// folders.zav + "Web Intelligence\zwi_update_64.exe". commonAppData has no trailing backslash,
// which is why the second path starts with one.
std::wstring ZavProgramCopy(RunContext& run, const ProductFolders& folders) {
  return folders.zav + L"Web Intelligence\\" + ZwiUpdateName(run);
}
std::wstring ZavCommonCopy(RunContext& run, const ProductFolders& folders) {
  return folders.commonAppData + L"\\Zorvan\\Web Intelligence\\" + ZwiUpdateName(run);
}

// Matches the version prefix "10.0" through IsProductVersionInstalled; any other version, or none,
// logs a verbose line and stops the ZAV check or restore.
bool ZavAt10(RunContext& run) {
  if (IsProductVersionInstalled(run, ZAVProductName, kZavVersionPrefix)) return true;
  DbgMsg(run, kZavNotAt10);
  return false;
}

bool RmsInstalled(RunContext& run) {
  std::wstring productCode;
  return IsProductInstalled(run, RMSProductName, productCode);
}

// Strips every trailing backslash but never the last character: "D:\Apps\AutoUpdate\" gives
// "D:\Apps\AutoUpdate", and "\" stays "\".
std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

// Uses the last match, so "D:\AutoUpdate\Apps\AutoUpdate\bin" gives "D:\AutoUpdate\Apps". The
// match needs a backslash on both sides, so a value ending in "\AutoUpdate" without one gives no
// root.
std::optional<std::wstring> InstallationRootOf(const std::wstring& installationPath) {
  const std::size_t at = installationPath.rfind(L"\\AutoUpdate\\");
  if (at == std::wstring::npos) return std::nullopt;
  return installationPath.substr(0, at);
}

ProductFolders ProductFoldersOf(const std::wstring& installationRoot,
                                const std::wstring& commonAppData) {
  return ProductFolders{installationRoot + L"\\AutoUpdate\\",
                        installationRoot + L"\\Zorvan Anti-Virus\\",
                        installationRoot + L"\\Remote Management System\\", commonAppData};
}

// A failed registry read leaves root empty, so a missing value and a value without "\AutoUpdate\"
// end in the same message. The common data folder is also asked for anew on every call.
std::optional<ProductFolders> ReadProductFolders(RunContext& run) {
  std::wstring installationPath;
  std::optional<std::wstring> root;
  if (ReadZauInstallationPath(run, installationPath)) root = InstallationRootOf(installationPath);
  if (!root) {
    LogMsg(run, L"Failed to retrieve the ZAU Installation path from the registry.");
    return std::nullopt;
  }
  return ProductFoldersOf(*root, ShellSpecialFolder(run, SpecialFolderId::kCommonAppData));
}

bool IsOs64Bit(RunContext& run) { return run.platform.system.ProcessorAddressWidth() == 64; }

std::wstring ZwiUpdateName(RunContext& run) {
  return IsOs64Bit(run) ? L"zwi_update_64.exe" : L"zwi_update.exe";
}

// True means missing. It returns at the first absent library, so the result does not say which
// file it was.
bool CheckZAUFilesLanguageSpecific(Files& files, const std::wstring& zauFolder,
                                   const std::wstring& language) {
  const std::wstring folder = zauFolder + L"\\" + language + L"\\";
  for (const wchar_t* name : kZauResourceLibraries) {
    if (!files.FileExists(folder + name)) return true;
  }
  return false;
}

bool CheckZAUFilesMissing(RunContext& run, const ProductFolders& folders) {
  Files& files = run.platform.files;
  bool missing = false;
  // Each loop stops at its first missing file. The program-file loop still runs after a missing
  // language file, though it can no longer change the result.
  for (const wchar_t* language : kZauLanguages) {
    if (CheckZAUFilesLanguageSpecific(files, folders.zau, language)) {
      missing = true;
      break;
    }
  }
  for (const wchar_t* name : kZauProgramFiles) {
    if (!files.FileExists(folders.zau + name)) {
      missing = true;
      break;
    }
  }
  return missing;
}

bool CheckZAVFilesMissing(RunContext& run, const ProductFolders& folders) {
  // A ZAV that is not at 10.0 counts as nothing missing here, and the restore below counts it as
  // done, so the steps pass over it quietly.
  if (!ZavAt10(run)) return false;
  const bool programCopy = run.platform.files.FileExists(ZavProgramCopy(run, folders));
  const bool commonCopy = run.platform.files.FileExists(ZavCommonCopy(run, folders));
  return !programCopy || !commonCopy;
}

bool RestoreMissingZAVFiles(RunContext& run, const ProductFolders& folders,
                            const std::wstring& cacheFolder) {
  if (!ZavAt10(run)) return true;
  // The cache mirrors the installed layout under "program files"; the same cached file feeds both
  // copies.
  const std::wstring cached = cacheFolder +
                              L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\" +
                              ZwiUpdateName(run);
  Files& files = run.platform.files;
  const std::wstring programCopy = ZavProgramCopy(run, folders);
  // The program copy is restored first, and if it fails the common copy is not tried. A copy that
  // already exists is left as it is.
  if (!files.FileExists(programCopy) && !CopyFile(run, cached, programCopy)) return false;
  // The common data folder is writable by users: the copy refuses a planted link there.
  const std::wstring commonCopy = ZavCommonCopy(run, folders);
  if (!files.FileExists(commonCopy) && !CopyFile(run, cached, commonCopy)) return false;
  return true;
}

bool CheckRMSFilesMissing(RunContext& run, const ProductFolders& folders) {
  if (!RmsInstalled(run)) return false;
  return !run.platform.files.FileExists(folders.rms + kRmsAgent);
}

bool RestoreMissingRMSFiles(RunContext& run, const ProductFolders& folders,
                            const std::wstring& cacheFolder) {
  // Not installed and agent already present both count as success without touching the cache.
  if (!RmsInstalled(run)) return true;
  const std::wstring agent = folders.rms + kRmsAgent;
  if (run.platform.files.FileExists(agent)) return true;
  return CopyFile(
      run, cacheFolder + L"\\program files\\Zorvan\\Remote Management System\\" + kRmsAgent, agent);
}

bool RestoreMissingFilesFromCID(RunContext& run, const ProductFolders& folders,
                                const std::wstring& cacheFolder) {
  LogMsg(run, L"Restoring missing ZAU files from the local cache");
  // The target loses its trailing backslash so that the recursion's joins with "\" give single
  // separators.
  return CopyMissingFilesOnly(run, cacheFolder + L"\\program files\\Zorvan\\AutoUpdate",
                              WithoutTrailingBackslash(folders.zau));
}

bool CopyMissingFilesOnly(RunContext& run, const std::wstring& sourceFolder,
                          const std::wstring& targetFolder) {
  Files& files = run.platform.files;
  // Only the last folder level is created; if CreateFolder fails, nothing of this folder is copied
  // and false is returned.
  if (!files.FolderExists(targetFolder) && !CallSucceeded(run, files.CreateFolder(targetFolder))) {
    return false;
  }
  const Result<std::vector<FolderEntry>> entries = files.ListFolder(sourceFolder);
  if (!CallSucceeded(run, entries)) return false;
  bool ok = true;
  // Sub-folders are walked before this folder's files. A failure in one marks the result, but the
  // others still run.
  for (const FolderEntry& entry : entries.value) {
    if (entry.isFolder && !CopyMissingFilesOnly(run, sourceFolder + L"\\" + entry.name,
                                                targetFolder + L"\\" + entry.name)) {
      ok = false;
    }
  }
  for (const FolderEntry& entry : entries.value) {
    if (entry.isFolder) continue;
    const std::wstring target = targetFolder + L"\\" + entry.name;
    if (files.FileExists(target)) continue;
    DbgMsg(run, L"Copying filename: " + entry.name);
    const std::wstring source = sourceFolder + L"\\" + entry.name;
    if (!CallSucceeded(run, CopyWithoutWritingThroughLinks(run.platform, source, target))) {
      LogMsg(run, L"Failed to copy: " + source);
      ok = false;
    }
  }
  return ok;
}

// Each call counts one file in the run record, restored or failed, and this is what the ZAV and
// RMS restores report. Files copied by CopyMissingFilesOnly are not counted.
bool CopyFile(RunContext& run, const std::wstring& source, const std::wstring& destination) {
  DbgMsg(run, L"Copying filename: " + source + L" to destination: " + destination);
  if (!CallSucceeded(run, CopyWithoutWritingThroughLinks(run.platform, source, destination))) {
    LogMsg(run, L"Failed to copy: " + source);
    CountProductFile(run.record, /*restored=*/false);
    return false;
  }
  CountProductFile(run.record, /*restored=*/true);
  return true;
}

}  // namespace repair
