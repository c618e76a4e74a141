// The repair program's command line: reading the named options into the run state, checking
// them, the help text and the version line.
#pragma once

#include <string>
#include <vector>

#include "run/run_context.h"

namespace repair {

// Handles the options in command-line order ("/name" or "/name:value", names in any letter
// case), printing each option's lines. False, before any option is handled, when an argument
// does not begin with "/"; false at an unrecognised name, after printing it.
bool ParseArgumentList(RunContext& run, const std::vector<std::wstring>& arguments);

// Checks the options in order and settles g_cid, g_zorvanCid and g_password; the first failing
// check prints its message and gives false.
bool ValidateArguments(RunContext& run);

// Prints the lines of the help text.
void DisplayHelp(RunContext& run);

// True when an argument is "/version" (in any letter case): the run then prints VersionLine()
// alone and ends with 0, whatever else the command line holds; nothing is read or changed.
bool AsksForVersion(const std::vector<std::wstring>& arguments);

// "Mendrel.exe version " + the version this program was built as, with its commit when it was
// built from git: "Mendrel.exe version 6.1.0 (commit 0123456789ab)".
std::wstring VersionLine();

}  // namespace repair
