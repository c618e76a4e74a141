// Options, their checks and the help text.
#include "frame/command_line.h"

#include <optional>

#include "run/output.h"
#include "suite/system_access.h"
#include "text/letter_case.h"
#include "source/update_source.h"
#include "zf_version.h"

namespace repair {
namespace {

// Logs the option, the rejected value and the text of the default that stays in effect; the flag
// itself is not changed.
void InvalidValue(RunContext& run, const wchar_t* option, const std::wstring& value,
                  const wchar_t* defaultText) {
  LogMsg(run, std::wstring(L"Invalid option argument specified for ") + option +
                  L" option, value: " + value + L". Defaulting to " + defaultText);
}

// One named option; returns false for a name that is not an option.
bool HandleOption(RunContext& run, const std::wstring& name,
                  const std::optional<std::wstring>& rawValue) {
  // Option names and values are compared in lower case, so "/Verbose:TRUE" enables verbose
  // logging. `text` keeps the original case for the path, CID and credential options.
  const std::wstring option = LowerCase(name);
  const std::wstring text = rawValue.value_or(L"");
  const std::wstring value = LowerCase(text);

  if (option == L"help") {
    run.g_help = true;
  } else if (option == L"verbose") {
    if (value == L"true") {
      run.g_verbose = true;
      DbgMsg(run, L"Verbose logging is enabled");
    } else if (value != L"false") {
      InvalidValue(run, L"/verbose", value, L"false");
    }
  } else if (option == L"halvern") {
    // halvern:true also turns on restoring moved files, updating and clearing the quarantine. A
    // later /restoreMovedFiles:false or /updateNow:false can turn them off again, because
    // arguments are handled in order.
    if (value == L"true") {
      run.g_halvern = true;
      run.g_restoreMovedFiles = true;
      run.g_updateNow = true;
      run.g_clearQuarantine = true;
      LogMsg(run, L"Fix issues enabled.");
    } else if (value != L"false") {
      InvalidValue(run, L"/halvern", value, L"false");
    }
  } else if (option == L"restoremovedfiles") {
    // This option can only turn the flag off; "true" leaves whatever /halvern set.
    if (value == L"false") {
      run.g_restoreMovedFiles = false;
      DbgMsg(run, L"Restore moved files option disabled");
    } else if (value != L"true") {
      InvalidValue(run, L"/restoremovedfiles", value, L"/halvern value");
    }
  } else if (option == L"updatenow") {
    if (value == L"false") {
      run.g_updateNow = false;
      DbgMsg(run, L"Trigger update option disabled");
    } else if (value != L"true") {
      InvalidValue(run, L"/updatenow", value, L"/halvern value");
    }
  } else if (option == L"clearquarantine") {
    // Unlike restoreMovedFiles and updateNow, clearQuarantine sets the flag both ways, so it works
    // without /halvern.
    if (value == L"true") {
      run.g_clearQuarantine = true;
      LogMsg(run, L"Clearing the quarantine option enabled");
    } else if (value == L"false") {
      run.g_clearQuarantine = false;
      LogMsg(run, L"Clearing the quarantine option disabled");
    } else {
      InvalidValue(run, L"/clearQuarantine", value, L"/halvern value");
    }
  } else if (option == L"checkaffectedproducts") {
    if (value == L"true") {
      run.g_checkAffectedProducts = true;
      LogMsg(run, L"Checking affected products enabled");
    } else if (value == L"false") {
      run.g_checkAffectedProducts = false;
      LogMsg(run, L"Checking affected products disabled");
    } else {
      InvalidValue(run, L"/checkAffectedProducts", value, L"false");
    }
  } else if (option == L"restorefromshadowcopies") {
    if (value == L"true") {
      run.g_restoreFromShadowCopies = true;
      LogMsg(run, L"Restoring deleted files from shadow copies enabled");
    } else if (value == L"false") {
      run.g_restoreFromShadowCopies = false;
      LogMsg(run, L"Restoring deleted files from shadow copies disabled");
    } else {
      InvalidValue(run, L"/restoreFromShadowCopies", value, L"false");
    }
  } else if (option == L"cid") {
    // A bare "/cid" gives an empty string here, which still counts as set because g_cid is
    // optional.
    run.g_cid = text;
  } else if (option == L"username") {
    run.g_username = text;
  } else if (option == L"password") {
    run.g_password = text;
  } else if (option == L"logpath") {
    run.g_logPath = text;
  } else if (option == L"detect") {
    // Any other value leaves the flag as it was and logs nothing.
    if (value == L"true") run.g_detect = true;
    if (value == L"false") run.g_detect = false;
  } else if (option == L"detailedexitcodes") {
    if (value == L"true") run.g_detailedExitCodes = true;
    if (value == L"false") run.g_detailedExitCodes = false;
  } else if (option == L"consolelog") {
    // Opened before the options are read (main_flow.cpp); the name is known here.
  } else if (option == L"usezorvancid") {
    if (value == L"true") run.g_usezorvanCid = true;
    if (value == L"false") run.g_usezorvanCid = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseArgumentList(RunContext& run, const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments) {
    // Every argument must start with '/' before any option is handled, so a bad argument leaves
    // every flag unchanged.
    if (argument.empty() || argument[0] != L'/') return false;
  }
  for (const std::wstring& argument : arguments) {
    const std::size_t colon = argument.find(L':');
    const std::wstring name =
        argument.substr(1, colon == std::wstring::npos ? std::wstring::npos : colon - 1);
    std::optional<std::wstring> value;
    if (colon != std::wstring::npos) value = argument.substr(colon + 1);
    // "/version" is not a named option, so it is rejected here; it is detected separately by
    // AsksForVersion.
    if (!HandleOption(run, name, value)) {
      LogMsg(run, L"Unrecognised option specified: " + name);
      return false;
    }
  }
  return true;
}

// Reads the flags set by ParseArgumentList and fills in the CID from the configured update source
// when none was given.
bool ValidateArguments(RunContext& run) {
  const std::wstring& configured = run.g_determinedUpdateSource;
  if (!configured.empty()) {
    if (run.g_cid && !run.g_cid->empty()) {
      LogMsg(run, L"Overriding default CID " + configured + L" with CID " + *run.g_cid);
    } else {
      LogMsg(run,
             L"No CID specified as a command line argument, using the detected CID "
             L"location: " +
                 configured);
      run.g_cid = configured;
    }
  }

  if (run.g_usezorvanCid) {
    run.g_zorvanCid = DetermineZorvanCid(run);
    DbgMsg(run, L"Determined Zorvan default CID to fix the issues: " + run.g_zorvanCid);
  }

  if (run.g_halvern) {
    if (!run.g_cid && run.g_zorvanCid.empty()) {
      LogMsg(run,
             L"Option halvern is used but /cid is not specified and no default location "
             L"can be found");
      return false;
    }
    // When a Zorvan CID was determined, the given CID is not checked for access.
    if (run.g_zorvanCid.empty()) {
      const std::wstring& cid = *run.g_cid;
      if (!IsWebCid(cid) && !FolderExists(run, cid)) {
        LogMsg(run, L"CID passed at command line is inaccessible, argument value is: " + cid);
        return false;
      }
      DbgMsg(run, L"Valid cid provided as argument. cid: " + cid);
    }
  }

  // Any username needs a web CID, even without /halvern.
  if (run.g_username && !(run.g_cid && IsWebCid(*run.g_cid))) {
    LogMsg(run, L"Username and password are used only for Web CIDs. If you need them");
    LogMsg(run, L"to access a local CID, use the 'net use' command before running this script");
    return false;
  }

  if (run.g_password && !run.g_username) {
    LogMsg(run, L"Password specified but username is not");
    return false;
  }

  // A username alone is given an empty password, so later code can expect both to be set.
  if (run.g_username && !run.g_password) run.g_password = std::wstring();

  if (!run.g_logPath.empty() && !FolderExists(run, run.g_logPath)) {
    LogMsg(run, L"Output log path passed at command line is inaccessible, argument value is: " +
                    run.g_logPath);
    return false;
  }
  return true;
}

void DisplayHelp(RunContext& run) {
  static const wchar_t* const kLines[] = {
      L"Available command line options:",
      L"",
      L"/halvern:true - Attempt to fix known issues",
      L"/restoreMovedFiles:false - Do not restore files that were moved",
      L"    during the false positive detection while fixing issues",
      L"/checkAffectedProducts:true - Also check which products were affected by the",
      L"    move/delete operations resulting from false positive detection",
      L"/restoreFromShadowCopies:true - While fixing issues, also restore deleted files",
      L"    that are still missing from the newest shadow copy that holds them",
      L"/updateNow:false - Do not trigger an update at the end of fixing issues",
      L"/clearQuarantine:false - Leave quarantine manager list while fixing issues",
      L"/clearQuarantine:true - Clear quarantine manager list even when halvern",
      L"    is not enabled",
      L"/cid:<path to cid> - The path to the CID from which Zorvan Orvalis",
      L"    is deployed. e.g. \\\\server\\ZorvanUpdate\\CIDs\\S000\\ZAVZCFXP\\",
      L"    or http://server/WebCid/CIDs/S000/ZAVZCFXP",
      L"/username:<username> Username used to access the Web CID",
      L"/password:<password> Password used to access the Web CID",
      L"/useZorvanCid:true - use Zorvan's special web store when configured CID is not "
      L"available.",
      L"/verbose:true - Turns on verbose logging for the script",
      L"/logpath:<folder path> - Copies the logs generated by the script to the ",
      L"\t specified output location. e.g \\\\server\\LogOutput",
      L"/detect:true - Only tell whether this computer needs the fix (exit code 1) or not (0),",
      L"    changing nothing",
      L"/detailedExitCodes:true - End with 110 to 113 instead of 1 for known failures",
      L"/consoleLog:<file path> - Also write the console output to this file",
      L"/version - Display the version of this program",
      L"/help - Display help",
      L"",
      L"For more information see KB Article: 604173",
  };
  for (const wchar_t* line : kLines) LogMsg(run, line);
}

bool AsksForVersion(const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments) {
    // The whole argument is compared in lower case, so "/Version" matches but "/version:true" does
    // not.
    if (LowerCase(argument) == L"/version") return true;
  }
  return false;
}

// ZF_VERSION_FULL is joined to the wide literal by literal concatenation, so it must expand to a
// string literal.
std::wstring VersionLine() { return L"Mendrel.exe version " ZF_VERSION_FULL; }

}  // namespace repair
