// Chunked UTF-16LE line reading with a fixed-text line filter.
#include "findings/utf16_log_reader.h"

#include <algorithm>
#include <cstring>

#include "run/output.h"
#include "text/text_encoding.h"

namespace repair::findings {

namespace {

// Lines end at either of these two units; a CR directly followed by an LF counts as one terminator
// (see AfterTerminator).
constexpr char16_t kLineFeed = 0x000A;
constexpr char16_t kCarriageReturn = 0x000D;

// Reads code unit number `unit` from little-endian bytes, e.g. bytes 0x41 0x00 give 0x0041; no
// alignment is assumed, so any byte offset works.
inline char16_t Unit(const char* bytes, std::size_t unit) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes) + 2 * unit;
  return static_cast<char16_t>(p[0] | (p[1] << 8));
}

inline bool IsTerminator(char16_t unit) { return unit == kLineFeed || unit == kCarriageReturn; }

}  // namespace

// The bitmap has one bit for each of the 65,536 code units (8 KiB). Empty texts are dropped, so
// every kept text has at least one character and an anchor index is always valid.
LineFilter::LineFilter(const std::vector<std::wstring>& texts) : bitmap_(65536 / 8) {
  for (const std::wstring& text : texts) {
    if (text.empty()) continue;
    std::u16string units;
    for (wchar_t ch : text) units += static_cast<char16_t>(ch);  // texts are BMP characters
    texts_.push_back(units);
    anchor_.push_back(0);
  }
  // Without a sample: the last character, which in the scanner's messages is rarely a letter.
  for (std::size_t k = 0; k < texts_.size(); ++k) anchor_[k] = texts_[k].size() - 1;
  // Until TuneTo runs, the bitmap marks only the last character of each text.
  Rebuild();
}

// TuneTo reuses bitmap_ as a "character occurs in some text" set while counting, so Rebuild must
// run afterwards to restore the anchors-only bitmap that Find relies on.
void LineFilter::TuneTo(const char* sample, std::size_t bytes) {
  // Only the texts' own characters are counted: the bitmap marks them while the sample is read,
  // and their counts sit in a short sorted table (a table of every code unit would be 256 KiB
  // for each log).
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
  std::vector<char16_t> counted;
  for (const std::u16string& text : texts_) {
    for (char16_t ch : text) {
      if (bitmap_[ch >> 3] & (1u << (ch & 7))) continue;
      bitmap_[ch >> 3] |= static_cast<std::uint8_t>(1u << (ch & 7));
      counted.push_back(ch);
    }
  }
  std::sort(counted.begin(), counted.end());
  std::vector<std::uint32_t> counts(counted.size(), 0);
  // The texts are mostly ASCII: those slots are looked up directly, the others searched.
  std::uint8_t asciiSlot[128] = {};
  // `counted` is sorted, so its ASCII entries come first and the loop can stop at the first unit
  // of 128 or more.
  for (std::size_t i = 0; i < counted.size() && counted[i] < 128; ++i) {
    asciiSlot[counted[i]] = static_cast<std::uint8_t>(i);
  }
  const auto slot = [&counted, &asciiSlot](char16_t ch) {
    if (ch < 128) return static_cast<std::size_t>(asciiSlot[ch]);
    return static_cast<std::size_t>(std::lower_bound(counted.begin(), counted.end(), ch) -
                                    counted.begin());
  };
  const std::size_t units = bytes / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t ch = Unit(sample, i);
    // Only units marked in the bitmap are counted, so `slot` is only asked about characters that
    // are in `counted`.
    if (bitmap_[ch >> 3] & (1u << (ch & 7))) ++counts[slot(ch)];
  }
  // Each text's anchor becomes its rarest character in the sample, the earliest on a tie. For
  // example, counts of 5, 2, 2 and 9 for a text's four characters give anchor 1.
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < texts_[k].size(); ++i) {
      if (counts[slot(texts_[k][i])] < counts[slot(texts_[k][best])]) best = i;
    }
    anchor_[k] = best;
  }
  Rebuild();
}

void LineFilter::Rebuild() {
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
  for (std::size_t k = 0; k < texts_.size(); ++k) {
    const char16_t ch = texts_[k][anchor_[k]];
    bitmap_[ch >> 3] |= static_cast<std::uint8_t>(1u << (ch & 7));
  }
}

std::size_t LineFilter::Find(const char* units, std::size_t floor, std::size_t from,
                             std::size_t to, std::size_t& occurrenceEnd) const {
  const std::uint8_t* bitmap = bitmap_.data();
  for (std::size_t i = from; i < to; ++i) {
    const char16_t ch = Unit(units, i);
    // Most units are not the anchor of any text and are passed over by this single bit test.
    if ((bitmap[ch >> 3] & (1u << (ch & 7))) == 0) continue;
    for (std::size_t k = 0; k < texts_.size(); ++k) {
      const std::u16string& text = texts_[k];
      // Requiring i >= floor + anchor keeps the candidate start from falling before `floor`, which
      // is the first unread unit.
      if (text[anchor_[k]] != ch || i < floor + anchor_[k]) continue;
      const std::size_t start = i - anchor_[k];
      // A match must end by `to`, so a text cut off at the end of the complete lines is not
      // reported.
      if (start + text.size() > to) continue;
      std::size_t j = 0;
      while (j < text.size() && Unit(units, start + j) == text[j]) ++j;
      if (j == text.size()) {
        occurrenceEnd = start + text.size();
        return start;
      }
    }
  }
  return npos;
}

Utf16LogReader::Utf16LogReader(RunContext& run, ReadableFile& file, std::size_t chunkBytes)
    : run_(run), file_(file), chunkBytes_(std::max<std::size_t>(chunkBytes & ~std::size_t{1}, 16)) {
  buffer_.resize(chunkBytes_);
  peakBuffer_ = buffer_.size();
}

void Utf16LogReader::SetFilter(LineFilter filter) {
  filter_ = std::make_unique<LineFilter>(std::move(filter));
  filterTuned_ = false;
  scanned_ = begin_;
}

char16_t Utf16LogReader::UnitAt(std::size_t byte) const { return Unit(buffer_.data() + byte, 0); }

bool Utf16LogReader::Fill() {
  // Compaction moves the unread bytes to the front and shifts every offset by the same amount, so
  // the offsets keep pointing at the same data.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    complete_ = complete_ > begin_ ? complete_ - begin_ : 0;
    scanned_ = scanned_ > begin_ ? scanned_ - begin_ : 0;
    begin_ = 0;
  }
  // Growth doubles the buffer up to `most`. From 262,144 bytes it goes to 524,288, 1,048,576 and
  // 2,097,152, then to min(4,194,304, 2,097,156) = 2,097,156. Once the buffer is that size, the
  // buffered line is dropped and skipping mode starts.
  if (end_ + 1 >= buffer_.size()) {
    // One line fills the buffer: grow, or pass over a line that is too long.
    const std::size_t most = (kMaxLineUnits + 2) * 2;  // the line and its CR LF
    if (buffer_.size() >= most) {
      skipping_ = true;
      end_ = complete_ = scanned_ = 0;
    } else {
      buffer_.resize(std::min(buffer_.size() * 2, most));
      peakBuffer_ = std::max(peakBuffer_, buffer_.size());
    }
  }
  const std::size_t got = Read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  end_ += std::min(got, buffer_.size() - end_);
  return true;
}

std::size_t Utf16LogReader::Read(char* buffer, std::size_t capacity) {
  if (failed_ || capacity == 0) return 0;
  const Result<std::string> piece = file_.Read(capacity);
  // After a failed read, failed_ stays set, so every later Read returns 0 and the reader treats
  // the file as ended there.
  if (!CallSucceeded(run_, piece)) {
    failed_ = true;
    return 0;
  }
  const std::size_t size = std::min(capacity, piece.value.size());
  std::copy_n(piece.value.data(), size, buffer);
  return size;
}

// Lines end at LF, CR LF or a lone CR. Before the end of the file a final CR is held back, since
// the LF that may follow it has not been read yet.
std::size_t Utf16LogReader::CompleteEnd() const {
  // An odd trailing byte is left out until its partner arrives.
  const std::size_t usable = begin_ + ((end_ - begin_) & ~std::size_t{1});
  if (atEnd_) return usable;
  for (std::size_t at = usable; at > begin_;) {
    at -= 2;
    const char16_t unit = UnitAt(at);
    if (unit == kLineFeed) return at + 2;
    // A CR in the last unit is skipped, because the LF after it may arrive with the next read; a
    // CR earlier in the buffer ends a line.
    if (unit == kCarriageReturn && at + 2 < usable) return at + 2;
  }
  return begin_;
}

std::size_t Utf16LogReader::LineEndFrom(std::size_t byte) const {
  while (byte < complete_ && !IsTerminator(UnitAt(byte))) byte += 2;
  return std::min(byte, complete_);
}

std::size_t Utf16LogReader::AfterTerminator(std::size_t terminator) const {
  const std::size_t usable = begin_ + ((end_ - begin_) & ~std::size_t{1});
  // A line that stops at the end of the file without a terminator resumes at `usable`.
  if (terminator >= usable) return usable;
  if (UnitAt(terminator) == kCarriageReturn && terminator + 2 < usable &&
      UnitAt(terminator + 2) == kLineFeed) {
    return terminator + 4;
  }
  return terminator + 2;
}

bool Utf16LogReader::NextLine(std::wstring& line) {
  if (!started_) {
    started_ = true;
    while (end_ < 2 && !atEnd_) Fill();
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    if (end_ < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
      rejected_ = true;
    } else {
      begin_ = complete_ = scanned_ = 2;
    }
  }
  if (rejected_) return false;
  for (;;) {
    if (skipping_) {
      const std::size_t usable = begin_ + ((end_ - begin_) & ~std::size_t{1});
      std::size_t at = begin_;
      while (at < usable && !IsTerminator(UnitAt(at))) at += 2;
      // A terminator is accepted once a unit follows it, the file has ended or it is an LF. A CR
      // in the last unit could still be followed by an LF, so the reader waits for more bytes.
      if (at < usable && (at + 2 < usable || atEnd_ || UnitAt(at) == kLineFeed)) {
        begin_ = scanned_ = complete_ = AfterTerminator(at);
        skipping_ = false;
      } else {
        begin_ = scanned_ = complete_ = at < usable ? at : usable;
        if (!Fill() && atEnd_) return false;
        continue;
      }
    }
    if (complete_ <= begin_) complete_ = CompleteEnd();
    if (begin_ < complete_) {
      // The filter is tuned once, on the first complete lines read after SetFilter, which serve as
      // the sample.
      if (filter_ && !filterTuned_) {
        filter_->TuneTo(buffer_.data() + begin_, complete_ - begin_);
        filterTuned_ = true;
      }
      std::size_t lineStart = begin_;
      std::size_t lineEnd = 0;
      if (!filter_) {
        lineEnd = LineEndFrom(begin_);
      } else {
        std::size_t occurrenceEnd = 0;
        const std::size_t from = std::max(scanned_, begin_);
        // Find works in code units, so the byte offsets are halved; they are always even.
        const std::size_t hit = filter_->Find(buffer_.data(), begin_ / 2, from / 2, complete_ / 2,
                                              occurrenceEnd);
        // With no hit, every complete line in the buffer is passed over without being decoded.
        if (hit == LineFilter::npos) {
          begin_ = scanned_ = complete_;
          continue;
        }
        // The line start is found by walking back from the hit to the previous terminator, but
        // never before begin_.
        for (std::size_t at = hit * 2; at > begin_; at -= 2) {
          if (IsTerminator(UnitAt(at - 2))) {
            lineStart = at;
            break;
          }
        }
        lineEnd = LineEndFrom(occurrenceEnd * 2);
      }
      line = DecodeUtf16Le(std::string(buffer_.data() + lineStart, lineEnd - lineStart));
      begin_ = scanned_ = AfterTerminator(lineEnd);
      return true;
    }
    if (atEnd_) return false;
    Fill();
    // After Fill, complete_ is reset so that the next pass recomputes the end of the complete
    // lines.
    complete_ = begin_;
  }
}

}  // namespace repair::findings
