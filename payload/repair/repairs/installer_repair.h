// The auto-update product's repair by Windows Installer from the cached installer package, and
// the start of the product's tray monitor.
#pragma once

#include <cstdint>
#include <string>

#include "run/run_context.h"

namespace repair {

// The installer's polls: once a second, at most this many times.
inline constexpr int kInstallerPolls = 600;
inline constexpr std::uint32_t kInstallerPollMs = 1000;

// "msiexec.exe /fvdmus "<cache>\Zorvan AutoUpdate.msi" /qb- /lv* <stamp>_zauinstall.log".
std::wstring ZauRepairCommandLine(const std::wstring& cacheFolder,
                                  const std::wstring& runTimeStamp);

// Starts systemFolder + "\msiexec.exe" with that command line and waits for it, looking once a
// second up to 600 times. True only for exit code 0; 3010, 1618, any other code and a time-out
// (the installer is left running) print their lines and give false. A start or poll that fails
// prints the error's lines and gives false.
bool ReinstallZAUFromCID(RunContext& run, const std::wstring& systemFolder,
                         const std::wstring& cacheFolder, const std::wstring& runTimeStamp);

// Whose process a start makes.
enum class StartAs {
  kThisAccount,  // Processes::Start: the account and session this program runs in
  kConsoleUser,  // Processes::StartAsConsoleUser: the session of the user at the console
  kNobody,       // not started at all
};

// Where the tray monitor starts: in the console user's session as that user when this program
// runs as SYSTEM and a user is at the console; not at all as SYSTEM with nobody at the console
// (a monitor in session 0 helps nobody); else as the account this program runs as.
StartAs TrayMonitorStartAs(bool runsAsSystem, bool consoleUserLoggedOn);

// The line said instead of a start as SYSTEM with nobody at the console.
inline constexpr wchar_t kNoConsoleUserLine[] =
    L"Quillon.exe not started: no user is logged on at the console";

// Starts zauFolder + "Quillon.exe" (zauFolder ends with a backslash) without waiting, in that
// folder as its current directory; a start that fails prints "Failed to launch Quillon.exe" and
// nothing else happens.
void StartQuillon(RunContext& run, const std::wstring& zauFolder);

// The main sequence's tray monitor start: Quillon.exe in the auto-update product's program
// folder, from "Installation Path" read anew. False when that cannot be read (the message is
// printed): the run ends.
bool StartTrayMonitor(RunContext& run);

}  // namespace repair
