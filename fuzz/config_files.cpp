// Fuzz target: the repair program's reading of the auto-update product's connection
// configuration files ("telbo.cfg" and "telbolocal.cfg") on the in-memory endpoint.
//
// Input: a control byte, two bytes giving the length of "telbo.cfg" (little-endian), its bytes,
// then the bytes of "telbolocal.cfg". Control bit 0 leaves "telbo.cfg" out, bit 1
// "telbolocal.cfg"; bit 2 makes the first read fail, bit 3 the second.
//
// Checked on every input:
// - the location found is "" or the value of one line of one of the files, as the system's
//   code page reads it: everything after the first "=" of that line, without leading spaces,
//   never reaching into the next line;
// - "telbolocal.cfg" is read only when "telbo.cfg" allows it (its "AllowLocalConfig" value is
//   exactly "1"), and each file at most once;
// - the only lines printed are the note about a missing "AllowLocalConfig" and, for a read
//   that failed, the three lines of its error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "run/run_context.h"
#include "source/update_source.h"

namespace {

using fuzzing::Violation;
using repair::fake::FilesOp;

const std::wstring kFolder = L"C:\\ProgramData\\Zorvan\\AutoUpdate\\config";

// Whether `value` is, in the text, the end of a line that holds an '=' before it.
bool IsLineValue(const std::wstring& text, const std::wstring& value) {
  for (std::size_t at = text.find(value); at != std::wstring::npos; at = text.find(value, at + 1)) {
    const std::size_t end = at + value.size();
    if (end != text.size() && text.compare(end, 2, L"\r\n") != 0) continue;
    const std::size_t lineStart = at == 0 ? 0 : text.rfind(L"\r\n", at - 1);
    const std::size_t from = lineStart == std::wstring::npos || at == 0 ? 0 : lineStart + 2;
    if (text.find(L'=', from) < at) return true;
  }
  return false;
}

// Whether some line of the text holds "AllowLocalConfig" and an '=' followed by spaces and "1"
// alone.
bool AllowsLocal(const std::wstring& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const std::size_t equals = line.find(L'=');
    if (line.find(L"AllowLocalConfig") != std::wstring::npos && equals != std::wstring::npos) {
      const std::size_t value = line.find_first_not_of(L' ', equals + 1);
      if (value != std::wstring::npos && line.compare(value, std::wstring::npos, L"1") == 0) {
        return true;
      }
    }
    start = end + 2;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return -1;
  const std::uint8_t control = data[0];
  const std::size_t mainLength = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string main(reinterpret_cast<const char*>(data) + 3, mainLength);
  const std::string local(reinterpret_cast<const char*>(data) + 3 + mainLength,
                          size - 3 - mainLength);

  repair::fake::FakeEndpoint endpoint;
  endpoint.files.AddFolder(kFolder);
  if (!(control & 1)) endpoint.files.AddFile(kFolder + L"\\telbo.cfg", main);
  if (!(control & 2)) endpoint.files.AddFile(kFolder + L"\\telbolocal.cfg", local);
  const repair::SysError readError{5, L"Access is denied."};
  if (control & 4) endpoint.faults.FailCall(FilesOp::kOpenAndInspect, 1, readError);
  if (control & 8) endpoint.faults.FailCall(FilesOp::kOpenAndInspect, 2, readError);

  repair::RunContext run(endpoint.platform());
  const std::wstring location = repair::ParseZAUConfigFilesForUpdateLocation(run, kFolder);

  // The files as the code page reads them, unless their read failed.
  const int reads = endpoint.faults.Calls(FilesOp::kOpenAndInspect);
  if (reads > 2) Violation("a file read twice");
  const bool mainRead = reads >= 1 && !(control & 4);
  const bool localRead = reads >= 2 && !(control & 8);
  const std::wstring mainText = mainRead ? endpoint.system.AnsiToWide(main) : L"";
  const std::wstring localText = localRead ? endpoint.system.AnsiToWide(local) : L"";

  if (!location.empty() && !IsLineValue(mainText, location) && !IsLineValue(localText, location)) {
    Violation("location is no line's value", fuzzing::Ascii(location));
  }
  if (!location.empty() &&
      (location.front() == L' ' || location.find(L"\r\n") != std::wstring::npos)) {
    Violation("location with a leading space or a line end", fuzzing::Ascii(location));
  }
  if (reads == 2 && !AllowsLocal(mainText)) Violation("local file read without being allowed");

  const std::vector<std::wstring> errorLines = {L"Script encountered an error, details:",
                                                L"Number = 5", L"Description = Access is denied."};
  std::size_t i = 0;
  const std::vector<std::wstring>& lines = endpoint.system.Lines();
  while (i < lines.size()) {
    if (lines[i] == L"Missing value AllowLocalConfig in telbo.cfg") {
      ++i;
    } else if (std::vector<std::wstring>(lines.begin() + i,
                                         lines.begin() + std::min(lines.size(), i + 3)) ==
               errorLines) {
      i += 3;
    } else {
      Violation("unexpected line", fuzzing::Ascii(lines[i]));
    }
  }
  return 0;
}
