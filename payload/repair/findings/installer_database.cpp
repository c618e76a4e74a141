// Windows Installer's per-account registry data as components, clients, key paths and products.
#include "findings/installer_database.h"

#include <unordered_set>

namespace repair::findings {

namespace {

// Mid(text, position, 1) with positions from 1: "" beyond the end.
std::wstring DigitAt(const std::wstring& text, std::size_t position) {
  // Positions count from 1, so position 0 and any past the end give "": DigitAt(L"AB", 2) is "B"
  // and DigitAt(L"AB", 3) is "". A short text thus yields a shorter result instead of an exception
  // from substr.
  return position >= 1 && position <= text.size() ? text.substr(position - 1, 1) : L"";
}

std::wstring Digits(const std::wstring& text, std::initializer_list<std::size_t> positions) {
  std::wstring out;
  for (std::size_t position : positions) out += DigitAt(text, position);
  return out;
}

// Only a to z are folded, by subtracting 32 (L'a' becomes L'A'); every other character must match
// exactly, and texts of different lengths never match.
bool SameAsciiIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - 32);
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A set of texts kept in first-seen order.
class OrderedSet {
 public:
  // The text goes into order_ only when the hash set did not hold it yet, so a repeat leaves the
  // first occurrence and its place unchanged.
  void Add(std::wstring text) {
    if (seen_.insert(text).second) order_.push_back(std::move(text));
  }
  std::vector<std::wstring> Take() { return std::move(order_); }

 private:
  std::unordered_set<std::wstring> seen_;
  std::vector<std::wstring> order_;
};

// Only the second character is looked at: "C?\Dir\a.dll" becomes "C:\Dir\a.dll"; a text shorter
// than two characters is returned as it is.
std::wstring RepairDriveColon(std::wstring path) {
  if (path.size() >= 2 && path[1] == L'?') path[1] = L':';
  return path;
}

// The installer keeps its data in the 64-bit view only.
constexpr RegistryView kView = RegistryView::k64;

}  // namespace

// Reverses the first eight digits and each following group of four, then swaps each neighbouring
// pair in the last sixteen: packed "12345678..." starts "{87654321-", and digits 17 to 20 "abcd"
// become "badc". Letter case is kept.
std::wstring CompIdAsGuid(const std::wstring& packed) {
  return L"{" + Digits(packed, {8, 7, 6, 5, 4, 3, 2, 1}) + L"-" + Digits(packed, {12, 11, 10, 9}) +
         L"-" + Digits(packed, {16, 15, 14, 13}) + L"-" + Digits(packed, {18, 17, 20, 19}) + L"-" +
         Digits(packed, {22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31}) + L"}";
}

// The positions are those of the digits in the 38-character braced form, so braces and dashes drop
// out and 32 digits remain.
std::wstring ClearGuid(const std::wstring& guid) {
  std::wstring out;
  for (auto [first, last] : {std::pair<std::size_t, std::size_t>{2, 9}, {11, 14}, {16, 19}, {21, 24},
                             {26, 37}}) {
    for (std::size_t position = first; position <= last; ++position) out += DigitAt(guid, position);
  }
  return out;
}

// The reordering undoes itself, since reversing or pair-swapping twice restores the order, so
// applying it to the GUID's bare digits gives the packed code: "{12345678-..." becomes
// "87654321...".
std::wstring CompGuidAsCompId(const std::wstring& guid) {
  return ClearGuid(CompIdAsGuid(ClearGuid(guid)));
}

InstallerDatabase::InstallerDatabase(Registry& registry, std::vector<std::wstring> accounts)
    : registry_(registry), accounts_(std::move(accounts)) {}

std::unique_ptr<InstallerDatabase> InstallerDatabase::Make(Registry& registry,
                                                           std::uint32_t& failure) {
  // Each subkey of UserData is taken as one account; the list is fixed here, and every later query
  // walks it in this order.
  Result<std::vector<std::wstring>> accounts = registry.EnumSubkeys(INSTALLER_USER_DATA_KEY, kView);
  if (!accounts) {
    // A failure is never 0, even when the platform gave no number.
    failure = accounts.error.number ? static_cast<std::uint32_t>(accounts.error.number) : 1u;
    return nullptr;
  }
  failure = 0;
  return std::unique_ptr<InstallerDatabase>(
      new InstallerDatabase(registry, std::move(accounts.value)));
}

std::wstring InstallerDatabase::ComponentKey(const std::wstring& account,
                                             const std::wstring& packedComponent) const {
  return std::wstring(INSTALLER_USER_DATA_KEY) + L"\\" + account + L"\\Components\\" + packedComponent;
}

// An account whose Components key cannot be listed is passed over silently; codes found under
// several accounts are kept once, compared exactly.
std::vector<std::wstring> InstallerDatabase::Components() {
  OrderedSet components;
  for (const std::wstring& account : accounts_) {
    const Result<std::vector<std::wstring>> names = registry_.EnumSubkeys(
        std::wstring(INSTALLER_USER_DATA_KEY) + L"\\" + account + L"\\Components", kView);
    if (!names) continue;
    for (const std::wstring& name : names.value) components.Add(CompIdAsGuid(name));
  }
  return components.Take();
}

std::vector<std::wstring> InstallerDatabase::ComponentClients(const std::wstring& componentCode) {
  const std::wstring packed = CompGuidAsCompId(componentCode);
  listedComponent_ = packed;
  // The cache is reset before any read to one empty Listing per account, so an account whose
  // values cannot be listed stays unlisted and ComponentPath reads it directly.
  listings_.assign(accounts_.size(), Listing{});
  OrderedSet products;
  for (std::size_t a = 0; a < accounts_.size(); ++a) {
    Listing& listing = listings_[a];
    Result<std::vector<RegistryValueEntry>> values =
        registry_.EnumValues(ComponentKey(accounts_[a], packed), kView);
    listing.listed = values.ok;
    if (!listing.listed) continue;
    listing.values = std::move(values.value);
    for (const RegistryValueEntry& value : listing.values) products.Add(CompIdAsGuid(value.name));
  }
  return products.Take();
}

std::wstring InstallerDatabase::ComponentPath(const std::wstring& productCode,
                                              const std::wstring& componentCode) {
  const std::wstring packedComponent = CompGuidAsCompId(componentCode);
  const std::wstring packedProduct = CompGuidAsCompId(productCode);
  // Cached only for the exact packed text of the last ComponentClients call; before any such call
  // listings_ is empty, so the size test fails unless there are no accounts.
  const bool cached = packedComponent == listedComponent_ && listings_.size() == accounts_.size();
  for (std::size_t a = 0; a < accounts_.size(); ++a) {
    std::wstring path;
    if (cached && listings_[a].listed) {
      // The listing holds exactly what a read of the value would give.
      for (const RegistryValueEntry& value : listings_[a].values) {
        // Names compare ignoring ASCII case, and only text values count, so a matching name on a
        // value of another type leaves the path empty.
        if (value.isText && SameAsciiIgnoringCase(value.name, packedProduct)) {
          path = value.text;
          break;
        }
      }
    } else {
      Result<std::wstring> read =
          registry_.ReadString(ComponentKey(accounts_[a], packedComponent), packedProduct, kView);
      if (!read) continue;
      path = std::move(read.value);
    }
    // An empty path counts as none: the next account is tried, and "" comes only when no account
    // yields text.
    if (!path.empty()) return RepairDriveColon(std::move(path));
  }
  return L"";
}

// Reads UserData\<account>\Products\<packed>\InstallProperties in account order; a failed read or
// an empty value moves on to the next account.
std::wstring InstallerDatabase::ProductInfo(const std::wstring& productCode,
                                            const std::wstring& property) {
  const std::wstring packed = CompGuidAsCompId(productCode);
  for (const std::wstring& account : accounts_) {
    const std::wstring key = std::wstring(INSTALLER_USER_DATA_KEY) + L"\\" + account + L"\\Products\\" +
                             packed + L"\\InstallProperties";
    const Result<std::wstring> value = registry_.ReadString(key, property, kView);
    if (value && !value.value.empty()) return value.value;
  }
  return L"";
}

}  // namespace repair::findings
