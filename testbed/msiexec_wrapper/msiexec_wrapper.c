/* A Wine workaround, for test prefixes only: put in place of the system folder's "msiexec.exe"
   (Wine's own is kept beside it as "msiexec_wine.exe"). Wine's installer repairs nothing with
   "/f<modes> PACKAGE"; this program records the exact command line it was given, rewrites that
   form as "/i PACKAGE REINSTALL=ALL REINSTALLMODE=<modes>" (and "/lv*" as "/l*v", the order
   Wine's installer takes for a verbose log), runs Wine's installer with the rest of the
   arguments unchanged and ends with its exit code.

   Switches in HKLM\SOFTWARE\ZorvanTestbed\Msiexec (native view):
     ExitCode (DWORD)  end with this code at once instead of running the installer (3010, 1618)
     HangMs   (DWORD)  wait this long first; 0xFFFFFFFF waits until the process is ended
   Records in C:\ProgramData\ZorvanTestbed\Msiexec.log:
     "line=<the command line as received>", "ran=<the installer's command line>", "exit=<code>" */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

#include "testbed_state.h"

#define COMPONENT L"Msiexec"
#define LINE_MAX_CHARS 32768

/* Appends `text` to `out`, quoted when it holds a space or nothing at all. */
static void AppendArgument(wchar_t* out, const wchar_t* text) {
  const int quote = text[0] == L'\0' || wcschr(text, L' ') != NULL || wcschr(text, L'\t') != NULL;
  if (out[0] != L'\0') wcsncat(out, L" ", LINE_MAX_CHARS - wcslen(out) - 1);
  if (quote) wcsncat(out, L"\"", LINE_MAX_CHARS - wcslen(out) - 1);
  wcsncat(out, text, LINE_MAX_CHARS - wcslen(out) - 1);
  if (quote) wcsncat(out, L"\"", LINE_MAX_CHARS - wcslen(out) - 1);
}

/* "/f<modes>" or "-f<modes>" (the modes may be empty: Windows' default "pecms"). */
static const wchar_t* RepairModes(const wchar_t* argument) {
  if ((argument[0] != L'/' && argument[0] != L'-') || towlower(argument[1]) != L'f') return NULL;
  for (const wchar_t* c = argument + 2; *c; ++c) {
    if (!iswalpha(*c)) return NULL;
  }
  return argument[2] ? argument + 2 : L"pecms";
}

static void Record(const wchar_t* name, const wchar_t* value) {
  static wchar_t line[LINE_MAX_CHARS + 16];
  _snwprintf(line, LINE_MAX_CHARS + 15, L"%ls=%ls", name, value);
  line[LINE_MAX_CHARS + 15] = L'\0';
  TestbedRecord(COMPONENT, line);
}

int wmain(void) {
  const wchar_t* received = GetCommandLineW();
  Record(L"line", received);

  const DWORD hangMs = TestbedReadNumber(COMPONENT, L"HangMs", 0);
  if (hangMs != 0) Sleep(hangMs == 0xFFFFFFFFu ? INFINITE : hangMs);
  const DWORD forced = TestbedReadNumber(COMPONENT, L"ExitCode", 0xFFFFFFFFu);
  if (forced != 0xFFFFFFFFu) {
    wchar_t code[16];
    swprintf(code, 16, L"%lu", (unsigned long)forced);
    Record(L"exit", code);
    return (int)forced;
  }

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(received, &argc);
  if (argv == NULL) return 1603;

  static wchar_t system[MAX_PATH], application[MAX_PATH + 32], line[LINE_MAX_CHARS];
  GetSystemDirectoryW(system, MAX_PATH);
  swprintf(application, MAX_PATH + 32, L"%ls\\msiexec_wine.exe", system);
  line[0] = L'\0';
  AppendArgument(line, application);
  for (int i = 1; i < argc; ++i) {
    const wchar_t* modes = RepairModes(argv[i]);
    if (modes != NULL && i + 1 < argc) {
      static wchar_t mode[64];
      AppendArgument(line, L"/i");
      AppendArgument(line, argv[++i]);
      AppendArgument(line, L"REINSTALL=ALL");
      swprintf(mode, 64, L"REINSTALLMODE=%ls", modes);
      AppendArgument(line, mode);
    } else if (_wcsicmp(argv[i], L"/lv*") == 0 || _wcsicmp(argv[i], L"-lv*") == 0) {
      AppendArgument(line, L"/l*v");
    } else {
      AppendArgument(line, argv[i]);
    }
  }
  LocalFree(argv);
  Record(L"ran", line);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(application, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    wchar_t error[32];
    swprintf(error, 32, L"start failed %lu", (unsigned long)GetLastError());
    TestbedRecord(COMPONENT, error);
    return 1603;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1603;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  wchar_t code[16];
  swprintf(code, 16, L"%lu", (unsigned long)exitCode);
  Record(L"exit", code);
  return (int)exitCode;
}
