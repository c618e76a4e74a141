// Win32 only: the Network role, HTTP GETs through WinHTTP (winhttp.dll loaded from the system
// directory) over one session.
#include "platform/win32/win32_support.h"

#include <winhttp.h>

#include <utility>

namespace repair {
namespace {

using HttpHandle = HINTERNET;

struct HttpApi {
  HINTERNET(WINAPI* open)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) = nullptr;
  BOOL(WINAPI* crackUrl)(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS) = nullptr;
  HINTERNET(WINAPI* connect)(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD) = nullptr;
  HINTERNET(WINAPI* openRequest)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*,
                                 DWORD) = nullptr;
  BOOL(WINAPI* sendRequest)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD,
                            DWORD_PTR) = nullptr;
  BOOL(WINAPI* receiveResponse)(HINTERNET, LPVOID) = nullptr;
  BOOL(WINAPI* queryHeaders)(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* queryDataAvailable)(HINTERNET, LPDWORD) = nullptr;
  BOOL(WINAPI* readData)(HINTERNET, LPVOID, DWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* setCredentials)(HINTERNET, DWORD, DWORD, LPCWSTR, LPCWSTR, LPVOID) = nullptr;
  BOOL(WINAPI* closeHandle)(HINTERNET) = nullptr;

  bool Bind(HMODULE module) {
    return BindProc(module, "WinHttpOpen", open) &&
           BindProc(module, "WinHttpCrackUrl", crackUrl) &&
           BindProc(module, "WinHttpConnect", connect) &&
           BindProc(module, "WinHttpOpenRequest", openRequest) &&
           BindProc(module, "WinHttpSendRequest", sendRequest) &&
           BindProc(module, "WinHttpReceiveResponse", receiveResponse) &&
           BindProc(module, "WinHttpQueryHeaders", queryHeaders) &&
           BindProc(module, "WinHttpQueryDataAvailable", queryDataAvailable) &&
           BindProc(module, "WinHttpReadData", readData) &&
           BindProc(module, "WinHttpSetCredentials", setCredentials) &&
           BindProc(module, "WinHttpCloseHandle", closeHandle);
  }
};

// A WinHTTP handle, closed through the loaded library.
class HttpScoped {
 public:
  HttpScoped(const HttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
  ~HttpScoped() {
    if (handle_) api_.closeHandle(handle_);
  }
  HttpScoped(const HttpScoped&) = delete;
  HttpScoped& operator=(const HttpScoped&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  const HttpApi& api_;
  HINTERNET handle_;
};

}  // namespace

struct Win32Network::Library {
  bool tried = false;
  DWORD loadError = 0;
  HMODULE module = nullptr;
  HttpApi api;
  bool bound = false;
  HINTERNET session = nullptr;

  ~Library() {
    if (session) api.closeHandle(session);
  }

  bool Ready() {
    if (!tried) {
      tried = true;
      module = LoadSystemLibrary(L"winhttp.dll", &loadError);
      if (module) {
        bound = api.Bind(module);
        if (!bound) loadError = ::GetLastError();
      }
    }
    return bound;
  }

  // The one session, created on first use: the system's automatic proxy handling where it is
  // offered, else the configured default proxy.
  HINTERNET Session(DWORD* error) {
    if (!session) {
      session = api.open(L"Mendrel/6.1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session)
        session = api.open(L"Mendrel/6.1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session) *error = ::GetLastError();
    }
    return session;
  }

  // As the request objects report them: the error code as an HRESULT (12029 becomes
  // 0x80072EFD), with WinHTTP's own text for its codes.
  Result<HttpAnswer> Fail(DWORD code) const {
    Result<HttpAnswer> failed = FailResult<HttpAnswer>(code, module);
    failed.error.number = static_cast<std::int32_t>(HRESULT_FROM_WIN32(code));
    return failed;
  }
};

Win32Network::Win32Network() : library_(std::make_unique<Library>()) {}
Win32Network::~Win32Network() = default;

namespace {

// Sends the request and waits for the answer's headers; false with *error on failure.
bool SendAndReceive(const HttpApi& api, HINTERNET request, DWORD* status, DWORD* error) {
  if (!api.sendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                       0) ||
      !api.receiveResponse(request, nullptr)) {
    *error = ::GetLastError();
    return false;
  }
  DWORD size = sizeof *status;
  if (!api.queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, status, &size, WINHTTP_NO_HEADER_INDEX)) {
    *error = ::GetLastError();
    return false;
  }
  return true;
}

bool ReadBody(const HttpApi& api, HINTERNET request, std::string* body, DWORD* error) {
  body->clear();
  for (;;) {
    DWORD available = 0;
    if (!api.queryDataAvailable(request, &available)) {
      *error = ::GetLastError();
      return false;
    }
    if (available == 0) return true;
    std::size_t at = body->size();
    body->resize(at + available);
    DWORD read = 0;
    if (!api.readData(request, body->data() + at, available, &read)) {
      *error = ::GetLastError();
      return false;
    }
    body->resize(at + read);
    if (read == 0) return true;
  }
}

std::wstring StatusText(const HttpApi& api, HINTERNET request) {
  DWORD size = 0;
  api.queryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                   WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.queryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                        text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

}  // namespace

Result<HttpAnswer> Win32Network::Get(const std::wstring& url, const std::wstring& user,
                                     const std::wstring& password) {
  Library& lib = *library_;
  if (!lib.Ready()) return lib.Fail(lib.loadError);
  const HttpApi& api = lib.api;
  DWORD error = 0;
  HINTERNET session = lib.Session(&error);
  if (!session) return lib.Fail(error);

  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return lib.Fail(::GetLastError());
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  HttpScoped connection(api, api.connect(session, host.c_str(), parts.nPort, 0));
  if (!connection) return lib.Fail(::GetLastError());
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HttpScoped request(api, api.openRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          flags));
  if (!request) return lib.Fail(::GetLastError());

  HttpAnswer answer;
  DWORD status = 0;
  if (!SendAndReceive(api, request.get(), &status, &error)) return lib.Fail(error);
  if (status == HTTP_STATUS_DENIED && (!user.empty() || !password.empty())) {
    // Drain the refusal so the connection can carry the second try.
    if (!ReadBody(api, request.get(), &answer.body, &error)) return lib.Fail(error);
    if (!api.setCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                            user.c_str(), password.c_str(), nullptr))
      return lib.Fail(::GetLastError());
    if (!SendAndReceive(api, request.get(), &status, &error)) return lib.Fail(error);
  }
  answer.status = status;
  answer.statusText = StatusText(api, request.get());
  if (!ReadBody(api, request.get(), &answer.body, &error)) return lib.Fail(error);
  return Result<HttpAnswer>::Of(std::move(answer));
}

}  // namespace repair
