// The stage tests' view of the fake endpoint: the console lines as they compare them, files by
// lower-case keys, the web session's requests, and the fixture of the fetch tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_endpoint.h"
#include "run/run_context.h"
#include "source/fetch.h"

namespace repair::testing {

// Errors the stage tests make the endpoint give.
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kPathNotFound = 3;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kFileExists = 80;
inline constexpr std::int32_t kAlreadyExists = 183;
inline constexpr std::int32_t kDiskFull = 112;
inline constexpr std::int32_t kConnectionAborted = static_cast<std::int32_t>(0x80072EFEu);

// An error with the text the fake gives for it ("" for a number it has no text for).
SysError Error(std::int32_t number);

// The console lines of a run (verbose output on), as the stage tests compare them: a line as it
// is, a verbose line as "[v] " + text, and the three lines of an error report as one
// "[error N]". Verbose lines are known by their beginnings (kVerboseStarts); the tests that turn
// verbose output off show that the program prints them only while it is on.
class RecordedMessages {
 public:
  explicit RecordedMessages(const fake::FakeSystem& system) : system_(system) {}
  // The lines written since the last Clear.
  std::vector<std::wstring> Lines() const;
  void Clear() { from_ = system_.Lines().size(); }
  static std::wstring ErrorLine(std::int32_t number);

 private:
  const fake::FakeSystem& system_;
  std::size_t from_ = 0;
};
extern const std::vector<std::wstring> kVerboseStarts;

// A path as a key: separators unified, doubled ones collapsed, letter case folded, no separator
// at the end ("c:\temp\zauinstalllocation").
std::wstring Key(const std::wstring& path);

// The fake's files as the stage tests arrange and read them.
class StoreView {
 public:
  explicit StoreView(fake::FakeFiles& files) : files_(files) {}
  operator Files&() { return files_; }
  fake::FakeFiles& files() { return files_; }

  void AddFolder(const std::wstring& path) { files_.AddFolder(path); }
  void AddFile(const std::wstring& path, const std::string& bytes = "x") {
    files_.AddFile(path, bytes);
  }
  void Remove(const std::wstring& path) { files_.Remove(path); }
  std::optional<std::string> Bytes(const std::wstring& path) const { return files_.Bytes(path); }
  bool FileExists(const std::wstring& path) { return files_.FileExists(path); }
  bool FolderExists(const std::wstring& path) { return files_.FolderExists(path); }
  // Every file below the folder, as lower-case paths relative to it.
  std::vector<std::wstring> FilesBelow(const std::wstring& folder) const;
  // The keys of the paths written to (copies and committed files), in order.
  std::vector<std::wstring> Written() const;
  // The keys of the folders made private.
  std::vector<std::wstring> Claimed() const;
  int PendingOpen() const { return files_.PendingOpen(); }

 private:
  fake::FakeFiles& files_;
};

// An answer of the update location's web server.
struct FakeAnswer {
  FakeAnswer(std::uint32_t s = 200, std::string b = {}, std::optional<std::size_t> cut = {},
             std::optional<std::int32_t> e = {})
      : status(s), body(std::move(b)), cutAfter(cut), error(e) {}
  std::uint32_t status = 200;
  std::string body;
  std::optional<std::size_t> cutAfter;  // the connection drops after this many body bytes
  std::optional<std::int32_t> error;    // the request fails before any answer
};

// The fake's web server as the fetch tests arrange and read it.
class HttpView {
 public:
  explicit HttpView(fake::FakeNetwork& network) : network_(network) {}
  void Answer(const std::wstring& url, const FakeAnswer& answer);
  struct Credentials {
    std::wstring user;
    std::wstring password;
  };
  struct Request {
    std::wstring url;
    Credentials credentials;
  };
  // The requests of the web session, in order.
  std::vector<Request> Requests() const;
  std::vector<std::wstring> Urls() const;

 private:
  fake::FakeNetwork& network_;
};

// The fake endpoint and a run on it with verbose output on, seen through the views above.
class StageTest : public ::testing::Test {
 protected:
  StageTest() { run.g_verbose = true; }
  // The nth call of the operation from now on (1: the next one) fails once with the error.
  void Fail(fake::Op operation, int nth, std::int32_t number) {
    endpoint.faults.FailCall(operation, endpoint.faults.Calls(operation) + nth, Error(number));
  }

  fake::FakeEndpoint endpoint;
  StoreView store{endpoint.files};
  HttpView http{endpoint.network};
  RecordedMessages messages{endpoint.system};
  RunContext run{endpoint.platform()};
};

// A fetch from one update location into kTemp's cache folders.
class FetchTest : public StageTest {
 protected:
  explicit FetchTest(const std::wstring& locationPath)
      : location{locationPath, std::nullopt, std::nullopt} {
    store.AddFolder(kTemp);
  }
  std::wstring Fetch(const std::wstring& product, const std::wstring& relative) {
    return DownloadFiles(run, location, kTemp, product, relative);
  }

  static inline const std::wstring kTemp = L"C:\\Temp";
  UpdateLocation location;
};

}  // namespace repair::testing
