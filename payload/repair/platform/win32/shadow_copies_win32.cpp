// Win32 only: the ShadowCopies role. The shadow copies come from WMI (one query through COM),
// the volume of a path from the volume mount-point calls, and a file in a shadow copy is opened
// as it is, its own handle telling what it is and where it lies.
#include "platform/win32/win32_support.h"

#include <oleauto.h>
#include <wbemidl.h>

#include <utility>
#include <vector>

namespace repair {
namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED, which older headers lack.
constexpr DWORD kReparsePointEncountered = 4395;

// A COM interface pointer, released at the end of its scope.
template <typename T>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (object_) object_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  // receive hands out the slot for an API to fill and does not release an object already held
  // there, so each ComPointer must be filled at most once.
  T** receive() { return &object_; }

 private:
  T* object_ = nullptr;
};

// COM for the calling thread, for as long as the scope lives.
class ComApartment {
 public:
  // The result is kept so that the destructor calls CoUninitialize only after a successful
  // initialise, and both S_OK and S_FALSE count as successful.
  ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // RPC_E_CHANGED_MODE means the thread already runs COM in another apartment model. The calls
  // still work then, and nothing is uninitialised because this initialise did not succeed.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

class Bstr {
 public:
  // If SysAllocString fails, text_ is left null, and SysFreeString accepts null in the destructor.
  explicit Bstr(const wchar_t* text) : text_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// Every failure in List returns through here, with the HRESULT kept as the error number.
Result<std::vector<ShadowCopy>> WmiFailure(HRESULT hr) {
  // WMI's own codes have their texts in wmiutils.dll; FormatMessageW has most others.
  std::wstring text = MessageText(static_cast<DWORD>(hr));
  return Result<std::vector<ShadowCopy>>::Fail(static_cast<std::int32_t>(hr), std::move(text));
}

// A text property of a WMI object; "" when it is missing or not text.
std::wstring TextProperty(IWbemClassObject* object, const wchar_t* name) {
  // VariantInit comes before Get, so VariantClear is valid even when Get fails. A non-BSTR value
  // such as VT_NULL for an unset property yields "".
  VARIANT value;
  ::VariantInit(&value);
  std::wstring text;
  if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
      value.bstrVal) {
    // The BSTR's own length is used rather than a terminator, so the whole string is kept.
    text.assign(value.bstrVal, ::SysStringLen(value.bstrVal));
  }
  ::VariantClear(&value);
  return text;
}

// Both the services proxy and the enumerator are separate proxies, and each needs the impersonate
// level set on it before calls through it.
HRESULT SetImpersonation(IUnknown* proxy) {
  return ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
}

// Joins the two halves of a FILETIME into one count of 100-nanosecond intervals; for example, high
// 1 and low 2 give 4294967298.
std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Compares the whole lengths caselessly in the invariant locale, so the result does not depend on
// the user's locale. For example, "\Device\X" matches "\DEVICE\x".
bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                          b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace

Result<std::vector<ShadowCopy>> Win32ShadowCopies::List() {
  using R = Result<std::vector<ShadowCopy>>;
  // com is declared first so that it is destroyed last, after every ComPointer below has released
  // its object.
  ComApartment com;
  if (!com.usable()) return WmiFailure(com.result());

  ComPointer<IWbemLocator> locator;
  if (HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWbemLocator,
                                      reinterpret_cast<void**>(locator.receive()));
      FAILED(hr))
    return WmiFailure(hr);
  ComPointer<IWbemServices> services;
  const Bstr space(L"ROOT\\CIMV2");
  // With no user or password given, ConnectServer connects to the local ROOT\CIMV2 namespace as
  // the calling account.
  if (HRESULT hr = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                          nullptr, services.receive());
      FAILED(hr))
    return WmiFailure(hr);
  if (HRESULT hr = SetImpersonation(services.get()); FAILED(hr)) return WmiFailure(hr);

  ComPointer<IEnumWbemClassObject> rows;
  const Bstr language(L"WQL");
  const Bstr query(L"SELECT ID, InstallDate, DeviceObject, VolumeName FROM Win32_ShadowCopy");
  // These flags return a forward-only enumerator immediately, and its rows are then pulled one at
  // a time and cannot be re-read.
  if (HRESULT hr = services->ExecQuery(language.get(), query.get(),
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, rows.receive());
      FAILED(hr))
    return WmiFailure(hr);
  if (HRESULT hr = SetImpersonation(rows.get()); FAILED(hr)) return WmiFailure(hr);

  std::vector<ShadowCopy> copies;
  for (;;) {
    ComPointer<IWbemClassObject> row;
    ULONG returned = 0;
    // Each call waits without limit for one row. A failure part-way through discards the rows
    // already gathered and fails the whole list.
    const HRESULT hr = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, row.receive(), &returned);
    if (FAILED(hr)) return WmiFailure(hr);
    if (returned == 0) break;  // WBEM_S_FALSE: the end
    // The four properties are read in the order of the query. A missing property or one that is
    // not text becomes "".
    copies.push_back(ShadowCopy{TextProperty(row.get(), L"ID"),
                                TextProperty(row.get(), L"InstallDate"),
                                TextProperty(row.get(), L"DeviceObject"),
                                TextProperty(row.get(), L"VolumeName")});
  }
  return R::Of(std::move(copies));
}

Result<VolumeOfPath> Win32ShadowCopies::VolumeOf(const std::wstring& path) {
  using R = Result<VolumeOfPath>;
  // The buffer is sized from the path with room to spare; for example, a 20-character path gets
  // 282 characters.
  std::vector<wchar_t> mount(path.size() + MAX_PATH + 2);
  if (!::GetVolumePathNameW(path.c_str(), mount.data(), static_cast<DWORD>(mount.size())))
    return FailResult<VolumeOfPath>(::GetLastError());
  VolumeOfPath volume;
  volume.mountPoint = mount.data();
  // The mount point is given one trailing backslash, because GetDriveTypeW and
  // GetVolumeNameForVolumeMountPointW both expect the root in that form.
  if (volume.mountPoint.empty() || volume.mountPoint.back() != L'\\') volume.mountPoint += L'\\';
  // A mount point that starts with "\\" but not with "\\?\" is a UNC share. Shares and remote
  // drives return before local and volumeName are set.
  const bool share = volume.mountPoint.rfind(L"\\\\", 0) == 0 &&
                     volume.mountPoint.rfind(L"\\\\?\\", 0) != 0;
  if (share || ::GetDriveTypeW(volume.mountPoint.c_str()) == DRIVE_REMOTE) return R::Of(volume);
  // A volume name of the form "\\?\Volume{GUID}\" fits well within MAX_PATH + 1 characters.
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeNameForVolumeMountPointW(volume.mountPoint.c_str(), name, MAX_PATH + 1))
    return FailResult<VolumeOfPath>(::GetLastError());
  volume.volumeName = name;
  volume.local = true;
  return R::Of(volume);
}

Result<SnapshotFile> Win32ShadowCopies::InspectFile(const std::wstring& deviceObject,
                                                    const std::wstring& pathBelowRoot) {
  using R = Result<SnapshotFile>;
  // deviceObject is a shadow copy's device path, such as
  // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1", joined to the path below its root with a
  // single backslash.
  const std::wstring path = deviceObject + L"\\" + pathBelowRoot;
  // The handle asks only to read attributes and shares everything, so it blocks nothing.
  // BACKUP_SEMANTICS allows folders to be opened. OPEN_REPARSE_POINT opens a link in the last
  // component itself rather than its target, while links earlier in the path are still followed
  // and are caught by the name check below.
  ScopedFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file) return FailResult<SnapshotFile>(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info))
    return FailResult<SnapshotFile>(::GetLastError());

  // The name the handle has on its device: a link on the way would have led elsewhere, into
  // another folder of the copy or out of it onto a live volume.
  std::vector<wchar_t> name(path.size() + MAX_PATH + 2);
  DWORD length = ::GetFinalPathNameByHandleW(file.get(), name.data(),
                                             static_cast<DWORD>(name.size()),
                                             FILE_NAME_OPENED | VOLUME_NAME_NT);
  // When the buffer is too small, the call returns the size it needs including the terminator; on
  // success it returns the length without the terminator. The name is therefore fetched again
  // once, into a buffer of exactly the needed size.
  if (length >= name.size()) {
    name.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_OPENED | VOLUME_NAME_NT);
  }
  // Zero, or a second answer that is still too large, fails the inspection.
  if (length == 0 || length >= name.size()) return FailResult<SnapshotFile>(::GetLastError());
  std::wstring expected = path;
  // The handle's NT name begins "\Device\...", whereas the opened path begins
  // "\\?\GLOBALROOT\Device\...". Removing that prefix makes the two comparable; for example,
  // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1\a.dll" is expected as
  // "\Device\HarddiskVolumeShadowCopy1\a.dll".
  const std::wstring globalRoot = L"\\\\?\\GLOBALROOT";
  if (expected.size() > globalRoot.size() &&
      SameName(expected.substr(0, globalRoot.size()), globalRoot))
    expected.erase(0, globalRoot.size());
  // Any difference other than case is reported as a reparse point. A pathBelowRoot containing ".."
  // or doubled separators is normalised when opened, so it differs from the name here and is
  // refused as well.
  if (!SameName(std::wstring(name.data(), length), expected))
    return FailResult<SnapshotFile>(kReparsePointEncountered);

  SnapshotFile facts;
  // reparsePoint can only describe the last component, since that component was opened as a link
  // rather than followed.
  facts.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Both times are raw FILETIME ticks, with no conversion to local time.
  facts.lastWrite = Ticks(info.ftLastWriteTime);
  facts.creation = Ticks(info.ftCreationTime);
  return R::Of(facts);
}

}  // namespace repair
