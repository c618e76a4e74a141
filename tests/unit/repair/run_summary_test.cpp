// The run's summaries and endings: the JSON summary's size limits and cut lists, the summary
// line, the registry marker, the console log the program writes itself and its copies, /logPath
// on every ending, the management extension's folder, detect mode and the detailed exit codes.
#include <algorithm>
#include <string>
#include <vector>

#include "frame/main_flow.h"
#include "run/run_record.h"
#include "run/run_summary.h"
#include "suite_endpoint.h"
#include "text/text_encoding.h"

namespace repair::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The search resumes one character after each match, so overlapping matches count. For example,
// "aa" is found 3 times in "aaaa".
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The JSON summary on its own.

RunRecord PlainRecord() {
  // The baseline record has the fields every summary prints. Each test changes only the fields it
  // checks.
  RunRecord r;
  r.toolVersion = L"6.1";
  r.computer = L"PC0147";
  r.startedUtc = L"2026-12-13T05:41:07Z";
  r.durationMs = 48210;
  r.serviceAtStart = r.serviceAtEnd = ServiceSummary::kRunning;
  r.updateLocation = LocationKind::kWeb;
  return r;
}

TEST(RunSummaryJson, HoldsEveryFieldInItsOrder) {
  RunRecord r = PlainRecord();
  // The expected JSON below fixes the key order and the closing "\r\n". Fields left unset still
  // appear with their defaults: moved failed 0, updateTriggered false, trayMonitor "skipped",
  // needsRepair null.
  r.result = 1;
  r.warning = true;
  r.failedStep = RunStep::kProductFiles;
  r.falsePositives = 12;
  r.movedRestored = 9;
  r.deletedStillMissing = 3;
  r.missingFiles = {L"C:\\Program Files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zweb.dll",
                    L"C:\\Program Files\\Zorvan\\Remote Management System\\rmsagent.exe"};
  // The last two numbers of each product triple appear in the JSON as "restored" and "failed"
  // under productFiles.
  r.zau = {true, 4, 0};
  r.zav = {true, 1, 1};
  r.rms = {true, 0, 1};
  r.installerRepair = InstallerOutcome::kRepaired;
  // 3010 is written as a plain number inside installerRepair, next to the outcome "repaired".
  r.msiexecCode = 3010;
  r.rebootNeeded = true;
  r.affectedProducts = {L"Zorvan Anti-Virus", L"Zorvan Remote Management System"};
  EXPECT_EQ(SummaryJson(r),
            "{\"schemaVersion\":1,\"toolVersion\":\"6.1\",\"computer\":\"PC0147\","
            "\"startedUtc\":\"2026-12-13T05:41:07Z\",\"durationMs\":48210,\"mode\":\"repair\","
            "\"result\":1,\"warning\":true,\"failedStep\":\"productFiles\","
            "\"service\":{\"atStart\":\"running\",\"atEnd\":\"running\"},\"falsePositives\":12,"
            "\"moved\":{\"restored\":9,\"failed\":0},\"deleted\":{\"stillMissing\":3},"
            "\"missingFiles\":{\"count\":2,\"list\":[\"C:\\\\Program Files\\\\Zorvan\\\\Zorvan "
            "Anti-Virus\\\\Web Intelligence\\\\zweb.dll\",\"C:\\\\Program Files\\\\Zorvan\\\\Remote "
            "Management System\\\\rmsagent.exe\"],\"truncated\":false},"
            "\"productFiles\":{\"ZAU\":{\"restored\":4,\"failed\":0},\"ZAV\":{\"restored\":1,"
            "\"failed\":1},\"RMS\":{\"restored\":0,\"failed\":1}},"
            "\"installerRepair\":{\"outcome\":\"repaired\",\"msiexecCode\":3010},"
            "\"rebootNeeded\":true,\"updateTriggered\":false,\"trayMonitor\":\"skipped\","
            "\"affectedProducts\":{\"count\":2,\"list\":[\"Zorvan Anti-Virus\",\"Zorvan Remote "
            "Management System\"],\"truncated\":false},\"updateLocation\":\"web\","
            "\"needsRepair\":null}\r\n");
}

TEST(RunSummaryJson, TextIsEscapedAndEncodedAsUtf8) {
  struct Case {
    std::wstring text;
    std::string json;
  };
  const Case cases[] = {
      {L"C:\\a\"b", "\"C:\\\\a\\\"b\""},
      {L"tab\there\r\n", "\"tab\\there\\r\\n\""},
      {std::wstring(L"bell") + wchar_t(7) + wchar_t(0x7F), "\"bell\\u0007\\u007f\""},
      {L"Zorvan \u00DCn\u00EFcode \u4E2D\u6587", "\"Zorvan \xC3\x9Cn\xC3\xAF" "code \xE4\xB8\xAD\xE6\x96\x87\""},
      {std::wstring(1, wchar_t(0xD800)) + L"x", "\"\xEF\xBF\xBDx\""},  // a lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

// Long paths and many files: the line stays within 4,096 bytes, the lists are cut from their
// ends (missing files first), never shortened within an entry, and cut no more than needed.
TEST(RunSummaryJson, CutsItsListsToFit) {
  struct Case {
    const char* name;
    std::size_t missing;
    std::size_t pathChars;
    std::size_t affected;
    std::size_t nameChars;
  };
  // The cases cover a list that fits, many entries, long entries, a single path longer than the
  // whole size limit (so it can never be kept), and both lists cut at once.
  const Case cases[] = {
      {"FitsWhole", 10, 60, 3, 20},
      {"ManyFiles", 5000, 60, 3, 20},
      {"LongPaths", 40, 1000, 2, 20},
      {"OnePathLongerThanTheLine", 1, 5000, 1, 20},
      {"ManyProductsToo", 300, 80, 400, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = PlainRecord();
    for (std::size_t i = 0; i < c.missing; ++i) {
      // Each path begins with a fixed prefix containing a non-ASCII letter and its index, then is
      // padded with 'x' to pathChars. With 60 characters, "C:\Program Files\Zorvan\Ä0\" takes 27
      // and the rest is 'x'. The non-ASCII letter also marks each kept path.
      std::wstring path = L"C:\\Program Files\\Zorvan\\\u00C4" + std::to_wstring(i) + L"\\";
      path.resize(c.pathChars, L'x');
      r.missingFiles.push_back(path);
    }
    for (std::size_t i = 0; i < c.affected; ++i) {
      // Names start with "Product " and are padded with 'p', so the "\"Product " count further
      // down finds exactly the kept product entries.
      std::wstring name = L"Product " + std::to_wstring(i) + L" ";
      name.resize(c.nameChars, L'p');
      r.affectedProducts.push_back(name);
    }
    const std::string json = SummaryJson(r);
    // The whole output, including its line end, must fit in kSummaryMaxBytes.
    EXPECT_LE(json.size(), kSummaryMaxBytes);
    // The line end is the only newline and comes last. Escaping keeps embedded line breaks out.
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    // The counts always give the full totals, even when the lists beside them are cut.
    EXPECT_THAT(json, HasSubstr("\"missingFiles\":{\"count\":" + std::to_string(c.missing) + ","));
    EXPECT_THAT(json,
                HasSubstr("\"affectedProducts\":{\"count\":" + std::to_string(c.affected) + ","));
    // Kept entries are whole, and they are the first ones.
    const std::size_t keptMissing = Count(json, "\\\\Zorvan\\\\\xC3\x84");
    const std::size_t keptAffected = Count(json, "\"Product ");
    // The kept paths must be the first ones, whole and in order.
    for (std::size_t i = 0; i < keptMissing; ++i) {
      EXPECT_THAT(json, HasSubstr(JsonString(r.missingFiles[i])));
    }
    // Each cut list carries exactly one "truncated":true, and a list kept whole carries none.
    EXPECT_EQ(Count(json, "\"truncated\":true"),
              (keptMissing < c.missing ? 1u : 0u) + (keptAffected < c.affected ? 1u : 0u));
    if (keptAffected < c.affected) {
      // Missing files are cut first. If product names had to be cut too, no path may remain.
      EXPECT_EQ(keptMissing, 0u);  // missing files went first
    }
    // One more entry would not have fitted.
    if (keptMissing < c.missing && keptAffected == c.affected) {
      // Adding the next path, plus a comma if some path is already kept, would go over the limit.
      // This proves the cut removed no more than it had to.
      EXPECT_GT(json.size() + JsonString(r.missingFiles[keptMissing]).size() + (keptMissing ? 1 : 0),
                kSummaryMaxBytes)
          << "cut more than needed";
    }
    if (keptAffected < c.affected) {
      // The same minimality check applies to product names. It runs whenever that list was cut,
      // since by then no missing file is left to give way.
      EXPECT_GT(json.size() + JsonString(r.affectedProducts[keptAffected]).size() +
                    (keptAffected ? 1 : 0),
                kSummaryMaxBytes)
          << "cut more than needed";
    }
  }
}

TEST(RunSummaryLine, CountsOnlyOnOneLineWhateverTheRunFound) {
  RunRecord r = PlainRecord();
  // A hundred thousand long paths and five thousand UNC-style names test that the plain summary
  // line carries counts only, whatever the sizes.
  r.missingFiles.assign(100000, std::wstring(300, L'x') + L"\\C:\\path");
  r.affectedProducts.assign(5000, L"\\\\server\\share name");
  r.computer = std::wstring(5000, L'C');
  // The largest unsigned 32-bit code must print unsigned, as 4294967295.
  r.msiexecCode = 0xFFFFFFFFu;
  // Counts at SIZE_MAX must still fit within kSummaryLineMaxChars.
  r.falsePositives = r.movedRestored = r.movedFailed = r.deletedStillMissing = SIZE_MAX;
  const std::wstring line = SummaryLine(r);
  EXPECT_LE(line.size(), kSummaryLineMaxChars);
  EXPECT_THAT(line, StartsWith(L"Summary: result="));
  // The search starts at index 8, just past the colon of "Summary:". Any later backslash, colon or
  // line break would mean a path or raw text leaked into the line.
  EXPECT_EQ(line.find_first_of(L"\r\n\\:", 8), std::wstring::npos) << "a path or a line end";
  EXPECT_THAT(line, HasSubstr(L" missingFiles=100000 "));
  EXPECT_THAT(line, HasSubstr(L" affectedProducts=5000 "));
  EXPECT_THAT(line, HasSubstr(L" msiexecCode=4294967295 "));
}

TEST(DetailedExitCodes, NameWhatFailedInTheLaunchersRange) {
  struct Case {
    const char* name;
    void (*set)(RunRecord&);
    int result;
    int code;
  };
  // A result of 0 stays 0 even when a reboot is needed. A failure maps to 110 (reboot), 111
  // (installation in progress), 112 (files still missing or a product file not put back) or 113
  // (service control), and otherwise stays 1.
  const Case cases[] = {
      {"Success", [](RunRecord& r) { r.rebootNeeded = true; }, 0, 0},
      {"OtherFailure", [](RunRecord&) {}, 1, 1},
      {"RebootNeeded", [](RunRecord& r) { r.rebootNeeded = true; }, 1, 110},
      {"AnotherInstallation", [](RunRecord& r) { r.installationInProgress = true; }, 1, 111},
      {"FilesStillMissing", [](RunRecord& r) { r.missingFiles = {L"C:\\a"}; }, 1, 112},
      {"ProductFileNotPutBack", [](RunRecord& r) { r.rms.failed = 1; }, 1, 112},
      {"ServiceWouldNotStop", [](RunRecord& r) { r.serviceControlFailed = true; }, 1, 113},
      {"ServiceOverEverythingElse",
       [](RunRecord& r) {
         // When every condition holds at once, service control wins with 113.
         r.serviceControlFailed = r.installationInProgress = r.rebootNeeded = true;
         r.missingFiles = {L"C:\\a"};
       },
       1, 113},
      {"MissingFilesOverReboot",
       [](RunRecord& r) {
         // Missing files win over a needed reboot: 112, not 110.
         r.rebootNeeded = true;
         r.missingFiles = {L"C:\\a"};
       },
       1, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record starts default-constructed here, not from PlainRecord, so only the case's own
    // fields are set.
    RunRecord r;
    c.set(r);
    const int code = DetailedExitCode(r, c.result);
    EXPECT_EQ(code, c.code);
    // Every code must be 0, 1 or between 100 and 142.
    EXPECT_TRUE(code == 0 || code == 1 || (code >= 100 && code <= 142));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs on the fake endpoint.

const std::wstring kMarkerKey = L"SOFTWARE\\Zorvan\\Fix";
// The management extension's log folder. The run copies its logs there only when the folder
// already exists.
const std::wstring kIntuneLogs = L"C:\\ProgramData\\Microsoft\\IntuneManagementExtension\\Logs";
const std::wstring kConsoleLog = L"C:\\Users\\admin\\AppData\\Local\\Temp\\Zorvan Fix Script Log.txt";
const std::wstring kStampedLog =
    L"C:\\Users\\admin\\AppData\\Local\\Temp\\Zorvan Fix Script Log_2012-9-9_21-5-3_#PC01#.txt";

// The log files hold the console output as UTF-8 bytes, so comparisons encode the recorded wide
// output first.
std::string Utf8(const std::wstring& text) { return EncodeUtf8(text); }

class RunEndingTest : public RepairTest {
 protected:
  // "<missing>" makes an absent summary file fail the comparisons with a readable value instead of
  // an empty string.
  std::string Summary() {
    return endpoint.files.Bytes(kWorkFolder + L"\\" + kSummaryFile).value_or("<missing>");
  }
};

TEST_F(RunEndingTest, MarkerHoldsTheRunsFactsInThe64BitView) {
  // Each accessor reads the marker from the 64-bit registry view only. The last check confirms
  // nothing is written under the 32-bit view.
  EXPECT_EQ(RunMain({L"/halvern:true"}), 0);
  auto text = [&](const wchar_t* name) {
    return endpoint.registry.ReadString(kMarkerKey, name, RegistryView::k64).value;
  };
  auto number = [&](const wchar_t* name) {
    return endpoint.registry.Number(RegistryView::k64, kMarkerKey, name);
  };
  EXPECT_EQ(text(L"LastRunUtc"), L"2012-09-09T19:05:03Z");
  EXPECT_EQ(text(L"ToolVersion"), L"6.1");
  // A successful run still writes FailedStep, as an empty string.
  EXPECT_EQ(text(L"FailedStep"), L"");
  EXPECT_EQ(number(L"Result"), 0u);
  EXPECT_EQ(number(L"Warning"), 0u);
  EXPECT_EQ(number(L"MissingFiles"), 0u);
  EXPECT_EQ(number(L"RebootNeeded"), 0u);
  EXPECT_FALSE(endpoint.registry.HasKey(RegistryView::k32, kMarkerKey));
}

TEST_F(RunEndingTest, MarkerOfAFailedRunAndAMarkerThatCannotBeWritten) {
  // Without the quarantine folder the run fails, and the marker records result 1 and the step
  // "quarantine".
  endpoint.files.Remove(kQuarantineFolder);
  EXPECT_EQ(RunMain({L"/halvern:true"}), 1);
  EXPECT_EQ(endpoint.registry.Number(RegistryView::k64, kMarkerKey, L"Result"), 1u);
  EXPECT_EQ(endpoint.registry.ReadString(kMarkerKey, L"FailedStep", RegistryView::k64).value,
            L"quarantine");

  fake::FakeEndpoint e;
  InstallSuite(e);
  // Every registry value write fails. The run still ends with 0 and reports the failure just
  // before the summary line, which stays last.
  e.faults.FailAlways(fake::RegistryOp::kWriteValues, {5, L"Access is denied."});
  EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 0);  // not a warning
  const std::vector<std::wstring>& lines = e.system.Lines();
  ASSERT_GE(lines.size(), 5u);
  // These are the four lines before the summary line: lines.end() - 5 up to but not including the
  // last line.
  EXPECT_THAT(std::vector<std::wstring>(lines.end() - 5, lines.end() - 1),
              ElementsAre(L"Failed to write the run marker HKLM\\SOFTWARE\\Zorvan\\Fix",
                          L"Script encountered an error, details:", L"Number = 5",
                          L"Description = Access is denied."));
  EXPECT_THAT(lines.back(), StartsWith(L"Summary: result=0 "));
}

// The console log is a file the program creates: the same bytes as its standard output, in
// the fixed name and in a copy named with the run time stamp.
TEST_F(RunEndingTest, ConsoleLogHoldsTheWholeOutputUnderBothNames) {
  // A log left by an earlier run must be fully replaced by this run's output.
  endpoint.files.AddFile(kConsoleLog, "the previous run's log");
  // The relative /consoleLog path resolves to kConsoleLog on this fake endpoint.
  EXPECT_EQ(RunMain({L"/halvern:true", L"/consoleLog:..\\Zorvan Fix Script Log.txt"}), 0);
  const std::string output = Utf8(endpoint.system.Output());
  // The summary line is part of the output, so the log is written after it is printed.
  EXPECT_THAT(output, HasSubstr("\r\nSummary: result=0 "));
  EXPECT_EQ(endpoint.files.Bytes(kConsoleLog), output);
  EXPECT_EQ(endpoint.files.Bytes(kStampedLog), output);
  // Both log files are closed before Main returns.
  EXPECT_EQ(endpoint.files.OpenHandles(), 0);
}

// Whatever another account placed at the name is never written through, and a folder there
// does not stop the run.
TEST_F(RunEndingTest, ConsoleLogNeverGoesThroughWhatWasPlantedAtItsName) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeEndpoint&)> plant;
    bool movedAside;
  };
  // A folder, a link and a read-only file at the log's name are moved aside. A writable file owned
  // by another account is not moved, and in every case the log ends up holding this run's output.
  const Case cases[] = {
      {"Folder",
       [](fake::FakeEndpoint& e) { e.files.AddFile(kConsoleLog + L"\\inside.txt", "theirs"); },
       true},
      {"LinkToAFolder",
       [](fake::FakeEndpoint& e) { e.files.AddLink(kConsoleLog, L"S-1-5-21-1-2-3-1001"); }, true},
      {"ReadOnlyFile", [](fake::FakeEndpoint& e) { e.files.AddFile(kConsoleLog, "x", true); },
       true},
      {"FileOfAnother", [](fake::FakeEndpoint& e) { e.files.AddFile(kConsoleLog, "theirs"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeEndpoint e;
    InstallSuite(e);
    c.plant(e);
    EXPECT_EQ(Main(e.platform(), {L"/halvern:true", L"/consoleLog:" + kConsoleLog}), 0);
    EXPECT_EQ(e.files.Bytes(kConsoleLog), Utf8(e.system.Output()));
    EXPECT_EQ(e.files.MovedAside().size(), c.movedAside ? 1u : 0u);
    if (std::string(c.name) == "Folder") {
      // A moved-aside folder keeps its contents under the name with ".aside1" added.
      EXPECT_EQ(e.files.Bytes(kConsoleLog + L".aside1\\inside.txt"), "theirs");
    }
  }
}

TEST_F(RunEndingTest, AConsoleLogThatCannotBeCreatedDoesNotStopTheRun) {
  // Creating any fresh file fails, so neither log name can be made. The run reports both and still
  // succeeds with the summary line last.
  endpoint.faults.FailAlways(fake::FilesOp::kCreateFresh, {5, L"Access is denied."});
  EXPECT_EQ(RunMain({L"/consoleLog:" + kConsoleLog}), 0);
  EXPECT_THAT(Lines(), Contains(L"Failed to create the console log " + kConsoleLog));
  EXPECT_THAT(Lines(), Contains(L"Failed to create the console log " + kStampedLog));
  EXPECT_THAT(Lines().back(), StartsWith(L"Summary: result=0 "));
}

// /logPath collects on every ending: the side files with the JSON summary, and the console log
// up to and with its summary line.
TEST_F(RunEndingTest, LogPathCollectsOnEveryEnding) {
  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    std::function<void(fake::FakeEndpoint&)> prepare;
    int result;
    const char* failedStep;
  };
  // The failedStep expected in the JSON is either the bare null or a quoted step name, so each
  // string is pasted in as raw JSON.
  const Case cases[] = {
      {"Success", {L"/halvern:true"}, nullptr, 0, "null"},
      {"NoLocationForHalvern",
       {L"/halvern:true"},
       [](fake::FakeEndpoint& e) { e.files.Remove(kConfigFolder + L"\\telbo.cfg"); },
       1, "\"options\""},
      {"UnknownOption", {L"/bogus"}, nullptr, 1, "\"options\""},
      {"InstallPathUnreadable",
       {L"/halvern:true"},
       [](fake::FakeEndpoint& e) { e.registry.DeleteValue(RegistryView::k32, kZavKey, L"Path"); },
       1, "\"detectionData\""},
      {"ServiceWouldNotStop",
       {L"/halvern:true"},
       [](fake::FakeEndpoint& e) { e.services.ScriptStop(L"ZAVService", {1051, 0}); },
       1, "\"service\""},
      {"ServiceWouldNotStart",
       {L"/halvern:true"},
       [](fake::FakeEndpoint& e) { e.services.ScriptStart(L"ZAVService", {1053, 0}); },
       1, "\"service\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeEndpoint e;
    InstallSuite(e);
    e.files.AddFolder(L"\\\\logs\\share");
    if (c.prepare) c.prepare(e);
    std::vector<std::wstring> arguments = c.arguments;
    // /logPath goes first, so it is taken in even when a later argument such as /bogus fails
    // option parsing.
    arguments.insert(arguments.begin(), L"/logPath:\\\\logs\\share");
    EXPECT_EQ(Main(e.platform(), arguments), c.result);
    // The copies go into a subfolder named after the computer.
    const std::wstring folder = L"\\\\logs\\share\\PC01\\";
    const std::optional<std::string> json = e.files.Bytes(folder + kSummaryFile);
    ASSERT_TRUE(json.has_value());
    EXPECT_THAT(*json, HasSubstr(std::string("\"failedStep\":") + c.failedStep + ","));
    const std::optional<std::string> console =
        e.files.Bytes(folder + L"2012-9-9_21-5-3_#PC01#_Zorvan Fix Script Log.txt");
    ASSERT_TRUE(console.has_value());
    // The copy must equal the whole output, so it is taken only after the summary line.
    EXPECT_EQ(*console, Utf8(e.system.Output()));
    EXPECT_THAT(e.system.Lines(), Not(Contains(L"Failed to copy log files to specified output folder")));
  }
}

TEST_F(RunEndingTest, ManagementExtensionFolderGetsCopiesOnlyWhenItIsThere) {
  EXPECT_EQ(RunMain({L"/halvern:true"}), 0);
  // The folder is never created: without it, nothing is copied.
  EXPECT_FALSE(endpoint.files.FolderExists(kIntuneLogs));

  fake::FakeEndpoint e;
  InstallSuite(e);
  e.files.AddFolder(kIntuneLogs);
  e.files.AddFile(kIntuneLogs + L"\\ZorvanFix-ConsoleLog.log", "an earlier run's");
  EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 0);
  // An earlier run's log in the folder is replaced by this run's output.
  EXPECT_EQ(e.files.Bytes(kIntuneLogs + L"\\ZorvanFix-ConsoleLog.log"), Utf8(e.system.Output()));
  EXPECT_EQ(e.files.Bytes(kIntuneLogs + L"\\ZorvanFix-RunSummary.json"),
            e.files.Bytes(kWorkFolder + L"\\" + kSummaryFile));
  // No pending file is left unfinished after the copies.
  EXPECT_EQ(e.files.PendingOpen(), 0);
}

// ---------------------------------------------------------------------------------------------
// Detect mode: nothing changes on the endpoint, healthy or damaged; the answer is the exit code.

struct Snapshot {
  // Each field counts one kind of change to the endpoint. A run in detect mode must leave all of
  // them at zero or empty.
  std::size_t serviceRequests;
  int registryWrites;
  int updateCalls;
  std::size_t processStarts;
  std::vector<std::wstring> writtenOutsideWorkFolder;
};

Snapshot Take(fake::FakeEndpoint& e) {
  Snapshot s{e.services.Requests().size(), e.faults.Calls(fake::RegistryOp::kWriteValues),
             static_cast<int>(e.updateClient.Calls().size()), e.processes.Starts().size(), {}};
  for (const std::wstring& path : e.files.WrittenPaths()) {
    // The prefix includes the trailing separator, so a sibling folder whose name merely starts
    // with the work folder's name still counts as outside.
    if (!e.files.FullPath(path).starts_with(kWorkFolder + L"\\")) {
      s.writtenOutsideWorkFolder.push_back(path);
    }
  }
  // Committed pending files are checked the same way as direct writes, because either would change
  // files outside the work folder.
  for (const std::wstring& path : e.files.Commits()) {
    if (!e.files.FullPath(path).starts_with(kWorkFolder + L"\\")) {
      s.writtenOutsideWorkFolder.push_back(path);
    }
  }
  return s;
}

TEST_F(RunEndingTest, DetectModeChangesNothingAndAnswersWithItsExitCode) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeEndpoint&)> prepare;
    int result;
    const wchar_t* needsRepair;
  };
  // Adding the .ide file to the install folder makes the healthy case. Without it, the detection
  // data alone makes the run report that a repair is needed.
  const Case cases[] = {
      {"Healthy",
       [](fake::FakeEndpoint& e) { e.files.AddFile(kInstallFolder + L"\\tulov-ek.ide", "x"); }, 0,
       L"false"},
      {"ProblemDetectionDataWithoutTheFix", nullptr, 1, L"true"},
      {"ProductFilesMissing",
       [](fake::FakeEndpoint& e) {
         e.files.AddFile(kInstallFolder + L"\\tulov-ek.ide", "x");
         e.files.Remove(kZauFolder + L"Mordane.dll");
       },
       1, L"true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeEndpoint e;
    InstallSuite(e);
    // The management extension's folder exists, yet detect mode must copy nothing into it, because
    // it lies outside the work folder.
    e.files.AddFolder(kIntuneLogs);
    if (c.prepare) c.prepare(e);
    // The quarantine file must keep whatever presence it had before the run.
    const bool quarantineBefore = e.files.FileExists(kQuarantineFile);
    EXPECT_EQ(Main(e.platform(), {L"/detect:true", L"/halvern:true", L"/useZorvanCid:true"}),
              c.result);
    const Snapshot after = Take(e);
    EXPECT_EQ(after.serviceRequests, 0u);
    EXPECT_EQ(after.registryWrites, 0);
    EXPECT_EQ(after.updateCalls, 0);
    EXPECT_EQ(after.processStarts, 0u);
    EXPECT_THAT(after.writtenOutsideWorkFolder, ::testing::IsEmpty());
    EXPECT_EQ(e.files.FileExists(kQuarantineFile), quarantineBefore);
    EXPECT_EQ(e.network.SessionsOpened(), 0);
    EXPECT_THAT(e.system.Lines(), Contains(L"Detection only: nothing is changed on this computer"));
    const std::wstring summary = e.system.Lines().back();
    // The summary line begins with these fields in this order. Detect mode reports no warning and
    // no failed step even when the result is 1.
    EXPECT_THAT(summary, StartsWith(L"Summary: result=" + std::to_wstring(c.result) +
                                    L" mode=detect warning=false failedStep=none "));
    EXPECT_THAT(summary, HasSubstr(std::wstring(L" needsRepair=") + c.needsRepair + L" "));
  }
}

// A scanner log that moved one false positive and deleted another: the counts of both summaries,
// in detect mode (which needs the repair, and restores nothing) and in a repair.
const std::wstring kMoved = L"C:\\Program Files\\Tools\\a.dll";
const std::wstring kDeleted = L"C:\\Program Files\\Tools\\c.dll";
const std::wstring kMovedTo = L"C:\\ProgramData\\Zorvan\\Quarantine\\1.vyx";

void FalsePositivesFound(fake::FakeEndpoint& e) {
  // The scanner log records one file moved to kMovedTo and one deleted. The moved bytes are placed
  // there, the target folder exists, and the .ide file is present, so only the two false positives
  // need attention.
  AddScannerLogOfAMoveAndADeletion(e, kMoved, kMovedTo, kDeleted);
  e.files.AddFile(kMovedTo, "bytes of a");
  e.files.AddFolder(L"C:\\Program Files\\Tools");
  e.files.AddFile(kInstallFolder + L"\\tulov-ek.ide", "x");
}

TEST_F(RunEndingTest, FalsePositivesInBothModes) {
  FalsePositivesFound(endpoint);
  // Detect mode counts both files as missing and restores nothing. The JSON lists the deleted file
  // before the moved one.
  EXPECT_EQ(RunMain({L"/detect:true"}), 1);
  EXPECT_EQ(Lines().back(),
            SummaryWith({{"result", L"1"}, {"mode", L"detect"}, {"falsePositives", L"2"},
                         {"deletedStillMissing", L"1"}, {"missingFiles", L"2"},
                         {"trayMonitor", L"notNeeded"}, {"needsRepair", L"true"}}));
  EXPECT_FALSE(endpoint.files.FileExists(kMoved));
  EXPECT_THAT(Summary(), HasSubstr("\"missingFiles\":{\"count\":2,\"list\":[\"C:\\\\Program "
                                   "Files\\\\Tools\\\\c.dll\",\"C:\\\\Program "
                                   "Files\\\\Tools\\\\a.dll\"],\"truncated\":false}"));

  fake::FakeEndpoint e;
  InstallSuite(e);
  FalsePositivesFound(e);
  // A repair puts back the moved file with its bytes, leaving only the deleted file missing.
  EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 0);
  EXPECT_EQ(e.files.Bytes(kMoved), "bytes of a");
  const std::wstring summary = e.system.Lines().back();
  EXPECT_THAT(summary, HasSubstr(L" falsePositives=2 movedRestored=1 movedFailed=0 "
                                 L"deletedStillMissing=1 missingFiles=1 "));
  EXPECT_THAT(e.files.Bytes(kWorkFolder + L"\\" + kSummaryFile).value_or(""),
              HasSubstr("\"missingFiles\":{\"count\":1,\"list\":[\"C:\\\\Program "
                        "Files\\\\Tools\\\\c.dll\"],\"truncated\":false}"));
}

// What came back from a shadow copy is counted only when the run looked there; a run as SYSTEM
// with nobody at the console says why the tray monitor was not started.
TEST_F(RunEndingTest, ShadowCopiesAndTheTrayMonitorInTheSummaries) {
  FalsePositivesFound(endpoint);
  EXPECT_EQ(RunMain({L"/halvern:true"}), 0);
  // Without /restoreFromShadowCopies, the JSON has no shadowCopies entry at all.
  EXPECT_THAT(Summary(), Not(HasSubstr("shadowCopies")));
  EXPECT_THAT(Lines().back(), HasSubstr(L" trayMonitor=started "));

  fake::FakeEndpoint e;
  InstallSuite(e);
  FalsePositivesFound(e);
  // Running as SYSTEM, with the fake's default of nobody logged on at the console, records
  // noConsoleUser instead of starting the tray monitor.
  e.processes.SetRunsAsSystem(true);
  AddShadowCopyOfDriveC(e, L"Program Files\\Tools\\c.dll", "snapshot c");
  EXPECT_EQ(Main(e.platform(), {L"/halvern:true", L"/restoreFromShadowCopies:true"}), 0);
  EXPECT_EQ(e.files.Bytes(L"C:\\Program Files\\Tools\\c.dll"), "snapshot c");
  const std::string json = e.files.Bytes(kWorkFolder + L"\\" + kSummaryFile).value_or("");
  EXPECT_THAT(json, HasSubstr("\"trayMonitor\":\"noConsoleUser\""));
  // The shadowCopies entry comes last, after needsRepair. The deleted file returned from the
  // snapshot leaves a missing count of 0.
  EXPECT_THAT(json, EndsWith(",\"shadowCopies\":{\"restored\":1,\"stillMissing\":0}}\r\n"));
  EXPECT_THAT(json, HasSubstr("\"missingFiles\":{\"count\":0,"));
  EXPECT_THAT(e.system.Lines().back(), HasSubstr(L" trayMonitor=noConsoleUser "));
}

// ---------------------------------------------------------------------------------------------
// Detailed exit codes, each from a run that meets its failure.
TEST_F(RunEndingTest, DetailedExitCodesOfWholeRuns) {
  const std::wstring msiexec = L"C:\\Windows\\system32\\msiexec.exe";
  // This places a signed installer package and a signed copy of Mordane.dll in the configured
  // CID's zau folder, then removes the installed Mordane.dll. The run then repairs ZAU through
  // msiexec, whose scripted exit code picks the case.
  auto zauDamage = [](fake::FakeEndpoint& e) {
    const std::wstring zau = kConfiguredCid + L"\\zau";
    e.files.AddFile(zau + L"\\Zorvan AutoUpdate.msi", fake::SignedBytes("msi", L"Zorvan"));
    e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\Mordane.dll",
                    fake::SignedBytes("cid Mordane", L"Zorvan"));
    e.files.Remove(kZauFolder + L"Mordane.dll");
  };
  struct Case {
    const char* name;
    std::function<void(fake::FakeEndpoint&)> prepare;
    int plain;
    int detailed;
  };
  const Case cases[] = {
      {"Success", nullptr, 0, 0},
      {"RebootNeeded",
       [&](fake::FakeEndpoint& e) {
         zauDamage(e);
         // An msiexec exit code of 3010 leads to 110, and 1618 in the next case leads to 111.
         e.processes.AddProgram(msiexec, 3010, 2);
       },
       1, 110},
      {"AnotherInstallationInProgress",
       [&](fake::FakeEndpoint& e) {
         zauDamage(e);
         e.processes.AddProgram(msiexec, 1618, 2);
       },
       1, 111},
      {"FilesStillMissing",
       [](fake::FakeEndpoint& e) {
         e.files.Remove(kRmsFolder + L"DremloUpdateAgentNT.exe");
       },
       1, 112},
      {"ServiceWouldNotStop",
       [](fake::FakeEndpoint& e) { e.services.ScriptStop(L"ZAVService", {1051, 0}); }, 1, 113},
      {"ServiceWouldNotStart",
       [](fake::FakeEndpoint& e) { e.services.ScriptStart(L"ZAVService", {1053, 0}); }, 1, 113},
      {"OtherFailure",
       [](fake::FakeEndpoint& e) { e.files.Remove(kQuarantineFolder); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice on a fresh endpoint. Without /detailedExitCodes every failure returns
    // 1.
    for (const bool detailed : {false, true}) {
      fake::FakeEndpoint e;
      InstallSuite(e);
      if (c.prepare) c.prepare(e);
      std::vector<std::wstring> arguments = {L"/halvern:true"};
      if (detailed) arguments.push_back(L"/detailedExitCodes:true");
      const int code = Main(e.platform(), arguments);
      EXPECT_EQ(code, detailed ? c.detailed : c.plain);
      // The summary line reports the code Main returned, so with detailed codes it shows, for
      // example, result=110.
      EXPECT_THAT(e.system.Lines().back(),
                  StartsWith(L"Summary: result=" + std::to_wstring(code) + L" "));
    }
  }
}

}  // namespace
}  // namespace repair::testing
