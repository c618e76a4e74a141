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

// A commit that cannot take the final name (a folder holds it) fails, and its temporary file
// goes with it.
TEST_F(SeamContract, AFailedCommitLeavesNoTemporaryFile) {
  const std::wstring final = Path(L"fetched.bin");
  ASSERT_TRUE(files().CreateFolder(final));
  Result<std::unique_ptr<PendingWrite>> pending = files().CreatePending(final);
  ASSERT_TRUE(pending) << Describe(pending.error);
  ASSERT_TRUE(pending.value->Append("complete"));
  EXPECT_EQ(2u, Names(files(), subject().ScratchFolder()).size());
  Status committed = pending.value->Commit();
  EXPECT_FALSE(committed);
  EXPECT_NE(0, committed.error.number);
  EXPECT_EQ(std::vector<std::wstring>{L"fetched.bin"}, Names(files(), subject().ScratchFolder()));
  EXPECT_TRUE(files().FolderExists(final));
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

// A folder the claim makes is this program's to fill; one that was there before and is not
// only administrators' own (here: a folder made as any folder is) is left as it was, and a
// fresh folder beside it is given instead. A folder this claim made, claimed again, is kept
// where its handle shows a protected access list and an administrators' owner (Windows, the
// fake); Wine reads neither back (every owner is the Unix user's account, the access list is
// made from the mode bits), so there a fresh folder is given again: never an error.
TEST_F(SeamContract, AClaimedFolderIsOnlyEverOneOfAdministrators) {
  const std::wstring root = Path(L"cache root");
  Result<std::wstring> created = files().ClaimAdminFolder(root);
  ASSERT_TRUE(created) << Describe(created.error);
  EXPECT_EQ(root, created.value);
  ASSERT_TRUE(files().WriteBytes(root + L"\\earlier.dll", "made here"));

  Result<std::wstring> again = files().ClaimAdminFolder(root);
  ASSERT_TRUE(again) << Describe(again.error);
  EXPECT_TRUE(files().FolderExists(again.value));
  if (again.value != root) {
    EXPECT_EQ(root + L"-", again.value.substr(0, root.size() + 1));
    EXPECT_EQ(root.size() + 17, again.value.size());
  }

  const std::wstring planted = Path(L"planted");
  ASSERT_TRUE(files().CreateFolder(planted));
  ASSERT_TRUE(files().WriteBytes(planted + L"\\evil.dll", "placed"));
  Result<std::wstring> beside = files().ClaimAdminFolder(planted);
  ASSERT_TRUE(beside) << Describe(beside.error);
  EXPECT_NE(planted, beside.value);
  EXPECT_EQ(planted + L"-", beside.value.substr(0, planted.size() + 1));
  EXPECT_FALSE(files().FileExists(beside.value + L"\\evil.dll"));
  EXPECT_EQ("placed", files().ReadBytes(planted + L"\\evil.dll").value);
  EXPECT_TRUE(files().WriteBytes(beside.value + L"\\mine.dll", "fetched"));

  Result<std::wstring> noParent = files().ClaimAdminFolder(Path(L"none\\cache"));
  EXPECT_FALSE(noParent);
  EXPECT_EQ(3, noParent.error.number);
}

TEST_F(SeamContract, RemovingATreeTakesEverythingButNeverWhatALinkNames) {
  const std::wstring tree = Path(L"tree");
  ASSERT_TRUE(files().CreateFolder(tree));
  ASSERT_TRUE(files().CreateFolder(tree + L"\\sub"));
  ASSERT_TRUE(files().WriteBytes(tree + L"\\sub\\a.dll", "a"));
  ASSERT_TRUE(files().WriteBytes(tree + L"\\ro.dll", "r"));
  MakeReadOnly(tree + L"\\ro.dll");
  ASSERT_TRUE(files().WriteBytes(Path(L"outside.dll"), "outside"));
  ASSERT_TRUE(subject().MakeHardLink(Path(L"outside.dll"), tree + L"\\second name.dll"));

  Status removed = files().RemoveTree(tree);
  ASSERT_TRUE(removed) << Describe(removed.error);
  EXPECT_FALSE(files().FolderExists(tree));
  EXPECT_FALSE(files().FileExists(tree + L"\\sub\\a.dll"));
  EXPECT_EQ("outside", files().ReadBytes(Path(L"outside.dll")).value);
  // Nothing there is no failure.
  EXPECT_TRUE(files().RemoveTree(tree));

  ASSERT_TRUE(files().CreateFolder(tree));
  Result<std::unique_ptr<WritableFile>> open = files().OpenForWriting(tree + L"\\held.log", true);
  ASSERT_TRUE(open);
  Status held = files().RemoveTree(tree);
  EXPECT_FALSE(held);
  EXPECT_EQ(32, held.error.number);  // ERROR_SHARING_VIOLATION
  EXPECT_TRUE(files().FileExists(tree + L"\\held.log"));
}

// Who wrote a file, as its handle shows it. A file this program wrote is owned by its own
// account or by Administrators (an elevated administrator's files on Windows; the account on
// Wine; Administrators in the fake), has one name and is no link; a hard link gives both names
// two.
TEST_F(SeamContract, AnInspectedFileShowsItsOwnerAndItsNames) {
  const std::wstring log = Path(L"ZAV scan.log");
  ASSERT_TRUE(files().WriteBytes(log, "line\r\n"));
  const std::wstring account = platform().processes.RunAccountSid();
  EXPECT_EQ(L"S-1-", account.substr(0, 4));

  Result<InspectedFile> one = files().OpenAndInspect(log);
  ASSERT_TRUE(one) << Describe(one.error);
  EXPECT_TRUE(one.value.facts.ownerSid == account || one.value.facts.ownerSid == L"S-1-5-32-544")
      << std::string(one.value.facts.ownerSid.begin(), one.value.facts.ownerSid.end());
  EXPECT_EQ(1u, one.value.facts.links);
  EXPECT_FALSE(one.value.facts.reparsePoint);
  EXPECT_EQ("line\r\n", one.value.file->Read(100).value);
  one.value.file.reset();

  ASSERT_TRUE(subject().MakeHardLink(log, Path(L"other name.log")));
  for (const std::wstring& name : {log, Path(L"other name.log")}) {
    Result<InspectedFile> two = files().OpenAndInspect(name);
    ASSERT_TRUE(two) << Describe(two.error);
    EXPECT_EQ(2u, two.value.facts.links);
  }

  EXPECT_EQ(2, files().OpenAndInspect(Path(L"missing.log")).error.number);
  ASSERT_TRUE(files().CreateFolder(Path(L"folder.log")));
  EXPECT_EQ(5, files().OpenAndInspect(Path(L"folder.log")).error.number);
}

TEST_F(SeamContract, AFileIsRemovedByItsNameInTheHeldFolder) {
  const std::wstring folder = Path(L"Config");
  ASSERT_TRUE(files().CreateFolder(folder));
  const std::wstring list = folder + L"\\Quarantine.xml";
  ASSERT_TRUE(files().WriteBytes(list, "<q/>"));
  MakeReadOnly(list);
  ASSERT_TRUE(subject().MakeHardLink(list, Path(L"kept.xml")));

  Result<std::unique_ptr<HeldFolderChain>> held = files().HoldFoldersOnTheWay(list);
  ASSERT_TRUE(held) << Describe(held.error);
  Status refused = files().RemoveFileInHeldFolder(list, *held.value, /*force=*/false);
  EXPECT_EQ(5, refused.error.number);
  Status removed = files().RemoveFileInHeldFolder(list, *held.value, /*force=*/true);
  ASSERT_TRUE(removed) << Describe(removed.error);
  held.value.reset();
  EXPECT_FALSE(files().FileExists(list));
  // Its other name stays, with its content.
  EXPECT_EQ("<q/>", files().ReadBytes(Path(L"kept.xml")).value);

  Result<std::unique_ptr<HeldFolderChain>> again = files().HoldFoldersOnTheWay(list);
  ASSERT_TRUE(again);
  EXPECT_EQ(2, files().RemoveFileInHeldFolder(list, *again.value, true).error.number);
  // Only a file of the held parent.
  EXPECT_EQ(3, files().RemoveFileInHeldFolder(Path(L"kept.xml"), *again.value, true).error.number);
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
      platform().processes.StartAsConsoleUser(subject().ExitingProgram(), kExitingCommandLine,
                                              L"");
  if (!started) {
    EXPECT_TRUE(started.error.number == 1314 || started.error.number == 1008)
        << Describe(started.error);
    return;
  }
  EXPECT_TRUE(platform().processes.ConsoleUserLoggedOn());
  EXPECT_EQ(1603u, WaitForExit(*started.value));
  Result<std::unique_ptr<Process>> bare =
      platform().processes.StartAsConsoleUser(L"cmd.exe", L"cmd.exe /c exit 0", L"");
  EXPECT_FALSE(bare);
}

}  // namespace
}  // namespace repair::contract
