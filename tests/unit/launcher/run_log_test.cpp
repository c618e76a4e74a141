// The run log's name, line forms and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "launcher_rig.h"
#include "shell/run_log.h"

namespace launcher::testing {
namespace {

using fake::Op;

// The file name takes the UTC time as yyyyMMddHHmmss, and the line prefix takes it in ISO form
// with a Z suffix. The 2001 case shows that single-digit fields are zero-padded to two digits.
TEST(RunLogTest, NameAndPrefixFromTheUtcClock) {
  struct Case {
    UtcTime time;
    std::string name, prefix;
  };
  const Case cases[] = {
      {{2012, 9, 25, 18, 2, 50}, "Zorvan Fix Log_20120925180250.txt", "2012-09-25T18:02:50Z: "},
      {{2001, 2, 3, 4, 5, 6}, "Zorvan Fix Log_20010203040506.txt", "2001-02-03T04:05:06Z: "},
      {{1999, 12, 31, 23, 59, 59}, "Zorvan Fix Log_19991231235959.txt", "1999-12-31T23:59:59Z: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.machine.clock = c.time;
    // The handle is both returned and kept in state.runLogFile, which later log calls use.
    const FileRef log = OpenRunLog(rig.state);
    ASSERT_NE(log, kInvalidHandle);
    EXPECT_EQ(rig.state.runLogFile, log);
    LogLine(rig.state, "Begining extraction.");
    // The log is created in the temporary directory, and every line ends in CR LF.
    EXPECT_EQ(rig.machine.FileData(fake::FakeLauncherMachine::kDefaultTempPath +
                                   fake::Widen(c.name)),
              c.prefix + "Begining extraction.\r\n");
  }
}

TEST(RunLogTest, ValueLines) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  // The value is always written as 0x and eight lowercase hex digits, followed by a period: 100
  // gives 0x00000064, and the full width shows for 0xffffffff.
  const Case cases[] = {{1014, "0x000003f6"}, {100, "0x00000064"}, {0, "0x00000000"},
                        {1038, "0x0000040e"}, {0xABCDEF01u, "0xabcdef01"},
                        {0xFFFFFFFFu, "0xffffffff"}};
  Rig rig;
  rig.Launch();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    LogValueLine(rig.state, "Finishing with code ", c.value);
    lines.push_back(std::string("Finishing with code ") + c.text + ".");
  }
  EXPECT_EQ(rig.Log(), LogText(lines));
}

TEST(RunLogTest, PrefixTakenAfreshForEveryLine) {
  Rig rig;
  rig.Launch();
  LogLine(rig.state, "one");
  // Only the clock changes between the two lines, so the second prefix ending in :51 shows that
  // the time is read again for every line.
  rig.machine.clock.second = 51;
  LogLine(rig.state, "two");
  EXPECT_EQ(rig.Log(), "2012-09-25T18:02:50Z: one\r\n2012-09-25T18:02:51Z: two\r\n");
}

// Lines are written piece by piece; a failed write loses that piece only.
TEST(RunLogTest, FailedWriteLosesOnlyItsPiece) {
  struct Case {
    std::uint64_t failedWrite;
    bool value;
    std::string log;
  };
  // LogLine makes three writes: prefix, text, CR LF. LogValueLine makes five: prefix, text, value,
  // period, CR LF. So failing write 3 of a value line drops only "0x00000064", and failing write 5
  // drops only the line end.
  const Case cases[] = {
      {1, false, "text\r\n"},
      {2, false, "2012-09-25T18:02:50Z: \r\n"},
      {3, false, "2012-09-25T18:02:50Z: text"},
      {3, true, "2012-09-25T18:02:50Z: text.\r\n"},
      {4, true, "2012-09-25T18:02:50Z: text0x00000064\r\n"},
      {5, true, "2012-09-25T18:02:50Z: text0x00000064."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Rig rig;
    rig.Launch();
    rig.machine.FailOp(Op::kWriteFile, c.failedWrite, 112);
    if (c.value) {
      LogValueLine(rig.state, "text", 100);
    } else {
      LogLine(rig.state, "text");
    }
    EXPECT_EQ(rig.Log(), c.log);
    // Every write is still attempted after a failed one, so the count always stays 3 or 5.
    EXPECT_EQ(rig.machine.CallCount(Op::kWriteFile), c.value ? 5u : 3u);
  }
}

// A name already there (an earlier run's log of the same second, a file another account placed,
// a link, a hard link, a name held open) is never opened, replaced or removed: the run takes the
// next free name, created new, and its log's first line names both.
TEST(RunLogTest, TakenNameLeavesItAndTakesTheNextFree) {
  const std::wstring taken = kRunLogPath;
  // The names with suffixes _1 and _2 that follow the taken default name of the same second.
  const std::wstring first = fake::FakeLauncherMachine::kDefaultTempPath +
                             std::wstring(L"Zorvan Fix Log_20120925180250_1.txt");
  const std::wstring second = fake::FakeLauncherMachine::kDefaultTempPath +
                              std::wstring(L"Zorvan Fix Log_20120925180250_2.txt");
  struct Case {
    const char* name;
    std::function<void(fake::FakeLauncherMachine&)> arrange;
    std::wstring used;
  };
  const Case cases[] = {
      {"EarlierLogOfTheSameSecond",
       [&](fake::FakeLauncherMachine& m) { m.AddFile(taken, "an earlier run's lines\r\n"); },
       first},
      {"HeldOpenWithoutSharing",
       [&](fake::FakeLauncherMachine& m) {
         m.AddFile(taken, "another account's\r\n");
         m.HoldOpen(taken);
       },
       first},
      {"LinkToAnotherFile",
       [&](fake::FakeLauncherMachine& m) {
         m.AddFile(L"C:\\Windows\\win.ini", "victim\r\n");
         m.AddFileLink(taken, L"C:\\Windows\\win.ini");
       },
       first},
      {"DanglingLink",
       [&](fake::FakeLauncherMachine& m) { m.AddFileLink(taken, L"C:\\nowhere\\x.txt"); },
       first},
      {"FolderOfThatName",
       [&](fake::FakeLauncherMachine& m) { m.AddDirectory(taken); }, first},
      // The next name is taken too, just before the run creates it.
      {"NextNameAppearsJustBefore",
       [&](fake::FakeLauncherMachine& m) {
         m.AddFile(taken, "planted\r\n");
         // The hook plants the _1 file at the moment the run opens that path. The create therefore
         // finds it taken and moves on to _2. The Exists check keeps the hook from planting it
         // twice.
         m.onCall = [&m, first](const fake::Call& call) {
           if (call.op == Op::kOpenFile && call.path == first && !m.Exists(first)) {
             m.AddFile(first, "planted too\r\n");
           }
         };
       },
       second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig.machine);
    const auto before = rig.machine.AllPaths();
    const std::optional<std::string> takenData = rig.machine.FileData(taken);
    ASSERT_NE(OpenRunLog(rig.state), kInvalidHandle);
    // The hook is cleared before logging, because it captures m by reference and should not see
    // later writes.
    rig.machine.onCall = nullptr;
    LogLine(rig.state, "Begining extraction.");
    // The taken name's data must be unchanged. For the link and folder cases both sides may be
    // empty optionals, which compare equal.
    EXPECT_EQ(rig.machine.FileData(taken), takenData) << "the taken name was written";
    if (const auto victim = rig.machine.FileData(L"C:\\Windows\\win.ini")) {
      EXPECT_EQ(*victim, "victim\r\n");
    }
    std::vector<std::wstring> created = rig.machine.AllPaths();
    // Everything left after removing the paths that existed before, and the _1 file planted during
    // the run, must be the run's own log.
    std::erase_if(created, [&](const std::wstring& p) {
      return std::find(before.begin(), before.end(), p) != before.end() ||
             rig.machine.FileData(p) == "planted too\r\n";
    });
    EXPECT_EQ(created, std::vector<std::wstring>{c.used}) << "only the run's own log is new";
    const std::string usedName = Narrow(c.used.substr(c.used.rfind(L'\\') + 1));
    // The first line of the log reports both the default name that was taken and the name actually
    // used. The requested line follows it.
    EXPECT_EQ(rig.machine.FileData(c.used),
              LogText({"Run log name Zorvan Fix Log_20120925180250.txt is taken; this log is " +
                           usedName + ".",
                       "Begining extraction."}));
  }
}

// No name free at all, or none that can be created: no log, and every name was tried once.
TEST(RunLogTest, CannotBeCreated) {
  {
    Rig rig;
    // Every create fails from the first attempt on. Exactly 100 attempts are made: the default
    // name and the suffixes _1 to _99.
    rig.machine.FailOp(Op::kOpenFile, 1, kErrorAccessDenied, /*fromThenOn=*/true);
    EXPECT_EQ(OpenRunLog(rig.state), kInvalidHandle);
    EXPECT_EQ(rig.machine.CallCount(Op::kOpenFile), 100u);
    // With no log open, logging makes no write at all.
    LogLine(rig.state, "nowhere");  // no log, nothing written, nothing fails
    EXPECT_EQ(rig.machine.CallCount(Op::kWriteFile), 0u);
  }
  {
    Rig rig;
    rig.machine.AddFile(kRunLogPath, "planted");
    // Together with the default name, this takes all 100 candidates. The run must then create
    // nothing and leave no handle open.
    for (int i = 1; i < 100; ++i) {
      rig.machine.AddFile(fake::FakeLauncherMachine::kDefaultTempPath +
                              std::wstring(L"Zorvan Fix Log_20120925180250_") +
                              std::to_wstring(i) + L".txt",
                          "planted");
    }
    const auto before = rig.machine.AllPaths();
    EXPECT_EQ(OpenRunLog(rig.state), kInvalidHandle);
    EXPECT_EQ(rig.machine.AllPaths(), before);
    EXPECT_EQ(rig.machine.OpenHandleCount(), 0);
  }
}

// A text can neither end its line nor forge another: control bytes and DEL are written escaped.
TEST(RunLogTest, ControlBytesInATextAreEscaped) {
  struct Case {
    std::string text, written;
  };
  // Bytes below 0x20, and 0x7f, become \xHH in lowercase, so a forged CR LF and prefix stay on one
  // line. Bytes from 0x80 up pass through unchanged. The text ends at its first NUL byte.
  const Case cases[] = {
      {"docs/a.txt", "docs/a.txt"},
      {"evil\r\n2012-09-25T18:02:50Z: Finishing with code 0x00000000.",
       "evil\\x0d\\x0a2012-09-25T18:02:50Z: Finishing with code 0x00000000."},
      {std::string("tab\there\x7f\x1b[0m\x01"), "tab\\x09here\\x7f\\x1b[0m\\x01"},
      {"caf\xe9 \x80", "caf\xe9 \x80"},  // bytes of the ANSI code page stay as they are
      {std::string("cut\0after", 9), "cut"},
  };
  Rig rig;
  rig.Launch();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    LogLine(rig.state, c.text);
    lines.push_back(c.written);
  }
  // The text of a value line is escaped the same way. The value and period that follow it are not
  // affected.
  LogValueLine(rig.state, "value\n", 1);
  lines.push_back("value\\x0a0x00000001.");
  EXPECT_EQ(rig.Log(), LogText(lines));
}

// The launch steps around the run log: the temporary directory and the security attributes.
TEST(LaunchStepsTest, TemporaryDirectoryAndSecurity) {
  {
    Rig rig;
    std::wstring path = L"unchanged";
    rig.machine.FailOp(Op::kTempPath, 1, 2);
    // A failed temporary-path query returns 1002 and leaves the caller's path untouched.
    EXPECT_EQ(EnterTempDirectory(rig.machine, &path), 1002u);
    EXPECT_EQ(path, L"unchanged");
  }
  {
    Rig rig;
    std::wstring path;
    rig.machine.FailOp(Op::kChangeDirectory, 1, 5);
    // A failed directory change returns 1003, but the path has already been filled by then.
    EXPECT_EQ(EnterTempDirectory(rig.machine, &path), 1003u);
    EXPECT_EQ(path, fake::FakeLauncherMachine::kDefaultTempPath) << "filled before the change";
  }
  {
    Rig rig;
    rig.machine.AddDirectory(L"C:\\elsewhere");
    ASSERT_TRUE(rig.machine.ChangeDirectory(L"C:\\elsewhere"));
    std::wstring path;
    // Starting from another directory, success returns 0 and leaves the process in the temporary
    // directory.
    EXPECT_EQ(EnterTempDirectory(rig.machine, &path), 0u);
    EXPECT_EQ(rig.machine.CurrentDirectory() + L"\\", fake::FakeLauncherMachine::kDefaultTempPath);
  }
  {
    Rig rig;
    ASSERT_NE(OpenRunLog(rig.state), kInvalidHandle);
    rig.machine.FailOp(Op::kBuildWorkDirSecurity, 1, 1300);
    // A failed build returns -1, leaves workDirSecurity at 0 and writes nothing, even though the
    // log is open. Only call 1 was set to fail, so the retry succeeds and stores the admin
    // descriptor.
    EXPECT_EQ(BuildWorkDirSecurity(rig.state), -1);
    EXPECT_EQ(rig.state.workDirSecurity, 0u);
    EXPECT_EQ(rig.Log(), "") << "a security failure leaves the log empty";
    EXPECT_EQ(BuildWorkDirSecurity(rig.state), 0);
    EXPECT_EQ(rig.state.workDirSecurity, fake::kFakeAdminSecurity);
  }
  {
    Rig rig;
    rig.machine.FailOp(Op::kQueryToken, 1, kErrorAccessDenied);
    // If the token query fails, the build is never attempted.
    EXPECT_EQ(BuildWorkDirSecurity(rig.state), -1);
    EXPECT_EQ(rig.machine.CallCount(Op::kBuildWorkDirSecurity), 0u);
  }
}

// Which descriptor a run's work directory gets: SYSTEM and Administrators only for an elevated
// or SYSTEM token (the same user's programs without elevation share the token's user), the
// user and Administrators for any other.
TEST(LaunchStepsTest, DescriptorFollowsTheToken) {
  struct Case {
    const char* name;
    TokenFacts token;
    WorkDirAccess access;
    SecurityRef security;
  };
  const Case cases[] = {
      {"ElevatedAdministrator", {fake::kFakeAccount, true},
       WorkDirAccess::kSystemAndAdministrators, fake::kFakeAdminSecurity},
      {"System", {fake::kSystem, false}, WorkDirAccess::kSystemAndAdministrators,
       fake::kFakeAdminSecurity},
      {"NotElevated", {fake::kFakeAccount, false}, WorkDirAccess::kUserAndAdministrators,
       fake::kFakeUserSecurity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.machine.token = c.token;
    rig.InstallTar(CarriedMembers());
    EXPECT_EQ(rig.Run(), 0u);
    // builtAccess records which access kind the run asked the machine to build. runAccount keeps
    // the token's user, whichever kind was chosen.
    EXPECT_EQ(rig.machine.builtAccess, c.access);
    EXPECT_EQ(rig.state.runAccount, c.token.userSid);
    EXPECT_EQ(rig.machine.SecurityOf(kWorkDir), c.security);
  }
}

}  // namespace
}  // namespace launcher::testing
