// The contract of the operations that fetching and restoring product files add to the seam:
// files written whole under a temporary name, full paths, the private cache folder, the web
// session (bodies streamed, credentials on every request, a cut-short body an error), and the
// start in the console user's session.
#include "seam_contract.h"

#include <string>
#include <string_view>

namespace repair::contract {
namespace {

// The folder's entry names.
std::vector<std::wstring> Names(Files& files, const std::wstring& folder) {
  std::vector<std::wstring> names;
  Result<std::vector<FolderEntry>> listed = files.ListFolder(folder);
  if (listed)
    for (const FolderEntry& entry : listed.value) names.push_back(entry.name);
  return names;
}

TEST_F(SeamContract, APendingFileShowsUnderItsNameOnlyWhenCommitted) {
  const std::wstring final = Path(L"fetched.bin");
  ASSERT_TRUE(files().WriteBytes(final, "old"));
  Result<std::unique_ptr<PendingWrite>> pending = files().CreatePending(final);
  ASSERT_TRUE(pending) << Describe(pending.error);
  ASSERT_TRUE(pending.value->Append("new "));
  ASSERT_TRUE(pending.value->Append(std::string(70000, 'x')));
  // Until the commit the final name still holds the earlier file.
  EXPECT_EQ("old", files().ReadBytes(final).value);
  EXPECT_EQ(2u, Names(files(), subject().ScratchFolder()).size());
  Status committed = pending.value->Commit();
  ASSERT_TRUE(committed) << Describe(committed.error);
  EXPECT_EQ("new " + std::string(70000, 'x'), files().ReadBytes(final).value);
  pending.value.reset();
  EXPECT_EQ(std::vector<std::wstring>{L"fetched.bin"}, Names(files(), subject().ScratchFolder()));
}

TEST_F(SeamContract, APendingFileDroppedOrDiscardedLeavesNothing) {
  {
    Result<std::unique_ptr<PendingWrite>> dropped = files().CreatePending(Path(L"a.bin"));
    ASSERT_TRUE(dropped) << Describe(dropped.error);
    ASSERT_TRUE(dropped.value->Append("partial"));
  }
  Result<std::unique_ptr<PendingWrite>> discarded = files().CreatePending(Path(L"b.bin"));
  ASSERT_TRUE(discarded) << Describe(discarded.error);
  ASSERT_TRUE(discarded.value->Append("partial"));
  discarded.value->Discard();
  EXPECT_TRUE(Names(files(), subject().ScratchFolder()).empty());
  EXPECT_FALSE(files().FileExists(Path(L"a.bin")));
  EXPECT_FALSE(files().FileExists(Path(L"b.bin")));

  Result<std::unique_ptr<PendingWrite>> noFolder = files().CreatePending(Path(L"none\\c.bin"));
  EXPECT_FALSE(noFolder);
  EXPECT_EQ(3, noFolder.error.number);  // ERROR_PATH_NOT_FOUND
}

TEST_F(SeamContract, FullPathResolvesDotLevels) {
  EXPECT_EQ(Path(L"b"), files().FullPath(Path(L"a\\..\\b")));
  EXPECT_EQ(Path(L"c\\d"), files().FullPath(Path(L"c\\.\\d")));
}

TEST_F(SeamContract, AClaimedFolderIsCreatedOrKeptWithItsFiles) {
  const std::wstring cache = Path(L"zauInstallLocation");
  Status created = files().ClaimPrivateFolder(cache);
  ASSERT_TRUE(created) << Describe(created.error);
  EXPECT_TRUE(files().FolderExists(cache));
  ASSERT_TRUE(files().WriteBytes(cache + L"\\earlier.dll", "kept"));
  Status kept = files().ClaimPrivateFolder(cache);
  ASSERT_TRUE(kept) << Describe(kept.error);
  EXPECT_EQ("kept", files().ReadBytes(cache + L"\\earlier.dll").value);
  // Files can still be placed in it by this program.
  EXPECT_TRUE(files().WriteBytes(cache + L"\\later.dll", "new"));

  Status noParent = files().ClaimPrivateFolder(Path(L"none\\cache"));
  EXPECT_FALSE(noParent);
  EXPECT_EQ(3, noParent.error.number);
}

// A sink that keeps what it is given, or refuses after a number of bytes.
class Collect : public WebBodySink {
 public:
  Status Write(std::string_view bytes) override {
    ++pieces;
    body.append(bytes);
    return Status::Ok();
  }
  std::string body;
  int pieces = 0;
};

class WebSessionContract : public SeamContract {
 protected:
  void SetUp() override {
    if (subject().HttpServer().empty()) GTEST_SKIP() << "no HTTP server in this run";
  }
};

TEST_F(WebSessionContract, OneSessionServesEveryRouteWithItsCredentials) {
  Result<std::unique_ptr<WebSession>> opened = platform().network.OpenSession();
  ASSERT_TRUE(opened) << Describe(opened.error);
  WebSession& session = *opened.value;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ServedRoute& route : ServedRoutes()) {
      SCOPED_TRACE(std::string(route.path.begin(), route.path.end()));
      const std::wstring url = subject().HttpServer() + route.path;
      Collect granted;
      Result<HttpStatusLine> answer = session.Get(url, route.user, route.password, granted);
      ASSERT_TRUE(answer) << Describe(answer.error);
      EXPECT_EQ(route.answer.status, answer.value.status);
      // Only the body of a 200 reaches the sink.
      EXPECT_EQ(route.answer.status == 200 ? route.answer.body : "", granted.body);
      if (route.user.empty()) continue;
      Collect refused;
      Result<HttpStatusLine> wrong = session.Get(url, route.user, L"wrong", refused);
      ASSERT_TRUE(wrong) << Describe(wrong.error);
      EXPECT_EQ(route.refusal.status, wrong.value.status);
      EXPECT_EQ("", refused.body);
    }
  }
}

TEST_F(WebSessionContract, ABodyCutShortIsAnErrorAfterWhatArrived) {
  Result<std::unique_ptr<WebSession>> opened = platform().network.OpenSession();
  ASSERT_TRUE(opened) << Describe(opened.error);
  Collect sink;
  Result<HttpStatusLine> answer =
      opened.value->Get(subject().HttpServer() + kCutShortPath, L"", L"", sink);
  EXPECT_FALSE(answer);
  EXPECT_EQ(static_cast<std::int32_t>(0x80072EFEu), answer.error.number);
  EXPECT_LT(sink.body.size(), kCutShortAnnounced);
}

TEST_F(WebSessionContract, ASinkThatFailsEndsTheTransferWithItsError) {
  class Refuse : public WebBodySink {
   public:
    Status Write(std::string_view) override { return Status::Fail(112, L"disk full"); }
  } sink;
  Result<std::unique_ptr<WebSession>> opened = platform().network.OpenSession();
  ASSERT_TRUE(opened) << Describe(opened.error);
  Result<HttpStatusLine> answer =
      opened.value->Get(subject().HttpServer() + L"/zavxp/tulov-ek.ide", L"", L"", sink);
  EXPECT_FALSE(answer);
  EXPECT_EQ(112, answer.error.number);
}

TEST_F(SeamContract, AnUnreachableServerFailsASessionGet) {
  Result<std::unique_ptr<WebSession>> opened = platform().network.OpenSession();
  ASSERT_TRUE(opened) << Describe(opened.error);
  Collect sink;
  Result<HttpStatusLine> answer =
      opened.value->Get(L"http://127.0.0.1:1/zavxp/manifest.dat", L"", L"", sink);
  EXPECT_FALSE(answer);
  EXPECT_EQ(static_cast<std::int32_t>(0x80072EFDu), answer.error.number);
}

// Without SYSTEM's privileges the start as the console user is refused; where it is allowed
// (Wine lets any process have the console token) the program runs and keeps its exit code.
TEST_F(SeamContract, AStartAsTheConsoleUserRunsTheProgramOrIsRefused) {
  Result<std::unique_ptr<Process>> started =
      platform().processes.StartAsConsoleUser(subject().ExitingProgram(), kExitingCommandLine);
  if (!started) {
    EXPECT_TRUE(started.error.number == 1314 || started.error.number == 1008)
        << Describe(started.error);
    return;
  }
  EXPECT_TRUE(platform().processes.ConsoleUserLoggedOn());
  EXPECT_EQ(1603u, WaitForExit(*started.value));
  Result<std::unique_ptr<Process>> bare =
      platform().processes.StartAsConsoleUser(L"cmd.exe", L"cmd.exe /c exit 0");
  EXPECT_FALSE(bare);
}

}  // namespace
}  // namespace repair::contract
