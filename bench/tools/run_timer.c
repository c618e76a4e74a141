/* Benchmark helper run under Wine: starts the command line after its own first argument, waits
   for it and prints its exit code and the time from CreateProcessW to its end in milliseconds
   (QueryPerformanceCounter), so that Wine's own start of this helper is not counted.

     run_timer.exe [--memory] PROGRAM [ARGS...]

   With --memory it polls the child's memory counters every millisecond while it runs instead
   (the counters of a process that has ended are gone under Wine) and prints the largest
   working set and private bytes seen and the last peak working set reported. Built by
   bench/wine_silent_run.py. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <wchar.h>

static const wchar_t* SkipArgument(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

int wmain(void) {
  const wchar_t* line = SkipArgument(GetCommandLineW());
  int memory = 0;
  if (wcsncmp(line, L"--memory", 8) == 0 && (line[8] == L' ' || line[8] == L'\t')) {
    memory = 1;
    line = SkipArgument(line);
  }
  wchar_t* child = _wcsdup(line);
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  LARGE_INTEGER frequency, began, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&began);
  if (!CreateProcessW(NULL, child, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    printf("run_timer: CreateProcess failed %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  SIZE_T workingSet = 0, privateBytes = 0, peakWorkingSet = 0;
  if (memory) {
    while (WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT) {
      PROCESS_MEMORY_COUNTERS counters;
      if (!GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters)) continue;
      if (counters.WorkingSetSize > workingSet) workingSet = counters.WorkingSetSize;
      if (counters.PagefileUsage > privateBytes) privateBytes = counters.PagefileUsage;
      if (counters.PeakWorkingSetSize > peakWorkingSet) peakWorkingSet = counters.PeakWorkingSetSize;
    }
  } else {
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  QueryPerformanceCounter(&ended);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  printf("exit=%lu ms=%.3f\n", (unsigned long)code,
         (double)(ended.QuadPart - began.QuadPart) * 1000.0 / (double)frequency.QuadPart);
  if (memory) {
    printf("working_set=%lu private=%lu peak_working_set=%lu\n", (unsigned long)workingSet,
           (unsigned long)privateBytes, (unsigned long)peakWorkingSet);
  }
  fflush(stdout);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
