// The entry routine returns only after the worker has ended, with the worker's result, whichever
// comes first: the end of the message loop or the worker's done post.
#include <gtest/gtest.h>

#include "launcher_rig.h"
#include "log_lines.h"

namespace launcher::testing {
namespace {

using fake::Op;

struct Row {
  const char* name;
  bool loopFailsFirst;  // GetMessageW fails before the worker has run at all
  std::function<void(Rig&)> arrange;
  std::uint32_t code;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

const Row kRows[] = {
    {"LoopEndsFirstSetupFails", true, [](Rig& r) { r.machine.setupExitCode = 142; }, 142},
    {"LoopEndsFirstSetupFailsOutsideRange", true, [](Rig& r) { r.machine.setupExitCode = 1; },
     1038},
    {"LoopEndsFirstDamagedPayload", true,
     [](Rig& r) { r.machine.SetResource(kChecksumResource, std::string("\0\0\0\0", 4)); }, 1014},
    {"LoopEndsFirstSuccess", true, [](Rig&) {}, 0},
    {"WorkerEndsFirstSetupFails", false, [](Rig& r) { r.machine.setupExitCode = 100; }, 100},
    {"WorkerEndsFirstSuccess", false, [](Rig&) {}, 0},
};

class WorkerWaitTest : public ::testing::TestWithParam<Row> {};

TEST_P(WorkerWaitTest, ReturnsTheWorkersResultAfterItsEnd) {
  const Row& row = GetParam();
  Rig rig(false);
  rig.machine.hasMainWindow = false;  // the entry routine creates it
  rig.InstallTar(CarriedMembers());
  row.arrange(rig);
  if (row.loopFailsFirst) rig.machine.FailOp(Op::kRunMessageLoop, 1, 1400);

  EXPECT_EQ(RunEntry(rig.state), row.code);
  EXPECT_TRUE(rig.machine.waitedForWorker);
  EXPECT_TRUE(rig.machine.workerFinished);
  EXPECT_EQ(rig.machine.finishedInLoop, !row.loopFailsFirst);
  // The whole run happened: its log is closed with the same code.
  const std::vector<std::string> lines = LineTexts(rig.Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Finishing with code " + Hex(row.code) + ".");
  EXPECT_EQ(rig.state.runLogFile, kInvalidHandle);
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
  ASSERT_EQ(rig.machine.boxes.size(), 1u);
  EXPECT_EQ(rig.machine.boxes[0].caption, L"Zorvan");
}

INSTANTIATE_TEST_SUITE_P(Orders, WorkerWaitTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait comes after the loop, never before it (the window must keep running meanwhile).
TEST(WorkerWaitTest, WaitFollowsTheLoop) {
  Rig rig(false);
  rig.machine.hasMainWindow = false;
  rig.InstallTar(CarriedMembers());
  std::vector<Op> order;
  rig.machine.onCall = [&order](const fake::Call& call) {
    if (call.op == Op::kRunMessageLoop || call.op == Op::kWaitForWorker ||
        call.op == Op::kStartWorker) {
      order.push_back(call.op);
    }
  };
  EXPECT_EQ(RunEntry(rig.state), 0u);
  EXPECT_EQ(order, (std::vector<Op>{Op::kStartWorker, Op::kRunMessageLoop, Op::kWaitForWorker}));
}

}  // namespace
}  // namespace launcher::testing
