// Win32 only: the Network role, HTTP GETs through WinHTTP (winhttp.dll loaded from the system
// directory) over one session.
#include "platform/win32/win32_support.h"

#include <winhttp.h>

#include <cwchar>
#include <cwctype>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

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
  BOOL(WINAPI* queryAuthSchemes)(HINTERNET, LPDWORD, LPDWORD, LPDWORD) = nullptr;
  BOOL(WINAPI* setOption)(HINTERNET, DWORD, LPVOID, DWORD) = nullptr;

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
           BindProc(module, "WinHttpCloseHandle", closeHandle) &&
           BindProc(module, "WinHttpQueryAuthSchemes", queryAuthSchemes) &&
           BindProc(module, "WinHttpSetOption", setOption);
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

// A header's text (e.g. WINHTTP_QUERY_STATUS_TEXT, WINHTTP_QUERY_LOCATION); "" when absent.
std::wstring HeaderText(const HttpApi& api, HINTERNET request, DWORD infoLevel) {
  DWORD size = 0;
  api.queryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                   &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.queryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                        WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::wstring StatusText(const HttpApi& api, HINTERNET request) {
  return HeaderText(api, request, WINHTTP_QUERY_STATUS_TEXT);
}

// An address as WinHTTP's connect and request take it: server, port, whether it is secure, and
// the path with its query ("/" when the address has none).
struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path;
};

// False, with the system's error pending, when WinHTTP cannot split the address.
bool SplitUrl(const HttpApi& api, const std::wstring& url, UrlParts* out) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  out->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out->port = parts.nPort;
  out->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out->path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) out->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out->path.empty()) out->path = L"/";
  return true;
}

}  // namespace

// ---- Sending one GET: credentials kept to their origin, redirects followed here.
namespace {

// The scheme to answer a 401 with, among those the server offers: Negotiate, then NTLM, then
// Basic; 0 when none of them is offered.
DWORD ChooseScheme(DWORD offered) {
  for (DWORD scheme : {static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NEGOTIATE),
                       static_cast<DWORD>(WINHTTP_AUTH_SCHEME_NTLM),
                       static_cast<DWORD>(WINHTTP_AUTH_SCHEME_BASIC)}) {
    if (offered & scheme) return scheme;
  }
  return 0;
}

// Reads the rest of a body and drops it, so that the connection can carry the next request.
bool Drain(const HttpApi& api, HINTERNET request, DWORD* error) {
  char buffer[16 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!api.readData(request, buffer, sizeof buffer, &read)) {
      *error = ::GetLastError();
      return false;
    }
    if (read == 0) return true;
  }
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Scheme, host and port: what credentials are given for.
std::wstring OriginOf(const UrlParts& address) {
  return std::wstring(address.secure ? L"https://" : L"http://") + Lower(address.host) + L":" +
         std::to_wstring(address.port);
}

// The address a Location header names, taken relative to the address that answered.
std::wstring ResolveLocation(const UrlParts& from, const std::wstring& location) {
  const std::wstring lower = Lower(location.substr(0, 8));
  if (lower.starts_with(L"http://") || lower.starts_with(L"https://")) return location;
  const std::wstring scheme = from.secure ? L"https:" : L"http:";
  if (location.starts_with(L"//")) return scheme + location;
  const std::wstring server = scheme + L"//" + from.host + L":" + std::to_wstring(from.port);
  if (location.starts_with(L"/")) return server + location;
  std::wstring folder = from.path.substr(0, from.path.find(L'?'));
  folder = folder.substr(0, folder.rfind(L'/') + 1);
  return server + (folder.empty() ? L"/" : folder) + location;
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

// Where a request's connection comes from: one per call, or the session's kept-alive ones.
class Connections {
 public:
  virtual ~Connections() = default;
  // Null with *error on failure.
  virtual HINTERNET For(const UrlParts& address, DWORD* error) = 0;
};

// GET `url`; on success *request holds the final answer with its headers received. Credentials
// go only to the origin of `url`: after its 401, or with the first send where that origin asked
// for Basic before (`basicOrigins`, remembered across the calls of a session).
bool SendGet(const HttpApi& api, Connections& connections, const std::wstring& url,
             const std::wstring& user, const std::wstring& password, DWORD extraFlags,
             std::set<std::wstring>& basicOrigins, std::unique_ptr<HttpScoped>* request,
             DWORD* status, DWORD* error) {
  UrlParts address;
  if (!SplitUrl(api, url, &address)) {
    *error = ::GetLastError();
    return false;
  }
  const std::wstring credentialOrigin = OriginOf(address);
  for (int hop = 0;; ++hop) {
    HINTERNET connection = connections.For(address, error);
    if (!connection) return false;
    DWORD flags = extraFlags | (address.secure ? WINHTTP_FLAG_SECURE : 0);
    auto opened = std::make_unique<HttpScoped>(
        api, api.openRequest(connection, L"GET", address.path.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!*opened) {
      *error = ::GetLastError();
      return false;
    }
    HINTERNET handle = opened->get();
    // WinHTTP would follow a redirect to another server with what it holds for this one.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!api.setOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      *error = ::GetLastError();
      return false;
    }
    const std::wstring origin = OriginOf(address);
    const bool withCredentials = !user.empty() && origin == credentialOrigin;
    DWORD answeredWith = 0;
    if (withCredentials && basicOrigins.contains(origin)) {
      if (!api.setCredentials(handle, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                              user.c_str(), password.c_str(), nullptr)) {
        *error = ::GetLastError();
        return false;
      }
      answeredWith = WINHTTP_AUTH_SCHEME_BASIC;
    }
    if (!SendAndReceive(api, handle, status, error)) return false;
    for (int round = 0; withCredentials && *status == HTTP_STATUS_DENIED && round < 3; ++round) {
      DWORD supported = 0, first = 0, target = 0;
      if (!api.queryAuthSchemes(handle, &supported, &first, &target)) break;
      const DWORD scheme = ChooseScheme(supported);
      // The same scheme refused twice: the credentials are wrong, the 401 is the answer.
      if (scheme == 0 || scheme == answeredWith) break;
      if (!Drain(api, handle, error)) return false;
      if (!api.setCredentials(handle, target, scheme, user.c_str(), password.c_str(), nullptr)) {
        *error = ::GetLastError();
        return false;
      }
      if (scheme == WINHTTP_AUTH_SCHEME_BASIC) basicOrigins.insert(origin);
      answeredWith = scheme;
      if (!SendAndReceive(api, handle, status, error)) return false;
    }
    if (IsRedirect(*status) && hop < kMaxRedirects) {
      const std::wstring location = HeaderText(api, handle, WINHTTP_QUERY_LOCATION);
      UrlParts next;
      if (!location.empty() && SplitUrl(api, ResolveLocation(address, location), &next) &&
          (next.secure || !address.secure)) {
        if (!Drain(api, handle, error)) return false;
        address = std::move(next);
        continue;
      }
    }
    *request = std::move(opened);
    return true;
  }
}

// A connection per server for one call, closed with it.
class CallConnections final : public Connections {
 public:
  CallConnections(const HttpApi& api, HINTERNET session) : api_(api), session_(session) {}
  ~CallConnections() override {
    for (auto& entry : open_) api_.closeHandle(entry.second);
  }
  HINTERNET For(const UrlParts& address, DWORD* error) override {
    const std::wstring key = address.host + L":" + std::to_wstring(address.port);
    for (const auto& entry : open_)
      if (entry.first == key) return entry.second;
    HINTERNET connection = api_.connect(session_, address.host.c_str(), address.port, 0);
    if (!connection) {
      *error = ::GetLastError();
      return nullptr;
    }
    open_.emplace_back(key, connection);
    return connection;
  }

 private:
  const HttpApi& api_;
  HINTERNET session_;
  std::vector<std::pair<std::wstring, HINTERNET>> open_;
};

}  // namespace

Result<HttpAnswer> Win32Network::Get(const std::wstring& url, const std::wstring& user,
                                     const std::wstring& password) {
  Library& lib = *library_;
  if (!lib.Ready()) return lib.Fail(lib.loadError);
  const HttpApi& api = lib.api;
  DWORD error = 0;
  HINTERNET session = lib.Session(&error);
  if (!session) return lib.Fail(error);

  CallConnections connections(api, session);
  std::set<std::wstring> basicOrigins;  // one call: Basic only after the server asked
  std::unique_ptr<HttpScoped> request;
  DWORD status = 0;
  if (!SendGet(api, connections, url, user, password, 0, basicOrigins, &request, &status,
               &error))
    return lib.Fail(error);
  HttpAnswer answer;
  answer.status = status;
  answer.statusText = StatusText(api, request->get());
  if (!ReadBody(api, request->get(), &answer.body, &error)) return lib.Fail(error);
  return Result<HttpAnswer>::Of(std::move(answer));
}

// ---- One session for a whole download: connections kept alive, bodies streamed.
class Win32Network::Session final : public WebSession, private Connections {
 public:
  Session(Library& library, HINTERNET session) : lib_(library), session_(session) {}
  ~Session() override {
    for (auto& entry : connections_) lib_.api.closeHandle(entry.second);
    lib_.api.closeHandle(session_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Result<HttpStatusLine> Get(const std::wstring& url, const std::wstring& user,
                             const std::wstring& password, WebBodySink& sink) override;

 private:
  // One connection per server and port for the whole session; WinHTTP keeps its socket alive.
  HINTERNET For(const UrlParts& address, DWORD* error) override {
    const std::wstring key = address.host + L":" + std::to_wstring(address.port);
    for (const auto& entry : connections_)
      if (entry.first == key) return entry.second;
    HINTERNET connection = lib_.api.connect(session_, address.host.c_str(), address.port, 0);
    if (!connection) {
      *error = ::GetLastError();
      return nullptr;
    }
    connections_.emplace_back(key, connection);
    return connection;
  }
  Result<HttpStatusLine> Fail(DWORD code) const {
    Result<HttpAnswer> failed = lib_.Fail(code);
    return Result<HttpStatusLine>::Fail(failed.error);
  }
  Library& lib_;
  HINTERNET session_;
  std::vector<std::pair<std::wstring, HINTERNET>> connections_;  // "host:port" -> connection
  std::set<std::wstring> basicOrigins_;  // origins that asked for Basic in this session
};

Result<std::unique_ptr<WebSession>> Win32Network::OpenSession() {
  using R = Result<std::unique_ptr<WebSession>>;
  Library& lib = *library_;
  if (!lib.Ready()) return R::Fail(lib.Fail(lib.loadError).error);
  HINTERNET session = lib.api.open(L"Mendrel/6.1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session)
    session = lib.api.open(L"Mendrel/6.1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return R::Fail(lib.Fail(::GetLastError()).error);
  return R::Of(std::make_unique<Session>(lib, session));
}

Result<HttpStatusLine> Win32Network::Session::Get(const std::wstring& url,
                                                  const std::wstring& user,
                                                  const std::wstring& password,
                                                  WebBodySink& sink) {
  const HttpApi& api = lib_.api;
  std::unique_ptr<HttpScoped> request;
  DWORD status = 0, error = 0;
  if (!SendGet(api, *this, url, user, password,
               WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY, basicOrigins_,
               &request, &status, &error))
    return Fail(error);

  HttpStatusLine line{status, StatusText(api, request->get())};
  if (status != HTTP_STATUS_OK) {
    if (!Drain(api, request->get(), &error)) return Fail(error);
    return Result<HttpStatusLine>::Of(std::move(line));
  }
  // The announced length, when there is one: told to the sink first, and a body that ends
  // before it was cut short.
  const std::wstring lengthText = HeaderText(api, request->get(), WINHTTP_QUERY_CONTENT_LENGTH);
  unsigned long long announced = 0;
  bool hasLength = false;
  if (!lengthText.empty()) {
    wchar_t* end = nullptr;
    announced = std::wcstoull(lengthText.c_str(), &end, 10);
    hasLength = end != lengthText.c_str();
  }
  if (hasLength) {
    if (Status accepted = sink.Announce(announced); !accepted)
      return Result<HttpStatusLine>::Fail(accepted.error);
  }
  std::vector<char> buffer(64 * 1024);
  unsigned long long received = 0;
  for (;;) {
    DWORD read = 0;
    if (!api.readData(request->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      return Fail(::GetLastError());
    if (read == 0) break;
    received += read;
    if (Status written = sink.Write(std::string_view(buffer.data(), read)); !written)
      return Result<HttpStatusLine>::Fail(written.error);
  }
  if (hasLength && received < announced) return Fail(ERROR_WINHTTP_CONNECTION_ERROR);
  return Result<HttpStatusLine>::Of(std::move(line));
}

}  // namespace repair
