// Letter case of the program's own: the lower-casing that option names and address schemes go
// through (Latin, Latin-1, Latin Extended-A, Greek and Cyrillic capitals).
#pragma once

#include <string>

namespace repair {

// The text in lower case (Latin, Greek and Cyrillic letters).
std::wstring LowerCase(const std::wstring& text);

}  // namespace repair
