// The run's ending on every path: the record completed, the JSON run summary written among the
// side files, the registry marker, the copies for management tools and the log share, and the
// summary line as the console output's last line; and the console log that this program writes
// itself.
#pragma once

#include <string>

#include "run/run_context.h"

namespace repair {

// The registry marker: HKLM\SOFTWARE\Zorvan\Fix in the 64-bit view.
inline constexpr wchar_t MARKER_KEY[] = L"SOFTWARE\\Zorvan\\Fix";
// The management extension's log folder below the common application data folder, and the
// names of the copies put there.
inline constexpr wchar_t INTUNE_LOGS_FOLDER[] = L"\\Microsoft\\IntuneManagementExtension\\Logs";
inline constexpr wchar_t INTUNE_CONSOLE_LOG_NAME[] = L"ZorvanFix-ConsoleLog.log";
inline constexpr wchar_t INTUNE_SUMMARY_NAME[] = L"ZorvanFix-RunSummary.json";
// The console log's copy in the log share's computer folder: stamp + this.
inline constexpr wchar_t SHARED_CONSOLE_LOG_SUFFIX[] = L"_Zorvan Fix Script Log.txt";

// The record's start: time, the program's version text and the computer.
void BeginRecord(RunContext& run, const std::wstring& toolVersion);

// The service's state for the summaries, asked now ("unknown", after the error's lines, when the
// query fails).
ServiceSummary QueryServiceSummary(RunContext& run, const std::wstring& name);

// The console log at the path, created by this program (never written through what another
// account placed at the name; a folder there is moved aside); the output so far goes into it
// first. A failure prints "Failed to create the console log " + path and the error's lines; the
// run goes on.
void OpenConsoleLog(RunContext& run, const std::wstring& path);

// The console log's time-stamped copy beside it: its name with "_" + run time stamp before
// ".txt" (or at the end). Needs the run time stamp. Nothing without a console log.
std::wstring StampedConsoleLogPath(const std::wstring& consoleLog, const std::wstring& stamp);
void OpenStampedConsoleLog(RunContext& run);

// Ends the run with the result: writes the JSON summary (listed among the side files), the
// registry marker and the management tools' copies (not in detect mode), collects the side files
// and the console log into /logPath's computer folder when that folder is there, then prints the
// summary line and closes the console logs. Returns the result.
int FinishRun(RunContext& run, int result);

// Closes the console logs without a summary (a run that only printed its help).
void CloseConsoleLogs(RunContext& run);

// The marker's values, in the order written.
std::vector<RegistryWrite> MarkerValues(const RunRecord& record);

}  // namespace repair
