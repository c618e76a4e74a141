// What the web fetch needs from the HTTP client: GET requests over one session whose
// connection is kept alive and reused for the list and every file, bodies streamed to a sink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_store.h"

namespace repair {

// Credentials sent with every request of a download; an empty user name sends none.
struct HttpCredentials {
  std::wstring user;
  std::wstring password;
};

// Where the body of an answer goes, piece by piece as it arrives.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // A failed write ends the transfer; Get then returns this error.
  virtual Status Write(std::string_view bytes) = 0;
};

struct HttpReply {
  std::uint32_t status = 0;  // e.g. 200, 304, 401, 404
  std::wstring statusText;   // e.g. "OK"
};

class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // GET `url` (sent as given: a doubled slash stays, nothing is escaped again) on the session's
  // kept-alive connection to the url's server; a new connection only for another server or
  // after the server closed it. With a user name, the credentials answer the server's
  // challenge: Basic, and NTLM or Negotiate where the server asks for them. Redirects are
  // followed as WinHTTP does by default (never from https to http); no conditional or cache
  // headers are sent, so an answer 304 reaches the caller as it is.
  //
  // Only the body of a 200 answer is passed to `sink`; other bodies are read and dropped. A
  // failure to connect, send or receive (also a body cut short before its announced length or
  // end) is an error: the WinHTTP or Win32 error code as an HRESULT (0x80072EFE for a
  // connection closed early), as the request objects report it.
  virtual Result<HttpReply> Get(const std::wstring& url, const HttpCredentials& credentials,
                                  HttpBodySink& sink) = 0;
};

}  // namespace repair
