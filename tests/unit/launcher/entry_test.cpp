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

const std::vector<std::string> kSuccessLines = {
    "Begining extraction.", "Extracting files:", "Mendrel.vbs", "go.bat", "Readme.txt",
    "Verifying files:", "Mendrel.vbs", "go.bat", "Readme.txt", "Running something.",
    "Cleaning up.", "Finishing with code 0x00000000."};

void NoTempPath(Rig& r) { r.machine.FailOp(Op::kTempPath, 1, kErrorFileNotFound); }

void AnotherInstance(Rig& r) { r.machine.mutexes.push_back(L"com.zorvan.edx.single"); }

// A temporary path with a non-ASCII name and no final backslash, as some systems report it.
void UnusualTempPath(Rig& r) {
  r.machine.AddDirectory(L"C:\\Users\\Zo\u00eb\\Temp");
  r.machine.SetTempPath(L"C:\\Users\\Zo\u00eb\\Temp");
  r.machine.FailOp(Op::kOpenFile, 1, kErrorAccessDenied);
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
    {"RunLogNotCreatedWindowed", false,
     [](EntryRig& r) { r.machine.FailOp(Op::kOpenFile, 1, kErrorAccessDenied); }, 1004,
     {LogFailureBox(fake::FakeLauncherMachine::kDefaultTempPath)}, std::nullopt},
    {"RunLogNotCreatedInUnusualTempPath", false, UnusualTempPath, 1004,
     {LogFailureBox(L"C:\\Users\\Zo\u00eb\\Temp")}, std::nullopt},
    {"RunLogNotCreatedSilent", true,
     [](EntryRig& r) { r.machine.FailOp(Op::kOpenFile, 1, kErrorAccessDenied); }, 1004, {},
     std::nullopt},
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
  EXPECT_EQ(rig.machine.mutexes, std::vector<std::wstring>{L"com.zorvan.edx.single"});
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

}  // namespace
}  // namespace launcher::testing
