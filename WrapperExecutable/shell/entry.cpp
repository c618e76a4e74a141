// The launcher's entry sequence: mode, single-instance guard, icons, temporary directory, run
// log, work-directory security, then the worker sequence (directly when silent, otherwise on a
// worker thread behind the progress window and its message loop).
#include <cstdint>
#include <string>

#include "shell/launcher.h"
#include "zf_version.h"

namespace launcher {
namespace {

constexpr wchar_t kAlreadyRunningText[] =
    L"This application is already running.\n\nPlease wait for it to complete.";
constexpr wchar_t kLogFailureText[] =
    L"Could not create a log file.\n\nPlease check the permissions on ";
// The run log's first line: which build made the run.
constexpr char kVersionLine[] = "ZorvanFix.exe version " ZF_VERSION_FULL;

// The failure box for an entry failure, then its code as the exit code.
std::uint32_t FailEntry(LauncherState& state, std::uint32_t code) {
  ShowFailureBox(state, code);
  return code;
}

}  // namespace

std::uint32_t RunEntry(LauncherState& state) {
  Platform& platform = state.platform;

  // Any argument at all selects silent mode; the texts are never looked at. The mode is not
  // known yet when the splitting fails, so that box is shown in every mode.
  int argumentCount = 0;
  if (!platform.SplitCommandLine(&argumentCount)) return FailEntry(state, kResultCommandLine);
  state.silentMode = argumentCount > 1;

  if (platform.CreateInstanceMutex(kMutexName) != InstanceMutex::kCreated) {
    if (!state.silentMode) {
      platform.ShowMessageBox(kAlreadyRunningText, kWindowTitle, BoxIcon::kError);
    }
    return kResultAlreadyRunning;
  }

  // Missing icons are not an error: the window then keeps the default ones.
  const IconRef largeIcon = platform.LoadOwnIcon(kIconLarge, IconSize::kLarge);
  const IconRef smallIcon = platform.LoadOwnIcon(kIconSmall, IconSize::kSmall);

  std::wstring tempPath;
  if (const std::uint32_t code = EnterTempDirectory(platform, &tempPath)) {
    return FailEntry(state, code);
  }

  // The path is shown exactly as the system gave it, normally with its final backslash.
  if (OpenRunLog(state) == kInvalidHandle) {
    if (!state.silentMode) {
      platform.ShowMessageBox(kLogFailureText + tempPath + L".", kWindowTitle, BoxIcon::kError);
    }
    return kResultRunLog;
  }
  LogLine(state, kVersionLine);

  if (BuildWorkDirSecurity(state) != 0) return FailEntry(state, kResultSecurity);

  // stateLock is ready from the state's construction, before any worker exists.
  if (state.silentMode) return RunSequence(state);

  if (!platform.CreateMainWindow(kWindowClass, kWindowTitle)) {
    LogLine(state, "Cannot create window.");
    return FailEntry(state, kResultWindow);
  }
  // Without the large icon neither is set, even when the small one exists.
  if (largeIcon != 0) {
    platform.PostWindowIcon(IconSize::kLarge, largeIcon);
    platform.PostWindowIcon(IconSize::kSmall, smallIcon);
  }
  platform.SetProgressRange(0, 1000);

  if (!platform.StartWorker([&state] { return RunSequence(state); })) {
    return FailEntry(state, kResultThread);
  }
  platform.RunMessageLoop();
  // The loop may end before the worker's done message (GetMessageW fails, a stray quit message):
  // returning now would end the process under a running extraction or setup program, with a
  // result that is not yet the run's. So the worker's end is awaited in every case.
  platform.WaitForWorker();
  return state.resultCode.load();
}

}  // namespace launcher
