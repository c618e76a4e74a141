// A read-only view of Windows Installer's per-account data in the registry (HKEY_LOCAL_MACHINE,
// 64-bit view): components, the products of a component, a component's key path for a product,
// a product's properties. It answers the questions of the installer's automation object without
// it, straight from the keys below "UserData".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace repair::findings {

inline constexpr wchar_t INSTALLER_USER_DATA_KEY[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// A registry value as listed: its name and, for a text value, its text.
struct RegistryValue {
  std::wstring name;
  bool isText = false;
  std::wstring text;
};

// The registry questions, each returning 0 on success or the failure's code (as the management
// interface's registry provider does), in the 64-bit view, below HKEY_LOCAL_MACHINE.
class InstallerRegistry {
 public:
  virtual ~InstallerRegistry() = default;
  virtual std::uint32_t EnumKey(const std::wstring& key, std::vector<std::wstring>& names) = 0;
  virtual std::uint32_t EnumValues(const std::wstring& key, std::vector<RegistryValue>& values) = 0;
  virtual std::uint32_t GetStringValue(const std::wstring& key, const std::wstring& name,
                                       std::wstring& value) = 0;
};

// Packed form (32 hexadecimal digits, reordered) to braced GUID form, and back.
std::wstring CompIdAsGuid(const std::wstring& packed);
std::wstring ClearGuid(const std::wstring& guid);
std::wstring CompGuidAsCompId(const std::wstring& guid);

inline constexpr wchar_t FAILED_TO_ENUMERATE_ACCOUNTS[] = L"Failed to enumerate Installer user accounts";

class InstallerDatabase {
 public:
  // Reads the account list; null with the registry's code in `failure` when it cannot be read
  // (the error "Failed to enumerate Installer user accounts").
  static std::unique_ptr<InstallerDatabase> Make(InstallerRegistry& registry, std::uint32_t& failure);

  const std::vector<std::wstring>& Accounts() const { return accounts_; }

  // All component codes (GUID form), each once, in first-seen order.
  std::vector<std::wstring> Components();
  // The product codes (GUID form) of a component, each once, in first-seen order.
  std::vector<std::wstring> ComponentClients(const std::wstring& componentCode);
  // The component's key path for the product ("?" as second character read as ":"), or "".
  std::wstring ComponentPath(const std::wstring& productCode, const std::wstring& componentCode);
  // A property of the product's installation, or "".
  std::wstring ProductInfo(const std::wstring& productCode, const std::wstring& property);

 private:
  InstallerDatabase(InstallerRegistry& registry, std::vector<std::wstring> accounts);
  std::wstring ComponentKey(const std::wstring& account, const std::wstring& packedComponent) const;

  InstallerRegistry& registry_;
  std::vector<std::wstring> accounts_;
  // The values listed by the last ComponentClients, per account (answering ComponentPath for
  // the same component without reading again); `listed` false where the listing failed.
  struct Listing {
    bool listed = false;
    std::vector<RegistryValue> values;
  };
  std::wstring listedComponent_;
  std::vector<Listing> listings_;
};

}  // namespace repair::findings
