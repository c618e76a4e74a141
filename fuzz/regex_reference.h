// std::wregex (ECMAScript) as the reference for the matchers under test. Kept in a library of its
// own, built without coverage feedback: the fuzzer is to explore the code under test, not the
// regular-expression engine's insides.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fuzzing {

struct RegexSearch {
  std::size_t count = 0;             // matches of a global search
  std::vector<std::wstring> groups;  // the first match's groups
};

// A global search of `text` for `expression` (compiled once per expression).
RegexSearch SearchAll(const std::wstring& expression, const std::wstring& text);

// Whether the whole of `text` matches `expression`; its groups in *groups when it does.
bool MatchWhole(const std::wstring& expression, const std::wstring& text,
                std::vector<std::wstring>* groups);

}  // namespace fuzzing
