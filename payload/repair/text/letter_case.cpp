// The program's own lower-casing.
#include "text/letter_case.h"

namespace repair {
namespace {

wchar_t LowerChar(wchar_t ch) {
  const auto c = static_cast<unsigned long>(ch);
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
  if (c < 0xC0) return ch;
  if (c <= 0xDE) return c == 0xD7 ? ch : static_cast<wchar_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return static_cast<wchar_t>(0xFF);
    if (c == 0x130) return L'i';
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool evenUpper = (c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
    if ((oddUpper && c % 2 == 1) || (evenUpper && c % 2 == 0)) return static_cast<wchar_t>(c + 1);
    return ch;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<wchar_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<wchar_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
  return ch;
}

}  // namespace

std::wstring LowerCase(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& ch : out) ch = LowerChar(ch);
  return out;
}

}  // namespace repair
