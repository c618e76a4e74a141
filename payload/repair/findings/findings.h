// What the scanner-log analysis finds, as one value that the main sequence hands on to the steps
// that act on it (restoring moved files, fetching missing ones, the affected-products report).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace repair::findings {

// An ordered set of paths compared exactly (letter case counts), in insertion order.
class PathSet {
 public:
  bool Contains(const std::wstring& path) const;
  bool Add(const std::wstring& path);  // false when already present
  const std::vector<std::wstring>& InOrder() const { return order_; }

 private:
  std::vector<std::wstring> order_;
  std::unordered_set<std::wstring> members_;
};

struct RestorePair {
  std::wstring formerPath;
  std::wstring movedToPath;
  bool operator==(const RestorePair&) const = default;
};

// What the analysis found.
struct Findings {
  // Every path detected as the false positive, without repeats (letter case counts), in the
  // order found: the order of side file "_001".
  PathSet falsePositives;
  // Moved false positives still missing from their former path, in the order found, repeats
  // kept.
  std::vector<RestorePair> restoreList;
  // Former paths of deleted false positives still missing, then those of the moved ones.
  std::vector<std::wstring> missingFiles;
};

}  // namespace repair::findings
