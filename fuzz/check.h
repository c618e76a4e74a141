// What every fuzz target does when an invariant does not hold: say which, and abort, so that
// libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace fuzzing
