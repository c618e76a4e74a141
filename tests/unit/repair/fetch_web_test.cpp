// The web fetch: the list, the filter, address paths, empty bodies, the first failure ending
// the download, refused lists, cut-short transfers and the credentials on every request.
// The files here are data files (".ppi"): what a fetch does with programs, libraries and
// packages, which must carry the maker's signature, is in fetch_trust_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "source/fetch.h"
#include "stage_views.h"

namespace repair::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::wstring kCid = L"http://srv/cid";
const std::wstring kZauCache = L"C:\\Temp\\ZorvanFix Cache\\zauInstallLocation";
const std::wstring kZavCache = L"C:\\Temp\\ZorvanFix Cache\\zavxpInstallLocation";
// Relative folder used as the zavxp filter: only list entries containing it are fetched.
const std::wstring kZavRelative = L"program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence";

// Builds one well-formed list line. Paths passed start with "\\", so Entry("\\a.ppi") gives
// "\".\\a.ppi\" 10 a0\r\n".
std::string Entry(const std::string& path, const std::string& number = "10",
                  const std::string& hex = "a0") {
  return "\"." + path + "\" " + number + " " + hex + "\r\n";
}

// List answers a product's manifest.dat. Serve answers a web path that must already be written the
// way the fetch requests it: slash-separated, with spaces as %20.
class WebFetchTest : public FetchTest {
 protected:
  WebFetchTest() : FetchTest(kCid) {}

  void List(const std::wstring& product, const std::string& text) {
    http.Answer(kCid + L"/" + product + L"/manifest.dat", FakeAnswer{200, text});
  }
  void Serve(const std::wstring& product, const std::wstring& webPath, const std::string& body) {
    http.Answer(kCid + L"/" + product + webPath, FakeAnswer{200, body});
  }
};

TEST_F(WebFetchTest, FetchesEveryEntryOfTheListInOrderIntoTheMirroredLayout) {
  // The list mixes in a ';' comment line, a blank line, a line with two spaces between fields, and
  // one with a trailing fourth field ending in LF alone. The last two are skipped, so an entry
  // needs exactly three fields with single spaces between them.
  List(L"zau", "; generated list\r\n" + Entry("\\Zorvan AutoUpdate.ppi", "3", "FF") + "\r\n" +
                   "\".\\skipped.ppi\"  3 ff\r\n" +
                   Entry("\\program files\\Zorvan\\AutoUpdate\\Brastel.ppi") +
                   "\".\\also skipped.ppi\" 3 ff trailing\n" +
                   Entry("\\program files\\Zorvan\\AutoUpdate\\de\\tamvires.ppi"));
  Serve(L"zau", L"/Zorvan%20AutoUpdate.ppi", "msi");
  Serve(L"zau", L"/program%20files/Zorvan/AutoUpdate/Brastel.ppi", "exe");
  Serve(L"zau", L"/program%20files/Zorvan/AutoUpdate/de/tamvires.ppi", "");

  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  // Requests follow list order after the list itself. Backslashes become slashes and spaces become
  // %20 in the address.
  EXPECT_THAT(http.Urls(),
              ElementsAre(kCid + L"/zau/manifest.dat", kCid + L"/zau/Zorvan%20AutoUpdate.ppi",
                          kCid + L"/zau/program%20files/Zorvan/AutoUpdate/Brastel.ppi",
                          kCid + L"/zau/program%20files/Zorvan/AutoUpdate/de/tamvires.ppi"));
  EXPECT_EQ(store.Bytes(kZauCache + L"\\Zorvan AutoUpdate.ppi"), "msi");
  EXPECT_EQ(store.Bytes(kZauCache + L"\\program files\\Zorvan\\AutoUpdate\\Brastel.ppi"), "exe");
  // An empty body gives an empty file.
  EXPECT_EQ(store.Bytes(kZauCache + L"\\program files\\Zorvan\\AutoUpdate\\de\\tamvires.ppi"), "");
  // The list is kept as received.
  EXPECT_EQ(store.Bytes(kZauCache + L"\\manifest.dat")->substr(0, 16), "; generated list");
  EXPECT_THAT(messages.Lines(), IsEmpty());
  EXPECT_EQ(store.PendingOpen(), 0);
  // The cache root is claimed once per fetch and recorded in lower case.
  EXPECT_THAT(store.Claimed(), ElementsAre(L"c:\\temp\\zorvanfix cache"));
}

TEST_F(WebFetchTest, TheFilterMatchesTheRelativeFolderAnywhereWithItsExactCase) {
  // The filter matches the relative folder at any depth (deep.ppi under x) but only with its exact
  // case (lower.ppi is skipped). core.ppi lies outside the folder and is skipped too.
  List(L"zavxp",
       Entry("\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zwi_update.ppi") +
           Entry("\\program files\\zorvan\\zorvan anti-virus\\web intelligence\\lower.ppi") +
           Entry("\\x\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\deep.ppi") +
           Entry("\\program files\\Zorvan\\Zorvan Anti-Virus\\core.ppi"));
  Serve(L"zavxp", L"/program%20files/Zorvan/Zorvan%20Anti-Virus/Web%20Intelligence/zwi_update.ppi",
        "u");
  Serve(L"zavxp", L"/x/program%20files/Zorvan/Zorvan%20Anti-Virus/Web%20Intelligence/deep.ppi",
        "d");

  EXPECT_EQ(Fetch(L"zavxp", kZavRelative), kZavCache);
  EXPECT_THAT(store.FilesBelow(kZavCache),
              UnorderedElementsAre(
                  L"manifest.dat",
                  L"program files\\zorvan\\zorvan anti-virus\\web intelligence\\zwi_update.ppi",
                  L"x\\program files\\zorvan\\zorvan anti-virus\\web intelligence\\deep.ppi"));
  // Three requests: the list and the two matching files.
  EXPECT_EQ(http.Requests().size(), 3u);
}

TEST_F(WebFetchTest, ListsWithoutEntriesFetchNothingAndSucceed) {
  // A list with only blank or unparsable lines fetches nothing and still returns the cache folder.
  List(L"zau", "\r\n\n no entries here\n");
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  // A list whose entries all fall outside the filter also succeeds, so the two requests are the
  // two lists alone.
  List(L"zavxp", Entry("\\other\\a.ppi"));
  EXPECT_EQ(Fetch(L"zavxp", kZavRelative), kZavCache);
  EXPECT_EQ(http.Requests().size(), 2u);
  EXPECT_THAT(messages.Lines(), IsEmpty());
}

// Folders come back in any order in a list: a folder met again after another one, a folder
// below one already made, and a sibling whose name begins like a folder already made.
TEST_F(WebFetchTest, EveryFolderOfTheListIsMadeWhateverOrderItsFilesComeIn) {
  // x is met again after y, x\z lies below x, and xx begins like x. Each must still get its own
  // folder.
  List(L"zau", Entry("\\x\\a.ppi") + Entry("\\y\\b.ppi") + Entry("\\x\\z\\c.ppi") +
                   Entry("\\x\\d.ppi") + Entry("\\xx\\e.ppi"));
  for (const wchar_t* path : {L"/x/a.ppi", L"/y/b.ppi", L"/x/z/c.ppi", L"/x/d.ppi", L"/xx/e.ppi"})
    Serve(L"zau", path, "body");
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  for (const wchar_t* path : {L"\\x\\a.ppi", L"\\y\\b.ppi", L"\\x\\z\\c.ppi", L"\\x\\d.ppi",
                              L"\\xx\\e.ppi"})
    EXPECT_EQ(store.Bytes(kZauCache + path), "body") << path;
  EXPECT_THAT(messages.Lines(), IsEmpty());
}

TEST_F(WebFetchTest, ListLinesMayEndWithLineFeedAlone) {
  // Lines end in LF alone, and the last entry is still read.
  List(L"zau", "\".\\a.ppi\" 1 f\n\".\\b.ppi\" 2 e\n");
  Serve(L"zau", L"/a.ppi", "a");
  Serve(L"zau", L"/b.ppi", "b");
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  EXPECT_EQ(store.Bytes(kZauCache + L"\\b.ppi"), "b");
}

// The answer given for "b c.ppi" and the lines expected before the two closing failure lines.
struct StatusCase {
  const char* name;
  FakeAnswer answer;
  std::vector<std::wstring> lines;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FirstFailureTest : public WebFetchTest, public ::testing::WithParamInterface<StatusCase> {};

// The second of three entries fails. a.ppi is kept, "b c.ppi" leaves nothing under its final name,
// and d.ppi is never requested, as the three requests show: the list, a and b.
TEST_P(FirstFailureTest, EndsTheDownloadAndKeepsTheFilesBeforeIt) {
  List(L"zau", Entry("\\a.ppi") + Entry("\\b c.ppi") + Entry("\\d.ppi"));
  Serve(L"zau", L"/a.ppi", "a");
  // Error lines name the file by its encoded web path, "/b%20c.ppi".
  http.Answer(kCid + L"/zau/b%20c.ppi", GetParam().answer);
  Serve(L"zau", L"/d.ppi", "d");

  EXPECT_EQ(Fetch(L"zau", L""), L"");
  std::vector<std::wstring> expected = GetParam().lines;
  expected.push_back(L"Failed to download zau from Web CID");
  expected.push_back(L"Failed download of ");
  EXPECT_THAT(messages.Lines(), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(store.Bytes(kZauCache + L"\\a.ppi"), "a");
  // Nothing half-written under the final name.
  EXPECT_FALSE(store.FileExists(kZauCache + L"\\b c.ppi"));
  EXPECT_FALSE(store.FileExists(kZauCache + L"\\d.ppi"));
  EXPECT_EQ(http.Requests().size(), 3u);
  EXPECT_EQ(store.PendingOpen(), 0);
}

// 304 and 204 fail like 404, so only a 200 answer is accepted. In CutShort the body stops part
// way, and this is reported as an aborted connection, just like a request error.
INSTANTIATE_TEST_SUITE_P(
    Answers, FirstFailureTest,
    ::testing::Values(
        StatusCase{"NotFound", FakeAnswer{404, ""}, {L"Error 404 returned on fetching /b%20c.ppi"}},
        StatusCase{
            "NotModified", FakeAnswer{304, ""}, {L"Error 304 returned on fetching /b%20c.ppi"}},
        StatusCase{
            "NoContent", FakeAnswer{204, ""}, {L"Error 204 returned on fetching /b%20c.ppi"}},
        StatusCase{"RequestError",
                   FakeAnswer{200, "", std::nullopt, kConnectionAborted},
                   {RecordedMessages::ErrorLine(kConnectionAborted)}},
        StatusCase{"CutShort",
                   FakeAnswer{200, "0123456789", 4},
                   {RecordedMessages::ErrorLine(kConnectionAborted)}}));

TEST_F(WebFetchTest, AFullDiskLeavesNoPartialFile) {
  List(L"zau", Entry("\\big.ppi"));
  Serve(L"zau", L"/big.ppi", std::string(40, 'm'));
  // The second append is the first piece of big.ppi, since the list's own write comes first.
  Fail(fake::FilesOp::kAppendPending, 2, kDiskFull);  // the file's first piece, after the list
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(RecordedMessages::ErrorLine(kDiskFull),
                          L"Failed to download zau from Web CID", L"Failed download of "));
  // After the full disk, neither the final file nor an open pending file may remain.
  EXPECT_FALSE(store.FileExists(kZauCache + L"\\big.ppi"));
  EXPECT_EQ(store.PendingOpen(), 0);
}

TEST_F(WebFetchTest, AFailedRenameIntoPlaceFailsTheDownload) {
  List(L"zau", Entry("\\a.ppi"));
  Serve(L"zau", L"/a.ppi", "a");
  // A commit that fails leaves the file absent and fails the fetch with the commit's error.
  Fail(fake::FilesOp::kCommitPending, 2, kAccessDenied);  // a.ppi's, after the list's
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(), Contains(RecordedMessages::ErrorLine(kAccessDenied)));
  EXPECT_FALSE(store.FileExists(kZauCache + L"\\a.ppi"));
}

TEST_F(WebFetchTest, TheListAnsweredWithAnotherStatusNamesTheWholeAddress) {
  // A 401 on the list stops the fetch before any file is requested.
  http.Answer(kCid + L"/rms/manifest.dat", FakeAnswer{401, ""});
  EXPECT_EQ(Fetch(L"rms", L"program files\\Zorvan\\Remote Management System"), L"");
  // A list error names the whole address, unlike file errors, which give only the web path. The
  // relative folder passed is appended to the last line.
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Error 401 returned on fetching http://srv/cid/rms/manifest.dat",
                          L"Failed to download rms from Web CID",
                          L"Failed download of program files\\Zorvan\\Remote Management System"));
  // A refused list is not stored in the product's cache.
  EXPECT_FALSE(store.FileExists(L"C:\\Temp\\ZorvanFix Cache\\rmsInstallLocation\\manifest.dat"));
}

TEST_F(WebFetchTest, AListThatCannotBeFetchedReportsTheError) {
  // A transport failure with status 0 passes its error number straight into the error line.
  http.Answer(kCid + L"/zau/manifest.dat", FakeAnswer{0, "", std::nullopt, -2147012867});
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(RecordedMessages::ErrorLine(-2147012867),
                          L"Failed to download zau from Web CID", L"Failed download of "));
}

TEST_F(WebFetchTest, ALocationEndingWithASlashIsRequestedWithADoubledSlash) {
  // A trailing slash on the location is not trimmed, so "/zau" is appended after it and the
  // address has "//".
  location.cid = kCid + L"/";
  http.Answer(kCid + L"//zau/manifest.dat", FakeAnswer{200, Entry("\\a.ppi")});
  http.Answer(kCid + L"//zau/a.ppi", FakeAnswer{200, "a"});
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  EXPECT_THAT(http.Urls(), ElementsAre(kCid + L"//zau/manifest.dat", kCid + L"//zau/a.ppi"));
}

TEST_F(WebFetchTest, EveryRequestCarriesTheGivenCredentials) {
  List(L"zau", Entry("\\a.ppi"));
  Serve(L"zau", L"/a.ppi", "a");
  // The first fetch has a user but no password, and the second adds the password. Each fetch makes
  // two requests: the list and a.ppi.
  location.username = L"admin";
  ASSERT_EQ(Fetch(L"zau", L""), kZauCache);
  location.password = L"secret";
  ASSERT_EQ(Fetch(L"zau", L""), kZauCache);
  ASSERT_EQ(http.Requests().size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(http.Requests()[i].credentials.user, L"admin");
    EXPECT_EQ(http.Requests()[i].credentials.password, L"");
  }
  for (int i : {2, 3}) EXPECT_EQ(http.Requests()[i].credentials.password, L"secret");
}

TEST_F(WebFetchTest, APasswordWithoutUserNameIsNotSent) {
  List(L"zau", "");
  // A password alone is dropped: with no user name, neither field is sent. The empty list means
  // only the list is requested.
  location.password = L"secret";
  ASSERT_EQ(Fetch(L"zau", L""), kZauCache);
  EXPECT_EQ(http.Requests()[0].credentials.user, L"");
  EXPECT_EQ(http.Requests()[0].credentials.password, L"");
}

class HostileListTest : public WebFetchTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileListTest, IsRefusedBeforeAnythingIsFetched) {
  // The hostile entry sits between a good one and a later one. The whole list is checked before
  // any file is fetched.
  List(L"zau", Entry("\\good.ppi") + Entry(GetParam()) + Entry("\\later.ppi"));
  Serve(L"zau", L"/good.ppi", "g");
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  const std::wstring listed(GetParam().begin(), GetParam().end());
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Refused unsafe path listed in manifest.dat: " + listed,
                          L"Failed to download zau from Web CID", L"Failed download of "));
  // Only the list was requested and only the list was written, so good.ppi, listed before the bad
  // entry, is not fetched either.
  EXPECT_THAT(http.Urls(), ElementsAre(kCid + L"/zau/manifest.dat"));
  EXPECT_THAT(store.Written(), ElementsAre(L"c:\\temp\\zorvanfix cache\\zauinstalllocation\\manifest.dat"));
}

// Covered: parent steps with either separator, a drive letter, a UNC share, a colon stream,
// reserved device names (also with an extension or in a subfolder), CONOUT$, and a folder of dots
// ending in a space.
INSTANTIATE_TEST_SUITE_P(Paths, HostileListTest,
                         ::testing::Values("\\..\\..\\Windows\\System32\\evil.ppi",
                                           "\\a\\..\\..\\evil.ppi", "\\a/../../evil.ppi",
                                           "\\C:\\Windows\\evil.ppi", "\\\\server\\share\\evil.ppi",
                                           "\\a.ppi:stream", "\\CON", "\\sub\\lpt1.txt",
                                           "\\CONOUT$", "\\... \\evil.ppi"));

TEST_F(WebFetchTest, AHostileEntryOutsideTheFilterIsNeverLookedAt) {
  // Filtering comes before the path check, so a traversal entry outside the relative folder does
  // not fail the fetch.
  List(L"zavxp", Entry("\\..\\..\\evil.ppi") +
                     Entry("\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\u.ppi"));
  Serve(L"zavxp", L"/program%20files/Zorvan/Zorvan%20Anti-Virus/Web%20Intelligence/u.ppi", "u");
  EXPECT_EQ(Fetch(L"zavxp", kZavRelative), kZavCache);
}

TEST_F(WebFetchTest, NoUpdateLocationFetchesNothingButMakesTheCacheFolder) {
  // No location is set: nothing is requested, yet the cache folder is still made.
  location.cid.reset();
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(), ElementsAre(L"No valid update CID configured"));
  EXPECT_TRUE(store.FolderExists(kZauCache));
  EXPECT_THAT(http.Requests(), IsEmpty());
}

TEST_F(WebFetchTest, ACacheFolderThatCannotBeMadePrivateIsNotUsed) {
  store.AddFolder(kZauCache);
  // The admin claim on the existing cache fails. The message names the folder, and no request is
  // made.
  Fail(fake::FilesOp::kClaimAdminFolder, 1, kAccessDenied);
  List(L"zau", Entry("\\a.ppi"));
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(RecordedMessages::ErrorLine(kAccessDenied),
                          L"The local cache folder C:\\Temp\\ZorvanFix Cache\\zauInstallLocation cannot be created "
                          L"or is not private to administrators",
                          L"Failed download of "));
  EXPECT_THAT(http.Requests(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The cache below a folder only administrators can write, empty at every fetch.
const std::wstring kRoot = L"C:\\Temp\\ZorvanFix Cache";
// The name the tests expect when the plain root cannot be used: the root plus a dash and a
// 16-digit suffix.
const std::wstring kFreshRoot = kRoot + L"-0000000000000001";
// Owner given to planted folders: an account that is not the administrators'.
const std::wstring kUser = L"S-1-5-21-1-2-3-1001";

// Every cache test serves one list with a single package entry.
class CacheFolderTest : public WebFetchTest {
 protected:
  CacheFolderTest() {
    List(L"zau", Entry("\\Zorvan AutoUpdate.ppi"));
    Serve(L"zau", L"/Zorvan%20AutoUpdate.ppi", "msi");
  }
  // What another account left in %TEMP% under the cache's name, before the run.
  void Plant(const std::function<void(fake::FakeFiles&)>& how) {
    // Plants the root as another account would, with a package and a dll inside. The case's
    // function then changes ownership, access, links or open state.
    store.AddFolder(kRoot);
    store.AddFile(kRoot + L"\\zauInstallLocation\\Zorvan AutoUpdate.ppi", "user's package");
    store.AddFile(kRoot + L"\\zauInstallLocation\\version.dll", "user's dll");
    store.files().SetOwner(kRoot, kUser);
    how(store.files());
  }
};

TEST_F(CacheFolderTest, AFreshRunMakesTheFolderOfAdministratorsAndFetchesIntoIt) {
  // With nothing planted, the plain root is used, made private to administrators, and owned by the
  // administrators' account that the other cases name.
  EXPECT_EQ(Fetch(L"zau", L""), kRoot + L"\\zauInstallLocation");
  EXPECT_TRUE(store.files().IsAdminOnly(kRoot));
  EXPECT_EQ(store.files().OwnerOf(kRoot), L"S-1-5-32-544");
  EXPECT_EQ(store.Bytes(kRoot + L"\\zauInstallLocation\\Zorvan AutoUpdate.ppi"), "msi");
}

// Nothing another account placed is adopted, whatever it is: the user's folder stays as it is
// and a fresh folder of this run's own beside it holds the cache.
struct PlantCase {
  const char* name;
  std::function<void(fake::FakeFiles&)> how;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedRootTest : public CacheFolderTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedRootTest, IsNeverAdoptedAndNeverBlocksTheFetch) {
  // Whatever the plant, the fetch uses the fresh root. version.dll is not carried over, and no
  // message is written.
  Plant(GetParam().how);
  EXPECT_EQ(Fetch(L"zau", L""), kFreshRoot + L"\\zauInstallLocation");
  EXPECT_EQ(store.Bytes(kFreshRoot + L"\\zauInstallLocation\\Zorvan AutoUpdate.ppi"), "msi");
  EXPECT_FALSE(store.FileExists(kFreshRoot + L"\\zauInstallLocation\\version.dll"));
  EXPECT_TRUE(store.files().IsAdminOnly(kFreshRoot));
  // The planted tree is left alone: nothing written into it, nothing taken from it.
  EXPECT_EQ(store.Bytes(kRoot + L"\\zauInstallLocation\\Zorvan AutoUpdate.ppi"), "user's package");
  EXPECT_EQ(store.Bytes(kRoot + L"\\zauInstallLocation\\version.dll"), "user's dll");
  EXPECT_THAT(messages.Lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedRootTest,
    ::testing::Values(
        PlantCase{"AUsersFolder", [](fake::FakeFiles&) {}},
        // Made to look private, but the owner can always change that.
        PlantCase{"AUsersFolderWithAnAdministratorsAccessList",
                  [](fake::FakeFiles& f) { f.SetAdminOnly(kRoot, true); }},
        PlantCase{"HeldOpenByTheUser",
                  [](fake::FakeFiles& f) { f.HoldOpenAsAnotherAccount(kRoot); }},
        // A hard link carries its target's owner: the administrators' file under a user's name.
        PlantCase{"HoldingHardLinksToAdministratorsFiles",
                  [](fake::FakeFiles& f) {
                    // A link count of 2 makes the dll a hard link, owned by S-1-5-18. Even so, the
                    // folder holding it is still the user's and is not adopted.
                    f.SetLinkCount(kRoot + L"\\zauInstallLocation\\version.dll", 2);
                    f.SetOwner(kRoot + L"\\zauInstallLocation\\version.dll", L"S-1-5-18");
                  }},
        PlantCase{"ALinkOwnedByTheUser",
                  [](fake::FakeFiles& f) { f.SetReparsePoint(kRoot, true); }},
        // Even a link the administrators own is no folder of administrators to write into.
        PlantCase{"ALinkOwnedByAdministrators",
                  [](fake::FakeFiles& f) {
                    // Owned by administrators and private, but a reparse point. The link alone
                    // disqualifies it.
                    f.SetOwner(kRoot, L"S-1-5-32-544");
                    f.SetAdminOnly(kRoot, true);
                    f.SetReparsePoint(kRoot, true);
                  }},
        PlantCase{"AnAdministratorsFolderOthersMayWrite",
                  [](fake::FakeFiles& f) { f.SetOwner(kRoot, L"S-1-5-32-544"); }}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.name; });

TEST_F(CacheFolderTest, AFileOfTheFoldersNameIsLeftAlone) {
  // A plain file already holds the root's name. It is kept as it is, and the fresh name is used.
  store.AddFile(kRoot, "a file");
  EXPECT_EQ(Fetch(L"zau", L""), kFreshRoot + L"\\zauInstallLocation");
  EXPECT_EQ(store.Bytes(kRoot), "a file");
}

// The administrators' folder of an earlier run is kept, and the product's cache in it emptied:
// each fetch starts from nothing.
TEST_F(CacheFolderTest, AnEarlierRunsCacheIsEmptiedFirst) {
  // The first fetch makes the cache. Then a stale file is added, and the run's cache root is
  // cleared, so the second fetch claims the root again (two claims recorded). It empties the
  // product cache before fetching.
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  store.AddFile(kZauCache + L"\\stale.dll", "from an earlier list");
  run.cacheRoot.clear();  // a later run, which claims the folder anew
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  EXPECT_FALSE(store.FileExists(kZauCache + L"\\stale.dll"));
  EXPECT_EQ(store.Bytes(kZauCache + L"\\Zorvan AutoUpdate.ppi"), "msi");
  EXPECT_THAT(store.Claimed(), ElementsAre(L"c:\\temp\\zorvanfix cache", L"c:\\temp\\zorvanfix cache"));
}

// One run claims the folder once: every product's cache lies in the same one, also where a
// claim would give a fresh name each time.
TEST_F(CacheFolderTest, OneRunsProductsShareTheFolderItClaimed) {
  // Planting forces the fresh name. Both products then land under that one root, which is claimed
  // once even though each claim could give a new name.
  Plant([](fake::FakeFiles&) {});
  List(L"zavxp", Entry("\\a.ppi"));
  Serve(L"zavxp", L"/a.ppi", "a");
  EXPECT_EQ(Fetch(L"zau", L""), kFreshRoot + L"\\zauInstallLocation");
  EXPECT_EQ(Fetch(L"zavxp", L""), kFreshRoot + L"\\zavxpInstallLocation");
  EXPECT_THAT(store.Claimed(), ElementsAre(L"c:\\temp\\zorvanfix cache-0000000000000001"));
}

// A cache folder that cannot be emptied (something in it still open) does not block the fetch:
// the next name is used.
TEST_F(CacheFolderTest, ACacheThatCannotBeEmptiedGivesWayToTheNextName) {
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  // A file held open by another account makes emptying fail. The second fetch then moves on to the
  // same name with ".2" added, silently.
  store.files().HoldOpenAsAnotherAccount(kZauCache + L"\\Zorvan AutoUpdate.ppi");
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache + L".2");
  EXPECT_EQ(store.Bytes(kZauCache + L".2\\Zorvan AutoUpdate.ppi"), "msi");
  EXPECT_THAT(messages.Lines(), IsEmpty());
}

TEST_F(CacheFolderTest, WhenNoNameCanBeEmptiedTheFetchFailsWithTheError) {
  // Each removal fails. After 9 attempts in all, the fetch gives up with the error, the folder
  // message and no request.
  endpoint.faults.FailAlways(fake::FilesOp::kRemoveTree, Error(kAccessDenied));
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_EQ(endpoint.faults.Calls(fake::FilesOp::kRemoveTree), 9);
  EXPECT_THAT(messages.Lines(),
              ElementsAre(RecordedMessages::ErrorLine(kAccessDenied),
                          L"The local cache folder " + kZauCache + L" cannot be created "
                          L"or is not private to administrators",
                          L"Failed download of "));
  EXPECT_THAT(http.Requests(), IsEmpty());
}

TEST_F(WebFetchTest, AFolderThatCannotBeCreatedFailsTheDownload) {
  List(L"zau", Entry("\\a.ppi") + Entry("\\sub\\b.ppi"));
  Serve(L"zau", L"/a.ppi", "a");
  // The second folder creation is for sub, since the cache folder itself is made first.
  Fail(fake::FilesOp::kCreateFolder, 2, kAccessDenied);  // cache\\sub, after the cache itself
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(RecordedMessages::ErrorLine(kAccessDenied),
                          L"Failed to download zau from Web CID", L"Failed download of "));
  // Two requests are made, the list and a.ppi. b.ppi is never requested because its folder could
  // not be made.
  EXPECT_EQ(http.Requests().size(), 2u);
}

TEST_F(WebFetchTest, TheListIsReadAsSingleByteText) {
  // "\xE9" is one byte in the list and one character in the path.
  List(L"zau", "\".\\caf\xE9.ppi\" 1 f\r\n");
  Serve(L"zau", L"/caf\u00e9.ppi", "c");
  EXPECT_EQ(Fetch(L"zau", L""), kZauCache);
  EXPECT_EQ(store.Bytes(kZauCache + L"\\caf\u00e9.ppi"), "c");
}

}  // namespace
}  // namespace repair::testing
