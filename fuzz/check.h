// What every fuzz target does when an invariant does not hold: say which, and abort, so that
// libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

[[noreturn]] inline void Violation(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// Wide text as ASCII for a report (other characters as '?').
inline std::string Ascii(const std::wstring& wide) {
  std::string text;
  for (wchar_t c : wide) text += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  return text;
}

// The input as texts separated by NUL bytes: UTF-8 where it is valid, any other byte taken as the
// character of its value.
inline std::vector<std::wstring> DecodeFields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> fields(1);
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t b = data[i];
    if (b == 0) {
      fields.emplace_back();
      ++i;
      continue;
    }
    std::size_t length = b < 0x80          ? 1
                         : (b >> 5) == 6   ? 2
                         : (b >> 4) == 14  ? 3
                         : (b >> 3) == 30  ? 4
                                           : 0;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    bool valid = length != 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (data[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (data[i + k] & 0x3F);
    }
    if (!valid || c > 0x10FFFF) {
      c = b;
      length = 1;
    }
    fields.back() += static_cast<wchar_t>(c);
    i += length;
  }
  return fields;
}

}  // namespace fuzzing
