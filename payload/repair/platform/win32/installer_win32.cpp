// Win32 only: the Installer role, Windows Installer product queries through msi.dll loaded from
// the system directory.
#include "platform/win32/win32_support.h"

#include <utility>

namespace repair {
struct Win32Installer::Library {
  bool tried = false;
  DWORD loadError = 0;
  HMODULE module = nullptr;
  UINT(WINAPI* enumProducts)(DWORD, LPWSTR) = nullptr;
  UINT(WINAPI* productInfo)(LPCWSTR, LPCWSTR, LPWSTR, DWORD*) = nullptr;

  // True when msi.dll and both entry points are there; else loadError says why.
  bool Ready() {
    if (!tried) {
      tried = true;
      module = LoadSystemLibrary(L"msi.dll", &loadError);
      if (module && (!BindProc(module, "MsiEnumProductsW", enumProducts) ||
                     !BindProc(module, "MsiGetProductInfoW", productInfo)))
        loadError = ::GetLastError();
    }
    return enumProducts && productInfo;
  }
};

Win32Installer::Win32Installer() : library_(std::make_unique<Library>()) {}
Win32Installer::~Win32Installer() = default;

Result<std::vector<std::wstring>> Win32Installer::EnumProducts() {
  using R = Result<std::vector<std::wstring>>;
  if (!library_->Ready()) return FailResult<std::vector<std::wstring>>(library_->loadError);
  std::vector<std::wstring> codes;
  for (DWORD index = 0;; ++index) {
    wchar_t code[39] = {};  // "{GUID}" and its terminator
    UINT rc = library_->enumProducts(index, code);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return FailResult<std::vector<std::wstring>>(rc);
    codes.emplace_back(code);
  }
  return R::Of(std::move(codes));
}

Result<std::wstring> Win32Installer::ProductInfo(const std::wstring& productCode,
                                                 const std::wstring& property) {
  if (!library_->Ready()) return FailResult<std::wstring>(library_->loadError);
  std::wstring value(128, L'\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(value.size());
    UINT rc = library_->productInfo(productCode.c_str(), property.c_str(), value.data(), &length);
    if (rc == ERROR_MORE_DATA) {  // length is the text's length, without its terminator
      value.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::wstring>(rc);
    value.resize(length);
    return Result<std::wstring>::Of(std::move(value));
  }
}

}  // namespace repair
