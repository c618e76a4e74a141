// Fuzz target: a side file written and collected into the log folder, on the in-memory endpoint,
// with any computer name, log path and line texts (the texts are paths out of scanner logs), and
// with a failure injected into any of the file operations involved.
//
// Input: a control byte, a count byte, then fields separated by NUL bytes, each read as UTF-8
// (a byte that starts no valid sequence stands for the character of its value): the computer
// name, the log path, then the lines. Control bit 0 writes UTF-16LE (else the code page), bit 1
// replaces an existing file, bit 2 puts a file at the side file's path first; bits 3-5 choose
// the operation that fails at the count-th call (none, create, append, close, folder, copy).
//
// Checked on every input:
// - the side file is recorded, holds exactly the byte-order mark and the lines with CR LF
//   (UTF-16LE, pairs for characters beyond U+FFFF) or each line as the code page writes it, up
//   to the first failed write, and nothing after it;
// - each failure prints its three lines once, and every other line printed is one of the two
//   collection failures;
// - no file is left open, and a collection that succeeded holds a copy of the side file.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "run/output.h"
#include "run/run_context.h"

namespace {

using fuzzing::DecodeFields;
using fuzzing::Violation;
using repair::fake::FilesOp;

std::string Utf16Le(const std::wstring& text) {
  std::string out;
  auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t ch : text) {
    const auto c = static_cast<std::uint32_t>(ch);
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::uint8_t control = data[0];
  const int nth = data[1] % 8 + 1;
  const std::vector<std::wstring> fields = DecodeFields(data + 2, size - 2);
  const std::wstring computer = fields[0];
  const std::wstring logPath = fields.size() > 1 ? fields[1] : L"";
  const std::vector<std::wstring> lines(fields.begin() + std::min<std::size_t>(2, fields.size()),
                                        fields.end());
  const bool unicode = control & 1, overwrite = control & 2, existing = control & 4;

  repair::fake::FakeEndpoint endpoint;
  const std::wstring work = L"C:\\Users\\admin\\AppData\\Local\\Temp\\zorvan_temp";
  endpoint.files.AddFolder(work);
  endpoint.files.SetCurrentFolder(work);
  endpoint.files.AddFolder(L"\\\\server\\logs");
  endpoint.system.SetEnv(L"COMPUTERNAME", computer);
  repair::RunContext run(endpoint.platform());
  repair::GetRunTimeStamp(run);
  const std::wstring path = repair::SideFilePath(run, repair::SIDE_FILE_FALSE_POS_ALL);
  if (existing) endpoint.files.AddFile(path, "earlier run");
  const std::optional<std::string> before = endpoint.files.Bytes(path);
  const int writesBefore = endpoint.files.Writes(path);

  static constexpr FilesOp kFaultable[] = {FilesOp::kOpenForWriting, FilesOp::kAppend,
                                           FilesOp::kClose, FilesOp::kCreateFolder,
                                           FilesOp::kCopyFileTo};
  const std::size_t choice = (control >> 3) & 7;
  const repair::SysError failure{5, L"Access is denied."};
  if (choice >= 1 && choice <= 5) endpoint.faults.FailCall(kFaultable[choice - 1], nth, failure);

  // The bytes each write is to add: the byte-order mark, then one line each.
  std::vector<std::string> pieces;
  if (unicode) pieces.push_back(std::string("\xFF\xFE", 2));
  for (const std::wstring& line : lines) {
    pieces.push_back(unicode ? Utf16Le(line + L"\r\n") : endpoint.system.WideToAnsi(line + L"\r\n"));
  }

  {
    repair::SideFile file = repair::CreateLogFile(run, path, overwrite, unicode);
    for (const std::wstring& line : lines) file.WriteLine(run, line);
  }
  if (run.g_logFilesPathArray != std::vector<std::wstring>{path}) {
    Violation("side file not recorded");
  }
  if (endpoint.files.OpenHandles() != 0) Violation("side file left open");

  const std::size_t printedByWriting = endpoint.system.Lines().size();
  // Created unless refused: by a fault, an existing file kept, or a path with no folder (a
  // computer name may hold anything).
  const bool created = endpoint.files.Writes(path) == writesBefore + 1;
  if (created && ((choice == 1 && nth == 1) || (existing && !overwrite))) {
    Violation("side file created where it had to be refused");
  }
  if (!created) {
    if (endpoint.files.Bytes(path) != before) Violation("a file that was not created changed");
    if (printedByWriting != 3) Violation("a failed creation is not three lines");
  } else {
    const int appends = endpoint.faults.Calls(FilesOp::kAppend);
    const bool appendFailed = choice == 2 && nth <= appends;
    std::string expected;
    for (int i = 0; i < static_cast<int>(pieces.size()) && !(appendFailed && i + 1 == nth); ++i) {
      expected += pieces[i];
    }
    if (endpoint.files.Bytes(path) != expected) Violation("side file bytes differ");
    if (appends != static_cast<int>(appendFailed ? nth : pieces.size())) {
      Violation("writes went on after a failed one, or stopped early");
    }
    if (printedByWriting != (appendFailed ? 3u : 0u)) {
      Violation("a failed write is not three lines");
    }
  }

  run.g_logPath = logPath;
  const bool collected = repair::CopyLogFilesToOutputFolder(run);
  const std::vector<std::wstring>& printed = endpoint.system.Lines();
  for (std::size_t i = printedByWriting; i < printed.size();) {
    if (printed[i] == L"Failed to determine computer name" ||
        printed[i] == L"Failed to create log output folder") {
      ++i;
    } else if (printed[i] == L"Script encountered an error, details:" && i + 2 < printed.size()) {
      i += 3;
    } else {
      Violation("unexpected line", fuzzing::Ascii(printed[i]));
    }
  }
  if (collected) {
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    const std::wstring copy = logPath + L"\\" + computer + L"\\" + name;
    if (endpoint.files.Bytes(copy) != endpoint.files.Bytes(path)) {
      Violation("collected copy differs", fuzzing::Ascii(copy));
    }
  }
  if (endpoint.files.OpenHandles() != 0) Violation("a file left open by the collection");
  return 0;
}
