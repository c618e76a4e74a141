// The work directory is one this run has just created, held open and entered only as that very
// directory; a name that cannot be made this run's own moves the run to a sibling name; the
// clear before it never follows a link, not even one swapped in after an entry was checked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "extraction/work_directory.h"
#include "launcher_rig.h"
#include "log_lines.h"

namespace launcher::testing {
namespace {

using fake::Op;

const std::wstring kTemp = L"C:\\Users\\admin\\AppData\\Local\\Temp\\";
const std::wstring kTree = kTemp + L"zorvan_temp";
const std::wstring kSibling = kTemp + L"zorvan_temp.1";
const std::wstring kTarget = L"C:\\Windows\\system32";  // what a planted link points at

// Whether the swap that SwapBefore armed last has happened; empty when none is armed. A test that
// arms one checks that it fired, so that a row never passes only because its swap came too late.
std::shared_ptr<bool> armedSwap;

// Runs `swap` once, just before the nth seam call of `op` whose path ends with `pathEnd`.
void SwapBefore(fake::FakeLauncherMachine& m, Op op, std::wstring pathEnd,
                std::function<void(fake::FakeLauncherMachine&)> swap, int nth = 1) {
  auto seen = std::make_shared<int>(0);
  auto fired = std::make_shared<bool>(false);
  armedSwap = fired;
  m.onCall = [&m, op, pathEnd, swap, seen, fired, nth](const fake::Call& call) {
    if (call.op != op || call.path.size() < pathEnd.size() ||
        call.path.compare(call.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) != 0) {
      return;
    }
    if (++*seen == nth) {
      *fired = true;
      swap(m);
    }
  };
}

// Checks that an armed swap fired, and disarms it.
void ExpectArmedSwapFired() {
  if (armedSwap) {
    EXPECT_TRUE(*armedSwap) << "the swap never happened";
  }
  armedSwap.reset();
}

void ReplaceWithDirectoryLink(fake::FakeLauncherMachine& m, const std::wstring& path) {
  m.Remove(path);
  m.AddDirectoryLink(path, kTarget);
}

struct Row {
  const char* name;
  std::function<void(fake::FakeLauncherMachine&)> arrange;
  std::uint32_t code;
  std::vector<std::string> lines;  // the run log
  std::wstring entered;            // the current directory afterwards
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

void OldTree(fake::FakeLauncherMachine& m) {
  m.AddFile(kTree + L"\\go.bat", "old");
  m.AddFile(kTree + L"\\sub\\kernel32.dll", "old");
  m.AddFile(kTree + L"\\sub\\deeper\\x.txt", "old");
}


std::vector<std::string> Refused(const std::string& line) {
  return {line, "Using output directory zorvan_temp.1."};
}

const Row kRows[] = {
    {"OldTreeClearedThenCreatedAfresh", OldTree, 0, {}, kTree},
    // Another account creates the name between the clear and the creation: never adopted.
    {"DirectoryReappearsAfterTheClear",
     [](fake::FakeLauncherMachine& m) {
       OldTree(m);
       SwapBefore(m, Op::kMakeDirectoryInside, L"zorvan_temp",
                  [](fake::FakeLauncherMachine& m) { m.AddFile(kTree + L"\\go.bat", "planted"); });
     },
     0, Refused("Cannot create output directory zorvan_temp, error 0x000000b7."), kSibling},
    {"LinkAppearsAfterTheClear",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(m, Op::kMakeDirectoryInside, L"zorvan_temp", [](fake::FakeLauncherMachine& m) {
         m.AddDirectoryLink(kTree, kTarget);
       });
     },
     0, Refused("Cannot create output directory zorvan_temp, error 0x000000b7."), kSibling},
    // A name the clear cannot open is left alone, and the sibling is used.
    {"NameThatCannotBeOpenedIsNotAdopted",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\go.bat", "planted");
       m.FailOp(Op::kOpenEntry, 2, kErrorAccessDenied);  // the first is the temporary folder's
     },
     0, Refused("Cannot clear output directory zorvan_temp, error 0x00000005."), kSibling},
    // Planted by another account in a folder everybody can write, in any letter case, with an
    // access list that shuts the run out: refused, and the sibling is used.
    {"PlantedFolderThatShutsTheRunOut",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTemp + L"ZORVAN_TEMP\\go.bat", "planted");
       m.SetOwner(kTree, L"S-1-5-21-1-2-3-1105");
       m.DenyAccess(kTree);
     },
     0, Refused("Cannot clear output directory zorvan_temp, error 0x00000005."), kSibling},
    // A live link in its place where the system opens links through: nothing behind it is
    // walked, and the sibling is used.
    {"LiveLinkOpenedThrough",
     [](fake::FakeLauncherMachine& m) {
       m.linksOpenThrough = true;
       m.AddDirectoryLink(kTree, kTarget);
     },
     0, Refused("Cannot clear output directory zorvan_temp, error 0x000002a9."), kSibling},
    // Replaced between the creation and the change of directory (which the held handle stops
    // on the system; here the machine's own hand does it): the directory entered is not the
    // one made.
    {"OtherDirectoryEntered",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(m, Op::kChangeDirectoryNarrow, L"zorvan_temp", [](fake::FakeLauncherMachine& m) {
         m.Remove(kTree);
         m.AddDirectory(kTree);
       });
     },
     1017, {"Cannot change to output directory."}, kTree},
    {"LinkInPlaceBeforeItIsEntered",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(m, Op::kChangeDirectoryNarrow, L"zorvan_temp", [](fake::FakeLauncherMachine& m) {
         ReplaceWithDirectoryLink(m, kTree);
       });
     },
     1017, {"Cannot change to output directory."}, kTree},
    // The check of the current directory cannot be made.
    {"CheckInsideCannotBeMade",
     [](fake::FakeLauncherMachine& m) {
       m.FailOp(Op::kOpenEntry, 1, kErrorAccessDenied, false, L"\\zorvan_temp");
     },
     1017, {"Cannot change to output directory."}, kTree},
};

class FreshWorkDirectoryTest : public ::testing::TestWithParam<Row> {};

TEST_P(FreshWorkDirectoryTest, MadeByThisRunOrRefused) {
  const Row& row = GetParam();
  Rig rig;
  rig.machine.AddFile(kTarget + L"\\kernel32.dll", "system");
  rig.Launch();
  row.arrange(rig.machine);
  const std::uint32_t code = rig.Prepare();
  rig.machine.onCall = nullptr;
  ExpectArmedSwapFired();
  EXPECT_EQ(code, row.code);
  EXPECT_EQ(rig.Log(), LogText(row.lines));
  EXPECT_EQ(rig.machine.CurrentDirectory(), row.entered);
  if (code == 0) {
    EXPECT_EQ(rig.machine.SecurityOf(row.entered), fake::kFakeAdminSecurity);
    EXPECT_FALSE(rig.machine.Exists(row.entered + L"\\go.bat"));
    EXPECT_EQ(rig.state.workDirName, Narrow(row.entered.substr(kTemp.size())));
  }
  if (row.entered == kSibling) {
    EXPECT_TRUE(rig.machine.Exists(kTree)) << "what held the usual name was removed";
  }
  EXPECT_EQ(rig.machine.FileData(kTarget + L"\\kernel32.dll"), "system");
  // The run log, the temporary folder and the work directory stay open for the run.
  EXPECT_EQ(rig.machine.OpenHandleCount(), 3);
  ReleaseWorkDirectory(rig.state, false);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshWorkDirectoryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// As SYSTEM in a temporary folder every account can write: another account's "zorvan_temp"
// whose access list shuts SYSTEM out is neither cleared nor adopted; the sibling is used, with
// the descriptor of SYSTEM and Administrators.
TEST(FreshWorkDirectoryTest, FolderThatShutsSystemOutMovesTheRunToTheSibling) {
  Rig rig;
  rig.machine.token = {fake::kSystem, false};
  rig.Launch();
  rig.machine.AddFile(kTemp + L"Zorvan_Temp\\go.bat", "planted");
  rig.machine.SetOwner(kTree, L"S-1-5-21-1-2-3-1105");
  rig.machine.DenyAccess(kTree);
  EXPECT_EQ(rig.Prepare(), 0u);
  EXPECT_EQ(rig.Log(), LogText(Refused("Cannot clear output directory zorvan_temp, error 0x00000005.")));
  EXPECT_EQ(rig.machine.CurrentDirectory(), kSibling);
  EXPECT_EQ(rig.machine.SecurityOf(kSibling), fake::kFakeAdminSecurity);
  EXPECT_EQ(rig.machine.OwnerOf(kSibling), fake::kAdministrators);
  EXPECT_EQ(rig.machine.FileData(kTree + L"\\go.bat"), "planted");
  ReleaseWorkDirectory(rig.state, false);
}

// While the run holds its work directory, nobody can remove or replace it.
TEST(FreshWorkDirectoryTest, HeldWithoutDeleteSharing) {
  Rig rig;
  rig.Launch();
  ASSERT_EQ(rig.Prepare(), 0u);
  ASSERT_TRUE(rig.machine.ChangeDirectory(kTemp));
  EntryInfo info;
  EXPECT_EQ(rig.machine.OpenEntry(0, kTree, EntryAccess::kRemove, &info), kInvalidHandle);
  EXPECT_EQ(rig.machine.LastError(), kErrorSharingViolation);
  ReleaseWorkDirectory(rig.state, false);
  const EntryRef after = rig.machine.OpenEntry(0, kTree, EntryAccess::kRemove, &info);
  EXPECT_NE(after, kInvalidHandle) << "let go at the release";
  (void)rig.machine.CloseEntry(after);
}

// A removed tree whose name another program still holds (its handle shares deletion; the
// system has no POSIX removal): the run waits for the name to go, within its budget.
TEST(FreshWorkDirectoryTest, NameStillBeingRemovedIsAwaited) {
  struct Case {
    const char* name;
    std::uint32_t releaseAfterMs;  // 0: never
    std::vector<std::string> lines;
    std::wstring entered;
    std::uint64_t paused;
  };
  const Case cases[] = {
      {"GoneWithinTheWait", 400, {}, kTree, 400},
      {"StillThereAfterTheWait", 0,
       Refused("Cannot create output directory zorvan_temp, error 0x000000b7."), kSibling,
       kRemovalWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Launch();
    rig.machine.posixRemoval = false;
    OldTree(rig.machine);
    rig.machine.HoldOpenSharingDelete(kTree, c.releaseAfterMs);
    EXPECT_EQ(rig.Prepare(), 0u);
    EXPECT_EQ(rig.Log(), LogText(c.lines));
    EXPECT_EQ(rig.machine.CurrentDirectory(), c.entered);
    EXPECT_EQ(rig.machine.pausedMs, c.paused);
    ReleaseWorkDirectory(rig.state, false);
  }
}

// The last run left a program behind whose current directory is the old tree (its handle does
// not share deletion): the clear is tried again within the budget, and the usual name is kept
// when the program ends in time.
TEST(FreshWorkDirectoryTest, TreeHeldByALeftoverProgramIsClearedOnceItLetsGo) {
  struct Case {
    const char* name;
    std::uint32_t heldMs;
    std::vector<std::string> lines;
    std::wstring entered;
  };
  const Case cases[] = {
      {"LetsGoWithinTheWait", 1000, {}, kTree},
      {"HoldsItLonger", 60000,
       Refused("Cannot clear output directory zorvan_temp, error 0x00000020."), kSibling},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Launch();
    OldTree(rig.machine);
    rig.machine.HoldOpenFor(kTree, c.heldMs);
    EXPECT_EQ(rig.Prepare(), 0u);
    EXPECT_EQ(rig.Log(), LogText(c.lines));
    EXPECT_EQ(rig.machine.CurrentDirectory(), c.entered);
    EXPECT_EQ(rig.machine.FileData(kTree + L"\\go.bat"),
              c.entered == kTree ? std::nullopt : std::optional<std::string>("old"));
    EXPECT_LE(rig.machine.pausedMs, kRemovalWaitMs);
    ReleaseWorkDirectory(rig.state, false);
  }
}

// Every name refused: the last refusal gives the code and the line.
TEST(FreshWorkDirectoryTest, EveryNameRefused) {
  Rig rig;
  rig.Launch();
  for (int i = 0; i <= kWorkDirSiblings; ++i) {
    rig.machine.AddFile(kTemp + fake::Widen(WorkDirName(i)), "a plain file");
  }
  EXPECT_EQ(rig.Prepare(), kResultClearWorkDir);
  const std::vector<std::string> lines = LineTexts(rig.Log());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], "Cannot clear output directory zorvan_temp.9, error 0x0000010b.");
  EXPECT_EQ(lines[10], "Cannot clear output directory.");
  EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", kTemp);
  ReleaseWorkDirectory(rig.state, false);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1);
}

// Links swapped in while the clear runs, after the entry was listed or checked: each is removed
// as the link, and nothing behind it is touched.
struct SwapRow {
  const char* name;
  Op op;                 // the call before which the swap happens
  std::wstring pathEnd;  // of that call
  std::function<void(fake::FakeLauncherMachine&)> swap;
  friend void PrintTo(const SwapRow& row, std::ostream* os) { *os << row.name; }
};

const SwapRow kSwaps[] = {
    // Listed as a directory, a junction by the time it is opened.
    {"DirectoryBeforeItsOpen", Op::kOpenEntry, L"zorvan_temp\\sub",
     [](fake::FakeLauncherMachine& m) { ReplaceWithDirectoryLink(m, kTree + L"\\sub"); }},
    // Opened and seen to be a real directory, turned into a junction before it is listed.
    {"DirectoryAfterItsCheck", Op::kReadEntries, L"zorvan_temp\\sub",
     [](fake::FakeLauncherMachine& m) { ReplaceWithDirectoryLink(m, kTree + L"\\sub"); }},
    // A deeper directory, after its parent's listing named it.
    {"DeeperDirectoryAfterTheListing", Op::kOpenEntry, L"zorvan_temp\\sub\\deeper",
     [](fake::FakeLauncherMachine& m) { ReplaceWithDirectoryLink(m, kTree + L"\\sub\\deeper"); }},
    // The tree's root itself, after it was opened.
    {"RootAfterItsCheck", Op::kReadEntries, L"\\zorvan_temp",
     [](fake::FakeLauncherMachine& m) { ReplaceWithDirectoryLink(m, kTree); }},
    // A file swapped for a link to a system file.
    {"FileBeforeItsOpen", Op::kOpenEntry, L"zorvan_temp\\sub\\kernel32.dll",
     [](fake::FakeLauncherMachine& m) {
       m.Remove(kTree + L"\\sub\\kernel32.dll");
       m.AddFileLink(kTree + L"\\sub\\kernel32.dll", kTarget + L"\\kernel32.dll");
     }},
};

class ClearSwapTest : public ::testing::TestWithParam<SwapRow> {};

TEST_P(ClearSwapTest, LinkRemovedNotFollowed) {
  const SwapRow& row = GetParam();
  Rig rig;
  rig.Launch();
  // The target holds the same names as the old tree, so any walk through a link would hit them.
  for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
    rig.machine.AddFile(kTarget + name, "system");
  }
  OldTree(rig.machine);
  SwapBefore(rig.machine, row.op, row.pathEnd, row.swap);
  EXPECT_EQ(rig.ClearInTemp(), 0u);
  ExpectArmedSwapFired();
  for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
    EXPECT_EQ(rig.machine.FileData(kTarget + name), "system") << Narrow(name);
  }
  EXPECT_FALSE(rig.machine.Exists(kTree));
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Swaps, ClearSwapTest, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

// The same swaps where the system opens links through: the swapped-in link is seen by its name
// before or after the open, the clear stops there, and nothing behind it is touched.
TEST(ClearSwapTest, LinkOpenedThroughStopsTheClear) {
  for (const SwapRow& row : kSwaps) {
    if (std::string(row.name) == "FileBeforeItsOpen") continue;  // a file link shows no sign
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.Launch();
    rig.machine.linksOpenThrough = true;
    for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
      rig.machine.AddFile(kTarget + name, "system");
    }
    OldTree(rig.machine);
    SwapBefore(rig.machine, row.op, row.pathEnd, row.swap);
    const std::uint32_t result = rig.ClearInTemp();
    ExpectArmedSwapFired();
    for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
      EXPECT_EQ(rig.machine.FileData(kTarget + name), "system") << Narrow(name);
    }
    EXPECT_TRUE(result == 0 || result == kErrorStoppedOnLink) << result;
    EXPECT_EQ(rig.machine.OpenHandleCount(), 1);
  }
}

}  // namespace
}  // namespace launcher::testing
