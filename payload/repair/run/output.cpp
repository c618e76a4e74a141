// Console lines, error reports, the run time stamp, side files and log collection.
#include "run/output.h"

#include <utility>

#include "text/error_text.h"
#include "text/text_encoding.h"

namespace repair {

namespace {

// The console output's copies: the text kept for the copies made at the end, and the console
// log files. A file that cannot be written is written no further, and the output says so (in
// the other file too, and in the copies made at the end).
void KeepOutput(RunContext& run, const std::wstring& text) {
  const std::string bytes = EncodeUtf8(text);
  run.console.text += bytes;
  struct Copy {
    std::unique_ptr<WritableFile>* file;
    const std::wstring* path;
  };
  for (Copy copy : {Copy{&run.console.fixed, &run.console.fixedPath},
                    Copy{&run.console.stamped, &run.console.stampedPath}}) {
    if (!*copy.file) continue;
    const Status written = (*copy.file)->Append(bytes);
    if (written) continue;
    copy.file->reset();
    LogMsg(run, L"Failed to write the console log " + *copy.path);
    DisplayError(run, written.error);
  }
}

}  // namespace

void LogMsg(RunContext& run, const std::wstring& text) {
  run.platform.system.WriteLine(text);
  KeepOutput(run, text + L"\r\n");
}

void WriteProgress(RunContext& run, const std::wstring& text) {
  run.platform.system.WriteText(text);
  KeepOutput(run, text);
}

void DbgMsg(RunContext& run, const std::wstring& text) {
  if (run.g_verbose) LogMsg(run, text);
}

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

void DisplayError(RunContext& run, const SysError& error) {
  LogMsg(run, L"Script encountered an error, details:");
  LogMsg(run, error.number >= 0 ? L"Number = " + std::to_wstring(error.number)
                                : L"Number = 0x" + ErrorNumberHex(error.number));
  LogMsg(run, L"Description = " + DescribeError(error.number, error.description));
}

void GetRunTimeStamp(RunContext& run) {
  const LocalTime t = run.platform.system.Now();
  run.g_runTimeStamp = std::to_wstring(t.year) + L"-" + std::to_wstring(t.month) + L"-" +
                       std::to_wstring(t.day) + L"_" + std::to_wstring(t.hour) + L"-" +
                       std::to_wstring(t.minute) + L"-" + std::to_wstring(t.second) + L"_#" +
                       GetComputerName(run) + L"#";
}

std::wstring GetComputerName(RunContext& run) {
  return run.platform.system.ExpandEnvironment(L"%COMPUTERNAME%");
}

std::wstring SideFilePath(const RunContext& run, const std::wstring& suffix) {
  return L".\\" + run.g_runTimeStamp + suffix;
}

void SideFile::WriteLine(RunContext& run, const std::wstring& text) {
  if (!file_) return;
  const std::wstring line = text + L"\r\n";
  Append(run, unicode_ ? EncodeUtf16Le(line) : run.platform.system.WideToAnsi(line));
}

bool SideFile::Append(RunContext& run, const std::string& bytes) {
  if (CallSucceeded(run, file_->Append(bytes))) return true;
  Close();
  return false;
}

void SideFile::Close() {
  // As before the seam gave files their own objects: a failed close of a side file is not
  // reported, the lines written so far stay where they are.
  if (file_) (void)file_->Close();
  file_.reset();
}

SideFile CreateLogFile(RunContext& run, const std::wstring& path, bool overwrite, bool unicode) {
  run.g_logFilesPathArray.push_back(path);
  Result<std::unique_ptr<WritableFile>> created =
      run.platform.files.OpenForWriting(path, overwrite);
  if (!CallSucceeded(run, created)) return SideFile{};
  SideFile file(std::move(created.value), unicode);
  if (unicode && !file.Append(run, std::string("\xFF\xFE", 2))) return SideFile{};
  return file;
}

bool CreateFolder(RunContext& run, const std::wstring& path) {
  if (run.platform.files.FolderExists(path)) return true;
  return CallSucceeded(run, run.platform.files.CreateFolder(path));
}

bool CopyFileToFolder(RunContext& run, const std::wstring& sourcePath,
                      const std::wstring& targetFolder) {
  const std::size_t cut = sourcePath.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? sourcePath : sourcePath.substr(cut + 1);
  return CallSucceeded(run, run.platform.files.CopyFileTo(
                                sourcePath, targetFolder + L"\\" + name, /*overwrite=*/true));
}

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
