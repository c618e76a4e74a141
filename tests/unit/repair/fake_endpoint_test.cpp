// The fake endpoint's own machinery, which Windows has no counterpart of: the fault plan and
// services scripted over virtual time. What the fake does as Windows does (paths, errors, order,
// letter case) is checked by the contract suite (tests/contract), on the Win32 backend too.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fake_endpoint.h"

namespace repair::fake {
namespace {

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

// A limit on the bytes a read gives keeps every read within what was asked, and the pieces still
// make the whole file (the contract case PiecesOfAnySizeMakeTheWholeFile, which the fake meets
// without the limit).
TEST(FakeFiles, ALimitOnTheBytesOfAReadGivesShorterPiecesOfTheSameFile) {
  FakeEndpoint e;
  e.files.AddFile(L"C:\\log", "0123456789abcdefghij");
  e.files.SetReadPieceBytes(7);
  auto open = e.files.OpenForReading(L"C:\\log");
  ASSERT_TRUE(open.ok);
  std::vector<std::string> pieces;
  for (std::size_t asked : {3u, 100u, 100u, 100u, 100u}) {
    pieces.push_back(open.value->Read(asked).value);
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"012", "3456789", "abcdefg", "hij", ""}));
}

// Subkeys come in the reverse of Windows' order unless Windows' own is asked for.
TEST(FakeRegistry, ListsSubkeysInReverseOrInWindowsOrder) {
  FakeEndpoint e;
  for (const wchar_t* name : {L"b", L"A_", L"a", L"C"}) {
    e.registry.CreateKey(RegistryView::k64, std::wstring(L"K\\") + name);
  }
  EXPECT_EQ(e.registry.EnumSubkeys(L"K", RegistryView::k64).value,
            (std::vector<std::wstring>{L"C", L"b", L"A_", L"a"}));
  e.registry.ListSubkeysInWindowsOrder();
  EXPECT_EQ(e.registry.EnumSubkeys(L"K", RegistryView::k64).value,
            (std::vector<std::wstring>{L"a", L"A_", L"b", L"C"}));
}

}  // namespace
}  // namespace repair::fake
