// The work directory is one this run has just created, entered only as a real directory; the
// clear before it never follows a link, not even one swapped in after an entry was checked.
#include <gtest/gtest.h>

#include <functional>

#include "extraction/work_directory.h"
#include "launcher_rig.h"

namespace launcher::testing {
namespace {

using fake::Op;

const std::wstring kTemp = L"C:\\Users\\admin\\AppData\\Local\\Temp\\";
const std::wstring kTree = kTemp + L"zorvan_temp";
const std::wstring kTarget = L"C:\\Windows\\System32";  // what a planted link points at

// Runs `swap` once, just before the nth seam call of `op` whose path ends with `pathEnd`.
void SwapBefore(fake::FakeLauncherMachine& m, Op op, std::wstring pathEnd,
                std::function<void(fake::FakeLauncherMachine&)> swap, int nth = 1) {
  auto seen = std::make_shared<int>(0);
  m.onCall = [&m, op, pathEnd, swap, seen, nth](const fake::Call& call) {
    if (call.op != op || call.path.size() < pathEnd.size() ||
        call.path.compare(call.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) != 0) {
      return;
    }
    if (++*seen == nth) swap(m);
  };
}

void ReplaceWithDirectoryLink(fake::FakeLauncherMachine& m, const std::wstring& path) {
  m.Remove(path);
  m.AddDirectoryLink(path, kTarget);
}

struct Row {
  const char* name;
  std::function<void(fake::FakeLauncherMachine&)> arrange;
  std::uint32_t code;
  const char* line;  // the run-log line of the failure; nullptr for success
  bool entered;      // the failure was found inside (the clean-up step then leaves it)
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

void OldTree(fake::FakeLauncherMachine& m) {
  m.AddFile(kTree + L"\\go.bat", "old");
  m.AddFile(kTree + L"\\sub\\kernel32.dll", "old");
  m.AddFile(kTree + L"\\sub\\deeper\\x.txt", "old");
}

const Row kRows[] = {
    {"OldTreeClearedThenCreatedAfresh", OldTree, 0, nullptr, true},
    // Another account creates the name between the clear and the creation: never adopted.
    {"DirectoryReappearsAfterTheClear",
     [](fake::FakeLauncherMachine& m) {
       OldTree(m);
       SwapBefore(m, Op::kMakeDirectory, L"zorvan_temp",
                  [](fake::FakeLauncherMachine& m) { m.AddFile(kTree + L"\\go.bat", "planted"); });
     },
     1016, "Cannot create output directory.", false},
    {"LinkAppearsAfterTheClear",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(m, Op::kMakeDirectory, L"zorvan_temp", [](fake::FakeLauncherMachine& m) {
         m.AddDirectoryLink(kTree, kTarget);
       });
     },
     1016, "Cannot create output directory.", false},
    // A name the clear cannot open at all is left alone, and then refused at the creation.
    {"NameThatCannotBeOpenedIsNotAdopted",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\go.bat", "planted");
       m.FailOp(Op::kOpenEntry, 1, kErrorAccessDenied);
     },
     1016, "Cannot create output directory.", false},
    // Made, then turned into a link before it is entered: the handle shows it; nothing entered.
    // (The first open of that name is the clear's.)
    {"LinkInPlaceOfTheNewDirectory",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(
           m, Op::kOpenEntry, L"zorvan_temp",
           [](fake::FakeLauncherMachine& m) { ReplaceWithDirectoryLink(m, kTree); }, 2);
     },
     1017, "Cannot change to output directory.", false},
    // Replaced between the check and the change of directory: the directory entered is not the
    // one checked.
    {"OtherDirectoryEntered",
     [](fake::FakeLauncherMachine& m) {
       SwapBefore(m, Op::kChangeDirectoryNarrow, L"zorvan_temp", [](fake::FakeLauncherMachine& m) {
         m.Remove(kTree);
         m.AddDirectory(kTree);
       });
     },
     1017, "Cannot change to output directory.", true},
    // The check of the current directory (the third open of that name) cannot be made.
    {"CheckInsideCannotBeMade",
     [](fake::FakeLauncherMachine& m) {
       m.FailOp(Op::kOpenEntry, 3, kErrorAccessDenied, false, L"\\zorvan_temp");
     },
     1017, "Cannot change to output directory.", true},
};

class FreshWorkDirectoryTest : public ::testing::TestWithParam<Row> {};

TEST_P(FreshWorkDirectoryTest, MadeByThisRunOrRefused) {
  const Row& row = GetParam();
  Rig rig;
  rig.machine.AddFile(kTarget + L"\\kernel32.dll", "system");
  rig.Launch();
  row.arrange(rig.machine);
  const std::uint32_t code = PrepareWorkDirectory(rig.state);
  rig.machine.onCall = nullptr;
  EXPECT_EQ(code, row.code);
  EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", row.entered ? kTree + L"\\" : kTemp)
      << "a refused directory was entered";
  if (row.line == nullptr) {
    EXPECT_EQ(rig.Log(), "");
    EXPECT_EQ(rig.machine.SecurityOf(kTree), fake::kFakeWorkDirSecurity);
    EXPECT_FALSE(rig.machine.Exists(kTree + L"\\go.bat"));
  } else {
    EXPECT_EQ(rig.Log(), LogText({row.line}));
  }
  EXPECT_EQ(rig.machine.FileData(kTarget + L"\\kernel32.dll"), "system");
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1) << "only the run log stays open";
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshWorkDirectoryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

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
  fake::FakeLauncherMachine machine;
  // The target holds the same names as the old tree, so any walk through a link would hit them.
  for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
    machine.AddFile(kTarget + name, "system");
  }
  OldTree(machine);
  SwapBefore(machine, row.op, row.pathEnd, row.swap);
  EXPECT_EQ(ClearWorkDirectory(machine), 0u);
  for (const wchar_t* name : {L"\\go.bat", L"\\kernel32.dll", L"\\deeper\\x.txt", L"\\x.txt"}) {
    EXPECT_EQ(machine.FileData(kTarget + name), "system") << Narrow(name);
  }
  EXPECT_FALSE(machine.Exists(kTree));
  EXPECT_EQ(machine.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, ClearSwapTest, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher::testing
