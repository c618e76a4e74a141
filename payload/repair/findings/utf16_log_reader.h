// Reading a scanner log line by line: UTF-16 little-endian text behind a byte-order mark, read in
// chunks so that memory holds one line (and one chunk), never the whole log. Optionally only the
// lines that contain one of a few texts come out; the others are passed over without being
// decoded, which is what makes a pass over a large log fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace repair::findings {

// Lines that hold at least one of a few fixed texts (characters of the Basic Multilingual Plane).
// Candidates are found by one character of each text, chosen as the one least frequent in a
// sample of the log itself, tested against a bitmap of all 65,536 code units.
class LineFilter {
 public:
  explicit LineFilter(const std::vector<std::wstring>& texts);

  // Picks each text's anchor character by its frequency in the sample (UTF-16LE bytes).
  void TuneTo(const char* sample, std::size_t bytes);

  // The first unit position in [from, to) at which one of the texts starts and ends by `to`,
  // looking only at units at or after `floor`; `npos` when there is none. `units` is UTF-16LE.
  std::size_t Find(const char* units, std::size_t floor, std::size_t from, std::size_t to,
                   std::size_t& occurrenceEnd) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void Rebuild();
  std::vector<std::u16string> texts_;
  std::vector<std::size_t> anchor_;  // index of the anchor character in each text
  std::vector<std::uint8_t> bitmap_;
};

class Utf16LogReader {
 public:
  // Lines longer than this many code units are passed over whole: no scanner message is that
  // long, and holding one would defeat the memory bound.
  static constexpr std::size_t kMaxLineUnits = std::size_t{1} << 20;

  // Reads the open file in pieces of chunkBytes; a read that fails is reported (the error's three
  // lines) and ends the file there.
  Utf16LogReader(RunContext& run, ReadableFile& file, std::size_t chunkBytes = 256 * 1024);

  // From now on only lines that contain one of the filter's texts come out.
  void SetFilter(LineFilter filter);

  // The next line without its line end (CR LF, LF or a lone CR); false at the end. A file that
  // does not begin with the UTF-16LE byte-order mark yields no line at all.
  bool NextLine(std::wstring& line);

  // The most bytes the reader held at once (its buffer), for the memory bound's tests.
  std::size_t PeakBufferBytes() const { return peakBuffer_; }

 private:
  bool Fill();  // more bytes after compacting; false at the end
  std::size_t Read(char* buffer, std::size_t capacity);  // 0 at the end or after a failed read
  std::size_t CompleteEnd() const;  // end of the last whole line in [begin_, end_)
  std::size_t LineEndFrom(std::size_t unit) const;  // the terminator at or after unit, or end
  std::size_t AfterTerminator(std::size_t terminator) const;
  char16_t UnitAt(std::size_t byte) const;

  RunContext& run_;
  ReadableFile& file_;
  bool failed_ = false;
  std::size_t chunkBytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;     // first unread byte (even)
  std::size_t end_ = 0;       // end of valid bytes
  std::size_t complete_ = 0;  // end of the last whole line in [begin_, end_) (bytes)
  std::size_t scanned_ = 0;   // bytes in [begin_, complete_) already searched by the filter
  bool started_ = false;
  bool atEnd_ = false;
  bool rejected_ = false;     // no byte-order mark
  bool skipping_ = false;     // inside an over-long line
  std::unique_ptr<LineFilter> filter_;
  bool filterTuned_ = false;
  std::size_t peakBuffer_ = 0;
};

}  // namespace repair::findings
