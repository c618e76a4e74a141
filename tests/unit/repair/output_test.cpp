// Console lines, the error report's number forms, the run time stamp, side-file bytes and the
// collection of side files into a log folder.
#include "run/output.h"
#include "text/error_text.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// DbgMsg prints nothing while g_verbose is off, and LogMsg prints even an empty text. The expected
// lines hold only the empty line and "shown", in that order, so the hidden line was dropped and
// was not held back for later.
TEST_F(RepairTest, VerboseLinesAppearOnlyWhileVerboseIsOn) {
  DbgMsg(run, L"hidden");
  LogMsg(run, L"");
  run.g_verbose = true;
  DbgMsg(run, L"shown");
  EXPECT_THAT(Lines(), ElementsAre(L"", L"shown"));
}

// Numbers from 0 up to the largest int32 print in decimal. Negative numbers print as their
// unsigned 32-bit form in uppercase hex with a 0x prefix, so -1 becomes 0xFFFFFFFF.
TEST_F(RepairTest, DisplayErrorPrintsNumbersInDecimalOrAsTheir32BitHexForm) {
  const struct {
    std::int32_t number;
    std::wstring description;
    std::wstring numberLine;
  } cases[] = {
      {53, L"The network path was not found.", L"Number = 53"},
      {0, L"The operation completed successfully.", L"Number = 0"},
      {2147483647, L"x", L"Number = 2147483647"},
      {static_cast<std::int32_t>(0x80042F05u), L"An update is in progress.",
       L"Number = 0x80042F05"},
      {-1, L"x", L"Number = 0xFFFFFFFF"},
      {static_cast<std::int32_t>(0x80000000u), L"x", L"Number = 0x80000000"},
      {static_cast<std::int32_t>(0x8000000Au), L"x", L"Number = 0x8000000A"},
  };
  // NewLines returns only the lines printed since its last call, so each case checks its own three
  // report lines and none from the earlier cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    DisplayError(run, SysError{c.number, c.description});
    EXPECT_THAT(NewLines(), ElementsAreArray(TextLines{L"Script encountered an error, details:",
                                                       c.numberLine,
                                                       L"Description = " + c.description}));
  }
}

// An error without a system text: the program's own text for its number (also when the number
// is the HRESULT form of a Win32 code), else a general one; a system text always wins.
TEST(DescribeErrorTest, FillsOnlyAnEmptySystemText) {
  // Each case pairs the error number and the system text passed in with the text DescribeError
  // must return.
  const struct {
    std::int32_t number;
    std::wstring systemText;
    std::wstring printed;
  } cases[] = {
      {12007, L"The server name or address could not be resolved",
       L"The server name or address could not be resolved"},
      {12007, L"", L"The server name could not be resolved."},
      {static_cast<std::int32_t>(0x80072EFDu), L"", L"No connection could be made to the server."},
      {12029, L" \r\n", L"No connection could be made to the server."},
      {static_cast<std::int32_t>(0x80072F8Fu), L"", L"The secure connection to the server failed."},
      {5, L"", L"Access was denied."},
      {static_cast<std::int32_t>(0x80070005u), L"", L"Access was denied."},
      {static_cast<std::int32_t>(0x800401F3u), L"", L"The class name is not registered."},
      // 0x80042F05 is not a Win32 code; 0x00072EE7 is not an HRESULT.
      {static_cast<std::int32_t>(0x80042F05u), L"", L"No description is available for this error."},
      {0x00072EE7, L"", L"No description is available for this error."},
      {12003, L"", L"No description is available for this error."},
      {-1, L"", L"No description is available for this error."},
  };
  // The rows show that a system text made only of spaces and line breaks counts as empty. The low
  // 16 bits of 0x80072EFD are 0x2EFD = 12029, which is why it gets the same text as the 12029 row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(DescribeError(c.number, c.systemText), c.printed);
  }
}

// The server's phrase is returned as given, even in another language. An empty phrase, or one that
// is only a space, is replaced by the standard phrase for the code. A code with no standard phrase
// here, such as 418, gets the general text.
TEST(DescribeHttpStatusTest, FillsOnlyAMissingReasonPhrase) {
  EXPECT_EQ(DescribeHttpStatus(404, L"Nicht gefunden"), L"Nicht gefunden");
  EXPECT_EQ(DescribeHttpStatus(404, L""), L"Not Found");
  EXPECT_EQ(DescribeHttpStatus(407, L" "), L"Proxy Authentication Required");
  EXPECT_EQ(DescribeHttpStatus(503, L""), L"Service Unavailable");
  EXPECT_EQ(DescribeHttpStatus(418, L""), L"The server sent no status text.");
}

// A failed call whose error came without a text, reported through the fake: the description
// line carries the program's own text.
TEST_F(RepairTest, ErrorReportOfACallWithoutSystemTextSaysWhy) {
  // The first folder-creation call on the fake fails with error 5 and no text. The report must
  // then fall back to the program's own description for 5.
  endpoint.faults.FailCall(fake::FilesOp::kCreateFolder, 1, {5, L""});
  EXPECT_FALSE(CreateFolder(run, L"C:\\Logs\\PC01"));
  EXPECT_THAT(NewLines(), ElementsAreArray(ErrorLines(L"5", L"Access was denied.")));
}

// Zero prints as "0". 12029 = 0x2EFD prints as "2EFD", with no 0x prefix and no padding to eight
// digits.
TEST(ErrorNumberHex, HasNoLeadingZeros) {
  EXPECT_EQ(ErrorNumberHex(0), L"0");
  EXPECT_EQ(ErrorNumberHex(12029), L"2EFD");
  EXPECT_EQ(ErrorNumberHex(static_cast<std::int32_t>(0x800C0005u)), L"800C0005");
}

// Each case sets the fake's start time and COMPUTERNAME, then rebuilds the stamp. Month, day,
// hour, minute and second are not zero-padded, and the computer name sits between # signs,
// non-ASCII letters included.
TEST_F(RepairTest, RunTimeStampHasNoLeadingZerosAndTheComputerName) {
  const struct {
    LocalTime time;
    std::wstring computer;
    std::wstring stamp;
  } cases[] = {
      {{2012, 9, 9, 21, 5, 3}, L"PC01", L"2012-9-9_21-5-3_#PC01#"},
      {{2013, 12, 31, 0, 0, 0}, L"PC01", L"2013-12-31_0-0-0_#PC01#"},
      {{2020, 1, 10, 10, 10, 59}, L"Werkstätte-7", L"2020-1-10_10-10-59_#Werkstätte-7#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stamp));
    endpoint.system.SetStartTime(c.time);
    endpoint.system.SetEnv(L"COMPUTERNAME", c.computer);
    GetRunTimeStamp(run);
    EXPECT_EQ(run.g_runTimeStamp, c.stamp);
  }
  // After the loop the stamp is the last case's. Per the expected text, the side-file path is ".\"
  // plus that stamp plus the suffix's file part.
  EXPECT_EQ(SideFilePath(run, SIDE_FILE_FALSE_POS_ALL),
            L".\\2020-1-10_10-10-59_#Werkstätte-7#_001-FalsePosAll.txt");
}

// A fresh fake with no COMPUTERNAME set leaves the variable reference unexpanded in the stamp. The
// 2012-9-9_21-5-3 part comes from that fake's own start time.
TEST_F(RepairTest, RunTimeStampKeepsAnUndefinedComputerNameAsWritten) {
  fake::FakeEndpoint bare;
  RunContext bareRun(bare.platform());
  GetRunTimeStamp(bareRun);
  EXPECT_EQ(bareRun.g_runTimeStamp, L"2012-9-9_21-5-3_#%COMPUTERNAME%#");
}

// ---------------------------------------------------------------------------------------------
TEST_F(RepairTest, UnicodeSideFileIsUtf16LeWithByteOrderMarkAndCrLf) {
  // The path is relative, and the fake stores it under kWorkFolder, as the byte check below shows.
  const std::wstring path = L".\\side.txt";
  {
    // Judging by the other tests, the first flag lets an existing file be replaced and the second
    // picks UTF-16 over ANSI.
    SideFile file = CreateLogFile(run, path, true, true);
    ASSERT_TRUE(file.IsOpen());
    file.WriteLine(run, L"Ab");
    file.WriteLine(run, L"");
    // Here wchar_t may be 4 bytes, holding the code point in one unit, or 2 bytes, holding it as a
    // surrogate pair. Either way the bytes written to the file must be the same.
    const std::wstring emoji = sizeof(wchar_t) == 4
                                   ? std::wstring(1, static_cast<wchar_t>(0x1F600))
                                   : std::wstring{static_cast<wchar_t>(0xD83D),
                                                  static_cast<wchar_t>(0xDE00)};
    file.WriteLine(run, L"\u00E9\u4E2D" + emoji);
  }
  // The expected file starts with the byte-order mark, and each line, the empty one included, ends
  // in CR LF. It is compared only after the block above has closed the file.
  static const char kExpected[] =
      "\xFF\xFE"
      "A\0b\0\r\0\n\0"
      "\r\0\n\0"
      "\xE9\0\x2D\x4E\x3D\xD8\x00\xDE\r\0\n\0";
  // The table holds embedded zeros, so its length comes from sizeof minus the literal's terminator
  // rather than from a zero-terminated read.
  const std::string expected(kExpected, sizeof kExpected - 1);
  EXPECT_EQ(endpoint.files.Bytes(kWorkFolder + L"\\side.txt"), expected);
  // The SideFile going out of scope at the block's end must have released its handle.
  EXPECT_EQ(endpoint.files.OpenHandles(), 0);
  // The listed path is the one passed in, not the work-folder path the fake resolved it to.
  EXPECT_THAT(run.g_logFilesPathArray, ElementsAre(path));
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(RepairTest, AnsiSideFileHasNoByteOrderMark) {
  {
    // With the UTF-16 flag false the text goes through the ANSI code page, and no byte-order mark
    // is written.
    SideFile file = CreateLogFile(run, L".\\ansi.txt", true, false);
    file.WriteLine(run, L"caf\u00E9 \u20AC \u4E2D");
  }
  // Written in the system's ANSI code page (here Windows-1252); what it cannot hold becomes '?'.
  EXPECT_EQ(endpoint.files.Bytes(L".\\ansi.txt"), std::string("caf\xE9 \x80 ?\r\n"));
}

TEST_F(RepairTest, SideFileCreationReplacesOnlyWhenAskedTo) {
  endpoint.files.AddFile(L".\\kept.txt", "old");
  { SideFile replaced = CreateLogFile(run, L".\\kept.txt", true, true); }
  // Replacing drops the old "old" content, so only the new file's byte-order mark remains.
  EXPECT_EQ(endpoint.files.Bytes(L".\\kept.txt"), std::string("\xFF\xFE"));
  // With replacing off, an existing file makes creation fail. A closed SideFile comes back and the
  // error is reported with number 80.
  SideFile refused = CreateLogFile(run, L".\\kept.txt", false, true);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_THAT(NewLines(), ElementsAreArray(ErrorLines(L"80", L"The file exists.")));
}

// A side file that cannot be created is reported, listed, and its writes are skipped.
TEST_F(RepairTest, FailedSideFileIsListedAndSkipped) {
  // Only the first open-for-writing call fails.
  endpoint.faults.FailCall(fake::FilesOp::kOpenForWriting, 1, {5, L"Access is denied."});
  SideFile file = CreateLogFile(run, L".\\a.txt", true, true);
  // Writing to and closing a SideFile that never opened must not touch the fake or print anything
  // more.
  file.WriteLine(run, L"line");
  file.Close();
  EXPECT_THAT(Lines(), ElementsAreArray(ErrorLines(L"5", L"Access is denied.")));
  // The failed file is still listed, so the log collection later tries it and reports it as
  // missing.
  EXPECT_THAT(run.g_logFilesPathArray, ElementsAre(L".\\a.txt"));
  EXPECT_EQ(endpoint.faults.Calls(fake::FilesOp::kAppend), 0);
  EXPECT_FALSE(endpoint.files.FileExists(L".\\a.txt"));
}

TEST_F(RepairTest, WriteErrorIsReportedOnceAndLaterWritesAreSkipped) {
  SideFile file = CreateLogFile(run, L".\\a.txt", true, true);
  // The second append fails. The first append wrote the byte-order mark, so the failing write is
  // the "one" line.
  endpoint.faults.FailCall(fake::FilesOp::kAppend, 2, {112, L"There is not enough space on the disk."});
  file.WriteLine(run, L"one");
  file.WriteLine(run, L"two");
  file.WriteLine(run, L"three");
  // Only one error report appears: "two" and "three" are not attempted.
  EXPECT_THAT(Lines(), ElementsAreArray(ErrorLines(L"112", L"There is not enough space on the disk.")));
  EXPECT_EQ(endpoint.faults.Calls(fake::FilesOp::kAppend), 2);  // the mark and "one"
  // The handle is already released after the failed write, while the SideFile is still in scope.
  EXPECT_EQ(endpoint.files.OpenHandles(), 0);
}

// ---------------------------------------------------------------------------------------------
class LogCollectionTest : public RepairTest {
 protected:
  // Every test here starts with an existing share as the log path and a fixed stamp. Side files
  // are then named from that stamp without calling GetRunTimeStamp.
  LogCollectionTest() {
    endpoint.files.AddFolder(L"\\\\logs\\share");
    run.g_logPath = L"\\\\logs\\share";
    run.g_runTimeStamp = L"2012-9-9_21-5-3_#PC01#";
  }
  // The file is named from the run's stamp and suffix. It is replaced if present and closed when
  // the function returns, so its bytes are complete before any copy.
  void MakeSideFile(const wchar_t* suffix, const std::wstring& line) {
    SideFile file = CreateLogFile(run, SideFilePath(run, suffix), true, true);
    file.WriteLine(run, line);
  }
  // The computer's folder under the share, named with the fake's computer name.
  const std::wstring outFolder = L"\\\\logs\\share\\PC01";
};

TEST_F(LogCollectionTest, CopiesEverySideFileIntoTheComputersFolder) {
  MakeSideFile(SIDE_FILE_FALSE_POS_ALL, L"all");
  MakeSideFile(SIDE_FILE_FALSE_POS_MOVED, L"moved");
  // The NewLines call drops the lines printed while making the side files, so the final check
  // covers only the copy.
  NewLines();
  EXPECT_TRUE(CopyLogFilesToOutputFolder(run));
  for (const wchar_t* suffix : {SIDE_FILE_FALSE_POS_ALL, SIDE_FILE_FALSE_POS_MOVED}) {
    const std::wstring name = run.g_runTimeStamp + suffix;
    SCOPED_TRACE(::testing::PrintToString(name));
    // The ASSERT stops the case if the copy is missing, since otherwise two empty optionals would
    // compare equal below.
    ASSERT_TRUE(endpoint.files.Bytes(outFolder + L"\\" + name).has_value());
    EXPECT_EQ(endpoint.files.Bytes(outFolder + L"\\" + name),
              endpoint.files.Bytes(kWorkFolder + L"\\" + name));
  }
  EXPECT_THAT(NewLines(), IsEmpty());
}

TEST_F(LogCollectionTest, ReusesAnExistingFolderAndReplacesFilesOfTheSameName) {
  const std::wstring name = run.g_runTimeStamp + SIDE_FILE_FALSE_POS_ALL;
  // A file of the same name from an earlier run must not stop the copy, and must not survive it.
  endpoint.files.AddFile(outFolder + L"\\" + name, "from an earlier run");
  MakeSideFile(SIDE_FILE_FALSE_POS_ALL, L"new");
  EXPECT_TRUE(CopyLogFilesToOutputFolder(run));
  EXPECT_EQ(endpoint.files.Bytes(outFolder + L"\\" + name),
            endpoint.files.Bytes(kWorkFolder + L"\\" + name));
}

TEST_F(LogCollectionTest, WithoutSideFilesOnlyCreatesTheFolder) {
  // With no side files listed, the copy succeeds and still leaves the computer's folder behind.
  EXPECT_TRUE(CopyLogFilesToOutputFolder(run));
  EXPECT_TRUE(endpoint.files.FolderExists(outFolder));
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(LogCollectionTest, StopsAtTheFirstFileThatCannotBeCopied) {
  // The first side file is never created but is still listed.
  endpoint.faults.FailCall(fake::FilesOp::kOpenForWriting, 1, {5, L"Access is denied."});
  MakeSideFile(SIDE_FILE_FALSE_POS_ALL, L"never written");
  MakeSideFile(SIDE_FILE_FALSE_POS_MOVED, L"moved");
  NewLines();
  // The copy reaches the missing file first and stops there with error 2. The second file, though
  // it exists, is not copied.
  EXPECT_FALSE(CopyLogFilesToOutputFolder(run));
  EXPECT_THAT(NewLines(),
              ElementsAreArray(ErrorLines(L"2", L"The system cannot find the file specified.")));
  EXPECT_FALSE(
      endpoint.files.FileExists(outFolder + L"\\" + run.g_runTimeStamp +
                                SIDE_FILE_FALSE_POS_MOVED));
}

TEST_F(LogCollectionTest, ReportsAMissingComputerNameOrFolder) {
  // An empty COMPUTERNAME counts as no name: the copy fails before any folder work, with a single
  // line and no error report.
  endpoint.system.SetEnv(L"COMPUTERNAME", L"");
  EXPECT_FALSE(CopyLogFilesToOutputFolder(run));
  EXPECT_THAT(NewLines(), ElementsAre(L"Failed to determine computer name"));

  endpoint.system.SetEnv(L"COMPUTERNAME", kComputer);
  // With the name back, a failed folder creation prints the error report and then the summary
  // line, in that order.
  endpoint.faults.FailCall(fake::FilesOp::kCreateFolder, 1, {5, L"Access is denied."});
  EXPECT_FALSE(CopyLogFilesToOutputFolder(run));
  EXPECT_THAT(NewLines(), ElementsAreArray(ErrorLines(L"5", L"Access is denied.") +
                                                TextLines{L"Failed to create log output folder"}));
}

}  // namespace
}  // namespace repair::testing
