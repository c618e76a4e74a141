// Which archive member names the launcher refuses to write because they could reach outside the
// work directory. Header only and free of any system dependency: the payload packer (a host
// tool) refuses the same names with this very predicate.
#pragma once

#include <algorithm>
#include <string_view>

namespace launcher {

// True for a member name that could reach outside the work directory: absolute ('/' or '\'
// first), holding a ':' (drive letters, alternate streams), or with a '..' component (a
// component of dots and spaces only, with two dots or more) under either separator. The empty
// name is not hostile (it names nothing).
inline bool IsHostileMemberName(std::string_view name) {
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

}  // namespace launcher
