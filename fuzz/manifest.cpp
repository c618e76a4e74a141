// Fuzz target: the file list "manifest.dat" of a web update location, as the web fetch reads
// its stored copy: the lines, the entry grammar, the check of each listed path, and the address
// path made of it. The list comes from a server, so every byte of it is hostile.
//
// Input: the stored list's bytes.
//
// Checked on every input:
// - the lines are the bytes cut at LF, one CR before each LF dropped, nothing else lost;
// - a line is an entry exactly when it matches the entry grammar as std::wregex reads it (for
//   lines of up to 512 characters), and the listed path is what the grammar's group captured;
// - no accepted path leaves the cache folder: below the cache folder it names a file strictly
//   inside it, as Windows would resolve it at its worst (a level of dots and spaces only may
//   strip to ".." or nothing; a ':' names a stream or a drive; a device name is no file), and
//   as the in-memory endpoint resolves it;
// - the address path of an accepted path holds no backslash and no space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "regex_reference.h"
#include "source/fetch.h"

namespace {

using fuzzing::Violation;

const std::wstring kCache = L"C:\\Windows\\Temp\\zavxpInstallLocation";
// A quote, a dot, the listed path, a quote, a space, decimal digits, a space, hexadecimal digits.
const std::wstring kEntryGrammar = L"\"\\.([^\"]+)\" [0-9]+ [0-9A-Fa-f]+";

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
  return text;
}

// A level that Windows opens as a device, whatever its extension.
bool IsDevice(const std::wstring& level) {
  std::wstring stem = Upper(level.substr(0, level.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == 0xB9 || stem[3] == 0xB2 ||
          stem[3] == 0xB3);
}

// Where a listed path stored below the cache folder ends up, at its worst: the levels it adds
// below the cache folder, or a violation when it could leave it, name no file, or name a device.
void CheckStaysInside(const std::wstring& listed) {
  std::wstring path = listed;
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') Violation("rooted or UNC");
  std::vector<std::wstring> levels;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring level = path.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == L".") continue;
    if (level.find(L':') != std::wstring::npos) Violation("a drive or a stream", fuzzing::Ascii(listed));
    if (level.find_first_not_of(L". ") == std::wstring::npos) {
      Violation("a level that may climb or vanish", fuzzing::Ascii(listed));
    }
    for (wchar_t c : level) {
      if (c < 0x20 || std::wstring_view(L"*?<>|\"").find(c) != std::wstring_view::npos) {
        Violation("a character no file name holds", fuzzing::Ascii(listed));
      }
    }
    if (IsDevice(level)) Violation("a device", fuzzing::Ascii(listed));
    levels.push_back(level);
  }
  if (levels.empty()) Violation("names the cache folder itself", fuzzing::Ascii(listed));
  const std::wstring last = path.substr(path.find_last_of(L'\\') + 1);
  if (last.empty() || last == L".") Violation("names a folder, not a file", fuzzing::Ascii(listed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static repair::fake::FakeEndpoint endpoint;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> lines = repair::SplitManifestLines(bytes);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    joined += lines[i];
    if (i + 1 < lines.size() || (!bytes.empty() && bytes.back() == '\n')) joined += '\n';
  }
  std::string expected;  // the bytes without the CR of each CR LF
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    expected += bytes[i];
  }
  if (joined != expected) Violation("lines are not the list's bytes");

  for (const std::string& line : lines) {
    const std::wstring wide = endpoint.system.AnsiToWide(line);
    const std::optional<std::wstring> entry = repair::ParseManifestEntry(wide);
    if (wide.size() <= 512) {
      std::vector<std::wstring> groups;
      const bool matches = fuzzing::MatchWhole(kEntryGrammar, wide, &groups);
      if (matches != entry.has_value()) Violation("entry grammar differs", line);
      if (matches && groups[0] != *entry) Violation("listed path differs", line);
    }
    if (!entry || !repair::IsSafeListedPath(*entry)) continue;
    CheckStaysInside(*entry);
    const std::wstring full = endpoint.files.FullPath(kCache + L"\\" + *entry);
    if (full.size() <= kCache.size() + 1 || Upper(full.substr(0, kCache.size() + 1)) != Upper(kCache + L"\\")) {
      Violation("the endpoint resolves it outside the cache folder", fuzzing::Ascii(full));
    }
    const std::wstring address = repair::WebPathOf(*entry);
    if (address.find_first_of(L"\\ ") != std::wstring::npos) {
      Violation("address path with a backslash or a space", fuzzing::Ascii(address));
    }
  }
  return 0;
}
