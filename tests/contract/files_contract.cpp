// Contract of the Files role: existence tests, path forms (relative, dot levels, a separator at
// the end, shares), listing and its order, folders, copies, deletion, whole-file and piecewise
// writes, with the Win32 error numbers of the real calls.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "seam_contract.h"

namespace repair::contract {
namespace {

// Names outside ASCII, with kFile inside kFolder, so each path case also exercises Unicode and
// letter case beyond A to Z.
const std::wstring kFolder = L"Sub \u00dc";
const std::wstring kFile = L"Sub \u00dc\\Data \u4e2d.bin";

// The scratch folder holding kFolder with kFile in it, made through the seam itself.
class FilesContract : public SeamContract {
 protected:
  // An ASSERT here returns only from this helper; the failure is recorded and the calling test
  // goes on.
  void MakeTree() {
    ASSERT_TRUE(files().CreateFolder(Path(kFolder)));
    ASSERT_TRUE(files().WriteBytes(Path(kFile), "ZORV"));
  }
  // A failed read records a non-fatal failure and still returns the Result's value, so the
  // caller's own comparison fails too.
  std::string BytesOf(const std::wstring& path) {
    Result<std::string> read = files().ReadBytes(path);
    EXPECT_TRUE(read) << Describe(read.error);
    return read.value;
  }
};

// One path and the answers FileExists and FolderExists must give for it once MakeTree has run.
struct ExistenceCase {
  const char* name;
  const wchar_t* path;  // relative to the scratch folder
  bool file;
  bool folder;
};

// Lets gtest print a failing case by its name.
void PrintTo(const ExistenceCase& c, std::ostream* out) { *out << c.name; }

class FileExistence : public FilesContract,
                      public ::testing::WithParamInterface<ExistenceCase> {};

// The cases cover the same file under other letter case (Ü and ü as well as ASCII), forward
// slashes, a doubled separator, dot levels and a separator at the end.
TEST_P(FileExistence, TellsFilesFromFoldersWithoutLetterCase) {
  MakeTree();
  const std::wstring path = Path(GetParam().path);
  EXPECT_EQ(GetParam().file, files().FileExists(path));
  EXPECT_EQ(GetParam().folder, files().FolderExists(path));
}

// The last argument names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileExistence,
    ::testing::Values(ExistenceCase{"File", L"Sub \u00dc\\Data \u4e2d.bin", true, false},
                      ExistenceCase{"OtherCase", L"SUB \u00fc\\dATA \u4e2d.BIN", true, false},
                      ExistenceCase{"ForwardSlash", L"Sub \u00dc/Data \u4e2d.bin", true, false},
                      ExistenceCase{"Folder", L"Sub \u00dc", false, true},
                      ExistenceCase{"FolderAndSeparator", L"sub \u00fc\\", false, true},
                      // A separator at the end names a folder: no file is found that way.
                      ExistenceCase{"FileAndSeparator", L"Sub \u00dc\\Data \u4e2d.bin\\", false,
                                    false},
                      ExistenceCase{"FileAndForwardSlash", L"Sub \u00dc\\Data \u4e2d.bin/", false,
                                    false},
                      ExistenceCase{"DoubledSeparator", L"Sub \u00dc\\\\Data \u4e2d.bin", true,
                                    false},
                      ExistenceCase{"DotLevels", L"Sub \u00dc\\.\\..\\Sub \u00dc\\.\\Data \u4e2d.bin",
                                    true, false},
                      ExistenceCase{"MissingFile", L"Sub \u00dc\\Other.bin", false, false},
                      ExistenceCase{"MissingFolder", L"Missing\\Data \u4e2d.bin", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesContract, WrittenBytesReadBackExactlyAndAWriteReplacesTheWholeFile) {
  // 204807 bytes, byte i being i*31 % 251 (i = 9 gives 279 % 251 = 28), a pattern that repeats
  // only every 251 bytes.
  std::string large(200 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  // The one-byte "x" follows the large content, so the file must shrink: a write that left old
  // bytes past its end would fail here. The empty string first checks a zero-length file.
  const std::vector<std::string> contents = {"", "ZORV", std::string("\0\xff\r\n\x1a", 5), large,
                                             "x"};
  const std::wstring path = Path(L"bytes.bin");
  for (const std::string& bytes : contents) {
    SCOPED_TRACE(bytes.size());
    Status written = files().WriteBytes(path, bytes);
    ASSERT_TRUE(written) << Describe(written.error);
    EXPECT_TRUE(BytesOf(path) == bytes);
  }
}

// 2 is file not found, 5 is access denied (a folder read as a file), and 3 is path not found (the
// parent is missing).
TEST_F(FilesContract, ReadingOrWritingWhereNothingCanBeFails) {
  MakeTree();
  Result<std::string> missing = files().ReadBytes(Path(L"none.bin"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(2, missing.error.number);
  Result<std::string> folder = files().ReadBytes(Path(kFolder));
  EXPECT_FALSE(folder);
  EXPECT_EQ(5, folder.error.number);
  Status noParent = files().WriteBytes(Path(L"Missing\\x.bin"), "x");
  EXPECT_FALSE(noParent);
  EXPECT_EQ(3, noParent.error.number);
}

TEST_F(FilesContract, CreateFolderMakesTheLastLevelOnly) {
  const std::wstring folder = Path(L"New \u00e9");
  ASSERT_TRUE(files().CreateFolder(folder));
  EXPECT_TRUE(files().FolderExists(folder));

  // 183 is already exists: a second create of the same folder fails.
  Status again = files().CreateFolder(folder);
  EXPECT_FALSE(again);
  EXPECT_EQ(183, again.error.number);

  // Only the last level is made: with its parent missing the create fails with 3 and makes
  // nothing.
  Status deep = files().CreateFolder(Path(L"Missing\\Deeper"));
  EXPECT_FALSE(deep);
  EXPECT_EQ(3, deep.error.number);
  EXPECT_FALSE(files().FolderExists(Path(L"Missing")));
}

// One copy from a source to a target, with the expected error number and the target's expected
// bytes afterwards.
struct CopyCase {
  const char* name;
  const wchar_t* source;  // relative; "src.txt" holds "new"
  const wchar_t* target;  // relative; "old.txt" holds "old"
  bool overwrite;
  int error;              // 0: the copy succeeds
  const char* targetAfter;  // the target's bytes afterwards; nullptr: no file there
  bool readOnlyTarget = false;  // "old.txt" made read-only first
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class FileCopy : public FilesContract, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(FileCopy, CopiesWithAndWithoutOverwrite) {
  const CopyCase& c = GetParam();
  ASSERT_TRUE(files().WriteBytes(Path(L"src.txt"), "new"));
  ASSERT_TRUE(files().WriteBytes(Path(L"old.txt"), "old"));
  if (c.readOnlyTarget) MakeReadOnly(Path(L"old.txt"));
  Status copied = files().CopyFileTo(Path(c.source), Path(c.target), c.overwrite);
  // Only the read-only case under Wine may succeed; its error and target checks are skipped then,
  // since the copy has replaced the file.
  if (c.readOnlyTarget && subject().UnderWine() && copied.ok) {
    // Wine leaves the attribute to the Unix mode bits, which root writes through: the copy is
    // then whole, as any replacing copy is.
    EXPECT_EQ("new", BytesOf(Path(c.target)));
    return;
  }
  // Success is counted as error 0, so one comparison covers both outcomes.
  EXPECT_EQ(c.error, copied.ok ? 0 : copied.error.number) << Describe(copied.error);
  if (c.targetAfter)
    EXPECT_EQ(c.targetAfter, BytesOf(Path(c.target)));
  else
    EXPECT_FALSE(files().FileExists(Path(c.target)));
  // The source is left as it was in every case.
  EXPECT_EQ("new", BytesOf(Path(L"src.txt")));
}

// 80 is file exists: without overwrite an existing target is kept, also when it is named in
// another letter case. A missing source gives 2 and a missing target folder 3, with no target file
// made.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileCopy,
    ::testing::Values(CopyCase{"NewTarget", L"src.txt", L"copy \u00fc.txt", false, 0, "new"},
                      CopyCase{"KeepsExisting", L"src.txt", L"old.txt", false, 80, "old"},
                      CopyCase{"KeepsExistingInOtherCase", L"src.txt", L"OLD.TXT", false, 80,
                               "old"},
                      CopyCase{"ReplacesExisting", L"src.txt", L"OLD.TXT", true, 0, "new"},
                      // A read-only file is not replaced, even when asked to (access denied).
                      CopyCase{"KeepsReadOnlyExisting", L"src.txt", L"old.txt", true, 5, "old",
                               true},
                      CopyCase{"MissingSource", L"none.txt", L"copy.txt", true, 2, nullptr},
                      CopyCase{"MissingTargetFolder", L"src.txt", L"Missing\\copy.txt", true, 3,
                               nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One delete of Quarantine.xml: whether it exists, whether it is read-only, whether the delete is
// forced, and the error expected.
struct DeleteCase {
  const char* name;
  bool exists;
  bool readOnly;
  bool force;
  int error;  // 0: deleted
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }

class FileDelete : public FilesContract, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(FileDelete, ForceTakesReadOnlyFilesToo) {
  const DeleteCase& c = GetParam();
  const std::wstring path = Path(L"Quarantine.xml");
  if (c.exists) {
    ASSERT_TRUE(files().WriteBytes(path, "<list/>"));
    if (c.readOnly) MakeReadOnly(path);
  }
  Status deleted = files().RemoveFile(path, c.force);
  EXPECT_EQ(c.error, deleted.ok ? 0 : deleted.error.number) << Describe(deleted.error);
  // The file should remain exactly when it existed and the delete failed: ReadOnlyKept (error 5)
  // leaves it, and Missing never had it.
  EXPECT_EQ(c.exists && c.error != 0, files().FileExists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDelete,
    ::testing::Values(DeleteCase{"Plain", true, false, false, 0},
                      DeleteCase{"Missing", false, false, true, 2},
                      DeleteCase{"ReadOnlyKept", true, true, false, 5},
                      DeleteCase{"ReadOnlyForced", true, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesContract, ListsEntriesWithoutDotsAndFailsForAMissingFolder) {
  MakeTree();
  ASSERT_TRUE(files().CreateFolder(Path(kFolder + L"\\Inner")));
  ASSERT_TRUE(files().WriteBytes(Path(kFolder + L"\\\u00e9t\u00e9.txt"), ""));

  Result<std::vector<FolderEntry>> listed = files().ListFolder(Path(kFolder));
  ASSERT_TRUE(listed) << Describe(listed.error);
  std::vector<std::pair<std::wstring, bool>> entries;
  for (const FolderEntry& entry : listed.value) entries.emplace_back(entry.name, entry.isFolder);
  // Sorted first because the listing order is checked in its own case below; here only the names
  // and folder flags count.
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::wstring, bool>> expected = {
      {L"Data \u4e2d.bin", false}, {L"Inner", true}, {L"\u00e9t\u00e9.txt", false}};
  EXPECT_TRUE(entries == expected);

  Result<std::vector<FolderEntry>> empty = files().ListFolder(Path(kFolder + L"\\Inner"));
  ASSERT_TRUE(empty) << Describe(empty.error);
  // An empty folder lists as a success with no entries, not as an error.
  EXPECT_TRUE(empty.value.empty());

  Result<std::vector<FolderEntry>> missing = files().ListFolder(Path(L"Missing"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(3, missing.error.number);
  // A file's path is no folder to list; only failure is required here, not a particular error
  // number.
  EXPECT_FALSE(files().ListFolder(Path(kFile)));
}

TEST_F(FilesContract, AFilePathWithASeparatorAtItsEndNamesNoFile) {
  MakeTree();
  for (const wchar_t* end : {L"\\", L"/"}) {
    // Each operation gets the file's path with a separator appended, or a new name with one, once
    // with a backslash and once with a forward slash.
    const std::wstring file = Path(kFile) + end;
    SCOPED_TRACE(static_cast<int>(*end));
    EXPECT_FALSE(files().ReadBytes(file));
    EXPECT_FALSE(files().OpenForReading(file));
    EXPECT_FALSE(files().WriteBytes(file, "new"));
    EXPECT_FALSE(files().OpenForWriting(file, true));
    EXPECT_FALSE(files().CopyFileTo(file, Path(L"copy.bin"), true));
    EXPECT_FALSE(files().CopyFileTo(Path(kFile), Path(L"copy.bin") + end, true));
    EXPECT_FALSE(files().RemoveFile(file, true));
    EXPECT_FALSE(files().WriteBytes(Path(L"new.bin") + end, "new"));
    EXPECT_FALSE(files().OpenForWriting(Path(L"side.txt") + end, true));
  }
  // Nothing was changed or made: kFile keeps its bytes and the scratch folder still holds kFolder
  // alone.
  EXPECT_EQ("ZORV", BytesOf(Path(kFile)));
  Result<std::vector<FolderEntry>> listed = files().ListFolder(subject().ScratchFolder());
  ASSERT_TRUE(listed) << Describe(listed.error);
  ASSERT_EQ(1u, listed.value.size());  // no copy, no new file, no side file
  EXPECT_TRUE(listed.value[0].name == kFolder);
}

TEST_F(FilesContract, RelativePathsStartAtTheCurrentFolder) {
  MakeTree();
  // These relative forms reach kFile only because the current folder is the scratch folder; letter
  // case and slash direction vary as in the existence cases.
  EXPECT_TRUE(files().FileExists(L".\\Sub \u00dc\\Data \u4e2d.bin"));
  EXPECT_TRUE(files().FileExists(L"sub \u00fc/Data \u4e2d.bin"));
  EXPECT_TRUE(files().FolderExists(L"."));
  EXPECT_TRUE(files().FolderExists(L".\\Sub \u00dc\\..\\Sub \u00dc"));
  // Rooted without a drive: on the current folder's drive.
  const std::wstring full = Path(kFile);
  // Requires the drive-letter form C:\...; dropping the first two characters leaves a path rooted
  // at the backslash, which resolves on the current folder's drive.
  ASSERT_EQ(L':', full[1]);
  EXPECT_TRUE(files().FileExists(full.substr(2)));

  // Write, copy and remove take relative paths too; the full-path reads confirm where each one
  // landed.
  ASSERT_TRUE(files().WriteBytes(L".\\side \u00fc.txt", "side"));
  EXPECT_EQ("side", BytesOf(Path(L"side \u00fc.txt")));
  ASSERT_TRUE(files().CopyFileTo(L"side \u00fc.txt", L"Sub \u00dc\\copy.txt", false));
  EXPECT_EQ("side", BytesOf(Path(L"Sub \u00dc\\copy.txt")));
  EXPECT_TRUE(files().RemoveFile(L".\\side \u00fc.txt", false));
  EXPECT_FALSE(files().FileExists(Path(L"side \u00fc.txt")));
}

// Scanner logs are read in the order the listing gives: the order NTFS keeps (and Wine gives),
// by name upper-cased and compared code unit by code unit, files and folders mixed. Upper case,
// not lower: '_' and '[' lie between the capitals and the small letters.
TEST_F(FilesContract, ListingComesInTheOrderOfUpperCasedNames) {
  ASSERT_TRUE(files().CreateFolder(Path(L"Order")));
  const std::vector<std::pair<std::wstring, bool>> made = {
      {L"beta", false},      {L"_under", false},      {L"ZZ\u00fc", false},  {L"Alpha", true},
      {L"\u0411", false},    {L"a_", false},          {L"zzu", true},        {L"[x", false},
      {L"\u00e9t\u00e9", false}, {L"AC", false},         {L"ab", false},        {L"Zulu", true},
      {L"\u00c9cole", false}, {L"\u0430", false},     {L"Inner", true}};
  // Files and folders are mixed in the made list so that the expected order shows both kinds
  // sorted together.
  for (const auto& [name, isFolder] : made) {
    const std::wstring path = Path(L"Order\\" + name);
    ASSERT_TRUE(isFolder ? files().CreateFolder(path) : files().WriteBytes(path, "x"));
  }
  Result<std::vector<FolderEntry>> listed = files().ListFolder(Path(L"Order"));
  ASSERT_TRUE(listed) << Describe(listed.error);
  std::vector<std::wstring> names;
  for (const FolderEntry& entry : listed.value) names.push_back(entry.name);
  // Upper-cased, a_ becomes A_ and sorts after ALPHA because '_' (0x5F) exceeds 'L' (0x4C); ab and
  // AC compare as AB < AC; ZZü follows ZZU because Ü is U+00DC; [x and _under follow every capital
  // letter; École precedes ÉTÉ at the second letter; а upper-cases to U+0410 and so precedes Б,
  // U+0411.
  const std::vector<std::wstring> expected = {
      L"ab",   L"AC",    L"Alpha", L"a_",         L"beta",            L"Inner",       L"Zulu", L"zzu",
      L"ZZ\u00fc", L"[x", L"_under", L"\u00c9cole", L"\u00e9t\u00e9", L"\u0430", L"\u0411"};
  EXPECT_TRUE(names == expected) << ::testing::PrintToString(names);
}

// Only a share and what lies below it are folders; "\\\\server" alone is none (and nothing
// there is created: callers walk folders from the share down).
TEST_F(FilesContract, AShareAndWhatIsBelowItAreFoldersAServerAloneIsNot) {
  const std::wstring share = subject().Share();
  if (share.empty()) GTEST_SKIP() << "no share in this run";
  // The server part ends at the first backslash after the leading pair: \\zfcontract\share gives
  // \\zfcontract.
  const std::wstring server = share.substr(0, share.find(L'\\', 2));
  ASSERT_GT(server.size(), 2u);
  EXPECT_TRUE(files().FolderExists(share));
  EXPECT_TRUE(files().FolderExists(share + L"\\"));
  EXPECT_FALSE(files().FileExists(share));

  const std::wstring scratch = subject().ScratchFolder();
  // The scratch folder's last name placed under the share, for example \\zfcontract\share\contract
  // for the fake subject.
  const std::wstring below = share + scratch.substr(scratch.rfind(L'\\'));
  ASSERT_TRUE(files().CreateFolder(below));
  ASSERT_TRUE(files().WriteBytes(below + L"\\Scan ZAV.log", "log"));
  EXPECT_TRUE(files().FolderExists(below));
  // Found again with a forward slash and another letter case, as on a local drive.
  EXPECT_TRUE(files().FileExists(below + L"/scan zav.LOG"));
  Result<std::vector<FolderEntry>> listed = files().ListFolder(below);
  ASSERT_TRUE(listed) << Describe(listed.error);
  ASSERT_EQ(1u, listed.value.size());
  EXPECT_TRUE(listed.value[0].name == L"Scan ZAV.log");
  EXPECT_TRUE(files().RemoveFile(below + L"\\Scan ZAV.log", false));

  // Checked both bare and with a separator at the end.
  for (const std::wstring& alone : {server, server + L"\\"}) {
    EXPECT_FALSE(files().FileExists(alone));
    if (subject().ServerAloneIsAFolder()) {
      // Wine, unlike Windows: the server is the prefix's folder dosdevices\unc\server.
      RecordProperty("deviation", "a server alone is a folder");
      EXPECT_TRUE(files().FolderExists(alone));
    } else {
      EXPECT_FALSE(files().FolderExists(alone));
      EXPECT_FALSE(files().ListFolder(alone));
    }
  }
  // A server with no share at all is no folder anywhere.
  EXPECT_FALSE(files().FolderExists(L"\\\\zfcontract-none"));
  EXPECT_FALSE(files().FolderExists(L"\\\\zfcontract-none\\share"));
  EXPECT_FALSE(files().ListFolder(L"\\\\zfcontract-none\\share"));
}

TEST_F(FilesContract, PiecesWrittenToAnOpenFileArriveInOrder) {
  const std::wstring path = Path(L"side \u00fc.txt");
  Result<std::unique_ptr<WritableFile>> open = files().OpenForWriting(path, false);
  ASSERT_TRUE(open) << Describe(open.error);
  ASSERT_NE(nullptr, open.value);
  // A little-endian UTF-16 byte-order mark, then text with embedded NULs: 2 + 6 = 8 bytes that
  // must arrive in the order they were appended.
  ASSERT_TRUE(open.value->Append(std::string("\xff\xfe", 2)));
  ASSERT_TRUE(open.value->Append(std::string("a\0\r\0\n\0", 6)));
  Status closed = open.value->Close();
  EXPECT_TRUE(closed) << Describe(closed.error);
  EXPECT_TRUE(open.value->Close());  // a second close does nothing
  EXPECT_EQ(std::string("\xff\xfe" "a\0\r\0\n\0", 8), BytesOf(path));

  // Opening without replace fails with 80 on an existing file and leaves its 8 bytes untouched.
  Result<std::unique_ptr<WritableFile>> keep = files().OpenForWriting(path, false);
  EXPECT_FALSE(keep);
  EXPECT_EQ(80, keep.error.number);
  EXPECT_EQ(8u, BytesOf(path).size());

  {
    // Opening with replace empties the file even though nothing is appended before the handle is
    // dropped.
    Result<std::unique_ptr<WritableFile>> replace = files().OpenForWriting(path, true);
    ASSERT_TRUE(replace) << Describe(replace.error);
  }  // dropped: closed
  EXPECT_EQ("", BytesOf(path));
  EXPECT_TRUE(files().RemoveFile(path, false));  // nothing holds it open any more

  Result<std::unique_ptr<WritableFile>> noParent =
      files().OpenForWriting(Path(L"Missing\\x.txt"), true);
  EXPECT_FALSE(noParent);
  EXPECT_EQ(3, noParent.error.number);
}

TEST_F(FilesContract, AnOpenFileIsReadInPiecesUntilAnEmptyPiece) {
  const std::wstring path = Path(L"log \u4e2d.log");
  // 12 bytes read in pieces of 5 arrive as 5, 5 and 2, then an empty piece marks the end.
  const std::string bytes("\xff\xfe" "a\0b\0c\0\r\0\n\0", 12);
  ASSERT_TRUE(files().WriteBytes(path, bytes));
  Result<std::unique_ptr<ReadableFile>> open = files().OpenForReading(path);
  ASSERT_TRUE(open) << Describe(open.error);
  std::string collected;
  std::vector<std::size_t> sizes;
  for (int piece = 0; piece < 20; ++piece) {
    Result<std::string> read = open.value->Read(5);
    ASSERT_TRUE(read) << Describe(read.error);
    sizes.push_back(read.value.size());
    if (read.value.empty()) break;
    collected += read.value;
  }
  EXPECT_EQ(bytes, collected);
  EXPECT_EQ((std::vector<std::size_t>{5, 5, 2, 0}), sizes);
  // A read past the end keeps succeeding with an empty piece rather than failing.
  Result<std::string> after = open.value->Read(5);
  ASSERT_TRUE(after) << Describe(after.error);
  EXPECT_EQ("", after.value);

  open.value.reset();
  EXPECT_TRUE(files().RemoveFile(path, false));  // dropped: closed

  Result<std::unique_ptr<ReadableFile>> missing = files().OpenForReading(Path(L"none.log"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(2, missing.error.number);
  ASSERT_TRUE(files().CreateFolder(Path(L"Logs")));
  Result<std::unique_ptr<ReadableFile>> folder = files().OpenForReading(Path(L"Logs"));
  EXPECT_FALSE(folder);
  // A folder opened for reading fails with 5, as ReadBytes does.
  EXPECT_EQ(5, folder.error.number);
}

// A read gives at least one byte and at most those asked until the file ends, and the pieces
// are the file, whatever their size (the scanner logs are read so, in pieces of any size).
TEST_F(FilesContract, PiecesOfAnySizeMakeTheWholeFile) {
  std::string bytes;
  // 1000 bytes, byte i being i*7 % 251 (i = 40 gives 280 % 251 = 29), so a misplaced piece changes
  // the collected bytes.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 251);
  const std::wstring path = Path(L"pieces.bin");
  ASSERT_TRUE(files().WriteBytes(path, bytes));
  // Request sizes run from a single byte up to more than the whole file.
  for (std::size_t asked : {1u, 3u, 7u, 64u, 999u, 4096u}) {
    SCOPED_TRACE(asked);
    Result<std::unique_ptr<ReadableFile>> open = files().OpenForReading(path);
    ASSERT_TRUE(open) << Describe(open.error);
    std::string collected;
    // Bounded at the file's size plus one so the loop ends even if no empty piece comes: with
    // pieces of 1 that is 1000 reads plus the empty one.
    for (std::size_t reads = 0; reads <= bytes.size(); ++reads) {
      Result<std::string> read = open.value->Read(asked);
      ASSERT_TRUE(read) << Describe(read.error);
      EXPECT_LE(read.value.size(), asked);
      if (read.value.empty()) break;
      collected += read.value;
    }
    EXPECT_EQ(bytes, collected);
  }
}

}  // namespace
}  // namespace repair::contract

// ---- Link-safe copies.
namespace repair::contract {
namespace {

// Scratch layout for the held-chain cases: Outer, Outer\Inner ü, and a 10-byte source.bin with a
// NUL inside.
class HeldCopy : public SeamContract {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files().CreateFolder(Path(L"Outer")));
    ASSERT_TRUE(files().CreateFolder(Path(L"Outer\\Inner \u00fc")));
    ASSERT_TRUE(files().WriteBytes(Path(L"source.bin"), std::string("moved\0back", 10)));
  }
  // A failed hold records a non-fatal failure and returns whatever pointer the failed Result
  // holds; each caller asserts that it is set.
  std::unique_ptr<HeldFolderChain> Hold(const std::wstring& target) {
    Result<std::unique_ptr<HeldFolderChain>> held = files().HoldFoldersOnTheWay(target);
    EXPECT_TRUE(held) << Describe(held.error);
    return std::move(held.value);
  }
};

// The scratch folder's own levels: "X:\" and each folder below it.
std::size_t LevelsOf(const std::wstring& folder) {
  // One more than the folder's backslashes: C:\Users\Tester\Temp\contract has 4 and so 5 levels.
  return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), L'\\')) + 1;
}

TEST_F(HeldCopy, HoldsTheExistingFoldersFromTheRootDown) {
  const std::wstring target = Path(L"Outer\\Inner \u00fc\\Missing\\file.dll");
  std::unique_ptr<HeldFolderChain> held = Hold(target);
  ASSERT_TRUE(held);
  const std::vector<HeldFolder>& folders = held->Folders();
  // Every existing level down to Inner ü is held, which is the scratch levels plus Outer and Inner
  // ü; Missing does not exist and is not held.
  ASSERT_EQ(LevelsOf(subject().ScratchFolder()) + 2, folders.size());
  EXPECT_EQ(3u, folders.front().path.size());
  EXPECT_EQ(L":\\", folders.front().path.substr(1));
  EXPECT_TRUE(system().EqualIgnoringCase(Path(L"Outer\\Inner \u00fc"), folders.back().path));
  for (const HeldFolder& folder : folders) EXPECT_FALSE(folder.reparsePoint);
}

TEST_F(HeldCopy, CopiesIntoTheHeldParentOnceAndNeverOver) {
  const std::wstring target = Path(L"Outer\\Inner \u00fc\\back.bin");
  std::unique_ptr<HeldFolderChain> held = Hold(target);
  ASSERT_TRUE(held);
  Status copy = files().CopyIntoHeldFolder(Path(L"source.bin"), target, *held);
  ASSERT_TRUE(copy) << Describe(copy.error);
  Result<std::string> bytes = files().ReadBytes(target);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string("moved\0back", 10), bytes.value);
  EXPECT_TRUE(files().FileExists(Path(L"source.bin")));

  ASSERT_TRUE(files().WriteBytes(Path(L"other.bin"), "other"));
  // A second copy to the same target fails with 80 and keeps the first copy's bytes.
  Status again = files().CopyIntoHeldFolder(Path(L"other.bin"), target, *held);
  EXPECT_FALSE(again);
  EXPECT_EQ(80, again.error.number);
  EXPECT_EQ(std::string("moved\0back", 10), files().ReadBytes(target).value);
}

// While the chain is held, no folder of it can be renamed away (to put a link in its place):
// the copy lands in the folder that was held, under its own name. Wine renames a held folder
// all the same; the copy then goes nowhere, neither into the moved folder nor to the old name.
TEST_F(HeldCopy, AHeldFolderCannotBeMovedAway) {
  const std::wstring target = Path(L"Outer\\Inner \u00fc\\back.bin");
  std::unique_ptr<HeldFolderChain> held = Hold(target);
  ASSERT_TRUE(held);
  // Under Wine the rename can succeed despite the hold; the copy must then fail with 3 and appear
  // at neither the old nor the moved place.
  if (subject().UnderWine() && subject().MoveFolderAway(Path(L"Outer"))) {
    Status copy = files().CopyIntoHeldFolder(Path(L"source.bin"), target, *held);
    EXPECT_FALSE(copy);
    EXPECT_EQ(3, copy.error.number);
    EXPECT_FALSE(files().FileExists(target));
    EXPECT_FALSE(files().FileExists(Path(L"Outer.away\\Inner \u00fc\\back.bin")));
    return;
  }
  // Neither the parent nor a higher level moves while held, which the absence of Outer.away below
  // confirms.
  EXPECT_FALSE(subject().MoveFolderAway(Path(L"Outer\\Inner \u00fc")));
  EXPECT_FALSE(subject().MoveFolderAway(Path(L"Outer")));
  Status copy = files().CopyIntoHeldFolder(Path(L"source.bin"), target, *held);
  ASSERT_TRUE(copy) << Describe(copy.error);
  EXPECT_EQ(std::string("moved\0back", 10), files().ReadBytes(target).value);
  EXPECT_FALSE(files().FolderExists(Path(L"Outer.away")));

  // Let go, the same folder moves as any other.
  held.reset();
  // Once released, the move succeeds and Outer is gone.
  EXPECT_TRUE(subject().MoveFolderAway(Path(L"Outer")));
  EXPECT_FALSE(files().FolderExists(Path(L"Outer")));
}

TEST_F(HeldCopy, NeitherCreatesAFolderNorCopiesOutsideTheHeldParent) {
  const std::wstring target = Path(L"Outer\\Inner \u00fc\\Missing\\file.dll");
  std::unique_ptr<HeldFolderChain> held = Hold(target);
  ASSERT_TRUE(held);
  // The target's parent Missing is not created; the copy fails with 3.
  Status copy = files().CopyIntoHeldFolder(Path(L"source.bin"), target, *held);
  EXPECT_FALSE(copy);
  EXPECT_EQ(3, copy.error.number);
  EXPECT_FALSE(files().FolderExists(Path(L"Outer\\Inner \u00fc\\Missing")));

  // Held for one target, the chain does not admit a copy into another folder.
  std::unique_ptr<HeldFolderChain> outer = Hold(Path(L"Outer\\x.bin"));
  ASSERT_TRUE(outer);
  // Inner ü lies below Outer but is not the parent this chain holds, so the copy fails with 3.
  Status elsewhere =
      files().CopyIntoHeldFolder(Path(L"source.bin"), Path(L"Outer\\Inner \u00fc\\y.bin"), *outer);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(3, elsewhere.error.number);
  EXPECT_FALSE(files().FileExists(Path(L"Outer\\Inner \u00fc\\y.bin")));

  // A missing source gives 2 and leaves no file at the target.
  Status noSource = files().CopyIntoHeldFolder(Path(L"gone.bin"), Path(L"Outer\\z.bin"), *outer);
  EXPECT_FALSE(noSource);
  EXPECT_EQ(2, noSource.error.number);
  EXPECT_FALSE(files().FileExists(Path(L"Outer\\z.bin")));
}

TEST_F(SeamContract, AListingGivesEachFilesSizeAndTheVolumeTellsItsFreeSpace) {
  ASSERT_TRUE(files().WriteBytes(Path(L"five.bin"), "12345"));
  ASSERT_TRUE(files().CreateFolder(Path(L"sub")));
  Result<std::vector<FolderEntry>> listed = files().ListFolder(subject().ScratchFolder());
  ASSERT_TRUE(listed) << Describe(listed.error);
  ASSERT_EQ(2u, listed.value.size());
  for (const FolderEntry& entry : listed.value) {
    // Folders report size 0 and files their byte count: 5 for five.bin.
    EXPECT_EQ(entry.isFolder ? 0u : 5u, entry.size);
  }
  Result<std::uint64_t> free = files().FreeSpace(subject().ScratchFolder());
  ASSERT_TRUE(free) << Describe(free.error);
  // Only that some space is free is required; no amount is checked.
  EXPECT_GT(free.value, 0u);
}

}  // namespace
}  // namespace repair::contract
