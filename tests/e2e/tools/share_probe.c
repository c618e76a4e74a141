/* Test helper run under Wine: tries to open the launcher's run logs, as another program would
   while the launcher runs.

     share_probe FOLDER OUTFILE

   For each file "Zorvan Fix Log_*.txt" in FOLDER it tries to open the file for reading and then
   for writing, each time allowing every kind of sharing, and writes one line to OUTFILE:
   "<name> read=<error> write=<error>", where the error is GetLastError's value after a failed
   open and 0 after one that succeeded. Exit status: 0, 1 when OUTFILE cannot be written, 2 on
   wrong usage. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static DWORD TryOpen(const wchar_t* path, DWORD access) {
  HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  FILE* out = _wfopen(argv[2], L"wb");
  if (out == NULL) return 1;
  wchar_t pattern[MAX_PATH];
  swprintf(pattern, MAX_PATH, L"%ls\\Zorvan Fix Log_*.txt", argv[1]);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      wchar_t path[MAX_PATH];
      swprintf(path, MAX_PATH, L"%ls\\%ls", argv[1], found.cFileName);
      const DWORD read = TryOpen(path, GENERIC_READ);
      const DWORD write = TryOpen(path, GENERIC_WRITE);
      fprintf(out, "%ls read=%lu write=%lu\n", found.cFileName, (unsigned long)read,
              (unsigned long)write);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  fclose(out);
  return 0;
}
