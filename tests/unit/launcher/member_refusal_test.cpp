// Member names both passes refuse: names Windows opens as a device, and a long-name record that
// names nothing while the member after it carries data.
#include <gtest/gtest.h>

#include "extraction/block_stream.h"
#include "extraction/member_names.h"
#include "extraction/tar_passes.h"
#include "extraction/work_directory.h"
#include "launcher_rig.h"

namespace launcher::testing {
namespace {

TEST(DeviceNameTest, Classification) {
  const char* devices[] = {"CON", "con", "PRN", "AUX", "NUL", "nul.txt", "COM1", "com9.log",
                           "LPT1", "lpt9", "COM0", "LPT0", "COM\xb9", "LPT\xb2.x", "LPT\xb3",
                           "CONIN$", "conout$", "CONOUT$.txt", "docs/COM1.txt", "a/b/Aux.tar.gz",
                           "a\\prn", "CON/a.txt", "con .txt", "NUL ", "nul."};
  const char* files[] = {"CONSOLE", "icon", "COM10", "COM", "LPT", "COMA.txt", "a.con",
                         "con-x.txt", "xnul", "docs/CONNECT.txt", "CONIN", "CONOUT", "COM1x",
                         "auxiliary/a.txt", ""};
  for (const char* name : devices) {
    EXPECT_TRUE(IsDeviceMemberName(name)) << name;
    EXPECT_TRUE(IsHostileMemberName(name)) << name;
  }
  for (const char* name : files) {
    EXPECT_FALSE(IsDeviceMemberName(name)) << name;
    EXPECT_FALSE(IsHostileMemberName(name)) << name;
  }
}

struct Outcome {
  std::uint32_t extract = 0, verify = 0;
  std::string log;
};

// The extraction pass in a fresh work directory, then the verification pass over the same
// archive (whatever the first one gave, so that both refusals show).
Outcome RunBoth(Rig& rig, const TarBuilder& tar) {
  const std::string archive = Compress(tar.Bytes());
  rig.Install(archive);
  rig.Launch();
  EXPECT_EQ(PrepareWorkDirectory(rig.state, fake::FakeLauncherMachine::kDefaultTempPath), 0u);
  const PayloadView view{reinterpret_cast<const unsigned char*>(archive.data()),
                         static_cast<std::uint32_t>(archive.size())};
  BlockStream stream;
  Outcome outcome;
  outcome.extract = ExtractPass(rig.state, stream, view);
  outcome.verify = VerifyPass(rig.state, stream, view);
  outcome.log = rig.Log();
  ReleaseWorkDirectory(rig.state, false);
  return outcome;
}

class DeviceMemberTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DeviceMemberTest, RefusedInBothPassesBeforeAnythingIsOpened) {
  const std::string name = GetParam();
  Rig rig;
  const Outcome outcome =
      RunBoth(rig, std::move(TarBuilder().Member("fine.txt", "f").Member(name, "x").ZeroBlocks(2)));
  EXPECT_EQ(outcome.extract, 1022u);
  EXPECT_EQ(outcome.verify, 1029u);
  EXPECT_EQ(outcome.log,
            LogText({"Extracting files:", "fine.txt", name, "Failed to open file.",
                     "Verifying files:", "fine.txt", name,
                     "Failed to open file for verification."}));
  // The run log and fine.txt, written and read back; nothing for the device name.
  EXPECT_EQ(rig.machine.CallCount(fake::Op::kOpenFile), 3u);
  EXPECT_EQ(rig.machine.CallCount(fake::Op::kMakeDirectory), 0u) << "no member directory";
  EXPECT_EQ(rig.machine.CallCount(fake::Op::kMakeDirectoryInside), 1u) << "the work directory";
  EXPECT_EQ(rig.machine.OpenHandleCount(), 1) << "only the run log stays open";
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceMemberTest,
                         ::testing::Values("COM1.txt", "docs/nul", "con", "LPT9.dat", "aux.x.y",
                                           "sub/PRN", "CONIN$", "conout$", "CON/a.txt",
                                           "com3 .log"));

// A long-name record whose text starts with NUL, before a member whose data hold a complete
// header: that header must never be read as one.
TEST(NulLongNameTest, FailsAsACutShortRecordInBothPasses) {
  const std::string planted = TarBuilder().Member("planted.txt", "hidden").Bytes();
  for (const std::string& longName : {std::string(1, '\0'), std::string("\0hidden.txt", 11),
                                      std::string(600, '\0')}) {
    SCOPED_TRACE(longName.size());
    Rig rig;
    const Outcome outcome = RunBoth(
        rig, std::move(TarBuilder().Member("a.txt", "a").LongMember(longName, planted).ZeroBlocks(2)));
    EXPECT_EQ(outcome.extract, 1020u);
    EXPECT_EQ(outcome.verify, 1027u);
    EXPECT_EQ(outcome.log, LogText({"Extracting files:", "a.txt", "Failed to read long filename.",
                                    "Verifying files:", "a.txt", "Failed to read long filename."}));
    EXPECT_EQ(rig.WorkFile("planted.txt"), "<missing>");
    EXPECT_EQ(rig.allocator.live, 0);
  }
}

}  // namespace
}  // namespace launcher::testing
