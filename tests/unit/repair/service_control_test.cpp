// Stopping and starting the anti-virus service with polls over virtual time.
#include <functional>

#include "repairs/service_control.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAreArray;

// Each instance is one scenario: which direction is tested, how the fake service starts out and
// behaves, any injected faults, and every observable result the test compares. In script, the
// first value is the error that the stop or start request returns. It is 0 when the request is
// accepted; 1061 and 1053 show refusals. The second value is the virtual time in milliseconds
// after which the target state is reached, or nullopt for never.
struct ServiceCase {
  const char* name;
  bool stop;  // StopServiceByName, else StartServiceByName
  ServiceState initial;
  fake::ServiceScript script;
  std::function<void(fake::FaultPlan&)> faults;
  bool result;
  // Counts the first query, which decides whether to act, plus one per poll; StopsAfterTenSeconds
  // expects 1 + 5.
  int queries;          // state queries in all
  // The fake clock moves only when the code sleeps, so this is the total of all sleeps.
  std::uint64_t waited;  // virtual milliseconds slept
  // Counts the stop or start requests sent; it is 0 when the first query fails or the service is
  // not in the state to act on.
  int requests;
  std::vector<std::wstring> lines;  // verbose output on
};

// Makes gtest name a failing instance by its case name instead of dumping the whole struct.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class ServiceControlTest : public RepairTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceControlTest, RequestsAndPollsUntilTheStateIsReached) {
  const ServiceCase& c = GetParam();
  // kNotFound is set up by removing the service, so the first query finds no such service.
  if (c.initial == ServiceState::kNotFound) {
    endpoint.services.RemoveService(L"ZAVService");
  } else {
    endpoint.services.AddService(L"ZAVService", c.initial);
    // Only the script for the direction under test is attached.
    if (c.stop) endpoint.services.ScriptStop(L"ZAVService", c.script);
    else endpoint.services.ScriptStart(L"ZAVService", c.script);
  }
  if (c.faults) c.faults(endpoint.faults);
  // Verbose output is switched on so the messages reach Lines() for the last check.
  run.g_verbose = true;

  const bool result = c.stop ? StopServiceByName(run, L"ZAVService")
                             : StartServiceByName(run, L"ZAVService");
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(endpoint.faults.Calls(fake::ServicesOp::kQueryState), c.queries);
  EXPECT_EQ(endpoint.clock.nowMs, c.waited);
  EXPECT_EQ(static_cast<int>(endpoint.services.Requests().size()), c.requests);
  // Every sleep is one poll interval of 2500 ms, so waited divided by 2500 is the number of
  // sleeps.
  for (std::uint32_t sleep : endpoint.system.Sleeps()) EXPECT_EQ(sleep, 2500u);
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
}

const std::wstring kStopping = L"ZAVService service running, attempting to stop service";
const std::wstring kStarting = L"ZAVService service stopped, attempting to start service";
const std::wstring kNoRunning = L"StopServiceByName: No running service of name: ZAVService";
const std::wstring kNoStopped = L"StartServiceByName: No stopped service of name: ZAVService";

// Makes the nth state query fail with this HRESULT and text, counting the first query as 1;
// kQueryError holds the output lines that failure produces.
void FailQuery(fake::FaultPlan& faults, int nth) {
  faults.FailCall(fake::ServicesOp::kQueryState, nth,
                  {static_cast<std::int32_t>(0x80041010u), L"Invalid class"});
}
const std::vector<std::wstring> kQueryError = ErrorLines(L"0x80041010", L"Invalid class");

// first is taken by value so it can be extended and returned.
std::vector<std::wstring> Then(std::vector<std::wstring> first,
                               const std::vector<std::wstring>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Polling is query then sleep, at most 48 polls starting at time 0. A state reached at 47 * 2500
// ms is seen by the 48th poll after 47 sleeps. One reached a millisecond later is missed, and the
// failure comes after a 48th sleep, at 120000 ms. Stop pending, stopped and missing all count as
// nothing to stop and still return true. In PollFails the third query, which is the second poll,
// fails at 2500 ms after one request.
INSTANTIATE_TEST_SUITE_P(
    Services, ServiceControlTest,
    ::testing::Values(
        ServiceCase{"StopWhenAlreadyStopped", true, ServiceState::kStopped, {}, nullptr, true, 1,
                    0, 0, {kNoRunning}},
        ServiceCase{"StopWhenStopPending", true, ServiceState::kStopPending, {}, nullptr, true, 1,
                    0, 0, {kNoRunning}},
        ServiceCase{"StopWhenNoSuchService", true, ServiceState::kNotFound, {}, nullptr, true, 1,
                    0, 0, {kNoRunning}},
        ServiceCase{"StopsAtOnce", true, ServiceState::kRunning, {0, 0}, nullptr, true, 2, 0, 1,
                    {kStopping}},
        // Polls at 0, 2.5, 5, 7.5 and 10 s: the fifth poll finds it stopped.
        ServiceCase{"StopsAfterTenSeconds", true, ServiceState::kRunning, {0, 10000}, nullptr,
                    true, 1 + 5, 10000, 1, {kStopping}},
        ServiceCase{"NeverStops", true, ServiceState::kRunning, {0, std::nullopt}, nullptr, false,
                    1 + 48, 48 * 2500, 1, {kStopping}},
        ServiceCase{"StopsJustAfterTheLastPoll", true, ServiceState::kRunning, {0, 47 * 2500 + 1},
                    nullptr, false, 1 + 48, 48 * 2500, 1, {kStopping}},
        ServiceCase{"StopsAtTheLastPoll", true, ServiceState::kRunning, {0, 47 * 2500}, nullptr,
                    true, 1 + 48, 47 * 2500, 1, {kStopping}},
        ServiceCase{"StopRequestRefused", true, ServiceState::kRunning, {1061, 0}, nullptr, false,
                    1, 0, 1, {kStopping, L"Failed to stop service with error: 1061"}},
        ServiceCase{"FirstQueryFails", true, ServiceState::kRunning, {0, 0},
                    [](fake::FaultPlan& f) { FailQuery(f, 1); }, false, 1, 0, 0, kQueryError},
        ServiceCase{"PollFails", true, ServiceState::kRunning, {0, 10000},
                    [](fake::FaultPlan& f) { FailQuery(f, 3); }, false, 3, 2500, 1,
                    Then({kStopping}, kQueryError)},
        ServiceCase{"StartWhenRunning", false, ServiceState::kRunning, {}, nullptr, true, 1, 0, 0,
                    {kNoStopped}},
        ServiceCase{"StartWhenNoSuchService", false, ServiceState::kNotFound, {}, nullptr, true, 1,
                    0, 0, {kNoStopped}},
        ServiceCase{"StartsAfterFiveSeconds", false, ServiceState::kStopped, {0, 5000}, nullptr,
                    true, 1 + 3, 5000, 1, {kStarting}},
        ServiceCase{"NeverStarts", false, ServiceState::kStopped, {0, std::nullopt}, nullptr,
                    false, 1 + 48, 48 * 2500, 1, {kStarting}},
        ServiceCase{"StartRequestRefused", false, ServiceState::kStopped, {1053, 0}, nullptr,
                    false, 1, 0, 1, {kStarting, L"Failed to start service with error: 1053"}}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace repair::testing
