// The setup program "go.bat" run by the command interpreter in the work directory, and the
// clean-up step that ends every run.
#pragma once

#include <cstdint>
#include <string>

#include "shell/launcher.h"

namespace launcher {

inline constexpr wchar_t kSetupProgramName[] = L"go.bat";
inline constexpr std::uint32_t kSystemPathCapacity = 261;

// Temporary path + the work directory's name + "\go.bat".
std::wstring SetupProgramPath(const LauncherState& state);
// The command line that runs it: "<system folder>\cmd.exe" /d /c ""<setup program path>"".
std::wstring SetupCommandLine(const std::wstring& systemFolder, const std::wstring& setupPath);
// Starts the setup program with the system folder's cmd.exe (no shell association, no AutoRun,
// nothing inherited, the work directory as its current directory; hidden in silent mode), hides
// the window, waits for it without a time limit and maps its exit code: 0, the code itself for
// 100..142, or 1038, writing the run-log lines. A "go.bat" that is not a plain file in the work
// directory is not started. Stores the code in state.resultCode and returns it.
std::uint32_t RunSetupProgram(LauncherState& state);
// "Cleaning up." and back to the temporary directory; on failure logs "Cannot clear output
// directory after setup." and sets 1039 unless an earlier code is set. Then the work directory is
// let go: when the setup program never ran in it, its partial tree is cleared; otherwise it
// stays for the administrator (the repair program's side files are in it) and the next run
// clears it.
void RunCleanUpStep(LauncherState& state);

}  // namespace launcher
