// Contract of the System role (environment, special folders, clock, processor) and of the
// Services role: a name that no service has, and a service stopped and started on request.
#include <string>

#include "seam_contract.h"

namespace repair::contract {
namespace {

struct ExpandCase {
  const char* name;
  std::wstring text;
  std::wstring expanded;
};

void PrintTo(const ExpandCase& c, std::ostream* out) { *out << c.name; }

class Expansion : public SeamContract, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expansion, ReplacesDefinedNamesAndKeepsTheRestAsWritten) {
  EXPECT_TRUE(system().ExpandEnvironment(GetParam().text) == GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Expansion,
    ::testing::Values(
        ExpandCase{"Defined", L"%" + kVariableName + L"%", kVariableValue},
        ExpandCase{"NameWithoutCase", L"a\\%zf_contract_VALUE%\\b",
                   L"a\\" + kVariableValue + L"\\b"},
        ExpandCase{"Undefined", L"%ZF_CONTRACT_UNDEFINED%", L"%ZF_CONTRACT_UNDEFINED%"},
        ExpandCase{"UndefinedThenDefined", L"%ZF_CONTRACT_UNDEFINED%%" + kVariableName + L"%",
                   L"%ZF_CONTRACT_UNDEFINED%" + kVariableValue},
        ExpandCase{"LonePercent", L"100% sure", L"100% sure"},
        ExpandCase{"TwoPercents", L"%%", L"%%"},
        ExpandCase{"Empty", L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamContract, SpecialFoldersAreExistingFolders) {
  for (SpecialFolderId id :
       {SpecialFolderId::kCommonAppData, SpecialFolderId::kSystem, SpecialFolderId::kSystemX86}) {
    SCOPED_TRACE(static_cast<int>(id));
    Result<std::wstring> folder = system().SpecialFolder(id);
    ASSERT_TRUE(folder) << Describe(folder.error);
    ASSERT_GE(folder.value.size(), 3u);
    EXPECT_EQ(L":\\", folder.value.substr(1, 2));
    EXPECT_TRUE(files().FolderExists(folder.value));
  }
}

TEST_F(SeamContract, ClockAndProcessorGivePlausibleValues) {
  const LocalTime now = system().Now();
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12) << now.month;
  EXPECT_TRUE(now.day >= 1 && now.day <= 31) << now.day;
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23) << now.hour;
  EXPECT_TRUE(now.minute >= 0 && now.minute <= 59) << now.minute;
  EXPECT_TRUE(now.second >= 0 && now.second <= 60) << now.second;
  const int width = system().ProcessorAddressWidth();
  EXPECT_TRUE(width == 32 || width == 64) << width;
}

// Every ANSI code page holds ASCII unchanged; what else it holds depends on the system's language.
TEST_F(SeamContract, AnsiCodePageKeepsAsciiAndEmptyText) {
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  const std::wstring wide(ascii.begin(), ascii.end());
  EXPECT_TRUE(system().AnsiToWide(ascii) == wide);
  EXPECT_EQ(ascii, system().WideToAnsi(wide));
  EXPECT_TRUE(system().AnsiToWide("") == L"");
  EXPECT_EQ("", system().WideToAnsi(L""));
}

TEST_F(SeamContract, ComparisonIgnoringCaseTakesLettersOfEveryScript) {
  EXPECT_TRUE(system().EqualIgnoringCase(L"ZAVService", L"zavservice"));
  EXPECT_TRUE(system().EqualIgnoringCase(L"\u00C4RGER \u0396 \u0416", L"\u00E4rger \u03B6 \u0436"));
  EXPECT_TRUE(system().EqualIgnoringCase(L"", L""));
  // Latin Extended-A, and the capital Y with diaeresis whose small letter is Latin-1.
  EXPECT_TRUE(system().EqualIgnoringCase(L"\u0100\u0139\u0178\u017D", L"\u0101\u013A\u00FF\u017E"));
  EXPECT_FALSE(system().EqualIgnoringCase(L"\u0138", L"\u0139"));  // kra has no capital
  EXPECT_FALSE(system().EqualIgnoringCase(L"AMD64", L"AMD64 "));
  EXPECT_FALSE(system().EqualIgnoringCase(L"AMD64", L"AMD46"));
  EXPECT_FALSE(system().EqualIgnoringCase(L"x\u00D7", L"x\u00F7"));  // signs, not letters
}

TEST_F(SeamContract, AServiceNameThatNoServiceHasIsNotFound) {
  const std::wstring name = L"ZorvanFixContractNoSuchService";
  Result<ServiceState> state = platform().services.QueryState(name);
  ASSERT_TRUE(state) << Describe(state.error);
  EXPECT_EQ(ServiceState::kNotFound, state.value);
  Status stop = platform().services.RequestStop(name);
  EXPECT_FALSE(stop);
  EXPECT_EQ(1060, stop.error.number);
  Status start = platform().services.RequestStart(name);
  EXPECT_FALSE(start);
  EXPECT_EQ(1060, start.error.number);
}

// The ASCII letters of the text in the other case.
std::wstring OtherCase(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - 32);
    else if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c + 32);
  }
  return text;
}

// Waits (up to 30 s) until the service is in the state; the last state seen.
ServiceState AwaitState(Platform& platform, const std::wstring& name, ServiceState wanted) {
  ServiceState state = ServiceState::kNotFound;
  for (int poll = 0; poll < 600; ++poll) {
    Result<ServiceState> now = platform.services.QueryState(name);
    if (!now) break;
    state = now.value;
    if (state == wanted) break;
    platform.system.Sleep(50);
  }
  return state;
}

TEST_F(SeamContract, AServiceStopsAndStartsOnRequestAndRefusesWhatItIsAlreadyDoing) {
  const std::wstring name = subject().StoppableService();
  if (name.empty()) GTEST_SKIP() << "no service to stop in this run";
  Services& services = platform().services;
  ASSERT_EQ(ServiceState::kRunning, AwaitState(platform(), name, ServiceState::kRunning));

  Status stop = services.RequestStop(name);
  ASSERT_TRUE(stop) << Describe(stop.error);
  EXPECT_EQ(ServiceState::kStopped, AwaitState(platform(), name, ServiceState::kStopped));
  Status again = services.RequestStop(name);
  EXPECT_FALSE(again);
  EXPECT_EQ(1062, again.error.number);  // ERROR_SERVICE_NOT_ACTIVE

  Status start = services.RequestStart(OtherCase(name));  // names are without letter case
  ASSERT_TRUE(start) << Describe(start.error);
  EXPECT_EQ(ServiceState::kRunning, AwaitState(platform(), name, ServiceState::kRunning));
  Status running = services.RequestStart(name);
  EXPECT_FALSE(running);
  EXPECT_EQ(1056, running.error.number);  // ERROR_SERVICE_ALREADY_RUNNING
}

}  // namespace
}  // namespace repair::contract

// ---- Error texts.
namespace repair::contract {
namespace {

TEST_F(SeamContract, ErrorTextsAreTheSystemsWithoutLineEnd) {
  for (std::int32_t number : {2, 5, 80}) {
    SCOPED_TRACE(number);
    const std::wstring text = system().ErrorText(number);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(L'\n', text.back());
    EXPECT_NE(L'\r', text.back());
    EXPECT_NE(L' ', text.back());
  }
  EXPECT_TRUE(system().ErrorText(2) != system().ErrorText(5));
}

}  // namespace
}  // namespace repair::contract
