// Affected products: packed GUIDs, the installer's registry data, the walk, the path rules and
// report _007.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "findings/affected_products.h"
#include "findings_fakes.h"
#include "suite/system_access.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kBase = INSTALLER_USER_DATA_KEY;

// The installer's keys as a map from key to sub-keys and values; any key can be made to fail.
class FakeInstallerRegistry : public InstallerRegistry {
 public:
  struct Key {
    std::vector<std::wstring> subkeys;
    std::vector<RegistryValue> values;
  };

  std::uint32_t EnumKey(const std::wstring& key, std::vector<std::wstring>& names) override {
    ++enumKeys;
    if (failing.count(key) != 0) return 2;
    const auto at = keys.find(key);
    if (at == keys.end()) return 2;
    names = at->second.subkeys;
    return 0;
  }
  std::uint32_t EnumValues(const std::wstring& key, std::vector<RegistryValue>& values) override {
    ++enumValues;
    if (failing.count(key) != 0) return 2;
    const auto at = keys.find(key);
    if (at == keys.end()) return 2;
    values = at->second.values;
    return 0;
  }
  std::uint32_t GetStringValue(const std::wstring& key, const std::wstring& name, std::wstring& value) override {
    reads.push_back(key + L"|" + name);
    const auto at = keys.find(key);
    if (at == keys.end()) return 2;
    for (const RegistryValue& v : at->second.values) {
      if (v.name == name) {
        if (!v.isText) return 2147749893u;  // type mismatch
        value = v.text;
        return 0;
      }
    }
    return 1;
  }

  void AddKey(const std::wstring& key) {
    const std::size_t cut = key.rfind(L'\\');
    if (cut != std::wstring::npos && key.size() > kBase.size()) {
      AddKey(key.substr(0, cut));
      auto& subkeys = keys[key.substr(0, cut)].subkeys;
      if (std::find(subkeys.begin(), subkeys.end(), key.substr(cut + 1)) == subkeys.end()) {
        subkeys.push_back(key.substr(cut + 1));
      }
    }
    keys[key];
  }
  // A component's key path for a product, under an account (codes in GUID form).
  void Component(const std::wstring& sid, const std::wstring& component, const std::wstring& product,
                 const std::wstring& keyPath) {
    const std::wstring key = kBase + L"\\" + sid + L"\\Components\\" + CompGuidAsCompId(component);
    AddKey(key);
    keys[key].values.push_back(RegistryValue{CompGuidAsCompId(product), true, keyPath});
  }
  void Product(const std::wstring& sid, const std::wstring& product, const std::wstring& name) {
    const std::wstring key = kBase + L"\\" + sid + L"\\Products\\" + CompGuidAsCompId(product) + L"\\InstallProperties";
    AddKey(key);
    keys[key].values.push_back(RegistryValue{L"DisplayName", true, name});
  }

  std::map<std::wstring, Key> keys;
  std::set<std::wstring> failing;
  std::vector<std::wstring> reads;
  int enumKeys = 0, enumValues = 0;
};

const std::wstring kP1 = L"{11111111-2222-3333-4444-555555555555}";
const std::wstring kP2 = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const std::wstring kC1 = L"{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
const std::wstring kC2 = L"{99999999-8888-7777-6666-555544443333}";
const std::wstring kC3 = L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}";

TEST(PackedGuidTest, ConversionsReorderTheDigits) {
  EXPECT_EQ(CompIdAsGuid(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"), L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}");
  EXPECT_EQ(ClearGuid(L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}"), L"HGFEDCBALKJIPONMRQTSVUXWZY214365");
  EXPECT_EQ(CompGuidAsCompId(L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}"), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456");
  EXPECT_EQ(CompIdAsGuid(CompGuidAsCompId(kC1)), kC1);
  EXPECT_EQ(CompIdAsGuid(L"00000000000000000000000000000000"), L"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(CompIdAsGuid(L"abc"), L"{cba----}");  // short names stay short
}

TEST(WalkPercentageTest, RoundsHalfToEven) {
  EXPECT_EQ(WalkPercentage(0, 3), 0u);
  EXPECT_EQ(WalkPercentage(1, 3), 33u);
  EXPECT_EQ(WalkPercentage(2, 3), 67u);
  EXPECT_EQ(WalkPercentage(1, 8), 12u);   // 12.5
  EXPECT_EQ(WalkPercentage(3, 8), 38u);   // 37.5
  EXPECT_EQ(WalkPercentage(1, 200), 0u);  // 0.5
  EXPECT_EQ(WalkPercentage(3, 200), 2u);  // 1.5
  EXPECT_EQ(WalkPercentage(19999, 20000), 100u);
}

TEST(ParentFolderTest, AsTheFileSystemObjectNamesIt) {
  EXPECT_EQ(ParentFolderName(L"C:\\a\\b.exe"), L"C:\\a");
  EXPECT_EQ(ParentFolderName(L"C:\\b.exe"), L"C:\\");
  EXPECT_EQ(ParentFolderName(L"C:\\a\\b\\"), L"C:\\a");
  EXPECT_EQ(ParentFolderName(L"b.exe"), L"");
  EXPECT_EQ(ParentFolderName(L"\\\\srv\\share\\x"), L"\\\\srv\\share");
}

class DatabaseTest : public ::testing::Test {
 protected:
  FakeInstallerRegistry registry;
};

TEST_F(DatabaseTest, QuestionsAcrossAccounts) {
  registry.Component(L"S-1-5-18", kC1, kP1, L"C?\\Program Files\\App\\");
  registry.Component(L"S-1-5-21-1", kC1, kP2, L"C:\\Other\\b.dll");
  registry.Component(L"S-1-5-21-1", kC2, kP1, L"");
  registry.Component(L"S-1-5-21-1", kC1, kP1, L"C:\\Later\\");  // the first account answers first
  registry.Product(L"S-1-5-21-1", kP1, L"Product One");
  std::uint32_t failure = 7;
  const auto db = InstallerDatabase::Make(registry, failure);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(failure, 0u);
  EXPECT_THAT(db->Accounts(), ElementsAre(L"S-1-5-18", L"S-1-5-21-1"));
  EXPECT_THAT(db->Components(), ElementsAre(kC1, kC2));
  EXPECT_THAT(db->ComponentClients(kC1), ElementsAre(kP1, kP2));
  EXPECT_EQ(db->ComponentPath(kP1, kC1), L"C:\\Program Files\\App\\");
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\Other\\b.dll");
  EXPECT_EQ(db->ComponentPath(kP1, kC2), L"");  // empty text answers nothing
  EXPECT_EQ(db->ProductInfo(kP1, L"DisplayName"), L"Product One");
  EXPECT_EQ(db->ProductInfo(kP2, L"DisplayName"), L"");
}

// Answers from the listing equal direct reads, also where a listing failed or a value is no text.
TEST_F(DatabaseTest, ListingAnswersEqualReads) {
  registry.Component(L"S-1", kC1, kP1, L"C:\\A\\");
  registry.Component(L"S-2", kC1, kP1, L"C:\\B\\");
  registry.Component(L"S-2", kC1, kP2, L"C:\\C\\");
  const std::wstring key1 = kBase + L"\\S-1\\Components\\" + CompGuidAsCompId(kC1);
  registry.keys[key1].values[0].isText = false;
  registry.keys[key1].values.push_back(RegistryValue{CompGuidAsCompId(kP2), true, L"C:\\D\\"});
  std::uint32_t failure = 0;
  auto db = InstallerDatabase::Make(registry, failure);
  const std::vector<std::wstring> clients = db->ComponentClients(kC1);
  EXPECT_THAT(clients, ElementsAre(kP1, kP2));
  EXPECT_EQ(db->ComponentPath(kP1, kC1), L"C:\\B\\");
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\D\\");
  EXPECT_THAT(registry.reads, IsEmpty());
  registry.failing.insert(key1);
  db->ComponentClients(kC1);
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\D\\");  // read directly where the listing failed
  EXPECT_EQ(registry.reads.size(), 1u);
}

TEST_F(DatabaseTest, AccountListFailure) {
  registry.failing.insert(kBase);
  std::uint32_t failure = 0;
  EXPECT_EQ(InstallerDatabase::Make(registry, failure), nullptr);
  EXPECT_EQ(failure, 2u);
}

class AffectedProductsTest : public ::testing::Test {
 protected:
  FileProductMap Map(const std::vector<std::wstring>& missing) {
    return GetAffectedProducts(host, registry, [this] { return folders; }, LowerCase, missing);
  }
  std::vector<std::wstring> Report(const FileProductMap& map) {
    ReportAffectedProducts(host, registry, L".\\S_007-AffectedProducts.txt", map);
    return host.sideFiles[L".\\S_007-AffectedProducts.txt"];
  }

  FakeHost host;
  FakeInstallerRegistry registry;
  RuleFolders folders{L"C:\\Windows\\system32", L"C:\\Windows\\SysWOW64", L"C:\\Program Files\\Common Files",
                      L"C:\\Program Files (x86)\\Common Files"};
};

// Two files in a folder, a component whose key path is another file there, one whose key path
// is the folder itself, and the suite's own folder, which only the rules name.
TEST_F(AffectedProductsTest, WalkRulesAndReport) {
  registry.Component(L"S-1-5-18", kC1, kP1, L"C:\\App\\other.dll");
  registry.Component(L"S-1-5-18", kC2, kP2, L"C:\\App\\");
  registry.Component(L"S-1-5-18", kC3, kP1, L"C:\\Program Files\\Zorvan\\x.dll");
  registry.Product(L"S-1-5-18", kP1, L"Say \"One\"");
  const FileProductMap map = Map({L"C:\\App\\a.exe", L"C:\\Program Files\\Zorvan\\x.dll",
                                  L"c:\\app\\B.exe", L"C:\\Nowhere\\q\"uote.exe", L"C:\\APP\\A.EXE"});
  EXPECT_THAT(host.console, ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                                        L"<text>0% finished\r", L"<text>33% finished\r", L"<text>67% finished\r"));
  host.console.clear();
  EXPECT_THAT(Report(map),
              ElementsAre(L"File name,Product name,Product code",
                          L"\"C:\\App\\a.exe\",\"Say \"\"One\"\"\"," + kP1,
                          L"\"C:\\App\\a.exe\",\"\"," + kP2,
                          L"\"c:\\app\\B.exe\",\"Say \"\"One\"\"\"," + kP1,
                          L"\"c:\\app\\B.exe\",\"\"," + kP2,
                          L"\"C:\\Program Files\\Zorvan\\x.dll\",\"Zorvan\",zorvan",
                          L"\"C:\\Nowhere\\q\"\"uote.exe\",unknown,unknown"));
  EXPECT_THAT(host.console, ElementsAre(L"Writing affected product list to: .\\S_007-AffectedProducts.txt"));
  // Each name is looked up once per report.
  EXPECT_EQ(std::count_if(registry.reads.begin(), registry.reads.end(),
                          [](const std::wstring& r) { return r.find(L"InstallProperties") != std::wstring::npos; }),
            2);
}

struct RuleCase {
  const wchar_t* path;
  const wchar_t* id;  // "" for none
};

class RuleTest : public AffectedProductsTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, FirstMatchingRuleNamesTheProduct) {
  registry.AddKey(kBase);
  const FileProductMap map = Map({GetParam().path});
  const auto& products = map.Folders()[0].files[0].second.products;
  if (std::wstring(GetParam().id).empty()) {
    EXPECT_THAT(products, IsEmpty());
  } else {
    EXPECT_THAT(products, ElementsAre(GetParam().id));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RuleTest,
    ::testing::Values(RuleCase{L"C:\\Program Files\\Google\\Update\\x.exe", L"google-updater"},
                      RuleCase{L"C:\\Program Files\\Google Updater\\x.exe", L"google-updater"},
                      RuleCase{L"C:\\Program Files\\Zorvan\\Mozilla Firefox\\x.exe", L"zorvan"},
                      RuleCase{L"C:\\Data\\zorvan_autoupdate1.dir\\x.exe", L"zorvan"},
                      RuleCase{L"C:\\WINDOWS\\System32\\Macromed\\Flash\\x.ocx", L"flash"},
                      RuleCase{L"C:\\Windows\\SysWOW64\\Macromed\\Flash\\x.ocx", L"flash"},
                      RuleCase{L"C:\\Windows\\SysWOW64\\Macromed\\Flashy\\x.ocx", L""},
                      RuleCase{L"C:\\Program Files\\Common Files\\Adobe\\OOBE\\PDApp\\x.dll", L"adobeAAM"},
                      RuleCase{L"C:\\Program Files (x86)\\Common Files\\Adobe\\OOBE\\PDApp\\x.dll", L"adobeAAM"},
                      RuleCase{L"C:\\Program Files\\Mozilla Firefox\\Mozilla Thunderbird\\x", L"firefox"},
                      RuleCase{L"C:\\Program Files\\Mozilla Thunderbird\\x", L"thunderbird"},
                      RuleCase{L"C:\\Program Files\\Mozilla Firefox", L""},
                      RuleCase{L"C:\\Program Files\\zorvan.exe", L""}));

// Where the 32-bit common program files variable is not defined its text stays as written.
TEST_F(AffectedProductsTest, UndefinedVariableNeverMatches) {
  registry.AddKey(kBase);
  folders.commonProgramFilesX86 = L"%COMMONPROGRAMFILES(X86)%";
  const FileProductMap map = Map({L"%COMMONPROGRAMFILES(X86)%\\Adobe\\OOBE\\PDApp\\x.dll"});
  EXPECT_THAT(map.Folders()[0].files[0].second.products, ElementsAre(L"adobeAAM"));
  const FileProductMap other = Map({L"C:\\Program Files (x86)\\Common Files\\Adobe\\OOBE\\PDApp\\x.dll"});
  EXPECT_THAT(other.Folders()[0].files[0].second.products, IsEmpty());
}

TEST_F(AffectedProductsTest, NoMissingFilesMeansNoWalkAndAHeaderOnly) {
  const FileProductMap map = Map({});
  EXPECT_THAT(host.console, IsEmpty());
  EXPECT_EQ(registry.enumKeys, 0);
  registry.AddKey(kBase);
  EXPECT_THAT(Report(map), ElementsAre(L"File name,Product name,Product code"));
}

// Without the account list: the error's lines, no walk, the rules still run.
TEST_F(AffectedProductsTest, AccountListFailureSkipsTheWalkOnly) {
  const FileProductMap map = Map({L"C:\\Program Files\\Mozilla Firefox\\a.dll", L"C:\\App\\b.dll"});
  EXPECT_THAT(host.console,
              ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                          L"Script encountered an error, details:", L"Number = 2",
                          L"Description = Failed to enumerate Installer user accounts"));
  EXPECT_THAT(Report(map), ElementsAre(L"File name,Product name,Product code",
                                       L"\"C:\\Program Files\\Mozilla Firefox\\a.dll\",\"Mozilla Firefox\",firefox",
                                       L"\"C:\\App\\b.dll\",unknown,unknown"));
}

}  // namespace
}  // namespace repair::findings::testing
