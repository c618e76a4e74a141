// The texts printed after an error's number. The system's description is used when it has one;
// when it is empty (WinHTTP's codes on a system whose winhttp.dll carries no message table, most
// COM results, a server that sends no reason phrase) the program's own short text takes its
// place, so that no error line ends with nothing after its colon.
#pragma once

#include <cstdint>
#include <string>

namespace repair {

// The description to print for an error number: `systemText` when it holds anything but
// spaces and line ends; else the program's own text for the number (WinHTTP's codes and a few
// common Windows and COM codes, as plain codes or as HRESULTs of the Win32 facility); else a
// general text that says no description is available.
std::wstring DescribeError(std::int32_t number, const std::wstring& systemText);

// The text to print after an HTTP status: the server's reason phrase when it sent one; else the
// usual phrase of that status; else a general text that says the server sent none.
std::wstring DescribeHttpStatus(std::uint32_t status, const std::wstring& statusText);

}  // namespace repair
