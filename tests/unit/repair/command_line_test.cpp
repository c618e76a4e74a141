// Options, their order effects and messages; the checks of the options; the help text; the
// version query.
#include <fstream>
#include <functional>

#include "frame/command_line.h"
#include "frame/main_flow.h"
#include "suite_endpoint.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAreArray;

// The run state that options set, as one comparable text.
std::wstring Describe(const RunContext& run) {
  // Builds one text from the run state, with names in a fixed order whatever order the options
  // came in. For example, "/updateNow:false /halvern:true" gives "halvern restoreMovedFiles
  // updateNow clearQuarantine", because the later /halvern:true turns updateNow back on.
  std::wstring out;
  // Adds a name only when its flag is on, and puts a space before it only when text is already
  // there, so the result never starts with a space. An empty result means no flag or value was
  // set.
  auto flag = [&out](bool on, const wchar_t* name) {
    if (on) out += std::wstring(out.empty() ? L"" : L" ") + name;
  };
  // Writes "name=value" for any value that is present, even an empty one. So "/cid" and "/cid:"
  // both give "cid=", while an unset optional adds nothing; the cases use this to tell an empty
  // value from an absent one.
  auto text = [&out](const std::optional<std::wstring>& value, const wchar_t* name) {
    if (value) out += std::wstring(out.empty() ? L"" : L" ") + name + L"=" + *value;
  };
  flag(run.g_help, L"help");
  flag(run.g_verbose, L"verbose");
  flag(run.g_halvern, L"halvern");
  flag(run.g_restoreMovedFiles, L"restoreMovedFiles");
  flag(run.g_updateNow, L"updateNow");
  flag(run.g_clearQuarantine, L"clearQuarantine");
  flag(run.g_checkAffectedProducts, L"checkAffectedProducts");
  flag(run.g_usezorvanCid, L"useZorvanCid");
  flag(run.g_restoreFromShadowCopies, L"restoreFromShadowCopies");
  text(run.g_cid, L"cid");
  text(run.g_username, L"username");
  text(run.g_password, L"password");
  // The log path is a plain string, not an optional, so an empty path is shown as unset.
  text(run.g_logPath.empty() ? std::nullopt : std::optional(run.g_logPath), L"logPath");
  return out;
}

// The state after "/halvern:true" alone: halvern together with the three options it turns on, in
// Describe's order.
const std::wstring kAllFour = L"halvern restoreMovedFiles updateNow clearQuarantine";

// One option case: the arguments, the expected result of ParseArgumentList, the expected Describe
// text, and the console lines expected in order.
struct OptionCase {
  std::vector<std::wstring> arguments;
  bool parsed;
  std::wstring state;
  std::vector<std::wstring> lines;
};

// Makes gtest show a failing case by its arguments instead of the struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const std::wstring& a : c.arguments) *os << ::testing::PrintToString(a) << ' ';
}

// RepairTest supplies the run state (`run`) and the console lines (`Lines()`) used below.
class OptionTest : public RepairTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, SetsTheRunStateAndPrintsTheOptionsLines) {
  const OptionCase& c = GetParam();
  // Each case starts from a fresh run, so the state compared is only what these arguments set.
  EXPECT_EQ(ParseArgumentList(run, c.arguments), c.parsed);
  EXPECT_EQ(Describe(run), c.state);
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
}

// The expected message for a value that is not accepted. The cases pass the option name as the
// parser spells it, which differs by option (for example "/restoremovedfiles" but
// "/clearQuarantine"). They pass the value in lower case ("Maybe" becomes "maybe"). The fallback
// is "false" or "/halvern value".
std::wstring Invalid(const std::wstring& option, const std::wstring& value,
                     const std::wstring& fallback) {
  return L"Invalid option argument specified for " + option + L" option, value: " + value +
         L". Defaulting to " + fallback;
}

// Option names and the values "true" and "false" are matched in any letter case. Messages about
// disabling an option appear only after an earlier /verbose:true, while "enabled" lines and
// messages about values that are not accepted always appear.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(
        OptionCase{{}, true, L"", {}},
        OptionCase{{L"/halvern:true"}, true, kAllFour, {L"Fix issues enabled."}},
        OptionCase{{L"/HALVERN:True"}, true, kAllFour, {L"Fix issues enabled."}},
        OptionCase{{L"/halvern:false"}, true, L"", {}},
        OptionCase{{L"/halvern:Maybe"}, true, L"", {Invalid(L"/halvern", L"maybe", L"false")}},
        // A later /halvern:true turns the three options on again; verbose lines need an
        // earlier /verbose:true.
        OptionCase{{L"/updateNow:false", L"/halvern:true"}, true, kAllFour,
                   {L"Fix issues enabled."}},
        OptionCase{{L"/halvern:true", L"/updateNow:false"}, true,
                   L"halvern restoreMovedFiles clearQuarantine", {L"Fix issues enabled."}},
        OptionCase{{L"/verbose:true", L"/halvern:true", L"/updateNow:false",
                    L"/restoreMovedFiles:FALSE"},
                   true,
                   L"verbose halvern clearQuarantine",
                   {L"Verbose logging is enabled", L"Fix issues enabled.",
                    L"Trigger update option disabled", L"Restore moved files option disabled"}},
        OptionCase{{L"/restoreMovedFiles:false", L"/verbose:true"}, true, L"verbose",
                   {L"Verbose logging is enabled"}},
        OptionCase{{L"/verbose:YES"}, true, L"", {Invalid(L"/verbose", L"yes", L"false")}},
        OptionCase{{L"/verbose:"}, true, L"", {Invalid(L"/verbose", L"", L"false")}},
        OptionCase{{L"/Verbose:TRUE", L"/verbose:false"}, true, L"verbose",
                   {L"Verbose logging is enabled"}},
        OptionCase{{L"/restoreMovedFiles:true"}, true, L"", {}},
        OptionCase{{L"/restoreMovedFiles:No"}, true, L"",
                   {Invalid(L"/restoremovedfiles", L"no", L"/halvern value")}},
        OptionCase{{L"/updatenow:Off"}, true, L"",
                   {Invalid(L"/updatenow", L"off", L"/halvern value")}},
        OptionCase{{L"/clearQuarantine:true"}, true, L"clearQuarantine",
                   {L"Clearing the quarantine option enabled"}},
        OptionCase{{L"/halvern:true", L"/CLEARQUARANTINE:false"}, true,
                   L"halvern restoreMovedFiles updateNow",
                   {L"Fix issues enabled.", L"Clearing the quarantine option disabled"}},
        OptionCase{{L"/clearQuarantine:1"}, true, L"",
                   {Invalid(L"/clearQuarantine", L"1", L"/halvern value")}},
        // A value that is not accepted, or a "true" that only repeats the default, leaves the
        // flag as an earlier option set it.
        OptionCase{{L"/halvern:true", L"/halvern:false"}, true, kAllFour, {L"Fix issues enabled."}},
        OptionCase{{L"/halvern:true", L"/updateNow:true", L"/restoreMovedFiles:true"}, true,
                   kAllFour, {L"Fix issues enabled."}},
        OptionCase{{L"/halvern:true", L"/restoreMovedFiles:bad", L"/clearQuarantine:x"}, true,
                   kAllFour,
                   {L"Fix issues enabled.",
                    Invalid(L"/restoremovedfiles", L"bad", L"/halvern value"),
                    Invalid(L"/clearQuarantine", L"x", L"/halvern value")}},
        OptionCase{{L"/verbose:true", L"/verbose"}, true, L"verbose",
                   {L"Verbose logging is enabled", Invalid(L"/verbose", L"", L"false")}},
        OptionCase{{L"/checkAffectedProducts:true", L"/checkAffectedProducts:no"}, true,
                   L"checkAffectedProducts",
                   {L"Checking affected products enabled",
                    Invalid(L"/checkAffectedProducts", L"no", L"false")}},
        OptionCase{{L"/checkAffectedProducts:TRUE"}, true, L"checkAffectedProducts",
                   {L"Checking affected products enabled"}},
        OptionCase{{L"/checkAffectedProducts:true", L"/checkaffectedproducts:false"}, true, L"",
                   {L"Checking affected products enabled", L"Checking affected products disabled"}},
        OptionCase{{L"/checkAffectedProducts:Y"}, true, L"",
                   {Invalid(L"/checkAffectedProducts", L"y", L"false")}},
        // Shadow copies: off by default, independent of /halvern (which it needs to act).
        OptionCase{{L"/restoreFromShadowCopies:TRUE"}, true, L"restoreFromShadowCopies",
                   {L"Restoring deleted files from shadow copies enabled"}},
        OptionCase{{L"/halvern:true", L"/restorefromshadowcopies:true",
                    L"/restoreFromShadowCopies:false"},
                   true, kAllFour,
                   {L"Fix issues enabled.", L"Restoring deleted files from shadow copies enabled",
                    L"Restoring deleted files from shadow copies disabled"}},
        OptionCase{{L"/restoreFromShadowCopies:true", L"/restoreFromShadowCopies:Yes"}, true,
                   L"restoreFromShadowCopies",
                   {L"Restoring deleted files from shadow copies enabled",
                    Invalid(L"/restoreFromShadowCopies", L"yes", L"false")}},
        OptionCase{{L"/cid:\\\\srv\\CIDs\\ZAVZCFXP"}, true, L"cid=\\\\srv\\CIDs\\ZAVZCFXP", {}},
        OptionCase{{L"/CID:http://srv:8080/Cid"}, true, L"cid=http://srv:8080/Cid", {}},
        OptionCase{{L"/cid:"}, true, L"cid=", {}},
        OptionCase{{L"/cid"}, true, L"cid=", {}},
        OptionCase{{L"/UserName:Bob", L"/PASSWORD:Pw:1"}, true, L"username=Bob password=Pw:1", {}},
        OptionCase{{L"/logpath:C:\\Logs"}, true, L"logPath=C:\\Logs", {}},
        OptionCase{{L"/useZorvanCid:TRUE"}, true, L"useZorvanCid", {}},
        OptionCase{{L"/useZorvanCid:true", L"/usezorvancid:false"}, true, L"", {}},
        OptionCase{{L"/useZorvanCid:sure"}, true, L"", {}},
        OptionCase{{L"/help"}, true, L"help", {}},
        OptionCase{{L"/help", L"/halvern:true"}, true, L"help " + kAllFour,
                   {L"Fix issues enabled."}},
        OptionCase{{L"/help", L"/bogus"}, false, L"help",
                   {L"Unrecognised option specified: bogus"}},
        // Parsing stops at the unrecognised name: the option after it is not handled.
        OptionCase{{L"/halvern:true", L"/Bogus:1", L"/clearQuarantine:false"}, false, kAllFour,
                   {L"Fix issues enabled.", L"Unrecognised option specified: Bogus"}},
        // An unnamed argument fails before any option is handled.
        OptionCase{{L"/halvern:true", L"plain"}, false, L"", {}},
        OptionCase{{L"-halvern:true"}, false, L"", {}},
        OptionCase{{L""}, false, L"", {}}));

// ---------------------------------------------------------------------------------------------
struct ValidationCase {
  // Used as the test's name suffix and as its printed form.
  const char* name;
  std::vector<std::wstring> arguments;
  // Stored in the run before parsing, so validation can fall back to it when no usable /cid is
  // given.
  std::wstring configured;  // g_determinedUpdateSource
  // Optional; when present it changes the fake endpoint (files, network answers) before parsing
  // and validation.
  std::function<void(fake::FakeEndpoint&)> prepare;
  bool valid;
  // Only the lines printed by ValidateArguments; the parsing lines are dropped first.
  std::vector<std::wstring> lines;
  // Validation can fill in values, for example taking the configured location as the cid or giving
  // a lone username an empty password, so the state is compared after validation.
  std::wstring settled;  // Describe() of the state afterwards
};

// Shows a failing case by its name alone.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class ValidationTest : public RepairTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, ChecksInOrderAndSettlesTheLocations) {
  const ValidationCase& c = GetParam();
  // Set before parsing so the configured location is in place when validation looks for one.
  run.g_determinedUpdateSource = c.configured;
  // Runs before parsing so the fake already answers as the case needs when validation probes
  // folders or the network.
  if (c.prepare) c.prepare(endpoint);
  // Every validation case needs arguments that parse; a parse failure would make the rest
  // meaningless.
  ASSERT_TRUE(ParseArgumentList(run, c.arguments));
  // Drops the lines printed while parsing (such as "Fix issues enabled."), so the next NewLines()
  // holds only validation's output.
  NewLines();
  EXPECT_EQ(ValidateArguments(run), c.valid);
  EXPECT_THAT(NewLines(), ElementsAreArray(c.lines));
  EXPECT_EQ(Describe(run), c.settled);
}

// Followed directly by the location validation chose.
const std::wstring kUsing =
    L"No CID specified as a command line argument, using the detected CID location: ";
// Printed when /halvern is given but no cid can be settled, either from /cid, the configured
// location or the fallback.
const std::wstring kNoLocation =
    L"Option halvern is used but /cid is not specified and no default location can be found";
// An empty /cid with nothing configured is reported with an empty value after this text.
const std::wstring kInaccessible =
    L"CID passed at command line is inaccessible, argument value is: ";
// Printed as two lines when a username is given with a cid that is not a web address, or with no
// cid at all.
const std::vector<std::wstring> kWebOnly = {
    L"Username and password are used only for Web CIDs. If you need them",
    L"to access a local CID, use the 'net use' command before running this script"};

// Makes the fallback location's probe answer 404. Validation then prints "Could not access …,
// error 404 : Not Found" and, with no other location, fails with kNoLocation.
void NoFallback(fake::FakeEndpoint& endpoint) {
  endpoint.network.SetAnswer(FallbackCid() + L"/zavxp/tulov-ek.ide", {404, L"Not Found", ""});
}

// The checks run in the order cid, username and password, then log path; the first one that fails
// ends validation. Web cids (any letter case of "http"/"https") are not probed here, and
// /useZorvanCid skips the test of the given cid.
INSTANTIATE_TEST_SUITE_P(
    Validation, ValidationTest,
    ::testing::Values(
        ValidationCase{"NothingToCheck", {}, L"", nullptr, true, {}, L""},
        ValidationCase{"ConfiguredLocationBecomesTheCid", {}, kConfiguredCid, nullptr, true,
                       {kUsing + kConfiguredCid}, L"cid=" + kConfiguredCid},
        ValidationCase{"EmptyCidTakesTheConfiguredLocation", {L"/cid:"}, kConfiguredCid, nullptr,
                       true, {kUsing + kConfiguredCid}, L"cid=" + kConfiguredCid},
        ValidationCase{"GivenCidOverridesTheConfiguredOne", {L"/cid:\\\\other\\cid"},
                       kConfiguredCid, nullptr, true,
                       {L"Overriding default CID " + kConfiguredCid + L" with CID \\\\other\\cid"},
                       L"cid=\\\\other\\cid"},
        ValidationCase{"FallbackLocationIsDetermined",
                       {L"/verbose:true", L"/useZorvanCid:true"}, L"", nullptr, true,
                       {L"Determined Zorvan default CID to fix the issues: " + FallbackCid()},
                       L"verbose useZorvanCid"},
        ValidationCase{"HalvernWithoutAnyLocation", {L"/halvern:true"}, L"", nullptr, false,
                       {kNoLocation}, kAllFour},
        ValidationCase{"HalvernWithUnreachableFallbackAndNoLocation",
                       {L"/halvern:true", L"/useZorvanCid:true"}, L"", NoFallback, false,
                       {L"Could not access " + FallbackCid() + L", error 404 : Not Found",
                        kNoLocation},
                       kAllFour + L" useZorvanCid"},
        ValidationCase{"HalvernWithMissingCidFolder", {L"/halvern:true", L"/cid:C:\\nowhere"},
                       L"", nullptr, false, {kInaccessible + L"C:\\nowhere"},
                       kAllFour + L" cid=C:\\nowhere"},
        ValidationCase{"HalvernWithEmptyCidAndNothingConfigured", {L"/halvern:true", L"/cid:"},
                       L"", nullptr, false, {kInaccessible}, kAllFour + L" cid="},
        ValidationCase{"HalvernWithReachableFolder",
                       {L"/verbose:true", L"/halvern:true", L"/cid:" + kConfiguredCid}, L"",
                       nullptr, true, {L"Valid cid provided as argument. cid: " + kConfiguredCid},
                       L"verbose " + kAllFour + L" cid=" + kConfiguredCid},
        ValidationCase{"HalvernWithWebCidIsNotProbedHere",
                       {L"/halvern:true", L"/cid:http://web/cid"}, L"", nullptr, true, {},
                       kAllFour + L" cid=http://web/cid"},
        ValidationCase{"HalvernWithFallbackDoesNotTestTheCid",
                       {L"/halvern:true", L"/useZorvanCid:true", L"/cid:C:\\nowhere"}, L"",
                       nullptr, true, {}, kAllFour + L" useZorvanCid cid=C:\\nowhere"},
        ValidationCase{"UsernameWithConfiguredFolder", {L"/username:bob"}, kConfiguredCid,
                       nullptr, false, {kUsing + kConfiguredCid, kWebOnly[0], kWebOnly[1]},
                       L"cid=" + kConfiguredCid + L" username=bob"},
        ValidationCase{"UsernameWithoutAnyCid", {L"/username:bob"}, L"", nullptr, false, kWebOnly,
                       L"username=bob"},
        ValidationCase{"UsernameAloneGetsAnEmptyPassword",
                       {L"/username:bob", L"/cid:Https://web/cid"}, L"", nullptr, true, {},
                       L"cid=Https://web/cid username=bob password="},
        ValidationCase{"PasswordWithoutUsername", {L"/password:pw", L"/cid:http://web/cid"}, L"",
                       nullptr, false, {L"Password specified but username is not"},
                       L"cid=http://web/cid password=pw"},
        ValidationCase{"UsernameAndPassword",
                       {L"/username:bob", L"/password:pw", L"/cid:HTTP://web/cid"}, L"", nullptr,
                       true, {}, L"cid=HTTP://web/cid username=bob password=pw"},
        ValidationCase{"MissingLogPath", {L"/logPath:C:\\Logs"}, L"", nullptr, false,
                       {L"Output log path passed at command line is inaccessible, argument value "
                        L"is: C:\\Logs"},
                       L"logPath=C:\\Logs"},
        ValidationCase{"ExistingLogPath", {L"/logPath:c:/logs"}, L"",
                       [](fake::FakeEndpoint& e) { e.files.AddFolder(L"C:\\Logs"); }, true, {},
                       L"logPath=c:/logs"},
        // The first failing check is the only one reported.
        ValidationCase{"CidCheckComesBeforeUsernameCheck",
                       {L"/halvern:true", L"/cid:C:\\nowhere", L"/username:bob"}, L"", nullptr,
                       false, {kInaccessible + L"C:\\nowhere"},
                       kAllFour + L" cid=C:\\nowhere username=bob"},
        ValidationCase{"UsernameCheckComesBeforeLogPathCheck",
                       {L"/username:bob", L"/logPath:C:\\Logs"}, L"", nullptr, false, kWebOnly,
                       L"username=bob logPath=C:\\Logs"}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
TEST_F(RepairTest, HelpTextListsEveryOption) {
  // The help text must match HelpLines() line for line, so any new option needs both updated.
  DisplayHelp(run);
  EXPECT_THAT(Lines(), ElementsAreArray(HelpLines()));
}

// ---------------------------------------------------------------------------------------------
// True when `line` is `program` + " version " + the text of the repository's VERSION file (read
// here, not through the build's header), then nothing or " (commit " + 12 lower-case hexadecimal
// digits, "-dirty" after them for a build from a changed checkout, and ")".
bool IsVersionLine(const std::string& line, const std::string& program) {
  // ZF_VERSION_FILE names the repository's version file. Reading with >> takes the first
  // whitespace-separated word, so a trailing line end in the file does not matter.
  std::ifstream file(ZF_VERSION_FILE);
  std::string version;
  file >> version;
  // A failure is recorded, but the check goes on so the caller still gets an answer.
  EXPECT_FALSE(version.empty()) << "cannot read " << ZF_VERSION_FILE;
  const std::string head = program + " version " + version;
  // The line must begin with the exact program name, " version " and the version.
  if (line.compare(0, head.size(), head) != 0) return false;
  std::string rest = line.substr(head.size());
  // A build without commit information prints the bare head.
  if (rest.empty()) return true;
  const std::string open = " (commit ";
  // Any suffix must begin with " (commit " and end with ')'; anything else after the version
  // fails.
  if (rest.compare(0, open.size(), open) != 0 || rest.back() != ')') return false;
  // Takes the text between " (commit " and ')'. For example, " (commit 0123456789ab-dirty)" gives
  // "0123456789ab-dirty", and removing "-dirty" leaves 12 digits.
  std::string commit = rest.substr(open.size(), rest.size() - open.size() - 1);
  // "-dirty" is removed only once, and only from the end.
  if (commit.size() > 6 && commit.compare(commit.size() - 6, 6, "-dirty") == 0) {
    commit.resize(commit.size() - 6);
  }
  // Upper-case hexadecimal digits or any length other than 12 fail.
  return commit.size() == 12 &&
         commit.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Turns the console line into narrow text for comparison and for gtest messages. Characters
// outside ASCII become '?', so they can never match the ASCII head.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// "/version" anywhere, in any letter case, prints the one line and ends with 0 before anything
// else happens: no "Version 6.1", no option handled, no registry read, no service touched.
TEST(VersionQueryTest, PrintsOneLineAndDoesNothingElse) {
  // These command lines include an unrecognised option and an unnamed argument, which would fail
  // parsing. They still give 0, which shows that the query is found before any option is handled.
  const std::vector<std::vector<std::wstring>> commandLines = {
      {L"/version"},
      {L"/VERSION"},
      {L"/halvern:true", L"/Version"},
      {L"/clearQuarantine:true", L"/version", L"/bogus"},
      {L"plain", L"/version"},
  };
  for (const auto& arguments : commandLines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // A new endpoint for each command line, so call counts start at zero every time.
    fake::FakeEndpoint endpoint;
    // Sets up the fake as for a full run, so any work done by mistake would find something to read
    // or touch and show up in the counts.
    InstallSuite(endpoint);
    EXPECT_EQ(Main(endpoint.platform(), arguments), 0);
    const std::vector<std::wstring>& lines = endpoint.system.Lines();
    // Fatal here so that lines[0] below is never read when there is no line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsVersionLine(Narrow(lines[0]), "Mendrel.exe")) << Narrow(lines[0]);
    // Every operation of the seam except writing a line must be called zero times, which covers
    // the registry, files, services and network at once.
    for (const fake::Op op : fake::AllOps()) {
      if (op == fake::Op(fake::SystemOp::kWriteLine)) continue;
      EXPECT_EQ(endpoint.faults.Calls(op), 0) << fake::OpName(op);
    }
  }
}

// Only the bare option is the query; with a value it is an unknown option like any other.
TEST_F(RepairTest, VersionWithAValueIsAnUnknownOption) {
  // "/version:true" is parsed like any other option and fails, so Main returns 1.
  EXPECT_EQ(RunMain({L"/version:true"}), 1);
  ASSERT_GE(Lines().size(), 2u);
  // After an options failure, the last two lines are the hint toward /Help and then the summary
  // line.
  EXPECT_EQ(Lines()[Lines().size() - 2], L"Specify /Help to display command line options");
  EXPECT_EQ(Lines().back(), SummaryWith({{"result", L"1"}, {"failedStep", L"options"},
                                         {"updateLocation", L"none"}}));
  // The unknown option is named without its slash or its value.
  EXPECT_THAT(Lines(), ::testing::Contains(L"Unrecognised option specified: version"));
}

}  // namespace
}  // namespace repair::testing
