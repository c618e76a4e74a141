// The scanner-log analysis' surroundings on the fake endpoint as the findings tests read them:
// the console, the side files' lines, the files and folders it tests, the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fake_endpoint.h"
#include "run/run_context.h"
#include "text/text_encoding.h"

namespace repair::findings::testing {

// UTF-16LE with byte-order mark, lines joined by CR LF.
inline std::string Utf16Log(const std::vector<std::wstring>& lines) {
  std::string bytes = "\xFF\xFE";
  for (const std::wstring& line : lines) bytes += EncodeUtf16Le(line + L"\r\n");
  return bytes;
}

// A run on the fake endpoint with verbose output on, its current folder the root of C:, whose
// files are read at most 7 bytes at a time (so that log lines straddle reads).
class AnalysisEndpoint {
 public:
  AnalysisEndpoint() {
    run.g_verbose = true;
    endpoint.files.AddFolder(L"C:\\");
    endpoint.files.SetReadPieceBytes(7);
  }

  // The console since the last ClearConsole: each line as printed, each text without a line end
  // as "<text>" + text.
  std::vector<std::wstring> Console() const {
    std::vector<std::wstring> console;
    const auto& writes = endpoint.system.Writes();
    for (std::size_t i = from_; i < writes.size(); ++i) {
      console.push_back(writes[i].line ? writes[i].text : L"<text>" + writes[i].text);
    }
    return console;
  }
  void ClearConsole() { from_ = endpoint.system.Writes().size(); }
  // The lines of the side file at the path; none when there is no such file.
  std::vector<std::wstring> SideLines(const std::wstring& path) const {
    const std::optional<std::string> bytes = endpoint.files.Bytes(path);
    std::vector<std::wstring> lines;
    if (!bytes || bytes->size() < 2) return lines;
    const std::wstring text = DecodeUtf16Le(bytes->substr(2));
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }
  // The side files created, in order (the run's list of them).
  const std::vector<std::wstring>& Created() const { return run.g_logFilesPathArray; }
  void AddFile(const std::wstring& path, const std::string& bytes = "x") {
    endpoint.files.AddFile(path, bytes);
  }
  void AddFolder(const std::wstring& path) { endpoint.files.AddFolder(path); }
  void SetEnv(const std::wstring& name, const std::wstring& value) {
    endpoint.system.SetEnv(name, value);
  }

  fake::FakeEndpoint endpoint;
  RunContext run{endpoint.platform()};

 private:
  std::size_t from_ = 0;
};

}  // namespace repair::findings::testing
