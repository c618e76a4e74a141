// Fuzz target: a scanner log as the repair program reads it, UTF-16LE line by line in chunks with
// an optional fixed-text line filter, and every line it gives through the scanner-log pattern
// matchers, against straightforward references: the whole file decoded and cut at once, and
// std::wregex (ECMAScript, global search) for the patterns on short lines.
//
// Input: a control byte, then the file's bytes. Control bit 0 puts the byte-order mark in front
// (else the bytes are the whole file); bits 1-2 choose the filter (none, the detection family,
// the move messages' required texts, the deletion messages'); bits 3-5 the reader's chunk size;
// bits 6-7 how many bytes each read of the file delivers at most.
//
// Checked on every input:
// - the reader gives exactly the reference lines (lines end at LF, CR LF or a lone CR; a file
//   without the byte-order mark has none), or with a filter exactly those holding one of its
//   texts;
// - on each line of up to 128 characters (the first 16 such lines), every pattern finds as many
//   matches as std::wregex with the same groups for the first, each table gives the reference's
//   result, and a line that a move or deletion pattern matches passes that table's filter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "fake_endpoint.h"
#include "findings/log_patterns.h"
#include "findings/utf16_log_reader.h"
#include "regex_reference.h"
#include "run/run_context.h"

namespace {

using fuzzing::Violation;
using namespace repair::findings;

// The file, delivered at most `most` bytes per read.
class MemorySource : public repair::ReadableFile {
 public:
  MemorySource(const std::string& bytes, std::size_t most) : bytes_(bytes), most_(most) {}
  repair::Result<std::string> Read(std::size_t maxBytes) override {
    const std::size_t count = std::min({maxBytes, most_, bytes_.size() - at_});
    std::string piece = bytes_.substr(at_, count);
    at_ += count;
    return repair::Result<std::string>::Of(std::move(piece));
  }

 private:
  const std::string& bytes_;
  std::size_t most_;
  std::size_t at_ = 0;
};

// UTF-16LE after the byte-order mark as characters: pairs of surrogates combined, a lone one
// kept, an odd last byte dropped.
std::wstring Decode(const std::string& bytes) {
  std::vector<char32_t> units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<unsigned char>(bytes[i]) |
                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::wstring text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      text += static_cast<wchar_t>(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      text += static_cast<wchar_t>(units[i]);
    }
  }
  return text;
}

std::vector<std::wstring> ReferenceLines(const std::string& file) {
  std::vector<std::wstring> lines;
  if (file.size() < 2 || file[0] != '\xFF' || file[1] != '\xFE') return lines;
  const std::wstring text = Decode(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

bool HoldsOneOf(const std::wstring& line, const std::vector<std::wstring>& texts) {
  for (const std::wstring& text : texts) {
    if (line.find(text) != std::wstring::npos) return true;
  }
  return false;
}

struct Table {
  const PatternTable& patterns;
  bool twoGroups;
  bool filtered;  // the analysis reads this table's lines through its required texts
};

const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {{DetectionPatterns(), false, false},
                                            {MovePatterns(), true, true},
                                            {DeletionPatterns(), false, true}};
  return tables;
}

void CheckPatterns(const std::wstring& line) {
  for (const Table& table : Tables()) {
    std::wstring first, second;
    bool found = false;
    for (const LogPattern& pattern : table.patterns.Patterns()) {
      const fuzzing::RegexSearch expected =
          fuzzing::SearchAll(std::wstring(pattern.Expression()), line);
      std::vector<std::wstring> groups;
      const std::size_t count = pattern.Search(line, &groups);
      if (count != expected.count) Violation("match count differs from std::wregex");
      if (count > 0 && groups != expected.groups) Violation("groups differ from std::wregex");
      if (!found && expected.count == 1) {
        found = true;
        first = expected.groups[0];
        second = expected.groups.size() > 1 ? expected.groups[1] : L"";
      }
    }
    if (table.twoGroups) {
      std::wstring movedTo;
      if (MatchTwoGroupsInPatterns(line, table.patterns, movedTo) != first || movedTo != second) {
        Violation("move table result differs");
      }
    } else if (MatchFirstGroupInPatterns(line, table.patterns) != first) {
      Violation("table result differs");
    }
    if (found && table.filtered && !HoldsOneOf(line, table.patterns.RequiredTexts())) {
      Violation("a matching line that the table's filter drops");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint8_t control = data[0];
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (control & 1) file.insert(0, "\xFF\xFE");
  static const std::size_t kChunks[] = {16, 18, 22, 32, 64, 100, 256, 4096};
  static const std::size_t kReads[] = {~std::size_t{0}, 1, 7, 33};

  std::vector<std::wstring> filterTexts;
  switch ((control >> 1) & 3) {
    case 0: break;
    case 1: filterTexts = {L"Vyx/"}; break;
    case 2: filterTexts = MovePatterns().RequiredTexts(); break;
    case 3: filterTexts = DeletionPatterns().RequiredTexts(); break;
  }

  static repair::fake::FakeEndpoint endpoint;
  repair::RunContext run(endpoint.platform());
  MemorySource source(file, kReads[control >> 6]);
  Utf16LogReader reader(run, source, kChunks[(control >> 3) & 7]);
  if (!filterTexts.empty()) reader.SetFilter(LineFilter(filterTexts));
  std::vector<std::wstring> lines;
  for (std::wstring line; reader.NextLine(line);) lines.push_back(line);

  std::vector<std::wstring> expected;
  for (const std::wstring& line : ReferenceLines(file)) {
    if (filterTexts.empty() || HoldsOneOf(line, filterTexts)) expected.push_back(line);
  }
  if (lines != expected) Violation("lines differ from the reference");

  std::size_t checked = 0;
  for (const std::wstring& line : lines) {
    if (line.size() > 128) {
      // Too long for the reference: the matchers alone, for what the sanitizers see.
      std::wstring movedTo;
      (void)GetFalsePoseFromLine(line);
      (void)GetMovedFromLine(line, movedTo);
      (void)GetDeletedFromLine(line);
      continue;
    }
    if (++checked > 16) break;
    CheckPatterns(line);
  }
  return 0;
}
