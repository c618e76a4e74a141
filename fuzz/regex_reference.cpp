// std::wregex as a reference, compiled once per expression.
#include "regex_reference.h"

#include <map>
#include <regex>

namespace fuzzing {
namespace {

// Compiles each expression once, with the ECMAScript grammar, into a static map that lasts across
// inputs; returned references stay valid because std::map never moves its entries.
const std::wregex& Compiled(const std::wstring& expression) {
  static std::map<std::wstring, std::wregex> compiled;
  auto it = compiled.find(expression);
  if (it == compiled.end()) {
    it = compiled.emplace(expression, std::wregex(expression, std::regex::ECMAScript)).first;
  }
  return it->second;
}

}  // namespace

RegexSearch SearchAll(const std::wstring& expression, const std::wstring& text) {
  const std::wregex& re = Compiled(expression);
  RegexSearch result;
  for (auto it = std::wsregex_iterator(text.begin(), text.end(), re);
       it != std::wsregex_iterator(); ++it) {
    // Every match adds to count, but only the first match's groups are kept, from index 1 onward,
    // since group 0 is the whole match.
    if (result.count++ == 0) {
      for (std::size_t g = 1; g < it->size(); ++g) result.groups.push_back((*it)[g].str());
    }
  }
  return result;
}

bool MatchWhole(const std::wstring& expression, const std::wstring& text,
                std::vector<std::wstring>* groups) {
  std::wsmatch match;
  if (!std::regex_match(text, match, Compiled(expression))) return false;
  // On a failed match the function returns before this, leaving *groups untouched.
  groups->clear();
  for (std::size_t g = 1; g < match.size(); ++g) groups->push_back(match[g].str());
  return true;
}

}  // namespace fuzzing
