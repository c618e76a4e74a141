// The rules of the fake endpoint that the other tests rely on: Windows path matching and the
// fault plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_endpoint.h"

namespace repair::fake {
namespace {

TEST(FakeFiles, PathsMatchWithoutCaseWithEitherSeparatorAndFromTheCurrentFolder) {
  FakeEndpoint e;
  e.files.AddFile(L"C:\\Work\\Sub\\Quarantine.xml", "q");
  e.files.SetCurrentFolder(L"c:/work");
  for (const wchar_t* path : {L"C:\\Work\\Sub\\Quarantine.xml", L"c:/WORK/sub/quarantine.XML",
                              L"C:\\Work\\\\Sub\\.\\Quarantine.xml", L".\\Sub\\Quarantine.xml",
                              L"Sub/../Sub/Quarantine.xml", L"\\work\\sub\\quarantine.xml"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(path)));
    EXPECT_TRUE(e.files.FileExists(path));
  }
  EXPECT_TRUE(e.files.FolderExists(L"C:\\WORK\\SUB\\"));
  EXPECT_FALSE(e.files.FileExists(L"C:\\Work\\Sub"));
  const auto listed = e.files.ListFolder(L"c:\\work");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0].name, L"Sub");
  EXPECT_TRUE(listed.value[0].isFolder);
}

TEST(FakeFiles, FailsLikeWindows) {
  FakeEndpoint e;
  e.files.AddFile(L"C:\\a\\ro.txt", "x", /*readOnly=*/true);
  EXPECT_EQ(e.files.CreateFolder(L"C:\\missing\\x").error.number, 3);
  EXPECT_EQ(e.files.CreateFolder(L"C:\\a").error.number, 183);
  EXPECT_EQ(e.files.RemoveFile(L"C:\\a\\ro.txt", false).error.number, 5);
  EXPECT_TRUE(e.files.RemoveFile(L"C:\\a\\ro.txt", true).ok);
  EXPECT_EQ(e.files.RemoveFile(L"C:\\a\\ro.txt", true).error.number, 2);
  e.files.AddFile(L"C:\\a\\b.txt", "b");
  EXPECT_EQ(e.files.CopyFileTo(L"C:\\a\\b.txt", L"C:\\a\\B.TXT", false).error.number, 80);
  EXPECT_EQ(e.files.WriteBytes(L"C:\\nowhere\\b.txt", "b").error.number, 3);
}

// Every operation of the seam has its own "Role.Operation" name, and the conversions, the
// comparison and the interruption hold can be failed like any other call.
TEST(FaultPlan, EveryOperationIsNamedAndCanFail) {
  std::set<std::string> names;
  for (Op op : AllOps()) {
    const std::string name = OpName(op);
    EXPECT_EQ(std::count(name.begin(), name.end(), '.'), 1) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  FakeEndpoint e;
  for (Op op : {Op(SystemOp::kAnsiToWide), Op(SystemOp::kWideToAnsi),
                Op(SystemOp::kEqualIgnoringCase), Op(SystemOp::kHoldInterruptions)})
    e.faults.FailCall(op, 1, {5, L""});
  EXPECT_EQ(e.system.AnsiToWide("abc"), L"");
  EXPECT_EQ(e.system.WideToAnsi(L"abc"), "");
  EXPECT_FALSE(e.system.EqualIgnoringCase(L"a", L"A"));
  e.system.HoldInterruptions(true);
  EXPECT_FALSE(e.system.InterruptionsHeld());
  EXPECT_TRUE(e.system.EqualIgnoringCase(L"a", L"A"));  // failed once only
}

// The caseless comparison folds as far as the system's does for the names the product uses:
// Latin-1 and Latin Extended-A letters too.
TEST(FakeSystem, ComparisonIgnoringCaseFoldsLatinExtendedA) {
  FakeEndpoint e;
  EXPECT_TRUE(e.system.EqualIgnoringCase(L"\u0100\u0139\u0178\u017D", L"\u0101\u013A\u00FF\u017E"));
  EXPECT_FALSE(e.system.EqualIgnoringCase(L"\u0138", L"\u0139"));
}

TEST(FaultPlan, FailsTheNthCallOnceOrFromThenOn) {
  FakeEndpoint e;
  e.files.AddFolder(L"C:\\x");
  e.faults.FailCall(fake::FilesOp::kFolderExists, 2, {5, L""});
  e.faults.FailCall(fake::FilesOp::kReadBytes, 2, {32, L"In use."}, /*fromThenOn=*/true);
  e.files.AddFile(L"C:\\x\\f", "f");
  std::vector<bool> folder;
  std::vector<int> read;
  for (int i = 0; i < 4; ++i) {
    folder.push_back(e.files.FolderExists(L"C:\\x"));
    const auto bytes = e.files.ReadBytes(L"C:\\x\\f");
    read.push_back(bytes.ok ? 0 : bytes.error.number);
  }
  EXPECT_EQ(folder, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(read, (std::vector<int>{0, 32, 32, 32}));
  EXPECT_EQ(e.faults.Calls(fake::FilesOp::kReadBytes), 4);
  e.faults.ThrowAtCall(fake::SystemOp::kWriteLine, 1);
  EXPECT_THROW(e.system.WriteLine(L"x"), FaultThrown);
  EXPECT_TRUE(e.faults.HasThrown());
}

TEST(FakeServices, ChangeStateOverVirtualTime) {
  FakeEndpoint e;
  e.services.AddService(L"S", ServiceState::kRunning);
  e.services.ScriptStop(L"S", {0, 5000});
  EXPECT_TRUE(e.services.RequestStop(L"s").ok);
  EXPECT_EQ(e.services.RequestStop(L"S").error.number, 1061);
  e.system.Sleep(4999);
  EXPECT_EQ(e.services.State(L"S"), ServiceState::kStopPending);
  e.system.Sleep(1);
  EXPECT_EQ(e.services.State(L"S"), ServiceState::kStopped);
  EXPECT_EQ(e.services.RequestStop(L"S").error.number, 1062);
  EXPECT_EQ(e.services.RequestStart(L"T").error.number, 1060);
}

}  // namespace
}  // namespace repair::fake
