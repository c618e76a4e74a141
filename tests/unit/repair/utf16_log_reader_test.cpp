// Reading scanner logs: byte-order mark, line ends across reads, the fixed-text filter, the
// memory bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "analysis_views.h"
#include "findings/utf16_log_reader.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A log of these bytes on the fake endpoint, open for reading, handed out at most `step` bytes
// at a time so that lines straddle reads.
struct OpenLog {
  OpenLog(const std::string& bytes, std::size_t step) {
    host.AddFile(L"C:\\log", bytes);
    host.endpoint.files.SetReadPieceBytes(step);
    file = std::move(host.endpoint.files.OpenForReading(L"C:\\log").value);
  }
  AnalysisEndpoint host;
  std::unique_ptr<ReadableFile> file;
};

std::vector<std::wstring> ReadAll(const std::string& bytes, std::size_t step, std::size_t chunk,
                                  const std::vector<std::wstring>* filter = nullptr) {
  OpenLog source(bytes, step);
  Utf16LogReader reader(source.host.run, *source.file, chunk);
  if (filter != nullptr) reader.SetFilter(LineFilter(*filter));
  std::vector<std::wstring> lines;
  std::wstring line;
  while (reader.NextLine(line)) lines.push_back(line);
  return lines;
}

TEST(Utf16LogReaderTest, EveryLineEndAndReadSizeGivesTheSameLines) {
  const std::string bytes = "\xFF\xFE" + EncodeUtf16Le(L"one\r\ntwo\nthree\rfour\r\n\r\nsix 检测\r\n");
  for (std::size_t step : {1u, 2u, 3u, 5u, 64u}) {
    for (std::size_t chunk : {16u, 18u, 4096u}) {
      SCOPED_TRACE(::testing::Message() << "step " << step << " chunk " << chunk);
      EXPECT_THAT(ReadAll(bytes, step, chunk),
                  ElementsAre(L"one", L"two", L"three", L"four", L"", L"six 检测"));
    }
  }
}

// A read that fails is reported once, with the error's three lines, and ends the log there: the
// lines read before it still come out.
TEST(Utf16LogReaderTest, AFailedReadIsReportedOnceAndEndsTheLog) {
  OpenLog source("\xFF\xFE" + EncodeUtf16Le(L"first\r\nsecond\r\nthird\r\n"), 16);
  source.host.endpoint.faults.FailCall(fake::FilesOp::kRead, 2,
                                       SysError{59, L"An unexpected network error occurred."});
  Utf16LogReader reader(source.host.run, *source.file, 16);
  std::vector<std::wstring> lines;
  std::wstring line;
  while (reader.NextLine(line)) lines.push_back(line);
  EXPECT_FALSE(reader.NextLine(line));
  EXPECT_THAT(lines, ElementsAre(L"first"));
  EXPECT_THAT(source.host.Console(),
              ElementsAre(L"Script encountered an error, details:", L"Number = 59",
                          L"Description = An unexpected network error occurred."));
}

TEST(Utf16LogReaderTest, LastLineWithoutLineEndAndOddByte) {
  EXPECT_THAT(ReadAll("\xFF\xFE" + EncodeUtf16Le(L"a\r\nlast") + "x", 3, 16), ElementsAre(L"a", L"last"));
  EXPECT_THAT(ReadAll("\xFF\xFE" + EncodeUtf16Le(L"a\r"), 1, 16), ElementsAre(L"a"));
}

TEST(Utf16LogReaderTest, OtherEncodingsYieldNothing) {
  EXPECT_THAT(ReadAll("Infected file \"C:\\a\" has been deleted.\r\n", 64, 4096), IsEmpty());
  EXPECT_THAT(ReadAll("\xEF\xBB\xBFVyx/A\r\n", 64, 4096), IsEmpty());
  EXPECT_THAT(ReadAll("\xFE\xFF\0V\0y", 64, 4096), IsEmpty());
  EXPECT_THAT(ReadAll(EncodeUtf16Le(L"no mark\r\n"), 64, 4096), IsEmpty());
  EXPECT_THAT(ReadAll("", 64, 4096), IsEmpty());
  EXPECT_THAT(ReadAll("\xFF\xFE", 64, 4096), IsEmpty());
}

TEST(Utf16LogReaderTest, CharactersBeyondTheBasicPlaneSurvive) {
  EXPECT_THAT(ReadAll("\xFF\xFE" + EncodeUtf16Le(L"C:\\\U0001F600.exe\r\n"), 1, 16),
              ElementsAre(L"C:\\\U0001F600.exe"));
}

// The filter gives exactly the lines that contain one of its texts, whatever the reads.
TEST(Utf16LogReaderTest, FilterGivesExactlyTheLinesHoldingATextInOrder) {
  std::mt19937 random(7);
  const std::vector<std::wstring> pieces = {L"Vyx/", L"Vyx", L"yx/", L"/", L"V", L"检测到 ", L"检测",
                                            L"a", L" ", L"\r\n", L"\n", L"\r", L"Infected file \""};
  for (int round = 0; round < 40; ++round) {
    std::wstring text;
    for (int i = 0; i < 300; ++i) text += pieces[random() % pieces.size()];
    const std::string bytes = "\xFF\xFE" + EncodeUtf16Le(text);
    const std::vector<std::wstring> filter = {L"Vyx/", L"检测到 ", L"Infected file \""};
    std::vector<std::wstring> expected;
    for (const std::wstring& line : ReadAll(bytes, 4096, 4096)) {
      for (const std::wstring& f : filter) {
        if (line.find(f) != std::wstring::npos) {
          expected.push_back(line);
          break;
        }
      }
    }
    SCOPED_TRACE(round);
    EXPECT_EQ(ReadAll(bytes, 1 + random() % 9, 16 + 2 * (random() % 20), &filter), expected);
  }
}

// Memory holds one line and one chunk, however long the log; a line beyond the limit is passed
// over whole and reading goes on after it.
TEST(Utf16LogReaderTest, MemoryDoesNotGrowWithTheLogAndOverlongLinesArePassedOver) {
  std::string bytes = "\xFF\xFE";
  const std::string line = EncodeUtf16Le(L"Scanning file \"C:\\Windows\\system32\\x.dll\" - OK\r\n");
  for (int i = 0; i < 20000; ++i) bytes += line;
  bytes += EncodeUtf16Le(std::wstring(Utf16LogReader::kMaxLineUnits + 5, L'z') + L"Vyx/\r\nafter Vyx/\r\n");
  OpenLog source(bytes, 1 << 16);
  Utf16LogReader reader(source.host.run, *source.file, 4096);
  reader.SetFilter(LineFilter({L"Vyx/"}));
  std::wstring got;
  ASSERT_TRUE(reader.NextLine(got));
  EXPECT_EQ(got, L"after Vyx/");
  EXPECT_FALSE(reader.NextLine(got));
  EXPECT_LE(reader.PeakBufferBytes(), (Utf16LogReader::kMaxLineUnits + 2) * 2);

  OpenLog small(bytes.substr(0, 2 + line.size() * 20000), 1 << 16);
  Utf16LogReader plain(small.host.run, *small.file, 4096);
  std::size_t lines = 0;
  while (plain.NextLine(got)) ++lines;
  EXPECT_EQ(lines, 20000u);
  EXPECT_EQ(plain.PeakBufferBytes(), 4096u);
}

}  // namespace
}  // namespace repair::findings::testing
