// Which members the packer takes, in which order, what it refuses, and that identical members
// give identical output.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "member_list.h"
#include "packer_test_support.h"
#include "payload_packer.h"

namespace packer_test {
namespace {

std::vector<std::string> PackedNames(const fs::path& archive) {
  std::vector<std::string> names;
  for (const TarEntry& e : ReadTar(Gunzip(ReadBytes(archive))).entries) names.push_back(e.name);
  return names;
}

using MemberOrderTest = ScratchTest;

TEST_F(MemberOrderTest, ListFileGivesOrderAndSelection) {
  fs::path in = scratch_ / "in";
  for (const char* name : {"Readme.txt", "go.bat", "Mendrel.exe", "not_listed.txt", "sub/x.txt"}) {
    WriteBytes(in / name, name);
  }
  // As saved by a Windows editor: byte-order mark, CR LF, blank lines, no final line end.
  WriteBytes(in / "payload.members", "\xEF\xBB\xBFMendrel.exe\r\n\r\ngo.bat\nsub/x.txt\n\nReadme.txt");
  ASSERT_EQ(packer::PackPayload(in, scratch_ / "p.tar.gz", scratch_ / "p.crc").error, "");
  EXPECT_EQ(PackedNames(scratch_ / "p.tar.gz"),
            (std::vector<std::string>{"Mendrel.exe", "go.bat", "sub/x.txt", "Readme.txt"}));
}

TEST_F(MemberOrderTest, WithoutListFileEveryRegularFileInByteOrder) {
  fs::path in = scratch_ / "in";
  // Byte order, not the order of names compared without case: 'C' < '_' < 'a'. ("b" and "B"
  // would be one file on Windows, which MembersThatAreOneFileOnWindowsAreRefused covers.)
  for (const char* name : {"b", "\xC3\xA4.txt", "a.b", "C", "_", "a", "sub/inner.txt"}) {
    WriteBytes(in / name, name);
  }
  fs::create_directory(in / "empty_folder");
  const std::vector<std::string> expected{"C", "_", "a", "a.b", "b", "\xC3\xA4.txt"};
  // The outputs land in the folder itself: a second run must not pack the first run's files.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(packer::PackPayload(in, in / "payload.tar.gz", in / "payload.crc").error, "");
    EXPECT_EQ(PackedNames(in / "payload.tar.gz"), expected);
  }
}

TEST_F(MemberOrderTest, ListFileNamingAnOutputIsRefused) {
  fs::path in = scratch_ / "in";
  WriteBytes(in / "go.bat", "x");
  WriteBytes(in / "payload.members", "go.bat\npayload.crc\n");
  WriteBytes(in / "payload.crc", "from an earlier run");
  packer::PackOutcome outcome = packer::PackPayload(in, in / "payload.tar.gz", in / "payload.crc");
  EXPECT_NE(outcome.error.find("outputs: payload.crc"), std::string::npos) << outcome.error;
}

struct RefusalCase {
  const char* label;
  std::string listLine;  // the payload.members line naming the offending member
  const char* message;   // part of the error text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RefusalTest : public ScratchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FailsAndLeavesNoOutput) {
  fs::path in = scratch_ / "in";
  WriteBytes(in / "go.bat", "x");
  WriteBytes(in / "sub" / "go.bat", "x");
  WriteBytes(scratch_ / "outside.txt", "outside");
  WriteBytes(in / "payload.members", "go.bat\n" + GetParam().listLine + "\n");
  // Outputs of an earlier run must not survive a failed one.
  WriteBytes(scratch_ / "p.tar.gz", "stale");
  WriteBytes(scratch_ / "p.crc", "stale");

  packer::PackOutcome outcome = packer::PackPayload(in, scratch_ / "p.tar.gz", scratch_ / "p.crc");
  EXPECT_NE(outcome.error.find(GetParam().message), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find(GetParam().listLine), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(scratch_ / "p.tar.gz"));
  EXPECT_FALSE(fs::exists(scratch_ / "p.crc"));
}

INSTANTIATE_TEST_SUITE_P(
    Packer, RefusalTest,
    ::testing::Values(RefusalCase{"Missing", "missing.txt", "not found"},
                      RefusalCase{"MissingInFolder", "sub/missing.txt", "not found"},
                      RefusalCase{"Folder", "sub", "not a regular file"},
                      RefusalCase{"FolderWithSlash", "sub/", "not a regular file"},
                      RefusalCase{"Absolute", "/etc/hostname", "absolute"},
                      RefusalCase{"AbsoluteBackslash", "\\go.bat", "absolute"},
                      RefusalCase{"ClimbsOut", "../outside.txt", "climbs out"},
                      RefusalCase{"ClimbsOutAndBack", "sub/../go.bat", "climbs out"},
                      RefusalCase{"DotDotAlone", "..", "climbs out"},
                      RefusalCase{"ThreeDotsInside", "a/.../b", "climbs out"},
                      RefusalCase{"DotSpaceDotInside", "a/. ./b", "climbs out"},
                      RefusalCase{"ThreeDotsAlone", "...", "climbs out"},
                      RefusalCase{"DotDotSpaceInside", "x/.. /y", "climbs out"},
                      RefusalCase{"BackslashSeparator", "sub\\go.bat", "'\\'"},
                      RefusalCase{"DriveLetter", "C:go.bat", "':'"},
                      RefusalCase{"AlternateStream", "go.bat:extra", "':'"},
                      RefusalCase{"NulByte", std::string("go.bat\0.txt", 10), "NUL"},
                      RefusalCase{"DeviceWithExtension", "COM1.txt", "device"},
                      RefusalCase{"DeviceInFolder", "sub/nul", "device"},
                      RefusalCase{"ConsoleOutput", "conout$", "device"},
                      RefusalCase{"DeviceFolder", "LPT9/go.bat", "device"},
                      RefusalCase{"CarriageReturn", "go\rx.bat", "control character"},
                      RefusalCase{"Tab", "go\t.bat", "control character"},
                      RefusalCase{"Escape", "go\x1b[0m.bat", "control character"},
                      RefusalCase{"Delete", "go\x7f.bat", "control character"},
                      RefusalCase{"LessThan", "a<b.txt", "<>\"|?*"},
                      RefusalCase{"GreaterThan", "a>b.txt", "<>\"|?*"},
                      RefusalCase{"Quote", "a\"b.txt", "<>\"|?*"},
                      RefusalCase{"Pipe", "a|b.txt", "<>\"|?*"},
                      RefusalCase{"QuestionMark", "a?.txt", "<>\"|?*"},
                      RefusalCase{"Star", "sub/*.txt", "<>\"|?*"},
                      RefusalCase{"TrailingDot", "go.bat.", "dot or a blank"},
                      RefusalCase{"TrailingBlank", "go.bat ", "dot or a blank"},
                      RefusalCase{"FolderWithTrailingDots", "a/b../c", "dot or a blank"},
                      RefusalCase{"FolderWithTrailingBlank", "sub /go.bat", "dot or a blank"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

// Names a Linux folder can hold but Windows cannot create: an archive with one fails on every
// endpoint (the launcher's extraction gets ERROR_INVALID_NAME), so the packer refuses it while
// the file is right there.
TEST_F(MemberOrderTest, NamesWindowsCannotCreateAreRefused) {
  for (const char* name : {"what?.txt", "a*b", "a<b", "a>b", "a|b", "say \"hi\".txt", "tab\there",
                           "line\x01", "sub/bad?.txt"}) {
    SCOPED_TRACE(name);
    fs::path in = scratch_ / "in";
    fs::remove_all(in);
    WriteBytes(in / "go.bat", "x");
    WriteBytes(in / name, "y");
    WriteBytes(in / "payload.members", std::string("go.bat\n") + name + "\n");
    packer::PackOutcome outcome =
        packer::PackPayload(in, scratch_ / "p.tar.gz", scratch_ / "p.crc");
    EXPECT_NE(outcome.error.find("character Windows refuses"), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find(name), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(scratch_ / "p.tar.gz"));
    EXPECT_EQ(packer::CheckMemberName(name), "member name holds a character Windows refuses in "
                                             "file names (<>\"|?* or a control character)");
  }
}

// Two members that Windows takes for one file (names differing in letter case, in empty or "."
// levels, in trailing dots and spaces) but that are two files here: the second would overwrite
// the first on the endpoint and the verification would fail there, so the second is refused. The
// same file named twice is no conflict.
TEST_F(MemberOrderTest, MembersThatAreOneFileOnWindowsAreRefused) {
  struct Case {
    std::vector<std::string> files;  // in the folder, each holding its own name
    std::string list;                // payload.members; empty: no list file
    std::string refused;             // the name the error ends with; empty: packed
    std::string why = "one file on Windows";  // what the error says
  };
  const Case cases[] = {
      {{"Readme.txt", "README.TXT"}, "Readme.txt\nREADME.TXT\n", "README.TXT"},
      {{"sub/x.txt", "SUB/x.txt"}, "sub/x.txt\nSUB/x.txt\n", "SUB/x.txt"},
      // a trailing dot or blank is refused on its own, before any earlier member is compared
      {{"go.bat", "go.bat."}, "go.bat\ngo.bat.\n", "go.bat.", "ending in a dot or a blank"},
      {{"go.bat", "go.bat "}, "go.bat \ngo.bat\n", "go.bat ", "ending in a dot or a blank"},
      {{"b", "B"}, "", "b"},  // the folder listing, in byte order: "B" first
      {{"go.bat"}, "go.bat\n./go.bat\ngo.bat\n", ""},
      {{"sub/x.txt"}, "sub/x.txt\nsub//./x.txt\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.empty() ? c.files.back() : c.list);
    fs::path in = scratch_ / "in";
    fs::remove_all(in);
    for (const std::string& file : c.files) WriteBytes(in / file, file);
    if (!c.list.empty()) WriteBytes(in / "payload.members", c.list);
    packer::PackOutcome outcome =
        packer::PackPayload(in, scratch_ / "p.tar.gz", scratch_ / "p.crc");
    if (c.refused.empty()) {
      EXPECT_EQ(outcome.error, "");
      continue;
    }
    EXPECT_NE(outcome.error.find(c.why), std::string::npos) << outcome.error;
    const std::string end = ": " + c.refused;
    EXPECT_TRUE(outcome.error.size() >= end.size() &&
                outcome.error.compare(outcome.error.size() - end.size(), end.size(), end) == 0)
        << outcome.error;
    EXPECT_FALSE(fs::exists(scratch_ / "p.tar.gz"));
  }
}

TEST(MemberNameTest, PlainRelativeNamesPass) {
  for (const char* name : {"go.bat", "docs/a.txt", "a..b", "..a/b", "./go.bat", "a/.b/c",
                           " lead.txt", "caf\xe9.txt", "a b/c d.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(packer::CheckMemberName(name), "");
  }
}

using FolderNameTest = ScratchTest;

// Without a list file the members are the folder's files, whose names a Linux file system allows
// to hold line breaks, reserved characters and trailing dots: refused as in a list file.
TEST_F(FolderNameTest, FilesWhoseNamesWindowsCannotTakeAreRefused) {
  const std::string names[] = {"a\r\n2012-09-25T18:02:50Z: Finishing with code 0x00000000.txt",
                               "what?.txt", "trailing.", "blank "};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    const fs::path in = scratch_ / ("in" + std::to_string(i));
    WriteBytes(in / "go.bat", "x");
    WriteBytes(in / names[i], "x");
    const packer::PackOutcome outcome =
        packer::PackPayload(in, scratch_ / "p.tar.gz", scratch_ / "p.crc");
    EXPECT_NE(outcome.error.find(names[i]), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(scratch_ / "p.tar.gz"));
  }
}

using MemberSizeTest = ScratchTest;

TEST_F(MemberSizeTest, MemberOf4GiBIsRefused) {
  // The launcher counts a member's bytes in 32 bits; a sparse file keeps this test cheap.
  fs::path big = scratch_ / "in" / "big.bin";
  WriteBytes(big, "");
  std::error_code ec;
  fs::resize_file(big, 0x100000000ull, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  packer::PackOutcome outcome =
      packer::PackPayload(scratch_ / "in", scratch_ / "p.tar.gz", scratch_ / "p.crc");
  EXPECT_NE(outcome.error.find("big.bin"), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(scratch_ / "p.tar.gz"));
}

using ReproducibilityTest = ScratchTest;

TEST_F(ReproducibilityTest, IdenticalMembersGiveIdenticalBytes) {
  // Two copies of the same members in different places, with different times and permissions.
  for (const char* copy : {"one", "two/deeper"}) {
    fs::path in = scratch_ / copy / "payload";
    WriteBytes(in / "Mendrel.exe", SampleBytes(70000, 3));
    WriteBytes(in / "go.bat", "Mendrel.exe /halvern:true\r\n");
    WriteBytes(in / NameOfLength(180), SampleBytes(600, 4));
    WriteBytes(in / "payload.members", "Mendrel.exe\ngo.bat\n" + NameOfLength(180) + "\n");
  }
  auto later = fs::last_write_time(scratch_ / "one/payload/go.bat") + std::chrono::hours(30);
  fs::last_write_time(scratch_ / "two/deeper/payload/go.bat", later);
  fs::permissions(scratch_ / "two/deeper/payload/Mendrel.exe", fs::perms::owner_all);

  const fs::path runs[][3] = {
      {scratch_ / "one/payload", scratch_ / "a/payload.tar.gz", scratch_ / "a/payload.crc"},
      {scratch_ / "one/payload", scratch_ / "b/payload.tar.gz", scratch_ / "b/payload.crc"},
      {scratch_ / "two/deeper/payload", scratch_ / "c/payload.tar.gz", scratch_ / "c/payload.crc"}};
  for (const auto& run : runs) {
    fs::create_directories(run[1].parent_path());
    ASSERT_EQ(packer::PackPayload(run[0], run[1], run[2]).error, "") << run[0];
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run[1].string());
    EXPECT_TRUE(SameBytes(run[1], runs[0][1]));
    EXPECT_TRUE(SameBytes(run[2], runs[0][2]));
  }
}

}  // namespace
}  // namespace packer_test
