// The folder copy from a folder update location, and folder creation for drive and UNC paths.
// The files here are data files (".ppi"): what a fetch does with programs, libraries and
// packages, which must carry the maker's signature, is in fetch_trust_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source/fetch.h"
#include "stage_views.h"

namespace repair::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The folder update location every FolderFetchTest reads from, given as a UNC path; product
// folders such as "zau" or "rms" lie directly below it.
const std::wstring kCid = L"\\\\srv\\ZorvanUpdate\\CIDs\\S000\\ZAVZCFXP";
// Where a fetch of "zau" lands: the cache root, then the product name followed by
// "InstallLocation". The "rms" test below gets "rmsInstallLocation" in the same way. Fetch returns
// this path on success and an empty string on failure.
const std::wstring kZauCache = L"C:\\Temp\\ZorvanFix Cache\\zauInstallLocation";

class FolderFetchTest : public FetchTest {
 protected:
  // Only the server's share is made here, so each test decides for itself which product folders
  // and files exist below kCid.
  FolderFetchTest() : FetchTest(kCid) { store.AddFolder(L"\\\\srv\\ZorvanUpdate"); }
};

// The three files lie at three depths. The top-level file is copied by the files pass, and the two
// under "program files" by the folders pass that follows it.
TEST_F(FolderFetchTest, CopiesFilesFirstThenEverySubFolder) {
  store.AddFile(kCid + L"\\zau\\Zorvan AutoUpdate.ppi", "msi");
  store.AddFile(kCid + L"\\zau\\program files\\Zorvan\\AutoUpdate\\Brastel.ppi", "exe");
  store.AddFile(kCid + L"\\zau\\program files\\Zorvan\\AutoUpdate\\de\\tamvires.ppi", "de");

  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  // FilesBelow lists paths relative to the cache folder in lower case, while Bytes below finds the
  // same file by its original mixed-case name.
  EXPECT_THAT(store.FilesBelow(kZauCache),
              UnorderedElementsAre(L"zorvan autoupdate.ppi",
                                   L"program files\\zorvan\\autoupdate\\brastel.ppi",
                                   L"program files\\zorvan\\autoupdate\\de\\tamvires.ppi"));
  EXPECT_EQ(store.Bytes(kZauCache + L"\\Zorvan AutoUpdate.ppi"), "msi");
  EXPECT_EQ(messages.Lines().size(), 2u);  // the two verbose lines only
  // A folder location is read through the file store alone, so no HTTP request is made.
  EXPECT_THAT(http.Requests(), IsEmpty());
}

TEST_F(FolderFetchTest, SaysWhatItCopiesWhenVerbose) {
  store.AddFile(kCid + L"\\zau\\a.ppi");
  store.AddFile(kCid + L"\\zau\\sub\\b.ppi");
  ASSERT_EQ(Fetch(L"zau", L""), kZauCache);
  // The files pass and then the folders pass each name the source as the product folder with "\\*"
  // and the target as the cache folder with a trailing backslash.
  EXPECT_THAT(
      messages.Lines(),
      ElementsAre(L"[v] Copying all files from " + kCid + L"\\zau\\* to " + kZauCache + L"\\",
                  L"[v] Copying all folders from " + kCid + L"\\zau\\* to " + kZauCache + L"\\"));
}

// The lines that say what is copied are verbose lines: without verbose output the same fetch
// prints nothing.
TEST_F(FolderFetchTest, SaysNothingWhenNotVerbose) {
  run.g_verbose = false;
  store.AddFile(kCid + L"\\zau\\a.ppi");
  store.AddFile(kCid + L"\\zau\\sub\\b.ppi");
  ASSERT_EQ(Fetch(L"zau", L""), kZauCache);
  // Checked on the endpoint's console lines, so no line of the fetch appears there at all.
  EXPECT_THAT(endpoint.system.Lines(), IsEmpty());
}

// With a relative folder given, the cache keeps that same relative path. Since the folder has no
// sub-folders, only the files pass runs and prints its line.
TEST_F(FolderFetchTest, WithoutSubFoldersOnlyTheFilesAreCopied) {
  store.AddFile(
      kCid + L"\\rms\\program files\\Zorvan\\Remote Management System\\DremloUpdateAgentNT.ppi",
      "agent");
  const std::wstring cache = L"C:\\Temp\\ZorvanFix Cache\\rmsInstallLocation";
  EXPECT_EQ(Fetch(L"rms", L"program files\\Zorvan\\Remote Management System"), cache);
  EXPECT_EQ(
      store.Bytes(cache +
                  L"\\program files\\Zorvan\\Remote Management System\\DremloUpdateAgentNT.ppi"),
      "agent");
  EXPECT_THAT(messages.Lines(), ElementsAre(::testing::StartsWith(L"[v] Copying all files from ")));
}

// A product folder must hold a file at its top level. Here the only file is deeper, so the files
// pass fails with file-not-found, the folders pass never starts, and the cache stays empty.
TEST_F(FolderFetchTest, AProductFolderWithoutTopLevelFileFails) {
  store.AddFile(kCid + L"\\zau\\program files\\Zorvan\\AutoUpdate\\Brastel.ppi");
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  // The last line ends right after "of " because the relative path asked for is empty.
  EXPECT_THAT(messages.Lines(),
              ElementsAre(::testing::StartsWith(L"[v] Copying all files"),
                          RecordedMessages::ErrorLine(kErrorFileNotFound),
                          L"Failed to copy files from CID", L"Failed download of "));
  EXPECT_THAT(store.FilesBelow(kZauCache), IsEmpty());
}

// The product folder itself is missing. That check comes before any copy, so no verbose line is
// printed, and the failure line names the relative path that was asked for.
TEST_F(FolderFetchTest, AMissingProductFolderIsNamed) {
  store.AddFolder(kCid);
  EXPECT_EQ(Fetch(L"zavxp", L"program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence"), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"zavxp folder does not exist in the specified CID location or is not "
                          L"accessible",
                          L"Failed download of program files\\Zorvan\\Zorvan Anti-Virus\\Web "
                          L"Intelligence"));
}

// Unlike a missing product folder, a missing folder below an existing one shows up as a failed
// files pass.
TEST_F(FolderFetchTest, AMissingRelativeFolderFailsTheFileCopy) {
  store.AddFile(kCid + L"\\zavxp\\other.ppi");
  EXPECT_EQ(Fetch(L"zavxp", L"program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence"), L"");
  EXPECT_THAT(messages.Lines(), Contains(L"Failed to copy files from CID"));
}

TEST_F(FolderFetchTest, AFailedFolderCopyIsReportedAsSuch) {
  store.AddFile(kCid + L"\\zau\\a.ppi");
  store.AddFile(kCid + L"\\zau\\sub\\b.ppi");
  // Files are copied before folders, so the second copy is the one of b.ppi in "sub".
  Fail(fake::FilesOp::kCopyFileTo, 2, kAccessDenied);  // sub\\b.ppi, after a.ppi
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(::testing::StartsWith(L"[v] Copying all files"),
                          ::testing::StartsWith(L"[v] Copying all folders"),
                          RecordedMessages::ErrorLine(kAccessDenied),
                          L"Failed to copy folders from CID", L"Failed download of "));
  // The top-level file copied before the failure stays in the cache, with the fake's default body,
  // because it was added without bytes. The fetch as a whole still returns an empty string.
  EXPECT_EQ(store.Bytes(kZauCache + L"\\a.ppi"), "x");
}

TEST_F(FolderFetchTest, AFailedFileCopyEndsTheFetch) {
  store.AddFile(kCid + L"\\zau\\a.ppi");
  Fail(fake::FilesOp::kCopyFileTo, 1, 32);  // a.ppi
  // Failing the very first copy ends the fetch before the folders pass. The error line carries the
  // number given to Fail.
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(
      messages.Lines(),
      ElementsAre(::testing::StartsWith(L"[v] Copying all files"), RecordedMessages::ErrorLine(32),
                  L"Failed to copy files from CID", L"Failed download of "));
}

// ---------------------------------------------------------------------------------------------
class CreateDirsTest : public StageTest {
 protected:
  // Every CreateDirs test starts with drive C: present.
  CreateDirsTest() { store.AddFolder(L"C:\\"); }
};

TEST_F(CreateDirsTest, CreatesEveryMissingLevelBelowTheDrive) {
  store.AddFolder(L"C:\\Temp");
  // Doubled and trailing backslashes add no levels: this makes only a, b and c under C:\Temp, and
  // the store reports nothing left claimed afterwards.
  ASSERT_TRUE(CreateDirs(store, L"C:\\Temp\\a\\\\b\\c\\").ok);
  EXPECT_TRUE(store.FolderExists(L"C:\\Temp\\a\\b\\c"));
  EXPECT_THAT(store.Claimed(), IsEmpty());
}

TEST_F(CreateDirsTest, MakesARelativePathAbsoluteAgainstTheCurrentDirectory) {
  store.files().SetCurrentFolder(L"C:\\work");
  // The relative "x\\y" is resolved against the current folder C:\work, giving C:\work\x\y.
  ASSERT_TRUE(CreateDirs(store, L"x\\y").ok);
  EXPECT_TRUE(store.FolderExists(L"C:\\work\\x\\y"));
}

// The server and share of a UNC path are taken as given and never created. The walk begins at the
// first level below the share.
TEST_F(CreateDirsTest, NeverCreatesTheServerOrShareOfAUncPath) {
  store.AddFolder(L"\\\\srv\\share");
  ASSERT_TRUE(CreateDirs(store, L"\\\\srv\\share\\logs\\pc1").ok);
  EXPECT_TRUE(store.FolderExists(L"\\\\srv\\share\\logs\\pc1"));

  // An unreachable share: the walk begins at "logs", whose parent is not there.
  const Status missingShare = CreateDirs(store, L"\\\\other\\share\\logs");
  ASSERT_FALSE(missingShare.ok);
  EXPECT_EQ(missingShare.error.number, kPathNotFound);
  EXPECT_FALSE(store.FolderExists(L"\\\\other"));
  EXPECT_FALSE(store.FolderExists(L"\\\\other\\share"));
}

TEST_F(CreateDirsTest, TheFirstFailureEndsTheWalk) {
  store.AddFolder(L"C:\\Temp");
  // The walk stops at the first level that fails. Here that is "a", so "b" is never tried, and the
  // status carries the failed call's error number.
  Fail(fake::FilesOp::kCreateFolder, 1, kAccessDenied);  // C:\\Temp\\a
  const Status status = CreateDirs(store, L"C:\\Temp\\a\\b");
  ASSERT_FALSE(status.ok);
  EXPECT_EQ(status.error.number, kAccessDenied);
  EXPECT_FALSE(store.FolderExists(L"C:\\Temp\\a\\b"));
}

TEST_F(CreateDirsTest, AFileInTheWayIsAnError) {
  store.AddFile(L"C:\\Temp\\a");
  // A file standing where a level should be is not taken as that folder; creating the level fails
  // with already-exists.
  const Status status = CreateDirs(store, L"C:\\Temp\\a\\b");
  ASSERT_FALSE(status.ok);
  EXPECT_EQ(status.error.number, kAlreadyExists);
}

// The fake's files answer as Windows does where the fetch's results depend on it.
TEST(FetchFilesTest, NamesBehaveAsOnWindows) {
  fake::FakeEndpoint endpoint;
  StoreView store{endpoint.files};
  store.AddFile(L"C:\\Temp\\Alpha.ppi");
  store.AddFile(L"C:\\Temp\\a_b.ppi");
  store.AddFile(L"C:\\Temp\\\u00C9t\u00E9.txt");
  store.AddFolder(L"\\\\srv\\share\\sub");

  // Listed in the order NTFS keeps names: upper-cased, so "_" comes after the letters.
  const auto listed = store.files().ListFolder(L"c:\\temp\\");
  ASSERT_TRUE(listed.ok);
  std::vector<std::wstring> names;
  for (const FolderEntry& entry : listed.value) names.push_back(entry.name);
  EXPECT_THAT(names, ElementsAre(L"Alpha.ppi", L"a_b.ppi", L"\u00C9t\u00E9.txt"));

  // Letter case beyond ASCII, a file named with a separator after it, a server without a share.
  EXPECT_TRUE(store.FileExists(L"C:\\TEMP\\\u00E9T\u00C9.TXT"));
  EXPECT_TRUE(store.FileExists(L"C:\\Temp\\Alpha.ppi"));
  EXPECT_FALSE(store.FileExists(L"C:\\Temp\\Alpha.ppi\\"));
  EXPECT_TRUE(store.FolderExists(L"C:\\Temp\\"));
  EXPECT_TRUE(store.FolderExists(L"\\\\SRV\\Share"));
  EXPECT_FALSE(store.FolderExists(L"\\\\srv"));
}

}  // namespace
}  // namespace repair::testing
