// Restoring deleted files from shadow copies: the newest copy of the file's volume that holds a
// regular file wins; files in no copy, on other volumes, in folders gone or back meanwhile stay
// as they are; links in a copy and links on the live way are refused; a failing or empty listing
// and volumes that are not local cost one line each; the listing is asked for once per run. Then
// the whole run: the option needs /halvern, and the product-file checks see what came back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis_views.h"
#include "frame/main_flow.h"
#include "repairs/shadow_copy_restore.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using findings::testing::AnalysisEndpoint;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Owner of a user-made link in the refusal test; S-1-5-18, the well-known LocalSystem SID, is the
// owner whose link is followed.
const std::wstring kUserSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
// Volume GUID paths that the fake maps drive roots to; each shadow copy names the volume it was
// taken of.
const std::wstring kVolumeC = L"\\\\?\\Volume{c0c0c0c0-0000-0000-0000-000000000001}\\";
const std::wstring kVolumeD = L"\\\\?\\Volume{d0d0d0d0-0000-0000-0000-000000000002}\\";
// Each copy's device object is this base plus a distinct number; the record joins it with the path
// below the volume root.
const std::wstring kDevice = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
// Relative name of the side file; in a full run the time stamp is put in front of it.
const std::wstring kRecord = L".\\S_008-ShadowCopyRestoreLog.txt";

// Listed by WMI oldest first; the newer one was taken at 08:00 in UTC+1 on the 10th, after the
// older (09:00 in UTC+2 on the 1st), and the copy of D: in between.
const ShadowCopy kOlder{L"{OLD}", L"20261201090000.000000+120", kDevice + L"1", kVolumeC};
// Belongs to D:, so it is never looked at for a C: path, even though its time falls between the
// two copies of C:.
const ShadowCopy kOfD{L"{DDD}", L"20261205090000.000000+000", kDevice + L"2", kVolumeD};
// The offset is minutes east of UTC: 08:00+060 is 07:00 UTC, and so is 09:00+120, so the day alone
// orders these two copies.
const ShadowCopy kNewer{L"{NEW}", L"20261210080000.000000+060", kDevice + L"3", kVolumeC};

// The last console line of every run.
std::wstring Counts(int restored, int missing) {
  return L"Restored from shadow copies: " + std::to_wstring(restored) +
         L", still missing: " + std::to_wstring(missing);
}

// A FILETIME from a UTC time given as a CIM DATETIME.
std::uint64_t FileTime(const std::wstring& utc) {
  // CimDateTimeUtc counts microseconds from 1601-01-01 UTC, and a FILETIME counts 100-nanosecond
  // ticks from the same moment, hence the factor 10.
  return static_cast<std::uint64_t>(CimDateTimeUtc(utc)) * 10;
}

// Sets up C: and D: as local volumes and Z: as a network drive with no volume name, then adds the
// three copies in WMI order. It also creates live folders C:\App and D:\Data so restored files
// have a parent to land in.
class ShadowRestoreTest : public ::testing::Test {
 protected:
  ShadowRestoreTest() {
    copies().AddVolume(L"C:\\", kVolumeC);
    copies().AddVolume(L"D:\\", kVolumeD);
    copies().AddVolume(L"Z:\\", L"", /*local=*/false);
    for (const ShadowCopy& copy : {kOlder, kOfD, kNewer}) copies().AddShadowCopy(copy);
    host.AddFolder(L"C:\\App");
    host.AddFolder(L"D:\\Data");
  }
  fake::FakeShadowCopies& copies() { return host.endpoint.shadowCopies; }
  fake::FakeFiles& files() { return host.endpoint.files; }
  // Restores the given paths, writing per-path lines to kRecord, and returns how many came back
  // and how many did not.
  ShadowRestoreCounts Run(const std::vector<std::wstring>& paths) {
    return RestoreFromShadowCopies(host.run, kRecord, paths);
  }
  // Returns the lines written to the side file, as opposed to the console.
  std::vector<std::wstring> Record() const { return host.SideLines(kRecord); }
  int Calls(fake::ShadowCopiesOp op) const { return host.endpoint.faults.Calls(op); }

  // Builds the record line for one copy looked at: its id, its install date as listed, and the
  // full path inside it.
  static std::wstring Check(const ShadowCopy& copy, const std::wstring& below) {
    return L"Check shadow copy " + copy.id + L" of " + copy.installDate + L": '" +
           copy.deviceObject + L"\\" + below + L"'";
  }
  // Every path's block in the record opens with these two lines, so a block's verdicts start at
  // index 2.
  static std::vector<std::wstring> Start(const std::wstring& path) {
    return {L"---", L"Check if original file exists: '" + path + L"'"};
  }
  static std::vector<std::wstring> Lines(std::vector<std::wstring> first,
                                         const std::vector<std::wstring>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  }
  // Holds the fake endpoint and the run state, and captures the console and side files.
  AnalysisEndpoint host;
};

// Both copies hold the file, but the older one is never checked once the newer one has a regular
// file. The given last-write time is shown in UTC in the record, and the byte count matches the
// five bytes of "newer".
TEST_F(ShadowRestoreTest, NewestCopyOfTheVolumeWinsAndKeepsItsBytes) {
  copies().AddSnapshotFile(kOlder, L"App\\x.dll", "older");
  copies().AddSnapshotFile(kNewer, L"App\\x.dll", "newer", FileTime(L"20261209123456.000000+000"));
  const ShadowRestoreCounts counts = Run({L"C:\\App\\x.dll"});
  EXPECT_EQ(counts.restored, 1);
  EXPECT_EQ(counts.stillMissing, 0);
  EXPECT_EQ(files().Bytes(L"C:\\App\\x.dll"), "newer");
  EXPECT_EQ(Record(), Lines(Start(L"C:\\App\\x.dll"),
                            {Check(kNewer, L"App\\x.dll"),
                             L"Shadow copy used: {NEW}, 5 bytes, last written 2026-12-09 12:34:56 UTC",
                             L"Original file was restored"}));
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Restoring deleted files from shadow copies",
                          L"Writing results of restoring from shadow copies to " + kRecord,
                          Counts(1, 0)));
  EXPECT_THAT(host.Created(), ElementsAre(kRecord));
  // Each folder held during the copy is released afterwards.
  EXPECT_EQ(files().HeldFolders(), 0);
}

// The newer copy exists for C: but lacks this file, so the older one is tried. With no time given,
// the last write shows as 1601-01-01, the zero FILETIME.
TEST_F(ShadowRestoreTest, FileOnlyInTheOlderCopyComesFromThere) {
  copies().AddSnapshotFile(kOlder, L"App\\x.dll", "older");
  copies().AddSnapshotFile(kNewer, L"App\\other.dll", "newer");
  EXPECT_EQ(Run({L"C:\\App\\x.dll"}).restored, 1);
  EXPECT_EQ(files().Bytes(L"C:\\App\\x.dll"), "older");
  EXPECT_EQ(Record(), Lines(Start(L"C:\\App\\x.dll"),
                            {Check(kNewer, L"App\\x.dll"), L"Not in this shadow copy",
                             Check(kOlder, L"App\\x.dll"),
                             L"Shadow copy used: {OLD}, 5 bytes, last written 1601-01-01 00:00:00 UTC",
                             L"Original file was restored"}));
}

// The older copy has only a folder of that name, which is not taken as a file; nothing is created
// on the live volume.
TEST_F(ShadowRestoreTest, FileInNoCopyStaysMissing) {
  copies().AddSnapshotFile(kOlder, L"App\\x.dll\\inside", "a folder of that name");
  const ShadowRestoreCounts counts = Run({L"C:\\App\\x.dll"});
  EXPECT_EQ(counts.restored, 0);
  EXPECT_EQ(counts.stillMissing, 1);
  EXPECT_EQ(Record(), Lines(Start(L"C:\\App\\x.dll"),
                            {Check(kNewer, L"App\\x.dll"), L"Not in this shadow copy",
                             Check(kOlder, L"App\\x.dll"),
                             L"A folder in this shadow copy, not a file",
                             L"Cannot find source to restore from"}));
  EXPECT_FALSE(files().FileExists(L"C:\\App\\x.dll"));
  EXPECT_EQ(host.Console().back(), Counts(0, 1));
}

// D: has only kOfD, and the newer copy of C: also holding Data\y.txt is not consulted. E: is a
// local volume with no copies, which gives one record line and no Check lines.
TEST_F(ShadowRestoreTest, PathOnAnotherVolumeUsesOnlyThatVolumesCopies) {
  copies().AddSnapshotFile(kNewer, L"Data\\y.txt", "of C:, not of D:");
  copies().AddSnapshotFile(kOfD, L"Data\\y.txt", "of D:");
  copies().AddVolume(L"E:\\", L"\\\\?\\Volume{e}\\");
  host.AddFolder(L"E:\\Data");
  EXPECT_EQ(Run({L"D:\\Data\\y.txt", L"E:\\Data\\y.txt"}).restored, 1);
  EXPECT_EQ(files().Bytes(L"D:\\Data\\y.txt"), "of D:");
  EXPECT_EQ(Record(), Lines(Lines(Start(L"D:\\Data\\y.txt"),
                                  {Check(kOfD, L"Data\\y.txt"),
                                   L"Shadow copy used: {DDD}, 5 bytes, last written 1601-01-01 00:00:00 UTC",
                                   L"Original file was restored"}),
                            Lines(Start(L"E:\\Data\\y.txt"),
                                  {L"No shadow copies of the volume '\\\\?\\Volume{e}\\'"})));
  EXPECT_FALSE(files().FileExists(L"E:\\Data\\y.txt"));
}

// The copy has the file but its live parent folder does not exist; the restore reports error 3
// (path not found) and does not create the folder.
TEST_F(ShadowRestoreTest, FormerFolderGoneCreatesNothing) {
  copies().AddSnapshotFile(kNewer, L"Gone\\x.dll", "newer");
  EXPECT_EQ(Run({L"C:\\Gone\\x.dll"}).stillMissing, 1);
  EXPECT_EQ(Record().back(),
            L"Failed to restore file: Error=3 : The system cannot find the path specified.");
  EXPECT_FALSE(files().HasFolder(L"C:\\Gone"));
}

// The hook runs while the target's folder is held and puts a file in place after the existence
// check. The copy does not overwrite it and fails with error 80.
TEST_F(ShadowRestoreTest, TargetThatAppearedMeanwhileIsNotReplaced) {
  copies().AddSnapshotFile(kNewer, L"App\\x.dll", "newer");
  files().onCopyIntoHeldFolder = [this] { files().AddFile(L"C:\\App\\x.dll", "put back by hand"); };
  EXPECT_EQ(Run({L"C:\\App\\x.dll"}).stillMissing, 1);
  EXPECT_EQ(files().Bytes(L"C:\\App\\x.dll"), "put back by hand");
  EXPECT_EQ(Record().back(), L"Failed to restore file: Error=80 : The file exists.");
}

// A link on the way to the target that a user account owns stops the restore with error 4395.
// Re-adding the same link with the system as owner lets the same path be restored.
TEST_F(ShadowRestoreTest, LinkOnTheLiveWayOwnedByAUserIsRefused) {
  files().AddLink(L"C:\\Users\\Public\\App", kUserSid);
  copies().AddSnapshotFile(kNewer, L"Users\\Public\\App\\x.dll", "newer");
  EXPECT_EQ(Run({L"C:\\Users\\Public\\App\\x.dll"}).stillMissing, 1);
  EXPECT_EQ(Record().back(),
            L"Failed to restore file: Error=4395 : The object manager encountered a reparse "
            L"point while retrieving an object.");
  EXPECT_FALSE(files().FileExists(L"C:\\Users\\Public\\App\\x.dll"));
  // The system's own link is followed.
  files().AddLink(L"C:\\Users\\Public\\App", L"S-1-5-18");
  EXPECT_EQ(Run({L"C:\\Users\\Public\\App\\x.dll"}).restored, 1);
}

// A link in a shadow copy, at the file or on the way to it, is not a regular file there: the next
// older copy is looked at.
TEST_F(ShadowRestoreTest, LinksInACopyAreNotUsed) {
  copies().AddSnapshotFile(kNewer, L"App\\x.dll", "a link's own bytes");
  copies().MarkLink(kNewer, L"App\\x.dll");
  copies().AddSnapshotFile(kOlder, L"App\\x.dll", "older");
  EXPECT_EQ(Run({L"C:\\App\\x.dll"}).restored, 1);
  EXPECT_EQ(files().Bytes(L"C:\\App\\x.dll"), "older");
  EXPECT_EQ(Record()[3], L"A link in this shadow copy, not used");

  files().Remove(L"C:\\App\\x.dll");
  copies().MarkLink(kOlder, L"App");
  EXPECT_EQ(Run({L"C:\\App\\x.dll"}).stillMissing, 1);
  EXPECT_EQ(Record(), Lines(Start(L"C:\\App\\x.dll"),
                            {Check(kNewer, L"App\\x.dll"), L"A link in this shadow copy, not used",
                             Check(kOlder, L"App\\x.dll"),
                             L"A link on the way in this shadow copy, not used",
                             L"Cannot find source to restore from"}));
  EXPECT_FALSE(files().FileExists(L"C:\\App\\x.dll"));
}

// The listing fails on every call, yet it is asked for only once for both paths, and no file
// inside a copy is inspected. The console holds the header, the writing line, the error line and
// the counts.
TEST_F(ShadowRestoreTest, FailingListingIsOneLineAndEveryPathStaysMissing) {
  host.endpoint.faults.FailAlways(fake::ShadowCopiesOp::kList,
                                  SysError{static_cast<std::int32_t>(0x80070422u), L""});
  copies().AddSnapshotFile(kNewer, L"App\\x.dll", "newer");
  const ShadowRestoreCounts counts = Run({L"C:\\App\\x.dll", L"C:\\App\\y.dll"});
  EXPECT_EQ(counts.stillMissing, 2);
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kList), 1);
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kInspectFile), 0);
  const std::vector<std::wstring> console = host.Console();
  ASSERT_EQ(console.size(), 4u);
  // rfind from position 0 is a starts-with test.
  EXPECT_EQ(console[2].rfind(L"Shadow copies could not be listed: Error=0x80070422 : ", 0), 0u)
      << console[2];
  // The prefix is 54 characters, so a line longer than 55 carries a description, although the
  // injected error has none.
  EXPECT_GT(console[2].size(), 55u);  // a description follows
  EXPECT_EQ(console[3], Counts(0, 2));
  EXPECT_EQ(Record(), Lines(Lines(Start(L"C:\\App\\x.dll"), {L"Shadow copies could not be listed"}),
                            Lines(Start(L"C:\\App\\y.dll"), {L"Shadow copies could not be listed"})));
}

TEST_F(ShadowRestoreTest, NoCopiesAtAllIsOneLine) {
  // A fresh host with C: but no shadow copies at all. The console says so once for both paths, and
  // each record block still names the volume at index 2.
  AnalysisEndpoint bare;
  bare.endpoint.shadowCopies.AddVolume(L"C:\\", kVolumeC);
  bare.AddFolder(L"C:\\App");
  const ShadowRestoreCounts counts =
      RestoreFromShadowCopies(bare.run, kRecord, {L"C:\\App\\x.dll", L"C:\\App\\y.dll"});
  EXPECT_EQ(counts.stillMissing, 2);
  EXPECT_THAT(bare.Console(),
              ElementsAre(L"Restoring deleted files from shadow copies",
                          L"Writing results of restoring from shadow copies to " + kRecord,
                          L"No shadow copies found", Counts(0, 2)));
  EXPECT_EQ(bare.SideLines(kRecord)[2], L"No shadow copies of the volume '" + kVolumeC + L"'");
}

// Network drives and paths whose volume cannot be had are passed over; each network drive is
// named once on the console, and asking WMI waits for a path that needs it.
TEST_F(ShadowRestoreTest, VolumesNotLocalOrUnknownArePassedOver) {
  // Z: is not local and Q: has no volume, so no path gets as far as needing the listing and it is
  // never requested.
  const ShadowRestoreCounts counts =
      Run({L"Z:\\Share\\a.doc", L"Z:\\Share\\b.doc", L"Q:\\nowhere.txt"});
  EXPECT_EQ(counts.stillMissing, 3);
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Restoring deleted files from shadow copies",
                          L"Writing results of restoring from shadow copies to " + kRecord,
                          L"No shadow copies looked up on a volume that is not local: Z:\\",
                          Counts(0, 3)));
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kList), 0);
  EXPECT_EQ(Record(),
            Lines(Lines(Lines(Start(L"Z:\\Share\\a.doc"), {L"The volume is not local: 'Z:\\'"}),
                        Lines(Start(L"Z:\\Share\\b.doc"), {L"The volume is not local: 'Z:\\'"})),
                  Lines(Start(L"Q:\\nowhere.txt"),
                        {L"Cannot determine the volume of the file: Error=2 : The system cannot "
                         L"find the file specified."})));
}

// One listing serves every path; files present (or named twice, in any letter case) are not
// looked up; with nothing missing nothing is asked and no side file is made.
TEST_F(ShadowRestoreTest, OneListingPerRunAndOnlyMissingPaths) {
  // f0 to f19 alternate between the copies: even numbers go in the newer one, odd numbers in the
  // older one. Two more paths must not be looked up: f3 again in other letter case, and a file
  // already present.
  std::vector<std::wstring> paths;
  for (int i = 0; i < 20; ++i) {
    const std::wstring name = L"App\\f" + std::to_wstring(i) + L".dll";
    copies().AddSnapshotFile(i % 2 ? kOlder : kNewer, name, "bytes");
    paths.push_back(L"C:\\" + name);
  }
  paths.push_back(L"c:\\APP\\F3.DLL");
  host.AddFile(L"C:\\App\\present.dll", "here");
  paths.push_back(L"C:\\App\\present.dll");
  const ShadowRestoreCounts counts = Run(paths);
  EXPECT_EQ(counts.restored, 20);
  EXPECT_EQ(counts.stillMissing, 0);
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kList), 1);
  // One volume lookup per distinct missing path; the duplicate and the present file are dropped
  // first.
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kVolumeOf), 20);
  // The 10 even paths are found in the newer copy at once, and the 10 odd ones are inspected
  // twice: 10 + 2 * 10 = 30.
  EXPECT_EQ(Calls(fake::ShadowCopiesOp::kInspectFile), 30);  // the odd ones: newer, then older
  EXPECT_EQ(files().Bytes(L"C:\\App\\present.dll"), "here");

  // An empty list gives two console lines, no side file and no listing.
  AnalysisEndpoint quiet;
  EXPECT_EQ(RestoreFromShadowCopies(quiet.run, kRecord, {}).restored, 0);
  EXPECT_THAT(quiet.Console(),
              ElementsAre(L"Restoring deleted files from shadow copies", Counts(0, 0)));
  EXPECT_THAT(quiet.Created(), IsEmpty());
  EXPECT_EQ(quiet.endpoint.faults.Calls(fake::ShadowCopiesOp::kList), 0);
}

// The first inspection, of the newer copy, fails with access denied. The record keeps that as the
// newer copy's verdict, and the older copy supplies the file.
TEST_F(ShadowRestoreTest, UnreadableCopyIsRecordedAndTheNextIsTried) {
  copies().AddSnapshotFile(kNewer, L"App\\x.dll", "newer");
  copies().AddSnapshotFile(kOlder, L"App\\x.dll", "older");
  host.endpoint.faults.FailCall(fake::ShadowCopiesOp::kInspectFile, 1, SysError{5, L""});
  EXPECT_EQ(Run({L"C:\\App\\x.dll"}).restored, 1);
  EXPECT_EQ(Record()[3], L"Cannot read from this shadow copy: Error=5 : Access was denied.");
  EXPECT_EQ(files().Bytes(L"C:\\App\\x.dll"), "older");
}

// Call N fails once, for N = 1, 2, ... until a restore meets no fault: every path is counted
// once, each target is whole or absent, nothing stays open or held, and the record still ends
// every block.
TEST(ShadowRestoreSweep, AnyFailedCallLeavesEveryTargetWholeOrAbsent) {
  const std::vector<std::wstring> paths = {L"C:\\App\\a.dll", L"C:\\App\\b.dll", L"Z:\\c.doc"};
  // Each round builds a fresh host and makes the nth fake call of the whole run fail. The first
  // round with no failure ends the loop and must come after more than 10 calls, while 200 bounds a
  // loop that never ends.
  for (int n = 1;; ++n) {
    AnalysisEndpoint host;
    fake::FakeShadowCopies& copies = host.endpoint.shadowCopies;
    copies.AddVolume(L"C:\\", kVolumeC);
    copies.AddVolume(L"Z:\\", L"", false);
    copies.AddShadowCopy(kOlder);
    copies.AddShadowCopy(kNewer);
    copies.AddSnapshotFile(kOlder, L"App\\a.dll", "older a");
    copies.AddSnapshotFile(kNewer, L"App\\b.dll", "newer b");
    host.AddFolder(L"C:\\App");
    host.endpoint.faults.FailAtOverallCall(n, SysError{1117, L"I/O device error."});
    const ShadowRestoreCounts counts = RestoreFromShadowCopies(host.run, kRecord, paths);
    // Tells which call, if any, the injected fault hit; none means the run made fewer than n
    // calls.
    const std::optional<fake::Op> failed = host.endpoint.faults.OverallFailure();
    if (!failed) {
      EXPECT_EQ(counts.restored, 2);
      EXPECT_GT(n, 10);
      break;
    }
    SCOPED_TRACE("call " + std::to_string(n) + ": " + fake::OpName(*failed));
    // Whatever failed, each of the three paths is counted exactly once.
    EXPECT_EQ(counts.restored + counts.stillMissing, 3);
    for (const auto& [path, bytes] : {std::pair(L"C:\\App\\a.dll", "older a"),
                                      std::pair(L"C:\\App\\b.dll", "newer b")}) {
      const std::optional<std::string> now = host.endpoint.files.Bytes(path);
      // A target is either absent or holds exactly the bytes of its copy, never part of them.
      EXPECT_TRUE(!now || *now == bytes);
    }
    // Every handle opened and every folder held is released, whichever call failed.
    EXPECT_EQ(host.endpoint.files.OpenHandles(), 0);
    EXPECT_EQ(host.endpoint.files.HeldFolders(), 0);
    ASSERT_LT(n, 200);
  }
}

struct DateCase {
  const wchar_t* text;
  // Counts from 1601-01-01 UTC.
  std::int64_t utcMicroseconds;  // -1: not a date
};

TEST(CimDateTime, ReadsLocalTimeWithItsOffset) {
  // The offset is minutes east of UTC and is subtracted, so 01:00+060 is 00:00 UTC and 00:00-300
  // is 05:00 UTC. The six digits after the dot are microseconds. 2000-03-01 is 145791 days on
  // because 2000, being divisible by 400, has a 29 February. The rejected texts have a short date
  // part, month 13, a comma for the dot, a '*' where the sign goes, letters among the digits, or
  // no text at all.
  const std::int64_t day = 86400LL * 1000000;
  const std::int64_t hour = 3600LL * 1000000;
  // 1601-01-01 00:00 UTC is 0; 1970-01-01 is 134774 days later.
  const std::vector<DateCase> cases = {
      {L"16010101000000.000000+000", 0},
      {L"19700101000000.000000+000", 134774 * day},
      {L"19700101010000.000000+060", 134774 * day},
      {L"19700101000000.000000-300", 134774 * day + 5 * hour},
      {L"19700101000000.000042+000", 134774 * day + 42},
      {L"20000301000000.000000+000", 145791 * day},  // after a leap day of a century year
      {L"1970010100000.000000+000", -1},
      {L"19701301000000.000000+000", -1},
      {L"19700101000000,000000+000", -1},
      {L"19700101000000.000000*000", -1},
      {L"197001010000xx.000000+000", -1},
      {L"", -1},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(CimDateTimeUtc(c.text), c.utcMicroseconds);
  }
}

// Only copies of the given volume are kept, matched without regard to letter case, so kOfD is
// dropped. They are ordered newest first by UTC time. {NEW} stays before {SAME}, which has the
// same date, in their given order. The copy whose date cannot be read goes last.
TEST(CimDateTime, CopiesOfAVolumeNewestFirstUnreadableLast) {
  const ShadowCopy bad{L"{BAD}", L"garbage", kDevice + L"9", kVolumeC};
  const ShadowCopy same{L"{SAME}", kNewer.installDate, kDevice + L"8", kVolumeC};
  const std::wstring upper = L"\\\\?\\VOLUME{C0C0C0C0-0000-0000-0000-000000000001}\\";
  std::vector<std::wstring> ids;
  for (const ShadowCopy& copy :
       CopiesOfVolumeNewestFirst({bad, kOlder, kOfD, kNewer, same}, upper))
    ids.push_back(copy.id);
  EXPECT_THAT(ids, ElementsAre(L"{NEW}", L"{SAME}", L"{OLD}", L"{BAD}"));
}

// ---------------------------------------------------------------------------------------------
// The whole run.
const std::wstring kLogFolder = L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs";
// Prefix of side-file names in a full run; the PC01 in it is the machine folder under /logPath.
const std::wstring kStamp = L"2012-9-9_21-5-3_#PC01#";
const std::wstring kToolsFile = L"C:\\Program Files\\Tools\\c.dll";
const std::wstring kZavFile = L"C:\\ProgramData\\Zorvan\\Web Intelligence\\zwi_update_64.exe";

// A deleted tool and a deleted anti-virus file, both in the newest shadow copy of C:.
void DeletedFilesInAShadowCopy(fake::FakeEndpoint& e) {
  // Sets up a UTF-16 scan log that records both files as detected and deleted, the live parent
  // folder of the tool, and the anti-virus file gone. Both files exist only in the newest copy of
  // C:. substr(3) drops the drive root to give the path below the volume.
  e.files.AddFile(kLogFolder + L"\\ZAV_scan_en.log",
                  findings::testing::Utf16Log(
                      {L"Virus 'Vyx/Agent.A' has been detected in \"" + kToolsFile + L"\".",
                       L"Virus 'Vyx/Agent.A' has been detected in \"" + kZavFile + L"\".",
                       L"Infected file \"" + kToolsFile + L"\" has been deleted.",
                       L"Infected file \"" + kZavFile + L"\" has been deleted."}));
  e.files.AddFolder(L"C:\\Program Files\\Tools");
  e.files.Remove(kZavFile);
  e.shadowCopies.AddVolume(L"C:\\", kVolumeC);
  e.shadowCopies.AddShadowCopy(kNewer);
  e.shadowCopies.AddSnapshotFile(kNewer, kToolsFile.substr(3), "tool");
  e.shadowCopies.AddSnapshotFile(kNewer, kZavFile.substr(3), "zwi");
}

// Runs the whole main flow on an endpoint with the suite installed and the two deleted files
// prepared.
class ShadowRestoreRun : public RepairTest {
 protected:
  ShadowRestoreRun() { DeletedFilesInAShadowCopy(endpoint); }
  // Tells whether a line was printed anywhere on the console.
  bool Printed(const std::wstring& line) const {
    return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
  }
};

// Brought back before the product-file checks: the anti-virus file is not fetched again, and the
// record is among the side files that /logPath collects.
TEST_F(ShadowRestoreRun, RestoresBeforeTheProductFileChecksAndIsCollected) {
  // Restoring runs after the analysis's last line and before the product-file checks, which then
  // find the anti-virus file present and print no missing-files line. The record is written to the
  // work folder starting with the UTF-16 little-endian byte order mark, and is copied into the
  // machine folder under /logPath.
  endpoint.files.AddFolder(L"C:\\Logs");
  EXPECT_EQ(RunMain({L"/halvern:true", L"/restoreFromShadowCopies:true", L"/logPath:C:\\Logs"}), 0);
  EXPECT_EQ(endpoint.files.Bytes(kToolsFile), "tool");
  EXPECT_EQ(endpoint.files.Bytes(kZavFile), "zwi");
  EXPECT_TRUE(Printed(L"Restoring deleted files from shadow copies"));
  EXPECT_TRUE(Printed(Counts(2, 0)));
  EXPECT_FALSE(Printed(
      L"ZAV files missing from the program files or common application data directories"));
  const auto analysisEnd = std::find(Lines().begin(), Lines().end(), L"No other files need to be moved back");
  const auto restore = std::find(Lines().begin(), Lines().end(), L"Restoring deleted files from shadow copies");
  EXPECT_LT(analysisEnd, restore);
  // The console names the record with its stamp, relative to the work folder.
  const std::wstring record = L".\\" + kStamp + L"_008-ShadowCopyRestoreLog.txt";
  EXPECT_TRUE(endpoint.files.Bytes(L"C:\\Logs\\PC01\\" + kStamp + L"_008-ShadowCopyRestoreLog.txt"));
  const std::optional<std::string> bytes =
      endpoint.files.Bytes(kWorkFolder + L"\\" + kStamp + L"_008-ShadowCopyRestoreLog.txt");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 2), "\xFF\xFE");
  EXPECT_TRUE(Printed(L"Writing results of restoring from shadow copies to " + record));
}

TEST_F(ShadowRestoreRun, WithoutTheOptionOrWithoutHalvernNothingIsLookedUp) {
  // Neither the option alone nor /halvern alone is enough: each of the three sets makes no
  // shadow-copy call and leaves the tool file missing.
  for (const std::vector<std::wstring>& arguments :
       {std::vector<std::wstring>{L"/halvern:true"},
        std::vector<std::wstring>{L"/halvern:true", L"/restoreFromShadowCopies:false"},
        std::vector<std::wstring>{L"/restoreFromShadowCopies:true"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    RunMain(arguments);
    for (const fake::Op op : {fake::Op(fake::ShadowCopiesOp::kList),
                              fake::Op(fake::ShadowCopiesOp::kVolumeOf),
                              fake::Op(fake::ShadowCopiesOp::kInspectFile)})
      EXPECT_EQ(endpoint.faults.Calls(op), 0) << fake::OpName(op);
    EXPECT_FALSE(Printed(L"Restoring deleted files from shadow copies"));
    EXPECT_FALSE(endpoint.files.FileExists(kToolsFile));
  }
}

// Nothing of the shadow copies is a warning: a listing that fails leaves the result as a run
// without the option has it, and the anti-virus file is then looked for as without the option.
TEST_F(ShadowRestoreRun, FailingListingIsNoWarning) {
  // A separate endpoint with the same setup runs without the option, giving the exit code to
  // compare against.
  fake::FakeEndpoint plain;
  InstallSuite(plain);
  DeletedFilesInAShadowCopy(plain);
  const int without = Main(plain.platform(), {L"/halvern:true"});
  endpoint.faults.FailAlways(fake::ShadowCopiesOp::kList,
                             SysError{static_cast<std::int32_t>(0x80041010u), L""});
  EXPECT_EQ(RunMain({L"/halvern:true", L"/restoreFromShadowCopies:true"}), without);
  // Both files count as still missing, so the product-file check reports the anti-virus file
  // missing as it would without the option.
  EXPECT_TRUE(Printed(Counts(0, 2)));
  EXPECT_TRUE(Printed(
      L"ZAV files missing from the program files or common application data directories"));
}

}  // namespace
}  // namespace repair::testing
