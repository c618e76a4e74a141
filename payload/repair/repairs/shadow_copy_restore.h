// Restoring deleted files from shadow copies: every path of the missing-files list that is still
// missing is copied back from the newest shadow copy of its volume that holds a regular file
// there, never over a file that exists, never into a folder that is gone, never through a folder
// link an ordinary user could have placed (suite/link_safe_copy.h). The shadow copies are listed
// once per run. Every attempt is recorded in side file _008.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/repair_platform.h"
#include "run/run_context.h"

namespace repair {

// What the restore did, counted over the distinct paths that were missing when it began.
struct ShadowRestoreCounts {
  int restored = 0;
  int stillMissing = 0;
};

// "Restoring deleted files from shadow copies", then, for the paths still missing (repeats and
// paths that differ only in letter case taken once), one shadow-copy listing and one "---" block
// per path in side file _008 at recordPath (created with CreateLogFile: UTF-16LE, replacing,
// listed; not created when no path is missing), and at the end the two count lines. A listing
// that fails, a computer without shadow copies and each volume that is not local give one line
// each and no warning.
ShadowRestoreCounts RestoreFromShadowCopies(RunContext& run, const std::wstring& recordPath,
                                            const std::vector<std::wstring>& missingFiles);

// The point in time of a CIM DATETIME ("yyyymmddHHMMSS.mmmmmmsUUU", local time and its offset
// from UTC in minutes) in UTC microseconds since 1601, for ordering shadow copies; -1 for a text
// that is not one.
std::int64_t CimDateTimeUtc(const std::wstring& text);

// The shadow copies of one volume (its volume name compared without letter case), newest first;
// copies of equal or unreadable dates keep WMI's order, unreadable ones last.
std::vector<ShadowCopy> CopiesOfVolumeNewestFirst(const std::vector<ShadowCopy>& all,
                                                  const std::wstring& volumeName);

}  // namespace repair
