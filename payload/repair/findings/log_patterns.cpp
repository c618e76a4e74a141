// The scanner's log line patterns and their matching.
#include "findings/log_patterns.h"

#include <cstdio>
#include <cstdlib>

namespace repair::findings {

// Each table in the order in which its patterns are tried. The texts are the scanner's own
// message formats, character for character, including their differences between languages
// (the German move message's stray single quote, the Italian quotes, the Simplified Chinese
// deletion message without spaces, the French "(?:e)", final "." standing for any character and
// the two detection messages ending in a space).
const std::vector<std::wstring_view> kDetectionPatternTexts = {
    L"has been detected in \"(.*)\"",                          // English
    L"wurde in \"(.*)\" erkannt",                              // German
    L"wurde erkannt in \"(.*)\"",                              // German
    L"a été détecté(?:e) dans '(.*)'",                         // French
    L"Rilevato (?:.*) in '(.*)'",                              // Italian
    L"rilevato in '(.*)'. Disinfezione non disponibile.",      // Italian
    L"ha sido detectado en '(.*)'.",                           // Spanish
    L"在 \"(.*)\" 中检测到 ",                                  // Simplified Chinese
    L"在 '(.*)' 偵測到 ",                                      // Traditional Chinese
    L"が \"(.*)\" で検出されました。",                         // Japanese
};

const std::vector<std::wstring_view> kMovePatternTexts = {
    L"Infected file \"(.*)\" has been moved to \"(.*)\".",             // English
    L"感染病毒的文件 \"(.*)\" 已经移至 \"(.*)\"。",                    // Simplified Chinese
    L"感染病毒的檔案 \"(.*)\" 已被移至 \"(.*)\"。",                    // Traditional Chinese
    L"Die infizierte Datei \"(.*)\"' wurde verschoben nach \"(.*)\".",  // German
    L"Le fichier infecté \"(.*)\" a été déplacé dans \"(.*)\".",        // French
    L"Il file infetto \"(.*)\" è stato spostato in \"(.*)\".",          // Italian
    L"感染ファイル \"(.*)\" は、\"(.*)\" に移動されました。",           // Japanese
    L"Se ha movido el archivo infectado \"(.*)\" a \"(.*)\".",          // Spanish
};

const std::vector<std::wstring_view> kDeletionPatternTexts = {
    L"Infected file \"(.*)\" has been deleted.",        // English
    L"感染病毒的文件\"(.*)\"已删除。",                  // Simplified Chinese
    L"感染病毒的檔案 \"(.*)\" 已經刪除。",              // Traditional Chinese
    L"Die infizierte Datei \"(.*)\" gelöscht.",         // German
    L"Le fichier infecté \"(.*)\" a été supprimé.",     // French
    L"Il file infetto '(.*)' è stato cancellato.",      // Italian
    L"感染ファイル \"(.*)\" は、削除されました。",      // Japanese
    L"Se ha borrado el archivo infectado \"(.*)\".",    // Spanish
};

namespace {

// The characters that end a line for ECMAScript's ".": a star or "." never crosses them.
bool IsLineBreak(wchar_t ch) {
  return ch == L'\n' || ch == L'\r' || ch == L'\u2028' || ch == L'\u2029';
}

bool IsSyntaxCharacter(wchar_t ch) {
  return std::wstring_view(L"\\^$*+?()[]{}|").find(ch) != std::wstring_view::npos;
}

[[noreturn]] void Unsupported(std::wstring_view expression, std::size_t at) {
  std::fprintf(stderr, "unsupported log pattern (character %zu of %zu)\n", at, expression.size());
  std::abort();
}

bool SegmentAt(const LogPattern::Segment& segment, std::wstring_view line, std::size_t at) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (!segment[i].any && line[at + i] != segment[i].ch) return false;
  }
  return true;
}

constexpr std::size_t kNone = std::wstring_view::npos;

// The first start in [from, limit - size] where the segment lies wholly before `limit`.
std::size_t FindFirst(const LogPattern::Segment& segment, std::wstring_view line, std::size_t from,
                      std::size_t limit) {
  if (limit < from || limit - from < segment.size()) return kNone;
  for (std::size_t at = from; at + segment.size() <= limit; ++at) {
    if (SegmentAt(segment, line, at)) return at;
  }
  return kNone;
}

// The last start >= from where the segment lies wholly before `limit`.
std::size_t FindLast(const LogPattern::Segment& segment, std::wstring_view line, std::size_t from,
                     std::size_t limit) {
  if (limit < from || limit - from < segment.size()) return kNone;
  for (std::size_t at = limit - segment.size();; --at) {
    if (SegmentAt(segment, line, at)) return at;
    if (at == from) return kNone;
  }
}

}  // namespace

LogPattern::LogPattern(std::wstring_view expression) : expression_(expression) {
  segments_.emplace_back();
  std::size_t i = 0;
  auto startsWith = [&](std::wstring_view piece) {
    return expression.substr(i, piece.size()) == piece;
  };
  auto addCharacter = [&](wchar_t ch, std::size_t at) {
    if (ch == L'.') {
      segments_.back().push_back(Unit{0, true});
    } else if (IsSyntaxCharacter(ch) || IsLineBreak(ch)) {
      Unsupported(expression, at);
    } else {
      segments_.back().push_back(Unit{ch, false});
    }
  };
  while (i < expression.size()) {
    if (startsWith(L"(.*)")) {
      stars_.push_back(Star{true});
      segments_.emplace_back();
      ++groupCount_;
      i += 4;
    } else if (startsWith(L"(?:.*)")) {
      stars_.push_back(Star{false});
      segments_.emplace_back();
      i += 6;
    } else if (startsWith(L"(?:")) {
      const std::size_t close = expression.find(L')', i);
      if (close == kNone) Unsupported(expression, i);
      for (std::size_t k = i + 3; k < close; ++k) addCharacter(expression[k], k);
      i = close + 1;
    } else {
      addCharacter(expression[i], i);
      ++i;
    }
  }
  // The longest run of plain characters, for the pre-check.
  for (const Segment& segment : segments_) {
    std::wstring run;
    for (const Unit& unit : segment) {
      if (unit.any) {
        if (run.size() > required_.size()) required_ = run;
        run.clear();
      } else {
        run += unit.ch;
      }
    }
    if (run.size() > required_.size()) required_ = run;
  }
  if (required_.empty()) Unsupported(expression, 0);  // every match must hold some text
}

// The leftmost match inside one run of characters without a line break. With greedy stars the
// backtracking of a regular-expression engine settles on this: every star takes as much as it
// can, so each fixed segment lies at its last place that still lets the segments after it fit,
// found from the right; the match starts at the first place of the first segment that ends
// before the second one's place.
bool LogPattern::MatchInRun(std::wstring_view line, std::size_t runBegin, std::size_t runEnd,
                            std::size_t& matchEnd, std::vector<std::wstring>* groups) const {
  const std::size_t stars = stars_.size();
  std::vector<std::size_t> at(stars + 1);
  std::size_t limit = runEnd;
  for (std::size_t j = stars; j >= 1; --j) {
    at[j] = FindLast(segments_[j], line, runBegin, limit);
    if (at[j] == kNone) return false;
    limit = at[j];
  }
  at[0] = FindFirst(segments_[0], line, runBegin, limit);
  if (at[0] == kNone) return false;
  matchEnd = at[stars] + segments_[stars].size();
  if (groups != nullptr) {
    groups->clear();
    for (std::size_t j = 1; j <= stars; ++j) {
      if (!stars_[j - 1].capture) continue;
      const std::size_t begin = at[j - 1] + segments_[j - 1].size();
      groups->emplace_back(line.substr(begin, at[j] - begin));
    }
  }
  return true;
}

std::size_t LogPattern::Search(std::wstring_view line, std::vector<std::wstring>* firstGroups) const {
  if (line.find(required_) == kNone) return 0;  // the pre-check: no match without this text
  std::size_t count = 0;
  std::size_t runBegin = 0;
  for (;;) {
    std::size_t runEnd = runBegin;
    while (runEnd < line.size() && !IsLineBreak(line[runEnd])) ++runEnd;
    std::size_t from = runBegin;
    std::size_t matchEnd = 0;
    // A global search goes on from the end of each match; matches are never empty.
    while (MatchInRun(line, from, runEnd, matchEnd, count == 0 ? firstGroups : nullptr)) {
      ++count;
      from = matchEnd;
    }
    if (runEnd >= line.size()) return count;
    runBegin = runEnd + 1;
  }
}

PatternTable::PatternTable(const std::vector<std::wstring_view>& texts) {
  patterns_.reserve(texts.size());
  for (std::wstring_view text : texts) patterns_.emplace_back(text);
}

std::vector<std::wstring> PatternTable::RequiredTexts() const {
  std::vector<std::wstring> texts;
  for (const LogPattern& pattern : patterns_) texts.push_back(pattern.RequiredText());
  return texts;
}

const PatternTable& DetectionPatterns() {
  static const PatternTable table(kDetectionPatternTexts);
  return table;
}

const PatternTable& MovePatterns() {
  static const PatternTable table(kMovePatternTexts);
  return table;
}

const PatternTable& DeletionPatterns() {
  static const PatternTable table(kDeletionPatternTexts);
  return table;
}

bool MatchFirstGroup(std::wstring_view line, const LogPattern& pattern, std::wstring& group) {
  std::vector<std::wstring> groups;
  if (pattern.Search(line, &groups) != 1 || groups.empty()) return false;
  group = std::move(groups[0]);
  return true;
}

bool MatchTwoGroups(std::wstring_view line, const LogPattern& pattern, std::wstring& first,
                    std::wstring& second) {
  std::vector<std::wstring> groups;
  if (pattern.Search(line, &groups) != 1 || groups.size() < 2) return false;
  first = std::move(groups[0]);
  second = std::move(groups[1]);
  return true;
}

std::wstring MatchFirstGroupInPatterns(std::wstring_view line, const PatternTable& patterns) {
  std::wstring group;
  for (const LogPattern& pattern : patterns.Patterns()) {
    if (MatchFirstGroup(line, pattern, group)) return group;
  }
  return L"";
}

std::wstring MatchTwoGroupsInPatterns(std::wstring_view line, const PatternTable& patterns,
                                      std::wstring& second) {
  std::wstring first;
  for (const LogPattern& pattern : patterns.Patterns()) {
    if (MatchTwoGroups(line, pattern, first, second)) return first;
  }
  second.clear();
  return L"";
}

std::wstring GetFalsePoseFromLine(std::wstring_view line) {
  return MatchFirstGroupInPatterns(line, DetectionPatterns());
}

std::wstring GetMovedFromLine(std::wstring_view line, std::wstring& movedTo) {
  return MatchTwoGroupsInPatterns(line, MovePatterns(), movedTo);
}

std::wstring GetDeletedFromLine(std::wstring_view line) {
  return MatchFirstGroupInPatterns(line, DeletionPatterns());
}

bool IsLocalAbsolutePath(std::wstring_view path) {
  auto separator = [](wchar_t ch) { return ch == L'\\' || ch == L'/'; };
  const bool letter = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                           (path[0] >= L'a' && path[0] <= L'z'));
  if (!letter || path[1] != L':' || !separator(path[2])) return false;
  if (path.find(L':', 2) != std::wstring_view::npos) return false;
  std::size_t start = 3;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::wstring_view level = path.substr(start, end - start);
    if (!level.empty() && level.find_first_not_of(L". ") == std::wstring_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::wstring DeQuotize(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    out += ch;
    if (ch == L'"') out += L'"';
  }
  return out;
}

std::wstring ReplaceStartOfString(const std::wstring& text, const std::wstring& prefix,
                                  const std::wstring& replacement) {
  if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return text;
  return replacement + text.substr(prefix.size());
}

}  // namespace repair::findings
