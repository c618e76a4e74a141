// What the installer repair and the tray monitor start need from the operating system's
// processes: start a program by its full path, poll its exit code, sleep, and the facts that
// decide in which session the tray monitor starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "source/file_store.h"

namespace repair {

// A started process. Dropping it closes the handle; the process goes on running.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  // GetExitCodeProcess: absent while the process runs, else its exit code.
  virtual Result<std::optional<std::uint32_t>> ExitCode() = 0;
};

// Whose process a start makes.
enum class StartAs {
  kThisAccount,  // CreateProcessW: the account and session this program runs in
  kConsoleUser,  // WTSGetActiveConsoleSessionId, WTSQueryUserToken, CreateProcessAsUserW with
                 // that user's environment block, desktop "winsta0\default"
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `applicationPath` (a full path; never looked up on the search path) with the whole
  // command line `commandLine`, without a window of its own and without waiting.
  virtual Result<std::unique_ptr<RunningProcess>> Start(const std::wstring& applicationPath,
                                                          const std::wstring& commandLine,
                                                          StartAs as) = 0;
  // Sleep; a fake advances virtual time instead.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // This program runs as LocalSystem (its token's user is S-1-5-18).
  virtual bool RunsAsSystem() = 0;
  // A user is logged on at the console: WTSGetActiveConsoleSessionId names a session with a
  // user token (WTSQueryUserToken succeeds).
  virtual bool ConsoleUserLoggedOn() = 0;
};

}  // namespace repair
