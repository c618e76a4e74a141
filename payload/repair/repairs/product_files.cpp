// Missing files of the suite's three components: checks and restores.
#include "product_files.h"

#include <array>

#include "suite/suite_names.h"

namespace repair {
namespace {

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

std::wstring ZavProgramCopy(RestoreContext& ctx, const ProductFolders& folders) {
  return folders.zav + L"Web Intelligence\\" + ZwiUpdateName(ctx.suite);
}
std::wstring ZavCommonCopy(RestoreContext& ctx, const ProductFolders& folders) {
  return folders.commonAppData + L"\\Zorvan\\Web Intelligence\\" + ZwiUpdateName(ctx.suite);
}

bool ZavAt10(RestoreContext& ctx) {
  if (ctx.suite.IsProductVersionInstalled(ZAVProductName, kZavVersionPrefix)) return true;
  ctx.messages.Verbose(kZavNotAt10);
  return false;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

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

bool IsOs64Bit(SuiteFacts& suite) { return suite.ProcessorAddressWidth() == 64; }

std::wstring ZwiUpdateName(SuiteFacts& suite) {
  return IsOs64Bit(suite) ? L"zwi_update_64.exe" : L"zwi_update.exe";
}

bool CheckZAUFilesLanguageSpecific(FileStore& files, const std::wstring& zauFolder,
                                   const std::wstring& language) {
  const std::wstring folder = zauFolder + L"\\" + language + L"\\";
  for (const wchar_t* name : kZauResourceLibraries) {
    if (!files.FileExists(folder + name)) return true;
  }
  return false;
}

bool CheckZAUFilesMissing(RestoreContext& ctx, const ProductFolders& folders) {
  bool missing = false;
  for (const wchar_t* language : kZauLanguages) {
    if (CheckZAUFilesLanguageSpecific(ctx.files, folders.zau, language)) {
      missing = true;
      break;
    }
  }
  for (const wchar_t* name : kZauProgramFiles) {
    if (!ctx.files.FileExists(folders.zau + name)) {
      missing = true;
      break;
    }
  }
  return missing;
}

bool CheckZAVFilesMissing(RestoreContext& ctx, const ProductFolders& folders) {
  if (!ZavAt10(ctx)) return false;
  const bool programCopy = ctx.files.FileExists(ZavProgramCopy(ctx, folders));
  const bool commonCopy = ctx.files.FileExists(ZavCommonCopy(ctx, folders));
  return !programCopy || !commonCopy;
}

bool RestoreMissingZAVFiles(RestoreContext& ctx, const ProductFolders& folders,
                            const std::wstring& cacheFolder) {
  if (!ZavAt10(ctx)) return true;
  const std::wstring cached = cacheFolder +
                              L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\" +
                              ZwiUpdateName(ctx.suite);
  const std::wstring programCopy = ZavProgramCopy(ctx, folders);
  if (!ctx.files.FileExists(programCopy) && !CopyFile(ctx, cached, programCopy)) return false;
  // The common data folder is writable by users: the store's copy refuses a planted link there.
  const std::wstring commonCopy = ZavCommonCopy(ctx, folders);
  if (!ctx.files.FileExists(commonCopy) && !CopyFile(ctx, cached, commonCopy)) return false;
  return true;
}

bool CheckRMSFilesMissing(RestoreContext& ctx, const ProductFolders& folders) {
  if (!ctx.suite.IsProductInstalled(RMSProductName)) return false;
  return !ctx.files.FileExists(folders.rms + kRmsAgent);
}

bool RestoreMissingRMSFiles(RestoreContext& ctx, const ProductFolders& folders,
                            const std::wstring& cacheFolder) {
  if (!ctx.suite.IsProductInstalled(RMSProductName)) return true;
  const std::wstring agent = folders.rms + kRmsAgent;
  if (ctx.files.FileExists(agent)) return true;
  return CopyFile(
      ctx, cacheFolder + L"\\program files\\Zorvan\\Remote Management System\\" + kRmsAgent, agent);
}

bool RestoreMissingFilesFromCID(RestoreContext& ctx, const ProductFolders& folders,
                                const std::wstring& cacheFolder) {
  ctx.messages.Line(L"Restoring missing ZAU files from the local cache");
  return CopyMissingFilesOnly(ctx, cacheFolder + L"\\program files\\Zorvan\\AutoUpdate",
                              WithoutTrailingBackslash(folders.zau));
}

bool CopyMissingFilesOnly(RestoreContext& ctx, const std::wstring& sourceFolder,
                          const std::wstring& targetFolder) {
  if (!ctx.files.FolderExists(targetFolder)) {
    if (const Status created = ctx.files.CreateFolder(targetFolder); !created) {
      ctx.messages.Error(created.error);
      return false;
    }
  }
  auto entries = ctx.files.List(sourceFolder);
  if (!entries) {
    ctx.messages.Error(entries.error);
    return false;
  }
  bool ok = true;
  for (const StoreEntry& entry : entries.value) {
    if (entry.isFolder && !CopyMissingFilesOnly(ctx, sourceFolder + L"\\" + entry.name,
                                                targetFolder + L"\\" + entry.name)) {
      ok = false;
    }
  }
  for (const StoreEntry& entry : entries.value) {
    if (entry.isFolder) continue;
    const std::wstring target = targetFolder + L"\\" + entry.name;
    if (ctx.files.FileExists(target)) continue;
    ctx.messages.Verbose(L"Copying filename: " + entry.name);
    const std::wstring source = sourceFolder + L"\\" + entry.name;
    if (const Status copied = ctx.files.CopyOneFile(source, target, false); !copied) {
      ctx.messages.Error(copied.error);
      ctx.messages.Line(L"Failed to copy: " + source);
      ok = false;
    }
  }
  return ok;
}

bool CopyFile(RestoreContext& ctx, const std::wstring& source, const std::wstring& destination) {
  ctx.messages.Verbose(L"Copying filename: " + source + L" to destination: " + destination);
  if (const Status copied = ctx.files.CopyOneFile(source, destination, false); !copied) {
    ctx.messages.Error(copied.error);
    ctx.messages.Line(L"Failed to copy: " + source);
    return false;
  }
  return true;
}

}  // namespace repair
