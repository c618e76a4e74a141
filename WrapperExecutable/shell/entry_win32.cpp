// Win32 only: the executable's entry point. It restricts where DLLs may come from, builds the
// process-wide state on the Win32 backend and runs the entry sequence (shell/entry.cpp).
#include <windows.h>

#include "platform/launcher_platform_win32.h"
#include "win32/system_library.h"
#include "shell/launcher.h"
#include "shell/window_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Static imports are all DLLs that Windows takes only from the system directory; this makes
  // every later load (comctl32 and whatever the system loads on our behalf) do the same, so a
  // launcher started from a downloads folder never picks up a DLL planted beside it.
  zf::win32::RestrictDllSearch();

  // Created once and never destroyed: the worker may still be running when the entry sequence
  // returns, and the system reclaims everything at exit.
  auto* platform = new launcher::Win32Platform(instance);
  auto* state = new launcher::LauncherState(*platform);
  launcher::AttachWindowState(state);
  return static_cast<int>(launcher::RunEntry(*state));
}
