// Contract of the System role (environment, special folders, clock, processor) and of the
// Services role for names that no service has.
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

}  // namespace
}  // namespace repair::contract
