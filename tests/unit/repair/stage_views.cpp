// The stage tests' view of the fake endpoint.
#include "stage_views.h"

#include <map>

namespace repair::testing {

// Looks the number up in a fixed table; a number with no entry, such as 4, gives an error whose
// text is empty.
SysError Error(std::int32_t number) {
  static const std::map<std::int32_t, std::wstring> kTexts = {
      {2, L"The system cannot find the file specified."},
      {3, L"The system cannot find the path specified."},
      {5, L"Access is denied."},
      {6, L"The handle is invalid."},
      {32, L"The process cannot access the file because it is being used by another process."},
      {80, L"The file exists."},
      {112, L"There is not enough space on the disk."},
      {183, L"Cannot create a file when that file already exists."},
      {kConnectionAborted, L"The connection with the server was terminated abnormally"}};
  const auto found = kTexts.find(number);
  return SysError{number, found == kTexts.end() ? L"" : found->second};
}

const std::vector<std::wstring> kVerboseStarts = {
    L"Copying all files from ",
    L"Copying all folders from ",
    L"Copying filename: ",
    L"10.0.X version of ZAV not installed, exiting function.",
    L"Starting Quillon.exe in the session of the user at the console",
};

// The form that Lines gives a collapsed three-line error report, so ErrorLine(5) is "[error 5]";
// the tests build their expected lines with it.
std::wstring RecordedMessages::ErrorLine(std::int32_t number) {
  return L"[error " + std::to_wstring(number) + L"]";
}

namespace {

// The number of a report's "Number = " line: decimal, or "0x" and the 32-bit form in hexadecimal.
std::optional<std::int32_t> ReportedNumber(const std::wstring& line) {
  const std::wstring prefix = L"Number = ";
  // A line without the prefix gives nothing, so Lines keeps the report header as an ordinary line.
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  const std::wstring number = line.substr(prefix.size());
  try {
    if (number.rfind(L"0x", 0) == 0) {
      // Hexadecimal is read unsigned and then reinterpreted as 32 bits: "0xFFFFFFFB" gives
      // 4294967291 and then -5. In the same way, "0x80072EFE" gives back kConnectionAborted.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(number.substr(2), nullptr, 16)));
    }
    return static_cast<std::int32_t>(std::stol(number));
  } catch (const std::exception&) {
    // Text that std::stoul or std::stol rejects, or that is out of range, gives nothing instead of
    // throwing. A malformed report then stays as separate plain lines.
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::wstring> RecordedMessages::Lines() const {
  const std::vector<std::wstring>& all = system_.Lines();
  std::vector<std::wstring> lines;
  // Starts at from_, the line count at the last Clear, so lines written before it are hidden.
  for (std::size_t i = from_; i < all.size(); ++i) {
    // A report collapses only when its header, a Number line that parses and a Description line
    // are all present. Otherwise each line passes through on its own.
    if (all[i] == L"Script encountered an error, details:" && i + 2 < all.size() &&
        all[i + 2].rfind(L"Description = ", 0) == 0) {
      if (const std::optional<std::int32_t> number = ReportedNumber(all[i + 1])) {
        lines.push_back(ErrorLine(*number));
        // Together with the loop's ++i, this moves past all three report lines.
        i += 2;
        continue;
      }
    }
    bool verbose = false;
    // A line is verbose when it begins with any of the listed starts; matching more than one still
    // adds a single tag.
    for (const std::wstring& start : kVerboseStarts) verbose = verbose || all[i].rfind(start, 0) == 0;
    lines.push_back(verbose ? L"[v] " + all[i] : all[i]);
  }
  return lines;
}

// Example: "C:/Temp//ZAU\" becomes "C:\Temp\ZAU" before folding. The key.size() > 1 test lets the
// second backslash of "\\server" through, while a third one would be dropped.
std::wstring Key(const std::wstring& path) {
  std::wstring key;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
    // The leading "\\" of a UNC path stays; doubled separators elsewhere are one.
    if (c == L'\\' && key.size() > 1 && key.back() == L'\\') continue;
    key += c;
  }
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  return fake::FoldCase(key);
}

std::vector<std::wstring> StoreView::FilesBelow(const std::wstring& folder) const {
  std::vector<std::wstring> files;
  // Only letter case is folded here; separators stay as the fake returns them, unlike in Key.
  for (const std::wstring& path : files_.FilesBelow(folder)) files.push_back(fake::FoldCase(path));
  return files;
}

std::vector<std::wstring> StoreView::Written() const {
  std::vector<std::wstring> keys;
  // Each written path goes through Key, keeping the fake's order and any repeats.
  for (const std::wstring& path : files_.WrittenPaths()) keys.push_back(Key(path));
  return keys;
}

std::vector<std::wstring> StoreView::Claimed() const {
  std::vector<std::wstring> keys;
  for (const std::wstring& path : files_.Claimed()) keys.push_back(Key(path));
  return keys;
}

void HttpView::Answer(const std::wstring& url, const FakeAnswer& answer) {
  // An error wins: status, body and cutAfter are then ignored, and no answer is set.
  if (answer.error) {
    network_.SetError(url, Error(*answer.error));
    return;
  }
  network_.SetAnswer(url, HttpAnswer{answer.status, L"status text", answer.body});
  // The cut is registered after the answer it shortens.
  if (answer.cutAfter) network_.SetCutShort(url, *answer.cutAfter);
}

// Requests and Urls read the same session list, so their entries line up index by index.
std::vector<HttpView::Request> HttpView::Requests() const {
  std::vector<Request> requests;
  for (const auto& request : network_.SessionRequests()) {
    requests.push_back(Request{request.url, Credentials{request.user, request.password}});
  }
  return requests;
}

std::vector<std::wstring> HttpView::Urls() const {
  std::vector<std::wstring> urls;
  for (const auto& request : network_.SessionRequests()) urls.push_back(request.url);
  return urls;
}

}  // namespace repair::testing
