// The tar subset both passes understand, the size field, and member names that would leave the
// work directory.
#include <gtest/gtest.h>

#include <map>

#include "extraction/block_stream.h"
#include "extraction/tar_passes.h"
#include "extraction/work_directory.h"
#include "launcher_rig.h"

namespace launcher::testing {
namespace {

using Tree = std::map<std::wstring, std::string>;  // relative path -> contents, "<dir>"

// The work directory's contents, relative paths; every directory made by the launcher must
// carry the work directory's security.
Tree WorkTree(const Rig& rig) {
  // Each path is a key relative to the work directory, with "\\" as its separator; directories
  // hold the marker "<dir>" in place of contents, and files hold their bytes.
  Tree tree;
  // The root carries its trailing backslash, so the work directory's own entry is skipped at the
  // next check: its length equals the root's. A sibling whose name only starts the same, such as
  // "zorvan_temp2", is skipped too.
  const std::wstring root = std::wstring(kWorkDir) + L"\\";
  for (const std::wstring& path : rig.machine.AllPaths()) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) continue;
    std::wstring relative = path.substr(root.size());
    // Directories are listed with a trailing backslash, which is dropped so keys match the
    // expected trees; for example "docs\\sub\\" becomes "docs\\sub". Each directory is also
    // checked for the administrator security while it is walked.
    if (relative.back() == L'\\') {
      relative.pop_back();
      EXPECT_EQ(rig.machine.SecurityOf(path), fake::kFakeAdminSecurity) << Narrow(path);
      tree[relative] = "<dir>";
    } else {
      tree[relative] = *rig.machine.FileData(path);
    }
  }
  return tree;
}

struct PassResult {
  // The result codes of the two passes; verify stays 0 when verification never runs.
  std::uint32_t extract = 0, verify = 0;
  // It starts at -1 so that only a real count taken after ExtractPass can meet the expected 0.
  int liveAfterExtract = -1;  // zlib allocations still held when ExtractPass returned
  std::string log;
};

// Both passes over the archive, in a freshly prepared work directory.
PassResult RunPasses(Rig& rig, const std::string& archive) {
  rig.Install(archive);
  rig.Launch();
  PassResult result;
  // This is an expectation, not an assertion, so the passes still run and log whatever they can if
  // preparation fails.
  EXPECT_EQ(PrepareWorkDirectory(rig.state, fake::FakeLauncherMachine::kDefaultTempPath), 0u);
  // The view points into the caller's string, which must outlive both passes.
  PayloadView view{reinterpret_cast<const unsigned char*>(archive.data()),
                   static_cast<std::uint32_t>(archive.size())};
  // One BlockStream is handed to both passes in turn.
  BlockStream stream;
  result.extract = ExtractPass(rig.state, stream, view);
  // The live count is sampled here, before VerifyPass allocates its own inflate state, so a leak
  // in extraction alone is seen.
  result.liveAfterExtract = rig.allocator.live;
  // Verification runs only after a clean extraction; every row with a non-zero extract code
  // therefore expects verify 0.
  if (result.extract == 0) result.verify = VerifyPass(rig.state, stream, view);
  result.log = rig.Log();
  ReleaseWorkDirectory(rig.state, false);
  return result;
}

// Builds the log of a run where both passes succeed; for example, Both({"a"}) gives "Extracting
// files:", "a", "Verifying files:", "a".
std::vector<std::string> Both(const std::vector<std::string>& names) {
  std::vector<std::string> lines = {"Extracting files:"};
  lines.insert(lines.end(), names.begin(), names.end());
  lines.push_back("Verifying files:");
  lines.insert(lines.end(), names.begin(), names.end());
  return lines;
}

// 146 + 4 = 150 bytes, which is past the 100-byte name field, so the name needs a long-name
// record.
const std::string k150 = std::string(146, 'n') + ".txt";
// 5 + 595 = 600 bytes; with its NUL the long-name data is 601 bytes and spans two blocks.
const std::string k600 = "tree/" + std::string(595, 'd');
const std::string kLongest = std::string(32767, 'n');  // with its NUL, 32768 bytes of data
// Distinct seeds keep the three contents different. k600Data is one full block plus 88 bytes, so
// its second block is padded.
const std::string k512 = Noise(512, 11), k1024 = Noise(1024, 12), k600Data = Noise(600, 13);

struct SubsetRow {
  const char* name;
  std::function<TarBuilder()> build;
  std::uint32_t extract, verify;
  std::vector<std::string> lines;
  Tree tree;
  friend void PrintTo(const SubsetRow& row, std::ostream* os) { *os << row.name; }
};

// In the duplicate rows, extraction accepts both members and the later one overwrites the file.
// Verification then checks the first member against that file and stops at the first failure, so
// the name appears once under "Verifying files:". A longer file gives 1034, a shorter one 1031,
// and the same length with other bytes gives 1032. In "LastDataBlockIsTheFinalBlock" the archive
// ends with tail's second data block and has no zero blocks: extraction returns 1023 and the file
// keeps only the first 512 bytes.
const SubsetRow kSubset[] = {
    {"LongName150",
     [] { return std::move(TarBuilder().LongMember(k150, "x").ZeroBlocks(2)); }, 0, 0,
     Both({k150}), {{std::wstring(k150.begin(), k150.end()), "x"}}},
    {"LongName600OfADirectory",
     [] { return std::move(TarBuilder().LongMember(k600, "", '5').ZeroBlocks(2)); }, 0, 0,
     Both({k600}), {}},
    {"DirectoryMembersCreateNothingFilesCreateTheirDirectories",
     [] {
       // Typeflag '5' members create nothing, so "empty" is absent from the tree. The file member
       // alone makes "docs" and "docs\\sub".
       return std::move(TarBuilder()
                            .Member("empty/", "", '5')
                            .Member("docs/", "", '5')
                            .Member("docs/sub/a.txt", "a")
                            .ZeroBlocks(2));
     },
     0, 0, Both({"empty/", "docs/", "docs/sub/a.txt"}),
     {{L"docs", "<dir>"}, {L"docs\\sub", "<dir>"}, {L"docs\\sub\\a.txt", "a"}}},
    {"Sizes0And512And1024",
     [] {
       // The sizes are 0 (no data block), 512 (exactly one block, no padding), 1024 (two blocks)
       // and 600 (two blocks, of which 88 bytes of the second are file data).
       return std::move(TarBuilder()
                            .Member("zero", "")
                            .Member("one", k512)
                            .Member("two", k1024)
                            .Member("odd", k600Data)
                            .ZeroBlocks(2));
     },
     0, 0, Both({"zero", "one", "two", "odd"}),
     {{L"zero", ""}, {L"one", k512}, {L"two", k1024}, {L"odd", k600Data}}},
    {"TypeflagNulAndExtendedHeadersSkippedWithTheirData",
     [] {
       // Their data are whole blocks that would read as headers if they were not skipped.
       const std::string fake = TarBuilder().Member("planted", "p").Bytes();
       // All four names are logged by both passes, yet only "real" lands in the work directory.
       return std::move(TarBuilder()
                            .Member("old-style", fake, '\0')
                            .Member("PaxHeaders/x", fake, 'x')
                            .Member("GlobalHead", fake, 'g')
                            .Member("real", "r")
                            .ZeroBlocks(2));
     },
     0, 0, Both({"old-style", "PaxHeaders/x", "GlobalHead", "real"}), {{L"real", "r"}}},
    {"LastDataBlockIsTheFinalBlock",
     [] { return std::move(TarBuilder().Member("a", "a").Member("tail", k600Data)); }, 1023, 0,
     {"Extracting files:", "a", "tail", "Extraction failure."},
     {{L"a", "a"}, {L"tail", k600Data.substr(0, 512)}}},
    {"LongNameRecordCutShort",
     [] { return std::move(TarBuilder().LongNameRecordOnly(k600, 1)); }, 1020, 0,
     {"Extracting files:", "Failed to read long filename."}, {}},
    // A long name is at most the longest path: a record claiming more, up to 4 GiB, is refused
    // before any of it is read.
    {"LongNameClaimOf4GiB",
     [] { return std::move(TarBuilder().LongNameClaim(0xFFFFFFFFu).Member("after", "a").ZeroBlocks(2)); },
     1020, 0, {"Extracting files:", "Failed to read long filename."}, {}},
    {"LongNameAtTheLimit",
     [] { return std::move(TarBuilder().LongMember(kLongest, "", '5').ZeroBlocks(2)); }, 0, 0,
     Both({kLongest}), {}},
    {"LongNameJustOverTheLimit",
     [] { return std::move(TarBuilder().LongMember(kLongest + "n", "", '5').ZeroBlocks(2)); },
     1020, 0, {"Extracting files:", "Failed to read long filename."}, {}},
    // A name cannot end its log line or forge another: its control bytes are written escaped.
    {"ControlBytesOfANameEscapedInTheLog",
     [] {
       // The trailing slash and typeflag '5' make this a directory member, so nothing is created
       // and the expected tree is empty.
       return std::move(TarBuilder()
                            .Member("x\r\n2012-09-25T18:02:50Z: Finishing with code 0x00000000./",
                                    "", '5')
                            .ZeroBlocks(2));
     },
     0, 0, Both({"x\\x0d\\x0a2012-09-25T18:02:50Z: Finishing with code 0x00000000./"}), {}},
    {"LongNameRecordWithoutMember",
     [] { return std::move(TarBuilder().LongNameRecordOnly(k150, 1).ZeroBlocks(1)); }, 1021, 0,
     {"Extracting files:", "Missing file after long filename."}, {}},
    {"MemberDataCutShort",
     [] { return std::move(TarBuilder().TruncatedMember("cut", 2000, 2)); }, 1023, 0,
     {"Extracting files:", "cut", "Extraction failure."}, {{L"cut", std::string(512, 'd')}}},
    {"DuplicateNamesEqual",
     [] { return std::move(TarBuilder().Member("d", "same").Member("d", "same").ZeroBlocks(2)); },
     0, 0, Both({"d", "d"}), {{L"d", "same"}}},
    {"DuplicateNamesLaterLonger",
     [] { return std::move(TarBuilder().Member("d", "ab").Member("d", "abc").ZeroBlocks(2)); },
     0, 1034, {"Extracting files:", "d", "d", "Verifying files:", "d", "File too long."},
     {{L"d", "abc"}}},
    {"DuplicateNamesLaterShorter",
     [] { return std::move(TarBuilder().Member("d", "abc").Member("d", "ab").ZeroBlocks(2)); },
     0, 1031, {"Extracting files:", "d", "d", "Verifying files:", "d", "Extraction failure."},
     {{L"d", "ab"}}},
    {"DuplicateNamesSameLength",
     [] { return std::move(TarBuilder().Member("d", "abc").Member("d", "xyz").ZeroBlocks(2)); },
     0, 1032, {"Extracting files:", "d", "d", "Verifying files:", "d", "Verification failure."},
     {{L"d", "xyz"}}},
    // Names that differ in letter case only are one file, beyond ASCII too: the later member
    // replaces the earlier, whose verification then fails.
    {"DuplicateNamesInOtherCase",
     [] { return std::move(TarBuilder().Member("Read.txt", "abc").Member("rEAD.TXT", "xyz").ZeroBlocks(2)); },
     0, 1032,
     {"Extracting files:", "Read.txt", "rEAD.TXT", "Verifying files:", "Read.txt",
      "Verification failure."},
     {{L"Read.txt", "xyz"}}},
    {"DuplicateNamesInOtherLatin1Case",
     [] { return std::move(TarBuilder().Member("\xc4rger.txt", "abc").Member("\xe4rger.txt", "xyz").ZeroBlocks(2)); },
     0, 1032,
     {"Extracting files:", "\xc4rger.txt", "\xe4rger.txt", "Verifying files:", "\xc4rger.txt",
      "Verification failure."},
     {{L"\u00c4rger.txt", "xyz"}}},
    {"DuplicateFoldersInOtherLatin1Case",
     [] { return std::move(TarBuilder().Member("\xc9t\xc9/a.txt", "a").Member("\xe9t\xe9/b.txt", "b").ZeroBlocks(2)); },
     0, 0, Both({"\xc9t\xc9/a.txt", "\xe9t\xe9/b.txt"}),
     {{L"\u00c9t\u00c9", "<dir>"}, {L"\u00c9t\u00c9\\a.txt", "a"}, {L"\u00c9t\u00c9\\b.txt", "b"}}},
    {"NamesWithHighBytesStandAsTheyAre",
     [] { return std::move(TarBuilder().Member("caf\xe9.txt", "c").ZeroBlocks(2)); }, 0, 0,
     Both({"caf\xe9.txt"}), {{L"caf\u00e9.txt", "c"}}},
};

class TarSubsetTest : public ::testing::TestWithParam<SubsetRow> {};

TEST_P(TarSubsetTest, PassesAndWorkDirectory) {
  const SubsetRow& row = GetParam();
  Rig rig;
  // Compress defaults to a gzip wrapper.
  const PassResult result = RunPasses(rig, Compress(row.build().Bytes()));
  EXPECT_EQ(result.extract, row.extract);
  EXPECT_EQ(result.verify, row.verify);
  EXPECT_EQ(result.log, LogText(row.lines));
  EXPECT_EQ(WorkTree(rig), row.tree);
  // The run log is the one handle expected open; any member file left open would raise the count.
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1) << "only the run log stays open";
  // A count above zero shows that inflate allocated through the rig's counting allocator, which
  // gives meaning to the live checks below.
  EXPECT_GT(rig.allocator.calls, 0) << "the passes did not inflate through the counting allocator";
  EXPECT_EQ(result.liveAfterExtract, 0) << "the extraction pass kept its inflate state";
  EXPECT_EQ(rig.allocator.live, 0);
}

// Each instance is named after its row, so a failure reports the row name.
INSTANTIATE_TEST_SUITE_P(Members, TarSubsetTest, ::testing::ValuesIn(kSubset),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOctalSizeTest, Fields) {
  struct Case {
    std::string field;  // the 12 bytes at offset 124
    std::uint32_t size;
  };
  // Worked values: octal 144 is 100 and octal 1000 is 512. A leading NUL gives 0, and "144"
  // followed by a NUL gives 100. In "000000000017" only "00000000001" is read, giving 1.
  // "77777777777" is 8^11 - 1 = 2^33 - 1, which reduced mod 2^32 is 0xFFFFFFFF.
  const Case cases[] = {
      {std::string("00000000144\0", 12), 100},
      {std::string("\0" "0000000144\0", 12), 0},
      {std::string("00000001000\0", 12), 512},
      {std::string("144\0" "77777777\0", 12), 100},  // stops at the first NUL
      {"000000000017", 1},                          // the twelfth byte is never read
      {std::string("77777777777\0", 12), 0xFFFFFFFFu},  // 8^11 - 1 wraps
      {std::string("00000000000\0", 12), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The header is zeroed so that only the field under test and the byte at 136 carry data.
    unsigned char header[512] = {};
    std::copy(c.field.begin(), c.field.end(), header + 124);
    header[136] = '7';  // the field after the size is not part of it
    EXPECT_EQ(ParseOctalSize(header), c.size);
  }
}

TEST(HostileNameTest, Classification) {
  // Hostile names are rooted by either slash, use a drive letter with or without a slash, or carry
  // a ":" stream. Also hostile are components made of two or more dots and spaces, such as "..",
  // ".. ", "..." and ". ." with either separator. By contrast, a lone "." component, dots inside a
  // name and the empty name are harmless.
  const char* hostile[] = {"/etc/passwd", "\\windows\\x.dll", "C:/x.txt", "c:x.txt",
                           "a.txt:stream", "../x", "..\\x", "a/../../x", "a\\..\\x", "a/..",
                           "..", ".. /x", "a/.../x", "a/. ./x"};
  const char* harmless[] = {"a.txt", "a/b/c.txt", "..a/b", "a..b", "a/.b", "./a", "a/./b",
                            "a.. b/c", ""};
  for (const char* name : hostile) EXPECT_TRUE(IsHostileMemberName(name)) << name;
  for (const char* name : harmless) EXPECT_FALSE(IsHostileMemberName(name)) << name;
}

// A hostile regular-file member stops the extraction before anything is created for it, and
// nothing anywhere changes outside the (empty) work directory.
TEST(HostileNameTest, RefusedBeforeAnyDirectoryIsCreated) {
  // Every separator style and form of escape is tried, including one that first descends into
  // "sub" before climbing out.
  for (const char* name : {"../outside.txt", "sub/../../outside/x.txt", "..\\outside.txt",
                           "/outside.txt", "\\outside.txt", "C:/outside.txt", "a.txt:stream",
                           "x/.. /y"}) {
    SCOPED_TRACE(name);
    Rig rig;
    // The snapshot drops the work directory and the run log, so the before-and-after comparison
    // sees only the rest of the machine.
    const auto outsideWorkDir = [](std::vector<std::wstring> paths) {
      std::erase_if(paths, [](const std::wstring& p) {
        return p.find(L"\\zorvan_temp") != std::wstring::npos ||
               p.find(L"Zorvan Fix Log_") != std::wstring::npos;
      });
      return paths;
    };
    const auto before = outsideWorkDir(rig.machine.AllPaths());
    // A harmless member comes first, which shows that the pass logs the hostile name after a
    // successful member and then stops at it.
    const std::string archive =
        Compress(TarBuilder().Member("fine.txt", "f").Member(name, "evil").ZeroBlocks(2).Bytes());
    const PassResult result = RunPasses(rig, archive);
    // 1022 pairs with the log line "Failed to open file.".
    EXPECT_EQ(result.extract, 1022u);
    EXPECT_EQ(result.liveAfterExtract, 0) << "the refused pass kept its inflate state";
    EXPECT_EQ(result.log, LogText({"Extracting files:", "fine.txt", name, "Failed to open file."}));
    EXPECT_EQ(WorkTree(rig), (Tree{{L"fine.txt", "f"}}));
    EXPECT_EQ(outsideWorkDir(rig.machine.AllPaths()), before);
    // Zero directory creations shows that even "sub/../../outside/x.txt" made no "sub" folder
    // before it was refused.
    EXPECT_EQ(rig.machine.CallCount(fake::Op::kMakeDirectory), 0u) << "no member directory";
  }
}

TEST(HostileNameTest, VerificationRefusesThemToo) {
  Rig rig;
  const std::string archive =
      Compress(TarBuilder().Member("../outside.txt", "evil").ZeroBlocks(2).Bytes());
  rig.Install(archive);
  rig.Launch();
  // No extraction runs here, so the work directory is empty when verification starts.
  ASSERT_EQ(PrepareWorkDirectory(rig.state, fake::FakeLauncherMachine::kDefaultTempPath), 0u);
  // The planted file sits exactly where "../outside.txt" resolves from the work directory and
  // holds the member's bytes, so a verification that followed the name would find a match.
  rig.machine.AddFile(L"C:\\Users\\admin\\AppData\\Local\\Temp\\outside.txt", "evil");
  const PayloadView view{reinterpret_cast<const unsigned char*>(archive.data()),
                         static_cast<std::uint32_t>(archive.size())};
  BlockStream stream;
  // 1029 pairs with "Failed to open file for verification.".
  EXPECT_EQ(VerifyPass(rig.state, stream, view), 1029u);
  EXPECT_EQ(rig.Log(), LogText({"Verifying files:", "../outside.txt",
                                "Failed to open file for verification."}));
  // A single open call, for the run log, shows that the hostile name was never opened.
  EXPECT_EQ(rig.machine.CallCount(fake::Op::kOpenFile), 1u) << "only the run log was opened";
}

}  // namespace
}  // namespace launcher::testing
