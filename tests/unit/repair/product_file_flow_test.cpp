// The main sequence's steps 15 to 23 on the fake endpoint, as a table of damaged endpoints: what
// is fetched, put back and repaired, whether the update is triggered and the tray monitor
// started, and the result; and the anti-virus service settling at steps 11 and 21.
#include <functional>
#include <string>
#include <vector>

#include "frame/main_flow.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Process starts whose application path equals this one are counted as installer runs.
const std::wstring kMsiexec = L"C:\\Windows\\system32\\msiexec.exe";
const std::wstring kQuillon = kZauFolder + L"Quillon.exe";
// The cache paths in the expectations are built under this temp folder.
const std::wstring kTemp = L"C:\\Users\\admin\\AppData\\Local\\Temp";

// The bytes of a program file as the maker ships it: signed by the maker.
std::string Signed(const char* content) { return fake::SignedBytes(content, L"Zorvan"); }

// One damaged endpoint and everything the run must do with it. The table below fills the fields in
// the order they are declared here.
struct ProductFileCase {
  const char* name;
  std::vector<std::wstring> arguments;
  std::function<void(fake::FakeEndpoint&)> damage;
  int result;
  std::vector<std::wstring> lines;     // printed, in any place
  std::vector<std::wstring> notLines;  // never printed
  bool reinstalled;                    // msiexec started with the repair command
  bool updateTriggered;
  bool trayStarted;
  // The "<missing>" bytes stand for a file that must not exist, matching the value_or below.
  std::vector<std::pair<std::wstring, std::string>> filesAfter;  // path, bytes
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ProductFileCase& c, std::ostream* os) { *os << c.name; }

class ProductFileFlowTest : public RepairTest,
                            public ::testing::WithParamInterface<ProductFileCase> {};

TEST_P(ProductFileFlowTest, RepairsTheEndpoint) {
  const ProductFileCase& c = GetParam();
  // The damage is applied to the fake before the run, on top of the fixture's healthy endpoint.
  c.damage(endpoint);
  EXPECT_EQ(c.result, RunMain(c.arguments));
  for (const std::wstring& line : c.lines) EXPECT_THAT(Lines(), Contains(line));
  for (const std::wstring& line : c.notLines) EXPECT_THAT(Lines(), Not(Contains(line)));

  // Process starts are sorted by application path into installer runs and tray-monitor starts.
  // Other starts are ignored.
  std::vector<std::wstring> installerLines, trayStarts;
  for (const auto& start : endpoint.processes.Starts()) {
    if (start.applicationPath == kMsiexec) installerLines.push_back(start.commandLine);
    if (start.applicationPath == kQuillon) trayStarts.push_back(start.commandLine);
  }
  // A reinstall means exactly one installer run, with the package from the cache folder and a log
  // name made from the run's stamp.
  if (c.reinstalled) {
    ASSERT_EQ(1u, installerLines.size());
    EXPECT_EQ(L"msiexec.exe /fvdmus \"" + kTemp +
                  L"\\ZorvanFix Cache\\zauInstallLocation\\Zorvan AutoUpdate.msi\" /qb- /lv* " +
                  L"2012-9-9_21-5-3_#PC01#_zauinstall.log",
              installerLines[0]);
  } else {
    EXPECT_TRUE(installerLines.empty());
  }
  // The update client must have been called exactly once when the update is expected, and not at
  // all otherwise.
  EXPECT_EQ(c.updateTriggered ? 1u : 0u, endpoint.updateClient.Calls().size());
  // The tray monitor is started at most once, with its quoted path as the whole command line.
  EXPECT_EQ(c.trayStarted ? std::vector<std::wstring>{L"\"" + kQuillon + L"\""}
                          : std::vector<std::wstring>{},
            trayStarts);
  for (const auto& [path, bytes] : c.filesAfter) {
    EXPECT_EQ(bytes, endpoint.files.Bytes(path).value_or("<missing>"))
        << std::string(path.begin(), path.end());
  }
  // Never a stopped service, never a file left half-written.
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
  EXPECT_EQ(0, endpoint.files.PendingOpen());
}

// Result 0 and 1 are the run's return values. The string lists may match any printed line, in any
// order.
const ProductFileCase kCases[] = {
    {"NothingMissing", kFolderRun, [](fake::FakeEndpoint&) {}, 0,
     {L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"},
     {L"ZAU files missing from the program files directory"}, false, true, true, {}},
    {"ZauFilesBackFromAFolderLocationAndReinstalled", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // The configured folder location gets its content, and then two product files are taken
       // from the endpoint.
       FillFolderCid(e);
       e.files.Remove(kZauProgram);
       e.files.Remove(kZauLanguageFile);
     },
     0,
     {L"ZAU files missing from the program files directory",
      L"ZAU files still missing after restoring moved files",
      L"Restoring missing ZAU files from the local cache",
      L"Repairing ZAU using 'Zorvan AutoUpdate.msi'", L"Triggering update of product",
      L"Attempting to start Quillon.exe as the current user"},
     {},
     true, true, true,
     {{kZauProgram, Signed("cid Mordane")},
      {kZauLanguageFile, Signed("cid kelbres")},
      // A file that was there is never replaced.
      {kZauFolder + L"Brastel.exe", "program"}}},
    {"ZauFilesBackFromAWebLocationWithBasicCredentials", kWebRun,
     [](fake::FakeEndpoint& e) {
       // The web location gets its content, and one product file is removed from the endpoint.
       FillWebCid(e);
       e.files.Remove(kZauProgram);
     },
     0, {L"Repairing ZAU using 'Zorvan AutoUpdate.msi'", L"Triggering update of product"}, {},
     true, true, true,
     {{kZauProgram, Signed("web Mordane")},
      {kTemp + L"\\ZorvanFix Cache\\zauInstallLocation\\Zorvan AutoUpdate.msi", Signed("msi")},
      // fetched, but the endpoint's own copy stays
      {kTemp + L"\\ZorvanFix Cache\\zauInstallLocation\\program files\\Zorvan\\AutoUpdate\\Brastel.exe",
       Signed("web Brastel")},
      {kZauFolder + L"Brastel.exe", "program"}}},
    // A tampered library and an unsigned package on the web location: both are named, and
    // nothing of the product reaches its folder or the installer.
    {"UntrustedCodeFromAWebLocationIsNotUsed", kWebRun,
     [](fake::FakeEndpoint& e) {
       FillWebCid(e);
       // These answers replace the location's good library with a tampered copy and its package
       // with unsigned bytes, both behind the same credentials.
       e.network.SetAnswerWithCredentials(
           kWebCid + L"/zau/program%20files/Zorvan/AutoUpdate/Mordane.dll", L"fixer", L"pw",
           {200, L"OK", fake::Tampered(Signed("web Mordane"))});
       e.network.SetAnswerWithCredentials(kWebCid + L"/zau/Zorvan%20AutoUpdate.msi", L"fixer",
                                          L"pw", {200, L"OK", "unsigned msi"});
       e.files.Remove(kZauProgram);
     },
     1,
     {L"Untrusted file " + kTemp +
          L"\\ZorvanFix Cache\\zauInstallLocation\\program files\\Zorvan\\AutoUpdate\\Mordane.dll, error "
          L"0x80096010 : The digital signature of the object did not verify.",
      L"Untrusted file " + kTemp +
          L"\\ZorvanFix Cache\\zauInstallLocation\\Zorvan AutoUpdate.msi, error 0x800B0100 : No signature was "
          L"present in the subject.",
      L"Failed download of ", L"Update was not triggered due to an earlier failure"},
     {L"Restoring missing ZAU files from the local cache",
      L"Repairing ZAU using 'Zorvan AutoUpdate.msi'"},
     false, false, false, {{kZauProgram, "<missing>"}}},
    // Another signer's program in the folder location's product folder: the product's other,
    // good files are not copied either.
    {"AnotherSignersProgramStopsTheWholeProduct", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // The stranger's file is signed and valid, but by another signer. It must stop the whole
       // product.
       FillFolderCid(e);
       e.files.AddFile(kConfiguredCid + L"\\zau\\program files\\Zorvan\\AutoUpdate\\extra.bin",
                       fake::SignedBytes("MZ stranger", L"Stranger Ltd"));
       e.files.Remove(kZauProgram);
       e.files.Remove(kZauLanguageFile);
     },
     1,
     {L"Untrusted file " + kTemp +
          L"\\ZorvanFix Cache\\zauInstallLocation\\program files\\Zorvan\\AutoUpdate\\extra.bin, signed by "
          L"Stranger Ltd and not by Zorvan",
      L"Failed download of "},
     {L"Restoring missing ZAU files from the local cache"}, false, false, false,
     {{kZauProgram, "<missing>"}, {kZauLanguageFile, "<missing>"}}},
    {"ReinstallNeedsARebootNoUpdateNoTrayMonitor", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // The installer exits with 3010, which the flow takes as a reinstall that needs a reboot.
       // The update and the tray monitor are then skipped and the result is 1.
       FillFolderCid(e);
       e.files.Remove(kZauProgram);
       e.processes.AddProgram(kMsiexec, 3010, 2);
     },
     1,
     {L"ZAU reinstalled but reboot is needed. Please reboot and then re-run the script",
      L"Update was not triggered due to an earlier failure"},
     {L"Attempting to start Quillon.exe as the current user"}, true, false, false,
     {{kZauProgram, Signed("cid Mordane")}}},
    {"ZauProductFolderMissingFromTheLocation", kFolderRun,
     [](fake::FakeEndpoint& e) { e.files.Remove(kZauProgram); }, 1,
     {L"zau folder does not exist in the specified CID location or is not accessible",
      L"Failed download of ", L"Update was not triggered due to an earlier failure"},
     {L"Repairing ZAU using 'Zorvan AutoUpdate.msi'"}, false, false, false, {}},
    {"ZavUpdaterBackInBothPlaces", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // The updater is removed from both the program folder and the common data folder, and both
       // copies must come back.
       FillFolderCid(e);
       e.files.Remove(kZavUpdater);
       e.files.Remove(kCommonUpdater);
     },
     0, {L"ZAV files missing from the program files or common application data directories"},
     {}, false, true, true, {{kZavUpdater, Signed("cid zwi")}, {kCommonUpdater, Signed("cid zwi")}}},
    {"ZavCommonDataFolderMissingIsAWarning", kFolderRun,
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       // Removing the whole common data folder makes the restore fail. The update still runs, but
       // the result is 1 and the tray monitor is not started.
       e.files.Remove(L"C:\\ProgramData\\Zorvan\\Web Intelligence");
     },
     1, {L"Failed to restore ZAV files from the CID"}, {}, false, true, false, {}},
    // A user's junction in place of the common data folder: nothing is copied through it.
    {"ZavUpdaterBehindAUsersLinkIsNotRestored", kFolderRun,
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       e.files.Remove(L"C:\\ProgramData\\Zorvan\\Web Intelligence");
       // In place of the folder a link is added, tied to a user's security identifier. The copy
       // must not write through it, and the program folder's copy keeps its unsigned bytes.
       e.files.AddLink(L"C:\\ProgramData\\Zorvan\\Web Intelligence",
                       L"S-1-5-21-1004336348-1177238915-682003330-1001");
     },
     1, {L"Failed to restore ZAV files from the CID"}, {}, false, true, false,
     {{kCommonUpdater, "<missing>"}, {kZavUpdater, "zwi"}}},
    {"RmsAgentMissingFromTheLocationIsAWarningTheUpdateStillRuns", kFolderRun,
     [](fake::FakeEndpoint& e) { e.files.Remove(kRmsAgent); }, 1,
     {L"RMS files missing from the program files directory",
      L"rms folder does not exist in the specified CID location or is not accessible",
      L"Failed download of program files\\Zorvan\\Remote Management System",
      L"Triggering update of product"},
     {L"Attempting to start Quillon.exe as the current user"}, false, true, false, {}},
    {"ReportOnlyRunFetchesNothing", {},
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       e.files.Remove(kZauProgram);
       e.files.Remove(kRmsAgent);
     },
     0,
     {L"ZAU files missing from the program files directory",
      L"RMS files missing from the program files directory"},
     {L"Restoring missing ZAU files from the local cache"}, false, false, false,
     {{kZauProgram, "<missing>"}}},
    {"InstallationPathUnreadableEndsTheRunWithTheServiceStarted", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // Deleting the 32-bit view's value ends the run after the service is started again, and
       // before the update.
       e.registry.DeleteValue(RegistryView::k32, kZauKey, L"Installation Path");
     },
     1,
     {L"Failed to retrieve the ZAU Installation path from the registry.",
      L"Starting ZAV service"},
     {L"Triggering update of product"}, false, false, false, {}},
    {"InstallationPathWithoutAutoUpdateIsUnreadable", kFolderRun,
     [](fake::FakeEndpoint& e) {
       // A value that does not lead to an AutoUpdate folder is treated the same as a missing one.
       e.registry.SetString(RegistryView::k32, kZauKey, L"Installation Path", L"C:\\Elsewhere\\");
     },
     1, {L"Failed to retrieve the ZAU Installation path from the registry."}, {}, false, false,
     false, {}},
};

// The case name becomes the test's name, so it must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Endpoints, ProductFileFlowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TrayMonitorSessionTest : public RepairTest {};

TEST_F(TrayMonitorSessionTest, AsSystemWithAUserAtTheConsoleItStartsInThatUsersSession) {
  // Running as the system account with a user at the console, the last process start must be the
  // tray monitor, started in that user's session.
  endpoint.processes.SetRunsAsSystem(true);
  endpoint.processes.SetConsoleUser(true);
  EXPECT_EQ(0, RunMain(kFolderRun));
  ASSERT_FALSE(endpoint.processes.Starts().empty());
  const auto& start = endpoint.processes.Starts().back();
  EXPECT_EQ(kQuillon, start.applicationPath);
  EXPECT_TRUE(start.asConsoleUser);
}

// A tray monitor in session 0 would help nobody: the run says so and ends as it would have.
TEST_F(TrayMonitorSessionTest, AsSystemWithNobodyAtTheConsoleItIsNotStarted) {
  // With nobody at the console the tray monitor is not started, a message is printed, and the
  // result stays 0.
  endpoint.processes.SetRunsAsSystem(true);
  EXPECT_EQ(0, RunMain(kFolderRun));
  for (const auto& start : endpoint.processes.Starts()) EXPECT_NE(kQuillon, start.applicationPath);
  EXPECT_THAT(Lines(), Contains(L"Quillon.exe not started: no user is logged on at the console"));
}

TEST_F(TrayMonitorSessionTest, AMissingTrayMonitorIsOnlyAMessage) {
  // Every process start fails. A missing tray monitor still leaves the result at 0.
  endpoint.faults.FailAlways(fake::ProcessesOp::kStart, SysError{2, L"not found"});
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_THAT(Lines(), Contains(L"Failed to launch Quillon.exe"));
}

// One web session serves the list and every file of a run.
TEST_F(RepairTest, AWebFetchUsesOneSessionWithCredentialsOnEveryRequest) {
  // The web run opens one session and sends exactly four requests through it, each with the run's
  // user name and password.
  FillWebCid(endpoint);
  endpoint.files.Remove(kZauProgram);
  EXPECT_EQ(0, RunMain(kWebRun));
  EXPECT_EQ(1, endpoint.network.SessionsOpened());
  ASSERT_EQ(4u, endpoint.network.SessionRequests().size());
  for (const auto& request : endpoint.network.SessionRequests()) {
    EXPECT_EQ(L"fixer", request.user);
    EXPECT_EQ(L"pw", request.password);
  }
}

// Credentials given for the configured location never go to the maker's fallback location.
TEST_F(RepairTest, TheSwitchToTheFallbackLocationDropsTheCredentials) {
  // The configured web location answers 404 to the probe file. With /useZorvanCid:true the run
  // switches to the fallback location.
  endpoint.network.SetAnswer(kWebCid + L"/zavxp/tulov-ek.ide", {404, L"Not Found", ""});
  const std::wstring fallback = FallbackCid();
  endpoint.network.SetAnswer(fallback + L"/zavxp/tulov-ek.ide", {200, L"OK", "ZORV"});
  endpoint.network.SetAnswer(fallback + L"/zau/manifest.dat",
                             {200, L"OK", "\".\\program files\\Zorvan\\AutoUpdate\\Mordane.dll\" 1 a\r\n"});
  endpoint.network.SetAnswer(fallback + L"/zau/program%20files/Zorvan/AutoUpdate/Mordane.dll",
                             {200, L"OK", Signed("fallback Mordane")});
  endpoint.files.Remove(kZauProgram);
  std::vector<std::wstring> arguments = kWebRun;
  arguments.push_back(L"/useZorvanCid:true");
  // The return value is not checked. The test is about where the files come from and which
  // credentials go with them.
  RunMain(arguments);
  EXPECT_THAT(Lines(), Contains(L"Using default Zorvan CID '" + fallback + L"'"));
  EXPECT_EQ(Signed("fallback Mordane"), endpoint.files.Bytes(kZauProgram).value_or(""));
  // Requests to the fallback are counted and must carry an empty user and password.
  int toFallback = 0;
  for (const auto& request : endpoint.network.Requests()) {
    if (request.url.starts_with(fallback)) {
      ++toFallback;
      EXPECT_EQ(L"", request.user);
      EXPECT_EQ(L"", request.password);
    }
  }
  EXPECT_EQ(3, toFallback);  // the probe, the list and the file
}

// ---- The service settling at steps 11 and 21.
class ServiceSettlingTest : public RepairTest {};

TEST_F(ServiceSettlingTest, AServiceFoundStoppingIsWaitedOutAndStartedAgain) {
  // The service is found stopping and reaches stopped after 7000 ms. The run waits for that and
  // does not send a stop of its own.
  endpoint.services.SetPending(L"ZAVService", ServiceState::kStopPending, ServiceState::kStopped,
                               7000);
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
  const auto& requests = endpoint.services.Requests();
  ASSERT_EQ(1u, requests.size());  // no stop of its own, and the start
  EXPECT_FALSE(requests[0].stop);
}

TEST_F(ServiceSettlingTest, AServiceFoundStartingIsWaitedOutThenStopped) {
  // The service is found starting and reaches running after 4000 ms. The stop request must not be
  // sent before then.
  endpoint.services.SetPending(L"ZAVService", ServiceState::kStartPending, ServiceState::kRunning,
                               4000);
  EXPECT_EQ(0, RunMain(kFolderRun));
  const auto& requests = endpoint.services.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].stop);
  // atMs is the fake's clock at the request, so the stop came only after the start had settled.
  EXPECT_GE(requests[0].atMs, 4000u);
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
}

TEST_F(ServiceSettlingTest, AServiceStoppingPastThePollsIsAFailedStop) {
  // A stop that never ends makes the run give up with a failed stop, without sending any request.
  endpoint.services.SetPending(L"ZAVService", ServiceState::kStopPending, ServiceState::kStopped,
                               std::nullopt);
  EXPECT_EQ(1, RunMain(kFolderRun));
  EXPECT_THAT(Lines(), Contains(L"Failed to stop ZAV service"));
  EXPECT_TRUE(endpoint.services.Requests().empty());
}

TEST_F(ServiceSettlingTest, AStopThatOutlastsItsPollsIsAFailedStopStartedAgainOnceStopped) {
  // The stop takes longer than its own polls: still stopping when step 21 comes.
  endpoint.services.ScriptStop(L"ZAVService", {0, 48 * 2500 + 60000});
  const int result = RunMain(kFolderRun);
  EXPECT_THAT(Lines(), Contains(L"Failed to stop ZAV service"));
  EXPECT_EQ(1, result);
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
}

TEST_F(ServiceSettlingTest, AServiceThatNeverRunsAgainIsAFailedStart) {
  // A start that never reaches running fails the run before the update is triggered.
  endpoint.services.ScriptStart(L"ZAVService", {0, std::nullopt});
  EXPECT_EQ(1, RunMain(kFolderRun));
  EXPECT_THAT(Lines(), Contains(L"Failed to start ZAV service"));
  EXPECT_THAT(Lines(), Not(Contains(L"Triggering update of product")));
}

TEST_F(ServiceSettlingTest, AServiceStillStartingAtStepTwentyOneIsWaitedToRunning) {
  // A start taking 20000 ms is waited out at step 21, and the run ends with 0.
  endpoint.services.ScriptStart(L"ZAVService", {0, 20000});
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
}

}  // namespace
}  // namespace repair::testing
