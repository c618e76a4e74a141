/* The body of the testbed's stand-in program files (the suite's libraries and programs that the
   scenarios only look for, copy and restore): a DLL image that does nothing, so that each
   stand-in is a real image that the testbed's maker certificate can sign. Each copy carries its
   own name as text after the image. */
#include <windows.h>

BOOL WINAPI StandInEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return TRUE;
}
