// The program's own short texts for errors that come without a description.
#include "text/error_text.h"

#include <algorithm>
#include <iterator>

namespace repair {
namespace {

struct OwnText {
  std::uint32_t code;
  const wchar_t* text;
};

// Windows (Win32) error codes, WinHTTP's among them (from 12001), in ascending order.
constexpr OwnText kWin32Texts[] = {
    {2, L"The file was not found."},
    {3, L"The path was not found."},
    {5, L"Access was denied."},
    {32, L"The file is in use by another process."},
    {53, L"The network path was not found."},
    {80, L"The file already exists."},
    {1060, L"The service does not exist."},
    {1722, L"The RPC server is unavailable."},
    {12001, L"WinHTTP could not allocate another handle."},
    {12002, L"The request timed out."},
    {12004, L"WinHTTP met an internal error."},
    {12005, L"The address is not valid."},
    {12006, L"The address does not begin with http:// or https://."},
    {12007, L"The server name could not be resolved."},
    {12009, L"A WinHTTP option is not valid."},
    {12011, L"A WinHTTP option cannot be set."},
    {12012, L"WinHTTP has been shut down."},
    {12015, L"The login to the server failed."},
    {12017, L"The request was cancelled."},
    {12018, L"The WinHTTP handle is of the wrong type."},
    {12019, L"The WinHTTP handle is in the wrong state."},
    {12029, L"No connection could be made to the server."},
    {12030, L"The connection to the server was ended or reset."},
    {12032, L"The request must be sent again."},
    {12037, L"The server's certificate has expired or is not yet valid."},
    {12038, L"The server's certificate was issued for another name."},
    {12044, L"The server asks for a client certificate."},
    {12045, L"The server's certificate comes from an authority that is not trusted."},
    {12057, L"The server's certificate could not be checked for revocation."},
    {12150, L"The answer has no such header."},
    {12152, L"The server's answer could not be understood."},
    {12153, L"A header is not valid."},
    {12156, L"The server's redirection could not be followed."},
    {12157, L"No secure channel could be set up with the server."},
    {12166, L"The proxy auto-configuration script has an error."},
    {12167, L"The proxy auto-configuration script could not be downloaded."},
    {12169, L"The server's certificate is not valid."},
    {12170, L"The server's certificate has been revoked."},
    {12172, L"WinHTTP is not initialised."},
    {12175, L"The secure connection to the server failed."},
    {12178, L"The proxy auto-configuration service failed."},
    {12179, L"The server's certificate is not meant for server authentication."},
    {12180, L"No proxy could be found automatically."},
    {12181, L"The answer has too many headers."},
    {12182, L"The answer's headers are too large."},
};

// COM results that are not Win32 codes, in ascending order of their 32-bit form.
constexpr OwnText kComTexts[] = {
    {0x80004001u, L"The operation is not implemented."},
    {0x80004002u, L"The object does not offer the interface asked for."},
    {0x80004005u, L"Unspecified failure."},
    {0x800401F3u, L"The class name is not registered."},
    {0x80092010u, L"The signer's certificate has been revoked."},
    {0x80092012u, L"The revocation of the signer's certificate could not be checked."},
    {0x80096010u, L"The file was changed after it was signed."},
    {0x800B0004u, L"The file's signature is not trusted."},
    {0x800B0100u, L"The file carries no signature."},
    {0x800B0101u, L"The signer's certificate has expired or is not yet valid."},
    {0x800B0109u, L"The signer's certificate chains to a root that is not trusted."},
    {0x800B010Au, L"The signer's certificate chain could not be built to a trusted root."},
    {0x800B010Cu, L"The signer's certificate has been revoked."},
    {0x800B0111u, L"The signature's publisher is not trusted."},
};

constexpr bool Ascending(const OwnText* begin, const OwnText* end) {
  return std::is_sorted(begin, end, [](const OwnText& a, const OwnText& b) { return a.code < b.code; });
}
static_assert(Ascending(std::begin(kWin32Texts), std::end(kWin32Texts)));
static_assert(Ascending(std::begin(kComTexts), std::end(kComTexts)));

const wchar_t* Find(const OwnText* begin, const OwnText* end, std::uint32_t code) {
  const OwnText* at =
      std::lower_bound(begin, end, code, [](const OwnText& t, std::uint32_t c) { return t.code < c; });
  return at != end && at->code == code ? at->text : nullptr;
}

bool IsBlank(const std::wstring& text) {
  return text.find_first_not_of(L" \t\r\n") == std::wstring::npos;
}

}  // namespace

std::wstring DescribeError(std::int32_t number, const std::wstring& systemText) {
  if (!IsBlank(systemText)) return systemText;
  const auto code = static_cast<std::uint32_t>(number);
  const wchar_t* text = nullptr;
  if ((code & 0xFFFF0000u) == 0x80070000u) {  // an HRESULT that carries a Win32 code
    text = Find(std::begin(kWin32Texts), std::end(kWin32Texts), code & 0xFFFFu);
  } else if (number >= 0) {
    text = Find(std::begin(kWin32Texts), std::end(kWin32Texts), code);
  } else {
    text = Find(std::begin(kComTexts), std::end(kComTexts), code);
  }
  if (text) return text;
  return L"No description is available for this error.";
}

std::wstring DescribeHttpStatus(std::uint32_t status, const std::wstring& statusText) {
  if (!IsBlank(statusText)) return statusText;
  static constexpr OwnText kPhrases[] = {
      {400, L"Bad Request"},          {401, L"Unauthorized"},
      {403, L"Forbidden"},            {404, L"Not Found"},
      {405, L"Method Not Allowed"},   {407, L"Proxy Authentication Required"},
      {408, L"Request Timeout"},      {410, L"Gone"},
      {429, L"Too Many Requests"},    {500, L"Internal Server Error"},
      {501, L"Not Implemented"},      {502, L"Bad Gateway"},
      {503, L"Service Unavailable"},  {504, L"Gateway Timeout"},
  };
  static_assert(Ascending(std::begin(kPhrases), std::end(kPhrases)));
  if (const wchar_t* phrase = Find(std::begin(kPhrases), std::end(kPhrases), status)) return phrase;
  return L"The server sent no status text.";
}

}  // namespace repair
