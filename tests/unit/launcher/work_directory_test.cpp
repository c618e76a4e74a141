// Clearing an old work directory tree and creating the directories of a path.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "extraction/work_directory.h"
#include "launcher_rig.h"

namespace launcher::testing {
namespace {

using fake::Op;

const std::wstring kTemp = L"C:\\Users\\admin\\AppData\\Local\\Temp\\";
const std::wstring kTree = kTemp + L"zorvan_temp";
const std::wstring kTarget = L"C:\\Data";  // what links point at; must survive every clear

std::vector<std::wstring> PathsUnder(const fake::FakeLauncherMachine& m, const std::wstring& root) {
  std::vector<std::wstring> paths;
  for (const std::wstring& p : m.AllPaths()) {
    if (p.compare(0, root.size(), root) == 0) paths.push_back(p.substr(root.size()));
  }
  return paths;
}

struct ClearRow {
  const char* name;
  std::function<void(fake::FakeLauncherMachine&)> arrange;
  std::uint32_t result;
  std::vector<std::wstring> remaining;  // under the temporary directory
  friend void PrintTo(const ClearRow& row, std::ostream* os) { *os << row.name; }
};

void Nested(fake::FakeLauncherMachine& m) {
  m.AddFile(kTree + L"\\a.txt", "a");
  m.AddFile(kTree + L"\\sub\\b.txt", "b");
  m.AddFile(kTree + L"\\sub\\deeper\\c.txt", "c");
  m.AddDirectory(kTree + L"\\empty");
}

// The system opens links through (as Wine does): only the names show them.
void OpenedThrough(fake::FakeLauncherMachine& m) { m.linksOpenThrough = true; }

const ClearRow kClearRows[] = {
    {"NothingThere", [](fake::FakeLauncherMachine&) {}, 0, {L""}},
    {"NestedTreeRemovedBottomUp", Nested, 0, {L""}},
    {"DirectoryLinkRemovedNotFollowed",
     [](fake::FakeLauncherMachine& m) {
       Nested(m);
       m.AddDirectoryLink(kTree + L"\\sub\\junction", kTarget);
     },
     0, {L""}},
    {"FileLinkRemovedNotFollowed",
     [](fake::FakeLauncherMachine& m) {
       m.AddFileLink(kTree + L"\\link.txt", kTarget + L"\\keep.txt");
     },
     0, {L""}},
    {"TreeItselfALink",
     [](fake::FakeLauncherMachine& m) { m.AddDirectoryLink(kTree, kTarget); }, 0, {L""}},
    // Where a handle opens through a link, the link cannot be removed as itself: the clear stops
    // there without walking into the target or removing anything through it.
    {"TreeItselfALinkOpenedThrough",
     [](fake::FakeLauncherMachine& m) {
       OpenedThrough(m);
       m.AddDirectoryLink(kTree, kTarget);
     },
     kErrorStoppedOnLink, {L"", L"zorvan_temp"}},
    {"InnerLinkOpenedThrough",
     [](fake::FakeLauncherMachine& m) {
       OpenedThrough(m);
       m.AddFile(kTree + L"\\a.txt", "a");
       m.AddDirectoryLink(kTree + L"\\b-junction", kTarget);
     },
     kErrorStoppedOnLink, {L"", L"zorvan_temp\\", L"zorvan_temp\\b-junction"}},
    {"ReadOnlyFile",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\a.txt", "a");
       m.AddFile(kTree + L"\\sub\\ro.txt", "r", kAttributeReadOnly | kAttributeArchive);
     },
     kErrorAccessDenied,
     {L"", L"zorvan_temp\\", L"zorvan_temp\\sub\\", L"zorvan_temp\\sub\\ro.txt"}},
    {"FileHeldOpen",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\held.txt", "h");
       m.HoldOpen(kTree + L"\\held.txt");
     },
     kErrorSharingViolation, {L"", L"zorvan_temp\\", L"zorvan_temp\\held.txt"}},
    {"PlainFileInItsPlace",
     [](fake::FakeLauncherMachine& m) { m.AddFile(kTree, "plain"); }, kErrorDirectory,
     {L"", L"zorvan_temp"}},
    {"ListingFails",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\a.txt", "a");
       m.AddFile(kTree + L"\\b.txt", "b");
       m.FailOp(Op::kReadEntries, 4, 59);  // after ".", ".." and a.txt; ERROR_UNEXP_NET_ERR
     },
     59, {L"", L"zorvan_temp\\", L"zorvan_temp\\b.txt"}},
    // Folders another account owns are never walked, at the top or below.
    {"TreeOwnedByAnotherAccount",
     [](fake::FakeLauncherMachine& m) {
       Nested(m);
       m.SetOwner(kTree, L"S-1-5-21-1-2-3-1105");
     },
     kErrorAccessDenied,
     {L"", L"zorvan_temp\\", L"zorvan_temp\\a.txt", L"zorvan_temp\\empty\\",
      L"zorvan_temp\\sub\\", L"zorvan_temp\\sub\\b.txt", L"zorvan_temp\\sub\\deeper\\",
      L"zorvan_temp\\sub\\deeper\\c.txt"}},
    {"InnerFolderOwnedByAnotherAccount",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\sub\\b.txt", "b");
       m.SetOwner(kTree + L"\\sub", L"S-1-5-21-1-2-3-1105");
     },
     kErrorAccessDenied, {L"", L"zorvan_temp\\", L"zorvan_temp\\sub\\", L"zorvan_temp\\sub\\b.txt"}},
    {"FoldersOfSystemAndAdministratorsAreWalked",
     [](fake::FakeLauncherMachine& m) {
       Nested(m);
       m.SetOwner(kTree, fake::kSystem);
       m.SetOwner(kTree + L"\\sub", fake::kAdministrators);
     },
     0, {L""}},
    // A folder whose access list shuts the run's account out cannot be opened.
    {"FolderThatShutsTheAccountOut",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\planted.txt", "p");
       m.DenyAccess(kTree);
     },
     kErrorAccessDenied, {L"", L"zorvan_temp\\", L"zorvan_temp\\planted.txt"}},
    // A file an indexer holds open while sharing deletion: the POSIX removal takes its name at
    // once, so its folder can go; the classic removal leaves it pending and the folder cannot.
    {"ChildRemovalPendingPosix",
     [](fake::FakeLauncherMachine& m) {
       m.AddFile(kTree + L"\\sub\\indexed.txt", "i");
       m.HoldOpenSharingDelete(kTree + L"\\sub\\indexed.txt");
     },
     0, {L""}},
    {"ChildRemovalPendingClassic",
     [](fake::FakeLauncherMachine& m) {
       m.posixRemoval = false;
       m.AddFile(kTree + L"\\sub\\indexed.txt", "i");
       m.HoldOpenSharingDelete(kTree + L"\\sub\\indexed.txt");
     },
     kErrorDirNotEmpty,
     {L"", L"zorvan_temp\\", L"zorvan_temp\\sub\\", L"zorvan_temp\\sub\\indexed.txt"}},
    {"ClassicRemovalWhereThereIsNoPosix",
     [](fake::FakeLauncherMachine& m) {
       m.posixRemoval = false;
       Nested(m);
     },
     0, {L""}},
};

class ClearTreeTest : public ::testing::TestWithParam<ClearRow> {};

TEST_P(ClearTreeTest, RemovesOrStopsAtTheFirstFailure) {
  const ClearRow& row = GetParam();
  Rig rig;
  rig.machine.AddFile(kTarget + L"\\keep.txt", "target");
  rig.Launch();  // the run log lies beside the tree, not inside
  row.arrange(rig.machine);
  EXPECT_EQ(rig.ClearInTemp(), row.result);
  auto remaining = PathsUnder(rig.machine, kTemp);
  std::erase(remaining, L"Zorvan Fix Log_20120925180250.txt");
  EXPECT_EQ(remaining, row.remaining);
  EXPECT_EQ(rig.machine.FileData(kTarget + L"\\keep.txt"), "target") << "a link target was touched";
  EXPECT_TRUE(rig.machine.IsDirectory(kTarget)) << "a link target was removed";
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1) << "only the run log stays open";
}

INSTANTIATE_TEST_SUITE_P(Trees, ClearTreeTest, ::testing::ValuesIn(kClearRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree far deeper than any the launcher makes: walked without recursion down to the depth
// limit, holding at most one open directory per level, then refused; nothing is removed.
TEST(ClearTreeTest, TreeTwentyThousandDeepIsRefusedAtTheDepthLimit) {
  Rig rig;
  rig.Launch();
  rig.machine.AddDeepTree(kTree, 20000);
  int peak = 0;
  rig.machine.onCall = [&](const fake::Call&) {
    peak = std::max(peak, rig.machine.OpenHandleCount());
  };
  EXPECT_EQ(rig.ClearInTemp(), kErrorFilenameTooLong);
  rig.machine.onCall = nullptr;
  // The run log, the temporary folder, one handle per level, and the one being looked at.
  EXPECT_LE(peak, static_cast<int>(kMaxTreeDepth) + 3);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1);
  EXPECT_TRUE(rig.machine.Exists(kTree + L"\\d\\d\\d"));
}

// A wide folder is removed while it is being listed, a batch at a time.
TEST(ClearTreeTest, WideFolderRemoved) {
  Rig rig;
  rig.Launch();
  for (int i = 0; i < 2000; ++i) rig.machine.AddFile(kTree + L"\\f" + std::to_wstring(i), "x");
  EXPECT_EQ(rig.ClearInTemp(), 0u);
  EXPECT_FALSE(rig.machine.Exists(kTree));
}

TEST(CreatePathDirectoriesTest, Prefixes) {
  struct Case {
    const char* path;
    int result;
    std::vector<std::wstring> created;  // under the temporary directory
  };
  const Case cases[] = {
      {"zorvan_temp/", 0, {L"zorvan_temp\\"}},
      {"a/b/c.txt", 0, {L"a\\", L"a\\b\\"}},
      {"plain.txt", 0, {}},
      {"/rooted.txt", -1, {}},
      {"x//y/", 0, {L"x\\", L"x\\y\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Rig rig;
    rig.Launch();
    const auto before = PathsUnder(rig.machine, kTemp);
    EXPECT_EQ(CreatePathDirectories(rig.state, c.path), c.result);
    std::vector<std::wstring> created;
    for (const std::wstring& p : PathsUnder(rig.machine, kTemp)) {
      if (std::find(before.begin(), before.end(), p) == before.end()) {
        created.push_back(p);
        EXPECT_EQ(rig.machine.SecurityOf(kTemp + p), fake::kFakeAdminSecurity);
      }
    }
    EXPECT_EQ(created, c.created);
  }
}

TEST(CreatePathDirectoriesTest, ExistingIsFineOtherFailuresAreNot) {
  Rig rig;
  rig.Launch();
  rig.machine.AddDirectory(kTree);
  EXPECT_EQ(CreatePathDirectories(rig.state, "zorvan_temp/"), 0);
  rig.machine.FailOp(Op::kMakeDirectory, 1, kErrorAccessDenied);
  EXPECT_EQ(CreatePathDirectories(rig.state, "other/"), -1);
  EXPECT_FALSE(rig.machine.Exists(kTemp + L"other"));
}

}  // namespace
}  // namespace launcher::testing
