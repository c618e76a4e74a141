// Win32 only: the Registry role (HKEY_LOCAL_MACHINE reads in an explicit view).
#include "platform/win32/win32_support.h"

#include <algorithm>
#include <utility>

namespace repair {
namespace {

// Any view other than k32 selects the 64-bit view, so a view is always named explicitly rather
// than left to the redirection of a 32-bit process.
REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// Opens the key read-only under HKEY_LOCAL_MACHINE. out is assigned only on success; on failure it
// keeps what it held, and rc carries the registry error.
LONG OpenMachineKey(const std::wstring& key, RegistryView view, ScopedKey& out) {
  HKEY handle = nullptr;
  LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | ViewFlag(view),
                            &handle);
  if (rc == ERROR_SUCCESS) out = ScopedKey(handle);
  return rc;
}

// REG_MULTI_SZ and every other type count as not text.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Registry string data as stored: up to the first terminating zero, or all of it when the writer
// left the terminator out.
std::wstring StringFromData(const BYTE* data, DWORD size) {
  // The division drops an odd trailing byte, so size 7 gives 3 characters. The search stops at the
  // first zero: "ab" stored with its terminator (6 bytes) and without it (4 bytes) both give "ab".
  const auto* chars = reinterpret_cast<const wchar_t*>(data);
  std::size_t count = size / sizeof(wchar_t);
  return std::wstring(chars, std::find(chars, chars + count, L'\0'));
}

}  // namespace

Result<std::wstring> Win32Registry::ReadString(const std::wstring& key,
                                               const std::wstring& valueName,
                                               RegistryView view) {
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<std::wstring>(rc);
  // The first query uses 512 bytes; larger values take a second pass.
  std::vector<BYTE> data(512);
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = ::RegQueryValueExW(handle.get(), valueName.c_str(), nullptr, &type, data.data(),
                                 &size);
    // After ERROR_MORE_DATA, size holds the byte count the value needs. The buffer grows to that
    // plus one character and the query repeats, which also copes with a value that grew between
    // the two reads.
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::wstring>(rc);
    // A value of another type is reported as ERROR_UNSUPPORTED_TYPE even though it exists.
    if (!IsStringType(type)) return FailResult<std::wstring>(ERROR_UNSUPPORTED_TYPE);
    // size is the byte count actually returned, not the buffer's size, so only the value's own
    // bytes are converted.
    return Result<std::wstring>::Of(StringFromData(data.data(), size));
  }
}

// Lists the direct subkey names in index order; a key without subkeys gives an empty list.
Result<std::vector<std::wstring>> Win32Registry::EnumSubkeys(const std::wstring& key,
                                                             RegistryView view) {
  using R = Result<std::vector<std::wstring>>;
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<std::vector<std::wstring>>(rc);
  std::vector<std::wstring> names;
  std::vector<wchar_t> name(256);  // a key name has at most 255 characters
  DWORD index = 0;
  for (;;) {
    DWORD length = static_cast<DWORD>(name.size());
    LONG rc = ::RegEnumKeyExW(handle.get(), index, name.data(), &length, nullptr, nullptr,
                              nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // The same index is retried with a doubled buffer (256, then 512 characters, and so on) until
    // the name fits.
    if (rc == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<std::vector<std::wstring>>(rc);
    // On success, length counts the characters without the terminating zero.
    names.emplace_back(name.data(), length);
    ++index;
  }
  return R::Of(std::move(names));
}

// Keeps only REG_SZ and REG_EXPAND_SZ values as name and text pairs, in listing order. Values of
// other types are skipped and are not errors.
Result<std::vector<std::pair<std::wstring, std::wstring>>> Win32Registry::EnumStringValues(
    const std::wstring& key, RegistryView view) {
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  Result<std::vector<RegistryValueEntry>> listed = EnumValues(key, view);
  if (!listed) return Result<Pairs>::Fail(std::move(listed.error));
  Pairs values;
  for (RegistryValueEntry& entry : listed.value) {
    if (entry.isText) values.emplace_back(std::move(entry.name), std::move(entry.text));
  }
  return Result<Pairs>::Of(std::move(values));
}

}  // namespace repair

namespace repair {

// ---- Listing every value (the installer's data).
Result<std::vector<RegistryValueEntry>> Win32Registry::EnumValues(const std::wstring& key,
                                                                  RegistryView view) {
  using Values = std::vector<RegistryValueEntry>;
  ScopedKey handle;
  if (LONG rc = OpenMachineKey(key, view, handle); rc != ERROR_SUCCESS)
    return FailResult<Values>(rc);
  // The key's info gives the longest value name in characters, without terminator, and the longest
  // data in bytes, so one buffer of each size serves every value.
  DWORD maxName = 0, maxData = 0;
  if (LONG rc = ::RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &maxName, &maxData, nullptr, nullptr);
      rc != ERROR_SUCCESS)
    return FailResult<Values>(rc);
  // One more character holds the name's terminating zero.
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + sizeof(wchar_t));
  Values values;
  DWORD index = 0;
  for (;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc = ::RegEnumValueW(handle.get(), index, name.data(), &nameLength, nullptr, &type,
                              data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {  // the key changed since it was measured
      name.resize(name.size() * 2);
      // The data buffer grows to the larger of double its size and the reported need plus one
      // character. For example, 100 bytes with 300 needed grows to 302.
      data.resize(std::max<std::size_t>(data.size() * 2, size + sizeof(wchar_t)));
      continue;
    }
    if (rc != ERROR_SUCCESS) return FailResult<Values>(rc);
    RegistryValueEntry entry;
    entry.name.assign(name.data(), nameLength);
    entry.isText = IsStringType(type);
    // Values that are not text are still listed by name, with isText false and an empty text.
    if (entry.isText) entry.text = StringFromData(data.data(), size);
    values.push_back(std::move(entry));
    ++index;
  }
  return Result<Values>::Of(std::move(values));
}

// ---- The run's marker.
Status Win32Registry::WriteValues(const std::wstring& key,
                                  const std::vector<RegistryWrite>& values, RegistryView view) {
  HKEY handle = nullptr;
  // Creates the key when it is absent and opens it when it exists, asking only for the right to
  // set values in the chosen view.
  const LONG created = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE | ViewFlag(view), nullptr, &handle,
                                         nullptr);
  if (created != ERROR_SUCCESS) return FailStatus(static_cast<DWORD>(created));
  ScopedKey owned(handle);
  // Values are written in order and the first failure stops the loop. Values written before it
  // stay in place and nothing is undone.
  for (const RegistryWrite& value : values) {
    LONG rc;
    if (value.isNumber) {
      const DWORD number = value.number;
      rc = ::RegSetValueExW(owned.get(), value.name.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      // The byte count includes the terminating zero, as REG_SZ data should; for example, "abc" is
      // written as 8 bytes.
      rc = ::RegSetValueExW(owned.get(), value.name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.text.c_str()),
                            static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) return FailStatus(static_cast<DWORD>(rc));
  }
  return Status::Ok();
}

}  // namespace repair
