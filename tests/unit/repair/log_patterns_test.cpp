// The scanner's line patterns: one row per language and per quirk of the messages, the greedy
// groups, the exactly-one-match rule, and a differential run against std::wregex (ECMAScript,
// global search) over generated lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <random>
// libstdc++'s regex compiler trips GCC's maybe-uninitialized analysis; the reference only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "findings/log_patterns.h"

namespace repair::findings {
namespace {

// Selects which lookup a row goes through: detection, move or deletion.
enum class Table { kDetection, kMove, kDeletion };

// One row holds the line fed to its table's lookup and the groups expected back.
struct LineCase {
  const char* name;
  Table table;
  std::wstring line;
  std::wstring first;   // "" when nothing applies
  std::wstring second;  // moves only
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Sample infected path and quarantine path, used in most rows.
const std::wstring P = L"C:\\a\\b.exe";
const std::wstring Q = L"C:\\Q\\1.tmp";

// Rows named IsNoMatch or Needs expect nothing, because messages must match exactly, down to case,
// quote kind, spaces and gender endings. A . in a pattern takes any one character but requires
// one. Groups are greedy and run to the last quote. In TwoMatchesSkipAPattern the English pattern
// matches twice and is skipped, so the German one gives c. In EmptyGroupEndsTheSearch an earlier
// single match with an empty group is taken as the answer.
const LineCase kLineCases[] = {
    // Detections, one per message.
    {"DetectedEnglish", Table::kDetection, L"Virus 'Vyx/A' has been detected in \"" + P + L"\".", P, L""},
    {"DetectedGermanIn", Table::kDetection, L"Virus 'Vyx/A' wurde in \"" + P + L"\" erkannt.", P, L""},
    {"DetectedGermanErkanntIn", Table::kDetection, L"Virus 'Vyx/A' wurde erkannt in \"" + P + L"\"", P, L""},
    {"DetectedFrenchFeminine", Table::kDetection, L"Le virus 'Vyx/A' a été détectée dans 'C:\\x.dll'.", L"C:\\x.dll", L""},
    {"DetectedFrenchMasculineIsNoMatch", Table::kDetection, L"Le virus 'Vyx/A' a été détecté dans 'C:\\x.dll'.", L"", L""},
    {"DetectedItalianRilevato", Table::kDetection, L"Rilevato virus Vyx/A in '" + P + L"'", P, L""},
    {"DetectedItalianNoDisinfection", Table::kDetection, L"Virus Vyx/A rilevato in '" + P + L"'. Disinfezione non disponibile.", P, L""},
    {"ItalianFinalDotIsAnyCharacter", Table::kDetection, L"Vyx/A rilevato in '" + P + L"'x Disinfezione non disponibile!", P, L""},
    {"ItalianFinalDotNeedsACharacter", Table::kDetection, L"Vyx/A rilevato in '" + P + L"'. Disinfezione non disponibile", L"", L""},
    {"DetectedSpanish", Table::kDetection, L"El virus Vyx/A ha sido detectado en '" + P + L"'.", P, L""},
    {"SpanishFinalDotNeedsACharacter", Table::kDetection, L"El virus Vyx/A ha sido detectado en '" + P + L"'", L"", L""},
    {"DetectedSimplifiedChinese", Table::kDetection, L"在 \"" + P + L"\" 中检测到 Vyx/A", P, L""},
    {"SimplifiedChineseNeedsTheFinalSpace", Table::kDetection, L"Vyx/A 在 \"" + P + L"\" 中检测到", L"", L""},
    {"DetectedTraditionalChinese", Table::kDetection, L"在 '" + P + L"' 偵測到 Vyx/A", P, L""},
    {"TraditionalChineseNeedsTheFinalSpace", Table::kDetection, L"Vyx/A 在 '" + P + L"' 偵測到", L"", L""},
    {"DetectedJapanese", Table::kDetection, L"Vyx/A が \"" + P + L"\" で検出されました。", P, L""},
    {"CaseCounts", Table::kDetection, L"Virus 'Vyx/A' HAS BEEN DETECTED IN \"" + P + L"\".", L"", L""},
    {"GreedyGroupEndsAtTheLastQuote", Table::kDetection, L"Vyx/A has been detected in \"C:\\a\".\"b\" x", L"C:\\a\".\"b", L""},
    {"QuotesInsideThePath", Table::kDetection, L"Vyx/A has been detected in \"C:\\it's \"odd\".exe\"", L"C:\\it's \"odd\".exe", L""},
    {"EmptyGroupEndsTheSearch", Table::kDetection, L"wurde in \"c\" erkannt has been detected in \"\"", L"", L""},
    {"TwoMatchesSkipAPattern", Table::kDetection, L"has been detected in \"a\"\rhas been detected in \"b\"\rwurde in \"c\" erkannt", L"c", L""},
    {"OneMatchPerLineBreakRun", Table::kDetection, L"has been detected in \"a\"\u2028 and more", L"a", L""},
    // Moves.
    {"MovedEnglish", Table::kMove, L"Infected file \"" + P + L"\" has been moved to \"" + Q + L"\".", P, Q},
    {"MovedSimplifiedChinese", Table::kMove, L"感染病毒的文件 \"" + P + L"\" 已经移至 \"" + Q + L"\"。", P, Q},
    {"MovedTraditionalChinese", Table::kMove, L"感染病毒的檔案 \"" + P + L"\" 已被移至 \"" + Q + L"\"。", P, Q},
    {"MovedGermanWithItsStrayQuote", Table::kMove, L"Die infizierte Datei \"" + P + L"\"' wurde verschoben nach \"" + Q + L"\".", P, Q},
    {"MovedGermanWithoutTheStrayQuoteIsNoMatch", Table::kMove, L"Die infizierte Datei \"" + P + L"\" wurde verschoben nach \"" + Q + L"\".", L"", L""},
    {"MovedFrench", Table::kMove, L"Le fichier infecté \"" + P + L"\" a été déplacé dans \"" + Q + L"\".", P, Q},
    {"MovedItalian", Table::kMove, L"Il file infetto \"" + P + L"\" è stato spostato in \"" + Q + L"\".", P, Q},
    {"MovedItalianWithSingleQuotesIsNoMatch", Table::kMove, L"Il file infetto '" + P + L"' è stato spostato in '" + Q + L"'.", L"", L""},
    {"MovedJapanese", Table::kMove, L"感染ファイル \"" + P + L"\" は、\"" + Q + L"\" に移動されました。", P, Q},
    {"MovedSpanish", Table::kMove, L"Se ha movido el archivo infectado \"" + P + L"\" a \"" + Q + L"\".", P, Q},
    {"MoveNeedsACharacterAfterTheLastQuote", Table::kMove, L"Infected file \"" + P + L"\" has been moved to \"" + Q + L"\"", L"", L""},
    {"TwoMovesOnOneLineAreOneGreedyMatch", Table::kMove,
     L"Infected file \"a\" has been moved to \"b\". Infected file \"c\" has been moved to \"d\".",
     L"a\" has been moved to \"b\". Infected file \"c", L"d"},
    // Deletions.
    {"DeletedEnglish", Table::kDeletion, L"Infected file \"" + P + L"\" has been deleted.", P, L""},
    {"DeletedSimplifiedChineseWithoutSpaces", Table::kDeletion, L"感染病毒的文件\"" + P + L"\"已删除。", P, L""},
    {"DeletedSimplifiedChineseWithSpacesIsNoMatch", Table::kDeletion, L"感染病毒的文件 \"" + P + L"\" 已删除。", L"", L""},
    {"DeletedTraditionalChinese", Table::kDeletion, L"感染病毒的檔案 \"" + P + L"\" 已經刪除。", P, L""},
    {"DeletedGerman", Table::kDeletion, L"Die infizierte Datei \"" + P + L"\" gelöscht.", P, L""},
    {"DeletedFrench", Table::kDeletion, L"Le fichier infecté \"" + P + L"\" a été supprimé.", P, L""},
    {"DeletedItalianSingleQuotes", Table::kDeletion, L"Il file infetto '" + P + L"' è stato cancellato.", P, L""},
    {"DeletedItalianDoubleQuotesIsNoMatch", Table::kDeletion, L"Il file infetto \"" + P + L"\" è stato cancellato.", L"", L""},
    {"DeletedJapanese", Table::kDeletion, L"感染ファイル \"" + P + L"\" は、削除されました。", P, L""},
    {"DeletedSpanish", Table::kDeletion, L"Se ha borrado el archivo infectado \"" + P + L"\".", P, L""},
    {"DeletedFinalDotIsAnyCharacter", Table::kDeletion, L"Infected file \"" + P + L"\" has been deleted!", P, L""},
    {"MoveLineIsNoDeletion", Table::kDeletion, L"Infected file \"" + P + L"\" has been moved to \"" + Q + L"\".", L"", L""},
};

class LineTableTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTableTest, YieldsTheGroups) {
  const LineCase& c = GetParam();
  // Preset to a stale value so move rows prove that the second group is overwritten, and cleared
  // when nothing matches.
  std::wstring second = L"stale";
  switch (c.table) {
    case Table::kDetection:
      EXPECT_EQ(GetFalsePoseFromLine(c.line), c.first);
      break;
    case Table::kMove:
      EXPECT_EQ(GetMovedFromLine(c.line, second), c.first);
      EXPECT_EQ(second, c.second);
      break;
    case Table::kDeletion:
      EXPECT_EQ(GetDeletedFromLine(c.line), c.first);
      break;
  }
}

// Each test is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, LineTableTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogPatternTest, TablesHaveTheirSizesAndGroups) {
  ASSERT_EQ(DetectionPatterns().Patterns().size(), 10u);
  ASSERT_EQ(MovePatterns().Patterns().size(), 8u);
  ASSERT_EQ(DeletionPatterns().Patterns().size(), 8u);
  // Moves carry a source group and a destination group, while the other tables carry one path.
  for (const LogPattern& p : DetectionPatterns().Patterns()) EXPECT_EQ(p.GroupCount(), 1u);
  for (const LogPattern& p : MovePatterns().Patterns()) EXPECT_EQ(p.GroupCount(), 2u);
  for (const LogPattern& p : DeletionPatterns().Patterns()) EXPECT_EQ(p.GroupCount(), 1u);
}

// A line far longer than any message: the matcher needs no stack in proportion to it.
TEST(LogPatternTest, VeryLongLineIsMatched) {
  const std::wstring path(300000, L'x');
  EXPECT_EQ(GetFalsePoseFromLine(L"Vyx/A has been detected in \"" + path + L"\""), path);
  std::wstring movedTo;
  // Without a character after the last quote the move pattern fails. With the final dot, both
  // groups are the long path.
  EXPECT_EQ(GetMovedFromLine(L"Infected file \"" + path + L"\" has been moved to \"" + path + L"\"", movedTo), L"");
  EXPECT_EQ(GetMovedFromLine(L"Infected file \"" + path + L"\" has been moved to \"" + path + L"\".", movedTo), path);
  EXPECT_EQ(movedTo, path);
}

// Accepted forms are a drive letter followed by a backslash or slash, including names that merely
// begin with dots.
TEST(LogPatternTest, OnlyLocalAbsolutePathsAreTakenFromLines) {
  for (const wchar_t* path : {L"C:\\a.exe", L"z:/x/y.dll", L"C:\\", L"C:\\a b\\.hidden\\x",
                              L"C:\\x\\...y\\z"}) {
    EXPECT_TRUE(IsLocalAbsolutePath(path)) << path;
  }
  // Refused forms are empty, relative, rooted without a drive, drive-relative, UNC and
  // device-prefixed paths, any . or .. component (also one of dots and spaces), stream suffixes
  // and a digit as the drive.
  for (const wchar_t* path :
       {L"", L"a.exe", L"\\a.exe", L"C:a.exe", L"\\\\srv\\share\\a.exe", L"//srv/share/a.exe",
        L"\\\\?\\C:\\a.exe", L"\\\\.\\C:\\a.exe", L"\\??\\C:\\a.exe", L"C:\\x\\..\\a.exe",
        L"C:\\..", L"C:/x/../a", L"C:\\x\\. .\\a", L"C:\\x\\.\\a", L"C:\\a.exe:ads",
        L"C:\\a.exe::$DATA", L"1:\\a"}) {
    EXPECT_FALSE(IsLocalAbsolutePath(path)) << path;
  }
}

// Each quote becomes two, so three quotes in give six out.
TEST(LogPatternTest, DeQuotizeDoublesEveryQuote) {
  EXPECT_EQ(DeQuotize(L"a\"b\"\""), L"a\"\"b\"\"\"\"");
  EXPECT_EQ(DeQuotize(L""), L"");
}

// Case-sensitive and anchored at the start: a lower-case path, a shorter string and a prefix found
// later all come back unchanged.
TEST(LogPatternTest, ReplaceStartOfStringReplacesOnlyAnExactLeadingPrefix) {
  EXPECT_EQ(ReplaceStartOfString(L"C:\\ProgramData\\x", L"C:\\ProgramData", L"C:\\All"), L"C:\\All\\x");
  EXPECT_EQ(ReplaceStartOfString(L"c:\\programdata\\x", L"C:\\ProgramData", L"C:\\All"), L"c:\\programdata\\x");
  EXPECT_EQ(ReplaceStartOfString(L"C:\\P", L"C:\\ProgramData", L"C:\\All"), L"C:\\P");
  EXPECT_EQ(ReplaceStartOfString(L"D:\\C:\\ProgramData", L"C:\\ProgramData", L"C:\\All"), L"D:\\C:\\ProgramData");
}

// ---------------------------------------------------------------------------------------------
// Differential run: the compiled matcher with its pre-check against std::wregex.

struct Reference {
  // count is the number of non-overlapping matches in a global search, and groups holds the first
  // match's capture groups.
  std::size_t count = 0;
  std::vector<std::wstring> groups;
};

Reference Search(const std::wregex& re, const std::wstring& line) {
  Reference r;
  for (auto it = std::wsregex_iterator(line.begin(), line.end(), re); it != std::wsregex_iterator(); ++it) {
    // Only the first match's groups are kept, and later matches only raise the count.
    if (r.count++ == 0) {
      for (std::size_t g = 1; g < it->size(); ++g) r.groups.push_back((*it)[g].str());
    }
  }
  return r;
}

// Reference for the table lookup: the first pattern in table order with exactly one match gives
// its first group, even an empty one, and second gets group two if there is one. Patterns matching
// zero or several times are skipped; if none is left, both results are empty.
std::wstring ReferenceTable(const std::vector<std::wregex>& table, const std::wstring& line,
                            std::wstring& second) {
  for (const std::wregex& re : table) {
    const Reference r = Search(re, line);
    if (r.count == 1) {
      second = r.groups.size() > 1 ? r.groups[1] : L"";
      return r.groups[0];
    }
  }
  second.clear();
  return L"";
}

// Lines built from pieces of every pattern (some spoilt by one character), quotes, paths, other
// tables' messages, line breaks and empty groups.
class LineGenerator {
 public:
  // Keeps the raw pattern texts of all three tables so lines are built from near-matches of real
  // messages.
  explicit LineGenerator(unsigned seed) : random_(seed) {
    for (const auto* texts : {&kDetectionPatternTexts, &kMovePatternTexts, &kDeletionPatternTexts}) {
      for (std::wstring_view t : *texts) expressions_.emplace_back(t);
    }
  }

  std::wstring Line() {
    std::wstring line = Filler(2);
    // Pick(4) yields 0 to 3 messages, each a pattern from any table followed by filler.
    const int instances = Pick(4);  // 0 to 3 messages
    for (int i = 0; i < instances; ++i) line += Instance(expressions_[Pick(expressions_.size())], 0) + Filler(2);
    return line;
  }

 private:
  // A number in [0, n) from the fixed-seed engine; n must not be zero.
  int Pick(std::size_t n) { return static_cast<int>(random_() % n); }

  // Between 0 and most pieces, chosen to hit quotes, dots, line breaks, CJK text and paths with
  // quotes inside them.
  std::wstring Filler(int most) {
    static const std::vector<std::wstring> pieces = {
        L"", L" ", L"\"", L"'", L"\".", L"'.", L"C:\\a\\b.exe", L"Vyx/A", L"x", L"。", L"é",
        L"\r", L"\n", L"\u2028", L"\" ", L"' ", L"in ", L"\"\"", L"是", L"D:\\it's \"q\".dll"};
    std::wstring out;
    const int n = Pick(most + 1);
    for (int i = 0; i < n; ++i) out += pieces[Pick(pieces.size())];
    return out;
  }

  // The expression's text with its groups filled and, now and then, one character spoilt.
  std::wstring Instance(const std::wstring& expression, int depth) {
    // Walks the pattern text token by token and emits a line the pattern could match.
    std::wstring out;
    for (std::size_t i = 0; i < expression.size();) {
      // Any-character groups, capturing or not, get filler. At the top level, one time in six,
      // they get an instance of another pattern instead, so messages nest inside groups.
      if (expression.compare(i, 4, L"(.*)") == 0 || expression.compare(i, 6, L"(?:.*)") == 0) {
        i += expression[i + 1] == L'?' ? 6 : 4;
        out += depth < 1 && Pick(6) == 0 ? Instance(expressions_[Pick(expressions_.size())], depth + 1)
                                         : Filler(3);
        continue;
      }
      if (expression.compare(i, 3, L"(?:") == 0) {
        // Other non-capturing groups are copied as their text up to the first closing parenthesis.
        const std::size_t close = expression.find(L')', i);
        out += expression.substr(i + 3, close - i - 3);
        i = close + 1;
        continue;
      }
      // A . becomes one of five characters, among them quotes and CR, so some lines end a group
      // early or cross a line break; other characters are kept as they are.
      wchar_t ch = expression[i++] == L'.' ? L"x.\"'\r"[Pick(5)] : expression[i - 1];
      // Each emitted character has a 1 in 200 chance of being dropped, another of becoming ?, and
      // another of being upper-cased, which gives near misses.
      const int spoil = Pick(200);
      if (spoil == 0) continue;                   // dropped
      if (spoil == 1) ch = L'?';                  // replaced
      if (spoil == 2) ch = static_cast<wchar_t>(std::towupper(ch));
      out += ch;
    }
    return out;
  }

  std::mt19937 random_;
  std::vector<std::wstring> expressions_;
};

// On every generated line, each compiled pattern must give the same match count and groups as
// std::wregex, and the table lookups must give the same result as ReferenceTable.
TEST(LogPatternDifferentialTest, MatchesStdRegexOnGeneratedLines) {
  struct TableUnderTest {
    const PatternTable& table;
    const std::vector<std::wstring_view>& texts;
    std::vector<std::wregex> regexes;
  };
  std::vector<TableUnderTest> tables = {{DetectionPatterns(), kDetectionPatternTexts, {}},
                                        {MovePatterns(), kMovePatternTexts, {}},
                                        {DeletionPatterns(), kDeletionPatternTexts, {}}};
  for (TableUnderTest& t : tables) {
    // Regex p is built from text p, so it lines up with Patterns()[p] only while each table keeps
    // its texts' order.
    for (std::wstring_view text : t.texts) t.regexes.emplace_back(std::wstring(text), std::regex::ECMAScript);
  }
  // A fixed seed generates the same 4000 lines on every run, so a failure's line number can be
  // reproduced.
  LineGenerator generator(20121209);
  std::size_t matched = 0, multiple = 0, emptyGroups = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::wstring line = generator.Line();
    for (const TableUnderTest& t : tables) {
      for (std::size_t p = 0; p < t.regexes.size(); ++p) {
        const Reference expected = Search(t.regexes[p], line);
        std::vector<std::wstring> groups;
        // Returns the match count and fills groups from the first match.
        const std::size_t count = t.table.Patterns()[p].Search(line, &groups);
        ASSERT_EQ(count, expected.count) << "line " << n << " pattern " << p;
        if (count > 0) {
          // Groups are compared only when there was a match.
          ASSERT_EQ(groups, expected.groups) << "line " << n << " pattern " << p;
        }
        matched += count == 1;
        multiple += count > 1;
        // expected.groups[0] exists here because count is 1 and every pattern has at least one
        // group.
        emptyGroups += count == 1 && expected.groups[0].empty();
      }
      std::wstring second, expectedSecond;
      const std::wstring expectedFirst = ReferenceTable(t.regexes, line, expectedSecond);
      ASSERT_EQ(MatchFirstGroupInPatterns(line, t.table), expectedFirst) << "line " << n;
      // Only the move table has a second group to check.
      if (&t.table == &MovePatterns()) {
        ASSERT_EQ(MatchTwoGroupsInPatterns(line, t.table, second), expectedFirst) << "line " << n;
        ASSERT_EQ(second, expectedSecond) << "line " << n;
      }
    }
  }
  // The generated lines reach every kind of outcome.
  EXPECT_GT(matched, 500u);
  // These floors show that the lines reach single, multiple and empty-group matches; another seed
  // or generator could fall below them.
  EXPECT_GT(multiple, 20u);
  EXPECT_GT(emptyGroups, 20u);
}

}  // namespace
}  // namespace repair::findings
