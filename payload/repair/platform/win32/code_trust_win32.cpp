// Win32 only: the Files role's trust check of fetched code (WinVerifyTrust from wintrust.dll,
// the signer's name from crypt32.dll, both loaded from the system directory) and the free space
// of a volume.
#include "platform/win32/win32_support.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace repair {
namespace {

struct TrustApi {
  LONG(WINAPI* verify)(HWND, GUID*, LPVOID) = nullptr;
  CRYPT_PROVIDER_DATA*(WINAPI* provData)(HANDLE) = nullptr;
  CRYPT_PROVIDER_SGNR*(WINAPI* provSigner)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD) = nullptr;
  DWORD(WINAPI* nameString)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD) = nullptr;
  DWORD loadError = 0;
  bool ready = false;

  TrustApi() {
    HMODULE wintrust = LoadSystemLibrary(L"wintrust.dll", &loadError);
    HMODULE crypt32 = wintrust ? LoadSystemLibrary(L"crypt32.dll", &loadError) : nullptr;
    if (!crypt32) return;
    ready = BindProc(wintrust, "WinVerifyTrust", verify) &&
            BindProc(wintrust, "WTHelperProvDataFromStateData", provData) &&
            BindProc(wintrust, "WTHelperGetProvSignerFromChain", provSigner) &&
            BindProc(crypt32, "CertGetNameStringW", nameString);
    if (!ready) loadError = ::GetLastError();
  }
};

const TrustApi& Api() {
  static const TrustApi api;
  return api;
}

// The trust result as the seam gives it: an HRESULT with the system's text for it.
Result<std::wstring> TrustFailure(LONG result) {
  return Result<std::wstring>::Fail(static_cast<std::int32_t>(result),
                                    MessageText(static_cast<DWORD>(result)));
}

// The subject's common name of the leaf signer held by the verified state; "" when none.
std::wstring LeafSignerName(const TrustApi& api, HANDLE state) {
  CRYPT_PROVIDER_DATA* data = api.provData(state);
  if (!data) return {};
  CRYPT_PROVIDER_SGNR* signer = api.provSigner(data, 0, FALSE, 0);
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
      !signer->pasCertChain[0].pCert)
    return {};
  PCCERT_CONTEXT leaf = signer->pasCertChain[0].pCert;
  char oid[] = szOID_COMMON_NAME;
  const DWORD size = api.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  api.nameString(leaf, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
  name.resize(size - 1);
  return name;
}

}  // namespace

Result<std::wstring> Win32Files::TrustedSigner(const std::wstring& path) {
  const TrustApi& api = Api();
  if (!api.ready) return FailResult<std::wstring>(api.loadError);
  // The file is opened here and verified through this handle, so that what is checked is what
  // was opened; its open error (a missing file) is reported as such.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailResult<std::wstring>(::GetLastError());

  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  fileInfo.hFile = file.get();
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  // No revocation flag of our own: the trust provider checks revocation as the system's
  // software-publishing policy says.
  trust.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &fileInfo;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window: no interaction with a user, ever.
  const LONG verified = api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  std::wstring signer;
  if (verified == ERROR_SUCCESS) signer = LeafSignerName(api, trust.hWVTStateData);
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  if (verified != ERROR_SUCCESS) return TrustFailure(verified);
  // A verified signature whose signer has no name cannot be the maker's.
  if (signer.empty()) return TrustFailure(static_cast<LONG>(TRUST_E_NO_SIGNER_CERT));
  return Result<std::wstring>::Of(std::move(signer));
}

Result<std::uint64_t> Win32Files::FreeSpace(const std::wstring& path) {
  ULARGE_INTEGER available{}, total{}, free{};
  std::wstring folder = path;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free))
    return FailResult<std::uint64_t>(::GetLastError());
  return Result<std::uint64_t>::Of(available.QuadPart);
}

}  // namespace repair
