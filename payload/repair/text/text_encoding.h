// Conversions between the program's wide text and UTF-16 little-endian bytes (side files, scanner
// logs), and the widening of text known to be ASCII. Text in the system's ANSI code page
// (configuration files) is converted by the platform. wchar_t is UTF-16 on Windows and UTF-32
// elsewhere; both are handled.
#pragma once

#include <string>

namespace repair {

// The text as UTF-16LE bytes, without a byte-order mark. Characters beyond U+FFFF become
// surrogate pairs.
std::string EncodeUtf16Le(const std::wstring& text);

// UTF-16LE bytes (without a byte-order mark) as text; an odd last byte is dropped, a lone
// surrogate is kept as it is.
std::wstring DecodeUtf16Le(const std::string& bytes);

// The text as UTF-8 bytes (the console output written to a file, the run summary). A lone
// surrogate becomes U+FFFD, as the system's conversion makes it.
std::string EncodeUtf8(const std::wstring& text);

// Text known to be ASCII (built-in names, the C++ library's error texts) as wide text, each byte
// standing for the character of the same value. Text from files goes through the system's ANSI
// code page instead.
std::wstring WidenAnsi(const std::string& bytes);

}  // namespace repair
