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

const std::wstring kZauProgram = kZauFolder + L"Mordane.dll";
const std::wstring kZauLanguageFile = kZauFolder + L"ja\\kelbres.dll";
const std::wstring kZavUpdater = kInstallFolder + L"\\Web Intelligence\\zwi_update_64.exe";
const std::wstring kCommonUpdater = L"C:\\ProgramData\\Zorvan\\Web Intelligence\\zwi_update_64.exe";
const std::wstring kRmsAgent = kRmsFolder + L"DremloUpdateAgentNT.exe";
const std::wstring kMsiexec = L"C:\\Windows\\system32\\msiexec.exe";
const std::wstring kQuillon = kZauFolder + L"Quillon.exe";
const std::wstring kTemp = L"C:\\Users\\admin\\AppData\\Local\\Temp";
const std::wstring kWebCid = L"http://cid.example/CIDs/S000/ZAVZCFXP";

// The configured folder update location holding the three product folders.
void FillFolderCid(fake::FakeEndpoint& e) {
  const std::wstring zau = kConfiguredCid + L"\\zau";
  e.files.AddFile(zau + L"\\Zorvan AutoUpdate.msi", "msi");
  e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\Mordane.dll", "cid Mordane");
  e.files.AddFile(zau + L"\\program files\\Zorvan\\AutoUpdate\\ja\\kelbres.dll", "cid kelbres");
  e.files.AddFile(kConfiguredCid +
                      L"\\zavxp\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\"
                      L"zwi_update_64.exe",
                  "cid zwi");
  e.files.AddFile(kConfiguredCid +
                      L"\\rms\\program files\\Zorvan\\Remote Management System\\"
                      L"DremloUpdateAgentNT.exe",
                  "cid agent");
}

// The same product folder on a web update location with Basic credentials.
void FillWebCid(fake::FakeEndpoint& e) {
  e.network.SetAnswer(kWebCid + L"/zavxp/tulov-ek.ide", {200, L"OK", "ZORV"});
  const std::string manifest =
      "\".\\Zorvan AutoUpdate.msi\" 3 ab12\r\n"
      "\".\\program files\\Zorvan\\AutoUpdate\\Mordane.dll\" 11 CD34\r\n"
      "not an entry\r\n";
  auto served = [&](const std::wstring& path, const std::string& body) {
    e.network.SetAnswerWithCredentials(kWebCid + L"/zau" + path, L"fixer", L"pw",
                                       {200, L"OK", body});
  };
  served(L"/manifest.dat", manifest);
  served(L"/Zorvan%20AutoUpdate.msi", "msi");
  served(L"/program%20files/Zorvan/AutoUpdate/Mordane.dll", "web Mordane");
}

const std::vector<std::wstring> kFolderRun = {L"/halvern:true"};
const std::vector<std::wstring> kWebRun = {L"/halvern:true", L"/cid:" + kWebCid,
                                           L"/username:fixer", L"/password:pw"};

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
  std::vector<std::pair<std::wstring, std::string>> filesAfter;  // path, bytes
};

void PrintTo(const ProductFileCase& c, std::ostream* os) { *os << c.name; }

class ProductFileFlowTest : public RepairTest,
                            public ::testing::WithParamInterface<ProductFileCase> {};

TEST_P(ProductFileFlowTest, RepairsTheEndpoint) {
  const ProductFileCase& c = GetParam();
  c.damage(endpoint);
  EXPECT_EQ(c.result, RunMain(c.arguments));
  for (const std::wstring& line : c.lines) EXPECT_THAT(Lines(), Contains(line));
  for (const std::wstring& line : c.notLines) EXPECT_THAT(Lines(), Not(Contains(line)));

  std::vector<std::wstring> installerLines, trayStarts;
  for (const auto& start : endpoint.processes.Starts()) {
    if (start.applicationPath == kMsiexec) installerLines.push_back(start.commandLine);
    if (start.applicationPath == kQuillon) trayStarts.push_back(start.commandLine);
  }
  if (c.reinstalled) {
    ASSERT_EQ(1u, installerLines.size());
    EXPECT_EQ(L"msiexec.exe /fvdmus \"" + kTemp +
                  L"\\ZorvanFix Cache\\zauInstallLocation\\Zorvan AutoUpdate.msi\" /qb- /lv* " +
                  L"2012-9-9_21-5-3_#PC01#_zauinstall.log",
              installerLines[0]);
  } else {
    EXPECT_TRUE(installerLines.empty());
  }
  EXPECT_EQ(c.updateTriggered ? 1u : 0u, endpoint.updateClient.Calls().size());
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

const ProductFileCase kCases[] = {
    {"NothingMissing", kFolderRun, [](fake::FakeEndpoint&) {}, 0,
     {L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"},
     {L"ZAU files missing from the program files directory"}, false, true, true, {}},
    {"ZauFilesBackFromAFolderLocationAndReinstalled", kFolderRun,
     [](fake::FakeEndpoint& e) {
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
     {{kZauProgram, "cid Mordane"},
      {kZauLanguageFile, "cid kelbres"},
      // A file that was there is never replaced.
      {kZauFolder + L"Brastel.exe", "program"}}},
    {"ZauFilesBackFromAWebLocationWithBasicCredentials", kWebRun,
     [](fake::FakeEndpoint& e) {
       FillWebCid(e);
       e.files.Remove(kZauProgram);
     },
     0, {L"Repairing ZAU using 'Zorvan AutoUpdate.msi'", L"Triggering update of product"}, {},
     true, true, true,
     {{kZauProgram, "web Mordane"}, {kTemp + L"\\ZorvanFix Cache\\zauInstallLocation\\Zorvan AutoUpdate.msi", "msi"}}},
    {"ReinstallNeedsARebootNoUpdateNoTrayMonitor", kFolderRun,
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       e.files.Remove(kZauProgram);
       e.processes.AddProgram(kMsiexec, 3010, 2);
     },
     1,
     {L"ZAU reinstalled but reboot is needed. Please reboot and then re-run the script",
      L"Update was not triggered due to an earlier failure"},
     {L"Attempting to start Quillon.exe as the current user"}, true, false, false,
     {{kZauProgram, "cid Mordane"}}},
    {"ZauProductFolderMissingFromTheLocation", kFolderRun,
     [](fake::FakeEndpoint& e) { e.files.Remove(kZauProgram); }, 1,
     {L"zau folder does not exist in the specified CID location or is not accessible",
      L"Failed download of ", L"Update was not triggered due to an earlier failure"},
     {L"Repairing ZAU using 'Zorvan AutoUpdate.msi'"}, false, false, false, {}},
    {"ZavUpdaterBackInBothPlaces", kFolderRun,
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       e.files.Remove(kZavUpdater);
       e.files.Remove(kCommonUpdater);
     },
     0, {L"ZAV files missing from the program files or common application data directories"},
     {}, false, true, true, {{kZavUpdater, "cid zwi"}, {kCommonUpdater, "cid zwi"}}},
    {"ZavCommonDataFolderMissingIsAWarning", kFolderRun,
     [](fake::FakeEndpoint& e) {
       FillFolderCid(e);
       e.files.Remove(L"C:\\ProgramData\\Zorvan\\Web Intelligence");
     },
     1, {L"Failed to restore ZAV files from the CID"}, {}, false, true, false, {}},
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
       e.registry.DeleteValue(RegistryView::k32, kZauKey, L"Installation Path");
     },
     1,
     {L"Failed to retrieve the ZAU Installation path from the registry.",
      L"Starting ZAV service"},
     {L"Triggering update of product"}, false, false, false, {}},
    {"InstallationPathWithoutAutoUpdateIsUnreadable", kFolderRun,
     [](fake::FakeEndpoint& e) {
       e.registry.SetString(RegistryView::k32, kZauKey, L"Installation Path", L"C:\\Elsewhere\\");
     },
     1, {L"Failed to retrieve the ZAU Installation path from the registry."}, {}, false, false,
     false, {}},
};

INSTANTIATE_TEST_SUITE_P(Endpoints, ProductFileFlowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TrayMonitorSessionTest : public RepairTest {};

TEST_F(TrayMonitorSessionTest, AsSystemWithAUserAtTheConsoleItStartsInThatUsersSession) {
  endpoint.processes.SetRunsAsSystem(true);
  endpoint.processes.SetConsoleUser(true);
  EXPECT_EQ(0, RunMain(kFolderRun));
  ASSERT_FALSE(endpoint.processes.Starts().empty());
  const auto& start = endpoint.processes.Starts().back();
  EXPECT_EQ(kQuillon, start.applicationPath);
  EXPECT_TRUE(start.asConsoleUser);
}

TEST_F(TrayMonitorSessionTest, AsSystemWithNobodyAtTheConsoleItStartsAsThisAccount) {
  endpoint.processes.SetRunsAsSystem(true);
  EXPECT_EQ(0, RunMain(kFolderRun));
  ASSERT_FALSE(endpoint.processes.Starts().empty());
  EXPECT_FALSE(endpoint.processes.Starts().back().asConsoleUser);
}

TEST_F(TrayMonitorSessionTest, AMissingTrayMonitorIsOnlyAMessage) {
  endpoint.faults.FailAlways(fake::ProcessesOp::kStart, SysError{2, L"not found"});
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_THAT(Lines(), Contains(L"Failed to launch Quillon.exe"));
}

// One web session serves the list and every file of a run.
TEST_F(RepairTest, AWebFetchUsesOneSessionWithCredentialsOnEveryRequest) {
  FillWebCid(endpoint);
  endpoint.files.Remove(kZauProgram);
  EXPECT_EQ(0, RunMain(kWebRun));
  EXPECT_EQ(1, endpoint.network.SessionsOpened());
  ASSERT_EQ(3u, endpoint.network.SessionRequests().size());
  for (const auto& request : endpoint.network.SessionRequests()) {
    EXPECT_EQ(L"fixer", request.user);
    EXPECT_EQ(L"pw", request.password);
  }
}

// ---- The service settling at steps 11 and 21.
class ServiceSettlingTest : public RepairTest {};

TEST_F(ServiceSettlingTest, AServiceFoundStoppingIsWaitedOutAndStartedAgain) {
  endpoint.services.SetPending(L"ZAVService", ServiceState::kStopPending, ServiceState::kStopped,
                               7000);
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
  const auto& requests = endpoint.services.Requests();
  ASSERT_EQ(1u, requests.size());  // no stop of its own, and the start
  EXPECT_FALSE(requests[0].stop);
}

TEST_F(ServiceSettlingTest, AServiceFoundStartingIsWaitedOutThenStopped) {
  endpoint.services.SetPending(L"ZAVService", ServiceState::kStartPending, ServiceState::kRunning,
                               4000);
  EXPECT_EQ(0, RunMain(kFolderRun));
  const auto& requests = endpoint.services.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_TRUE(requests[0].stop);
  EXPECT_GE(requests[0].atMs, 4000u);
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
}

TEST_F(ServiceSettlingTest, AServiceStoppingPastThePollsIsAFailedStop) {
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
  endpoint.services.ScriptStart(L"ZAVService", {0, std::nullopt});
  EXPECT_EQ(1, RunMain(kFolderRun));
  EXPECT_THAT(Lines(), Contains(L"Failed to start ZAV service"));
  EXPECT_THAT(Lines(), Not(Contains(L"Triggering update of product")));
}

TEST_F(ServiceSettlingTest, AServiceStillStartingAtStepTwentyOneIsWaitedToRunning) {
  endpoint.services.ScriptStart(L"ZAVService", {0, 20000});
  EXPECT_EQ(0, RunMain(kFolderRun));
  EXPECT_EQ(ServiceState::kRunning, endpoint.services.State(L"ZAVService"));
}

}  // namespace
}  // namespace repair::testing
