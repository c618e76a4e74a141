// The file list "manifest.dat": its lines, its entry grammar, which listed paths are safe to
// store, and how a listed path becomes an address path and a folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source/fetch.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;

// One manifest line and the listed path it should yield, or nullopt when the line must be
// rejected.
struct EntryCase {
  const char* name;
  std::wstring line;
  std::optional<std::wstring> listedPath;
};
// Lets gtest print a failing case by its name instead of by its fields.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ManifestEntryTest : public ::testing::TestWithParam<EntryCase> {};

// An entry is a double-quoted path starting with ".", one space, decimal digits, one space, hex
// digits of either case, and nothing after them. The path comes back without its first dot:
// ".\\Brastel.exe" gives "\\Brastel.exe", and "..\\a" gives ".\\a".
TEST_P(ManifestEntryTest, TakesOnlyWholeLinesOfTheEntryForm) {
  EXPECT_EQ(ParseManifestEntry(GetParam().line), GetParam().listedPath);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ManifestEntryTest,
    ::testing::Values(EntryCase{"Plain", L"\".\\Brastel.exe\" 1024 9f3a", L"\\Brastel.exe"},
                      EntryCase{"SpacesInPath", L"\".\\program files\\Zorvan\\a b.dll\" 7 0",
                                L"\\program files\\Zorvan\\a b.dll"},
                      EntryCase{"UpperCaseHex", L"\".\\a.dll\" 12 ABCDEF0", L"\\a.dll"},
                      EntryCase{"MixedCaseHex", L"\".\\a.dll\" 0 aB9", L"\\a.dll"},
                      EntryCase{"PathWithoutBackslash", L"\".x\" 1 f", L"x"},
                      EntryCase{"PathStartingWithDot", L"\"..\\a\" 1 f", L".\\a"},
                      EntryCase{"TwoSpacesBeforeNumber", L"\".\\a.dll\"  12 ff", std::nullopt},
                      EntryCase{"TwoSpacesBeforeHex", L"\".\\a.dll\" 12  ff", std::nullopt},
                      EntryCase{"TrailingText", L"\".\\a.dll\" 12 ff extra", std::nullopt},
                      EntryCase{"TrailingSpace", L"\".\\a.dll\" 12 ff ", std::nullopt},
                      EntryCase{"TrailingCarriageReturn", L"\".\\a.dll\" 12 ff\r", std::nullopt},
                      EntryCase{"NoDigits", L"\".\\a.dll\"  ff", std::nullopt},
                      EntryCase{"NumberNotDecimal", L"\".\\a.dll\" 1a ff", std::nullopt},
                      EntryCase{"NoHexField", L"\".\\a.dll\" 12", std::nullopt},
                      EntryCase{"HexFieldNotHex", L"\".\\a.dll\" 12 fg", std::nullopt},
                      EntryCase{"NoDot", L"\"\\a.dll\" 12 ff", std::nullopt},
                      EntryCase{"EmptyPath", L"\".\" 12 ff", std::nullopt},
                      EntryCase{"QuoteInPath", L"\".\\a\"b.dll\" 12 ff", std::nullopt},
                      EntryCase{"SingleQuotes", L"'.\\a.dll' 12 ff", std::nullopt},
                      EntryCase{"Unquoted", L".\\a.dll 12 ff", std::nullopt},
                      EntryCase{"LeadingSpace", L" \".\\a.dll\" 12 ff", std::nullopt},
                      EntryCase{"TabSeparated", L"\".\\a.dll\"\t12\tff", std::nullopt},
                      EntryCase{"Blank", L"", std::nullopt}));

// A final line feed adds no empty last line. An empty line between two line ends is kept, so
// "a\r\n\r\nb\r\n" gives "a", "" and "b".
TEST(ManifestLinesTest, EndAtLineFeedOrCarriageReturnLineFeed) {
  EXPECT_THAT(SplitManifestLines("a\nb\r\nc"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(SplitManifestLines("a\r\n\r\nb\r\n"), ElementsAre("a", "", "b"));
  // A lone carriage return does not end a line, and stays in it.
  EXPECT_THAT(SplitManifestLines("a\rb\n"), ElementsAre("a\rb"));
  EXPECT_THAT(SplitManifestLines(""), ElementsAre());
}

// A listed path from a parsed entry, and whether it may be stored below the cache folder.
struct PathCase {
  const char* name;
  std::wstring listedPath;
  bool safe;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ListedPathTest : public ::testing::TestWithParam<PathCase> {};

// Refused are parent steps (also as "..." or dots with spaces), drives, streams, UNC and device
// prefixes, reserved device names with or without an extension or superscript digits, wildcards,
// control characters, and anything naming a folder rather than a file.
TEST_P(ListedPathTest, OnlyFilesInsideTheCacheFolderAreSafe) {
  EXPECT_EQ(IsSafeListedPath(GetParam().listedPath), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ListedPathTest,
    ::testing::Values(
        PathCase{"Plain", L"\\program files\\Zorvan\\AutoUpdate\\Brastel.exe", true},
        PathCase{"TopLevel", L"\\Zorvan AutoUpdate.msi", true},
        PathCase{"WithoutLeadingBackslash", L"a.dll", true},
        PathCase{"DotComponent", L"\\a\\.\\b.dll", true},
        PathCase{"DoubledBackslashInside", L"\\a\\\\b.dll", true},
        PathCase{"DotsInName", L"\\a..b.dll", true},
        PathCase{"DeviceLikeName", L"\\console.dll", true}, PathCase{"Com10", L"\\COM10.dll", true},
        PathCase{"ParentBackslash", L"\\..\\..\\Windows\\evil.dll", false},
        PathCase{"ParentInside", L"\\a\\..\\..\\evil.dll", false},
        PathCase{"ParentForwardSlash", L"\\a/../../evil.dll", false},
        PathCase{"ParentLast", L"\\a\\..", false}, PathCase{"ThreeDots", L"\\...\\evil.dll", false},
        PathCase{"DotsAndSpaces", L"\\. .\\evil.dll", false},
        PathCase{"TwoDotsAndSpace", L"\\.. \\evil.dll", false},
        PathCase{"Drive", L"\\C:\\Windows\\evil.dll", false},
        PathCase{"DriveRelative", L"C:evil.dll", false},
        PathCase{"StreamName", L"\\a.dll:evil", false},
        PathCase{"Unc", L"\\\\server\\share\\evil.dll", false},
        PathCase{"RootedForwardSlash", L"\\/etc/evil", false},
        PathCase{"DevicePrefix", L"\\\\?\\C:\\evil.dll", false}, PathCase{"Con", L"\\CON", false},
        PathCase{"NulWithExtension", L"\\a\\nul.txt", false},
        PathCase{"AuxLowerCase", L"\\aux", false}, PathCase{"PrnWithSpace", L"\\prn .dll", false},
        PathCase{"Com1", L"\\com1.dll", false}, PathCase{"Lpt9", L"\\LPT9", false},
        PathCase{"ComSuperscriptOne", L"\\COM\u00B9.dll", false},
        PathCase{"LptSuperscriptThree", L"\\a\\lpt\u00B3", false},
        PathCase{"ConinFolder", L"\\CONIN$\\a.dll", false},
        PathCase{"Conout", L"\\conout$.log", false}, PathCase{"Wildcard", L"\\a*.dll", false},
        PathCase{"ControlCharacter", std::wstring(L"\\a\x01.dll"), false},
        PathCase{"FolderOnly", L"\\a\\", false}, PathCase{"NothingButBackslash", L"\\", false},
        // A "." at the end names the folder it stands in (the cache folder itself, for "\.").
        PathCase{"DotLast", L"\\a\\.", false}, PathCase{"DotAlone", L"\\.", false},
        PathCase{"DotWithoutBackslash", L".", false},
        PathCase{"DotLastForwardSlash", L"\\a/.", false}));

// Backslashes turn into forward slashes and spaces into %20. Every other character, "%" included,
// is kept as it is, and doubled separators stay doubled.
TEST(WebPathTest, EncodesSpacesAndNothingElse) {
  EXPECT_EQ(WebPathOf(L"\\program files\\Zorvan\\a b.dll"), L"/program%20files/Zorvan/a%20b.dll");
  EXPECT_EQ(WebPathOf(L"\\100%+#&;\u00e9.dll"), L"/100%+#&;\u00e9.dll");
  EXPECT_EQ(WebPathOf(L"\\a//b"), L"/a//b");
}

// The cut is made at the last backslash only. A forward slash is no separator, so "a/b.dll" and
// "a.dll" both give an empty string, and a doubled backslash before the name's folder stays in the
// result.
TEST(DirnameTest, IsEverythingBeforeTheLastBackslash) {
  EXPECT_EQ(GetDirname(L"C:\\t\\zauInstallLocation\\\\program files\\a.dll"),
            L"C:\\t\\zauInstallLocation\\\\program files");
  EXPECT_EQ(GetDirname(L"C:\\a.dll"), L"C:");
  EXPECT_EQ(GetDirname(L"a.dll"), L"");
  EXPECT_EQ(GetDirname(L"a/b.dll"), L"");
}

}  // namespace
}  // namespace repair::testing
