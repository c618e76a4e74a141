// Which archive member names the launcher refuses to write: names that could reach outside the
// work directory, and names that Windows opens as a device instead of a file. Header only and free
// of any system dependency: the payload packer (a host tool) refuses the same names with these
// very predicates.
#pragma once

#include <algorithm>
#include <string_view>

namespace launcher {

namespace member_names_detail {

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The digits Windows accepts after COM and LPT: 0 to 9 and the superscripts one, two and three
// as the ANSI code page writes them (0xB9, 0xB2, 0xB3).
inline bool IsPortDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

// True for one path component that names a device: its text before the first '.', without
// trailing blanks, is CON, PRN, AUX, NUL, COMn, LPTn, CONIN$ or CONOUT$ in any letter case.
inline bool IsDeviceComponent(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsUpper(base, device)) return true;
  }
  return base.size() == 4 && (EqualsUpper(base.substr(0, 3), "COM") ||
                              EqualsUpper(base.substr(0, 3), "LPT")) &&
         IsPortDigit(base[3]);
}

}  // namespace member_names_detail

// True for a member name with a component that Windows opens as a device ("COM1.txt",
// "docs/nul", "con .log", "CONOUT$"), under either separator.
inline bool IsDeviceMemberName(std::string_view name) {
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = name.size();
    if (member_names_detail::IsDeviceComponent(name.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

// True for a member name that could reach outside the work directory: absolute ('/' or '\'
// first), holding a ':' (drive letters, alternate streams), or with a '..' component (a
// component of dots and spaces only, with two dots or more) under either separator.
inline bool IsClimbingMemberName(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  if (name.find(':') != std::string_view::npos) return true;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(begin, end - begin);
    // Windows drops trailing dots and spaces of a component, so ". ." and "..." climb like "..".
    const bool dotsAndSpaces = !component.empty() &&
                               component.find_first_not_of(". ") == std::string_view::npos;
    if (dotsAndSpaces && std::count(component.begin(), component.end(), '.') >= 2) return true;
    begin = end + 1;
  }
  return false;
}

// The names the launcher refuses to write: climbing names and device names. The empty name is
// not hostile (it names nothing).
inline bool IsHostileMemberName(std::string_view name) {
  return IsClimbingMemberName(name) || IsDeviceMemberName(name);
}

}  // namespace launcher
