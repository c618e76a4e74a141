// Members larger than the passes' disk pieces: the bytes on disk, and which failure a damaged
// file or a failed call gives, are those of writing and comparing one block at a time.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_rig.h"
#include "log_lines.h"

namespace launcher::testing {
namespace {

using fake::Op;

constexpr std::size_t kPiece = 64 * 1024;
// Two whole pieces and part of a third; not a multiple of the block size.
const std::string kBig = Noise(2 * kPiece + 700, 21);
const std::wstring kBigPath = std::wstring(kWorkDir) + L"\\big.bin";

TarBuilder Archive() {
  TarBuilder tar;
  tar.Member("big.bin", kBig).Member("go.bat", "exit 0\r\n").ZeroBlocks(2);
  return tar;
}

// Runs `change` on the machine between the two passes.
void BetweenPasses(Rig& rig, std::function<void(fake::FakeLauncherMachine&)> change) {
  rig.machine.onCall = [&rig, change](const fake::Call& call) {
    if (call.op == Op::kWriteFile && call.data == "Verifying files:") change(rig.machine);
  };
}

std::function<void(fake::FakeLauncherMachine&)> Truncate(std::size_t length) {
  return [length](fake::FakeLauncherMachine& m) { m.SetFileData(kBigPath, kBig.substr(0, length)); };
}

std::function<void(fake::FakeLauncherMachine&)> Flip(std::vector<std::size_t> offsets,
                                                     std::size_t keep = std::string::npos) {
  return [offsets, keep](fake::FakeLauncherMachine& m) {
    std::string data = kBig.substr(0, keep);
    for (std::size_t offset : offsets) data[offset] ^= 1;
    m.SetFileData(kBigPath, data);
  };
}

struct Row {
  const char* name;
  std::function<void(fake::FakeLauncherMachine&)> change;  // between the passes
  std::uint32_t code;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// The first failing block decides, whether the fault lies in the piece being compared or not.
const Row kRows[] = {
    {"Unchanged", nullptr, 0},
    {"ByteChangedInSecondPiece", Flip({kPiece + 4000}), 1032},
    {"LastByteChanged", Flip({kBig.size() - 1}), 1032},
    {"ShrankInsideSecondPiece", Truncate(kPiece + 4000), 1031},
    {"ShrankToAPieceBoundary", Truncate(kPiece), 1031},
    {"ShrankToABlockBoundaryInsideAPiece", Truncate(kPiece + 1024), 1031},
    {"ShrankAndChangedEarlierInTheSamePiece", Flip({kPiece + 100}, kPiece + 4000), 1032},
    {"ShrankAndChangedInTheSameBlock", Flip({kPiece + 3900}, kPiece + 4000), 1031},
    {"ShrankAndChangedInAnEarlierPiece", Flip({100}, kPiece + 4000), 1032},
    {"GrewByOneByte", [](fake::FakeLauncherMachine& m) { m.SetFileData(kBigPath, kBig + "x"); },
     1034},
};

class MemberPiecesTest : public ::testing::TestWithParam<Row> {};

TEST_P(MemberPiecesTest, VerificationFindsTheFirstFaultyBlock) {
  const Row& row = GetParam();
  Rig rig;
  rig.InstallTar(Archive());
  if (row.change) BetweenPasses(rig, row.change);
  EXPECT_EQ(rig.Run(), row.code);
  const std::vector<std::string> lines = LineTexts(rig.Log());
  EXPECT_EQ(lines.back(), "Finishing with code " + Hex(row.code) + ".");
  if (row.code == 0) {
    EXPECT_EQ(rig.machine.FileData(kBigPath), kBig);
  } else {
    EXPECT_TRUE(IsLineOfCode(row.code, lines[lines.size() - 3])) << rig.Log();
  }
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MemberPiecesTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemberPiecesTest, ManyBlocksGoToTheDiskPerCall) {
  Rig rig;
  rig.InstallTar(Archive());
  std::size_t bigWrites = 0, bigReads = 0;
  rig.machine.onCall = [&](const fake::Call& call) {
    if (call.path == kBigPath && call.op == Op::kWriteFile) ++bigWrites;
    if (call.path == kBigPath && call.op == Op::kReadFile) ++bigReads;
  };
  EXPECT_EQ(rig.Run(), 0u);
  EXPECT_EQ(bigWrites, 3u);     // two whole pieces and the rest
  EXPECT_EQ(bigReads, 3u + 1);  // the same, and the read that finds no byte past the end
}

// What big.bin holds when the clean-up step begins (which then clears the partial tree).
void WatchCleanUp(Rig& rig, std::optional<std::string>* left) {
  rig.machine.onCall = [&rig, left](const fake::Call& call) {
    if (call.op == Op::kWriteFile && call.data == "Cleaning up.") {
      *left = rig.machine.FileData(kBigPath);
    }
  };
}

// A failed write of a later piece: the file holds the pieces written before it.
TEST(MemberPiecesTest, FailedWriteOfTheSecondPiece) {
  Rig rig;
  rig.InstallTar(Archive());
  rig.machine.FailOp(Op::kWriteFile, 2, 112, false, L"big.bin");
  std::optional<std::string> left;
  WatchCleanUp(rig, &left);
  EXPECT_EQ(rig.Run(), 1024u);
  EXPECT_EQ(left, kBig.substr(0, kPiece));
  EXPECT_FALSE(rig.machine.Exists(kWorkDir)) << "the partial tree was left";
  EXPECT_EQ(LineTexts(rig.Log()), (std::vector<std::string>{
                                      "Begining extraction.", "Extracting files:", "big.bin",
                                      "Can't write to file.", "Cleaning up.",
                                      "Finishing with code 0x00000400."}));
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
}

// A cancel request in the middle of a piece: the blocks read before the refused one are on disk,
// as when each block is written as it arrives.
TEST(MemberPiecesTest, CancelInsideAPieceLeavesTheBlocksReadBeforeIt) {
  for (std::size_t dataBlocks : {1u, 128u, 130u, 200u}) {
    SCOPED_TRACE(dataBlocks);
    Rig rig;
    rig.InstallTar(Archive());
    std::size_t reads = 0;
    // Read 1 is the header; data block k is read k + 1.
    rig.state.hooks.beforeBlockRead = [&] {
      if (++reads == dataBlocks + 2) RequestCancel(rig.state);
    };
    std::optional<std::string> left;
    WatchCleanUp(rig, &left);
    EXPECT_EQ(rig.Run(), 1023u);
    EXPECT_EQ(left, kBig.substr(0, dataBlocks * 512));
    EXPECT_FALSE(rig.machine.Exists(kWorkDir)) << "the partial tree was left";
    EXPECT_EQ(LineTexts(rig.Log()),
              (std::vector<std::string>{"Begining extraction.", "Extracting files:", "big.bin",
                                        "Operation cancelled by user.", "Extraction failure.",
                                        "Cleaning up.", "Finishing with code 0x000003ff."}));
    EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace launcher::testing
