// The main sequence end to end on the fake endpoint: its paths, results, warnings, early ends,
// and that the anti-virus service is never left stopped.
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "frame/main_flow.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Contains;

const std::wstring kVersion = L"Version 6.1";
const std::wstring kUsingConfigured =
    L"No CID specified as a command line argument, using the detected CID location: " +
    kConfiguredCid;
const std::wstring kUsageHint = L"Specify /Help to display command line options";
const std::vector<std::wstring> kIdeReport = {L"Problem IDE is present.",
                                              L"IDE that fixes issue is NOT present.",
                                              L"Update did not receive newer IDEs."};
const std::wstring kGoodIde = kInstallFolder + L"\\tulov-ek.ide";

std::vector<std::wstring> Join(std::initializer_list<std::vector<std::wstring>> parts) {
  std::vector<std::wstring> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::wstring> kClearQuarantine = {
    L"Stopping ZAV service", L"Deleting Quarantine.xml file",
    L"Deleted quarantine file " + kQuarantineFile};

// The lines without those of the scanner-log analysis on an empty log folder (its own tests:
// zav_log_step_test.cpp); whether they were there.
TextLines WithoutAnalysis(TextLines lines, bool* analysed = nullptr) {
  const TextLines analysis = EmptyAnalysisLines();
  const auto at = std::search(lines.begin(), lines.end(), analysis.begin(), analysis.end());
  if (analysed) *analysed = at != lines.end();
  if (at != lines.end()) lines.erase(at, at + static_cast<std::ptrdiff_t>(analysis.size()));
  return lines;
}

// The lines before the summary line, which ends every run's output.
TextLines BeforeSummary(TextLines lines) {
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines.back().rfind(L"Summary: ", 0), 0u) << "not a summary line";
    lines.pop_back();
  }
  return lines;
}

// What a run changed on the endpoint, beyond its lines.
struct Effects {
  bool serviceStopped;  // a stop was requested and later a start
  bool quarantineDeleted;
  bool goodIdeWritten;
  bool updateTriggered;
};

// The summary line's values that differ from those of a run that found and changed nothing.
using SummaryChanges = std::vector<std::pair<std::string, std::wstring>>;

struct FlowCase {
  const char* name;
  std::vector<std::wstring> arguments;
  std::function<void(fake::FakeEndpoint&)> prepare;
  int result;
  std::vector<std::wstring> lines;  // before the summary line
  Effects effects;
  SummaryChanges summary;
  bool summarized = true;  // a run that only prints its help has no summary
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class MainFlowTest : public RepairTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(MainFlowTest, RunsTheSequence) {
  const FlowCase& c = GetParam();
  if (c.prepare) c.prepare(endpoint);
  const bool ideBefore = endpoint.files.FileExists(kGoodIde);
  EXPECT_EQ(RunMain(c.arguments), c.result);
  // The summary line ends the output; the JSON summary holds the same facts.
  std::vector<std::wstring> all = Lines();
  const std::optional<std::string> json = endpoint.files.Bytes(kWorkFolder + L"\\" + kSummaryFile);
  if (c.summarized) {
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), SummaryWith(c.summary));
    all.pop_back();
    ASSERT_TRUE(json.has_value());
    EXPECT_LE(json->size(), 4096u);
    EXPECT_EQ(json->substr(json->size() - 2), "\r\n");
    EXPECT_THAT(*json, HasSubstr(",\"result\":" + std::to_string(c.result) + ","));
  } else {
    EXPECT_FALSE(json.has_value());
  }
  // The scanner-log analysis (its own tests: zav_log_step_test.cpp) runs once the detection data
  // was reported and the service, if asked, stopped; here it is taken out of the lines.
  bool analysed = false;
  const std::vector<std::wstring> lines = WithoutAnalysis(all, &analysed);
  const bool reported =
      std::find_if(c.lines.begin(), c.lines.end(), [](const std::wstring& line) {
        return line.find(L"eceive") != std::wstring::npos;  // the detection-data report's end
      }) != c.lines.end();
  const bool stopFailed = std::find(c.lines.begin(), c.lines.end(),
                                    L"Failed to stop ZAV service") != c.lines.end();
  EXPECT_EQ(analysed, reported && !stopFailed);
  EXPECT_THAT(lines, ElementsAreArray(c.lines));

  const auto& requests = endpoint.services.Requests();
  EXPECT_EQ(!requests.empty(), c.effects.serviceStopped);
  if (c.effects.serviceStopped) {
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].stop);
    EXPECT_FALSE(requests[1].stop);
  }
  EXPECT_EQ(endpoint.services.State(L"ZAVService"), ServiceState::kRunning);
  EXPECT_EQ(!endpoint.files.FileExists(kQuarantineFile), c.effects.quarantineDeleted);
  EXPECT_EQ(endpoint.files.Writes(kGoodIde), c.effects.goodIdeWritten ? 1 : 0);
  if (c.effects.goodIdeWritten || !ideBefore) {
    EXPECT_EQ(endpoint.files.FileExists(kGoodIde), c.effects.goodIdeWritten);
  }
  EXPECT_EQ(endpoint.updateClient.Calls().size(), c.effects.updateTriggered ? 1u : 0u);
  EXPECT_EQ(endpoint.files.OpenHandles(), 0);
  // Ctrl+C is held exactly while the service may be down.
  const std::vector<bool> holds =
      c.effects.serviceStopped ? std::vector<bool>{true, false} : std::vector<bool>{};
  EXPECT_EQ(endpoint.system.HoldChanges(), holds);
}

void NoConfiguredFolder(fake::FakeEndpoint& e) { e.files.Remove(kConfiguredCid); }
void NoConfiguration(fake::FakeEndpoint& e) { e.files.Remove(kConfigFolder + L"\\telbo.cfg"); }

INSTANTIATE_TEST_SUITE_P(
    Paths, MainFlowTest,
    ::testing::Values(
        // Reports only: nothing changes and the result is 0.
        FlowCase{"NoOptions", {}, nullptr, 0, Join({{kVersion, kUsingConfigured}, kIdeReport}),
                 {false, false, false, false}, {}},
        FlowCase{"ClearQuarantineAlone",
                 {L"/clearQuarantine:true"},
                 nullptr,
                 0,
                 Join({{kVersion, L"Clearing the quarantine option enabled", kUsingConfigured},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Starting ZAV service"}}),
                 {true, true, false, false}, {{"durationMs", L"10000"}}},
        FlowCase{"HalvernWithConfiguredFolder",
                 {L"/halvern:true"},
                 nullptr,
                 0,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Write IDE that fixes the issue", L"Starting ZAV service",
                        L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"}}),
                 {true, true, true, true}, {{"updateTriggered", L"true"}, {"trayMonitor", L"started"}, {"durationMs", L"10000"}}},
        // The setup program's own command line: the configured folder is gone, the fallback
        // location takes its place.
        FlowCase{"HalvernFallsBackToTheMakersLocation",
                 {L"/halvern:true", L"/useZorvanCid:true"},
                 NoConfiguredFolder,
                 0,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Write IDE that fixes the issue",
                        L"The CID location " + kConfiguredCid +
                            L" does not exist or is not accessible",
                        L"Configured CID '" + kConfiguredCid + L"' is not accessible",
                        L"Using default Zorvan CID '" + FallbackCid() + L"'",
                        L"Starting ZAV service", L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"}}),
                 {true, true, true, true}, {{"updateTriggered", L"true"}, {"trayMonitor", L"started"}, {"updateLocation", L"fallback"}, {"durationMs", L"10000"}}},
        // The probe answers the location's 401 with the run's credentials: wrong ones make it
        // not accessible.
        FlowCase{"HalvernWithWebLocationRefusingTheLogin",
                 {L"/halvern:true", L"/cid:http://web/cid", L"/username:bob", L"/password:bad"},
                 [](fake::FakeEndpoint& e) {
                   e.network.SetAnswerWithCredentials(L"http://web/cid/zavxp/tulov-ek.ide",
                                                      L"bob", L"pw", {200, L"OK", ""});
                 },
                 0,
                 Join({{kVersion, L"Fix issues enabled.",
                        L"Overriding default CID " + kConfiguredCid + L" with CID http://web/cid"},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Write IDE that fixes the issue",
                        L"Could not access http://web/cid, error 401 : Unauthorized",
                        L"Configured CID 'http://web/cid' is not accessible",
                        L"Starting ZAV service", L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"}}),
                 {true, true, true, true}, {{"updateTriggered", L"true"}, {"trayMonitor", L"started"}, {"updateLocation", L"none"}, {"durationMs", L"10000"}}},
        FlowCase{"HalvernWithoutAnyLocation",
                 {L"/halvern:true"},
                 NoConfiguration,
                 1,
                 {kVersion, L"Fix issues enabled.",
                  L"Option halvern is used but /cid is not specified and no default location can "
                  L"be found",
                  kUsageHint},
                 {false, false, false, false}, {{"result", L"1"}, {"failedStep", L"options"}, {"updateLocation", L"none"}}},
        FlowCase{"HalvernKeepsAPresentFixingFile",
                 {L"/halvern:true", L"/updateNow:false", L"/clearQuarantine:false"},
                 [](fake::FakeEndpoint& e) { e.files.AddFile(kGoodIde, "the product's own"); },
                 0,
                 {kVersion, L"Fix issues enabled.", L"Clearing the quarantine option disabled",
                  kUsingConfigured, L"Problem IDE is present.", L"IDE that fixes issue is present.",
                  L"Update did not receive newer IDEs.", L"Stopping ZAV service",
                  L"Starting ZAV service", L"Attempting to start Quillon.exe as the current user"},
                 {true, false, false, false}, {{"trayMonitor", L"started"}, {"durationMs", L"10000"}}},
        FlowCase{"UpdateNowFalseBeforeHalvernStillUpdates",
                 {L"/updateNow:false", L"/halvern:true", L"/clearQuarantine:false"},
                 [](fake::FakeEndpoint& e) { e.files.AddFile(kGoodIde, "present"); },
                 0,
                 {kVersion, L"Fix issues enabled.", L"Clearing the quarantine option disabled",
                  kUsingConfigured, L"Problem IDE is present.", L"IDE that fixes issue is present.",
                  L"Update did not receive newer IDEs.", L"Stopping ZAV service",
                  L"Starting ZAV service", L"Triggering update of product", L"Attempting to start Quillon.exe as the current user"},
                 {true, false, false, true}, {{"updateTriggered", L"true"}, {"trayMonitor", L"started"}, {"durationMs", L"10000"}}},
        FlowCase{"NewerDetectionData",
                 {},
                 [](fake::FakeEndpoint& e) {
                   e.files.Remove(kInstallFolder + L"\\qirm-ost.ide");
                   e.files.AddFile(kGoodIde, "x");
                   e.files.AddFile(kInstallFolder + L"\\prad-wen.ide", "x");
                 },
                 0,
                 {kVersion, kUsingConfigured, L"IDE that fixes issue is present.",
                  L"Update received newer IDEs.", L"There should be no issue."},
                 {false, false, false, false}, {}},
        FlowCase{"NewerDetectionDataWithoutTheFixingFile",
                 {},
                 [](fake::FakeEndpoint& e) {
                   e.files.AddFile(kInstallFolder + L"\\prad-wen.ide", "x");
                 },
                 0,
                 {kVersion, kUsingConfigured, L"Problem IDE is present.",
                  L"IDE that fixes issue is NOT present.", L"Update received newer IDEs."},
                 {false, false, false, false}, {}},
        FlowCase{"HelpAfterHalvernChangesNothing",
                 {L"/halvern:true", L"/help"},
                 nullptr,
                 0,
                 Join({{kVersion, L"Fix issues enabled."}, HelpLines()}),
                 {false, false, false, false}, {}, false},
        FlowCase{"HelpWithUnknownOption",
                 {L"/help", L"/bogus"},
                 nullptr,
                 1,
                 {kVersion, L"Unrecognised option specified: bogus", kUsageHint},
                 {false, false, false, false}, {{"result", L"1"}, {"failedStep", L"options"}, {"updateLocation", L"none"}}},
        FlowCase{"PlainArgument", {L"halvern"}, nullptr, 1, {kVersion, kUsageHint},
                 {false, false, false, false}, {{"result", L"1"}, {"failedStep", L"options"}, {"updateLocation", L"none"}}},
        FlowCase{"InvalidCidFolder",
                 {L"/halvern:true", L"/cid:C:\\nowhere"},
                 NoConfiguration,
                 1,
                 {kVersion, L"Fix issues enabled.",
                  L"CID passed at command line is inaccessible, argument value is: C:\\nowhere",
                  kUsageHint},
                 {false, false, false, false}, {{"result", L"1"}, {"failedStep", L"options"}}},
        FlowCase{"UnreadableZauVersionIsOnlyAMessage",
                 {},
                 [](fake::FakeEndpoint& e) {
                   e.registry.DeleteValue(RegistryView::k32, kZauKey, L"ProductVersion");
                 },
                 0,
                 Join({{kVersion, kUsingConfigured},
                       ErrorLines(L"2", L"The system cannot find the file specified."),
                       {L"Failed to read ZAU version from the registry"},
                       kIdeReport}),
                 {false, false, false, false}, {}},
        FlowCase{"UnreadableInstallPathEndsTheRun",
                 {L"/halvern:true"},
                 [](fake::FakeEndpoint& e) {
                   e.registry.DeleteValue(RegistryView::k32, kZavKey, L"Path");
                 },
                 1,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       ErrorLines(L"2", L"The system cannot find the file specified."),
                       {L"Failed to read ZAV install path from the registry"}}),
                 {false, false, false, false}, {{"result", L"1"}, {"failedStep", L"detectionData"}}},
        // Warnings: the run goes on, the service is started again, the result is 1.
        FlowCase{"WarningQuarantineFolderMissing",
                 {L"/halvern:true"},
                 [](fake::FakeEndpoint& e) { e.files.Remove(kQuarantineFolder); },
                 1,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       kIdeReport,
                       {L"Stopping ZAV service", L"Deleting Quarantine.xml file",
                        L"Failed to find Quarantine.xml path", L"Write IDE that fixes the issue",
                        L"Starting ZAV service", L"Triggering update of product"}}),
                 {true, true, true, true}, {{"result", L"1"}, {"warning", L"true"}, {"failedStep", L"quarantine"}, {"updateTriggered", L"true"}, {"durationMs", L"10000"}}},
        FlowCase{"WarningFixingFileNotWritten",
                 {L"/halvern:true"},
                 [](fake::FakeEndpoint& e) {
                   e.faults.FailCall(fake::FilesOp::kWriteBytes, 1, {5, L"Access is denied."});
                 },
                 1,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Write IDE that fixes the issue",
                        L"Failed to write the IDE that fixes the issue to " + kGoodIde},
                       ErrorLines(L"5", L"Access is denied."),
                       {L"Starting ZAV service", L"Triggering update of product"}}),
                 {true, true, false, true}, {{"result", L"1"}, {"warning", L"true"}, {"failedStep", L"detectionData"}, {"updateTriggered", L"true"}, {"durationMs", L"10000"}}},
        FlowCase{"WarningUpdateAlreadyRunning",
                 {L"/halvern:true"},
                 [](fake::FakeEndpoint& e) {
                   e.updateClient.SetAnswer(Status::Fail(static_cast<std::int32_t>(0x80042F05u),
                                                         L"An update is already in progress."));
                 },
                 1,
                 Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                       kIdeReport,
                       kClearQuarantine,
                       {L"Write IDE that fixes the issue", L"Starting ZAV service",
                        L"Triggering update of product"},
                       ErrorLines(L"0x80042F05", L"An update is already in progress.")}),
                 {true, true, true, true}, {{"result", L"1"}, {"warning", L"true"}, {"failedStep", L"updateTrigger"}, {"durationMs", L"10000"}}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// How long the service takes to stop, from at once to never; the start that follows it.
struct StopDelayCase {
  const char* name;
  std::optional<std::uint32_t> stopsAfterMs;  // never when absent
  std::vector<std::wstring> arguments;
  int result;
  int queries;            // state queries in all
  std::uint64_t waitedMs;  // virtual time slept
  std::vector<std::pair<bool, std::uint64_t>> requests;  // (stop, at ms)
  ServiceState finalState;
  std::vector<std::wstring> lines;
};

void PrintTo(const StopDelayCase& c, std::ostream* os) { *os << c.name; }

class StopDelayTest : public RepairTest, public ::testing::WithParamInterface<StopDelayCase> {};

TEST_P(StopDelayTest, StopsWaitsAndStartsAgain) {
  const StopDelayCase& c = GetParam();
  endpoint.services.ScriptStop(L"ZAVService", {0, c.stopsAfterMs});
  endpoint.services.ScriptStart(L"ZAVService", {0, 0});
  EXPECT_EQ(RunMain(c.arguments), c.result);
  EXPECT_THAT(WithoutAnalysis(BeforeSummary(Lines())), ElementsAreArray(c.lines));
  // And the two queries of the summaries: the state before the run and at its end.
  EXPECT_EQ(endpoint.faults.Calls(fake::ServicesOp::kQueryState), c.queries + 2);
  EXPECT_EQ(endpoint.clock.nowMs, c.waitedMs);
  for (std::uint32_t sleep : endpoint.system.Sleeps()) EXPECT_EQ(sleep, 2500u);
  std::vector<std::pair<bool, std::uint64_t>> requests;
  for (const auto& request : endpoint.services.Requests())
    requests.emplace_back(request.stop, request.atMs);
  EXPECT_EQ(requests, c.requests);
  EXPECT_EQ(endpoint.services.State(L"ZAVService"), c.finalState);
  EXPECT_FALSE(endpoint.system.InterruptionsHeld());
}

const std::vector<std::wstring> kQuarantineRunStart = {
    kVersion, L"Clearing the quarantine option enabled", kUsingConfigured};

INSTANTIATE_TEST_SUITE_P(
    StopDelays, StopDelayTest,
    ::testing::Values(
        // Polls at 0, 2.5, 5, 7.5 and 10 s: the fifth finds it stopped. 1 settling query and 1
        // query before the stop request, 5 polls, the same 2 before the start request, 1 poll.
        StopDelayCase{"StopsAfterTenSeconds",
                      10000,
                      {L"/clearQuarantine:true"},
                      0,
                      2 + 5 + 2 + 1,
                      10000,
                      {{true, 0}, {false, 10000}},
                      ServiceState::kRunning,
                      Join({kQuarantineRunStart, kIdeReport, kClearQuarantine,
                            {L"Starting ZAV service"}})},
        // The stop's 48 polls and one more round while it is still pending. A service that is
        // still stopping cannot be started: no start is requested, and the console log says it
        // failed; the quarantine list is left alone.
        StopDelayCase{"NeverStops",
                      std::nullopt,
                      {L"/clearQuarantine:true"},
                      1,
                      2 + 48 + 48,
                      96 * 2500,
                      {{true, 0}},
                      ServiceState::kStopPending,
                      Join({kQuarantineRunStart, kIdeReport,
                            {L"Stopping ZAV service", L"Failed to stop ZAV service",
                             L"Starting ZAV service", L"Failed to start ZAV service"}})},
        // Stopped at 130 s, after its own 48 polls (the last at 117.5 s, then 2.5 s asleep): the
        // extra round finds it stopped at its fifth poll, and the service is started again; the
        // run still ends with 1.
        StopDelayCase{"StopsAfterItsPolls",
                      130000,
                      {L"/halvern:true"},
                      1,
                      2 + 48 + 5 + 1 + 1,
                      130000,
                      {{true, 0}, {false, 130000}},
                      ServiceState::kRunning,
                      Join({{kVersion, L"Fix issues enabled.", kUsingConfigured}, kIdeReport,
                            {L"Stopping ZAV service", L"Failed to stop ZAV service",
                             L"Starting ZAV service"}})}),
    [](const ::testing::TestParamInfo<StopDelayCase>& info) { return info.param.name; });

// The stop went through but could not be confirmed: the service is started again.
TEST_F(RepairTest, FailedStopConfirmationStartsTheServiceAgain) {
  // The first query is the summaries' state at the start, the second settles the state, the
  // third is the one before the stop request.
  endpoint.faults.FailCall(fake::ServicesOp::kQueryState, 4, {1722, L"The RPC server is unavailable."});
  EXPECT_EQ(RunMain({L"/halvern:true"}), 1);
  EXPECT_THAT(BeforeSummary(Lines()),
              ElementsAreArray(Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                                     kIdeReport,
                                     {L"Stopping ZAV service"},
                                     ErrorLines(L"1722", L"The RPC server is unavailable."),
                                     {L"Failed to stop ZAV service", L"Starting ZAV service"}})));
  EXPECT_EQ(endpoint.services.State(L"ZAVService"), ServiceState::kRunning);
  ASSERT_EQ(endpoint.services.Requests().size(), 2u);
  EXPECT_FALSE(endpoint.services.Requests()[1].stop);
  EXPECT_TRUE(endpoint.files.FileExists(kQuarantineFile));
  EXPECT_TRUE(endpoint.updateClient.Calls().empty());
}

// A stop that was never set going (the request refused, or the state unknown before it) left the
// service as it was: the run ends without a start.
TEST_F(RepairTest, StopThatWasNeverMadeEndsWithoutAStart) {
  struct Case {
    const char* name;
    std::function<void(fake::FakeEndpoint&)> prepare;
    std::vector<std::wstring> stopLines;
    std::size_t requests;
  };
  const Case cases[] = {
      {"Refused",
       [](fake::FakeEndpoint& e) { e.services.ScriptStop(L"ZAVService", {1051, 0}); },
       {L"Failed to stop service with error: 1051"},
       1},
      {"FirstQueryFails",  // the first of the stop, after the summaries' state at the start
       [](fake::FakeEndpoint& e) {
         e.faults.FailCall(fake::ServicesOp::kQueryState, 2, {1722, L"The RPC server is unavailable."});
       },
       ErrorLines(L"1722", L"The RPC server is unavailable."),
       0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeEndpoint e;
    InstallSuite(e);
    c.prepare(e);
    EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 1);
    EXPECT_THAT(BeforeSummary(e.system.Lines()),
                ElementsAreArray(Join({{kVersion, L"Fix issues enabled.", kUsingConfigured},
                                       kIdeReport,
                                       {L"Stopping ZAV service"},
                                       c.stopLines,
                                       {L"Failed to stop ZAV service"}})));
    EXPECT_EQ(e.services.Requests().size(), c.requests);
    EXPECT_EQ(e.services.State(L"ZAVService"), ServiceState::kRunning);
    EXPECT_FALSE(e.system.InterruptionsHeld());
  }
}

// A paused service was not stopped to begin with, at step 11 and at step 21 alike: no request
// either way, and the run goes on to the update as after any other repair.
TEST_F(RepairTest, APausedServiceIsLeftPausedAndTheRunGoesOn) {
  for (ServiceState state : {ServiceState::kPaused, ServiceState::kRunning}) {
    SCOPED_TRACE(static_cast<int>(state));
    fake::FakeEndpoint e;
    InstallSuite(e);
    e.services.AddService(L"ZAVService", state);
    EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 0);
    const std::vector<std::wstring>& lines = e.system.Lines();
    EXPECT_THAT(lines, Not(Contains(L"Failed to start ZAV service")));
    EXPECT_THAT(lines, Not(Contains(L"Failed to stop ZAV service")));
    EXPECT_THAT(lines, Contains(L"Triggering update of product"));
    EXPECT_EQ(e.services.State(L"ZAVService"), state);
    EXPECT_EQ(e.services.Requests().size(), state == ServiceState::kPaused ? 0u : 2u);
  }
}

// Its logs are still collected: a run that failed is the one whose logs are wanted.
TEST_F(RepairTest, ServiceThatDoesNotStartEndsTheRunWithoutUpdateButCollectsItsLogs) {
  endpoint.files.AddFolder(L"C:\\Logs");
  endpoint.services.ScriptStart(L"ZAVService", {1053, 0});
  EXPECT_EQ(RunMain({L"/halvern:true", L"/logPath:C:\\Logs"}), 1);
  const std::vector<std::wstring> lines = BeforeSummary(Lines());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(std::vector<std::wstring>(lines.end() - 3, lines.end()),
              ElementsAreArray({L"Starting ZAV service",
                                L"Failed to start service with error: 1053",
                                L"Failed to start ZAV service"}));
  EXPECT_TRUE(endpoint.updateClient.Calls().empty());
  EXPECT_TRUE(endpoint.files.FileExists(L"C:\\Logs\\PC01\\" + kSummaryFile));
}

// An error escaping a platform call after the stop: the service is started again (after a stop
// still in progress has finished) and the result is 1.
TEST_F(RepairTest, EscapedErrorAfterTheStopStartsTheServiceAgain) {
  const std::pair<fake::Op, int> throwingCalls[] = {
      {fake::ServicesOp::kQueryState, 4},      // while the stop is in progress
      {fake::FilesOp::kRemoveFileInHeldFolder, 1},  // quarantine list
      {fake::FilesOp::kWriteBytes, 1},         // fixing file
      {fake::FilesOp::kFolderExists, 3},       // update location test
      {fake::ServicesOp::kRequestStart, 1},    // the start itself
      {fake::UpdateClientOp::kUpdateNow, 1}};  // after the start
  for (const auto& [operation, nth] : throwingCalls) {
    const std::string name = fake::OpName(operation);
    SCOPED_TRACE(name);
    fake::FakeEndpoint e;
    InstallSuite(e);
    e.faults.ThrowAtCall(operation, nth);
    EXPECT_EQ(Main(e.platform(), {L"/halvern:true"}), 1);
    EXPECT_TRUE(e.faults.HasThrown());
    EXPECT_THAT(e.system.Lines(), Contains(L"Number = 0x80004005"));
    EXPECT_THAT(e.system.Lines(),
                Contains(L"Description = fault injected into " +
                         std::wstring(name.begin(), name.end())));
    EXPECT_EQ(e.services.State(L"ZAVService"), ServiceState::kRunning);
  }
}

// Whichever call of the run throws, the result is 1, no file stays open, and the service ends
// up running.
TEST_F(RepairTest, EveryEscapedErrorEndsWith1AndLeavesTheServiceRunning) {
  const std::vector<std::wstring> arguments = {L"/halvern:true", L"/useZorvanCid:true",
                                               L"/logPath:C:\\Logs"};
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    fake::FakeEndpoint e;
    InstallSuite(e);
    NoConfiguredFolder(e);
    e.files.AddFolder(L"C:\\Logs");
    e.faults.ThrowAtOverallCall(n);
    const int result = Main(e.platform(), arguments);
    if (!e.faults.HasThrown()) {
      EXPECT_EQ(result, 0);
      EXPECT_GT(n, 50);
      break;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e.files.OpenHandles(), 0);
    e.clock.nowMs += 600000;  // let any pending change finish
    EXPECT_EQ(e.services.State(L"ZAVService"), ServiceState::kRunning);
    EXPECT_FALSE(e.system.InterruptionsHeld());
    ASSERT_LT(n, 1000);
  }
}

TEST_F(RepairTest, LogPathCollectsIntoTheComputersFolder) {
  endpoint.files.AddFolder(L"\\\\logs\\share");
  EXPECT_EQ(RunMain({L"/logPath:\\\\logs\\share"}), 0);
  EXPECT_TRUE(endpoint.files.FolderExists(L"\\\\logs\\share\\PC01"));

  fake::FakeEndpoint e;
  InstallSuite(e);
  e.files.AddFolder(L"\\\\logs\\share");
  e.faults.FailCall(fake::FilesOp::kCreateFolder, 1, {5, L"Access is denied."});
  EXPECT_EQ(Main(e.platform(), {L"/logPath:\\\\logs\\share"}), 0);
  const std::vector<std::wstring> lines = BeforeSummary(e.system.Lines());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(std::vector<std::wstring>(lines.end() - 2, lines.end()),
              ElementsAreArray({L"Failed to create log output folder",
                                L"Failed to copy log files to specified output folder"}));
}

// ---------------------------------------------------------------------------------------------
TEST_F(RepairTest, PasswordIsNeverPrintedNorSent) {
  const std::wstring secret = L"Secr3t!pw";
  const std::vector<std::vector<std::wstring>> commandLines = {
      {L"/verbose:true", L"/password:" + secret},
      {L"/verbose:true", L"/halvern:true", L"/useZorvanCid:true", L"/cid:http://web/cid",
       L"/username:bob", L"/password:" + secret},
      {L"/password:" + secret, L"/help"},
      {L"/password:" + secret, L"/bogus:" + secret},
      {L"/username:bob", L"/password:" + secret},
      {L"/password:" + secret, L"/verbose:true", L"/restoreMovedFiles:false",
       L"/cid:\\\\srv\\cid", L"/username:bob"},
  };
  for (const auto& arguments : commandLines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    fake::FakeEndpoint e;
    InstallSuite(e);
    Main(e.platform(), arguments);
    for (const std::wstring& line : e.system.Lines()) EXPECT_THAT(line, Not(HasSubstr(secret)));
    // Only the location given with it may be asked with it (its probe, after its 401).
    for (const auto& request : e.network.Requests()) {
      if (!request.url.starts_with(L"http://web/cid/")) {
        EXPECT_EQ(request.password, L"");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Discovery runs before the options are read: even with /verbose:true first, none of its
// verbose lines ("ZAU data path is '...'") is printed, only the messages it always writes.
struct DiscoveryCase {
  const char* name;
  std::function<void(fake::FakeEndpoint&)> prepare;
  std::vector<std::wstring> discoveryLines;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryOutputTest : public RepairTest,
                            public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryOutputTest, WritesNoVerboseLineEvenWithVerboseOn) {
  const DiscoveryCase& c = GetParam();
  if (c.prepare) c.prepare(endpoint);
  EXPECT_EQ(RunMain({L"/verbose:true", L"/help"}), 0);
  EXPECT_THAT(Lines(), ElementsAreArray(Join({{kVersion}, c.discoveryLines,
                                              {L"Verbose logging is enabled"}, HelpLines()})));
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, DiscoveryOutputTest,
    ::testing::Values(
        DiscoveryCase{"ConfiguredLocation", nullptr, {}},
        DiscoveryCase{"NoAllowLocalConfig",
                      [](fake::FakeEndpoint& e) {
                        e.files.AddFile(kConfigFolder + L"\\telbo.cfg",
                                        ConfigText({"[PPI.WebConfig_Primary]",
                                                    "ConnectionAddress=\\\\srv\\cid"}));
                      },
                      {L"Missing value AllowLocalConfig in telbo.cfg"}},
        DiscoveryCase{"EmptyDataPath",
                      [](fake::FakeEndpoint& e) {
                        e.registry.SetString(RegistryView::k32, kZauKey, L"Data Path", L"");
                      },
                      {L"ZAU config path was empty"}},
        DiscoveryCase{"NoDataPath",
                      [](fake::FakeEndpoint& e) {
                        e.registry.DeleteValue(RegistryView::k32, kZauKey, L"Data Path");
                      },
                      Join({ErrorLines(L"2", L"The system cannot find the file specified."),
                            {L"Failed to read the ZAU config path from the registry",
                             L"ZAU config path was empty"}})}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace repair::testing
