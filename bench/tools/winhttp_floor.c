/* The floor of the web fetch benchmark: a console program that does only what any WinHTTP client
   must do to fetch a list of files into a folder the way the repair does it. One session and
   one connection for every address (WinHTTP keeps its socket alive), each body read in 64 KB
   pieces into a new temporary file of the target folder and renamed to its final name once
   whole. No list parsing, no path checks, no messages.

     winhttp_floor.exe PORT LIST TARGET_FOLDER

   LIST is a text file of address paths, one a line ("/site/a%20b/c.bin"); each is fetched from
   127.0.0.1:PORT and stored as TARGET_FOLDER\<its last path segment>. Exits 0 when every file
   came back with 200, else 1. Built by bench/wine_web_fetch.py. */
#include <windows.h>
#include <winhttp.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static char buffer[64 * 1024];

static int Fetch(HINTERNET connection, const wchar_t* path, const wchar_t* folder,
                 unsigned number) {
  const wchar_t* name = wcsrchr(path, L'/');
  name = name ? name + 1 : path;
  wchar_t temp[MAX_PATH], final[MAX_PATH];
  swprintf(temp, MAX_PATH, L"%ls\\~floor%06u.tmp", folder, number);
  swprintf(final, MAX_PATH, L"%ls\\%ls", folder, name);
  HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", path, NULL, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         WINHTTP_FLAG_ESCAPE_DISABLE |
                                             WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  DWORD status = 0, size = sizeof status, read = 0, written = 0;
  int ok = request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                         WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
           WinHttpReceiveResponse(request, NULL) &&
           WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX) &&
           status == 200;
  while (ok) {
    ok = WinHttpReadData(request, buffer, sizeof buffer, &read);
    if (!ok || read == 0) break;
    ok = WriteFile(file, buffer, read, &written, NULL) && written == read;
  }
  if (request) WinHttpCloseHandle(request);
  CloseHandle(file);
  if (!ok || !MoveFileExW(temp, final, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp);
    return 0;
  }
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: winhttp_floor.exe PORT LIST TARGET_FOLDER\n");
    return 2;
  }
  FILE* list = _wfopen(argv[2], L"r");
  if (!list) return 2;
  HINTERNET session = WinHttpOpen(L"floor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection =
      session ? WinHttpConnect(session, L"127.0.0.1", (INTERNET_PORT)_wtoi(argv[1]), 0) : NULL;
  if (!connection) return 1;
  wchar_t line[2048];
  unsigned number = 0;
  int ok = 1;
  while (ok && fgetws(line, 2048, list)) {
    size_t length = wcslen(line);
    while (length && (line[length - 1] == L'\n' || line[length - 1] == L'\r')) line[--length] = 0;
    if (length) ok = Fetch(connection, line, argv[3], number++);
  }
  fclose(list);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return ok ? 0 : 1;
}
