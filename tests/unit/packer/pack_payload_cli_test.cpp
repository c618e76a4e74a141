// The pack-payload command: its arguments, exit status and messages.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "packer_test_support.h"

namespace packer_test {
namespace {

// One row per command run: a zero exitStatus means the archive and CRC file are read back and
// checked, any other status means both must be absent.
struct CliCase {
  const char* label;
  const char* members;    // payload.members contents
  // The paths are taken from the front of the args array below, so 2 passes PAYLOAD_DIR and
  // OUT_TAR_GZ but no OUT_CRC.
  int argCount;           // how many of PAYLOAD_DIR OUT_TAR_GZ OUT_CRC are given
  int exitStatus;
  const char* message;    // part of what it prints
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.label; }

class PackPayloadCommandTest : public ScratchTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(PackPayloadCommandTest, ExitStatusMessageAndOutputs) {
  fs::path in = scratch_ / "in";
  WriteBytes(in / "go.bat", "Mendrel.exe\r\n");
  WriteBytes(in / "Readme.txt", SampleBytes(2000, 9));
  WriteBytes(in / "payload.members", GetParam().members);
  const fs::path args[] = {in, scratch_ / "payload.tar.gz", scratch_ / "payload.crc"};
  std::string command = Quote(ZF_PACK_PAYLOAD_EXE);
  for (int i = 0; i < GetParam().argCount; ++i) command += " " + Quote(args[i]);

  auto [status, output] = RunCommand(command);
  EXPECT_EQ(status, GetParam().exitStatus) << output;
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
  // A failed run must leave neither output behind, and there is no archive to inspect, so the test
  // ends here.
  if (GetParam().exitStatus != 0) {
    EXPECT_FALSE(fs::exists(args[1]));
    EXPECT_FALSE(fs::exists(args[2]));
    return;
  }
  // The members in list order, byte for byte, and the archive's CRC-32 little-endian.
  const std::string gz = ReadBytes(args[1]);
  ASSERT_GT(gz.size(), 10u);
  // A gzip header is 10 bytes; with a stored file name, that name follows at offset 10 and ends in
  // a NUL, so 12 bytes cover "payload.tar" and its terminator.
  EXPECT_EQ(gz.substr(10, 12), std::string("payload.tar\0", 12)) << "stored name";
  const TarReading reading = ReadTar(Gunzip(gz));
  ASSERT_EQ(reading.entries.size(), 2u);
  EXPECT_EQ(reading.entries[0].name, "go.bat");
  EXPECT_EQ(reading.entries[0].data, "Mendrel.exe\r\n");
  EXPECT_EQ(reading.entries[1].name, "Readme.txt");
  EXPECT_TRUE(reading.entries[1].data == SampleBytes(2000, 9)) << "Readme.txt data";
  // zlib's crc32 with a start value of 0, taken over the whole compressed file and not the tar
  // inside it.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(gz.data()), static_cast<uInt>(gz.size())));
  // The CRC file is exactly four bytes, lowest first: a CRC of 0x12345678 gives the bytes 78 56 34
  // 12.
  EXPECT_EQ(ReadBytes(args[2]),
            std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                         static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}));
}

// Usage errors exit with 2 and member errors with 1; "../in/go.bat" names a file that exists, and
// it is still refused for its path.
INSTANTIATE_TEST_SUITE_P(
    Packer, PackPayloadCommandTest,
    ::testing::Values(
        CliCase{"Packs", "go.bat\nReadme.txt\n", 3, 0, "2 members"},
        CliCase{"NoArguments", "go.bat\n", 0, 2, "usage: pack-payload"},
        CliCase{"TwoArguments", "go.bat\n", 2, 2, "usage: pack-payload"},
        CliCase{"MissingMember", "go.bat\nMendrel.exe\n", 3, 1, "not found: Mendrel.exe"},
        CliCase{"HostileMember", "go.bat\n../in/go.bat\n", 3, 1, "../in/go.bat"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace packer_test
