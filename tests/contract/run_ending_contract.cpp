// Contract of the operations a run's ending uses: registry writes in an explicit view, a file
// the call creates itself whatever is found at its name, and the UTC and monotonic clocks.
#include <string>
#include <vector>

#include "seam_contract.h"

namespace repair::contract {
namespace {

TEST_F(SeamContract, WrittenValuesAreInTheViewAskedWithTheirTypes) {
  const std::wstring key = kSeedRoot + L"\\Marker \u00fc\\Fix";
  Status written = registry().WriteValues(
      key, {{L"LastRunUtc", false, L"2026-12-13T05:41:07Z", 0}, {L"Result", true, L"", 1}},
      RegistryView::k64);
  ASSERT_TRUE(written) << Describe(written.error);
  EXPECT_EQ(L"2026-12-13T05:41:07Z",
            registry().ReadString(key, L"LastRunUtc", RegistryView::k64).value);
  EXPECT_EQ(1630, registry().ReadString(key, L"Result", RegistryView::k64).error.number);
  EXPECT_EQ(2, registry().ReadString(key, L"LastRunUtc", RegistryView::k32).error.number);
  // A second write replaces the value, without regard to letter case.
  ASSERT_TRUE(registry().WriteValues(key, {{L"lastrunutc", false, L"later", 0}},
                                     RegistryView::k64));
  EXPECT_EQ(L"later", registry().ReadString(key, L"LastRunUtc", RegistryView::k64).value);
}

// What is found at the name is never written through: a file is replaced by a new one, a folder
// (with what is in it) or a read-only file is moved aside within the same folder.
struct FreshCase {
  const char* name;
  int found;  // 0 nothing, 1 a file, 2 a folder holding a file, 3 a read-only file
  bool movedAside;
};

void PrintTo(const FreshCase& c, std::ostream* out) { *out << c.name; }

class FreshFile : public SeamContract, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshFile, IsAlwaysOneTheCallCreated) {
  const FreshCase& c = GetParam();
  const std::wstring log = Path(L"Zorvan Fix Script Log \u00fc.txt");
  if (c.found == 1 || c.found == 3) {
    ASSERT_TRUE(files().WriteBytes(log, "somebody's file"));
  }
  if (c.found == 3) MakeReadOnly(log);
  if (c.found == 2) {
    ASSERT_TRUE(files().CreateFolder(log));
    ASSERT_TRUE(files().WriteBytes(log + L"\\theirs.txt", "theirs"));
  }
  Result<std::unique_ptr<WritableFile>> created = files().CreateFresh(log);
  ASSERT_TRUE(created) << Describe(created.error);
  ASSERT_TRUE(created.value->Append("line 1\r\n"));
  ASSERT_TRUE(created.value->Append("line 2\r\n"));
  ASSERT_TRUE(created.value->Close());
  EXPECT_EQ("line 1\r\nline 2\r\n", files().ReadBytes(log).value);

  std::vector<std::wstring> aside;
  for (const FolderEntry& entry : files().ListFolder(subject().ScratchFolder()).value) {
    if (entry.name.rfind(L"Zorvan Fix Script Log \u00fc.txt.", 0) == 0) aside.push_back(entry.name);
  }
  ASSERT_EQ(c.movedAside ? 1u : 0u, aside.size());
  if (c.found == 2) {
    EXPECT_EQ("theirs", files().ReadBytes(Path(aside[0] + L"\\theirs.txt")).value);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshFile,
                         ::testing::Values(FreshCase{"NothingThere", 0, false},
                                           FreshCase{"AFile", 1, false},
                                           FreshCase{"AFolder", 2, true},
                                           FreshCase{"AReadOnlyFile", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamContract, AFreshFileNeedsItsFolder) {
  Result<std::unique_ptr<WritableFile>> created = files().CreateFresh(Path(L"none\\log.txt"));
  EXPECT_FALSE(created);
  EXPECT_EQ(3, created.error.number);
}

TEST_F(SeamContract, ClocksGiveAPlausibleTimeAndNeverGoBack) {
  const UtcTime now = system().UtcNow();
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour < 24 && now.minute >= 0 && now.minute < 60);
  const std::uint64_t first = system().MonotonicMs();
  system().Sleep(20);
  EXPECT_GE(system().MonotonicMs(), first + 10);
}

}  // namespace
}  // namespace repair::contract
