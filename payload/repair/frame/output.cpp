// Console lines, error reports, the run time stamp, side files and log collection.
#include "frame/output.h"

#include <utility>

#include "suite/system_access.h"
#include "text/text_encoding.h"

namespace repair {

// Every console line of the run goes through the platform's WriteLine, including the lines of the
// error reports and of the verbose output below.
void LogMsg(RunContext& run, const std::wstring& text) { run.platform.system.WriteLine(text); }

// Verbose lines appear only once the verbose option is set, so any DbgMsg before the options are
// read prints nothing.
void DbgMsg(RunContext& run, const std::wstring& text) {
  if (run.g_verbose) LogMsg(run, text);
}

// Upper-case hex of the number's 32-bit pattern, without leading zeros and with at least one
// digit: -1 gives "FFFFFFFF" and 0 gives "0".
std::wstring ErrorNumberHex(std::int32_t number) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  auto value = static_cast<std::uint32_t>(number);
  std::wstring out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// Three lines: a negative number is shown as "0x" and its hex pattern, a non-negative one in
// decimal.
void DisplayError(RunContext& run, const SysError& error) {
  LogMsg(run, L"Script encountered an error, details:");
  LogMsg(run, error.number >= 0 ? L"Number = " + std::to_wstring(error.number)
                                : L"Number = 0x" + ErrorNumberHex(error.number));
  LogMsg(run, L"Description = " + error.description);
}

// The fields are not zero-padded, so minute 5 appears as "5". The stamp ends in the computer name
// between '#' signs and prefixes every side file's name, so it must be set before SideFilePath is
// used.
void GetRunTimeStamp(RunContext& run) {
  const LocalTime t = run.platform.system.Now();
  run.g_runTimeStamp = std::to_wstring(t.year) + L"-" + std::to_wstring(t.month) + L"-" +
                       std::to_wstring(t.day) + L"_" + std::to_wstring(t.hour) + L"-" +
                       std::to_wstring(t.minute) + L"-" + std::to_wstring(t.second) + L"_#" +
                       GetComputerName(run) + L"#";
}

std::wstring GetComputerName(RunContext& run) { return ExpandEnv(run, L"%COMPUTERNAME%"); }

// Relative to the current directory: a suffix "_x.log" gives ".\" + stamp + "_x.log".
std::wstring SideFilePath(const RunContext& run, const std::wstring& suffix) {
  return L".\\" + run.g_runTimeStamp + suffix;
}

// The handle moves to this object and the source is left at 0, so only one of the two ever closes
// it; this object's own open file is closed first.
SideFile& SideFile::operator=(SideFile&& other) noexcept {
  if (this != &other) {
    Close();
    files_ = std::exchange(other.files_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
    unicode_ = other.unicode_;
  }
  return *this;
}

// A closed file ignores writes. The first failed append is reported and closes the file, so later
// lines are dropped. Lines end in CR LF and are written as UTF-16LE or in the system's ANSI code
// page.
void SideFile::WriteLine(RunContext& run, const std::wstring& text) {
  if (handle_ == 0) return;
  const std::wstring line = text + L"\r\n";
  const Status written = files_->Append(handle_, unicode_ ? EncodeUtf16Le(line)
                                                       : run.platform.system.WideToAnsi(line));
  if (!written) {
    DisplayError(run, written.error);
    Close();
  }
}

// Can be called more than once: after the first call the handle is 0 and nothing more is closed.
void SideFile::Close() {
  if (handle_ != 0) files_->Close(handle_);
  handle_ = 0;
}

SideFile CreateLogFile(RunContext& run, const std::wstring& path, bool overwrite, bool unicode) {
  // The path is recorded for the log collection before the create is tried.
  run.g_logFilesPathArray.push_back(path);
  Files& files = run.platform.files;
  const Result<std::uintptr_t> created = files.CreateForWriting(path, overwrite);
  if (!created) {
    DisplayError(run, created.error);
    return SideFile{};
  }
  SideFile file(files, created.value, unicode);
  // A Unicode file starts with the FF FE byte order mark; if it cannot be written, the caller gets
  // an empty SideFile whose writes do nothing.
  if (unicode) {
    const Status bom = files.Append(created.value, std::string("\xFF\xFE", 2));
    if (!bom) {
      DisplayError(run, bom.error);
      return SideFile{};
    }
  }
  return file;
}

bool CreateFolder(RunContext& run, const std::wstring& path) {
  // A folder that already exists counts as created.
  if (FolderExists(run, path)) return true;
  const Status created = run.platform.files.CreateFolder(path);
  if (!created) {
    DisplayError(run, created.error);
    return false;
  }
  return true;
}

bool CopyFileToFolder(RunContext& run, const std::wstring& sourcePath,
                      const std::wstring& targetFolder) {
  // The target keeps the source's last path part, cut at either '\' or '/', and any file already
  // there is replaced.
  const std::size_t cut = sourcePath.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? sourcePath : sourcePath.substr(cut + 1);
  const Status copied = run.platform.files.CopyFile(sourcePath, targetFolder + L"\\" + name,
                                                    /*overwrite=*/true);
  if (!copied) {
    DisplayError(run, copied.error);
    return false;
  }
  return true;
}

// Copies go to g_logPath\<computer name>. The first failed copy stops the loop and leaves the
// earlier copies in place.
bool CopyLogFilesToOutputFolder(RunContext& run) {
  const std::wstring computerName = GetComputerName(run);
  if (computerName.empty()) {
    LogMsg(run, L"Failed to determine computer name");
    return false;
  }
  const std::wstring outputFolder = run.g_logPath + L"\\" + computerName;
  if (!CreateFolder(run, outputFolder)) {
    LogMsg(run, L"Failed to create log output folder");
    return false;
  }
  for (const std::wstring& path : run.g_logFilesPathArray) {
    if (!CopyFileToFolder(run, path, outputFolder)) return false;
  }
  return true;
}

}  // namespace repair
