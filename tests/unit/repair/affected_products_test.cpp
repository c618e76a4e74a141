// Affected products: packed GUIDs, the installer's registry data, the walk, the path rules and
// report _007.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis_views.h"
#include "findings/affected_products.h"
#include "suite/system_access.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Root of the installer's per-account data; the helpers below build kBase\sid\Components\packed
// component and kBase\sid\Products\packed product\InstallProperties under it.
const std::wstring kBase = INSTALLER_USER_DATA_KEY;

// The installer's keys in the fake registry's 64-bit view, listed in Windows' order, as the
// tests arrange and read them; the next listing can be made to fail.
class InstallerKeys {
 public:
  // Switches the fake registry so that later sub-key listings come back in Windows' order, which
  // the component order of kC1 to kC3 relies on.
  explicit InstallerKeys(AnalysisEndpoint& host) : host_(host) {
    registry().ListSubkeysInWindowsOrder();
  }
  void AddKey(const std::wstring& key) { registry().CreateKey(RegistryView::k64, key); }
  // A component's key path for a product, under an account (codes in GUID form).
  void Component(const std::wstring& sid, const std::wstring& component, const std::wstring& product,
                 const std::wstring& keyPath) {
    // The value's name is the product's packed code and its data is the key path, stored under the
    // component's packed key.
    registry().SetString(RegistryView::k64,
                         kBase + L"\\" + sid + L"\\Components\\" + CompGuidAsCompId(component),
                         CompGuidAsCompId(product), keyPath);
  }
  void Product(const std::wstring& sid, const std::wstring& product, const std::wstring& name) {
    registry().SetString(RegistryView::k64,
                         kBase + L"\\" + sid + L"\\Products\\" + CompGuidAsCompId(product) +
                             L"\\InstallProperties",
                         L"DisplayName", name);
  }
  // Stores a value that is not text; ListingAnswersEqualReads shows such a value answers nothing,
  // so the next account's value is used.
  void SetNonString(const std::wstring& key, const std::wstring& name) {
    registry().SetNonString(RegistryView::k64, key, name);
  }
  void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    registry().SetString(RegistryView::k64, key, name, value);
  }
  // The next listing of sub-keys, or of values, fails with ERROR_FILE_NOT_FOUND.
  void FailNextKeyListing() { FailNext(fake::RegistryOp::kEnumSubkeys); }
  void FailNextValueListing() { FailNext(fake::RegistryOp::kEnumValues); }
  // Every value read, as key + "|" + name.
  std::vector<std::wstring> Reads() const {
    std::vector<std::wstring> reads;
    for (const auto& read : host_.endpoint.registry.Reads()) {
      reads.push_back(read.key + L"|" + read.valueName);
    }
    return reads;
  }
  // Counts the sub-key listings made so far; a value of 0 shows that no walk took place.
  int KeyListings() const { return host_.endpoint.faults.Calls(fake::RegistryOp::kEnumSubkeys); }
  // Lets the helper be passed wherever a Registry& is taken, as in InstallerDatabase::Make.
  operator Registry&() { return host_.endpoint.registry; }

 private:
  fake::FakeRegistry& registry() { return host_.endpoint.registry; }
  // Calls(operation) + 1 is the number of the call after those already made, so only the next call
  // of that kind fails, with code 2.
  void FailNext(fake::Op operation) {
    host_.endpoint.faults.FailCall(operation, host_.endpoint.faults.Calls(operation) + 1,
                                   SysError{2, L"The system cannot find the file specified."});
  }
  AnalysisEndpoint& host_;
};

const std::wstring kP1 = L"{11111111-2222-3333-4444-555555555555}";
const std::wstring kP2 = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
// Components whose packed forms come in this order where Windows lists them.
const std::wstring kC1 = L"{11111111-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
const std::wstring kC2 = L"{22222222-8888-7777-6666-555544443333}";
const std::wstring kC3 = L"{33333333-9ABC-DEF0-1234-56789ABCDEF0}";

// Packing reverses the first 8 digits, then the next 4 and the next 4, then swaps each pair in the
// last 16: "ABCDEFGH" becomes "HGFEDCBA", "IJKL" becomes "LKJI", and "QRST" becomes "RQTS".
TEST(PackedGuidTest, ConversionsReorderTheDigits) {
  EXPECT_EQ(CompIdAsGuid(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"), L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}");
  EXPECT_EQ(ClearGuid(L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}"), L"HGFEDCBALKJIPONMRQTSVUXWZY214365");
  EXPECT_EQ(CompGuidAsCompId(L"{HGFEDCBA-LKJI-PONM-RQTS-VUXWZY214365}"), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456");
  EXPECT_EQ(CompIdAsGuid(CompGuidAsCompId(kC1)), kC1);
  EXPECT_EQ(CompIdAsGuid(L"00000000000000000000000000000000"), L"{00000000-0000-0000-0000-000000000000}");
  // With too few digits, the first group takes all of them reversed, the other groups stay empty,
  // and the braces and dashes are still written.
  EXPECT_EQ(CompIdAsGuid(L"abc"), L"{cba----}");  // short names stay short
}

// Ties go to the even neighbour: 12.5 gives 12, 37.5 gives 38, 0.5 gives 0 and 1.5 gives 2, while
// 99.995 rounds up to 100.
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

// A trailing backslash is dropped before the parent is taken, a drive root keeps its backslash, a
// bare name has no parent, and a UNC share stays whole.
TEST(ParentFolderTest, AsTheFileSystemObjectNamesIt) {
  EXPECT_EQ(ParentFolderName(L"C:\\a\\b.exe"), L"C:\\a");
  EXPECT_EQ(ParentFolderName(L"C:\\b.exe"), L"C:\\");
  EXPECT_EQ(ParentFolderName(L"C:\\a\\b\\"), L"C:\\a");
  EXPECT_EQ(ParentFolderName(L"b.exe"), L"");
  EXPECT_EQ(ParentFolderName(L"\\\\srv\\share\\x"), L"\\\\srv\\share");
}

// registry is declared after host because it holds a reference to host, and members are built in
// declaration order.
class DatabaseTest : public ::testing::Test {
 protected:
  AnalysisEndpoint host;
  InstallerKeys registry{host};
};

// failure starts at 7 to show that Make overwrites it; the key path "C?\..." is answered as
// "C:\...", as the check of kP1 and kC1 below shows.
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
  // Accounts and components come in listing order, and kP1 is listed once although both accounts
  // name it for kC1.
  EXPECT_THAT(db->Accounts(), ElementsAre(L"S-1-5-18", L"S-1-5-21-1"));
  EXPECT_THAT(db->Components(), ElementsAre(kC1, kC2));
  EXPECT_THAT(db->ComponentClients(kC1), ElementsAre(kP1, kP2));
  EXPECT_EQ(db->ComponentPath(kP1, kC1), L"C:\\Program Files\\App\\");
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\Other\\b.dll");
  EXPECT_EQ(db->ComponentPath(kP1, kC2), L"");  // empty text answers nothing
  EXPECT_EQ(db->ProductInfo(kP1, L"DisplayName"), L"Product One");
  // A product with no DisplayName answers an empty string.
  EXPECT_EQ(db->ProductInfo(kP2, L"DisplayName"), L"");
}

// Answers from the listing equal direct reads, also where a listing failed or a value is no text.
TEST_F(DatabaseTest, ListingAnswersEqualReads) {
  // Under S-1 the kP1 value becomes non-text and kP2 gets C:\D\, so kP1 is answered by S-2 and kP2
  // by S-1.
  registry.Component(L"S-1", kC1, kP1, L"C:\\A\\");
  registry.Component(L"S-2", kC1, kP1, L"C:\\B\\");
  registry.Component(L"S-2", kC1, kP2, L"C:\\C\\");
  const std::wstring key1 = kBase + L"\\S-1\\Components\\" + CompGuidAsCompId(kC1);
  registry.SetNonString(key1, CompGuidAsCompId(kP1));
  registry.SetString(key1, CompGuidAsCompId(kP2), L"C:\\D\\");
  std::uint32_t failure = 0;
  auto db = InstallerDatabase::Make(registry, failure);
  const std::vector<std::wstring> clients = db->ComponentClients(kC1);
  EXPECT_THAT(clients, ElementsAre(kP1, kP2));
  EXPECT_EQ(db->ComponentPath(kP1, kC1), L"C:\\B\\");
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\D\\");
  // Every answer so far came from value listings, with no direct value read.
  EXPECT_THAT(registry.Reads(), IsEmpty());
  registry.FailNextValueListing();  // key1's, the first account's
  // This call's value listing of key1 fails, so its answer must come from one direct read, and the
  // result is unchanged.
  db->ComponentClients(kC1);
  EXPECT_EQ(db->ComponentPath(kP2, kC1), L"C:\\D\\");  // read directly where the listing failed
  EXPECT_EQ(registry.Reads().size(), 1u);
}

// When the account listing fails, Make returns null and puts the listing's error code, 2, in
// failure.
TEST_F(DatabaseTest, AccountListFailure) {
  registry.FailNextKeyListing();
  std::uint32_t failure = 0;
  EXPECT_EQ(InstallerDatabase::Make(registry, failure), nullptr);
  EXPECT_EQ(failure, 2u);
}

class AffectedProductsTest : public ::testing::Test {
 protected:
  // The folders lambda captures this, so a change a test makes to folders before calling Map is
  // the one the rules see.
  FileProductMap Map(const std::vector<std::wstring>& missing) {
    return GetAffectedProducts(host.run, [this] { return folders; }, LowerCase, missing);
  }
  // Writes the report through the fake endpoint and returns the lines of the file written.
  std::vector<std::wstring> Report(const FileProductMap& map) {
    ReportAffectedProducts(host.run, L".\\S_007-AffectedProducts.txt", map);
    return host.SideLines(L".\\S_007-AffectedProducts.txt");
  }

  AnalysisEndpoint host;
  InstallerKeys registry{host};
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
  // There are three components, and progress is printed before each one: 0 of 3, 1 of 3 and 2 of
  // 3, rounded.
  EXPECT_THAT(host.Console(), ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                                        L"<text>0% finished\r", L"<text>33% finished\r", L"<text>67% finished\r"));
  host.ClearConsole();
  // Files are grouped by folder in the order the folders first appear; quotes inside a field are
  // doubled; "C:\APP\A.EXE" folds to the same name as a.exe and is listed once; a file with no
  // product gets unquoted unknown.
  EXPECT_THAT(Report(map),
              ElementsAre(L"File name,Product name,Product code",
                          L"\"C:\\App\\a.exe\",\"Say \"\"One\"\"\"," + kP1,
                          L"\"C:\\App\\a.exe\",\"\"," + kP2,
                          L"\"c:\\app\\B.exe\",\"Say \"\"One\"\"\"," + kP1,
                          L"\"c:\\app\\B.exe\",\"\"," + kP2,
                          L"\"C:\\Program Files\\Zorvan\\x.dll\",\"Zorvan\",zorvan",
                          L"\"C:\\Nowhere\\q\"\"uote.exe\",unknown,unknown"));
  EXPECT_THAT(host.Console(), ElementsAre(L"Writing affected product list to: .\\S_007-AffectedProducts.txt"));
  // Each name is looked up once per report.
  const std::vector<std::wstring> reads = registry.Reads();
  // kP1 is named for two files, but its InstallProperties are read once, as are kP2's.
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(),
                          [](const std::wstring& r) { return r.find(L"InstallProperties") != std::wstring::npos; }),
            2);
}

struct RuleCase {
  const wchar_t* path;
  const wchar_t* id;  // "" for none
};

class RuleTest : public AffectedProductsTest, public ::testing::WithParamInterface<RuleCase> {};

// An empty kBase makes the account listing succeed with no accounts, so only the rules can name a
// product for the single file.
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

// Matching uses whole folder names (Flashy is not Flash) and ignores case (WINDOWS\System32); a
// rule's folder with no file below it names nothing, and Firefox wins over Thunderbird because its
// rule matches first.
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
  // The folder text stays unexpanded, so a path that literally begins with it matches, and the
  // real path no longer does.
  folders.commonProgramFilesX86 = L"%COMMONPROGRAMFILES(X86)%";
  const FileProductMap map = Map({L"%COMMONPROGRAMFILES(X86)%\\Adobe\\OOBE\\PDApp\\x.dll"});
  EXPECT_THAT(map.Folders()[0].files[0].second.products, ElementsAre(L"adobeAAM"));
  const FileProductMap other = Map({L"C:\\Program Files (x86)\\Common Files\\Adobe\\OOBE\\PDApp\\x.dll"});
  EXPECT_THAT(other.Folders()[0].files[0].second.products, IsEmpty());
}

// With no missing files there is no progress output and not even the account listing is made, yet
// the report still gets its header.
TEST_F(AffectedProductsTest, NoMissingFilesMeansNoWalkAndAHeaderOnly) {
  const FileProductMap map = Map({});
  EXPECT_THAT(host.Console(), IsEmpty());
  EXPECT_EQ(registry.KeyListings(), 0);
  registry.AddKey(kBase);
  EXPECT_THAT(Report(map), ElementsAre(L"File name,Product name,Product code"));
}

// Without the account list: the error's lines, no walk, the rules still run.
TEST_F(AffectedProductsTest, AccountListFailureSkipsTheWalkOnly) {
  // kBase does not exist here, so the account listing fails with code 2; the walk is skipped, but
  // the rules still name firefox.
  const FileProductMap map = Map({L"C:\\Program Files\\Mozilla Firefox\\a.dll", L"C:\\App\\b.dll"});
  EXPECT_THAT(host.Console(),
              ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                          L"Script encountered an error, details:", L"Number = 2",
                          L"Description = Failed to enumerate Installer user accounts"));
  EXPECT_THAT(Report(map), ElementsAre(L"File name,Product name,Product code",
                                       L"\"C:\\Program Files\\Mozilla Firefox\\a.dll\",\"Mozilla Firefox\",firefox",
                                       L"\"C:\\App\\b.dll\",unknown,unknown"));
}

}  // namespace
}  // namespace repair::findings::testing
