// A read-only view of Windows Installer's per-account data in the registry (HKEY_LOCAL_MACHINE,
// 64-bit view): components, the products of a component, a component's key path for a product,
// a product's properties. It answers the questions of the installer's automation object without
// it, straight from the keys below "UserData".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/repair_platform.h"

namespace repair::findings {

inline constexpr wchar_t INSTALLER_USER_DATA_KEY[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// Packed form (32 hexadecimal digits, reordered) to braced GUID form, and back.
std::wstring CompIdAsGuid(const std::wstring& packed);
std::wstring ClearGuid(const std::wstring& guid);
std::wstring CompGuidAsCompId(const std::wstring& guid);

inline constexpr wchar_t FAILED_TO_ENUMERATE_ACCOUNTS[] = L"Failed to enumerate Installer user accounts";

class InstallerDatabase {
 public:
  // Reads the account list from the registry's 64-bit view, where the installer keeps its data;
  // null with the error's number in `failure` (never 0) when it cannot be read (reported as
  // "Failed to enumerate Installer user accounts").
  static std::unique_ptr<InstallerDatabase> Make(Registry& registry, std::uint32_t& failure);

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
  InstallerDatabase(Registry& registry, std::vector<std::wstring> accounts);
  std::wstring ComponentKey(const std::wstring& account, const std::wstring& packedComponent) const;

  Registry& registry_;
  std::vector<std::wstring> accounts_;
  // The values listed by the last ComponentClients, per account (answering ComponentPath for
  // the same component without reading again); `listed` false where the listing failed.
  struct Listing {
    bool listed = false;
    std::vector<RegistryValueEntry> values;
  };
  std::wstring listedComponent_;
  std::vector<Listing> listings_;
};

}  // namespace repair::findings
