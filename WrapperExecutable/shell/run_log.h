// The run log: its file name, its line prefix and number form, and the raw writer under LogLine
// and LogValueLine (declared with the rest of the launcher's API in launcher.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/launcher.h"

namespace launcher {

// "Zorvan Fix Log_" + YYYYMMDDHHMMSS + ".txt"; for a later attempt n (1, 2, ...) the same
// name with "_n" before ".txt".
std::string RunLogFileName(const UtcTime& time, int attempt = 0);
// How many names OpenRunLog tries: the usual one and "_1" to "_99".
inline constexpr int kRunLogNames = 100;
// The text with every byte below 0x20 and 0x7F written as "\x" + two lower-case hex digits.
std::string EscapeLogText(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ: " (22 characters).
std::string RunLogPrefix(const UtcTime& time);
// "0x" + eight lower-case hexadecimal digits, most significant first.
std::string RunLogHex(std::uint32_t value);

// Writes the bytes of text up to its first NUL with one write call to state.runLogFile; the
// result of the write is ignored. Nothing is written when the run log is not open.
void LogWrite(LauncherState& state, std::string_view text);

}  // namespace launcher
