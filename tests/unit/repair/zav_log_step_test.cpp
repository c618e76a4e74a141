// Step 16 wired into the main sequence on the fake endpoint: scanner logs in several languages,
// the side files _001 to _007 line by line, moved files copied back (never through a planted
// link), the installer's data in the 64-bit view, and the log collection of every side file.
#include <algorithm>
#include <functional>

#include "findings/installer_database.h"
#include "frame/main_flow.h"
#include "suite_endpoint.h"
#include "text/text_encoding.h"

namespace repair::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Folder that the scan-log step reads. DamagedEndpoint puts three .log files here, and
// AMissingLogFolderGivesTheErrorAndSideFilesWithTheirFixedLinesOnly removes the folder.
const std::wstring kLogFolder = L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs";
// Prefix of every side file name in kWorkFolder. LogPathCopiesEverySideFileByteForByte expects the
// collected copies in a PC01 subfolder of the log path.
const std::wstring kStamp = L"2012-9-9_21-5-3_#PC01#";
const std::wstring kMovedA = L"C:\\Program Files\\Tools\\a.dll";          // moved, missing
const std::wstring kMovedB = L"C:\\ProgramData\\Shared\\b.exe";           // moved, missing
const std::wstring kDeleted = L"C:\\Program Files\\Tools\\c.dll";         // deleted, missing
// Quarantine copies that the logs name as move targets. After a restore, the test requires
// kQuarantineA to still exist.
const std::wstring kQuarantineA = L"C:\\ProgramData\\Zorvan\\Quarantine\\1.vyx";
const std::wstring kQuarantineB = L"C:\\ProgramData\\Zorvan\\Quarantine\\2.vyx";
// The German log gives this old name as the source of the move of b.exe. So this name, not
// kMovedB, appears in the move records and is the file restored, while kMovedB only shows up in
// the detection list.
const std::wstring kAllUsersB = L"C:\\Documents and Settings\\All Users\\Shared\\b.exe";
// Owner given to the planted links in PlantedLinkIsNotWrittenThrough, in place of the owner of the
// system's All Users link.
const std::wstring kUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";
// The registry keys use CompGuidAsCompId of this value, but _007 prints it unchanged as the
// product code.
const std::wstring kProduct = L"{11111111-2222-3333-4444-555555555555}";
const std::wstring kComponent = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// Writes a byte order mark, then each line with CR LF appended. For example, {L"a"} gives FF FE 61
// 00 0D 00 0A 00, and an empty list gives only the two mark bytes.
std::string Utf16Log(const std::vector<std::wstring>& lines) {
  std::string bytes = "\xFF\xFE";
  for (const std::wstring& line : lines) bytes += EncodeUtf16Le(line + L"\r\n");
  return bytes;
}

// An endpoint the false positive hit: an English and a German log, the moved copies in the
// quarantine folder, the system's "All Users" link, Windows Installer data naming a component in
// the folder of the deleted file.
void DamagedEndpoint(fake::FakeEndpoint& e) {
  InstallSuite(e);
  e.system.SetEnv(L"ProgramData", L"C:\\ProgramData");
  e.files.AddLink(L"C:\\Documents and Settings\\All Users", L"S-1-5-18");
  // Two lines name a different family ('Other/Thing' and its move to C:\q\9.vyx). Neither path
  // appears in any expected side file, so only the Vyx entries are kept.
  e.files.AddFile(kLogFolder + L"\\ZAV_scan_en.log",
                  Utf16Log({L"Virus 'Vyx/Agent.A' has been detected in \"" + kMovedA + L"\".",
                            L"Virus 'Vyx/Agent.A' has been detected in \"" + kDeleted + L"\".",
                            L"Virus 'Other/Thing' has been detected in \"C:\\x\\y.exe\".",
                            L"Infected file \"" + kMovedA + L"\" has been moved to \"" +
                                kQuarantineA + L"\".",
                            L"Infected file \"C:\\x\\y.exe\" has been moved to \"C:\\q\\9.vyx\"."}));
  // The move line has a stray apostrophe after the closing quote and must still parse. kDeleted
  // appears in both logs but once in _001 and in _004.
  e.files.AddFile(kLogFolder + L"\\ZAV_scan_de.log",
                  Utf16Log({L"Virus 'Vyx/Agent.B' wurde in \"" + kMovedB + L"\" erkannt",
                            L"Die infizierte Datei \"" + kAllUsersB +
                                L"\"' wurde verschoben nach \"" + kQuarantineB + L"\".",
                            L"Die infizierte Datei \"" + kDeleted + L"\" gel\u00f6scht."}));
  // Its line names no complete family, and C:\n is in no expected side file.
  e.files.AddFile(kLogFolder + L"\\notes.log", Utf16Log({L"Vyx/ has been detected in \"C:\\n\""}));
  // Distinct contents let the test tell each restored file by its bytes.
  e.files.AddFile(kQuarantineA, "bytes of a");
  e.files.AddFile(kQuarantineB, "bytes of b");
  // kMovedA and kDeleted share this folder, so both match the installer component path tool.exe
  // below.
  e.files.AddFolder(L"C:\\Program Files\\Tools");
  e.files.AddFolder(L"C:\\ProgramData\\Shared");
  // The fake does not resolve links: the old name's folder stands on its own.
  e.files.AddFolder(L"C:\\Documents and Settings\\All Users\\Shared");
  // The component maps the product to a file in the Tools folder. The DisplayName holds quotes,
  // which _007 must double as CSV escaping ("Tools ""Pro""").
  const std::wstring base = findings::INSTALLER_USER_DATA_KEY;
  e.registry.SetString(RegistryView::k64,
                       base + L"\\S-1-5-18\\Components\\" + findings::CompGuidAsCompId(kComponent),
                       findings::CompGuidAsCompId(kProduct), L"C:\\Program Files\\Tools\\tool.exe");
  e.registry.SetString(RegistryView::k64,
                       base + L"\\S-1-5-18\\Products\\" + findings::CompGuidAsCompId(kProduct) +
                           L"\\InstallProperties",
                       L"DisplayName", L"Tools \"Pro\"");
}

// The logs are read in the folder's listing order: the German one first.
const std::wstring kRecordA = L"\"" + kMovedA + L"\" \"" + kQuarantineA + L"\"";
// Records quote the former path and the quarantine path, separated by one space. _002, _003 and
// the restore all list B before A because the German log is read first.
const std::wstring kRecordB = L"\"" + kAllUsersB + L"\" \"" + kQuarantineB + L"\"";
// Two fixed lines come first, then paths: kMovedB, kMovedA and kDeleted from detections (kDeleted
// only once), and kAllUsersB, known only from a move line, last.
const TextLines kFalsePosAll = {
    L"Additional information about the applications affected by these files may be available "
    L"here: https://www.zorvan.com/support/field-search.aspx",
    L"Enter the file name only (without the path) into the field on the web page.", kMovedB,
    kMovedA, kDeleted, kAllUsersB};

// One parameterized run of Main against DamagedEndpoint.
struct StepCase {
  const char* name;
  std::vector<std::wstring> arguments;
  // Runs after DamagedEndpoint so it can override what that set up. It may be null.
  std::function<void(fake::FakeEndpoint&)> prepare;
  // Side file suffix -> lines; a suffix mapped to nothing must not exist.
  std::vector<std::pair<std::wstring, std::optional<TextLines>>> sideFiles;
  bool restored;                  // kMovedA and kAllUsersB are back
  std::wstring endOfAnalysisLine;  // printed by the step
};
// Lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class AnalysisStep : public RepairTest, public ::testing::WithParamInterface<StepCase> {};

// If the file is absent, returns the single line "<missing>" so that a list comparison fails
// readably. Otherwise it checks the byte order mark, decodes the rest and splits it on CR LF. An
// empty body gives no lines.
TextLines SideFileLines(fake::FakeEndpoint& e, const std::wstring& suffix) {
  const std::optional<std::string> bytes = e.files.Bytes(kWorkFolder + L"\\" + kStamp + suffix);
  if (!bytes) return {L"<missing>"};
  EXPECT_EQ(bytes->substr(0, 2), "\xFF\xFE");
  const std::wstring text = DecodeUtf16Le(bytes->substr(2));
  TextLines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(L"\r\n", start);
    // Text after the last CR LF fails here and is dropped from the result.
    EXPECT_NE(end, std::wstring::npos) << "a line without CR LF";
    if (end == std::wstring::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST_P(AnalysisStep, WritesTheSideFilesAndActsOnThem) {
  const StepCase& c = GetParam();
  fake::FakeEndpoint e;
  DamagedEndpoint(e);
  if (c.prepare) c.prepare(e);
  // Main returns 0 in every case, even when restores are refused.
  EXPECT_EQ(Main(e.platform(), c.arguments), 0);
  // An entry without lines asserts that the file was not created.
  for (const auto& [suffix, lines] : c.sideFiles) {
    // The narrowing copy is sufficient because every suffix is ASCII.
    SCOPED_TRACE(std::string(suffix.begin(), suffix.end()));
    if (lines) {
      EXPECT_THAT(SideFileLines(e, suffix), ElementsAreArray(*lines));
    } else {
      EXPECT_FALSE(e.files.FileExists(kWorkFolder + L"\\" + kStamp + suffix));
    }
  }
  // Both moved files come back together or neither does.
  EXPECT_EQ(e.files.Bytes(kMovedA).has_value(), c.restored);
  EXPECT_EQ(e.files.Bytes(kAllUsersB).has_value(), c.restored);
  if (c.restored) {
    // value_or keeps a missing file a plain mismatch instead of an exception.
    EXPECT_EQ(e.files.Bytes(kMovedA).value_or(""), "bytes of a");
    EXPECT_EQ(e.files.Bytes(kAllUsersB).value_or(""), "bytes of b");
  }
  // A restore copies out of quarantine and leaves the source in place.
  EXPECT_TRUE(e.files.FileExists(kQuarantineA));  // the moved copies stay
  // Deleted files are only reported and are never recreated.
  EXPECT_FALSE(e.files.FileExists(kDeleted));
  EXPECT_THAT(e.system.Lines(), Contains(c.endOfAnalysisLine));
  // The step must close every file handle and release every folder it held.
  EXPECT_EQ(e.files.OpenHandles(), 0);
  EXPECT_EQ(e.files.HeldFolders(), 0);
}

// These five depend only on the logs, so every case expects the same content.
const std::vector<std::pair<std::wstring, std::optional<TextLines>>> kFirstFive = {
    {L"_001-FalsePosAll.txt", kFalsePosAll},
    {L"_002-FalsePosMoved.txt", TextLines{kRecordB, kRecordA}},
    {L"_003-ToRestoreMoved.txt", TextLines{kRecordB, kRecordA}},
    {L"_004-FalsePosDeleted.txt", TextLines{kDeleted}},
    {L"_005-ToRestoreDeleted.txt", TextLines{kDeleted}}};

// Appends the case-specific entries after kFirstFive. Each case's entries are checked in list
// order.
std::vector<std::pair<std::wstring, std::optional<TextLines>>> With(
    std::vector<std::pair<std::wstring, std::optional<TextLines>>> more) {
  auto all = kFirstFive;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Each moved file gets one block in _006: separator, two existence checks, outcome.
TextLines MoveBackBlock(const std::wstring& former, const std::wstring& movedTo,
                        const std::wstring& outcome) {
  return {L"---", L"Check if original file exists: '" + former + L"'",
          L"Check if source file exists: '" + movedTo + L"'", outcome};
}

// Outcome line expected for each restore whose target path passes through a planted link.
const std::wstring kRefused =
    L"Failed to move back file: Error=4395 : The object manager encountered a reparse point "
    L"while retrieving an object.";

// With no arguments, only _001 to _005 are written. /halvern:true adds _006 and the restore.
// /restoreMovedFiles:false suppresses both. /checkAffectedProducts:true adds _007, listing deleted
// files before moved ones.
INSTANTIATE_TEST_SUITE_P(
    Runs, AnalysisStep,
    ::testing::Values(
        StepCase{"PlainRunReportsOnly", {}, nullptr,
                 With({{L"_006-MoveBackLog.txt", std::nullopt},
                       {L"_007-AffectedProducts.txt", std::nullopt}}),
                 false, L"There are files to move back"},
        StepCase{"RepairRestoresMovedFiles", {L"/halvern:true"}, nullptr,
                 With({{L"_006-MoveBackLog.txt",
                        MoveBackBlock(kAllUsersB, kQuarantineB, L"Original file was restored") +
                            MoveBackBlock(kMovedA, kQuarantineA, L"Original file was restored")},
                       {L"_007-AffectedProducts.txt", std::nullopt}}),
                 true, L"Restoring moved files"},
        StepCase{"RestoreTurnedOff", {L"/halvern:true", L"/restoreMovedFiles:false"}, nullptr,
                 With({{L"_006-MoveBackLog.txt", std::nullopt}}), false,
                 L"There are files to move back"},
        StepCase{"AffectedProductsBeforeTheRestore",
                 {L"/halvern:true", L"/checkAffectedProducts:true"}, nullptr,
                 With({{L"_007-AffectedProducts.txt",
                        TextLines{L"File name,Product name,Product code",
                                  // deleted files first, then moved ones, by folder
                                  L"\"" + kDeleted + L"\",\"Tools \"\"Pro\"\"\"," + kProduct,
                                  L"\"" + kMovedA + L"\",\"Tools \"\"Pro\"\"\"," + kProduct,
                                  L"\"" + kAllUsersB + L"\",unknown,unknown"}},
                       {L"_006-MoveBackLog.txt",
                        MoveBackBlock(kAllUsersB, kQuarantineB, L"Original file was restored") +
                            MoveBackBlock(kMovedA, kQuarantineA, L"Original file was restored")}}),
                 true, L"Restoring moved files"},
        StepCase{"PlantedLinkIsNotWrittenThrough", {L"/halvern:true"},
                 [](fake::FakeEndpoint& e) {
                   // The links replace the target folders of both moved files, so both restores
                   // are refused. Neither file appears, and the quarantine copies stay.
                   e.files.AddLink(L"C:\\Program Files\\Tools", kUser);
                   e.files.AddLink(L"C:\\Documents and Settings\\All Users\\Shared", kUser);
                 },
                 With({{L"_006-MoveBackLog.txt",
                        MoveBackBlock(kAllUsersB, kQuarantineB, kRefused) +
                            MoveBackBlock(kMovedA, kQuarantineA, kRefused)}}),
                 false, L"Restoring moved files"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairTest, AnUnreadableLogFolderSettingWritesNoSideFile) {
  // Without LogDir in the 32-bit view, the step stops before any side file and never reaches its
  // "No other files" message.
  endpoint.registry.DeleteValue(RegistryView::k32, kZavKey, L"LogDir");
  EXPECT_EQ(RunMain({L"/halvern:true", L"/checkAffectedProducts:true"}), 0);
  EXPECT_THAT(Lines(), Contains(L"Failed to read ZAV log path from the registry"));
  EXPECT_THAT(Lines(), Not(Contains(L"No other files need to be moved back")));
  EXPECT_FALSE(endpoint.files.FileExists(kWorkFolder + L"\\" + kStamp + L"_001-FalsePosAll.txt"));
}

TEST_F(RepairTest, AMissingLogFolderGivesTheErrorAndSideFilesWithTheirFixedLinesOnly) {
  // Removing the folder makes the step print error 3. _001 then holds only its two fixed lines,
  // and _002 to _005 exist but are empty.
  endpoint.files.Remove(L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Logs");
  EXPECT_EQ(RunMain({}), 0);
  const TextLines error =
      ErrorLines(L"3", L"The system cannot find the path specified.");
  // std::search requires the error lines to appear consecutively and in order.
  EXPECT_NE(std::search(Lines().begin(), Lines().end(), error.begin(), error.end()), Lines().end());
  EXPECT_THAT(SideFileLines(endpoint, L"_001-FalsePosAll.txt"),
              ElementsAreArray(TextLines(kFalsePosAll.begin(), kFalsePosAll.begin() + 2)));
  for (const wchar_t* suffix : {L"_002-FalsePosMoved.txt", L"_003-ToRestoreMoved.txt",
                                L"_004-FalsePosDeleted.txt", L"_005-ToRestoreDeleted.txt"}) {
    EXPECT_THAT(SideFileLines(endpoint, suffix), IsEmpty());
  }
  EXPECT_THAT(Lines(), Contains(L"No other files need to be moved back"));
}

// Every side file of the run is collected, byte for byte.
TEST_F(RepairTest, LogPathCopiesEverySideFileByteForByte) {
  // A separate endpoint is used so that DamagedEndpoint's logs and quarantine supply real side
  // file content.
  fake::FakeEndpoint e;
  DamagedEndpoint(e);
  // The log path folder must exist before Main collects into it.
  e.files.AddFolder(L"C:\\Logs");
  EXPECT_EQ(Main(e.platform(), {L"/halvern:true", L"/checkAffectedProducts:true",
                                L"/logPath:C:\\Logs"}),
            0);
  const std::vector<std::wstring> names = {
      L"_001-FalsePosAll.txt",     L"_002-FalsePosMoved.txt",   L"_003-ToRestoreMoved.txt",
      L"_004-FalsePosDeleted.txt", L"_005-ToRestoreDeleted.txt", L"_007-AffectedProducts.txt",
      L"_006-MoveBackLog.txt"};
  // Guards against the loop passing vacuously.
  ASSERT_FALSE(names.empty());
  for (const std::wstring& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    const std::optional<std::string> written = e.files.Bytes(kWorkFolder + L"\\" + kStamp + name);
    ASSERT_TRUE(written.has_value());
    // More than the two byte-order-mark bytes, so each written file holds at least one line.
    ASSERT_GT(written->size(), 2u);
    // The collected copy sits in the PC01 subfolder under the same name and must match exactly.
    EXPECT_EQ(e.files.Bytes(L"C:\\Logs\\PC01\\" + kStamp + name), written);
  }
}

}  // namespace
}  // namespace repair::testing
