// The auto-update product's repair by Windows Installer (its command line, every exit code, the
// time-out on virtual time) and the tray monitor start with its choice of session.
#include "repairs/installer_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "stage_views.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The system folder, package cache and stamp passed to the repair reappear in the installer's
// path, its package argument and its log name.
const std::wstring kSystem = L"C:\\windows\\system32";
const std::wstring kCache = L"C:\\Windows\\TEMP\\zauInstallLocation";
const std::wstring kStamp = L"2026-12-12_19-40-5_#PC1#";
const std::wstring kRepairing = L"Repairing ZAU using 'Zorvan AutoUpdate.msi'";

// Ends in a backslash, so the tray monitor's path is this folder with the file name appended.
const std::wstring kZau = L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate\\";

// The installer and the tray monitor end once exitAtMs virtual milliseconds have passed (absent:
// never) with exitCode; a start or the first poll can be made to fail.
struct ScriptedProcesses {
  // 0 makes the program end at the first poll, and reset() means it never ends.
  std::optional<std::uint64_t> exitAtMs = 0;
  std::uint32_t exitCode = 0;
  // An error number returned by the first start call instead of starting anything.
  std::optional<std::int32_t> startError;
  std::optional<std::int32_t> pollError;
  bool runsAsSystem = false;
  bool consoleUser = false;
};

class InstallerRepairTest : public StageTest {
 protected:
  // The fake processes are scripted before each call, so a run sees the settings as they stand
  // then.
  bool Repair() {
    Apply();
    return ReinstallZAUFromCID(run, kSystem, kCache, kStamp);
  }
  void Quillon() {
    Apply();
    StartQuillon(run, kZau);
  }
  // The script put into the fake endpoint: a program polled once a second that ends at exitAtMs.
  void Apply() {
    // polls = ceil(exitAtMs / kInstallerPollMs), or INT_MAX when absent. With the once-a-second
    // poll, 4500 ms gives 5, and the test below sees the end at 5000 ms on the sixth exit-code
    // query; 600000 gives 600 and 600001 gives 601.
    const int polls = processes.exitAtMs
                          ? static_cast<int>((*processes.exitAtMs + kInstallerPollMs - 1) /
                                             kInstallerPollMs)
                          : INT_MAX;
    // Both programs get the same script, so one settings struct serves the installer tests and the
    // tray monitor tests.
    for (const std::wstring& program : {kSystem + L"\\msiexec.exe", kZau + L"Quillon.exe"}) {
      endpoint.processes.AddProgram(program, processes.exitCode, polls);
    }
    endpoint.processes.SetRunsAsSystem(processes.runsAsSystem);
    endpoint.processes.SetConsoleUser(processes.consoleUser);
    // Both start kinds fail on their first call, because the session choice decides which of the
    // two is made.
    if (processes.startError) {
      Fail(fake::ProcessesOp::kStart, 1, *processes.startError);
      Fail(fake::ProcessesOp::kStartAsConsoleUser, 1, *processes.startError);
    }
    if (processes.pollError) Fail(fake::ProcessesOp::kExitCode, 1, *processes.pollError);
  }
  struct Started {
    std::wstring application;
    std::wstring commandLine;
    StartAs as;
    std::wstring currentFolder;
  };
  // Maps the fake's record of each start to a StartAs. kNobody never appears, because a program
  // that is not started leaves no record.
  std::vector<Started> StartedPrograms() const {
    std::vector<Started> started;
    for (const auto& start : endpoint.processes.Starts()) {
      const StartAs as = start.asConsoleUser ? StartAs::kConsoleUser : StartAs::kThisAccount;
      started.push_back(Started{start.applicationPath, start.commandLine, as, start.currentFolder});
    }
    return started;
  }
  std::uint64_t NowMs() const { return endpoint.clock.nowMs; }
  // Number of exit-code queries made on the fake, each standing for one poll.
  int Polls() const { return endpoint.faults.Calls(fake::ProcessesOp::kExitCode); }

  ScriptedProcesses processes;
};

TEST_F(InstallerRepairTest, StartsTheSystemsInstallerByFullPathWithTheRepairCommand) {
  processes.exitAtMs = 4500;
  EXPECT_TRUE(Repair());
  ASSERT_EQ(StartedPrograms().size(), 1u);
  EXPECT_EQ(StartedPrograms()[0].application, L"C:\\windows\\system32\\msiexec.exe");
  EXPECT_EQ(StartedPrograms()[0].commandLine,
            L"msiexec.exe /fvdmus \"C:\\Windows\\TEMP\\zauInstallLocation\\Zorvan AutoUpdate.msi\" "
            L"/qb- /lv* 2026-12-12_19-40-5_#PC1#_zauinstall.log");
  EXPECT_EQ(StartedPrograms()[0].as, StartAs::kThisAccount);
  EXPECT_EQ(StartedPrograms()[0].currentFolder, L"");  // its log lands in the work directory
  EXPECT_THAT(messages.Lines(), ElementsAre(kRepairing));
  // Polled once a second until it ended.
  EXPECT_EQ(NowMs(), 5000u);
  // Queries at 0, 1000, and so on up to 5000 ms make six, and only the last one sees the exit.
  EXPECT_EQ(Polls(), 6);
}

struct ExitCase {
  const char* name;
  std::uint32_t code;
  bool repaired;
  std::wstring line;  // after the "Repairing" line; "" for none
};
// Failure output shows the case by its name.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class InstallerExitTest : public InstallerRepairTest,
                          public ::testing::WithParamInterface<ExitCase> {};

TEST_P(InstallerExitTest, EachExitCodeHasItsResultAndLine) {
  processes.exitCode = GetParam().code;
  EXPECT_EQ(Repair(), GetParam().repaired);
  std::vector<std::wstring> expected{kRepairing};
  // Only a non-empty line adds a second expected message, so success yields just the Repairing
  // line.
  if (!GetParam().line.empty()) expected.push_back(GetParam().line);
  EXPECT_EQ(messages.Lines(), expected);
}

// 3010 and 1618 each have their own advice. Every other non-zero code, including one above the
// signed 32-bit range, appears as an unsigned number in the generic failure line.
INSTANTIATE_TEST_SUITE_P(
    Codes, InstallerExitTest,
    ::testing::Values(
        ExitCase{"Success", 0, true, L""},
        ExitCase{"RebootNeeded", 3010, false,
                 L"ZAU reinstalled but reboot is needed. Please reboot and then re-run the script"},
        ExitCase{"AnotherInstallation", 1618, false,
                 L"ZAU reinstall failed because another installation is in progress. Please wait "
                 L"until that installation has finished and re-run the script"},
        ExitCase{"FatalError", 1603, false, L"ZAU reinstallation failure: 1603"},
        ExitCase{"UnknownPackage", 1605, false, L"ZAU reinstallation failure: 1605"},
        ExitCase{"One", 1, false, L"ZAU reinstallation failure: 1"},
        ExitCase{"Large", 3221225477u, false, L"ZAU reinstallation failure: 3221225477"}));

// With no exit, the repair polls at 0 and every second through 600000 ms, 601 queries in all, then
// reports the timeout.
TEST_F(InstallerRepairTest, GivesUpAfterSixHundredSecondsAndLeavesTheInstallerRunning) {
  processes.exitAtMs.reset();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.Lines(), ElementsAre(kRepairing, L"Timeout on reinstalling ZAU"));
  EXPECT_EQ(NowMs(), 600000u);
  EXPECT_EQ(Polls(), 601);
}

TEST_F(InstallerRepairTest, AnInstallerEndingAtTheLastLookStillCounts) {
  // 600000 rounds to exactly 600 polls, so the exit falls on the last look and the repair
  // succeeds.
  processes.exitAtMs = 600000;
  EXPECT_TRUE(Repair());
  // 600001 rounds up to 601, one poll past the last look. The clock and messages are reset so the
  // second run starts like the first.
  processes.exitAtMs = 600001;
  endpoint.clock.nowMs = 0;
  messages.Clear();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.Lines(), ElementsAre(kRepairing, L"Timeout on reinstalling ZAU"));
}

TEST_F(InstallerRepairTest, AnInstallerThatCannotStartOrBeWatchedIsAFailure) {
  // The first start fails with 2, so the repair returns false and reports that error after the
  // Repairing line.
  processes.startError = 2;
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.Lines(), ElementsAre(kRepairing, RecordedMessages::ErrorLine(2)));
  // startError is cleared so that the second run fails only at its exit-code query.
  processes.startError.reset();
  processes.pollError = 6;
  messages.Clear();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.Lines(), ElementsAre(kRepairing, RecordedMessages::ErrorLine(6)));
}

// ---------------------------------------------------------------------------------------------
TEST(TrayMonitorStartAsTest, AsSystemTheConsoleUserOrNobody) {
  // The arguments are (runs as SYSTEM, user at the console), as the tests below show. Outside
  // SYSTEM the console does not matter, and as SYSTEM with no console user nothing is started.
  EXPECT_EQ(TrayMonitorStartAs(true, true), StartAs::kConsoleUser);
  EXPECT_EQ(TrayMonitorStartAs(true, false), StartAs::kNobody);
  EXPECT_EQ(TrayMonitorStartAs(false, true), StartAs::kThisAccount);
  EXPECT_EQ(TrayMonitorStartAs(false, false), StartAs::kThisAccount);
}

const std::wstring kAttempt = L"Attempting to start Quillon.exe as the current user";

class StartQuillonTest : public InstallerRepairTest {};

// The tray monitor never ends, yet no poll is made and the clock stays at 0, so nothing waits on
// it.
TEST_F(StartQuillonTest, StartsTheQuotedProgramWithoutWaiting) {
  processes.exitAtMs.reset();  // the tray monitor keeps running
  Quillon();
  ASSERT_EQ(StartedPrograms().size(), 1u);
  EXPECT_EQ(StartedPrograms()[0].application, kZau + L"Quillon.exe");
  // The path holds spaces, so the command line is the path in double quotes.
  EXPECT_EQ(StartedPrograms()[0].commandLine, L"\"" + kZau + L"Quillon.exe\"");
  EXPECT_EQ(StartedPrograms()[0].as, StartAs::kThisAccount);
  // Its own folder, not the work directory this program runs in.
  EXPECT_EQ(StartedPrograms()[0].currentFolder, L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate");
  EXPECT_EQ(Polls(), 0);
  EXPECT_EQ(NowMs(), 0u);
  EXPECT_THAT(messages.Lines(), ElementsAre(kAttempt));
}

TEST_F(StartQuillonTest, AsSystemItStartsInTheConsoleUsersSession) {
  processes.runsAsSystem = true;
  processes.consoleUser = true;
  Quillon();
  ASSERT_EQ(StartedPrograms().size(), 1u);
  EXPECT_EQ(StartedPrograms()[0].as, StartAs::kConsoleUser);
  EXPECT_EQ(StartedPrograms()[0].currentFolder, L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate");
  EXPECT_THAT(
      messages.Lines(),
      ElementsAre(kAttempt, L"[v] Starting Quillon.exe in the session of the user at the console"));
}

// As SYSTEM with nobody at the console, a start would put the monitor in session 0 where nobody
// sees it: it is not started, and one line says so, verbose or not.
TEST_F(StartQuillonTest, AsSystemWithNobodyAtTheConsoleItIsNotStarted) {
  // Both verbosities run in one test, with the settings set again each time. Lines so far are
  // counted first because the endpoint keeps them across iterations.
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    run.g_verbose = verbose;
    processes.runsAsSystem = true;
    processes.consoleUser = false;
    const std::size_t before = endpoint.system.Lines().size();
    Quillon();
    EXPECT_THAT(StartedPrograms(), IsEmpty());
    const std::vector<std::wstring> lines(endpoint.system.Lines().begin() + before,
                                          endpoint.system.Lines().end());
    EXPECT_THAT(lines, ElementsAre(kAttempt, kNoConsoleUserLine));
  }
}

// A failed start only yields a report line, since StartQuillon gives no result to check.
TEST_F(StartQuillonTest, AFailedStartIsOnlyReported) {
  processes.startError = 2;
  Quillon();
  EXPECT_THAT(messages.Lines(), ElementsAre(kAttempt, L"Failed to launch Quillon.exe"));
}

// The line about the session is a verbose line: without verbose output only the attempt is said.
TEST_F(StartQuillonTest, SaysNothingOfTheSessionWhenNotVerbose) {
  // With verbose off the session line is hidden, yet the start still goes to the console user's
  // session.
  run.g_verbose = false;
  processes.runsAsSystem = true;
  processes.consoleUser = true;
  Quillon();
  EXPECT_THAT(endpoint.system.Lines(), ElementsAre(kAttempt));
  ASSERT_EQ(StartedPrograms().size(), 1u);
  EXPECT_EQ(StartedPrograms()[0].as, StartAs::kConsoleUser);
}

}  // namespace
}  // namespace repair::testing
