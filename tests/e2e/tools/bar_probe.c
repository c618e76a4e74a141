/* Test helper run under Wine: reads the range and geometry of the progress bar of another
   process's top-level window, as created and after the window is minimised, maximised, restored
   and resized.

     bar_probe CLASS

   Waits (up to 60 s) for a visible top-level window of class CLASS and its "msctls_progress32"
   child, then prints one line per step:

     <step> range=<low>..<high> x=<x> y=<y> w=<width> h=<height> window=<W>x<H>
            iconic=<0|1> zoomed=<0|1>

   (all on one line)

   where x and y are the bar's position in the window's client area, W and H the window's outer
   size. The steps are "created", "minimised", "maximised", "restored", "larger" (900 by 300)
   and "smaller" (400 by 80). A line "hidden" ends the output early when the window is hidden
   before the steps are done. Exit status: 0, or 1 when no such window
   appeared. */
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static LRESULT Ask(HWND bar, UINT message, WPARAM wParam) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(bar, message, wParam, 0, SMTO_ABORTIFHUNG, 2000, &answer)) return -1;
  return (LRESULT)answer;
}

/* Waits until the window's state says the step has taken effect (or 2 s have passed), then a
   little longer for the messages that follow it. */
static void Settle(HWND window, int iconic, int zoomed) {
  for (int i = 0; i < 200; ++i) {
    if (!!IsIconic(window) == iconic && !!IsZoomed(window) == zoomed) break;
    Sleep(10);
  }
  Sleep(100);
}

static int Report(const char* step, HWND window, HWND bar) {
  if (!IsWindow(window) || !IsWindowVisible(window)) {
    printf("hidden\n");
    fflush(stdout);
    return 0;
  }
  RECT r, w;
  GetWindowRect(bar, &r);
  MapWindowPoints(HWND_DESKTOP, window, (POINT*)&r, 2);
  GetWindowRect(window, &w);
  printf("%s range=%ld..%ld x=%ld y=%ld w=%ld h=%ld window=%ldx%ld iconic=%d zoomed=%d\n",
         step,
         (long)Ask(bar, PBM_GETRANGE, TRUE), (long)Ask(bar, PBM_GETRANGE, FALSE), (long)r.left,
         (long)r.top, (long)(r.right - r.left), (long)(r.bottom - r.top), (long)(w.right - w.left),
         (long)(w.bottom - w.top), IsIconic(window) ? 1 : 0, IsZoomed(window) ? 1 : 0);
  fflush(stdout);
  return 1;
}

static void Resize(HWND window, int width, int height) {
  SetWindowPos(window, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Sleep(100);
}

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) {
    printf("usage: bar_probe CLASS\n");
    return 2;
  }
  HWND window = NULL;
  for (int i = 0; i < 60000 && window == NULL; ++i) {
    window = FindWindowW(argv[1], NULL);
    if (window != NULL && !IsWindowVisible(window)) window = NULL;
    if (window == NULL) Sleep(1);
  }
  HWND bar = NULL;
  for (int i = 0; window != NULL && i < 5000 && bar == NULL; ++i) {
    bar = FindWindowExW(window, NULL, L"msctls_progress32", NULL);
    if (bar == NULL) Sleep(1);
  }
  if (window == NULL || bar == NULL) {
    printf("no window\n");
    return 1;
  }
  if (!Report("created", window, bar)) return 0;
  ShowWindow(window, SW_MINIMIZE);
  Settle(window, 1, 0);
  if (!Report("minimised", window, bar)) return 0;
  ShowWindow(window, SW_MAXIMIZE);
  Settle(window, 0, 1);
  if (!Report("maximised", window, bar)) return 0;
  ShowWindow(window, SW_RESTORE);
  Settle(window, 0, 0);
  if (!Report("restored", window, bar)) return 0;
  Resize(window, 900, 300);
  if (!Report("larger", window, bar)) return 0;
  Resize(window, 400, 80);
  Report("smaller", window, bar);
  return 0;
}
