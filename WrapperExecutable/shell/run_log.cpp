// The run log: one new file per run, written line by line with a UTC prefix, unbuffered.
#include "shell/run_log.h"

#include <string>

namespace launcher {
namespace {

// Appends value as exactly `digits` decimal digits, zero-padded.
void AppendDigits(std::string* out, int value, int digits) {
  std::string field(static_cast<std::size_t>(digits), '0');
  unsigned v = static_cast<unsigned>(value);
  for (int i = digits - 1; i >= 0; --i) {
    field[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  *out += field;
}

}  // namespace

std::string RunLogFileName(const UtcTime& t, int attempt) {
  std::string name = "Zorvan Fix Log_";
  AppendDigits(&name, t.year, 4);
  AppendDigits(&name, t.month, 2);
  AppendDigits(&name, t.day, 2);
  AppendDigits(&name, t.hour, 2);
  AppendDigits(&name, t.minute, 2);
  AppendDigits(&name, t.second, 2);
  if (attempt > 0) name += "_" + std::to_string(attempt);
  name += ".txt";
  return name;
}

std::string RunLogPrefix(const UtcTime& t) {
  std::string prefix;
  AppendDigits(&prefix, t.year, 4);
  prefix += '-';
  AppendDigits(&prefix, t.month, 2);
  prefix += '-';
  AppendDigits(&prefix, t.day, 2);
  prefix += 'T';
  AppendDigits(&prefix, t.hour, 2);
  prefix += ':';
  AppendDigits(&prefix, t.minute, 2);
  prefix += ':';
  AppendDigits(&prefix, t.second, 2);
  prefix += "Z: ";
  return prefix;
}

std::string RunLogHex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xFu];
  return text;
}

// The run log's folder may be one in which every account can create files, and its name is
// known in advance from the time of day: whatever already carries a name (a file of another
// account, a link, a hard link to somebody's file, a name held open) is left as it is, and the
// next name is tried. Each name is created new, so nothing is ever written through.
FileRef OpenRunLog(LauncherState& state) {
  const UtcTime time = state.platform.UtcNow();
  state.runLogFile = kInvalidHandle;
  for (int attempt = 0; attempt < kRunLogNames; ++attempt) {
    const std::string name = RunLogFileName(time, attempt);
    const FileRef file = state.platform.OpenFile(name, FileMode::kWriteCreateNew);
    if (file == kInvalidHandle) continue;
    state.runLogFile = file;
    if (attempt > 0) {
      LogLine(state, "Run log name " + RunLogFileName(time) + " is taken; this log is " + name +
                         ".");
    }
    break;
  }
  return state.runLogFile;
}

std::string EscapeLogText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text = text.substr(0, text.find('\0'));  // a text ends at its first NUL, as it always has
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else {
      escaped += "\\x";
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0xFu];
    }
  }
  return escaped;
}

void LogWrite(LauncherState& state, std::string_view text) {
  if (state.runLogFile == kInvalidHandle) return;
  const std::size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::uint32_t written = 0;
  (void)state.platform.WriteFile(state.runLogFile, text.data(),
                                 static_cast<std::uint32_t>(text.size()), &written);
}

void LogLine(LauncherState& state, std::string_view text) {
  LogWrite(state, RunLogPrefix(state.platform.UtcNow()));
  LogWrite(state, EscapeLogText(text));
  LogWrite(state, "\r\n");
}

void LogValueLine(LauncherState& state, std::string_view text, std::uint32_t value) {
  LogWrite(state, RunLogPrefix(state.platform.UtcNow()));
  LogWrite(state, EscapeLogText(text));
  LogWrite(state, RunLogHex(value));
  LogWrite(state, ".");
  LogWrite(state, "\r\n");
}

}  // namespace launcher
