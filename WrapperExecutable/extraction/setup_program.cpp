// Setup program run and clean-up step.
#include "extraction/setup_program.h"

#include "extraction/work_directory.h"
#include "shell/run_log.h"

namespace launcher {
namespace {

std::uint32_t FailToStart(LauncherState& state) {
  LogLine(state, "Failed to run setup program.");
  state.resultCode = kResultSetupProgram;
  return state.resultCode;
}

// Whether the work directory holds "go.bat" as a plain file (not a folder, not a link).
bool SetupProgramPresent(LauncherState& state) {
  EntryInfo info;
  const EntryRef entry =
      state.platform.OpenEntry(state.workDirectory, kSetupProgramName, EntryAccess::kInspect, &info);
  if (entry == kInvalidHandle) return false;
  (void)state.platform.CloseEntry(entry);
  return (info.attributes & (kAttributeDirectory | kAttributeReparsePoint)) == 0;
}

}  // namespace

std::wstring SetupProgramPath(const LauncherState& state) {
  return JoinPath(JoinPath(state.tempPath, WidenAscii(state.workDirName)), kSetupProgramName);
}

std::wstring SetupCommandLine(const std::wstring& systemFolder, const std::wstring& setupPath) {
  // /d: no AutoRun commands from the registry. The outer quotes are the ones cmd strips from
  // what follows /c, so the path keeps its own whatever characters it holds.
  return L"\"" + JoinPath(systemFolder, L"cmd.exe") + L"\" /d /c \"\"" + setupPath + L"\"\"";
}

std::uint32_t RunSetupProgram(LauncherState& state) {
  Platform& platform = state.platform;
  state.resultCode = kResultSuccess;
  LogLine(state, "Running something.");

  if (!SetupProgramPresent(state)) return FailToStart(state);
  std::wstring systemFolder;
  const std::uint32_t length = platform.SystemDirectory(kSystemPathCapacity, &systemFolder);
  if (length == 0 || length >= kSystemPathCapacity) return FailToStart(state);

  ProcessRef process = 0;
  const std::wstring workDirectory = JoinPath(state.tempPath, WidenAscii(state.workDirName));
  if (!platform.StartProgram(JoinPath(systemFolder, L"cmd.exe"),
                             SetupCommandLine(systemFolder, SetupProgramPath(state)),
                             workDirectory, state.silentMode, &process)) {
    (void)platform.LastError();
    return FailToStart(state);
  }
  state.setupStarted = true;
  platform.HideMainWindow();
  platform.WaitForProcess(process);

  std::uint32_t exitCode = 0;
  if (!platform.GetExitCode(process, &exitCode)) {
    const std::uint32_t error = platform.LastError();
    LogValueLine(state,
                 "Failed to retrieve the exit code for the Setup program! Error code (for "
                 "GetExitCodeProcess): ",
                 error);
    state.resultCode = kResultSetupProgram;
  } else if (exitCode != 0) {
    LogValueLine(state, "Setup program failed with code ", exitCode);
    state.resultCode = exitCode - 100u <= 42u ? exitCode : kResultSetupProgram;
  }
  (void)platform.CloseProcess(process);
  return state.resultCode;
}

void RunCleanUpStep(LauncherState& state) {
  LogLine(state, "Cleaning up.");
  std::wstring scratch;
  const bool left = EnterTempDirectory(state.platform, &scratch) == kResultSuccess;
  if (!left) {
    LogLine(state, "Cannot clear output directory after setup.");
    if (state.resultCode == kResultSuccess) state.resultCode = kResultCleanUp;
  }
  // A tree that a failure left half-written is not kept for anybody; one the setup program ran
  // in holds its side files. Nothing is cleared while it may still be the current directory.
  ReleaseWorkDirectory(state, left && !state.setupStarted);
}

}  // namespace launcher
