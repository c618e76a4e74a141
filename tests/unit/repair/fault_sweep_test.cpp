// Fail-any-call sweep of the main sequence: every platform call of a repairing run fails in turn.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frame/main_flow.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

// Operations whose failure the program passes over by design: tests that answer false, text
// left as it was, a dropped console line, a clock that does not move, a hold not taken, a close
// that is not reported.
bool PassedOverQuietly(fake::Op op) {
  static const std::set<fake::Op> quiet = {
      fake::FilesOp::kFileExists,         fake::FilesOp::kFolderExists,
      fake::FilesOp::kClose,              fake::SystemOp::kExpandEnvironment,
      fake::SystemOp::kProcessorAddressWidth, fake::SystemOp::kNow,
      fake::SystemOp::kSleep,             fake::SystemOp::kWriteLine,
      fake::SystemOp::kAnsiToWide,        fake::SystemOp::kWideToAnsi,
      fake::SystemOp::kEqualIgnoringCase, fake::SystemOp::kHoldInterruptions,
      fake::SystemOp::kWriteText,

      // A product whose name cannot be asked is passed over; the session facts are yes or no;
      // an error text that cannot be had is empty.
      fake::InstallerOp::kProductInfo,    fake::ProcessesOp::kRunsAsSystem,
      fake::ProcessesOp::kConsoleUserLoggedOn, fake::SystemOp::kErrorText,
      fake::FilesOp::kFullPath,
      // The run's times: a summary with a start time or a duration of 0.
      fake::SystemOp::kUtcNow, fake::SystemOp::kMonotonicMs};
  return quiet.count(op) != 0;
}

// The lines by which a run says that a step failed.
const std::vector<std::wstring> kStepFailures = {
    L"Failed to read ZAV install path from the registry",
    L"Failed to stop ZAV service",
    L"Failed to find Quarantine.xml path",
    L"Failed to delete quarantine file ",
    L"Failed to write the IDE that fixes the issue to ",
    L"Failed to start ZAV service",
    // The product-file steps (a failed file test makes a file look missing, and its restore
    // then fails or finds nothing to fetch).
    L"Failed download of ",
    L"Failed to copy: ",
    L"Failed to restore ZAV files from the CID",
    L"Failed to restore RMS files from the CID",
    L"Failed to restore ZAU files from the CID",
    L"Failed to retrieve the ZAU Installation path from the registry.",
    L"Timeout on reinstalling ZAU",
    L"ZAU reinstallation failure: ",
    L"ZAU reinstalled but reboot is needed.",
    L"ZAU reinstall failed because another installation is in progress.",
};

bool HasLineStartingWith(const std::vector<std::wstring>& lines, const std::wstring& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& line) { return line.rfind(start, 0) == 0; });
}

bool ReportsAStepFailure(const std::vector<std::wstring>& lines) {
  return std::any_of(kStepFailures.begin(), kStepFailures.end(),
                     [&](const std::wstring& start) { return HasLineStartingWith(lines, start); });
}

// With /halvern:true /clearQuarantine:true on the prepared endpoint, call N fails once (an I/O
// error), for N = 1, 2, ... until a run meets no fault. Each run ends with 0 or 1: with 1 when it
// says that a step failed, and with 1 only after saying why; a failed call that returns an error
// is reported;
// nothing stays open; the anti-virus service runs at the end unless the run said it could not
// start it; Ctrl+C is no longer held.
TEST(MainSequenceSweep, EveryFailedCallIsReportedAndLeavesTheEndpointWhole) {
  const std::vector<std::wstring> arguments = {L"/halvern:true", L"/clearQuarantine:true"};
  const SysError ioError{1117, L"The request could not be performed because of an I/O device error."};
  for (int n = 1;; ++n) {
    fake::FakeEndpoint e;
    InstallSuite(e);
    e.faults.FailAtOverallCall(n, ioError);
    const int result = Main(e.platform(), arguments);
    const std::optional<fake::Op> failed = e.faults.OverallFailure();
    if (!failed) {
      EXPECT_EQ(result, 0);
      EXPECT_GT(n, 30);  // the sweep went through a whole run
      break;
    }
    SCOPED_TRACE("call " + std::to_string(n) + ": " + fake::OpName(*failed));
    const std::vector<std::wstring>& lines = e.system.Lines();
    EXPECT_TRUE(result == 0 || result == 1) << result;
    // A step that says it failed never ends in success; a run that ends in 1 says why.
    if (ReportsAStepFailure(lines)) {
      EXPECT_EQ(result, 1);
    }
    if (result == 1 && *failed != fake::Op(fake::SystemOp::kWriteLine)) {
      EXPECT_TRUE(ReportsAStepFailure(lines) ||
                  HasLineStartingWith(lines, L"Script encountered an error, details:") ||
                  HasLineStartingWith(lines, L"Specify /Help to display command line options"));
    }
    if (!PassedOverQuietly(*failed)) {
      EXPECT_TRUE(HasLineStartingWith(lines, L"Script encountered an error, details:") ||
                  ReportsAStepFailure(lines) ||
                  HasLineStartingWith(lines, L"Failed to start service with error: ") ||
                  HasLineStartingWith(lines, L"Failed to stop service with error: ") ||
                  // the tray monitor's start: only this line, the result untouched
                  HasLineStartingWith(lines, L"Failed to launch Quillon.exe"));
    }
    EXPECT_EQ(e.files.OpenHandles(), 0);
    EXPECT_EQ(e.processes.OpenHandles(), 0);
    e.clock.nowMs += 600000;  // let any pending change finish
    if (e.services.State(L"ZAVService") != ServiceState::kRunning) {
      EXPECT_TRUE(HasLineStartingWith(lines, L"Failed to start ZAV service") ||
                  *failed == fake::Op(fake::SystemOp::kWriteLine));
      EXPECT_EQ(result, 1);
    }
    // A failed release of the hold is passed over: the program ends right after it.
    if (*failed != fake::Op(fake::SystemOp::kHoldInterruptions)) {
      EXPECT_FALSE(e.system.InterruptionsHeld());
    }
    ASSERT_LT(n, 1000);
  }
}

}  // namespace
}  // namespace repair::testing
