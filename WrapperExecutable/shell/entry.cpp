// The launcher's entry sequence: help, mode, single-instance guard, icons, temporary directory,
// run log, work-directory security, then the worker sequence (directly when silent, otherwise on
// a worker thread behind the progress window and its message loop).
#include <cstdint>
#include <string>

#include "shell/launcher.h"
#include "shell/run_log.h"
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

// Whether anybody can see this process's windows, asked once. A box on a desktop that nobody
// sees (session 0, the invisible window station of a service or a deployment tool) would never
// be dismissed, and the run would wait for it for good.
class Display {
 public:
  explicit Display(Platform& platform) : platform_(platform) {}
  // nullptr when windows can be seen, otherwise the run-log line that says why not.
  const char* Hidden() {
    if (!asked_) {
      asked_ = true;
      DisplayFacts facts;
      if (!platform_.QueryDisplay(&facts)) {
        hidden_ = "The window station cannot be checked: running silently.";
      } else if (facts.session == 0) {
        hidden_ = "Session 0 has no desktop anybody sees: running silently.";
      } else if (!facts.visible) {
        hidden_ = "The window station is not visible: running silently.";
      }
    }
    return hidden_;
  }

 private:
  Platform& platform_;
  bool asked_ = false;
  const char* hidden_ = nullptr;
};

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// The file name of the program path, as the help names the program.
std::wstring ProgramName(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return L"ZorvanFix.exe";
  const std::wstring& path = arguments.front();
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return name.empty() ? L"ZorvanFix.exe" : name;
}

}  // namespace

bool AsksForHelp(const std::vector<std::wstring>& arguments) {
  if (arguments.size() != 2) return false;
  std::wstring argument = arguments[1];
  for (wchar_t& c : argument) c = AsciiLower(c);
  return argument == L"/?" || argument == L"-?" || argument == L"/help" || argument == L"-help";
}

std::wstring HelpText(const std::wstring& program) {
  return L"Usage: " + program + L" [/silent]\n\n"
         L"Without an argument the tool shows a progress window and a message at the end.\n"
         L"With any argument (for example /silent) it runs silently: nothing is shown, and the "
         L"exit code is the result code.\n"
         L"/?, -?, /help or -help alone shows this help and runs nothing.\n\n"
         L"Result codes:\n"
         L"0\tthe repair ran and succeeded\n"
         L"1038\tthe repair reported problems, or could not be started\n"
         L"100-142\tthe setup program's own exit code\n"
         L"1001-1039\tthe tool could not do its work (see Readme.txt and the run log)\n"
         L"1041\tanother copy is running";
}

std::uint32_t RunEntry(LauncherState& state) {
  Platform& platform = state.platform;
  Display display(platform);

  // The mode is not known yet when the splitting fails, so that box is shown in every mode, as
  // long as somebody can see it.
  std::vector<std::wstring> arguments;
  if (!platform.SplitCommandLine(&arguments)) {
    if (display.Hidden() == nullptr) ShowFailureBox(state, kResultCommandLine);
    return kResultCommandLine;
  }
  // Asking for help runs nothing: no mutex, no log, no work directory.
  if (AsksForHelp(arguments)) {
    if (display.Hidden() == nullptr) {
      platform.ShowMessageBox(HelpText(ProgramName(arguments)), kWindowTitle, BoxIcon::kNone);
    }
    return kResultSuccess;
  }
  // Any other argument selects silent mode, whatever it says.
  state.silentMode = arguments.size() > 1;
  const char* hiddenNote = state.silentMode ? nullptr : display.Hidden();
  if (hiddenNote != nullptr) state.silentMode = true;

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
  if (hiddenNote != nullptr) LogLine(state, hiddenNote);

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
