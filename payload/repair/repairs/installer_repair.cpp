// The auto-update product's repair by Windows Installer, and the tray monitor start.
#include "repairs/installer_repair.h"

#include <memory>
#include <optional>

#include "repairs/product_files.h"
#include "run/output.h"

namespace repair {

// Example: cache "C:\Cache" and stamp "R1" put the package at "C:\Cache\" plus its fixed name,
// quoted because of its space, and the verbose log at "R1_zauinstall.log"; the whole line, program
// name included, is what the installer receives.
std::wstring ZauRepairCommandLine(const std::wstring& cacheFolder,
                                  const std::wstring& runTimeStamp) {
  return L"msiexec.exe /fvdmus \"" + cacheFolder + L"\\Zorvan AutoUpdate.msi\" /qb- /lv* " +
         runTimeStamp + L"_zauinstall.log";
}

bool ReinstallZAUFromCID(RunContext& run, const std::wstring& systemFolder,
                         const std::wstring& cacheFolder, const std::wstring& runTimeStamp) {
  LogMsg(run, L"Repairing ZAU using 'Zorvan AutoUpdate.msi'");
  // By its full path: the current directory (the work directory) and the search path are
  // never asked for an "msiexec.exe".
  Result<std::unique_ptr<Process>> started = run.platform.processes.Start(
      systemFolder + L"\\msiexec.exe", ZauRepairCommandLine(cacheFolder, runTimeStamp), L"");
  if (!CallSucceeded(run, started)) return false;
  Process& installer = *started.value;
  std::uint32_t exitCode = kStillActive;
  // Reads the exit code before each sleep. With 600 polls of 1000 ms it gives up after about ten
  // minutes (600 sleeps, 601 reads). An exit code equal to kStillActive cannot be told apart from
  // a running process.
  for (int poll = 0;; ++poll) {
    const Result<std::uint32_t> exit = installer.ExitCode();
    if (!CallSucceeded(run, exit)) return false;
    exitCode = exit.value;
    if (exitCode != kStillActive || poll == kInstallerPolls) break;
    run.platform.system.Sleep(kInstallerPollMs);
  }
  // Only a finished installer is recorded; a time-out leaves msiexecCode and the reboot and
  // in-progress flags as they were. 1641 sets rebootNeeded but has no case below, so it is logged
  // as a failure and gives false.
  if (exitCode != kStillActive) {
    run.record.msiexecCode = exitCode;
    run.record.rebootNeeded = exitCode == 3010 || exitCode == 1641;
    run.record.installationInProgress = exitCode == 1618;
  }
  switch (exitCode) {
    case kStillActive:
      LogMsg(run, L"Timeout on reinstalling ZAU");
      return false;
    case 0:
      return true;
    case 3010:
      LogMsg(run,
             L"ZAU reinstalled but reboot is needed. Please reboot and then re-run the script");
      return false;
    case 1618:
      LogMsg(run,
             L"ZAU reinstall failed because another installation is in progress. Please wait "
             L"until that installation has finished and re-run the script");
      return false;
    default:
      LogMsg(run, L"ZAU reinstallation failure: " + std::to_wstring(exitCode));
      return false;
  }
}

// Not SYSTEM gives kThisAccount whatever the console holds; SYSTEM with a console user gives
// kConsoleUser; SYSTEM without one gives kNobody.
StartAs TrayMonitorStartAs(bool runsAsSystem, bool consoleUserLoggedOn) {
  if (!runsAsSystem) return StartAs::kThisAccount;
  return consoleUserLoggedOn ? StartAs::kConsoleUser : StartAs::kNobody;
}

void StartQuillon(RunContext& run, const std::wstring& zauFolder) {
  Processes& processes = run.platform.processes;
  // zauFolder is joined without a separator, so it has to end with a backslash already, as
  // ProductFolders::zau does.
  const std::wstring program = zauFolder + L"Quillon.exe";
  LogMsg(run, L"Attempting to start Quillon.exe as the current user");
  const StartAs as = TrayMonitorStartAs(processes.RunsAsSystem(), processes.ConsoleUserLoggedOn());
  if (as == StartAs::kNobody) {
    LogMsg(run, kNoConsoleUserLine);
    run.record.trayMonitor = TrayOutcome::kNoConsoleUser;
    return;
  }
  if (as == StartAs::kConsoleUser) {
    DbgMsg(run, L"Starting Quillon.exe in the session of the user at the console");
  }
  const std::wstring commandLine = L"\"" + program + L"\"";
  // Its own folder as current directory, never the work directory it would inherit.
  std::wstring folder = zauFolder;
  // Drops one trailing slash for the current directory but keeps a drive root:
  // "C:\Apps\AutoUpdate\" becomes "C:\Apps\AutoUpdate", while "C:\" (three characters) stays as it
  // is.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const Result<std::unique_ptr<Process>> started =
      as == StartAs::kConsoleUser ? processes.StartAsConsoleUser(program, commandLine, folder)
                                  : processes.Start(program, commandLine, folder);
  // The outcome is recorded on both branches; the started process is neither kept nor waited for.
  run.record.trayMonitor = started ? TrayOutcome::kStarted : TrayOutcome::kNotStarted;
  if (!started) LogMsg(run, L"Failed to launch Quillon.exe");
}

bool StartTrayMonitor(RunContext& run) {
  const std::optional<ProductFolders> folders = ReadProductFolders(run);
  // A failed read has already printed its message in ReadProductFolders; false here ends the run.
  if (!folders) return false;
  StartQuillon(run, folders->zau);
  return true;
}

}  // namespace repair
