// The Win32 backend of the repair program's seam: Windows-only code, the one place besides the
// console entry that includes <windows.h>. Functions follow the order of repair_platform.h.
#include "platform/repair_platform_win32.h"

#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace repair {
namespace {

// ---------------------------------------------------------------------------------------------
// Handle owners and error texts shared by the roles.

template <typename Traits>
class Scoped {
 public:
  using Handle = typename Traits::Handle;
  // A default-constructed owner holds the traits' empty value, so its destructor closes nothing.
  Scoped() = default;
  explicit Scoped(Handle handle) : handle_(handle) {}
  ~Scoped() { Reset(); }
  // The source is left holding the empty value, so only one owner ever closes the handle.
  Scoped(Scoped&& other) noexcept : handle_(std::exchange(other.handle_, Traits::Empty())) {}
  // Reset runs before the new handle is taken so the old handle is closed rather than dropped. The
  // self-check stops an object from closing the very handle it is about to keep.
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Traits::Empty());
    }
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  Handle get() const { return handle_; }
  // After release the caller owns the handle and must close it; this owner is left empty and will
  // not touch it.
  Handle release() { return std::exchange(handle_, Traits::Empty()); }
  // "Empty" depends on the traits: INVALID_HANDLE_VALUE for files and searches, nullptr for keys,
  // services and processes. Testing against the wrong one would treat a failed open as a live
  // handle.
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  // Only a non-empty handle is closed, and the field is emptied afterwards, so calling Reset
  // twice, or Reset followed by the destructor, closes once.
  void Reset() {
    if (*this) Traits::Close(handle_);
    handle_ = Traits::Empty();
  }

 private:
  Handle handle_ = Traits::Empty();
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE rather than null, which is why that is the
// empty value here.
struct FileTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};
// Search handles must be closed with FindClose, not CloseHandle, so they get their own traits
// despite sharing the HANDLE type and empty value with files.
struct FindTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::FindClose(h); }
};
struct KeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::RegCloseKey(h); }
};
// Used both for the service control manager handle and for the service handles opened through it.
struct ServiceTraits {
  using Handle = SC_HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::CloseServiceHandle(h); }
};

using ScopedFile = Scoped<FileTraits>;
using ScopedFind = Scoped<FindTraits>;
using ScopedKey = Scoped<KeyTraits>;
using ScopedService = Scoped<ServiceTraits>;

// Owns one COM reference and releases it on destruction. Copying is deleted so the same pointer is
// never released twice. receive and receiveVoid hand out the pointer's address for out-parameter
// calls that store a new reference there.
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
// the line end and spaces that the message tables put after it.
std::wstring MessageText(DWORD code, HMODULE module = nullptr) {
  // ALLOCATE_BUFFER makes FormatMessageW allocate the text and store its address through the
  // argument, hence &buffer cast to LPWSTR. IGNORE_INSERTS leaves %1-style placeholders as they
  // are instead of reading missing arguments.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  // With both FROM_HMODULE and FROM_SYSTEM set, the module's message table is searched first and
  // the system's second.
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  LPWSTR buffer = nullptr;
  DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                  nullptr);
  std::wstring text;
  // When no message is found, length is 0 and the text stays empty, so callers get a failure with
  // an empty description.
  if (length && buffer) text.assign(buffer, length);
  if (buffer) ::LocalFree(buffer);
  // For example, "Access is denied.\r\n" comes back as "Access is denied.".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  return text;
}

// The bits are kept and only the type changes, so codes above INT32_MAX, such as HRESULTs with the
// high bit set, become negative numbers.
std::int32_t ErrorNumber(DWORD code) { return static_cast<std::int32_t>(code); }

Status FailStatus(DWORD code, HMODULE module = nullptr) {
  return Status::Fail(ErrorNumber(code), MessageText(code, module));
}

template <typename T>
Result<T> FailResult(DWORD code, HMODULE module = nullptr) {
  return Result<T>::Fail(ErrorNumber(code), MessageText(code, module));
}

// GetProcAddress into a typed pointer (through the generic function type, which the compiler
// accepts as a cast to any other).
template <typename Fn>
bool Bind(HMODULE module, const char* name, Fn& fn) {
  // GetProcAddress returns null for a missing export and leaves the reason in GetLastError, which
  // the library loaders read right after a failed Bind.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  return fn != nullptr;
}

// GetSystemDirectoryW returns the copied length without the terminator, or the needed size
// including the terminator when the buffer is short. A result larger than the buffer therefore
// means one retry at that size.
std::wstring SystemDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  if (length > path.size()) {
    path.resize(length);
    length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  }
  // Trims the unused zeros, including the terminator after a retry. A failed call returns 0, which
  // leaves an empty string.
  path.resize(length);
  return path;
}

// Loads a DLL from the system directory only: the work directory that the program runs in is
// writable by its user, so the ordinary search could pick up a planted copy there. The library
// stays loaded until the process ends: its own worker threads (WinHTTP's) can outlive every
// handle, and unloading it beneath them breaks later loads.
HMODULE LoadSystemLibrary(const wchar_t* name, DWORD* error) {
  // LOAD_LIBRARY_SEARCH_SYSTEM32 confines the search for the DLL and its dependencies to the
  // system folder.
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module) return module;
  // Systems without the restricted-search flags reject them: name the file in full instead, and
  // let its own dependencies resolve from the same folder.
  std::wstring path = SystemDirectory() + L"\\" + name;
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the full path's folder the start of the dependency search.
  // *error is written only when this second attempt fails as well.
  module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) *error = ::GetLastError();
  return module;
}

// ---------------------------------------------------------------------------------------------
// Registry

REGSAM ViewFlag(RegistryView view) {
  // Any view other than k32 selects the 64-bit registry view.
  return view == RegistryView::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Opens read-only under HKEY_LOCAL_MACHINE. out is replaced only on success, and the raw code is
// returned so callers can pass it straight to FailResult.
LONG OpenMachineKey(const std::wstring& key, RegistryView view, ScopedKey& out) {
  HKEY handle = nullptr;
  LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | ViewFlag(view),
                            &handle);
  if (rc == ERROR_SUCCESS) out = ScopedKey(handle);
  return rc;
}

// Only plain and expandable strings count. Multi-strings, numbers and binary data are rejected or
// skipped by the callers.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Registry string data as stored: up to the first terminating zero, or all of it when the writer
// left the terminator out.
std::wstring StringFromData(const BYTE* data, DWORD size) {
  // size is in bytes, so an odd trailing byte is dropped: 11 bytes give 5 characters.
  const auto* chars = reinterpret_cast<const wchar_t*>(data);
  std::size_t count = size / sizeof(wchar_t);
  // Stops at the first zero; when there is none, the whole range becomes the string.
  return std::wstring(chars, std::find(chars, chars + count, L'\0'));
}

}  // namespace

Result<std::wstring> Win32Registry::ReadString(const std::wstring& key,
                                               const std::wstring& valueName,
                                               RegistryView view) {
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<std::wstring>(rc);
  // 512 bytes covers most values in one call; longer ones take the retry below.
  std::vector<BYTE> data(512);
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = ::RegQueryValueExW(handle.get(), valueName.c_str(), nullptr, &type, data.data(),
                                 &size);
    // On ERROR_MORE_DATA, size holds the byte count the value needs. The buffer grows to that size
    // plus one character, and the loop repeats if the value grew again in between.
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::wstring>(rc);
    // A value that exists but is not a string, such as a DWORD, fails with ERROR_UNSUPPORTED_TYPE
    // instead of being converted.
    if (!IsStringType(type)) return FailResult<std::wstring>(ERROR_UNSUPPORTED_TYPE);
    // On success size is the number of bytes actually stored, which may be less than the buffer.
    return Result<std::wstring>::Of(StringFromData(data.data(), size));
  }
}

Result<std::vector<std::wstring>> Win32Registry::EnumSubkeys(const std::wstring& key,
                                                             RegistryView view) {
  using R = Result<std::vector<std::wstring>>;
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<std::vector<std::wstring>>(rc);
  std::vector<std::wstring> names;
  // Starting at 256 characters fits any key name at the first try. The doubling below only guards
  // against a short first buffer.
  std::vector<wchar_t> name(256);  // a key name has at most 255 characters
  DWORD index = 0;
  for (;;) {
    // length goes in as the buffer's capacity, including room for the terminator, and comes back
    // as the name's length without it.
    DWORD length = static_cast<DWORD>(name.size());
    LONG rc = ::RegEnumKeyExW(handle.get(), index, name.data(), &length, nullptr, nullptr,
                              nullptr, nullptr);
    // Indices run from 0 upward, and ERROR_NO_MORE_ITEMS marks the end. An empty key gives an
    // empty list, not a failure.
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // The same index is retried with twice the room, so no name is skipped.
    if (rc == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::vector<std::wstring>>(rc);
    names.emplace_back(name.data(), length);
    // The index advances only after a name has been taken, including when a retry was needed.
    ++index;
  }
  return R::Of(std::move(names));
}

Result<std::vector<std::pair<std::wstring, std::wstring>>> Win32Registry::EnumStringValues(
    const std::wstring& key, RegistryView view) {
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<Pairs>(rc);
  // RegQueryInfoKeyW reports the longest value name in characters (without terminator) and the
  // longest data in bytes, so one pair of buffers fits every value.
  DWORD maxName = 0, maxData = 0;
  if (LONG rc = ::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &maxName, &maxData, nullptr, nullptr);
      rc != ERROR_SUCCESS)
    return FailResult<Pairs>(rc);
  // The +1 is room for the name's terminator, which the reported maximum leaves out.
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + sizeof(wchar_t));
  Pairs values;
  DWORD index = 0;
  for (;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc = ::RegEnumValueW(handle.get(), index, name.data(), &nameLength, nullptr, &type,
                              data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // Both buffers grow because either may be the short one, and the data buffer is made at least
    // as large as the size just reported.
    if (rc == ERROR_MORE_DATA) {  // the key changed since it was measured
      name.resize(name.size() * 2);
      data.resize(std::max<std::size_t>(data.size() * 2, size + sizeof(wchar_t)));
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<Pairs>(rc);
    // Values that are not strings are skipped but still advance the index, so the walk continues
    // past them.
    if (IsStringType(type))
      values.emplace_back(std::wstring(name.data(), nameLength), StringFromData(data.data(), size));
    ++index;
  }
  return Result<Pairs>::Of(std::move(values));
}

// ---------------------------------------------------------------------------------------------
// Services

namespace {

// Opens the service with the given rights; *error is its Win32 error when that fails.
ScopedService OpenNamedService(const std::wstring& name, DWORD rights, DWORD* error) {
  // SC_MANAGER_CONNECT is the only manager right needed to open a service. The manager handle is
  // closed when this function returns, while the service handle is handed back.
  ScopedService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    *error = ::GetLastError();
    // The empty owner signals failure; *error holds the reason.
    return {};
  }
  ScopedService service(::OpenServiceW(manager.get(), name.c_str(), rights));
  // On success *error is left alone, which is why every caller starts it at 0.
  if (!service) *error = ::GetLastError();
  return service;
}

}  // namespace

// A service that does not exist is a normal answer (kNotFound), not a failure. Any other open
// error is returned as a failure.
Result<ServiceState> Win32Services::QueryState(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_QUERY_STATUS, &error);
  if (!service) {
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      return Result<ServiceState>::Of(ServiceState::kNotFound);
    return FailResult<ServiceState>(error);
  }
  // SC_STATUS_PROCESS_INFO requires a SERVICE_STATUS_PROCESS buffer of at least its own size,
  // which is what is passed.
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
    return FailResult<ServiceState>(::GetLastError());
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED: return Result<ServiceState>::Of(ServiceState::kStopped);
    case SERVICE_START_PENDING: return Result<ServiceState>::Of(ServiceState::kStartPending);
    case SERVICE_STOP_PENDING: return Result<ServiceState>::Of(ServiceState::kStopPending);
    case SERVICE_RUNNING: return Result<ServiceState>::Of(ServiceState::kRunning);
    case SERVICE_CONTINUE_PENDING: return Result<ServiceState>::Of(ServiceState::kContinuePending);
    case SERVICE_PAUSE_PENDING: return Result<ServiceState>::Of(ServiceState::kPausePending);
    case SERVICE_PAUSED: return Result<ServiceState>::Of(ServiceState::kPaused);
    // A state outside the seven mapped above fails with ERROR_INVALID_DATA rather than being
    // guessed at.
    default: return FailResult<ServiceState>(ERROR_INVALID_DATA);
  }
}

// Only sends the stop control and returns once it is accepted. It does not wait for the stopped
// state; callers poll QueryState for that.
Status Win32Services::RequestStop(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_STOP, &error);
  if (!service) return FailStatus(error);
  SERVICE_STATUS status{};
  return ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)
             ? Status::Ok()
             : FailStatus(::GetLastError());
}

// Starts the service with no arguments and does not wait for it to be running. A service that is
// already running comes back as a failure carrying that error.
Status Win32Services::RequestStart(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_START, &error);
  if (!service) return FailStatus(error);
  return ::StartServiceW(service.get(), 0, nullptr) ? Status::Ok() : FailStatus(::GetLastError());
}

// ---------------------------------------------------------------------------------------------
// Installer

struct Win32Installer::Library {
  // tried makes the load happen at most once. Later calls reuse the result, including a failed
  // load and its loadError.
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
      // When the load itself fails, LoadSystemLibrary has already set loadError. When an export is
      // missing, the error comes from the failed GetProcAddress.
      if (module && (!Bind(module, "MsiEnumProductsW", enumProducts) ||
                     !Bind(module, "MsiGetProductInfoW", productInfo)))
        loadError = ::GetLastError();
    }
    // Readiness depends on both pointers, so a partial bind where the first export is found and
    // the second is not still reports not ready.
    return enumProducts && productInfo;
  }
};

// The Library object is created here, but msi.dll is loaded only on the first call that needs it.
Win32Installer::Win32Installer() : library_(std::make_unique<Library>()) {}
Win32Installer::~Win32Installer() = default;

Result<std::vector<std::wstring>> Win32Installer::EnumProducts() {
  using R = Result<std::vector<std::wstring>>;
  if (!library_->Ready()) return FailResult<std::vector<std::wstring>>(library_->loadError);
  std::vector<std::wstring> codes;
  // Indices are asked for in order from 0 until ERROR_NO_MORE_ITEMS. Any other code ends the walk
  // and discards the codes gathered so far.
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
  // 128 characters fits most properties. A longer one costs a second call sized from the first.
  std::wstring value(128, L'\0');
  for (;;) {
    // length goes in as the buffer's capacity in characters and comes back as the text's length.
    DWORD length = static_cast<DWORD>(value.size());
    UINT rc = library_->productInfo(productCode.c_str(), property.c_str(), value.data(), &length);
    if (rc == ERROR_MORE_DATA) {  // length is the text's length, without its terminator
      value.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::wstring>(rc);
    // Trims the buffer to the returned length, dropping the terminator and unused room.
    value.resize(length);
    return Result<std::wstring>::Of(std::move(value));
  }
}

// ---------------------------------------------------------------------------------------------
// UpdateClient

namespace {

// COM for the calling thread, for as long as the scope lives.
class ComScope {
 public:
  // COINIT_APARTMENTTHREADED puts the calling thread in a single-threaded apartment. The HRESULT
  // is kept to decide on cleanup and usability.
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // Only a successful initialization, including S_FALSE for a thread already in that apartment,
    // is balanced with CoUninitialize. RPC_E_CHANGED_MODE is not, because that call did not
    // initialize anything.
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

// Copies by SysStringLen so embedded zeros survive, then frees the string and nulls the caller's
// pointer. This lets a string be taken once and discarded without a double free.
std::wstring TakeBstr(BSTR& text) {
  std::wstring value = text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
  ::SysFreeString(text);
  text = nullptr;
  return value;
}

// The description that the failing object left for this thread, if any.
std::wstring ErrorInfoDescription() {
  ComRef<IErrorInfo> info;
  // GetErrorInfo returns S_FALSE with no object when nothing was left for the thread. Taking the
  // object also clears it from the thread.
  if (::GetErrorInfo(0, info.receive()) != S_OK || !info.get()) return {};
  BSTR description = nullptr;
  if (FAILED(info->GetDescription(&description))) return {};
  return TakeBstr(description);
}

// Picks a description in order: the one passed in, then the thread's error object, then the system
// text for the HRESULT.
Status ComFailure(HRESULT hr, std::wstring description = {}) {
  if (description.empty()) description = ErrorInfoDescription();
  if (description.empty()) description = MessageText(static_cast<DWORD>(hr));
  return Status::Fail(static_cast<std::int32_t>(hr), std::move(description));
}

}  // namespace

// Steps in order: join COM, clear stale error info, resolve the ProgID, create the object, look up
// the method's DISPID, then invoke it with two 32-bit integers. Each failing step returns at once
// with its HRESULT.
Status Win32UpdateClient::UpdateNow(std::int32_t first, std::int32_t second) {
  ComScope com;
  if (!com.usable()) return ComFailure(com.result());
  ::SetErrorInfo(0, nullptr);  // no description left over from earlier calls

  CLSID clsid{};
  if (HRESULT hr = ::CLSIDFromProgID(L"Ambrixon.ClientUpdate", &clsid); FAILED(hr))
    return ComFailure(hr);
  ComRef<IDispatch> client;
  // Accepts either an in-process or an out-of-process server, whichever the registration offers.
  if (HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                      IID_IDispatch, client.receiveVoid());
      FAILED(hr))
    return ComFailure(hr);

  // GetIDsOfNames takes a non-const LPOLESTR array, so the name lives in a writable local array
  // rather than a literal.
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
  // With arguments stored last to first, UpdateNow(1, 2) puts 2 in arguments[0] and 1 in
  // arguments[1], and the callee sees (1, 2).
  V_VT(&arguments[0]) = VT_I4;
  V_I4(&arguments[0]) = second;
  V_VT(&arguments[1]) = VT_I4;
  V_I4(&arguments[1]) = first;
  // Two positional arguments and no named ones. The null named-argument array matches the zero
  // count.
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
  // Failures other than an exception raised by the method carry no EXCEPINFO, so the thread's
  // error object or the system text describes them.
  if (hr != DISP_E_EXCEPTION) return ComFailure(hr);

  // Some servers fill EXCEPINFO only on request through pfnDeferredFillIn, so it is called before
  // any field is read.
  if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
  std::wstring description = TakeBstr(exception.bstrDescription);
  // Source and help file are freed unused, so none of the EXCEPINFO strings are left behind.
  TakeBstr(exception.bstrSource);
  TakeBstr(exception.bstrHelpFile);
  // scode is preferred, then wCode, then DISP_E_EXCEPTION itself. For example, scode 0 with wCode
  // 1001 reports the positive HRESULT 1001.
  HRESULT reported = exception.scode != 0 ? exception.scode
                     : exception.wCode != 0 ? static_cast<HRESULT>(exception.wCode)
                                            : hr;
  return ComFailure(reported, std::move(description));
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Returns INVALID_FILE_ATTRIBUTES on any failure, whether the path is missing or unreadable.
DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

Status WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Writes at most 1 MiB per call so the count always fits a DWORD. A 2.5 MiB string goes out as
    // 1 MiB, 1 MiB and 0.5 MiB.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr))
      return FailStatus(::GetLastError());
    // A call that succeeds but writes nothing is turned into ERROR_WRITE_FAULT so the loop cannot
    // spin forever.
    if (written == 0) return FailStatus(ERROR_WRITE_FAULT);
    done += written;
  }
  return Status::Ok();
}

}  // namespace

bool Win32Files::FileExists(const std::wstring& path) {
  DWORD attributes = Attributes(path);
  // Any failure to read attributes, including access denied, counts as not existing.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32Files::FolderExists(const std::wstring& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::vector<FolderEntry>> Win32Files::ListFolder(const std::wstring& path) {
  using R = Result<std::vector<FolderEntry>>;
  std::wstring pattern = path;
  // "C:\data" becomes "C:\data\*" and "C:\" becomes "C:\*", with no doubled separator. An empty
  // path becomes "*", which searches the current folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  ScopedFind search(::FindFirstFileW(pattern.c_str(), &found));
  if (!search) {
    DWORD error = ::GetLastError();
    // A drive's root folder has no "." entry: empty, it yields no match at all.
    if (error == ERROR_FILE_NOT_FOUND && FolderExists(path)) return R::Of(std::move(entries));
    return FailResult<std::vector<FolderEntry>>(error);
  }
  do {
    std::wstring name = found.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileW still runs after a skipped
    // dot entry.
    if (name == L"." || name == L"..") continue;
    // Entries keep the order the search returns them in; no sorting happens here.
    entries.push_back({std::move(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search.get(), &found));
  // FindNextFileW returning false is either the normal end (ERROR_NO_MORE_FILES) or a real
  // failure, which drops the partial list.
  if (DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES)
    return FailResult<std::vector<FolderEntry>>(error);
  return R::Of(std::move(entries));
}

Status Win32Files::CreateFolder(const std::wstring& path) {
  // Creates one level only. A missing parent or an existing folder comes back as a failure with
  // its error.
  return ::CreateDirectoryW(path.c_str(), nullptr) ? Status::Ok() : FailStatus(::GetLastError());
}

Status Win32Files::CopyFileTo(const std::wstring& source, const std::wstring& target,
                            bool overwrite) {
  // CopyFileW's third argument means "fail if it exists", so it is the inverse of overwrite.
  return ::CopyFileW(source.c_str(), target.c_str(), overwrite ? FALSE : TRUE)
             ? Status::Ok()
             : FailStatus(::GetLastError());
}

// DeleteFileW refuses read-only files, so force clears that attribute first. The result of that
// step is not checked; DeleteFileW reports any problem.
Status Win32Files::RemoveFile(const std::wstring& path, bool force) {
  if (force) {
    DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      // If read-only was the only attribute, clearing it leaves 0. FILE_ATTRIBUTE_NORMAL is passed
      // instead in that case.
      DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      ::SetFileAttributesW(path.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
  }
  return ::DeleteFileW(path.c_str()) ? Status::Ok() : FailStatus(::GetLastError());
}

Result<std::string> Win32Files::ReadBytes(const std::wstring& path) {
  // Wide sharing lets the file be read while other processes hold it open for writing or deletion.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailResult<std::string>(::GetLastError());
  std::string bytes;
  // Reads in 64 KB pieces until ReadFile reports 0 bytes, which marks the end of file on a
  // synchronous handle.
  char buffer[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
      return FailResult<std::string>(::GetLastError());
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return Result<std::string>::Of(std::move(bytes));
}

Status Win32Files::WriteBytes(const std::wstring& path, const std::string& bytes) {
  // No sharing while the file is written, and CREATE_ALWAYS truncates any existing file.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailStatus(::GetLastError());
  Status written = WriteAll(file.get(), bytes);
  // The handle is closed before the delete because this process's own open handle, shared with
  // nobody, would block DeleteFileW.
  if (!written) {
    // A cut-short file would pass for a complete one on every later run.
    file.Reset();
    ::DeleteFileW(path.c_str());
  }
  return written;
}

namespace {

// Owns the handle for repeated appends. After Close, Append fails with ERROR_INVALID_HANDLE;
// destroying the object without Close closes the handle without reporting errors.
class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(ScopedFile file) : file_(std::move(file)) {}
  Status Append(const std::string& bytes) override {
    if (!file_) return FailStatus(ERROR_INVALID_HANDLE);
    return WriteAll(file_.get(), bytes);
  }
  Status Close() override {
    if (!file_) return Status::Ok();
    // The handle is released first so the owner does not close it again, even when CloseHandle
    // fails.
    return ::CloseHandle(file_.release()) ? Status::Ok() : FailStatus(::GetLastError());
  }

 private:
  ScopedFile file_;
};

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(ScopedFile file) : file_(std::move(file)) {}
  Result<std::string> Read(std::size_t maxBytes) override {
    // A request for 0 bytes is refused because an empty result is how the end of file is reported.
    if (maxBytes == 0) return FailResult<std::string>(ERROR_INVALID_PARAMETER);
    // Each call reads at most 16 MiB, which bounds the allocation and keeps the count within a
    // DWORD. A request for 100 MiB reads 16 MiB.
    std::string bytes(std::min<std::size_t>(maxBytes, 1u << 24), '\0');
    DWORD read = 0;
    if (!::ReadFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
      return FailResult<std::string>(::GetLastError());
    // The string shrinks to what was read; it is empty at the end of the file.
    bytes.resize(read);
    return Result<std::string>::Of(std::move(bytes));
  }

 private:
  ScopedFile file_;
};

}  // namespace

Result<std::unique_ptr<WritableFile>> Win32Files::OpenForWriting(const std::wstring& path,
                                                                 bool overwrite) {
  using R = Result<std::unique_ptr<WritableFile>>;
  // Without overwrite, CREATE_NEW fails if the file already exists. Other processes may read the
  // file while it is being written.
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) return FailResult<std::unique_ptr<WritableFile>>(::GetLastError());
  return R::Of(std::make_unique<Win32WritableFile>(std::move(file)));
}

Result<std::unique_ptr<ReadableFile>> Win32Files::OpenForReading(const std::wstring& path) {
  using R = Result<std::unique_ptr<ReadableFile>>;
  ScopedFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FailResult<std::unique_ptr<ReadableFile>>(::GetLastError());
  return R::Of(std::make_unique<Win32ReadableFile>(std::move(file)));
}

// ---------------------------------------------------------------------------------------------
// Network

namespace {

using HttpHandle = HINTERNET;

// WinHTTP entry points resolved at run time from the library that LoadSystemLibrary loaded.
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

  // The && chain stops at the first missing export, leaving later pointers null, and the caller
  // reads that GetProcAddress failure from GetLastError.
  bool Bind(HMODULE module) {
    return repair::Bind(module, "WinHttpOpen", open) &&
           repair::Bind(module, "WinHttpCrackUrl", crackUrl) &&
           repair::Bind(module, "WinHttpConnect", connect) &&
           repair::Bind(module, "WinHttpOpenRequest", openRequest) &&
           repair::Bind(module, "WinHttpSendRequest", sendRequest) &&
           repair::Bind(module, "WinHttpReceiveResponse", receiveResponse) &&
           repair::Bind(module, "WinHttpQueryHeaders", queryHeaders) &&
           repair::Bind(module, "WinHttpQueryDataAvailable", queryDataAvailable) &&
           repair::Bind(module, "WinHttpReadData", readData) &&
           repair::Bind(module, "WinHttpSetCredentials", setCredentials) &&
           repair::Bind(module, "WinHttpCloseHandle", closeHandle);
  }
};

// A WinHTTP handle, closed through the loaded library.
class HttpScoped {
 public:
  // Keeps a reference to api, so the HttpApi must outlive this object. Here it lives inside
  // Win32Network's Library.
  HttpScoped(const HttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
  ~HttpScoped() {
    // WinHTTP reports failed opens as null, so a null handle is never passed to closeHandle.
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

  // The session can only be non-null after a successful bind, so closeHandle is always bound when
  // it is called here.
  ~Library() {
    if (session) api.closeHandle(session);
  }

  // The same once-only load as the installer library. bound keeps the result for later calls.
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
      // Older systems reject the automatic-proxy access type, and the second open falls back to
      // the default proxy settings.
      if (!session)
        session = api.open(L"Mendrel/6.1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      // *error is set only when both attempts fail. The session is cached, so it is opened once
      // per Win32Network.
      if (!session) *error = ::GetLastError();
    }
    return session;
  }

  // As the request objects report them: the error code as an HRESULT (12029 becomes
  // 0x80072EFD), with WinHTTP's own text for its codes.
  Result<HttpAnswer> Fail(DWORD code) const {
    // Passing the module makes FormatMessageW look in winhttp.dll's table first, where WinHTTP's
    // 12xxx texts live. For a load failure module is null, and only the system table is used.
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
  // Synchronous send with no extra headers and no body, followed by a wait for the response
  // headers.
  if (!api.sendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                       0) ||
      !api.receiveResponse(request, nullptr)) {
    *error = ::GetLastError();
    return false;
  }
  // FLAG_NUMBER makes the status arrive as a DWORD, so the buffer size is one DWORD in bytes.
  DWORD size = sizeof *status;
  if (!api.queryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, status, &size, WINHTTP_NO_HEADER_INDEX)) {
    *error = ::GetLastError();
    return false;
  }
  return true;
}

bool ReadBody(const HttpApi& api, HINTERNET request, std::string* body, DWORD* error) {
  // The body is cleared first, so a second call replaces rather than extends an earlier body.
  body->clear();
  for (;;) {
    DWORD available = 0;
    if (!api.queryDataAvailable(request, &available)) {
      *error = ::GetLastError();
      return false;
    }
    // An available count of 0 means the whole body has been read.
    if (available == 0) return true;
    std::size_t at = body->size();
    body->resize(at + available);
    DWORD read = 0;
    if (!api.readData(request, body->data() + at, available, &read)) {
      *error = ::GetLastError();
      return false;
    }
    // Trims the room reserved for available down to the bytes actually read. A read of 0 also ends
    // the loop.
    body->resize(at + read);
    if (read == 0) return true;
  }
}

// The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
// reporting the size in bytes. Any other outcome, or a failed second call, gives an empty text
// rather than an error.
std::wstring StatusText(const HttpApi& api, HINTERNET request) {
  DWORD size = 0;
  api.queryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                   WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  // The reported size is in bytes; one extra character leaves room for the terminator.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.queryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                        text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success size is the text's byte length without its terminator.
  text.resize(size / sizeof(wchar_t));
  return text;
}

}  // namespace

// Steps in order: load, session, split the URL, connect, open a GET request, send, optionally
// retry with credentials, then status, status text and body. Connection and request handles close
// on return through HttpScoped.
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
  // Lengths of -1 ask WinHTTP to point into url instead of copying, so each part is built from
  // pointer plus length.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api.crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return lib.Fail(::GetLastError());
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query string is kept: "/a" with "?b=1" becomes "/a?b=1".
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // nPort comes from the URL, or from its scheme's default when the URL names no port.
  HttpScoped connection(api, api.connect(session, host.c_str(), parts.nPort, 0));
  if (!connection) return lib.Fail(::GetLastError());
  // Only https gets WINHTTP_FLAG_SECURE; every other scheme is sent plain.
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HttpScoped request(api, api.openRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          flags));
  if (!request) return lib.Fail(::GetLastError());

  HttpAnswer answer;
  DWORD status = 0;
  if (!SendAndReceive(api, request.get(), &status, &error)) return lib.Fail(error);
  // On 401, credentials are tried only when the caller supplied some, using Basic authentication
  // for the server, and only once. A second 401 is returned as the answer.
  if (status == HTTP_STATUS_DENIED && (!user.empty() || !password.empty())) {
    // Drain the refusal so the connection can carry the second try.
    if (!ReadBody(api, request.get(), &answer.body, &error)) return lib.Fail(error);
    if (!api.setCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                            user.c_str(), password.c_str(), nullptr))
      return lib.Fail(::GetLastError());
    if (!SendAndReceive(api, request.get(), &status, &error)) return lib.Fail(error);
  }
  answer.status = status;
  // The status text is best effort: failing to get it leaves it empty and does not fail the
  // request.
  answer.statusText = StatusText(api, request.get());
  if (!ReadBody(api, request.get(), &answer.body, &error)) return lib.Fail(error);
  return Result<HttpAnswer>::Of(std::move(answer));
}

// ---------------------------------------------------------------------------------------------
// Processes

namespace {

// CreateProcessW reports no process as a null handle, so null is the empty value here.
struct ProcessTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle h) { ::CloseHandle(h); }
};

// Owns the process handle for its lifetime. ExitCode reports STILL_ACTIVE while the process is
// still running, because GetExitCodeProcess does not wait.
class Win32Process final : public Process {
 public:
  explicit Win32Process(HANDLE process) : process_(process) {}
  Result<std::uint32_t> ExitCode() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
      return FailResult<std::uint32_t>(::GetLastError());
    return Result<std::uint32_t>::Of(code);
  }

 private:
  Scoped<ProcessTraits> process_;
};

}  // namespace

Result<std::unique_ptr<Process>> Win32Processes::Start(const std::wstring& applicationPath,
                                                       const std::wstring& commandLine) {
  // The command line is copied into a writable, zero-terminated buffer as CreateProcessW requires.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');  // CreateProcessW may write into the command line
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is always named in full: no search along a path that begins with the work
  // directory.
  if (!::CreateProcessW(applicationPath.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
    return FailResult<std::unique_ptr<Process>>(::GetLastError());
  ::CloseHandle(process.hThread);
  // Only the process handle is kept; the thread handle was closed just above since nothing uses
  // it.
  return Result<std::unique_ptr<Process>>::Of(std::make_unique<Win32Process>(process.hProcess));
}

// ---------------------------------------------------------------------------------------------
// System

std::wstring Win32System::ExpandEnvironment(const std::wstring& text) {
  // Starts at twice the input length, or 64 characters at least. ExpandEnvironmentStringsW returns
  // the needed count including the terminator, and 0 on failure, in which case the original text
  // comes back.
  std::wstring expanded(std::max<std::size_t>(text.size() * 2, 64), L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                               static_cast<DWORD>(expanded.size()));
    if (length == 0) return text;
    // A count of 20 in a 64-character buffer fits, and the string is cut to 19.
    if (length <= expanded.size()) {
      expanded.resize(length - 1);  // the count includes the terminator
      return expanded;
    }
    // The buffer grows to the reported count and the call is retried. After four tries, which
    // variables changing in between could exhaust, the unexpanded text is returned.
    expanded.resize(length);
  }
  return text;
}

namespace {

// An enum value not listed falls back to the common application data folder.
int Csidl(SpecialFolderId folder) {
  switch (folder) {
    case SpecialFolderId::kCommonAppData: return CSIDL_COMMON_APPDATA;
    case SpecialFolderId::kSystem: return CSIDL_SYSTEM;
    case SpecialFolderId::kSystemX86: return CSIDL_SYSTEMX86;
  }
  return CSIDL_COMMON_APPDATA;
}

}  // namespace

Result<std::wstring> Win32System::SpecialFolder(SpecialFolderId folder) {
  const int csidl = Csidl(folder);
  wchar_t path[MAX_PATH] = {};
  // SHGetFolderPathW requires a MAX_PATH buffer, and SHGFP_TYPE_CURRENT asks for the folder's
  // current location.
  HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr))
    return Result<std::wstring>::Fail(static_cast<std::int32_t>(hr),
                                      MessageText(static_cast<DWORD>(hr)));
  // A call that succeeds but yields an empty path is reported as ERROR_PATH_NOT_FOUND.
  if (path[0] == L'\0') return FailResult<std::wstring>(ERROR_PATH_NOT_FOUND);
  return Result<std::wstring>::Of(path);
}

int Win32System::ProcessorAddressWidth() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case 12:  // PROCESSOR_ARCHITECTURE_ARM64
      return 64;
    default:
      return 32;
  }
}

LocalTime Win32System::Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Local time, not UTC, with milliseconds and weekday dropped.
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Win32System::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

void Win32System::WriteLine(const std::wstring& text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // The kind of output is decided on the first call and kept in output_, so later redirection of
  // standard output is not noticed.
  if (output_ == Output::kUnknown) {
    DWORD mode = 0;
    // With no standard output handle, lines are dropped silently.
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
      output_ = Output::kNone;
    else if (::GetFileType(out) == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode))
      output_ = Output::kConsole;
    else
      output_ = Output::kBytes;  // a file or a pipe: the console log keeps every character
  }
  std::wstring line = text + L"\r\n";
  if (output_ == Output::kConsole) {
    std::size_t done = 0;
    while (done < line.size()) {
      // Old consoles take at most about 64 KB per call; never split a surrogate pair.
      std::size_t piece = std::min<std::size_t>(line.size() - done, 8192);
      // If a piece would end on a high surrogate, it is shortened by one so the pair travels
      // together. With a high surrogate at position 8192, 8191 characters are written.
      if (done + piece < line.size() && IS_HIGH_SURROGATE(line[done + piece - 1])) --piece;
      DWORD written = 0;
      // A failed or zero-length write abandons the rest of the line without reporting anything.
      if (!::WriteConsoleW(out, line.data() + done, static_cast<DWORD>(piece), &written, nullptr) ||
          written == 0)
        return;
      // Advances by what was written, which may be less than the piece.
      done += written;
    }
  } else if (output_ == Output::kBytes) {
    // The first call measures the UTF-8 size and the second converts. The write's result is
    // ignored, like the console path's.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(),
                          size, nullptr, nullptr);
    (void)WriteAll(out, bytes);
  }
}

std::wstring Win32System::AnsiToWide(const std::string& bytes) {
  // Empty input returns at once. A failed conversion also gives an empty string.
  if (bytes.empty()) return L"";
  // Uses the system's ANSI code page, measuring first and converting second.
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                          size);
  }
  return text;
}

std::string Win32System::WideToAnsi(const std::wstring& text) {
  if (text.empty()) return "";
  // Characters missing from the ANSI code page are replaced by its default character, not
  // reported.
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
  }
  return bytes;
}

bool Win32System::EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  // Case-insensitive under the user's locale, with explicit lengths so embedded zeros take part. A
  // failed comparison returns 0, which reads as not equal.
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(),
                          static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

namespace {

BOOL WINAPI IgnoreInterruption(DWORD event) {
  // Returning TRUE marks Ctrl+C and Ctrl+Break as handled so the default handler does not end the
  // process. Close, logoff and shutdown events are passed on.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// true installs the handler and false removes it, so calls are meant to come in pairs around the
// work to protect.
void Win32System::HoldInterruptions(bool hold) {
  ::SetConsoleCtrlHandler(IgnoreInterruption, hold ? TRUE : FALSE);
}

}  // namespace repair
