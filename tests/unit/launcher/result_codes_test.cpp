// Every result code of the worker sequence, each reached on the machine with its whole run log.
// (Codes reached only by a cancel request, 1027, 1028 and 1030 among them, are swept in
// cancel_test.cpp with their whole logs as well; the setup program's exit codes, 0, 100 to
// 142 and 1038 for the others, are the table in setup_program_test.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher_rig.h"

namespace launcher::testing {
namespace {

using fake::Op;

const std::vector<std::string> kNames = {"Mendrel.vbs", "go.bat", "Readme.txt"};

// Appends the parts in the order given, so Join({{"a"}, {"b", "c"}}) yields a, b, c. An empty part
// adds nothing, which is how ExtractFailure({}, ...) logs no member name at all.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The nine lines of a run whose two passes both succeed over CarriedMembers(): the start line, the
// extraction header, three names, the verification header and the same three names. Rows that fail
// at the setup program or in cleanup begin with these.
const std::vector<std::string> kBothPasses =
    Join({{"Begining extraction.", "Extracting files:"}, kNames, {"Verifying files:"}, kNames});

// The last two lines of every run. finish is the code written as eight lowercase hex digits, so
// code 1002 gives "0x000003ea".
std::vector<std::string> Ending(const std::string& finish) {
  return {"Cleaning up.", "Finishing with code " + finish + "."};
}

// For failures before the extraction header is logged: the start line, the single error line, then
// the ending.
std::vector<std::string> EarlyFailure(const std::string& line, const std::string& finish) {
  return Join({{"Begining extraction.", line}, Ending(finish)});
}

// names are the members logged before the failure, the failing one included. For example,
// OutputFileNotCreated lists "Mendrel.vbs" and then "Failed to open file.".
std::vector<std::string> ExtractFailure(std::vector<std::string> names, const std::string& line,
                                        const std::string& finish) {
  return Join({{"Begining extraction.", "Extracting files:"}, names, {line}, Ending(finish)});
}

// The extraction pass has already logged every name in kNames. names are only those that the
// verification pass reached, the failing one last.
std::vector<std::string> VerifyFailure(std::vector<std::string> names, const std::string& line,
                                       const std::string& finish) {
  return Join({{"Begining extraction.", "Extracting files:"}, kNames, {"Verifying files:"}, names,
               {line}, Ending(finish)});
}

// Runs `change` when the run log receives "Verifying files:", i.e. between the two passes.
void BetweenPasses(Rig& rig, std::function<void(fake::FakeLauncherMachine&)> change) {
  // Assigning onCall replaces any hook set earlier. The match works because each run log line's
  // text is a write of its own, apart from its prefix and line end. The hook captures rig by
  // reference, so it must not outlive the test body.
  rig.machine.onCall = [&rig, change](const fake::Call& call) {
    if (call.op == Op::kWriteFile && call.data == "Verifying files:") change(rig.machine);
  };
}

// The first carried member as it lies in the work directory. The between-pass hooks remove,
// shrink, alter or grow this file.
const std::wstring kMendrel = std::wstring(kWorkDir) + L"\\Mendrel.vbs";
const std::wstring kTemp = fake::FakeLauncherMachine::kDefaultTempPath;

// "zorvan_temp", "zorvan_temp.1", ..., "zorvan_temp.9".
std::vector<std::wstring> WorkDirNames() {
  // Ten names, in the order the sequence tries them. EveryName depends on that order, because it
  // expects one log line per attempt.
  std::vector<std::wstring> names = {L"zorvan_temp"};
  for (int i = 1; i <= 9; ++i) names.push_back(L"zorvan_temp." + std::to_wstring(i));
  return names;
}

// One line per name of the work directory: before + name + after.
std::vector<std::string> EveryName(const std::string& before, const std::string& after) {
  // For example, EveryName("Cannot create output directory ", ", error 0x00000005.") starts with
  // "Cannot create output directory zorvan_temp, error 0x00000005.".
  std::vector<std::string> lines;
  for (const std::wstring& name : WorkDirNames()) lines.push_back(before + Narrow(name) + after);
  return lines;
}

// One reachable result code: how to force it, the code that RunSequence must return and store, and
// the complete run log it must leave.
struct Row {
  const char* name;
  std::function<void(Rig&)> arrange;  // after the payload is installed and the launch is done
  std::uint32_t code;
  std::vector<std::string> lines;
  // Makes gtest print only the row name when an assertion fails, instead of the row's raw bytes,
  // which include a std::function.
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// In FailOp the second argument is the 1-based call of that operation that fails, and the third is
// the error it reports (see WorkDirNotCreated, whose log shows error 5). That is why the payload
// rows fail call 1 of kLoadResource and kLockResource, and the checksum rows fail call 2. The
// checksum rows with three and five bytes both give 1012, so the checksum resource has to be
// exactly four bytes long.
const Row kRows[] = {
    {"NoTempPath", [](Rig& r) { r.machine.FailOp(Op::kTempPath, 1, 2); }, 1002,
     EarlyFailure("Could not get temporary path.", "0x000003ea")},
    {"NoPayloadResource", [](Rig& r) { r.machine.RemoveResource(kPayloadResource); }, 1008,
     EarlyFailure("No resources!", "0x000003f0")},
    {"PayloadNotLoaded", [](Rig& r) { r.machine.FailOp(Op::kLoadResource, 1, 8); }, 1009,
     EarlyFailure("No resources!", "0x000003f1")},
    {"PayloadNotLocked", [](Rig& r) { r.machine.FailOp(Op::kLockResource, 1, 8); }, 1010,
     EarlyFailure("No resources!", "0x000003f2")},
    {"NoChecksumResource", [](Rig& r) { r.machine.RemoveResource(kChecksumResource); }, 1011,
     EarlyFailure("No resources!", "0x000003f3")},
    {"ChecksumOfThreeBytes",
     [](Rig& r) { r.machine.SetResource(kChecksumResource, std::string(3, '\0')); }, 1012,
     EarlyFailure("No resources!", "0x000003f4")},
    {"ChecksumOfFiveBytes",
     [](Rig& r) { r.machine.SetResource(kChecksumResource, std::string(5, '\0')); }, 1012,
     EarlyFailure("No resources!", "0x000003f4")},
    {"ChecksumNotLoaded", [](Rig& r) { r.machine.FailOp(Op::kLoadResource, 2, 8); }, 1012,
     EarlyFailure("No resources!", "0x000003f4")},
    {"ChecksumNotLocked", [](Rig& r) { r.machine.FailOp(Op::kLockResource, 2, 8); }, 1013,
     EarlyFailure("No resources!", "0x000003f5")},
    {"ChecksumBigEndian",
     [](Rig& r) {
       // The correct checksum of the installed archive with its four bytes reversed. It is refused
       // with 1014, just like a damaged payload, so the value is read in one fixed byte order
       // only.
       std::string crc = ChecksumBytes(Compress(CarriedMembers().Bytes()));
       r.machine.SetResource(kChecksumResource, std::string(crc.rbegin(), crc.rend()));
     },
     1014, EarlyFailure("Checksum failed on resource.", "0x000003f6")},
    // Every name of the work directory, "zorvan_temp" and its nine siblings, refused.
    {"EveryWorkDirNameHoldsReadOnlyFile",
     [](Rig& r) {
       for (const std::wstring& name : WorkDirNames()) {
         // Attributes 0x21 include the read-only bit 0x1. A stale file in each of the ten
         // candidate names makes every clear attempt fail with error 5, and after the tenth the
         // run gives up with 1015.
         r.machine.AddFile(kTemp + name + L"\\old.txt", "x", 0x21);
       }
     },
     1015,
     Join({{"Begining extraction."},
           EveryName("Cannot clear output directory ", ", error 0x00000005."),
           {"Cannot clear output directory."}, Ending("0x000003f7")})},
    {"EveryWorkDirNameHeldOpen",
     [](Rig& r) {
       for (const std::wstring& name : WorkDirNames()) {
         r.machine.AddFile(kTemp + name + L"\\sub\\log.txt", "x");
         // This time every clear fails with error 0x20 (sharing violation), because a file two
         // levels down in each candidate is held open.
         r.machine.HoldOpen(kTemp + name + L"\\sub\\log.txt");
       }
     },
     1015,
     Join({{"Begining extraction."},
           EveryName("Cannot clear output directory ", ", error 0x00000020."),
           {"Cannot clear output directory."}, Ending("0x000003f7")})},
    {"WorkDirNotCreated",
     [](Rig& r) { r.machine.FailOp(Op::kMakeDirectoryInside, 1, 5, /*fromThenOn=*/true); }, 1016,
     Join({{"Begining extraction."},
           EveryName("Cannot create output directory ", ", error 0x00000005."),
           {"Cannot create output directory."}, Ending("0x000003f8")})},
    {"TempFolderNotOpened", [](Rig& r) { r.machine.FailOp(Op::kOpenEntry, 1, 5); }, 1016,
     EarlyFailure("Cannot create output directory.", "0x000003f8")},
    {"WorkDirNotEntered", [](Rig& r) { r.machine.FailOp(Op::kChangeDirectoryNarrow, 1, 5); },
     1017, EarlyFailure("Cannot change to output directory.", "0x000003f9")},
    {"FirstStreamNotStarted", [](Rig& r) { r.allocator.failAt = 1; }, 1018,
     ExtractFailure({}, "Extraction failure.", "0x000003fa")},
    {"EmptyPayload", [](Rig& r) { r.Install(""); }, 1019,
     ExtractFailure({}, "Extraction failure.", "0x000003fb")},
    {"RawDeflatePayload",
     [](Rig& r) { r.Install(Compress(CarriedMembers().Bytes(), Wrapper::kRaw)); }, 1019,
     ExtractFailure({}, "Extraction failure.", "0x000003fb")},
    {"LongNameDataRunsIntoEnd",
     [](Rig& r) {
       TarBuilder tar;
       // A 600-byte long name needs two data blocks, but the archive ends before its name data is
       // complete, so reading the name fails with 1020 before any member is logged.
       tar.LongNameRecordOnly(std::string(600, 'n'), 1);
       r.InstallTar(tar);
     },
     1020, ExtractFailure({}, "Failed to read long filename.", "0x000003fc")},
    {"NoHeaderAfterLongName",
     [](Rig& r) {
       TarBuilder tar;
       // A 150-byte name fits in one block. A zero block then stands where the real member's
       // header should be, which gives 1021 rather than an end-of-archive.
       tar.LongNameRecordOnly(std::string(150, 'n'), 1).ZeroBlocks(1);
       r.InstallTar(tar);
     },
     1021, ExtractFailure({}, "Missing file after long filename.", "0x000003fd")},
    {"OutputFileNotCreated",
     [](Rig& r) { r.machine.FailOp(Op::kOpenFile, 1, 5, false, L"Mendrel.vbs"); }, 1022,
     ExtractFailure({"Mendrel.vbs"}, "Failed to open file.", "0x000003fe")},
    {"OutputNameIsADirectory",
     [](Rig& r) {
       TarBuilder tar;
       // "x/y.txt" creates x as a directory, so the later member "x" cannot be opened as a file.
       // Both names are logged before the open failure.
       tar.Member("x/y.txt", "y").Member("x", "file over a directory").ZeroBlocks(2);
       r.InstallTar(tar);
     },
     1022, ExtractFailure({"x/y.txt", "x"}, "Failed to open file.", "0x000003fe")},
    {"HostileName",
     [](Rig& r) {
       TarBuilder tar;
       // A name that climbs out of the work directory is refused with the same open failure and
       // code as a real open failure. The name is still logged first.
       tar.Member("../evil.txt", "evil").ZeroBlocks(2);
       r.InstallTar(tar);
     },
     1022, ExtractFailure({"../evil.txt"}, "Failed to open file.", "0x000003fe")},
    {"LastDataBlockIsFinalBlock",
     [](Rig& r) {
       TarBuilder tar;
       // 600 bytes of data fill two blocks, and no zero blocks follow. As the row name says, the
       // member's last data block is the archive's final block, and that gives 1023.
       tar.Member("last.bin", Noise(600));
       r.InstallTar(tar);
     },
     1023, ExtractFailure({"last.bin"}, "Extraction failure.", "0x000003ff")},
    {"WriteFails",
     [](Rig& r) { r.machine.FailOp(Op::kWriteFile, 1, 112, false, L"Mendrel.vbs"); }, 1024,
     ExtractFailure({"Mendrel.vbs"}, "Can't write to file.", "0x00000400")},
    {"WriteShort", [](Rig& r) { r.machine.writeLimit = 100; }, 1024,
     ExtractFailure({"Mendrel.vbs"}, "Can't write to file.", "0x00000400")},
    {"SecondStreamNotStarted", [](Rig& r) { r.allocator.failAt = 3; }, 1025,
     VerifyFailure({}, "Extraction failure.", "0x00000401")},
    {"SecondStreamFirstReadFails", [](Rig& r) { r.allocator.failAt = 4; }, 1026,
     VerifyFailure({}, "Extraction failure.", "0x00000402")},
    {"FileRemovedBetweenPasses",
     [](Rig& r) { BetweenPasses(r, [](fake::FakeLauncherMachine& m) { m.Remove(kMendrel); }); },
     1029,
     VerifyFailure({"Mendrel.vbs"}, "Failed to open file for verification.", "0x00000405")},
    {"ReadBackFails",
     [](Rig& r) { r.machine.FailOp(Op::kReadFile, 1, 23, false, L"Mendrel.vbs"); }, 1031,
     VerifyFailure({"Mendrel.vbs"}, "Extraction failure.", "0x00000407")},
    {"FileShrankBetweenPasses",
     [](Rig& r) {
       BetweenPasses(r, [](fake::FakeLauncherMachine& m) {
         // Cutting the file to 1000 bytes makes the read-back run out early. That counts as a read
         // failure (1031), not as a mismatch.
         m.SetFileData(kMendrel, m.FileData(kMendrel)->substr(0, 1000));
       });
     },
     1031, VerifyFailure({"Mendrel.vbs"}, "Extraction failure.", "0x00000407")},
    {"FileChangedBetweenPasses",
     [](Rig& r) {
       BetweenPasses(r, [](fake::FakeLauncherMachine& m) {
         std::string data = *m.FileData(kMendrel);
         // Flipping one bit keeps the length the same, so verification reaches the byte comparison
         // and reports 1032. This relies on Mendrel.vbs being longer than 1200 bytes, as the
         // shrink row also assumes.
         data[1200] ^= 1;
         m.SetFileData(kMendrel, data);
       });
     },
     1032, VerifyFailure({"Mendrel.vbs"}, "Verification failure.", "0x00000408")},
    {"ExtraByteReadFails",
     [](Rig& r) { r.machine.FailOp(Op::kReadFile, 2, 23, false, L"go.bat"); }, 1033,
     VerifyFailure({"Mendrel.vbs", "go.bat"}, "File too long.", "0x00000409")},
    {"FileGrewBetweenPasses",
     [](Rig& r) {
       BetweenPasses(r, [](fake::FakeLauncherMachine& m) {
         // One byte more than the archive holds gives 1034. Compare ExtraByteReadFails, where it
         // is the read probing for that extra byte on go.bat (its second read) that fails, giving
         // 1033.
         m.SetFileData(kMendrel, *m.FileData(kMendrel) + "!");
       });
     },
     1034, VerifyFailure({"Mendrel.vbs"}, "File too long.", "0x0000040a")},
    {"SetupProgramMissing",
     [](Rig& r) {
       TarBuilder tar;
       // Without go.bat both passes succeed over the single member. Only the launch of the setup
       // program fails, with 1038.
       tar.Member("Readme.txt", "no go.bat").ZeroBlocks(2);
       r.InstallTar(tar);
     },
     1038,
     {"Begining extraction.", "Extracting files:", "Readme.txt", "Verifying files:", "Readme.txt",
      "Running something.", "Failed to run setup program.", "Cleaning up.",
      "Finishing with code 0x0000040e."}},
    {"ExitCodeUnreadable", [](Rig& r) { r.machine.FailOp(Op::kGetExitCode, 1, 5); }, 1038,
     Join({kBothPasses,
           {"Running something.",
            "Failed to retrieve the exit code for the Setup program! Error code (for "
            "GetExitCodeProcess): 0x00000005."},
           Ending("0x0000040e")})},
    {"SystemFolderUnknown", [](Rig& r) { r.machine.FailOp(Op::kSystemDirectory, 1, 8); }, 1038,
     Join({kBothPasses, {"Running something.", "Failed to run setup program."},
           Ending("0x0000040e")})},
    {"InterpreterNotStarted", [](Rig& r) { r.machine.FailOp(Op::kStartProgram, 1, 2); }, 1038,
     Join({kBothPasses, {"Running something.", "Failed to run setup program."},
           Ending("0x0000040e")})},
    {"CleanUpCannotReadTempPath", [](Rig& r) { r.machine.FailOp(Op::kTempPath, 2, 2); }, 1039,
     Join({kBothPasses,
           {"Running something.", "Cleaning up.", "Cannot clear output directory after setup.",
            "Finishing with code 0x0000040f."}})},
    {"CleanUpCannotEnterTempDir", [](Rig& r) { r.machine.FailOp(Op::kChangeDirectory, 1, 5); },
     1039,
     Join({kBothPasses,
           {"Running something.", "Cleaning up.", "Cannot clear output directory after setup.",
            "Finishing with code 0x0000040f."}})},
    {"CleanUpFailureKeepsEarlierCode",
     [](Rig& r) {
       // The checksum failure sets 1011 first. The cleanup failure that follows is logged but does
       // not replace the code.
       r.machine.RemoveResource(kChecksumResource);
       r.machine.FailOp(Op::kChangeDirectory, 1, 5);
     },
     1011,
     {"Begining extraction.", "No resources!", "Cleaning up.",
      "Cannot clear output directory after setup.", "Finishing with code 0x000003f3."}},
};

class ResultCodeTest : public ::testing::TestWithParam<Row> {};

TEST_P(ResultCodeTest, ReachesItsCodeWithItsRunLog) {
  const Row& row = GetParam();
  Rig rig;
  rig.InstallTar(CarriedMembers());
  rig.Launch();
  // The rows are arranged after the carried payload is installed and the launch is done. This lets
  // a row replace the payload, remove resources or queue failures before RunSequence starts.
  row.arrange(rig);

  // The returned code and the code stored in state must agree.
  EXPECT_EQ(RunSequence(rig.state), row.code);
  EXPECT_EQ(rig.state.resultCode, row.code);
  EXPECT_EQ(rig.Log(), LogText(row.lines));
  // Every row, failures included, must leave no handle open. The run log's own handle counts too,
  // so it is closed by the end.
  EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
  EXPECT_EQ(rig.allocator.live, 0) << "an inflate state was not released";
  // When cleanup could not enter the temporary directory, the current directory is left wherever
  // the run was. Otherwise the run ends in the temporary directory, whose path constant carries a
  // trailing backslash that CurrentDirectory lacks.
  if (rig.Log().find("Cannot clear output directory after setup.") == std::string::npos) {
    EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", fake::FakeLauncherMachine::kDefaultTempPath);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ResultCodeTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The failure at the payload check stops the run before the work directory is touched.
TEST(ResultCodeTest, DamagedPayloadLeavesTheOldWorkDirectoryAlone) {
  for (std::size_t offset : {std::size_t{0}, std::size_t{9}, std::size_t{200}}) {
    SCOPED_TRACE(offset);
    Rig rig;
    std::string archive = Compress(CarriedMembers().Bytes(), Wrapper::kGzip, "payload.tar");
    const std::string checksum = ChecksumBytes(archive);
    // The checksum is taken before one bit (0x40) is flipped, so the payload check must fail. An
    // offset of 200 stands for the archive's last byte.
    archive[offset == 200 ? archive.size() - 1 : offset] ^= 0x40;  // header, name, trailer
    rig.machine.SetResource(kPayloadResource, archive);
    rig.machine.SetResource(kChecksumResource, checksum);
    rig.machine.AddFile(std::wstring(kWorkDir) + L"\\side file.txt", "kept");
    // The stale work directory with a side file is snapshotted so the test can show that a
    // rejected payload neither clears nor recreates it.
    const auto before = rig.machine.AllPaths();

    EXPECT_EQ(rig.Run(), 1014u);
    auto after = rig.machine.AllPaths();
    // The run log is the only path the run may add, so it is dropped before the comparison.
    std::erase(after, std::wstring(kRunLogPath));
    EXPECT_EQ(after, before);
    EXPECT_EQ(rig.machine.CallCount(Op::kMakeDirectory), 0u);
    EXPECT_EQ(rig.machine.CallCount(Op::kMakeDirectoryInside), 0u);
  }
}

// The final report: box, hidden window and done post, by mode.
TEST(ResultCodeTest, FinalReportByMode) {
  struct Case {
    bool silent;
    std::uint32_t exitCode;
    std::vector<fake::MessageBoxRecord> boxes;
  };
  // A non-silent run shows one box: a plain completion box for exit code 0, or an error box
  // quoting the setup exit code. A silent run shows no box, whatever the exit code.
  const std::vector<Case> cases = {
      {false, 0, {{L"Halvern script completed.", L"Zorvan", BoxIcon::kNone}}},
      {false, 142,
       {{L"Could not resolve the issue.\n\nPlease contact Technical Support. Error code: 142",
         L"Zorvan", BoxIcon::kError}}},
      {true, 0, {}},
      {true, 143, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "silent " << c.silent << " exit " << c.exitCode);
    Rig rig(c.silent);
    rig.InstallTar(CarriedMembers());
    // The exit code that the fake setup program reports to the run.
    rig.machine.setupExitCode = c.exitCode;
    rig.Run();
    EXPECT_EQ(rig.machine.boxes, c.boxes);
    if (c.silent) {
      EXPECT_TRUE(rig.machine.windowEvents.empty());
      ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
      // A silent run produces no window events at all and starts the setup program hidden.
      EXPECT_TRUE(rig.machine.setupRuns[0].hidden);
    } else {
      ASSERT_FALSE(rig.machine.windowEvents.empty());
      EXPECT_EQ(rig.machine.windowEvents.back(), fake::WindowEvent::kDone);
      const auto hidden = std::find(rig.machine.windowEvents.begin(),
                                    rig.machine.windowEvents.end(), fake::WindowEvent::kHidden);
      ASSERT_NE(hidden, rig.machine.windowEvents.end());
      // Hidden must be the second-to-last window event, with done right after it.
      EXPECT_EQ(hidden + 2, rig.machine.windowEvents.end()) << "hidden just before done";
      ASSERT_EQ(rig.machine.setupRuns.size(), 1u);
      EXPECT_FALSE(rig.machine.setupRuns[0].hidden);
    }
  }
}

}  // namespace
}  // namespace launcher::testing
