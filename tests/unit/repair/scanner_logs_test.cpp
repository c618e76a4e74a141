// The scanner-log analysis over in-memory logs: the log set, detections in every language, the
// alternative All Users paths, the move and deletion passes and their side files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis_views.h"
#include "findings/scanner_logs.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The five side files every run writes, in field order: all detections, moved, moved to restore,
// deleted, deleted to restore.
const AnalysisSideFiles kSide = {L".\\S_001-FalsePosAll.txt", L".\\S_002-FalsePosMoved.txt",
                                 L".\\S_003-ToRestoreMoved.txt", L".\\S_004-FalsePosDeleted.txt",
                                 L".\\S_005-ToRestoreDeleted.txt"};
// Log() joins names onto this folder with a backslash, and console lines quote the joined form,
// e.g. C:\Logs\ZAV.log.
const std::wstring kFolder = L"C:\\Logs";

// The two fixed lines of _001, written out here rather than taken from the code under test.
std::vector<std::wstring> Header() {
  // Every detections side file starts with these two lines, so expected contents are built as
  // With(Header(), detected).
  return {L"Additional information about the applications affected by these files may be "
          L"available here: https://www.zorvan.com/support/field-search.aspx",
          L"Enter the file name only (without the path) into the field on the web page."};
}

// Takes lines by value and appends to that copy, so the caller's vector stays usable afterwards.
// This lets With(deleted, {...}) build the missingFiles expectation while deleted is also compared
// on its own.
std::vector<std::wstring> With(std::vector<std::wstring> lines, const std::vector<std::wstring>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Tests register logs with Log() in the order the analysis should list them, adjust host, then
// call Run() and inspect the Findings, the side files and the console.
class ScannerLogsTest : public ::testing::Test {
 protected:
  // ProgramData starts empty so tests that are not about All Users paths run without one.
  // AllUsersTest sets a real value in SetUp, which runs after this constructor.
  ScannerLogsTest() { host.SetEnv(L"ProgramData", L""); }
  // The log is stored as UTF-16 through Utf16Log and only the bare name is recorded. The order of
  // calls is therefore the listing order Run() hands to the analysis.
  void Log(const std::wstring& name, const std::vector<std::wstring>& lines) {
    host.AddFile(kFolder + L"\\" + name, Utf16Log(lines));
    names.push_back(name);
  }
  // names is passed as the folder listing, so the analysis itself picks out the log set from it;
  // kFolder and kSide are the same in every run.
  Findings Run() { return AnalyseScannerLogs(host.run, kFolder, names, kSide); }
  // Lines found in a side file after the run, read back from the fake endpoint.
  std::vector<std::wstring> Side(const std::wstring& path) { return host.SideLines(path); }

  // Fake filesystem, environment, console and run settings; g_verbose is switched off in several
  // tests so the console holds only non-verbose lines.
  AnalysisEndpoint host;
  std::vector<std::wstring> names;
};

// Only names containing ZAV in upper case are taken: zav.log and Zav.log are dropped, while aZAVb
// and a bare ZAV are kept. The match is therefore a case-sensitive substring test. Results are
// full paths in listing order, and each match logs its bare name.
TEST_F(ScannerLogsTest, LogSetTakesNamesWithUpperCaseZavInListingOrder) {
  const std::vector<std::wstring> set =
      GetZavLogFileNames(host.run, kFolder, {L"b-ZAV.log", L"zav.log", L"Zav.log", L"aZAVb", L"ZAV"});
  EXPECT_THAT(set, ElementsAre(L"C:\\Logs\\b-ZAV.log", L"C:\\Logs\\aZAVb", L"C:\\Logs\\ZAV"));
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Found zav log: b-ZAV.log", L"Found zav log: aZAVb", L"Found zav log: ZAV"));
}

// One log per language, in listing order; every message form found, moved and deleted files
// sorted into the side files.
TEST_F(ScannerLogsTest, AllTenLanguagesInListingOrder) {
  // A detection, then a move of the same file, then a plain scan line that must not count as a
  // detection.
  Log(L"ZAV-en.log", {L"12:00 Virus 'Vyx/A' has been detected in \"C:\\en\\a.exe\".",
                      L"12:01 Infected file \"C:\\en\\a.exe\" has been moved to \"C:\\Q\\en.q\".",
                      L"12:02 Scanning \"C:\\en\\other.exe\" - OK"});
  // Two German word orders for detection. The move line has a stray apostrophe after the closing
  // quote and is still expected to parse as the move of a.exe.
  Log(L"ZAV-de.log", {L"Virus 'Vyx/A' wurde in \"C:\\de\\a.exe\" erkannt.",
                      L"Virus 'Vyx/B' wurde erkannt in \"C:\\de\\b.exe\"",
                      L"Die infizierte Datei \"C:\\de\\a.exe\"' wurde verschoben nach \"C:\\Q\\de.q\".",
                      L"Die infizierte Datei \"C:\\de\\b.exe\" gelöscht."});
  // Single quotes around a detection path are accepted as well as double quotes; the it, es and tw
  // lines rely on this too.
  Log(L"ZAV-fr.log", {L"Le virus 'Vyx/A' a été détectée dans 'C:\\fr\\a.exe'.",
                      L"Le fichier infecté \"C:\\fr\\a.exe\" a été supprimé."});
  Log(L"ZAV-it.log", {L"Rilevato Vyx/A in 'C:\\it\\a.exe'",
                      L"Vyx/B rilevato in 'C:\\it\\b.exe'. Disinfezione non disponibile.",
                      L"Il file infetto \"C:\\it\\a.exe\" è stato spostato in \"C:\\Q\\it.q\".",
                      L"Il file infetto 'C:\\it\\b.exe' è stato cancellato."});
  Log(L"ZAV-es.log", {L"El virus Vyx/A ha sido detectado en 'C:\\es\\a.exe'.",
                      L"Se ha borrado el archivo infectado \"C:\\es\\a.exe\"."});
  Log(L"ZAV-zh-cn.log", {L"在 \"C:\\cn\\a.exe\" 中检测到 Vyx/A",
                         L"感染病毒的文件 \"C:\\cn\\a.exe\" 已经移至 \"C:\\Q\\cn.q\"。"});
  Log(L"ZAV-zh-tw.log", {L"在 'C:\\tw\\a.exe' 偵測到 Vyx/A",
                         L"感染病毒的檔案 \"C:\\tw\\a.exe\" 已經刪除。"});
  Log(L"ZAV-ja.log", {L"Vyx/A が \"C:\\ja\\a.exe\" で検出されました。",
                      L"感染ファイル \"C:\\ja\\a.exe\" は、\"C:\\Q\\ja.q\" に移動されました。"});
  // This log has no detection line. Its deletion of C:\cn\a.exe still counts because detections
  // from all logs are gathered first. That path is therefore expected in both the moved and the
  // deleted lists.
  Log(L"ZAV-cn-del.log", {L"感染病毒的文件\"C:\\cn\\a.exe\"已删除。"});
  // With verbose off, the console should hold only the five lines announcing the side files.
  host.run.g_verbose = false;
  for (const wchar_t* q : {L"C:\\Q\\en.q", L"C:\\Q\\de.q", L"C:\\Q\\it.q", L"C:\\Q\\cn.q", L"C:\\Q\\ja.q"}) host.AddFile(q);

  const Findings f = Run();

  // Detections appear in log order, then line order within each log; C:\cn\a.exe appears only
  // once.
  const std::vector<std::wstring> detected = {
      L"C:\\en\\a.exe", L"C:\\de\\a.exe", L"C:\\de\\b.exe", L"C:\\fr\\a.exe", L"C:\\it\\a.exe",
      L"C:\\it\\b.exe", L"C:\\es\\a.exe", L"C:\\cn\\a.exe", L"C:\\tw\\a.exe", L"C:\\ja\\a.exe"};
  EXPECT_EQ(f.falsePositives.InOrder(), detected);
  EXPECT_EQ(Side(kSide.falsePosAll), With(Header(), detected));
  // Each moved entry is the original path and the quarantine path, each in double quotes and
  // separated by one space.
  const std::vector<std::wstring> moved = {
      L"\"C:\\en\\a.exe\" \"C:\\Q\\en.q\"", L"\"C:\\de\\a.exe\" \"C:\\Q\\de.q\"",
      L"\"C:\\it\\a.exe\" \"C:\\Q\\it.q\"", L"\"C:\\cn\\a.exe\" \"C:\\Q\\cn.q\"",
      L"\"C:\\ja\\a.exe\" \"C:\\Q\\ja.q\""};
  EXPECT_EQ(Side(kSide.falsePosMoved), moved);
  // Identical to the moved list because none of the original paths exists again on the fake
  // filesystem.
  EXPECT_EQ(Side(kSide.toRestoreMoved), moved);
  // Deletions also follow log order: de, fr, it, es, tw, then the second Chinese log last. The en,
  // zh-cn and ja logs delete nothing.
  const std::vector<std::wstring> deleted = {L"C:\\de\\b.exe", L"C:\\fr\\a.exe", L"C:\\it\\b.exe",
                                             L"C:\\es\\a.exe", L"C:\\tw\\a.exe", L"C:\\cn\\a.exe"};
  EXPECT_EQ(Side(kSide.falsePosDeleted), deleted);
  EXPECT_EQ(Side(kSide.toRestoreDeleted), deleted);
  EXPECT_EQ(f.restoreList.size(), 5u);
  EXPECT_EQ(f.restoreList[0], (RestorePair{L"C:\\en\\a.exe", L"C:\\Q\\en.q"}));
  // Deleted ones first, then the moved ones' former paths.
  EXPECT_EQ(f.missingFiles, With(deleted, {L"C:\\en\\a.exe", L"C:\\de\\a.exe", L"C:\\it\\a.exe",
                                           L"C:\\cn\\a.exe", L"C:\\ja\\a.exe"}));
  // All five side files are created, in pass order, even with verbose off.
  EXPECT_EQ(host.Created(), (std::vector<std::wstring>{kSide.falsePosAll, kSide.falsePosMoved,
                                                     kSide.toRestoreMoved, kSide.falsePosDeleted,
                                                     kSide.toRestoreDeleted}));
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Writing false positive detections list to " + kSide.falsePosAll,
                          L"Writing false positive moved list to " + kSide.falsePosMoved,
                          L"Writing false positive moved to restore list to " + kSide.toRestoreMoved,
                          L"Writing false positive deleted list to " + kSide.falsePosDeleted,
                          L"Writing false positive deleted to restore list to " + kSide.toRestoreDeleted));
}

// The family must match in exact case: the lines naming vyx/A and Other/A give no detection.
TEST_F(ScannerLogsTest, OnlyLinesWithTheFamilyInExactCaseAreDetections) {
  Log(L"ZAV.log", {L"Virus 'Other/A' has been detected in \"C:\\x.exe\".",
                   L"Virus 'vyx/A' has been detected in \"C:\\y.exe\".",
                   L"Virus 'Vyx/A' has been detected in \"C:\\z.exe\"."});
  EXPECT_THAT(Run().falsePositives.InOrder(), ElementsAre(L"C:\\z.exe"));
}

// Paths compare exactly: a move in other letter case is a move for another reason; the file
// itself is tested without regard to case.
TEST_F(ScannerLogsTest, VerboseLinesAndLetterCase) {
  // A detection line may lack a timestamp and quotes around the family. The first move names the
  // file in different letter case from its detection.
  Log(L"ZAV.log", {L"Vyx/A has been detected in \"C:\\App\\x.exe\"",
                   L"Infected file \"C:\\app\\X.exe\" has been moved to \"C:\\Q\\1\".",
                   L"Infected file \"C:\\App\\x.exe\" has been moved to \"C:\\Q\\2\".",
                   L"Infected file \"C:\\App\\y.exe\" has been deleted.",
                   L"Infected file \"C:\\App\\x.exe\" has been deleted."});
  // Repeats the constructor's empty ProgramData; the run therefore adds no alternative paths.
  host.SetEnv(L"ProgramData", L"");
  const Findings f = Run();
  // With verbose on, each pass announces the side files it writes before parsing the logs. The
  // move in other case is ignored as another reason, while the exact-case move is found. The
  // deletion of y.exe, which was never detected, is ignored, and the deletion of x.exe is found.
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Found zav log: ZAV.log", L"Parsing false pose from file 'C:\\Logs\\ZAV.log'",
                          L"Writing false positive detections list to " + kSide.falsePosAll,
                          L"Writing false positive moved list to " + kSide.falsePosMoved,
                          L"Writing false positive moved to restore list to " + kSide.toRestoreMoved,
                          L"Parsing files to move from log 'C:\\Logs\\ZAV.log'",
                          L"Ignore file moved for another reason: \"C:\\app\\X.exe\" \"C:\\Q\\1\"",
                          L"Move log line found for: \"C:\\App\\x.exe\" \"C:\\Q\\2\"",
                          L"Writing false positive deleted list to " + kSide.falsePosDeleted,
                          L"Writing false positive deleted to restore list to " + kSide.toRestoreDeleted,
                          L"Parsing deleted files from log 'C:\\Logs\\ZAV.log'",
                          L"Ignore file deleted for another reason: C:\\App\\y.exe",
                          L"Delete log line found for: C:\\App\\x.exe"));
  // Only the exact-case move becomes a restore pair; the deletion of x.exe does not add one.
  EXPECT_THAT(f.restoreList, ElementsAre(RestorePair{L"C:\\App\\x.exe", L"C:\\Q\\2"}));
}

// A file moved twice is recorded twice; one put back by hand is moved but not to restore.
TEST_F(ScannerLogsTest, RepeatedMovesAndFilesPutBackByHand) {
  // a.exe is moved twice, to Q\1 and later Q\3; b.exe is moved once.
  Log(L"ZAV.log", {L"Vyx/A has been detected in \"C:\\a.exe\"", L"Vyx/A has been detected in \"C:\\b.exe\"",
                   L"Infected file \"C:\\a.exe\" has been moved to \"C:\\Q\\1\".",
                   L"Infected file \"C:\\b.exe\" has been moved to \"C:\\Q\\2\".",
                   L"Infected file \"C:\\a.exe\" has been moved to \"C:\\Q\\3\"."});
  // The file reappears in other letter case. Because b.exe then drops out of the restore list, the
  // existence check ignores case.
  host.AddFile(L"c:\\B.EXE");
  const Findings f = Run();
  EXPECT_THAT(Side(kSide.falsePosMoved),
              ElementsAre(L"\"C:\\a.exe\" \"C:\\Q\\1\"", L"\"C:\\b.exe\" \"C:\\Q\\2\"", L"\"C:\\a.exe\" \"C:\\Q\\3\""));
  // b.exe stays in the moved list but is left out of the to-restore list because it exists again.
  EXPECT_THAT(Side(kSide.toRestoreMoved), ElementsAre(L"\"C:\\a.exe\" \"C:\\Q\\1\"", L"\"C:\\a.exe\" \"C:\\Q\\3\""));
  EXPECT_THAT(f.restoreList, ElementsAre(RestorePair{L"C:\\a.exe", L"C:\\Q\\1"}, RestorePair{L"C:\\a.exe", L"C:\\Q\\3"}));
  // a.exe is missing once per move. b.exe is not missing at all.
  EXPECT_THAT(f.missingFiles, ElementsAre(L"C:\\a.exe", L"C:\\a.exe"));
}

// All detections are collected before the move pass: a file moved in an earlier log and
// detected in a later one is found.
TEST_F(ScannerLogsTest, DetectionInALaterLogFindsAMoveInAnEarlierOne) {
  // 1-ZAV.log is listed before 2-ZAV.log, so the move is read in an earlier log than the
  // detection.
  Log(L"1-ZAV.log", {L"Infected file \"C:\\a.exe\" has been moved to \"C:\\Q\\1\"."});
  Log(L"2-ZAV.log", {L"Vyx/A has been detected in \"C:\\a.exe\""});
  EXPECT_THAT(Run().restoreList, ElementsAre(RestorePair{L"C:\\a.exe", L"C:\\Q\\1"}));
}

// Adds a ProgramData folder, the old All Users folder and one log. The log has detections under
// ProgramData in two letter cases and one outside it, plus a move from the old All Users path.
class AllUsersTest : public ScannerLogsTest {
 protected:
  void SetUp() override {
    host.SetEnv(L"ProgramData", L"C:\\ProgramData");
    // Whether alternative paths are added depends on this folder existing;
    // WithoutTheOldFolderNothingIsAdded removes it again.
    host.AddFolder(ALL_USERS_PATH);
    Log(L"ZAV.log", {L"Vyx/A has been detected in \"C:\\ProgramData\\App\\x.exe\"",
                     L"Vyx/A has been detected in \"C:\\Other\\y.exe\"",
                     L"Vyx/A has been detected in \"c:\\programdata\\App\\z.exe\"",
                     L"Infected file \"C:\\Documents and Settings\\All Users\\App\\x.exe\" has been moved to \"C:\\Q\\1\"."});
  }
};

TEST_F(AllUsersTest, AlternativePathsFollowAllDetectionsAndAreAccepted) {
  host.run.g_verbose = false;
  const Findings f = Run();
  // One alternative path appears after all three original detections, and the move from it is
  // accepted as a restore pair.
  EXPECT_THAT(f.falsePositives.InOrder(),
              ElementsAre(L"C:\\ProgramData\\App\\x.exe", L"C:\\Other\\y.exe", L"c:\\programdata\\App\\z.exe",
                          L"C:\\Documents and Settings\\All Users\\App\\x.exe"));
  // Six lines: the two fixed lines plus four paths, so the alternative is written to the side file
  // as well.
  EXPECT_EQ(Side(kSide.falsePosAll).size(), 6u);
  EXPECT_THAT(f.restoreList,
              ElementsAre(RestorePair{L"C:\\Documents and Settings\\All Users\\App\\x.exe", L"C:\\Q\\1"}));
}

TEST_F(AllUsersTest, WithoutTheOldFolderNothingIsAdded) {
  // Without the old folder, no alternative is added and a warning is the first console line even
  // with verbose off.
  host.endpoint.files.Remove(ALL_USERS_PATH);
  host.run.g_verbose = false;
  const Findings f = Run();
  EXPECT_EQ(f.falsePositives.InOrder().size(), 3u);
  EXPECT_EQ(host.Console()[0], L"Files moved from the INFECTED folder cannot be restored in this version");
}

TEST_F(AllUsersTest, WhenProgramDataIsTheOldFolderNothingIsAdded) {
  // When ProgramData already names the old folder, no alternative path is added either.
  host.SetEnv(L"ProgramData", ALL_USERS_PATH);
  EXPECT_EQ(Run().falsePositives.InOrder().size(), 3u);
}

TEST_F(ScannerLogsTest, EmptyLogSetWritesTheFixedLinesOnly) {
  // No listed name contains ZAV, so the log set is empty; readme.txt does not exist on the fake
  // filesystem.
  names = {L"readme.txt"};
  const Findings f = Run();
  // Even with no logs, the detections side file gets its two fixed lines.
  EXPECT_EQ(Side(kSide.falsePosAll), Header());
  EXPECT_EQ(FalsePosAllHeader(), Header());
  // The four other side files hold no lines.
  for (const std::wstring* path : {&kSide.falsePosMoved, &kSide.toRestoreMoved, &kSide.falsePosDeleted,
                                   &kSide.toRestoreDeleted}) {
    EXPECT_THAT(Side(*path), IsEmpty());
  }
  EXPECT_THAT(f.restoreList, IsEmpty());
  EXPECT_THAT(f.missingFiles, IsEmpty());
}

// A log that cannot be opened or is not UTF-16LE yields nothing; the others are still read.
TEST_F(ScannerLogsTest, UnreadableAndForeignLogsYieldNothing) {
  // Registered and then removed, so the name is listed but opening the log fails.
  Log(L"ZAV-missing.log", {});
  host.endpoint.files.Remove(kFolder + L"\\ZAV-missing.log");
  // The name is listed directly and the file holds narrow bytes rather than Utf16Log output. Its
  // detection line therefore must not count.
  names.push_back(L"ZAV-ansi.log");
  host.AddFile(kFolder + L"\\ZAV-ansi.log", "Vyx/A has been detected in \"C:\\ansi.exe\"\r\n");
  Log(L"ZAV.log", {L"Vyx/A has been detected in \"C:\\a.exe\""});
  // Only the readable log's detection survives, and the run goes on past both failures.
  EXPECT_THAT(Run().falsePositives.InOrder(), ElementsAre(L"C:\\a.exe"));
}

// ---------------------------------------------------------------------------------------------
// Logs only from administrators: who wrote a log is what its open handle shows.
struct WriterCase {
  // Becomes the test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Owner SID string set on ZAV-2.log; empty models an owner that cannot be read.
  std::wstring owner;
  // Hard-link count set on ZAV-2.log; 2 makes it one of two names for the same file.
  std::uint32_t links;
  bool reparsePoint;
  // Whether ZAV-2.log is expected to be analysed in this case.
  bool read;
};

class LogWriterTest : public ScannerLogsTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(LogWriterTest, OnlyAnAdministratorsLogIsRead) {
  const WriterCase& c = GetParam();
  // ZAV-1.log keeps the default owner and is read in every case. It supplies the detection and
  // move of a.exe.
  Log(L"ZAV-1.log", {L"Vyx/A has been detected in \"C:\\a.exe\"",
                     L"Infected file \"C:\\a.exe\" has been moved to \"C:\\Q\\1\"."});
  Log(L"ZAV-2.log", {L"Vyx/A has been detected in \"C:\\b.exe\"",
                     L"Infected file \"C:\\b.exe\" has been deleted."});
  // Only this log receives the case's owner, link count and reparse flag.
  const std::wstring planted = kFolder + L"\\ZAV-2.log";
  host.endpoint.files.SetOwner(planted, c.owner);
  host.endpoint.files.SetLinkCount(planted, c.links);
  host.endpoint.files.SetReparsePoint(planted, c.reparsePoint);
  host.run.g_verbose = false;

  const Findings f = Run();
  const std::wstring skipped = L"Skipped scanner log not written by an administrator: " + planted;
  if (c.read) {
    // When read, b.exe is detected and deleted. missingFiles lists deleted files before moved
    // ones, so b.exe comes first.
    EXPECT_THAT(f.falsePositives.InOrder(), ElementsAre(L"C:\\a.exe", L"C:\\b.exe"));
    EXPECT_THAT(f.missingFiles, ElementsAre(L"C:\\b.exe", L"C:\\a.exe"));
    EXPECT_THAT(host.Console(), ::testing::Not(::testing::Contains(skipped)));
  } else {
    // Nothing of it counts, in any pass, and one line (not verbose) says why, once.
    EXPECT_THAT(f.falsePositives.InOrder(), ElementsAre(L"C:\\a.exe"));
    // Only a.exe's move remains; b.exe's deletion is not counted.
    EXPECT_THAT(f.missingFiles, ElementsAre(L"C:\\a.exe"));
    const std::vector<std::wstring> console = host.Console();
    ASSERT_FALSE(console.empty());
    // The skip line is the first console line and appears exactly once, although the detection,
    // move and deletion passes all go over the log set.
    EXPECT_EQ(console.front(), skipped);
    EXPECT_EQ(std::count(console.begin(), console.end(), skipped), 1);
  }
  // Every handle opened on a log, whether skipped or read, must be closed by the end of the run.
  EXPECT_EQ(host.endpoint.files.OpenHandles(), 0);
}

// Owners of the cases named System, Administrators and TrustedInstaller, plus the run's own
// account, are read. Another user, the Users group and an unreadable owner are skipped. A hard
// link with two links is skipped despite its owner, and so is a reparse point owned by
// Administrators.
INSTANTIATE_TEST_SUITE_P(
    Writers, LogWriterTest,
    ::testing::Values(
        WriterCase{"System", L"S-1-5-18", 1, false, true},
        WriterCase{"Administrators", L"S-1-5-32-544", 1, false, true},
        WriterCase{"TrustedInstaller",
                   L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", 1, false,
                   true},
        WriterCase{"TheRunsOwnAccount", fake::FakeProcesses::kAdminAccount, 1, false, true},
        WriterCase{"AnotherUser", L"S-1-5-21-1-2-3-1001", 1, false, false},
        WriterCase{"UsersGroup", L"S-1-5-32-545", 1, false, false},
        WriterCase{"OwnerUnreadable", L"", 1, false, false},
        // A hard link carries its target's owner: an administrator's file under a user's name.
        WriterCase{"HardLinkToAnAdministratorsFile", L"S-1-5-18", 2, false, false},
        WriterCase{"SymbolicLink", L"S-1-5-32-544", 1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths from log lines are local absolute paths or the line counts as not matching, in every
// table and in either field of a move.
TEST_F(ScannerLogsTest, LinesWithPathsThatAreNotLocalAbsoluteAreNoMatch) {
  // Covers a UNC share, a bare name, two device prefixes, a dot-dot segment, a stream suffix, a
  // root-relative path and a drive-relative path.
  const std::vector<std::wstring> bad = {L"\\\\attacker\\share\\a.exe", L"a.exe",
                                         L"\\\\?\\C:\\a.exe", L"\\\\.\\C:\\a.exe",
                                         L"C:\\x\\..\\a.exe", L"C:\\a.exe:stream",
                                         L"\\a.exe", L"C:a.exe"};
  // One good detection ensures the log is read and gives a baseline result.
  std::vector<std::wstring> lines = {L"Vyx/A has been detected in \"C:\\good.exe\""};
  // Each bad path is placed in all four slots: detection, move target, move source and deleted
  // file.
  for (const std::wstring& path : bad) {
    lines.push_back(L"Vyx/A has been detected in \"" + path + L"\"");
    lines.push_back(L"Infected file \"C:\\good.exe\" has been moved to \"" + path + L"\".");
    lines.push_back(L"Infected file \"" + path + L"\" has been moved to \"C:\\Q\\1\".");
    lines.push_back(L"Infected file \"" + path + L"\" has been deleted.");
  }
  Log(L"ZAV.log", lines);
  const Findings f = Run();
  // Only the good detection survives. A move of good.exe to a bad target yields no restore pair.
  EXPECT_THAT(f.falsePositives.InOrder(), ElementsAre(L"C:\\good.exe"));
  EXPECT_THAT(f.restoreList, IsEmpty());
  // Nothing is missing: deletions of bad paths do not count, and good.exe has no valid move.
  EXPECT_THAT(f.missingFiles, IsEmpty());
  // Not even "for another reason": such a line is no move or deletion line at all.
  for (const std::wstring& line : host.Console()) {
    // Prints the offending console line if the check fails.
    EXPECT_EQ(line.find(L"Ignore file"), std::wstring::npos) << std::string(line.begin(), line.end());
  }
}

}  // namespace
}  // namespace repair::findings::testing
