// Fail-any-call sweep of the main sequence: every platform call of a repairing run fails in turn,
// on a healthy endpoint, on damaged ones repaired from a folder and from a web update location,
// and as SYSTEM with a user at the console.
#include <algorithm>
#include <cwctype>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings/installer_database.h"
#include "frame/main_flow.h"
#include "suite_endpoint.h"
#include "text/text_encoding.h"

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
      // The run's own account, when it cannot be read, adds nothing to the administrators whose
      // files are trusted.
      fake::ProcessesOp::kRunAccountSid,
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

// The UTF-16 side file of this name (the move-back record "_006-MoveBackLog.txt", the
// shadow-copy record "_008-ShadowCopyRestoreLog.txt") holds a line that starts so.
bool RecordHas(const fake::FakeEndpoint& e, const std::wstring& name, const std::wstring& start) {
  const std::optional<std::string> bytes =
      e.files.Bytes(kWorkFolder + L"\\2012-9-9_21-5-3_#PC01#" + name);
  if (!bytes || bytes->size() < 2) return false;
  std::wstring text;
  for (std::size_t i = 2; i + 1 < bytes->size(); i += 2) {
    text += static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[i]) |
                                 (static_cast<unsigned char>((*bytes)[i + 1]) << 8));
  }
  return text.find(L"\n" + start) != std::wstring::npos || text.rfind(start, 0) == 0;
}

// The report of affected products reads the installer's data as far as it can: an account,
// component or product that cannot be read is passed over without a line (the report is
// advisory and the run goes on). A failure there is recognised by the report's own line.
bool PassedOverInTheReport(fake::Op failed, const std::vector<std::wstring>& lines) {
  const bool registry = failed == fake::Op(fake::RegistryOp::kEnumSubkeys) ||
                        failed == fake::Op(fake::RegistryOp::kEnumValues) ||
                        failed == fake::Op(fake::RegistryOp::kReadString);
  return registry && std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
           return line.find(L"ffected") != std::wstring::npos;
         });
}

// A product's cache folder that could not be emptied or made again gives way to the next name
// ("...InstallLocation.2"), and the fetch goes on there: nothing is lost, so nothing is said.
bool WentOnInTheNextCacheFolder(fake::Op failed,
                                const std::map<std::wstring, std::string>& files) {
  if (failed != fake::Op(fake::FilesOp::kRemoveTree) &&
      failed != fake::Op(fake::FilesOp::kCreateFolder)) {
    return false;
  }
  return std::any_of(files.begin(), files.end(), [](const auto& entry) {
    std::wstring path = entry.first;
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
    return path.find(L"installlocation.2\\") != std::wstring::npos;
  });
}

// ---- The starting endpoints.
const std::wstring kMoved = L"C:\\Program Files\\Tools\\a.dll";
const std::wstring kMovedCopy = L"C:\\ProgramData\\Zorvan\\Quarantine\\1.vyx";
const std::wstring kDeleted = L"C:\\Program Files\\Tools\\c.dll";

// The false positive's traces and damage: a scanner log naming a moved and a deleted file (the
// moved copy in the quarantine folder, the deleted one in a shadow copy), and auto-update,
// anti-virus and remote-management files missing.
void Damage(fake::FakeEndpoint& e) {
  e.system.SetEnv(L"ProgramData", L"C:\\ProgramData");
  AddScannerLogOfAMoveAndADeletion(e, kMoved, kMovedCopy, kDeleted);
  e.files.AddFile(kMovedCopy, "bytes of a");
  e.files.AddFolder(L"C:\\Program Files\\Tools");
  e.files.Remove(kZauProgram);
  e.files.Remove(kZauLanguageFile);
  e.files.Remove(kZavUpdater);
  e.files.Remove(kRmsAgent);
  // A shadow copy of C: that still holds the deleted file.
  AddShadowCopyOfDriveC(e, L"Program Files\\Tools\\c.dll", "snapshot c");
  // Windows Installer data naming a component in the deleted file's folder, for the report of
  // affected products.
  const std::wstring product = L"{11111111-2222-3333-4444-555555555555}";
  const std::wstring base = findings::INSTALLER_USER_DATA_KEY;
  e.registry.SetString(RegistryView::k64,
                       base + L"\\S-1-5-18\\Components\\" +
                           findings::CompGuidAsCompId(L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"),
                       findings::CompGuidAsCompId(product), L"C:\\Program Files\\Tools\\tool.exe");
  e.registry.SetString(RegistryView::k64,
                       base + L"\\S-1-5-18\\Products\\" + findings::CompGuidAsCompId(product) +
                           L"\\InstallProperties",
                       L"DisplayName", L"Tools");
}

struct Scenario {
  const char* name;
  std::vector<std::wstring> arguments;
  std::function<void(fake::FakeEndpoint&)> prepare;  // after InstallSuite
};

// As the carried go.bat runs it, with the console log written by the program.
const std::vector<std::wstring> kRepair = {L"/halvern:true", L"/clearQuarantine:true",
                                           L"/consoleLog:..\\Zorvan Fix Script Log.txt"};
const std::vector<std::wstring> kRepairAndReport = {L"/halvern:true", L"/clearQuarantine:true",
                                                    L"/checkAffectedProducts:true",
                                                    L"/restoreFromShadowCopies:true"};

const Scenario kScenarios[] = {
    {"Healthy", kRepair, [](fake::FakeEndpoint&) {}},
    {"DamagedWithAFolderLocation", kRepairAndReport,
     [](fake::FakeEndpoint& e) {
       Damage(e);
       FillFolderCid(e);
     }},
    {"DamagedWithAWebLocation",
     {L"/halvern:true", L"/clearQuarantine:true", L"/checkAffectedProducts:true",
      L"/cid:" + kWebCid, L"/username:fixer", L"/password:pw"},
     [](fake::FakeEndpoint& e) {
       Damage(e);
       FillWebCid(e);
     }},
    {"AsSystemWithAUserAtTheConsole", kRepair,
     [](fake::FakeEndpoint& e) {
       e.processes.SetRunsAsSystem(true);
       e.processes.SetConsoleUser(true);
     }},
};

// Operations that none of the scenarios reaches, each with the reason.
const std::set<fake::Op> kNotReached = {
    // Not used by the run: every side file is written as UTF-16; the processor test is not
    // asked; no configuration value is enumerated.
    fake::SystemOp::kWideToAnsi, fake::SystemOp::kEqualIgnoringCase,
    fake::RegistryOp::kEnumStringValues,
    // Asked only for an error that comes without a text of its own (a folder pattern that
    // matched nothing, a refused link): the scenarios' fetches and copies find what they seek.
    fake::SystemOp::kErrorText,
    // Kept for the seam's contract cases, which read back and remove what they made: the run
    // reads scanner logs and configuration files through OpenAndInspect and removes the
    // quarantine list through RemoveFileInHeldFolder, never by name alone.
    fake::FilesOp::kRemoveFile, fake::FilesOp::kReadBytes};

// The files of the endpoint below C:\, by full path.
std::map<std::wstring, std::string> Snapshot(const fake::FakeEndpoint& e) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& relative : e.files.FilesBelow(L"C:\\")) {
    const std::wstring path = L"C:\\" + relative;
    files[path] = e.files.Bytes(path).value_or("");
  }
  return files;
}

// What a restored product or moved file may hold: the whole of one of the bodies the update
// locations and the quarantine folder offer.
bool IsWholeBody(const std::string& bytes) {
  static const std::set<std::string> bodies = [] {
    std::set<std::string> all = {"bytes of a", "zwi", "agent", "snapshot c"};
    for (const char* program : {"cid Mordane", "cid kelbres", "cid zwi", "cid agent", "cid Brastel",
                                "web Mordane", "web Brastel", "web zwi", "web agent"}) {
      all.insert(fake::SignedBytes(program, L"Zorvan"));  // the update locations' files are signed
    }
    return all;
  }();
  return bodies.count(bytes) != 0;
}

bool IsBelowAny(const std::wstring& path, const std::vector<std::wstring>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::wstring& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
  });
}

// On each starting endpoint, with /halvern:true /clearQuarantine:true, call N fails once (an I/O
// error), for N = 1, 2, ... until a run meets no fault. Each run ends with 0 or 1: with 1 when it
// says that a step failed, and with 1 only after saying why; a failed call that returns an error
// is reported; nothing stays open (files, processes, pending files, held folders); the
// anti-virus service runs at the end unless the run said it could not start it; Ctrl+C is no
// longer held; no file that was there is changed (the quarantine list alone may go), and a file
// put into a program folder holds a whole body, never a part. Over all scenarios, every seam
// operation is failed at least once, unless it is listed as not reached.
TEST(MainSequenceSweep, EveryFailedCallIsReportedAndLeavesTheEndpointWhole) {
  const SysError ioError{1117, L"The request could not be performed because of an I/O device error."};
  const std::vector<std::wstring> productFolders = {
      kZauFolder, kRmsFolder, kInstallFolder + L"\\Web Intelligence\\",
      L"C:\\ProgramData\\Zorvan\\Web Intelligence\\", L"C:\\Program Files\\Tools\\"};
  std::set<fake::Op> failedOps;
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    int calls = 0;
    for (int n = 1;; ++n) {
      fake::FakeEndpoint e;
      InstallSuite(e);
      scenario.prepare(e);
      const std::map<std::wstring, std::string> before = Snapshot(e);
      e.faults.FailAtOverallCall(n, ioError);
      const int result = Main(e.platform(), scenario.arguments);
      const std::optional<fake::Op> failed = e.faults.OverallFailure();
      if (!failed) {
        EXPECT_EQ(result, 0);
        EXPECT_GT(n, 30);  // the sweep went through a whole run
        calls = n - 1;
        break;
      }
      failedOps.insert(*failed);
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
      const std::map<std::wstring, std::string> after = Snapshot(e);
      if (!PassedOverQuietly(*failed)) {
        EXPECT_TRUE(HasLineStartingWith(lines, L"Script encountered an error, details:") ||
                    ReportsAStepFailure(lines) ||
                    HasLineStartingWith(lines, L"Failed to start service with error: ") ||
                    HasLineStartingWith(lines, L"Failed to stop service with error: ") ||
                    // the probe of the update location: the switch to the fallback location
                    HasLineStartingWith(lines, L"The CID location ") ||
                    HasLineStartingWith(lines, L"Could not access ") ||
                    // the tray monitor's start: only this line, the result untouched
                    HasLineStartingWith(lines, L"Failed to launch Quillon.exe") ||
                    // a file that could not be moved back: its block of the move-back record
                    RecordHas(e, L"_006-MoveBackLog.txt", L"Failed to move back file: ") ||
                    // a file that could not be looked up or copied from a shadow copy: its block
                    RecordHas(e, L"_008-ShadowCopyRestoreLog.txt", L"Cannot ") ||
                    RecordHas(e, L"_008-ShadowCopyRestoreLog.txt", L"Failed to restore file: ") ||
                    HasLineStartingWith(lines, L"Shadow copies could not be listed") ||
                    HasLineStartingWith(lines, L"Failed to create the console log ") ||
                    HasLineStartingWith(lines, L"Failed to write the console log ") ||
                    PassedOverInTheReport(*failed, lines) ||
                    WentOnInTheNextCacheFolder(*failed, after));
      }
      EXPECT_EQ(e.files.OpenHandles(), 0);
      EXPECT_EQ(e.files.PendingOpen(), 0);
      EXPECT_EQ(e.files.HeldFolders(), 0);
      EXPECT_EQ(e.processes.OpenHandles(), 0);
      for (const auto& [path, bytes] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
          EXPECT_EQ(path, kQuarantineFile) << "removed";
        } else {
          EXPECT_EQ(now->second, bytes) << std::string(path.begin(), path.end());
        }
      }
      for (const auto& [path, bytes] : after) {
        if (before.count(path) == 0 && IsBelowAny(path, productFolders)) {
          EXPECT_TRUE(IsWholeBody(bytes)) << std::string(path.begin(), path.end());
        }
      }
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
      ASSERT_LT(n, 5000);
    }
    std::cout << "[ sweep    ] " << scenario.name << ": " << calls << " calls failed in turn\n";
  }
  for (const fake::Op op : fake::AllOps()) {
    if (kNotReached.count(op) != 0) {
      EXPECT_EQ(failedOps.count(op), 0u) << fake::OpName(op) << " is reached: take it off the list";
    } else {
      EXPECT_EQ(failedOps.count(op), 1u) << fake::OpName(op) << " is never reached by the sweep";
    }
  }
}

}  // namespace
}  // namespace repair::testing
