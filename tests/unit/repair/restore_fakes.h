// In-memory stand-ins for the small interfaces of fetching and restoring product files: a file
// store with case-insensitive Windows paths and temporary files, an HTTP session with answers
// per address, a process runner on a virtual clock, the suite's installed products, and the
// console lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repairs/process_runner.h"
#include "repairs/product_files.h"
#include "source/fetch.h"

namespace repair::testing {

// Lines as printed: a plain line as it is, a verbose line as "[v] " + text, an error report as
// "[error N] description".
class RecordedMessages : public Messages {
 public:
  void Line(const std::wstring& text) override { lines.push_back(text); }
  void Verbose(const std::wstring& text) override { lines.push_back(L"[v] " + text); }
  void Error(const SysError& error) override { lines.push_back(ErrorLine(error.number)); }
  static std::wstring ErrorLine(std::int32_t number);
  std::vector<std::wstring> lines;
};

// Errors the fakes give, with the texts ErrorText reports.
inline constexpr std::int32_t kPathNotFound = 3;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kFileExists = 80;
inline constexpr std::int32_t kAlreadyExists = 183;
inline constexpr std::int32_t kDiskFull = 112;
inline constexpr std::int32_t kConnectionAborted = static_cast<std::int32_t>(0x80072EFEu);

class MemoryStore : public FileStore {
 public:
  MemoryStore();
  // Setting up: folders (with parents) and files (with their folders).
  void AddFolder(const std::wstring& path);
  void AddFile(const std::wstring& path, const std::string& bytes = "x");
  void Remove(const std::wstring& path);  // a file, or a folder with everything inside
  std::optional<std::string> Bytes(const std::wstring& path) const;
  // Every file below the folder, as paths relative to it (lower case, "\" separated).
  std::vector<std::wstring> FilesBelow(const std::wstring& folder) const;

  // Faults: the operation on that path fails with the error.
  std::map<std::wstring, std::int32_t> failCreateFolder, failCopyTo, failCommit;
  // A pending file fails its append once it holds this many bytes (disk full).
  std::optional<std::size_t> appendLimit;
  // Folders that ClaimPrivateFolder cannot make private (e.g. neither adopted nor renamed).
  std::set<std::wstring> foreignFolders;
  std::wstring currentDirectory = L"C:\\work";

  int livePendingFiles = 0;
  std::vector<std::wstring> written;  // final paths committed or copied to, in order
  std::vector<std::wstring> claimed;  // folders made private

  bool FileExists(const std::wstring& path) override;
  bool FolderExists(const std::wstring& path) override;
  Result<std::vector<StoreEntry>> List(const std::wstring& folder) override;
  Status CreateFolder(const std::wstring& path) override;
  Status CopyOneFile(const std::wstring& source, const std::wstring& target,
                       bool overwrite) override;
  Result<std::unique_ptr<PendingFile>> CreatePending(const std::wstring& finalPath) override;
  Result<std::string> ReadBytes(const std::wstring& path) override;
  std::wstring FullPath(const std::wstring& path) override;
  Status ClaimPrivateFolder(const std::wstring& path) override;
  std::wstring ErrorText(std::int32_t number) override;

  // Paths as keys: separators unified, doubled ones collapsed, lower case, no trailing one.
  static std::wstring Key(const std::wstring& path);
  static std::wstring ParentKey(const std::wstring& key);

 private:
  friend class MemoryPending;
  struct Node {
    std::wstring name;  // as created
    bool isFolder = false;
    std::string bytes;
  };
  SysError Err(std::int32_t number) { return SysError{number, ErrorText(number)}; }
  std::map<std::wstring, Node> nodes_;
};

// Answers per address (exact, case-sensitive); an address without one answers 404.
struct FakeAnswer {
  FakeAnswer(std::uint32_t s = 200, std::string b = {}, std::optional<std::size_t> cut = {},
             std::optional<std::int32_t> e = {})
      : status(s), body(std::move(b)), cutAfter(cut), error(e) {}
  std::uint32_t status = 200;
  std::string body;
  std::optional<std::size_t> cutAfter;  // the connection drops after this many body bytes
  std::optional<std::int32_t> error;    // the request fails before any answer
};

class FakeHttp : public HttpSession {
 public:
  struct Request {
    std::wstring url;
    HttpCredentials credentials;
  };
  std::map<std::wstring, FakeAnswer> answers;
  std::vector<Request> requests;
  std::vector<std::wstring> Urls() const;

  Result<HttpReply> Get(const std::wstring& url, const HttpCredentials& credentials,
                          HttpBodySink& sink) override;
};

// Latin-1 widening.
class Latin1Text : public AnsiText {
 public:
  std::wstring ToWide(const std::string& bytes) override {
    std::wstring out;
    for (unsigned char c : bytes) out += static_cast<wchar_t>(c);
    return out;
  }
};

// Installed products by name with their versions, and the processor's width.
class FakeSuite : public SuiteFacts {
 public:
  explicit FakeSuite(Messages& messages) : messages_(messages) {}
  std::map<std::wstring, std::wstring> installed;  // name -> version
  int addressWidth = 64;
  int widthQueries = 0;

  bool IsProductInstalled(const std::wstring& productName) override;
  bool IsProductVersionInstalled(const std::wstring& productName,
                                 const std::wstring& versionPrefix) override;
  int ProcessorAddressWidth() override {
    ++widthQueries;
    return addressWidth;
  }

 private:
  Messages& messages_;
};

// Processes that end at a chosen virtual time with a chosen code.
class VirtualProcesses : public ProcessRunner {
 public:
  struct Started {
    std::wstring application;
    std::wstring commandLine;
    StartAs as;
  };
  std::optional<std::uint64_t> exitAtMs = 0;  // absent: never ends
  std::uint32_t exitCode = 0;
  std::optional<std::int32_t> startError;
  std::optional<std::int32_t> pollError;
  bool runsAsSystem = false;
  bool consoleUser = false;

  std::uint64_t nowMs = 0;
  int polls = 0;
  std::vector<Started> started;

  Result<std::unique_ptr<RunningProcess>> Start(const std::wstring& applicationPath,
                                                  const std::wstring& commandLine,
                                                  StartAs as) override;
  void Sleep(std::uint32_t milliseconds) override { nowMs += milliseconds; }
  bool RunsAsSystem() override { return runsAsSystem; }
  bool ConsoleUserLoggedOn() override { return consoleUser; }
};

// A fetch from one update location into kTemp's cache folders, through the fakes above.
class FetchTest : public ::testing::Test {
 protected:
  explicit FetchTest(const std::wstring& locationPath)
      : location{locationPath, std::nullopt, std::nullopt} {
    store.AddFolder(kTemp);
  }
  std::wstring Fetch(const std::wstring& product, const std::wstring& relative) {
    return DownloadFiles(ctx, location, kTemp, product, relative);
  }

  static inline const std::wstring kTemp = L"C:\\Temp";
  MemoryStore store;
  FakeHttp http;
  Latin1Text ansi;
  RecordedMessages messages;
  FetchContext ctx{store, http, ansi, messages};
  UpdateLocation location;
};

}  // namespace repair::testing
