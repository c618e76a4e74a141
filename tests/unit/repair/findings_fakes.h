// In-memory surroundings for the findings stage: console, side files, scanner logs, files.
#pragma once

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "findings/scanner_logs.h"
#include "text/text_encoding.h"

namespace repair::findings::testing {

// A log's bytes handed out `step` bytes at a time, so that lines straddle reads.
class StringSource : public ByteSource {
 public:
  StringSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    // Each read hands out the smallest of the caller's capacity, the step and the bytes left. A
    // 20-byte log with step 7 comes out as 7, 7 and 6 bytes, then 0, which marks the end.
    const std::size_t n = std::min({capacity, step_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  // The read position never passes bytes_.size(), because n is capped by the bytes left.
  std::size_t at_ = 0;
};

// UTF-16LE with byte-order mark, lines joined by CR LF.
inline std::string Utf16Log(const std::vector<std::wstring>& lines) {
  // The two-byte order mark goes in once, before all lines, so an empty list yields only the mark.
  std::string bytes = "\xFF\xFE";
  // Every line, the last one too, gets its CR LF before it is encoded.
  for (const std::wstring& line : lines) bytes += EncodeUtf16Le(line + L"\r\n");
  return bytes;
}

// Lower-cases each character with std::towlower under the current C locale. Stored and looked-up
// paths both pass through it, so lookups ignore case.
inline std::wstring Fold(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& ch : out) ch = static_cast<wchar_t>(std::towlower(ch));
  return out;
}

class FakeHost : public AnalysisHost {
 public:
  class Sink : public LineSink {
   public:
    // Holds a reference into a sideFiles entry, which keeps its address when other paths are
    // inserted into the std::map.
    explicit Sink(std::vector<std::wstring>& lines) : lines_(lines) {}
    void WriteLine(const std::wstring& text) override { lines_.push_back(text); }

   private:
    std::vector<std::wstring>& lines_;
  };

  void LogMsg(const std::wstring& text) override { console.push_back(text); }
  void DbgMsg(const std::wstring& text) override {
    // Debug lines reach the console only while verbose is set.
    if (verbose) console.push_back(text);
  }
  // The <text> prefix lets tests tell directly written text from logged messages.
  void WriteText(const std::wstring& text) override { console.push_back(L"<text>" + text); }
  void DisplayError(std::int32_t number, const std::wstring& description) override {
    console.push_back(L"Script encountered an error, details:");
    console.push_back(L"Number = " + std::to_wstring(number));
    console.push_back(L"Description = " + description);
  }
  // Files and folders compare without regard to letter case, as on Windows.
  bool FileExists(const std::wstring& path) override { return files.count(Fold(path)) != 0; }
  bool FolderExists(const std::wstring& path) override { return folders.count(Fold(path)) != 0; }
  // Only an exact whole-text key is replaced, and any other text comes back unchanged.
  std::wstring ExpandEnv(const std::wstring& text) override {
    const auto at = environment.find(text);
    return at == environment.end() ? text : at->second;
  }
  // Each path is recorded even when no log matches. Unlike FileExists, logs is searched with exact
  // case, and a missing log yields nullptr.
  std::unique_ptr<ByteSource> OpenForReading(const std::wstring& path) override {
    opened.push_back(path);
    const auto at = logs.find(path);
    if (at == logs.end()) return nullptr;
    return std::make_unique<StringSource>(at->second, readStep);
  }
  std::unique_ptr<LineSink> CreateLogFile(const std::wstring& path) override {
    created.push_back(path);
    // Creating a file again empties its earlier lines. operator[] also inserts the entry that the
    // sink writes to.
    sideFiles[path].clear();
    return std::make_unique<Sink>(sideFiles[path]);
  }

  void AddFile(const std::wstring& path) { files.insert(Fold(path)); }
  void AddFolder(const std::wstring& path) { folders.insert(Fold(path)); }

  bool verbose = true;
  // An odd step splits two-byte UTF-16 units and CR LF pairs across reads.
  std::size_t readStep = 7;
  std::vector<std::wstring> console;
  std::set<std::wstring> files, folders;
  std::map<std::wstring, std::wstring> environment;
  std::map<std::wstring, std::string> logs;
  std::vector<std::wstring> opened, created;
  std::map<std::wstring, std::vector<std::wstring>> sideFiles;
};

}  // namespace repair::findings::testing
