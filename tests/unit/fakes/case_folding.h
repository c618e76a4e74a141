// How Windows pairs small and capital letters when it compares names without letter case, for
// both fakes: ASCII, Latin-1, Latin Extended-A (the capital first in each pair), Greek and
// Cyrillic.
#pragma once

namespace fakes {

// The small letter of a capital, as the file system pairs them when it compares names without
// letter case: ASCII, Latin-1 (narrow names widen into it), Latin Extended-A, Greek and Cyrillic
// (wide names, such as a temporary path under a user's own name).
inline wchar_t FoldChar(wchar_t ch) {
  const auto c = static_cast<unsigned long>(ch);
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
  if (c < 0xC0) return ch;  // no other capital below Latin-1's letters
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
  if (c == 0x178) return static_cast<wchar_t>(0xFF);
  // Latin Extended-A: capital and small letters alternate, the capital first in each pair.
  struct Run {
    unsigned long first, last;
  };
  for (const Run run : {Run{0x100, 0x12F}, Run{0x132, 0x137}, Run{0x139, 0x148},
                        Run{0x14A, 0x177}, Run{0x179, 0x17E}}) {
    if (c >= run.first && c <= run.last)
      return (c - run.first) % 2 == 0 ? static_cast<wchar_t>(c + 1) : ch;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<wchar_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
  return ch;
}

}  // namespace fakes
