// The auto-update product's repair by Windows Installer (its command line, every exit code, the
// time-out on virtual time) and the tray monitor start with its choice of session.
#include "repairs/installer_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "restore_fakes.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kSystem = L"C:\\windows\\system32";
const std::wstring kCache = L"C:\\Windows\\TEMP\\zauInstallLocation";
const std::wstring kStamp = L"2026-12-12_19-40-5_#PC1#";
const std::wstring kRepairing = L"Repairing ZAU using 'Zorvan AutoUpdate.msi'";

class InstallerRepairTest : public ::testing::Test {
 protected:
  bool Repair() { return ReinstallZAUFromCID(processes, messages, kSystem, kCache, kStamp); }
  VirtualProcesses processes;
  RecordedMessages messages;
};

TEST_F(InstallerRepairTest, StartsTheSystemsInstallerByFullPathWithTheRepairCommand) {
  processes.exitAtMs = 4500;
  EXPECT_TRUE(Repair());
  ASSERT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(processes.started[0].application, L"C:\\windows\\system32\\msiexec.exe");
  EXPECT_EQ(processes.started[0].commandLine,
            L"msiexec.exe /fvdmus \"C:\\Windows\\TEMP\\zauInstallLocation\\Zorvan AutoUpdate.msi\" "
            L"/qb- /lv* 2026-12-12_19-40-5_#PC1#_zauinstall.log");
  EXPECT_EQ(processes.started[0].as, StartAs::kThisAccount);
  EXPECT_THAT(messages.lines, ElementsAre(kRepairing));
  // Polled once a second until it ended.
  EXPECT_EQ(processes.nowMs, 5000u);
  EXPECT_EQ(processes.polls, 6);
}

struct ExitCase {
  const char* name;
  std::uint32_t code;
  bool repaired;
  std::wstring line;  // after the "Repairing" line; "" for none
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class InstallerExitTest : public InstallerRepairTest,
                          public ::testing::WithParamInterface<ExitCase> {};

TEST_P(InstallerExitTest, EachExitCodeHasItsResultAndLine) {
  processes.exitCode = GetParam().code;
  EXPECT_EQ(Repair(), GetParam().repaired);
  std::vector<std::wstring> expected{kRepairing};
  if (!GetParam().line.empty()) expected.push_back(GetParam().line);
  EXPECT_EQ(messages.lines, expected);
}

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

TEST_F(InstallerRepairTest, GivesUpAfterSixHundredSecondsAndLeavesTheInstallerRunning) {
  processes.exitAtMs.reset();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.lines, ElementsAre(kRepairing, L"Timeout on reinstalling ZAU"));
  EXPECT_EQ(processes.nowMs, 600000u);
  EXPECT_EQ(processes.polls, 601);
}

TEST_F(InstallerRepairTest, AnInstallerEndingAtTheLastLookStillCounts) {
  processes.exitAtMs = 600000;
  EXPECT_TRUE(Repair());
  processes.exitAtMs = 600001;
  processes.nowMs = 0;
  messages.lines.clear();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.lines, ElementsAre(kRepairing, L"Timeout on reinstalling ZAU"));
}

TEST_F(InstallerRepairTest, AnInstallerThatCannotStartOrBeWatchedIsAFailure) {
  processes.startError = 2;
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.lines, ElementsAre(kRepairing, RecordedMessages::ErrorLine(2)));
  processes.startError.reset();
  processes.pollError = 6;
  messages.lines.clear();
  EXPECT_FALSE(Repair());
  EXPECT_THAT(messages.lines, ElementsAre(kRepairing, RecordedMessages::ErrorLine(6)));
}

// ---------------------------------------------------------------------------------------------
TEST(TrayMonitorStartAsTest, TheConsoleUserOnlyWhenRunningAsSystemWithSomeoneAtTheConsole) {
  EXPECT_EQ(TrayMonitorStartAs(true, true), StartAs::kConsoleUser);
  EXPECT_EQ(TrayMonitorStartAs(true, false), StartAs::kThisAccount);
  EXPECT_EQ(TrayMonitorStartAs(false, true), StartAs::kThisAccount);
  EXPECT_EQ(TrayMonitorStartAs(false, false), StartAs::kThisAccount);
}

const std::wstring kZau = L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate\\";
const std::wstring kAttempt = L"Attempting to start Quillon.exe as the current user";

TEST(StartQuillonTest, StartsTheQuotedProgramWithoutWaiting) {
  VirtualProcesses processes;
  RecordedMessages messages;
  processes.exitAtMs.reset();  // the tray monitor keeps running
  StartQuillon(processes, messages, kZau);
  ASSERT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(processes.started[0].application, kZau + L"Quillon.exe");
  EXPECT_EQ(processes.started[0].commandLine, L"\"" + kZau + L"Quillon.exe\"");
  EXPECT_EQ(processes.started[0].as, StartAs::kThisAccount);
  EXPECT_EQ(processes.polls, 0);
  EXPECT_EQ(processes.nowMs, 0u);
  EXPECT_THAT(messages.lines, ElementsAre(kAttempt));
}

TEST(StartQuillonTest, AsSystemItStartsInTheConsoleUsersSession) {
  VirtualProcesses processes;
  RecordedMessages messages;
  processes.runsAsSystem = true;
  processes.consoleUser = true;
  StartQuillon(processes, messages, kZau);
  ASSERT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(processes.started[0].as, StartAs::kConsoleUser);
  EXPECT_THAT(
      messages.lines,
      ElementsAre(kAttempt, L"[v] Starting Quillon.exe in the session of the user at the console"));
}

TEST(StartQuillonTest, AFailedStartIsOnlyReported) {
  VirtualProcesses processes;
  RecordedMessages messages;
  processes.startError = 2;
  StartQuillon(processes, messages, kZau);
  EXPECT_THAT(messages.lines, ElementsAre(kAttempt, L"Failed to launch Quillon.exe"));
}

}  // namespace
}  // namespace repair::testing
