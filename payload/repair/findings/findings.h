// What the scanner-log analysis finds, as one value that the main sequence hands on to the steps
// that act on it (restoring moved files, fetching missing ones, the affected-products report).
#pragma once

#include <string>
#include <vector>

namespace repair {

// A file that the scanner moved away: where it was, and where the scanner put it.
struct MovedFile {
  std::wstring formerPath;
  std::wstring movedToPath;
};

struct Findings {
  // Every path detected as the false positive, without repeats (letter case counts), in the
  // order found: the order of side file "_001".
  std::vector<std::wstring> falsePositives;
  // Moved false positives still missing from their former path, in the order found, repeats
  // allowed.
  std::vector<MovedFile> restoreList;
  // Former paths of deleted false positives still missing, in the order found, repeats allowed.
  std::vector<std::wstring> missingFiles;
};

}  // namespace repair
