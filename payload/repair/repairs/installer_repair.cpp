// The auto-update product's repair by Windows Installer, and the tray monitor start.
#include "installer_repair.h"

namespace repair {

std::wstring ZauRepairCommandLine(const std::wstring& cacheFolder,
                                  const std::wstring& runTimeStamp) {
  return L"msiexec.exe /fvdmus \"" + cacheFolder + L"\\Zorvan AutoUpdate.msi\" /qb- /lv* " +
         runTimeStamp + L"_zauinstall.log";
}

bool ReinstallZAUFromCID(ProcessRunner& processes, Messages& messages,
                         const std::wstring& systemFolder, const std::wstring& cacheFolder,
                         const std::wstring& runTimeStamp) {
  messages.Line(L"Repairing ZAU using 'Zorvan AutoUpdate.msi'");
  // By its full path: the current directory (the work directory) and the search path are
  // never asked for an "msiexec.exe".
  auto started =
      processes.Start(systemFolder + L"\\msiexec.exe",
                      ZauRepairCommandLine(cacheFolder, runTimeStamp), StartAs::kThisAccount);
  if (!started) {
    messages.Error(started.error);
    return false;
  }
  RunningProcess& installer = *started.value;
  Result<std::optional<std::uint32_t>> exit;
  for (int poll = 0;; ++poll) {
    exit = installer.ExitCode();
    if (!exit) {
      messages.Error(exit.error);
      return false;
    }
    if (exit.value || poll == kInstallerPolls) break;
    processes.Sleep(kInstallerPollMs);
  }
  if (!exit.value) {
    messages.Line(L"Timeout on reinstalling ZAU");
    return false;
  }
  switch (*exit.value) {
    case 0:
      return true;
    case 3010:
      messages.Line(
          L"ZAU reinstalled but reboot is needed. Please reboot and then re-run the script");
      return false;
    case 1618:
      messages.Line(
          L"ZAU reinstall failed because another installation is in progress. Please wait until "
          L"that installation has finished and re-run the script");
      return false;
    default:
      messages.Line(L"ZAU reinstallation failure: " + std::to_wstring(*exit.value));
      return false;
  }
}

StartAs TrayMonitorStartAs(bool runsAsSystem, bool consoleUserLoggedOn) {
  return runsAsSystem && consoleUserLoggedOn ? StartAs::kConsoleUser : StartAs::kThisAccount;
}

void StartQuillon(ProcessRunner& processes, Messages& messages, const std::wstring& zauFolder) {
  const std::wstring program = zauFolder + L"Quillon.exe";
  messages.Line(L"Attempting to start Quillon.exe as the current user");
  const StartAs as = TrayMonitorStartAs(processes.RunsAsSystem(), processes.ConsoleUserLoggedOn());
  if (as == StartAs::kConsoleUser) {
    messages.Verbose(L"Starting Quillon.exe in the session of the user at the console");
  }
  auto started = processes.Start(program, L"\"" + program + L"\"", as);
  if (!started) messages.Line(L"Failed to launch Quillon.exe");
}

}  // namespace repair
