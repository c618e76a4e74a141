// Cutting text into lines at CR LF, as configuration files and side files end their lines.
#pragma once

#include <string>
#include <vector>

namespace repair {

// The text cut at every CR LF (a lone LF does not end a line).
std::vector<std::wstring> SplitLines(const std::wstring& text);

}  // namespace repair
