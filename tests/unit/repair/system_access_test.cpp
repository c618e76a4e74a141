// Product values in the registry's 32-bit view, their failure report, the 64-bit test,
// environment, special folders and caseless comparison.
#include "suite_endpoint.h"
#include "suite/system_access.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each entry pairs a reader with the key and value name it must query in the 32-bit view. It also
// holds the two texts its verbose line puts around the value: the expected line is prefix + value
// + suffix, so an entry with an empty suffix ends the line with the value.
struct ProductValue {
  bool (*read)(RunContext&, std::wstring&);
  std::wstring key, valueName, verbosePrefix, verboseSuffix;
};

const ProductValue kProductValues[] = {
    {ReadZauVersion, kZauKey, L"ProductVersion", L"ZAU version is ", L""},
    {ReadZavInstallPath, kZavKey, L"Path", L"ZAV is installed in '", L"'"},
    {ReadZavLogDir, kZavKey, L"LogDir", L"ZAV logs are in '", L"'"},
    {ReadZauDataPath, kZauKey, L"Data Path", L"ZAU data path is '", L"'"},
    {ReadZauInstallationPath, kZauKey, L"Installation Path", L"ZAU installation path is '", L"'"},
};

// Each value is read once, from the 32-bit view, whatever the 64-bit view holds.
TEST_F(RepairTest, ProductValuesAreReadInThe32BitView) {
  // Verbose is on so that each successful read must add exactly one line, the one built from the
  // entry's prefix and suffix.
  run.g_verbose = true;
  for (const ProductValue& v : kProductValues) {
    SCOPED_TRACE(::testing::PrintToString(v.valueName));
    // The two views hold different values, and only the 32-bit one carries the value name, so a
    // read from the wrong view or of the wrong name shows in the returned text.
    endpoint.registry.SetString(RegistryView::k32, v.key, v.valueName, L"v32-" + v.valueName);
    endpoint.registry.SetString(RegistryView::k64, v.key, v.valueName, L"v64");
    // Reads accumulate over the whole loop, so the count is taken per entry and exactly one new
    // read is required.
    const std::size_t readsBefore = endpoint.registry.Reads().size();
    std::wstring value;
    EXPECT_TRUE(v.read(run, value));
    EXPECT_EQ(value, L"v32-" + v.valueName);
    // ASSERT rather than EXPECT, so that back() below is only taken after the read was recorded.
    ASSERT_EQ(endpoint.registry.Reads().size(), readsBefore + 1);
    const fake::FakeRegistry::Read& read = endpoint.registry.Reads().back();
    EXPECT_EQ(read.key, v.key);
    EXPECT_EQ(read.valueName, v.valueName);
    EXPECT_EQ(read.view, RegistryView::k32);
    EXPECT_THAT(NewLines(), ElementsAre(v.verbosePrefix + value + v.verboseSuffix));
  }
}

// A failed read: the three error lines, then the verbose line with the empty value.
TEST_F(RepairTest, FailedProductValueReadPrintsTheErrorThenTheVerboseLine) {
  for (const ProductValue& v : kProductValues) {
    SCOPED_TRACE(::testing::PrintToString(v.valueName));
    endpoint.registry.DeleteValue(RegistryView::k32, v.key, v.valueName);
    endpoint.registry.SetString(RegistryView::k64, v.key, v.valueName, L"only in 64-bit view");
    // The value starts non-empty to show that a failed read clears it rather than leaving the
    // earlier text.
    std::wstring value = L"stale";
    // Each reader is tried quiet, then verbose: the error lines come in both passes, and the
    // verbose line only in the second, with nothing between prefix and suffix.
    for (bool verbose : {false, true}) {
      run.g_verbose = verbose;
      EXPECT_FALSE(v.read(run, value));
      EXPECT_EQ(value, L"");
      // The value exists only in the 64-bit view, so the 32-bit read fails with error 2, printed
      // in decimal.
      std::vector<std::wstring> expected =
          ErrorLines(L"2", L"The system cannot find the file specified.");
      if (verbose) expected.push_back(v.verbosePrefix + v.verboseSuffix);
      EXPECT_EQ(NewLines(), expected);
    }
  }
}

TEST_F(RepairTest, RegistryReadInThe64BitViewAndWithANegativeError) {
  // The fake stores the full path, while the reader takes hive and subkey separately and a final
  // 64 for the view; the success shows they are joined with a backslash.
  endpoint.registry.SetString(RegistryView::k64, L"SOFTWARE\\Classes\\Installer", L"X", L"64");
  std::wstring value;
  EXPECT_TRUE(RegReadStringValue(run, L"SOFTWARE", L"Classes\\Installer", L"X", value, 64));
  EXPECT_EQ(value, L"64");
  // Fails the second read-string call, the one below. A code with the top bit set is printed in
  // hexadecimal, 0x80041003, whereas error 2 above prints as decimal.
  endpoint.faults.FailCall(fake::RegistryOp::kReadString, 2,
                           {static_cast<std::int32_t>(0x80041003u), L"Access denied"});
  EXPECT_FALSE(RegReadStringValue(run, L"SOFTWARE", L"Classes\\Installer", L"X", value, 64));
  EXPECT_THAT(Lines(), ElementsAreArray(ErrorLines(L"0x80041003", L"Access denied")));
}

TEST_F(RepairTest, Is64BitOsReadsTheProcessArchitecture) {
  // Only AMD64, in any letter case, counts as 64-bit; IA64 and ARM64 give false.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"AMD64", true}, {L"amd64", true}, {L"Amd64", true},
      {L"x86", false},  {L"IA64", false}, {L"ARM64", false}};
  for (const auto& [architecture, is64] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(architecture)));
    endpoint.system.SetEnv(L"PROCESSOR_ARCHITECTURE", architecture);
    EXPECT_EQ(Is64BitOs(run), is64);
  }
  // A fresh endpoint on which the test sets no PROCESSOR_ARCHITECTURE: the check gives false
  // rather than failing.
  fake::FakeEndpoint bare;
  RunContext bareRun(bare.platform());
  EXPECT_FALSE(Is64BitOs(bareRun));
}

TEST_F(RepairTest, ExpandEnvKeepsUndefinedNames) {
  EXPECT_EQ(ExpandEnv(run, L"%COMPUTERNAME%"), kComputer);
  EXPECT_EQ(ExpandEnv(run, L"%TEMP%\\zauInstallLocation"),
            L"C:\\Users\\admin\\AppData\\Local\\Temp\\zauInstallLocation");
  // An undefined name is left as written, percent signs included, and the text after it is kept.
  EXPECT_EQ(ExpandEnv(run, L"%NOT_DEFINED%\\x"), L"%NOT_DEFINED%\\x");
}

TEST_F(RepairTest, SpecialFolderFailureIsReportedAndEmpty) {
  // The first query succeeds and prints nothing, so the error lines checked below come only from
  // the failing call.
  EXPECT_EQ(ShellSpecialFolder(run, CSIDL_COMMON_APPDATA_ID), L"C:\\ProgramData");
  EXPECT_THAT(Lines(), IsEmpty());
  // Fails the second special-folder call, the CSIDL_SYSTEM_ID query below: it returns an empty
  // path and prints the three error lines with the code in hexadecimal.
  endpoint.faults.FailCall(fake::SystemOp::kSpecialFolder, 2,
                           {static_cast<std::int32_t>(0x80070057u), L"The parameter is incorrect."});
  EXPECT_EQ(ShellSpecialFolder(run, CSIDL_SYSTEM_ID), L"");
  EXPECT_THAT(Lines(), ElementsAreArray(ErrorLines(L"0x80070057", L"The parameter is incorrect.")));
}

TEST(CaselessText, LowerCaseOfLatinGreekAndCyrillicLetters) {
  // Non-ASCII capitals are lowered too: U+0178 becomes U+00FF, U+0100 becomes U+0101, and Greek
  // U+0396 and Cyrillic U+0416 become their small forms. U+00D7, which has no lower case, stays.
  EXPECT_EQ(LowerCase(L"YES No \u0178\u0100 \u0396\u0416 \u00D7"), L"yes no \u00FF\u0101 \u03B6\u0436 \u00D7");
}

}  // namespace
}  // namespace repair::testing
