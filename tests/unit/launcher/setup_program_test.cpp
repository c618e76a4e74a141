// How the setup program is started and what the clean-up step leaves behind.
#include <gtest/gtest.h>

#include "extraction/setup_program.h"
#include "launcher_rig.h"

namespace launcher::testing {
namespace {

// The system folder's command interpreter runs go.bat by its full path: no shell association,
// no AutoRun (/d), the work directory given as the current directory; shown in windowed mode,
// hidden in silent mode.
TEST(SetupProgramTest, StartedByTheSystemInterpreterFromTheWorkDirectory) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "windowed");
    Rig rig(silent);
    rig.InstallTar(CarriedMembers());
    ASSERT_EQ(rig.Run(), 0u);
    ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
    const fake::SetupRun& run = rig.machine.setupRuns[0];
    EXPECT_EQ(run.application, L"C:\\Windows\\system32\\cmd.exe");
    EXPECT_EQ(run.commandLine,
              L"\"C:\\Windows\\system32\\cmd.exe\" /d /c "
              L"\"\"C:\\Users\\admin\\AppData\\Local\\Temp\\zorvan_temp\\go.bat\"\"");
    EXPECT_EQ(run.directory, kWorkDir);
    EXPECT_EQ(run.hidden, silent);
  }
}

TEST(SetupProgramTest, WindowHiddenBeforeTheWaitAndFilesKeptAfter) {
  Rig rig(false);
  rig.InstallTar(CarriedMembers());
  std::vector<fake::WindowEvent> eventsAtWait;
  rig.machine.onCall = [&](const fake::Call& call) {
    if (call.op == fake::Op::kWaitForProcess) eventsAtWait = rig.machine.windowEvents;
  };
  ASSERT_EQ(rig.Run(), 0u);
  ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
  ASSERT_FALSE(eventsAtWait.empty());
  EXPECT_EQ(eventsAtWait.back(), fake::WindowEvent::kHidden) << "hidden before the wait";
  // The clean-up step only leaves the work directory: its files stay for the administrator.
  EXPECT_EQ(rig.WorkFile("go.bat"),
            "Mendrel.exe /halvern:true > \"../Zorvan Fix Script Log.txt\"\r\n");
  EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", fake::FakeLauncherMachine::kDefaultTempPath);
}

// Every exit code of the setup program through the whole sequence: the result code, the value
// line of a non-zero exit code, and the process handle closed on every path.
struct ExitCodeRow {
  const char* name;
  std::uint32_t exitCode;
  std::uint32_t result;
  std::vector<std::string> valueLines;  // between "Running something." and "Cleaning up."
  std::string finish;                   // the value of "Finishing with code "
  friend void PrintTo(const ExitCodeRow& row, std::ostream* os) { *os << row.name; }
};

class SetupExitCodeTest : public ::testing::TestWithParam<ExitCodeRow> {};

TEST_P(SetupExitCodeTest, MapsToTheResultCodeWithItsRunLog) {
  const ExitCodeRow& row = GetParam();
  Rig rig;
  rig.InstallTar(CarriedMembers());
  rig.Launch();
  rig.machine.setupExitCode = row.exitCode;

  EXPECT_EQ(RunSequence(rig.state), row.result);
  EXPECT_EQ(rig.state.resultCode, row.result);
  std::vector<std::string> lines = {"Begining extraction.", "Extracting files:", "Mendrel.vbs",
                                    "go.bat", "Readme.txt", "Verifying files:", "Mendrel.vbs",
                                    "go.bat", "Readme.txt", "Running something."};
  lines.insert(lines.end(), row.valueLines.begin(), row.valueLines.end());
  lines.push_back("Cleaning up.");
  lines.push_back("Finishing with code " + row.finish + ".");
  EXPECT_EQ(rig.Log(), LogText(lines));
  ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0) << "the process handle was not closed";
  EXPECT_EQ(rig.allocator.live, 0);
  EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", fake::FakeLauncherMachine::kDefaultTempPath);
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, SetupExitCodeTest,
    ::testing::Values(
        ExitCodeRow{"Success", 0, 0, {}, "0x00000000"},
        ExitCodeRow{"One", 1, 1038, {"Setup program failed with code 0x00000001."}, "0x0000040e"},
        ExitCodeRow{"JustBelowTheRange", 99, 1038, {"Setup program failed with code 0x00000063."},
                    "0x0000040e"},
        ExitCodeRow{"RangeStart", 100, 100, {"Setup program failed with code 0x00000064."},
                    "0x00000064"},
        ExitCodeRow{"RangeEnd", 142, 142, {"Setup program failed with code 0x0000008e."},
                    "0x0000008e"},
        ExitCodeRow{"JustAboveTheRange", 143, 1038, {"Setup program failed with code 0x0000008f."},
                    "0x0000040e"},
        ExitCodeRow{"Largest", 0xFFFFFFFFu, 1038, {"Setup program failed with code 0xffffffff."},
                    "0x0000040e"},
        // The exit code that also means "still running" is taken as the program's own code.
        ExitCodeRow{"StillActiveValue", 259, 1038, {"Setup program failed with code 0x00000103."},
                    "0x0000040e"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher::testing
