// Win32 only: the UpdateClient role, the auto-update client's COM automation object.
#include "platform/win32/win32_support.h"

#include <oleauto.h>

#include <utility>

namespace repair {
namespace {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (object_) object_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  T** receive() { return &object_; }
  void** receiveVoid() { return reinterpret_cast<void**>(&object_); }

 private:
  T* object_ = nullptr;
};

// The system's text for an error code (from `module`'s message table first when given), without

// COM for the calling thread, for as long as the scope lives.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // A thread already in another apartment model can still make the call.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

std::wstring TakeBstr(BSTR& text) {
  std::wstring value = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
  ::SysFreeString(text);
  text = nullptr;
  return value;
}

// The description that the failing object left for this thread, if any.
std::wstring ErrorInfoDescription() {
  ComRef<IErrorInfo> info;
  if (::GetErrorInfo(0, info.receive()) != S_OK || !info.get()) return {};
  BSTR description = nullptr;
  if (FAILED(info->GetDescription(&description))) return {};
  return TakeBstr(description);
}

Status ComFailure(HRESULT hr, std::wstring description = {}) {
  if (description.empty()) description = ErrorInfoDescription();
  if (description.empty()) description = MessageText(static_cast<DWORD>(hr));
  return Status::Fail(static_cast<std::int32_t>(hr), std::move(description));
}

}  // namespace

Status Win32UpdateClient::UpdateNow(std::int32_t first, std::int32_t second) {
  ComScope com;
  if (!com.usable()) return ComFailure(com.result());
  ::SetErrorInfo(0, nullptr);  // no description left over from earlier calls

  CLSID clsid{};
  if (HRESULT hr = ::CLSIDFromProgID(L"Ambrixon.ClientUpdate", &clsid); FAILED(hr))
    return ComFailure(hr);
  ComRef<IDispatch> client;
  if (HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IDispatch, client.receiveVoid());
      FAILED(hr))
    return ComFailure(hr);

  wchar_t methodName[] = L"UpdateNow";
  LPOLESTR names[] = {methodName};
  DISPID method = 0;
  if (HRESULT hr = client->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &method);
      FAILED(hr))
    return ComFailure(hr);

  // DISPPARAMS lists the arguments last to first.
  VARIANT arguments[2];
  ::VariantInit(&arguments[0]);
  ::VariantInit(&arguments[1]);
  V_VT(&arguments[0]) = VT_I4;
  V_I4(&arguments[0]) = second;
  V_VT(&arguments[1]) = VT_I4;
  V_I4(&arguments[1]) = first;
  DISPPARAMS parameters{arguments, nullptr, 2, 0};
  VARIANT result;
  ::VariantInit(&result);
  EXCEPINFO exception{};
  UINT badArgument = 0;
  ::SetErrorInfo(0, nullptr);
  HRESULT hr = client->Invoke(method, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                              &result, &exception, &badArgument);
  ::VariantClear(&result);
  if (SUCCEEDED(hr)) return Status::Ok();
  if (hr != DISP_E_EXCEPTION) return ComFailure(hr);

  if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
  std::wstring description = TakeBstr(exception.bstrDescription);
  TakeBstr(exception.bstrSource);
  TakeBstr(exception.bstrHelpFile);
  HRESULT reported = exception.scode != 0 ? exception.scode
                     : exception.wCode != 0 ? static_cast<HRESULT>(exception.wCode)
                                            : hr;
  return ComFailure(reported, std::move(description));
}

}  // namespace repair
