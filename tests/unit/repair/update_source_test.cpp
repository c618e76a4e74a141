// The configured update location from the connection configuration files, installed-product
// queries, the fallback location and reachability.
#include <functional>

#include "suite_endpoint.h"
#include "source/update_source.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Header of the section searched in both files; the cases below show that it matches
// case-sensitively and anywhere within a line.
const std::string kHeader = "[PPI.WebConfig_Primary]";
// Printed when no AllowLocalConfig is found inside the main file's section: the section is
// missing, cut short, the file is empty or it could not be read.
const std::wstring kMissingAllow = L"Missing value AllowLocalConfig in telbo.cfg";

// One parameter set: the bytes of each file, or none for a missing file, the expected location,
// the lines printed, and how many files were opened.
struct ConfigCase {
  const char* name;
  std::optional<std::string> main;   // telbo.cfg bytes, absent: no file
  std::optional<std::string> local;  // telbolocal.cfg bytes
  std::wstring location;
  // Exact printed lines, in order; most cases expect none.
  std::vector<std::wstring> lines;
  // Counts open-and-inspect calls, so a local file that exists but is not opened leaves this at 1
  // rather than 2.
  int reads;  // files read
};

// Lets gtest show the case name instead of the file bytes when a case fails.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigFileTest : public RepairTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFileTest, FindsTheConfiguredLocation) {
  const ConfigCase& c = GetParam();
  // The fixture's endpoint already holds a main file, since the data-path test below finds
  // kConfiguredCid. It is removed so that each case controls both files.
  endpoint.files.Remove(kConfigFolder + L"\\telbo.cfg");
  if (c.main) endpoint.files.AddFile(kConfigFolder + L"\\telbo.cfg", *c.main);
  if (c.local) endpoint.files.AddFile(kConfigFolder + L"\\telbolocal.cfg", *c.local);
  EXPECT_EQ(ParseZAUConfigFilesForUpdateLocation(run, kConfigFolder), c.location);
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
  // The count shows whether the local file was opened at all, not just whether its address was
  // used.
  EXPECT_EQ(endpoint.faults.Calls(fake::FilesOp::kOpenAndInspect), c.reads);
  // Every handle opened during the parse must be closed again, whatever the outcome.
  EXPECT_EQ(endpoint.files.OpenHandles(), 0);
}

// The cases fix the parser's rules. The local file is opened only when AllowLocalConfig is 1 after
// leading spaces are dropped ("1 " fails), and its address is used only when its own section has
// one. Header and keys are case-sensitive. Lines split at CRLF only. Any line holding "[" ends the
// section. The first line containing the key wins, even OldConnectionAddress, skipping a bare key
// without "=". The value starts after the first "=", losing leading spaces but keeping trailing
// spaces, tabs and quotes. Bytes are read in the ANSI code page, turning 0x80 and 0x92 into U+20AC
// and U+2019.
INSTANTIATE_TEST_SUITE_P(
    ConfigFiles, ConfigFileTest,
    ::testing::Values(
        ConfigCase{"NoMainFile", std::nullopt, ConfigText({kHeader, "ConnectionAddress=\\\\l"}),
                   L"", {}, 0},
        ConfigCase{"MainAddress",
                   ConfigText({"; connection", kHeader, "ConnectionAddress=\\\\srv\\cid",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\srv\\cid", {}, 1},
        ConfigCase{"LocalOverrideAllowed",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=1"}),
                   ConfigText({kHeader, "ConnectionAddress=http://local/cid"}),
                   L"http://local/cid", {}, 2},
        ConfigCase{"LocalOverrideWithoutAddress",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=1"}),
                   ConfigText({kHeader, "Other=1", "[PPI.WebConfig_Secondary]",
                               "ConnectionAddress=http://secondary"}),
                   L"\\\\srv\\cid", {}, 2},
        ConfigCase{"AllowedButNoLocalFile",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=1"}),
                   std::nullopt, L"\\\\srv\\cid", {}, 1},
        ConfigCase{"LocalOverrideNotAllowedIsNotRead",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=0"}),
                   ConfigText({kHeader, "ConnectionAddress=http://local/cid"}), L"\\\\srv\\cid",
                   {}, 1},
        ConfigCase{"LeadingSpacesCountAsOne",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=   1"}),
                   ConfigText({kHeader, "ConnectionAddress=http://local/cid"}),
                   L"http://local/cid", {}, 2},
        ConfigCase{"TrailingSpaceIsNotOne",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=1 "}),
                   ConfigText({kHeader, "ConnectionAddress=http://local/cid"}), L"\\\\srv\\cid",
                   {}, 1},
        ConfigCase{"NoPrimarySection",
                   ConfigText({"[PPI.WebConfig_Secondary]", "ConnectionAddress=\\\\srv\\cid",
                               "AllowLocalConfig=1"}),
                   std::nullopt, L"", {kMissingAllow}, 1},
        ConfigCase{"HeaderIsCaseSensitive",
                   ConfigText({"[ppi.webconfig_primary]", "ConnectionAddress=\\\\srv\\cid",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"", {kMissingAllow}, 1},
        ConfigCase{"LineFeedsAloneMakeOneLine",
                   kHeader + "\nConnectionAddress=\\\\srv\\cid\nAllowLocalConfig=0\n",
                   std::nullopt, L"", {kMissingAllow}, 1},
        ConfigCase{"SpacesRemovedBeforeButKeptAfter",
                   ConfigText({kHeader, "ConnectionAddress =   \\\\srv\\cid  ",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\srv\\cid  ", {}, 1},
        ConfigCase{"TabsAndQuotesStay",
                   ConfigText({kHeader, "ConnectionAddress=\t\"\\\\srv\\cid\"\t",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"\t\"\\\\srv\\cid\"\t", {}, 1},
        ConfigCase{"BracketInAValueEndsTheSection",
                   ConfigText({kHeader, "Comment=see [notes]", "ConnectionAddress=\\\\srv\\cid",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"", {kMissingAllow}, 1},
        ConfigCase{"SecondHeaderEndsTheSection",
                   ConfigText({kHeader, "AllowLocalConfig=0", kHeader,
                               "ConnectionAddress=\\\\srv\\cid"}),
                   std::nullopt, L"", {}, 1},
        ConfigCase{"HeaderAnywhereInTheLine",
                   ConfigText({"  " + kHeader + " ; primary", "", "ConnectionAddress=\\\\srv\\cid",
                               "   ", "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\srv\\cid", {}, 1},
        ConfigCase{"KeysAreCaseSensitive",
                   ConfigText({kHeader, "connectionaddress=\\\\lower", "AllowLocalConfig=0"}),
                   std::nullopt, L"", {}, 1},
        ConfigCase{"FirstLineContainingTheKeyWins",
                   ConfigText({kHeader, "ConnectionAddress", "OldConnectionAddress=\\\\old",
                               "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\old", {}, 1},
        ConfigCase{"ValueKeepsLaterEqualSigns",
                   ConfigText({kHeader, "ConnectionAddress=http://h/cid?a=b",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"http://h/cid?a=b", {}, 1},
        ConfigCase{"SingleByteText",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\caf\xE9",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\srv\\caf\u00E9", {}, 1},
        ConfigCase{"ReadInTheAnsiCodePage",
                   ConfigText({kHeader, "ConnectionAddress=\\\\srv\\\x80\x92s",
                               "AllowLocalConfig=0"}),
                   std::nullopt, L"\\\\srv\\\u20AC\u2019s", {}, 1},
        ConfigCase{"EmptyMainFile", std::string(), std::nullopt, L"", {kMissingAllow}, 1}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// In a double-byte code page the second byte of a character may be 0x5B, the byte of "[": the
// text is decoded before the section is searched, so such a character does not end the section.
TEST_F(RepairTest, DoubleByteCharacterDoesNotEndTheSection) {
  // Installs a code page in which 0x81 is a lead byte: it and the next byte become one character,
  // 0x3000 plus the second byte, and every other byte maps to itself.
  endpoint.system.SetAnsiCodePage(
      [](const std::string& bytes) {
        std::wstring text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const auto byte = static_cast<unsigned char>(bytes[i]);
          // A lead byte as the last byte has no second byte and falls through to the single-byte
          // branch.
          if (byte == 0x81 && i + 1 < bytes.size()) {  // lead byte: one character of two bytes
            text.push_back(static_cast<wchar_t>(0x3000 + static_cast<unsigned char>(bytes[++i])));
          } else {
            text.push_back(static_cast<wchar_t>(byte));
          }
        }
        return text;
      },
      [](const std::wstring&) { return std::string(); });
  // The address ends in 0x81 followed by "[". Searched byte by byte, this line would hold "[" and
  // end the section before AllowLocalConfig.
  endpoint.files.AddFile(kConfigFolder + L"\\telbo.cfg",
                         ConfigText({kHeader, "ConnectionAddress=\\\\srv\\\x81[",
                                     "AllowLocalConfig=0"}));
  // 0x3000 + 0x5B gives U+305B. No missing-value line means AllowLocalConfig was still found
  // inside the section.
  EXPECT_EQ(ParseZAUConfigFilesForUpdateLocation(run, kConfigFolder), L"\\\\srv\\\u305B");
  EXPECT_THAT(Lines(), IsEmpty());
}

// The header line may carry other text. The lines after it up to the next line containing "[" are
// kept, each ended with CRLF; empty lines are dropped, but whitespace-only ones stay. So "a=1", "
// " and "b=2" give "a=1\r\n  \r\nb=2\r\n", and "c=3" is excluded.
TEST(ConfigSection, CollectsNonEmptyLinesWithCrLf) {
  EXPECT_EQ(ExtractConfigSection({L"x", L"[S] header", L"a=1", L"", L"  ", L"b=2", L"[T]", L"c=3"},
                                 L"S"),
            L"a=1\r\n  \r\nb=2\r\n");
  // Without a header for the section the result is empty.
  EXPECT_EQ(ExtractConfigSection({L"[T]", L"a=1"}, L"S"), L"");
  // Only CRLF splits: a lone LF stays inside the line, and a trailing CRLF yields a final empty
  // element.
  EXPECT_THAT(SplitLines(L"a\r\nb\nc\r\n"), ElementsAre(L"a", L"b\nc", L""));
}

// Whether opening or reading the main file fails, the result is the same: the error lines, then
// the missing-value line, no location, and no handle left open.
TEST_F(RepairTest, UnreadableMainFileGivesNoLocation) {
  for (fake::Op op : {fake::Op(fake::FilesOp::kOpenAndInspect), fake::Op(fake::FilesOp::kRead)}) {
    SCOPED_TRACE(fake::OpName(op));
    // A fresh endpoint per pass, so call 1 of the failing operation is the first one this parse
    // makes.
    fake::FakeEndpoint e;
    InstallSuite(e);
    RunContext r(e.platform());
    e.faults.FailCall(op, 1, {32, L"In use."});
    EXPECT_EQ(ParseZAUConfigFilesForUpdateLocation(r, kConfigFolder), L"");
    EXPECT_THAT(e.system.Lines(),
                ElementsAreArray(ErrorLines(L"32", L"In use.") + TextLines{kMissingAllow}));
    EXPECT_EQ(e.files.OpenHandles(), 0);
  }
}

// The files name where SYSTEM fetches program files from: one another account wrote, or one
// that is a second name of a file or a link, is not read, and one line says so.
struct ConfigWriterCase {
  const char* name;
  const wchar_t* file;  // the file judged
  // Runs after both files are written and alters only the judged file: its owner, its link count
  // or its reparse-point flag.
  std::function<void(fake::FakeFiles&, const std::wstring&)> plant;
  // Which address wins shows which file was accepted.
  std::wstring location;
};

void PrintTo(const ConfigWriterCase& c, std::ostream* os) { *os << c.name; }

class ConfigWriterTest : public RepairTest,
                         public ::testing::WithParamInterface<ConfigWriterCase> {};

TEST_P(ConfigWriterTest, OnlyAnAdministratorsFileCounts) {
  const ConfigWriterCase& c = GetParam();
  // The main file allows the local override, and both files hold an address, so the result tells
  // the three outcomes apart: both accepted, only the local file rejected, or the main file
  // rejected.
  endpoint.files.AddFile(kConfigFolder + L"\\telbo.cfg",
                         ConfigText({kHeader, "ConnectionAddress=\\\\srv\\cid", "AllowLocalConfig=1"}));
  endpoint.files.AddFile(kConfigFolder + L"\\telbolocal.cfg",
                         ConfigText({kHeader, "ConnectionAddress=http://local/cid"}));
  const std::wstring judged = kConfigFolder + L"\\" + c.file;
  c.plant(endpoint.files, judged);
  EXPECT_EQ(ParseZAUConfigFilesForUpdateLocation(run, kConfigFolder), c.location);
  // The single line printed for a rejected file names its full path.
  const std::wstring skipped = L"Skipped configuration file not written by an administrator: " + judged;
  if (c.location == L"http://local/cid") {
    EXPECT_THAT(Lines(), IsEmpty());
  } else if (std::wstring(c.file) == L"telbo.cfg") {
    // A rejected main file is treated like an unreadable one: the missing-value line follows, the
    // location is empty, and the local file brings no line of its own.
    EXPECT_THAT(Lines(), ElementsAre(skipped, kMissingAllow));
  } else {
    EXPECT_THAT(Lines(), ElementsAre(skipped));
  }
}

// The first two cases set owners that are accepted. Any other owner, a link count of 2 or a
// reparse point makes the file be skipped.
INSTANTIATE_TEST_SUITE_P(
    Writers, ConfigWriterTest,
    ::testing::Values(
        ConfigWriterCase{"LocalBySystem", L"telbolocal.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) { f.SetOwner(p, L"S-1-5-18"); },
                         L"http://local/cid"},
        ConfigWriterCase{"LocalByTheRunsAccount", L"telbolocal.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) {
                           f.SetOwner(p, fake::FakeProcesses::kAdminAccount);
                         },
                         L"http://local/cid"},
        ConfigWriterCase{"LocalByAUser", L"telbolocal.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) {
                           f.SetOwner(p, L"S-1-5-21-1-2-3-1001");
                         },
                         L"\\\\srv\\cid"},
        ConfigWriterCase{"LocalAHardLink", L"telbolocal.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) { f.SetLinkCount(p, 2); },
                         L"\\\\srv\\cid"},
        ConfigWriterCase{"LocalALink", L"telbolocal.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) { f.SetReparsePoint(p, true); },
                         L"\\\\srv\\cid"},
        ConfigWriterCase{"MainByAUser", L"telbo.cfg",
                         [](fake::FakeFiles& f, const std::wstring& p) {
                           f.SetOwner(p, L"S-1-5-32-545");
                         },
                         L""}),
    [](const ::testing::TestParamInfo<ConfigWriterCase>& info) { return info.param.name; });

TEST_F(RepairTest, ConfigFolderComesFromTheDataPath) {
  // The fixture's data path leads to the configured location without printing anything.
  EXPECT_EQ(DetermineCIDUpdateLocation(run), kConfiguredCid);
  EXPECT_THAT(NewLines(), IsEmpty());

  // The value exists but is empty: the read succeeds, yet there is no location and one line is
  // printed.
  endpoint.registry.SetString(RegistryView::k32, kZauKey, L"Data Path", L"");
  EXPECT_EQ(DetermineCIDUpdateLocation(run), L"");
  EXPECT_THAT(NewLines(), ElementsAre(L"ZAU config path was empty"));

  // Deleting the value makes the registry read itself fail.
  endpoint.registry.DeleteValue(RegistryView::k32, kZauKey, L"Data Path");
  run.g_verbose = true;  // discovery runs before the options; here it shows the read's own line
  EXPECT_EQ(GetAutoUpdateConfigPath(run), L"");
  // The order is the failed read's error lines, the read's own verbose line with the empty value,
  // then the two lines of the config-path lookup.
  EXPECT_THAT(NewLines(), ElementsAreArray(ErrorLines(L"2", L"The system cannot find the file specified.") +
                                          TextLines{L"ZAU data path is ''",
                                                    L"Failed to read the ZAU config path from the registry",
                                                    L"ZAU config path was empty"}));
}

TEST(WebCid, IsTheHttpPrefixInAnyCase) {
  // True exactly when the text starts with "http" in any letter case, so "Http" and
  // "httpfolder\cid" count. Texts shorter than four letters, a leading space, or "http" later in
  // the text give false.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"http://server/cid", true}, {L"HTTPS://server/cid", true}, {L"Http", true},
      {L"httpfolder\\cid", true},   {L"htt", false},               {L"", false},
      {L"\\\\server\\share", false}, {L"C:\\http", false},          {L" http://x", false}};
  for (const auto& [text, web] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(text)));
    EXPECT_EQ(IsWebCid(text), web);
  }
}

// ---------------------------------------------------------------------------------------------
TEST_F(RepairTest, ProductVersionPrefix) {
  // The version matches by text prefix: "10.05" starts with "10.0", while "110.0" and "9.7.4" do
  // not.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"10.0.8", true}, {L"10.05", true}, {L"10.0", true}, {L"9.7.4", false}, {L"110.0", false}};
  for (const auto& [version, matches] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(version)));
    // A fresh endpoint per case, holding only the one product added below.
    fake::FakeEndpoint e;
    RunContext r(e.platform());
    e.installer.AddProduct(L"{A}", {{L"InstalledProductName", L"Zorvan Anti-Virus"},
                                    {L"VersionString", version}});
    EXPECT_EQ(IsProductVersionInstalled(r, L"Zorvan Anti-Virus", L"10.0"), matches);
  }
  // An unknown name gives false and prints the product-code line on the fixture's run.
  EXPECT_FALSE(IsProductVersionInstalled(run, L"Zorvan Something Else", L"10.0"));
  EXPECT_THAT(Lines(), ElementsAre(L"Failed to obtain product code"));
}

TEST_F(RepairTest, ProductLookupMatchesTheExactNameAndPassesOverFailedQueries) {
  // A second product with the same name, added after the fixture's own; the lookup below still
  // returns the fixture's product code.
  endpoint.installer.AddProduct(L"{SECOND}", {{L"InstalledProductName", L"Zorvan Anti-Virus"},
                                              {L"VersionString", L"11.0"}});
  std::wstring code;
  EXPECT_TRUE(IsProductInstalled(run, L"Zorvan Anti-Virus", code));
  EXPECT_EQ(code, kZavProductCode);
  // Name matching is case-sensitive.
  EXPECT_FALSE(IsProductInstalled(run, L"zorvan anti-virus", code));

  // The first product whose name can be asked wins; one whose question fails is passed over.
  const int next = endpoint.faults.Calls(fake::InstallerOp::kProductInfo) + 1;
  // Fails the second product-info call that the next lookup makes. The lookup then returns
  // {SECOND} and prints nothing, so a product whose query fails is skipped without a report.
  endpoint.faults.FailCall(fake::InstallerOp::kProductInfo, next + 1, {1605, L"Unknown product."});
  EXPECT_TRUE(IsProductInstalled(run, L"Zorvan Anti-Virus", code));
  EXPECT_EQ(code, L"{SECOND}");
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(RepairTest, VersionQueryThatFailsGivesNoVersion) {
  // The third product-info call fails; the lookup gives an empty version, and, as the final check
  // shows, prints nothing for it.
  endpoint.faults.FailCall(fake::InstallerOp::kProductInfo, 3, {1608, L"Unknown property."});
  EXPECT_EQ(GetProductVersionInstalled(run, L"Zorvan Anti-Virus"), L"");
  // A failed enumeration is reported: its three error lines, then the product-code line, and again
  // an empty version.
  endpoint.faults.FailCall(fake::InstallerOp::kEnumProducts, 2, {1610, L"Bad configuration."});
  EXPECT_EQ(GetProductVersionInstalled(run, L"Zorvan Anti-Virus"), L"");
  EXPECT_THAT(Lines(), ElementsAreArray(ErrorLines(L"1610", L"Bad configuration.") +
                                       TextLines{L"Failed to obtain product code"}));
}

// ---------------------------------------------------------------------------------------------
struct FallbackCase {
  const char* name;
  // Null leaves the fixture's endpoint unchanged, as in the Reachable case.
  std::function<void(fake::FakeEndpoint&)> prepare;
  bool found;
  std::vector<std::wstring> lines;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackTest : public RepairTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, IsTheMakersLocationForTheInstalledVersionWhenReachable) {
  const FallbackCase& c = GetParam();
  if (c.prepare) c.prepare(endpoint);
  // The credentials are set on the run only so that the loop below can show that none reach the
  // probe.
  run.g_username = L"bob";
  run.g_password = L"Secr3t";
  EXPECT_EQ(DetermineZorvanCid(run), c.found ? FallbackCid() : L"");
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
  // The probe never sends the command line's credentials.
  for (const auto& request : endpoint.network.Requests()) {
    // Every request goes to the probe file under the fallback location.
    EXPECT_EQ(request.url, FallbackCid() + L"/zavxp/tulov-ek.ide");
    EXPECT_EQ(request.user, L"");
    EXPECT_EQ(request.password, L"");
  }
}

// The address the reachability probe fetches under the fallback location.
const std::wstring kProbe = FallbackCid() + L"/zavxp/tulov-ek.ide";

// A status below 400, including 302, counts as found. A status prints in decimal, and a network
// error in hexadecimal, so 12029 prints as 0x2EFD. An empty or CRLF-only system text is replaced
// by the program's text for that code, or by a general one for an unknown code. A missing reason
// phrase gives "Not Found" for 404 and a general text for 599. When the product query fails, no
// location is tried.
INSTANTIATE_TEST_SUITE_P(
    Fallback, FallbackTest,
    ::testing::Values(
        FallbackCase{"Reachable", nullptr, true, {}},
        FallbackCase{"RedirectIsReachable",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetAnswer(kProbe, {302, L"Found", ""});
                     },
                     true, {}},
        FallbackCase{"NotFound",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetAnswer(kProbe, {404, L"Not Found", ""});
                     },
                     false, {L"Could not access " + FallbackCid() + L", error 404 : Not Found"}},
        // The run's credentials are not the fallback location's: asked for a login, it is
        // there, and says so.
        FallbackCase{"NeedsCredentials",
                     [](fake::FakeEndpoint& e) {
                       // The probe sends no credentials, yet this case expects the location to be
                       // found, along with a line asking for /username and /password.
                       e.network.SetAnswerWithCredentials(kProbe, L"bob", L"Secr3t",
                                                          {200, L"OK", ""});
                     },
                     true, {L"The CID location " + FallbackCid() +
                            L" needs a login: give /username and /password"}},
        FallbackCase{"ConnectionError",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {static_cast<std::int32_t>(0x80072EFDu),
                                                   L"Cannot connect."});
                     },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 0x80072EFD : Cannot connect."}},
        FallbackCase{"PositiveErrorNumber",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {12029, L"Cannot connect."});
                     },
                     false,
                     {L"Could not access " + FallbackCid() + L", error 0x2EFD : Cannot connect."}},
        FallbackCase{"NegativeError",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {static_cast<std::int32_t>(0x800C0005u),
                                                   L"The system cannot locate the resource."});
                     },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 0x800C0005 : The system cannot locate the resource."}},
        // Without a text from the system or the server, the program's own follows the colon.
        FallbackCase{"NameNotResolvedWithoutSystemText",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {static_cast<std::int32_t>(0x80072EE7u), L""});
                     },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 0x80072EE7 : The server name could not be resolved."}},
        FallbackCase{"TimeoutWithBlankSystemText",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {static_cast<std::int32_t>(0x80072EE2u), L"\r\n"});
                     },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 0x80072EE2 : The request timed out."}},
        FallbackCase{"UnknownErrorWithoutSystemText",
                     [](fake::FakeEndpoint& e) {
                       e.network.SetError(kProbe, {static_cast<std::int32_t>(0x800C0005u), L""});
                     },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 0x800C0005 : No description is available for this error."}},
        FallbackCase{"NotFoundWithoutReasonPhrase",
                     [](fake::FakeEndpoint& e) { e.network.SetAnswer(kProbe, {404, L"", ""}); },
                     false, {L"Could not access " + FallbackCid() + L", error 404 : Not Found"}},
        FallbackCase{"UncommonStatusWithoutReasonPhrase",
                     [](fake::FakeEndpoint& e) { e.network.SetAnswer(kProbe, {599, L"", ""}); },
                     false,
                     {L"Could not access " + FallbackCid() +
                      L", error 599 : The server sent no status text."}},
        FallbackCase{"ProductNotInstalled",
                     [](fake::FakeEndpoint& e) {
                       e.faults.FailAlways(fake::InstallerOp::kProductInfo, {1605, L"Unknown product."});
                     },
                     false, {L"Failed to obtain product code", L"Failed to get ZAV version."}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// The host is fixed when the program is built; the rest of the address is written out here.
TEST_F(RepairTest, FallbackIsAPlainHttpAddressOnTheBuiltInHost) {
  const std::wstring host = FallbackCidHost();
  // The host is built into the program, so the test reads it rather than writing it out.
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(host.find_first_of(L"/\\:?#@ "), std::wstring::npos) << "a bare host name";
  // The path carries 10.0.8, which the test name ties to the installed version.
  const std::wstring expected = L"http://" + host + L"/tools/FPF_CID/10.0.8/ZAVZCFXP";
  EXPECT_EQ(DetermineZorvanCid(run), expected);
  // Exactly one request is made, and it is the probe.
  ASSERT_EQ(endpoint.network.Requests().size(), 1u);
  EXPECT_EQ(endpoint.network.Requests()[0].url, expected + L"/zavxp/tulov-ek.ide");
}

TEST_F(RepairTest, ReachabilityOfFoldersAndMissingLocations) {
  // A missing or empty location is false and prints nothing.
  EXPECT_FALSE(IsCIDAccessible(run, std::nullopt));
  EXPECT_FALSE(IsCIDAccessible(run, std::wstring()));
  EXPECT_THAT(NewLines(), IsEmpty());
  // Folder locations are checked through the file system, not the network, as the final Requests
  // check shows.
  EXPECT_TRUE(IsCIDAccessible(run, L"\\\\SERVER\\zorvanupdate\\CIDs\\S000\\ZAVZCFXP\\"));
  // A missing folder prints one line naming it.
  EXPECT_FALSE(IsCIDAccessible(run, L"\\\\server\\gone"));
  EXPECT_THAT(NewLines(),
              ElementsAre(L"The CID location \\\\server\\gone does not exist or is not "
                          L"accessible"));
  EXPECT_TRUE(endpoint.network.Requests().empty());
}

// A web location counts as reachable when its probe answers below 400.
TEST_F(RepairTest, WebReachabilityEndsAtStatus400) {
  // The two statuses on each side of the 400 boundary.
  const struct {
    std::uint32_t status;
    const wchar_t* text;
    bool reachable;
    std::vector<std::wstring> lines;
  } cases[] = {
      {399, L"Unassigned", true, {}},
      {400, L"Bad Request", false, {L"Could not access http://web/cid, error 400 : Bad Request"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh endpoint per case, so Requests holds only this case's probe.
    fake::FakeEndpoint e;
    RunContext r(e.platform());
    e.network.SetAnswer(L"http://web/cid/zavxp/tulov-ek.ide", {c.status, c.text, ""});
    EXPECT_EQ(IsCIDAccessible(r, L"http://web/cid"), c.reachable);
    EXPECT_THAT(e.system.Lines(), ElementsAreArray(c.lines));
    ASSERT_EQ(e.network.Requests().size(), 1u);
    EXPECT_EQ(e.network.Requests()[0].url, L"http://web/cid/zavxp/tulov-ek.ide");
  }
}

}  // namespace
}  // namespace repair::testing
