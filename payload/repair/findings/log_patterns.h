// The scanner's log line patterns (detections, moves, deletions in the ten languages of the
// product) and the matching of one line against them.
//
// The pattern texts are regular expressions in the ECMAScript dialect. They only use literal
// characters, "." (any character but a line break), and the greedy groups "(.*)" (capturing) and
// "(?:.*)" / "(?:text)" (not capturing), so they are compiled here into fixed segments between
// greedy stars and matched without backtracking. This gives exactly the results of
// std::wregex (ECMAScript) with a global search, which the unit tests prove against it, and
// unlike std::wregex it needs no stack in proportion to the line's length: a long line cannot
// crash the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace repair::findings {

// The pattern texts, in table order.
extern const std::vector<std::wstring_view> kDetectionPatternTexts;  // one group: the path
extern const std::vector<std::wstring_view> kMovePatternTexts;       // former path, moved-to path
extern const std::vector<std::wstring_view> kDeletionPatternTexts;   // one group: the path

// One compiled pattern.
class LogPattern {
 public:
  // One position of a fixed segment: a character, or any character but a line break.
  struct Unit {
    wchar_t ch = 0;
    bool any = false;
  };
  using Segment = std::vector<Unit>;

  // Compiles the subset described above; an unsupported text is a programming error and aborts.
  explicit LogPattern(std::wstring_view expression);

  std::wstring_view Expression() const { return expression_; }
  // The longest run of plain characters in the pattern: every matching line contains it.
  const std::wstring& RequiredText() const { return required_; }
  std::size_t GroupCount() const { return groupCount_; }

  // A global search of the line: the number of matches (0, 1 or more) and, when there is at
  // least one, the captured groups of the first. The literal pre-check runs first.
  std::size_t Search(std::wstring_view line, std::vector<std::wstring>* firstGroups) const;

 private:
  struct Star {
    bool capture = false;
  };
  bool MatchInRun(std::wstring_view line, std::size_t runBegin, std::size_t runEnd,
                  std::size_t& matchEnd, std::vector<std::wstring>* groups) const;

  std::wstring expression_;
  std::vector<Segment> segments_;  // segments_.size() == stars_.size() + 1
  std::vector<Star> stars_;
  std::wstring required_;
  std::size_t groupCount_ = 0;
};

// A pattern table in order.
class PatternTable {
 public:
  explicit PatternTable(const std::vector<std::wstring_view>& texts);
  const std::vector<LogPattern>& Patterns() const { return patterns_; }
  // Every matching line contains at least one of these (one per pattern).
  std::vector<std::wstring> RequiredTexts() const;

 private:
  std::vector<LogPattern> patterns_;
};

const PatternTable& DetectionPatterns();
const PatternTable& MovePatterns();
const PatternTable& DeletionPatterns();

// One pattern applies when a global search of the line finds exactly one match; its first group
// (and second) then go to `group` (and `second`) and the result is true.
bool MatchFirstGroup(std::wstring_view line, const LogPattern& pattern, std::wstring& group);
bool MatchTwoGroups(std::wstring_view line, const LogPattern& pattern, std::wstring& first,
                    std::wstring& second);

// The patterns are tried in table order; the first that applies gives the result (its first
// group, which may be ""). "" when none applies; the move form then also sets `second` to "".
std::wstring MatchFirstGroupInPatterns(std::wstring_view line, const PatternTable& patterns);
std::wstring MatchTwoGroupsInPatterns(std::wstring_view line, const PatternTable& patterns,
                                      std::wstring& second);

// The three tables applied to one line.
std::wstring GetFalsePoseFromLine(std::wstring_view line);
std::wstring GetMovedFromLine(std::wstring_view line, std::wstring& movedTo);
std::wstring GetDeletedFromLine(std::wstring_view line);

// A path taken from a log line is used only when it is a local absolute path: a drive letter, a
// colon and a separator ("\" or "/") first; no other colon (no stream); no level that is ".."
// or made only of dots and spaces (Windows strips those to ".." or nothing). So no UNC path and
// no "\\?\" or "\\.\" device path either. "" is none.
bool IsLocalAbsolutePath(std::wstring_view path);

// The text with every double quote doubled.
std::wstring DeQuotize(std::wstring_view text);

// The text with a leading `prefix` (exact comparison) replaced by `replacement`; the text
// unchanged when it does not begin with the prefix.
std::wstring ReplaceStartOfString(const std::wstring& text, const std::wstring& prefix,
                                  const std::wstring& replacement);

}  // namespace repair::findings
