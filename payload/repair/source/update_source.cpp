// Discovery of the configured and fallback update locations and their reachability.
#include "source/update_source.h"

#include "run/output.h"
#include "suite/suite_names.h"
#include "suite/system_access.h"
#include "suite/trusted_owners.h"
#include "text/error_text.h"
#include "text/letter_case.h"
#include "text/text_encoding.h"

#ifndef ZF_FALLBACK_CID_HOST
#define ZF_FALLBACK_CID_HOST "download.zorvan.com"
#endif

namespace repair {
namespace {

// Only the lines of this section are searched for keys, so a key of the same name in any other
// section of the file is never read.
constexpr wchar_t kPrimarySection[] = L"PPI.WebConfig_Primary";

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// The "ConnectionAddress" and "AllowLocalConfig" lookups share this: the primary section of a
// configuration file, as lines.
std::vector<std::wstring> PrimarySectionOf(RunContext& run, const std::wstring& path) {
  // The file text is split into lines, the section is cut out as CR LF-joined text, and that is
  // split again. Callers get only the section's lines. A file that is unreadable or skipped gives
  // empty text to split.
  return SplitLines(ExtractConfigSection(SplitLines(FileContent(run, path)), kPrimarySection));
}

}  // namespace

const std::wstring& FallbackCidHost() {
  // A function-local static, so the build's host text is widened once, on the first call, and
  // every caller gets a reference to that one string.
  static const std::wstring host = WidenAnsi(ZF_FALLBACK_CID_HOST);
  return host;
}

std::wstring DetermineCIDUpdateLocation(RunContext& run) {
  const std::wstring folder = GetAutoUpdateConfigPath(run);
  // An empty config path ends the search before any file name is built from it.
  if (folder.empty()) return L"";
  return ParseZAUConfigFilesForUpdateLocation(run, folder);
}

std::wstring GetAutoUpdateConfigPath(RunContext& run) {
  std::wstring dataPath;
  if (!ReadZauDataPath(run, dataPath)) {
    LogMsg(run, L"Failed to read the ZAU config path from the registry");
    // Cleared so that a failed read is handled like an empty value: both log lines print and "" is
    // returned.
    dataPath.clear();
  }
  // For example, a Data Path of "C:\Data" gives "C:\Data\config".
  if (!dataPath.empty()) return dataPath + L"\\config";
  LogMsg(run, L"ZAU config path was empty");
  return L"";
}

std::wstring ParseZAUConfigFilesForUpdateLocation(RunContext& run, const std::wstring& folder) {
  const std::wstring mainFile = folder + L"\\telbo.cfg";
  // Without the main file there is no location at all, and the local file is never looked at.
  if (!FileExists(run, mainFile)) return L"";
  const std::vector<std::wstring> section = PrimarySectionOf(run, mainFile);
  const std::wstring address = SearchForConfigValue(section, L"ConnectionAddress");

  const std::wstring allowLocal = SearchForConfigValue(section, L"AllowLocalConfig");
  // A missing AllowLocalConfig is reported and then treated as not allowing the local file.
  if (allowLocal.empty()) {
    LogMsg(run, L"Missing value AllowLocalConfig in telbo.cfg");
    return address;
  }
  // Only the exact text "1" allows the local file. Leading spaces are already stripped, but "1 "
  // with a trailing space or "yes" is refused.
  if (allowLocal != L"1") return address;

  const std::wstring localFile = folder + L"\\telbolocal.cfg";
  if (!FileExists(run, localFile)) return address;
  const std::wstring localAddress =
      SearchForConfigValue(PrimarySectionOf(run, localFile), L"ConnectionAddress");
  // The local file's address wins only when it is non-empty. Otherwise the main file's address is
  // kept, which may itself be "".
  return localAddress.empty() ? address : localAddress;
}

std::wstring FileContent(RunContext& run, const std::wstring& path) {
  // Opening and inspecting in one call gives the ownership facts together with the handle that is
  // read below.
  Result<InspectedFile> opened = run.platform.files.OpenAndInspect(path);
  if (!CallSucceeded(run, opened)) return L"";
  // The file names where SYSTEM fetches program files from: only an administrator's counts.
  if (!WrittenByAdministrator(opened.value.facts, run.platform.processes.RunAccountSid())) {
    LogMsg(run, L"Skipped configuration file not written by an administrator: " + path);
    return L"";
  }
  std::string bytes;
  for (;;) {
    // Reads in pieces of 1 << 16 = 65536 bytes until an empty piece marks the end. A failed read
    // part way drops everything read so far.
    Result<std::string> piece = opened.value.file->Read(1u << 16);
    if (!CallSucceeded(run, piece)) return L"";
    if (piece.value.empty()) break;
    bytes += piece.value;
  }
  return run.platform.system.AnsiToWide(bytes);
}

std::wstring ExtractConfigSection(const std::vector<std::wstring>& lines,
                                  const std::wstring& section) {
  // For example, the section "PPI.WebConfig_Primary" gives the header "[PPI.WebConfig_Primary]".
  const std::wstring header = L"[" + section + L"]";
  std::wstring collected;
  bool inside = false;
  for (const std::wstring& line : lines) {
    if (inside) {
      // The inside test comes before the header test, so the header line itself is never
      // collected. Lines "[A]", "k=1", "", "[B]" with section A give "k=1\r\n". Any "[" ends the
      // section, even one inside a value.
      if (Contains(line, L"[")) return collected;
      if (!line.empty()) collected += line + L"\r\n";
    }
    // The header may stand anywhere in the line, as Contains matches part of the line.
    if (Contains(line, header)) inside = true;
  }
  return collected;
}

std::wstring SearchForConfigValue(const std::vector<std::wstring>& lines, const std::wstring& key) {
  for (const std::wstring& line : lines) {
    // The key may be part of a longer name, so "OldConnectionAddress=x" also matches
    // ConnectionAddress. The first matching line wins.
    if (!Contains(line, key)) continue;
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    const std::size_t start = line.find_first_not_of(L' ', equals + 1);
    return start == std::wstring::npos ? L"" : line.substr(start);
  }
  return L"";
}

bool IsWebCid(const std::wstring& text) { return LowerCase(text.substr(0, 4)) == L"http"; }

bool IsProductInstalled(RunContext& run, const std::wstring& name, std::wstring& productCode) {
  Installer& installer = run.platform.installer;
  const Result<std::vector<std::wstring>> products = installer.EnumProducts();
  // A failed enumeration is reported and counts as not installed.
  if (!CallSucceeded(run, products)) return false;
  for (const std::wstring& code : products.value) {
    const Result<std::wstring> productName = installer.ProductInfo(code, L"InstalledProductName");
    // A product whose name cannot be read is skipped without a message. The name must match
    // exactly, and the first match in enumeration order wins.
    if (productName && productName.value == name) {
      productCode = code;
      return true;
    }
  }
  return false;
}

std::wstring GetProductVersionInstalled(RunContext& run, const std::wstring& name) {
  std::wstring code;
  if (!IsProductInstalled(run, name, code)) {
    LogMsg(run, L"Failed to obtain product code");
    return L"";
  }
  const Result<std::wstring> version = run.platform.installer.ProductInfo(code, L"VersionString");
  // An unreadable version gives "" without a message, unlike a product that is not installed.
  return version ? version.value : L"";
}

bool IsProductVersionInstalled(RunContext& run, const std::wstring& name,
                               const std::wstring& versionPrefix) {
  const std::wstring version = GetProductVersionInstalled(run, name);
  // For example, version "6.1.2" with prefix "6.1" matches. An empty prefix matches any non-empty
  // version.
  return !version.empty() && version.compare(0, versionPrefix.size(), versionPrefix) == 0;
}

std::wstring DetermineZorvanCid(RunContext& run) {
  const std::wstring version = GetProductVersionInstalled(run, ZAVProductName);
  if (version.empty()) {
    LogMsg(run, L"Failed to get ZAV version.");
    return L"";
  }
  const std::wstring location =
      L"http://" + FallbackCidHost() + L"/tools/FPF_CID/" + version + L"/ZAVZCFXP";
  return IsCIDAccessible(run, location) ? location : L"";
}

bool IsCIDAccessible(RunContext& run, const std::optional<std::wstring>& cid,
                     const std::optional<WebLogin>& login) {
  // Absent and empty locations are both refused before any probe is sent or any folder is tested.
  if (!cid || cid->empty()) return false;
  // Anything that does not begin with "http" is tested as a folder path.
  return IsWebCid(*cid) ? CheckWebCIDAccess(run, *cid, login) : CheckCIDAccess(run, *cid);
}

bool CheckCIDAccess(RunContext& run, const std::wstring& path) {
  if (FolderExists(run, path)) return true;
  LogMsg(run, L"The CID location " + path + L" does not exist or is not accessible");
  return false;
}

bool CheckWebCIDAccess(RunContext& run, const std::wstring& location,
                       const std::optional<WebLogin>& login) {
  const Result<HttpAnswer> answer =
      run.platform.network.Get(location + L"/zavxp/" + GOOD_IDE_NAME,
                               login ? login->user : L"", login ? login->password : L"");
  // A transport failure, with no HTTP answer at all, is reported by its error number. HTTP error
  // statuses are handled below.
  if (!answer) {
    LogMsg(run, L"Could not access " + location + L", error 0x" +
                    ErrorNumberHex(answer.error.number) + L" : " +
                    DescribeError(answer.error.number, answer.error.description));
    return false;
  }
  // Every status below 400, 1xx through 3xx included, counts as reachable.
  if (answer.value.status < 400) return true;
  constexpr std::uint32_t kUnauthorized = 401;
  // A 401 when a login was given means the login was rejected, so it falls through to the failure
  // line.
  if (answer.value.status == kUnauthorized && !login) {
    LogMsg(run, L"The CID location " + location + L" needs a login: give /username and /password");
    return true;
  }
  LogMsg(run, L"Could not access " + location + L", error " + std::to_wstring(answer.value.status) +
                  L" : " + DescribeHttpStatus(answer.value.status, answer.value.statusText));
  return false;
}

}  // namespace repair
