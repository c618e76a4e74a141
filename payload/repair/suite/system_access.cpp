// Registry values of the suite, environment, file tests and special folders.
#include "suite/system_access.h"

#include "run/output.h"

namespace repair {
namespace {

bool ReadProductValue(RunContext& run, const std::wstring& key, const std::wstring& valueName,
                      std::wstring& value, const std::wstring& verbosePrefix,
                      const std::wstring& verboseSuffix) {
  // The key is joined as "SOFTWARE\" + key under HKLM and always read in the 32-bit view, so a
  // 64-bit system reads the Wow6432Node copy.
  const bool ok = RegReadStringValue(run, L"SOFTWARE", key, valueName, value, 32);
  // Printed whatever the outcome. After a failure the value is "", so the line reads, for example,
  // "ZAV is installed in ''".
  DbgMsg(run, verbosePrefix + value + verboseSuffix);
  return ok;
}

}  // namespace

bool RegReadStringValue(RunContext& run, const std::wstring& preWowKeyName,
                        const std::wstring& postWowKeyName, const std::wstring& valueName,
                        std::wstring& value, int architecture) {
  const Result<std::wstring> read =
      run.platform.registry.ReadString(preWowKeyName + L"\\" + postWowKeyName, valueName,
                                       architecture == 64 ? RegistryView::k64 : RegistryView::k32);
  // The value is reset on failure, so a caller never keeps what it held before the call.
  value = read.ok ? read.value : L"";
  // On failure CallSucceeded prints the error's lines, and false is returned.
  return CallSucceeded(run, read);
}

bool ReadZauVersion(RunContext& run, std::wstring& value) {
  return ReadProductValue(run, L"Zorvan\\AutoUpdate", L"ProductVersion", value, L"ZAU version is ",
                          L"");
}

bool ReadZavInstallPath(RunContext& run, std::wstring& value) {
  return ReadProductValue(run, L"Zorvan\\ZAVService\\Application", L"Path", value,
                          L"ZAV is installed in '", L"'");
}

bool ReadZavLogDir(RunContext& run, std::wstring& value) {
  return ReadProductValue(run, L"Zorvan\\ZAVService\\Application", L"LogDir", value,
                          L"ZAV logs are in '", L"'");
}

bool ReadZauDataPath(RunContext& run, std::wstring& value) {
  return ReadProductValue(run, L"Zorvan\\AutoUpdate", L"Data Path", value, L"ZAU data path is '",
                          L"'");
}

bool ReadZauInstallationPath(RunContext& run, std::wstring& value) {
  return ReadProductValue(run, L"Zorvan\\AutoUpdate", L"Installation Path", value,
                          L"ZAU installation path is '", L"'");
}

bool Is64BitOs(RunContext& run) {
  // Only "AMD64" counts, so another architecture name gives false. If the variable is undefined,
  // the unexpanded text "%PROCESSOR_ARCHITECTURE%" is compared and does not match.
  return StrEqualCaseInsensitive(run, ExpandEnv(run, L"%PROCESSOR_ARCHITECTURE%"), L"AMD64");
}

std::wstring ExpandEnv(RunContext& run, const std::wstring& text) {
  return run.platform.system.ExpandEnvironment(text);
}

bool FolderExists(RunContext& run, const std::wstring& path) {
  return run.platform.files.FolderExists(path);
}

bool FileExists(RunContext& run, const std::wstring& path) {
  return run.platform.files.FileExists(path);
}

std::wstring ShellSpecialFolder(RunContext& run, SpecialFolderId folder) {
  const Result<std::wstring> path = run.platform.system.SpecialFolder(folder);
  // On failure CallSucceeded reports the error, and "" is returned instead of a path.
  return CallSucceeded(run, path) ? path.value : L"";
}

bool StrEqualCaseInsensitive(RunContext& run, const std::wstring& a, const std::wstring& b) {
  return run.platform.system.EqualIgnoringCase(a, b);
}

}  // namespace repair
