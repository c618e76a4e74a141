// The entry sequence on the machine: each failure of its own with its box, run log and exit
// code, by mode; the icon rule; the silent run on the calling thread and the windowed run behind
// the progress window.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_rig.h"
#include "log_lines.h"

namespace launcher::testing {
namespace {

using fake::MessageBoxRecord;
using fake::Op;
using fake::WindowEvent;

// A machine started with no argument (windowed) or with one (silent), payload installed; the
// mode is left for the entry sequence to decide.
struct EntryRig : Rig {
  explicit EntryRig(bool silent) : Rig(false) {
    machine.hasMainWindow = false;
    if (silent) machine.commandLine.push_back(L"/anything");
    InstallTar(CarriedMembers());
  }
  std::optional<std::string> RunLog() const { return machine.FileData(kRunLogPath); }
};

MessageBoxRecord FailureBox(std::uint32_t code) {
  return {L"Could not resolve the issue.\n\nPlease contact Technical Support. Error code: " +
              std::to_wstring(code),
          L"Zorvan", BoxIcon::kError};
}

const MessageBoxRecord kAlreadyRunningBox{
    L"This application is already running.\n\nPlease wait for it to complete.",
    L"Zorvan Orvalis Extractor", BoxIcon::kError};

MessageBoxRecord LogFailureBox(const std::wstring& tempPath) {
  return {L"Could not create a log file.\n\nPlease check the permissions on " + tempPath + L".",
          L"Zorvan Orvalis Extractor", BoxIcon::kError};
}

const MessageBoxRecord kSuccessBox{L"Halvern script completed.", L"Zorvan", BoxIcon::kNone};

// True when `line` is `program` + " version " + the text of the repository's VERSION file (read
// here, not through the build's header), then nothing or " (commit " + 12 lower-case hexadecimal
// digits, "-dirty" after them for a build from a changed checkout, and ")".
bool IsVersionLine(const std::string& line, const std::string& program) {
  std::ifstream file(ZF_VERSION_FILE);
  std::string version;
  file >> version;
  EXPECT_FALSE(version.empty()) << "cannot read " << ZF_VERSION_FILE;
  const std::string head = program + " version " + version;
  if (line.compare(0, head.size(), head) != 0) return false;
  std::string rest = line.substr(head.size());
  if (rest.empty()) return true;
  const std::string open = " (commit ";
  if (rest.compare(0, open.size(), open) != 0 || rest.back() != ')') return false;
  std::string commit = rest.substr(open.size(), rest.size() - open.size() - 1);
  if (commit.size() > 6 && commit.compare(commit.size() - 6, 6, "-dirty") == 0) {
    commit.resize(commit.size() - 6);
  }
  return commit.size() == 12 &&
         commit.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The run log's lines after its first, which must be the version line.
std::vector<std::string> LinesAfterVersion(const std::optional<std::string>& log) {
  if (!log) {
    ADD_FAILURE() << "no run log";
    return {};
  }
  std::vector<std::string> lines = LineTexts(*log);
  if (lines.empty() || !IsVersionLine(lines.front(), "ZorvanFix.exe")) {
    ADD_FAILURE() << "the run log does not begin with the version line";
    return lines;
  }
  lines.erase(lines.begin());
  return lines;
}

const std::vector<std::string> kSuccessLines = {
    "Begining extraction.", "Extracting files:", "Mendrel.vbs", "go.bat", "Readme.txt",
    "Verifying files:", "Mendrel.vbs", "go.bat", "Readme.txt", "Running something.",
    "Cleaning up.", "Finishing with code 0x00000000."};

void NoTempPath(Rig& r) { r.machine.FailOp(Op::kTempPath, 1, kErrorFileNotFound); }

void AnotherInstance(Rig& r) { r.machine.mutexes.push_back(L"Global\\com.zorvan.edx.single"); }

// Every name the run log could take fails to be created.
void NoRunLog(Rig& r) { r.machine.FailOp(Op::kOpenFile, 1, kErrorAccessDenied, true); }

// A temporary path with a non-ASCII name and no final backslash, as some systems report it.
void UnusualTempPath(Rig& r) {
  r.machine.AddDirectory(L"C:\\Users\\Zo\u00eb\\Temp");
  r.machine.SetTempPath(L"C:\\Users\\Zo\u00eb\\Temp");
  NoRunLog(r);
}

struct Row {
  const char* name;
  bool silent;  // started with an argument
  std::function<void(EntryRig&)> arrange;
  std::uint32_t code;
  std::vector<MessageBoxRecord> boxes;
  std::optional<std::vector<std::string>> log;  // nullopt: no run log was created
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

const Row kRows[] = {
    {"CommandLineNotSplitWindowed", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kSplitCommandLine, 1, 8); }, 1001,
     {FailureBox(1001)}, std::nullopt},
    {"CommandLineNotSplitWithArguments", true,
     [](EntryRig& r) { r.machine.FailOp(Op::kSplitCommandLine, 1, 8); }, 1001,
     {FailureBox(1001)}, std::nullopt},
    {"AnotherInstanceWindowed", false, AnotherInstance, 1041, {kAlreadyRunningBox}, std::nullopt},
    {"AnotherInstanceSilent", true, AnotherInstance, 1041, {}, std::nullopt},
    {"MutexNotCreatedWindowed", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kCreateInstanceMutex, 1, kErrorAccessDenied); }, 1041,
     {kAlreadyRunningBox}, std::nullopt},
    {"MutexNotCreatedSilent", true,
     [](EntryRig& r) { r.machine.FailOp(Op::kCreateInstanceMutex, 1, kErrorAccessDenied); }, 1041,
     {}, std::nullopt},
    {"NoTempPathWindowed", false, NoTempPath, 1002,
     {FailureBox(1002)}, std::nullopt},
    {"NoTempPathSilent", true, NoTempPath, 1002, {},
     std::nullopt},
    {"TempDirNotCurrentWindowed", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kChangeDirectory, 1, kErrorAccessDenied); }, 1003,
     {FailureBox(1003)}, std::nullopt},
    {"TempDirNotCurrentSilent", true,
     [](EntryRig& r) { r.machine.FailOp(Op::kChangeDirectory, 1, kErrorAccessDenied); }, 1003, {},
     std::nullopt},
    {"RunLogNotCreatedWindowed", false, NoRunLog, 1004,
     {LogFailureBox(fake::FakeLauncherMachine::kDefaultTempPath)}, std::nullopt},
    {"RunLogNotCreatedInUnusualTempPath", false, UnusualTempPath, 1004,
     {LogFailureBox(L"C:\\Users\\Zo\u00eb\\Temp")}, std::nullopt},
    {"RunLogNotCreatedSilent", true, NoRunLog, 1004, {}, std::nullopt},
    {"SecurityNotBuiltWindowed", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kBuildWorkDirSecurity, 1, 1300); }, 1005,
     {FailureBox(1005)}, std::vector<std::string>{}},
    {"SecurityNotBuiltSilent", true,
     [](EntryRig& r) { r.machine.FailOp(Op::kBuildWorkDirSecurity, 1, 1300); }, 1005, {},
     std::vector<std::string>{}},
    {"WindowNotCreated", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kCreateMainWindow, 1, 1407); }, 1006,
     {FailureBox(1006)}, std::vector<std::string>{"Cannot create window."}},
    {"WorkerNotStarted", false, [](EntryRig& r) { r.machine.FailOp(Op::kStartWorker, 1, 8); },
     1007, {FailureBox(1007)}, std::vector<std::string>{}},
    // The loop ends before the worker has run: the entry waits for the worker's whole run.
    {"MessageLoopFailsAtOnce", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kRunMessageLoop, 1, 1400); }, 0, {kSuccessBox},
     kSuccessLines},
    {"SuccessWindowed", false, [](EntryRig&) {}, 0, {kSuccessBox}, kSuccessLines},
    {"SuccessSilent", true, [](EntryRig&) {}, 0, {}, kSuccessLines},
    {"SetupFailsSilent", true, [](EntryRig& r) { r.machine.setupExitCode = 142; }, 142, {},
     std::vector<std::string>{
         "Begining extraction.", "Extracting files:", "Mendrel.vbs", "go.bat", "Readme.txt",
         "Verifying files:", "Mendrel.vbs", "go.bat", "Readme.txt", "Running something.",
         "Setup program failed with code 0x0000008e.", "Cleaning up.",
         "Finishing with code 0x0000008e."}},
};

class EntryTest : public ::testing::TestWithParam<Row> {};

TEST_P(EntryTest, ReturnsItsCodeWithItsBoxesAndRunLog) {
  const Row& row = GetParam();
  EntryRig rig(row.silent);
  row.arrange(rig);

  EXPECT_EQ(RunEntry(rig.state), row.code);
  EXPECT_EQ(rig.machine.boxes, row.boxes);
  if (row.log) {
    // Every run log that the entry opens starts with the version line, then the run's lines.
    ASSERT_TRUE(rig.RunLog());
    const std::vector<std::string> lines = LineTexts(*rig.RunLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(IsVersionLine(lines[0], "ZorvanFix.exe")) << lines[0];
    std::vector<std::string> expected = {lines[0]};
    expected.insert(expected.end(), row.log->begin(), row.log->end());
    EXPECT_EQ(rig.RunLog(), LogText(expected));
  } else {
    EXPECT_EQ(rig.RunLog(), std::nullopt);
  }
  if (row.code >= 1001 && row.code <= 1041) {
    EXPECT_EQ(rig.state.resultCode, 0u) << "entry failures are not stored as the worker's";
  }
  if (row.silent) {
    EXPECT_EQ(rig.machine.CallCount(Op::kCreateMainWindow), 0u);
    EXPECT_FALSE(rig.machine.workerStarted);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EntryTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Silent: the worker runs on the calling thread; no window, no worker thread, no message loop,
// and the icons are still loaded.
TEST(EntryTest, SilentRunMakesNoWindow) {
  EntryRig rig(true);
  EXPECT_EQ(RunEntry(rig.state), 0u);
  EXPECT_TRUE(rig.state.silentMode);
  EXPECT_EQ(rig.machine.CallCount(Op::kCreateMainWindow), 0u);
  EXPECT_EQ(rig.machine.CallCount(Op::kPostWindowIcon), 0u);
  EXPECT_EQ(rig.machine.CallCount(Op::kSetProgressRange), 0u);
  EXPECT_EQ(rig.machine.CallCount(Op::kStartWorker), 0u);
  EXPECT_EQ(rig.machine.CallCount(Op::kRunMessageLoop), 0u);
  EXPECT_EQ(rig.machine.CallCount(Op::kLoadOwnIcon), 2u);
  EXPECT_FALSE(rig.machine.hasMainWindow);
  EXPECT_TRUE(rig.machine.windowEvents.empty());
  EXPECT_EQ(rig.machine.mutexes, std::vector<std::wstring>{L"Global\\com.zorvan.edx.single"});
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
}

// Windowed: the window with its texts, both icons, the bar's range, then the worker behind the
// message loop, which ends after the worker's done post.
TEST(EntryTest, WindowedRunSetsUpTheWindowBeforeTheWorker) {
  EntryRig rig(false);
  EXPECT_EQ(RunEntry(rig.state), 0u);
  EXPECT_FALSE(rig.state.silentMode);
  EXPECT_EQ(rig.machine.windowClass, L"ZorvanExtractor");
  EXPECT_EQ(rig.machine.windowTitle, L"Zorvan Orvalis Extractor");
  EXPECT_EQ(rig.machine.progressRange, std::make_pair(0, 1000));
  EXPECT_TRUE(rig.machine.workerFinished);

  const auto& events = rig.machine.windowEvents;
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<WindowEvent>(events.begin(), events.begin() + 5),
            (std::vector<WindowEvent>{WindowEvent::kCreated, WindowEvent::kIconSet,
                                      WindowEvent::kIconSet, WindowEvent::kRangeSet,
                                      WindowEvent::kProgress}));
  EXPECT_EQ(events.back(), WindowEvent::kDone);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
}

// The icons are set only when the large one (106) was loaded; then large first, small second,
// the small one as it was loaded.
TEST(EntryTest, IconsAreSetOnlyWithTheLargeIcon) {
  constexpr IconRef kBase = fake::FakeLauncherMachine::kIconBase;
  struct Case {
    const char* name;
    std::vector<int> icons;
    bool failFirstLoad;
    std::vector<fake::IconPost> posts;
  };
  const std::vector<Case> cases = {
      {"both", {106, 107}, false,
       {{IconSize::kLarge, kBase + 106}, {IconSize::kSmall, kBase + 107}}},
      {"only the small one", {107}, false, {}},
      {"large one fails to load", {106, 107}, true, {}},
      {"only the large one", {106}, false,
       {{IconSize::kLarge, kBase + 106}, {IconSize::kSmall, 0}}},
      {"none", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig(false);
    rig.machine.icons = c.icons;
    if (c.failFirstLoad) rig.machine.FailOp(Op::kLoadOwnIcon, 1, 1813);
    EXPECT_EQ(RunEntry(rig.state), 0u);
    EXPECT_EQ(rig.machine.iconPosts, c.posts);
    EXPECT_EQ(rig.machine.boxes, std::vector<MessageBoxRecord>{kSuccessBox});
  }
}

// Help: exactly one argument asking for it, in any letter case: the help box, exit 0, and
// nothing else (no mutex, no run log, no work directory touched, no setup program).
TEST(EntryHelpTest, OneHelpArgumentShowsTheHelpAndRunsNothing) {
  for (const wchar_t* argument :
       {L"/?", L"-?", L"/help", L"-help", L"/HELP", L"-Help", L"/hElP", L"-HELP"}) {
    SCOPED_TRACE(Narrow(argument));
    EntryRig rig(false);
    rig.machine.commandLine = {L"D:\\Tools\\ZorvanFix-site.exe", argument};
    rig.machine.AddFile(std::wstring(kWorkDir) + L"\\old.txt", "old");
    const auto before = rig.machine.AllPaths();

    EXPECT_EQ(RunEntry(rig.state), 0u);
    ASSERT_EQ(rig.machine.boxes.size(), 1u);
    const MessageBoxRecord& box = rig.machine.boxes[0];
    EXPECT_EQ(box.caption, L"Zorvan Orvalis Extractor");
    EXPECT_EQ(box.icon, BoxIcon::kNone);
    for (const wchar_t* part : {L"ZorvanFix-site.exe", L"/silent", L"/?", L"-help", L"\n0\t",
                                L"1038", L"100-142", L"1041"}) {
      EXPECT_NE(box.text.find(part), std::wstring::npos) << Narrow(part);
    }
    EXPECT_TRUE(rig.machine.mutexes.empty());
    EXPECT_EQ(rig.machine.AllPaths(), before) << "something was created or removed";
    EXPECT_TRUE(rig.machine.setupRuns.empty());
    EXPECT_EQ(rig.machine.CallCount(Op::kTempPath), 0u);
  }
}

// Any other argument keeps its meaning: the run is silent.
TEST(EntryHelpTest, AnyOtherArgumentRunsSilently) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"/??"}, {L"help"}, {L"/h"}, {L"-?x"}, {L"/silent"}, {L"/?", L"/s"}, {L"/s", L"-help"}};
  for (const auto& extra : cases) {
    SCOPED_TRACE(Narrow(extra[0]));
    EntryRig rig(false);
    rig.machine.commandLine.insert(rig.machine.commandLine.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunEntry(rig.state), 0u);
    EXPECT_TRUE(rig.state.silentMode);
    EXPECT_TRUE(rig.machine.boxes.empty());
    ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
    EXPECT_TRUE(rig.machine.setupRuns[0].hidden);
    EXPECT_EQ(LinesAfterVersion(rig.RunLog()), kSuccessLines);
  }
}

// Started without an argument where nobody sees the desktop: the run is silent (no window, no
// box that would never be dismissed) and its log says why.
TEST(EntryDisplayTest, WindowedRunWithoutAVisibleDesktopRunsSilently) {
  struct Case {
    const char* name;
    DisplayFacts display;
    bool queryFails;
    std::string line;
  };
  const Case cases[] = {
      {"Session0", {0, true}, false, "Session 0 has no desktop anybody sees: running silently."},
      {"InvisibleStation", {2, false}, false,
       "The window station is not visible: running silently."},
      {"Unknown", {1, true}, true, "The window station cannot be checked: running silently."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig(false);
    rig.machine.display = c.display;
    if (c.queryFails) rig.machine.FailOp(Op::kQueryDisplay, 1, 5);
    rig.machine.setupExitCode = 1;
    EXPECT_EQ(RunEntry(rig.state), 1038u);
    EXPECT_TRUE(rig.state.silentMode);
    EXPECT_TRUE(rig.machine.boxes.empty());
    EXPECT_EQ(rig.machine.CallCount(Op::kCreateMainWindow), 0u);
    ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
    EXPECT_TRUE(rig.machine.setupRuns[0].hidden);
    const std::vector<std::string> lines = LinesAfterVersion(rig.RunLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.line);
  }
}

// The boxes that come before the mode is known are not shown where nobody would see them.
TEST(EntryDisplayTest, NoBoxWhereNobodySeesIt) {
  {
    EntryRig rig(false);
    rig.machine.display = {0, true};
    AnotherInstance(rig);
    EXPECT_EQ(RunEntry(rig.state), 1041u);
    EXPECT_TRUE(rig.machine.boxes.empty());
  }
  {
    EntryRig rig(false);
    rig.machine.display = {0, true};
    rig.machine.commandLine.push_back(L"/?");
    EXPECT_EQ(RunEntry(rig.state), 0u);
    EXPECT_TRUE(rig.machine.boxes.empty());
  }
  {
    EntryRig rig(false);
    rig.machine.display = {1, false};
    rig.machine.FailOp(Op::kSplitCommandLine, 1, 8);
    EXPECT_EQ(RunEntry(rig.state), 1001u);
    EXPECT_TRUE(rig.machine.boxes.empty());
  }
  {  // a silent run does not ask, and its log has no such line
    EntryRig rig(true);
    rig.machine.display = {0, false};
    EXPECT_EQ(RunEntry(rig.state), 0u);
    EXPECT_EQ(LinesAfterVersion(rig.RunLog()), kSuccessLines);
  }
}

// One instance per machine: the mutex is named in the global namespace.
TEST(EntryTest, SecondRunAnywhereOnTheMachineIsRefused) {
  EntryRig rig(true);
  rig.machine.mutexes.push_back(L"Global\\com.zorvan.edx.single");
  EXPECT_EQ(RunEntry(rig.state), 1041u);
  EntryRig local(true);
  local.machine.mutexes.push_back(L"com.zorvan.edx.single");  // a session-local name is not ours
  EXPECT_EQ(RunEntry(local.state), 0u);
}

}  // namespace
}  // namespace launcher::testing
