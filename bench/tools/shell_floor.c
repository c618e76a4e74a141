/* The floor of the launcher benchmark: a GUI program that does only what the launcher must do
   around its setup program. It runs the batch file named by its command line through
   ShellExecuteExW, waits for it and ends with its exit code. Built by bench/wine_silent_run.py. */
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show) {
  (void)instance;
  (void)previous;
  (void)show;
  SHELLEXECUTEINFOW info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpFile = line;
  info.lpParameters = L"";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return 1038;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1038;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return (int)code;
}
