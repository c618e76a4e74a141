// Restoring deleted files from shadow copies and side file _008.
#include "repairs/shadow_copy_restore.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "run/output.h"
#include "suite/link_safe_copy.h"
#include "text/error_text.h"
#include "text/letter_case.h"

namespace repair {
namespace {

constexpr std::int32_t kFileNotFound = 2;
constexpr std::int32_t kPathNotFound = 3;

std::wstring ErrorPart(const SysError& error) {
  return L"Error=" + std::to_wstring(error.number) + L" : " +
         DescribeError(error.number, error.description);
}

// Days from 1601-01-01 to the date (proleptic Gregorian).
std::int64_t DaysSince1601(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + 134774;  // 134774 days from 1601 to 1970
}

std::wstring TwoDigits(std::int64_t value) {
  return (value < 10 ? L"0" : L"") + std::to_wstring(value);
}

// A FILETIME as "yyyy-mm-dd hh:mm:ss UTC".
std::wstring UtcText(std::uint64_t ticks) {
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / 10000000u);
  std::int64_t days = seconds / 86400 - 134774 + 719468;  // days since 0000-03-01
  const std::int64_t secondOfDay = seconds % 86400;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  return std::to_wstring(year) + L"-" + TwoDigits(month) + L"-" + TwoDigits(day) + L" " +
         TwoDigits(secondOfDay / 3600) + L":" + TwoDigits(secondOfDay / 60 % 60) + L":" +
         TwoDigits(secondOfDay % 60) + L" UTC";
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return LowerCase(a) == LowerCase(b);
}

// The work of one run: the listing, taken once, and the shadow copies of each volume in order.
class ShadowRestore {
 public:
  ShadowRestore(RunContext& run, SideFile& record) : run_(run), record_(record) {}

  // Restores one path; true when it was restored.
  bool RestoreOne(const std::wstring& path);

 private:
  void Record(const std::wstring& line) { record_.WriteLine(run_, line); }
  // The listing, asked for at the first path that needs it; absent when it failed.
  const std::optional<std::vector<ShadowCopy>>& Listing();
  const std::vector<ShadowCopy>& CopiesOf(const std::wstring& volumeName);
  // The newest copy that holds a regular file at the path below the volume root, or nothing.
  std::optional<ShadowCopy> NewestHolding(const std::vector<ShadowCopy>& copies,
                                          const std::wstring& below, SnapshotFile& facts);

  RunContext& run_;
  SideFile& record_;
  bool listed_ = false;
  std::optional<std::vector<ShadowCopy>> listing_;
  std::map<std::wstring, std::vector<ShadowCopy>> byVolume_;  // by lower-cased volume name
  std::set<std::wstring> remoteVolumesTold_;                  // lower-cased mount points
};

const std::optional<std::vector<ShadowCopy>>& ShadowRestore::Listing() {
  if (listed_) return listing_;
  listed_ = true;
  Result<std::vector<ShadowCopy>> listed = run_.platform.shadowCopies.List();
  if (!listed) {
    LogMsg(run_, L"Shadow copies could not be listed: Error=0x" +
                     ErrorNumberHex(listed.error.number) + L" : " +
                     DescribeError(listed.error.number, listed.error.description));
    return listing_;
  }
  if (listed.value.empty()) LogMsg(run_, L"No shadow copies found");
  listing_ = std::move(listed.value);
  return listing_;
}

const std::vector<ShadowCopy>& ShadowRestore::CopiesOf(const std::wstring& volumeName) {
  const std::wstring key = LowerCase(volumeName);
  auto found = byVolume_.find(key);
  if (found == byVolume_.end())
    found = byVolume_.emplace(key, CopiesOfVolumeNewestFirst(*listing_, volumeName)).first;
  return found->second;
}

std::optional<ShadowCopy> ShadowRestore::NewestHolding(const std::vector<ShadowCopy>& copies,
                                                       const std::wstring& below,
                                                       SnapshotFile& facts) {
  for (const ShadowCopy& copy : copies) {
    Record(L"Check shadow copy " + copy.id + L" of " + copy.installDate + L": '" +
           copy.deviceObject + L"\\" + below + L"'");
    Result<SnapshotFile> inspected = run_.platform.shadowCopies.InspectFile(copy.deviceObject, below);
    if (!inspected) {
      const std::int32_t number = inspected.error.number;
      if (number == kFileNotFound || number == kPathNotFound) {
        Record(L"Not in this shadow copy");
      } else if (number == kRefusedReparsePointError) {
        Record(L"A link on the way in this shadow copy, not used");
      } else {
        Record(L"Cannot read from this shadow copy: " + ErrorPart(inspected.error));
      }
      continue;
    }
    if (inspected.value.reparsePoint) {
      Record(L"A link in this shadow copy, not used");
    } else if (inspected.value.isFolder) {
      Record(L"A folder in this shadow copy, not a file");
    } else {
      facts = inspected.value;
      return copy;
    }
  }
  return std::nullopt;
}

bool ShadowRestore::RestoreOne(const std::wstring& path) {
  Record(L"---");
  Record(L"Check if original file exists: '" + path + L"'");
  Result<VolumeOfPath> volume = run_.platform.shadowCopies.VolumeOf(path);
  const std::wstring& mount = volume.value.mountPoint;
  if (volume && volume.value.local &&
      (mount.empty() || path.size() <= mount.size() ||
       !SameIgnoringCase(path.substr(0, mount.size()), mount))) {
    volume = Result<VolumeOfPath>::Fail(kPathNotFound,
                                        run_.platform.system.ErrorText(kPathNotFound));
  }
  if (!volume) {
    Record(L"Cannot determine the volume of the file: " + ErrorPart(volume.error));
    return false;
  }
  if (!volume.value.local) {
    Record(L"The volume is not local: '" + mount + L"'");
    if (remoteVolumesTold_.insert(LowerCase(mount)).second)
      LogMsg(run_, L"No shadow copies looked up on a volume that is not local: " + mount);
    return false;
  }
  if (!Listing()) {
    Record(L"Shadow copies could not be listed");
    return false;
  }
  const std::vector<ShadowCopy>& copies = CopiesOf(volume.value.volumeName);
  if (copies.empty()) {
    Record(L"No shadow copies of the volume '" + volume.value.volumeName + L"'");
    return false;
  }
  const std::wstring below = path.substr(mount.size());
  SnapshotFile facts;
  const std::optional<ShadowCopy> used = NewestHolding(copies, below, facts);
  if (!used) {
    Record(L"Cannot find source to restore from");
    return false;
  }
  Record(L"Shadow copy used: " + used->id + L", " + std::to_wstring(facts.size) +
         L" bytes, last written " + UtcText(facts.lastWrite));
  // The copy's folders on the live volume are as an ordinary user may have left them: the same
  // link-safe copy as for moved files, without overwriting and without creating a folder.
  const Status copied = CopyWithoutWritingThroughLinks(
      run_.platform, used->deviceObject + L"\\" + below, path);
  if (!copied) {
    Record(L"Failed to restore file: " + ErrorPart(copied.error));
    return false;
  }
  if (!run_.platform.files.FileExists(path)) {
    Record(L"Error: copy succeeded, but destination file was not found after copy");
    return false;
  }
  Record(L"Original file was restored");
  return true;
}

}  // namespace

std::int64_t CimDateTimeUtc(const std::wstring& text) {
  // yyyymmddHHMMSS.mmmmmm then the sign and three digits of minutes.
  if (text.size() != 25 || text[14] != L'.' || (text[21] != L'+' && text[21] != L'-')) return -1;
  auto number = [&text](std::size_t at, std::size_t length) -> std::int64_t {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return -1;
      value = value * 10 + (text[i] - L'0');
    }
    return value;
  };
  const std::int64_t year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const std::int64_t hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
  const std::int64_t micro = number(15, 6), offset = number(22, 3);
  if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60 || micro < 0 || offset < 0)
    return -1;
  const std::int64_t offsetMinutes = text[21] == L'-' ? -offset : offset;
  const std::int64_t localMinutes = (DaysSince1601(year, month, day) * 24 + hour) * 60 + minute;
  return ((localMinutes - offsetMinutes) * 60 + second) * 1000000 + micro;
}

std::vector<ShadowCopy> CopiesOfVolumeNewestFirst(const std::vector<ShadowCopy>& all,
                                                  const std::wstring& volumeName) {
  std::vector<std::pair<std::int64_t, ShadowCopy>> dated;
  for (const ShadowCopy& copy : all) {
    if (SameIgnoringCase(copy.volumeName, volumeName))
      dated.emplace_back(CimDateTimeUtc(copy.installDate), copy);
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ShadowCopy> copies;
  for (auto& entry : dated) copies.push_back(std::move(entry.second));
  return copies;
}

ShadowRestoreCounts RestoreFromShadowCopies(RunContext& run, const std::wstring& recordPath,
                                            const std::vector<std::wstring>& missingFiles) {
  LogMsg(run, L"Restoring deleted files from shadow copies");
  std::vector<std::wstring> missing;
  std::set<std::wstring> seen;
  for (const std::wstring& path : missingFiles) {
    if (seen.insert(LowerCase(path)).second && !run.platform.files.FileExists(path))
      missing.push_back(path);
  }
  ShadowRestoreCounts counts;
  if (!missing.empty()) {
    LogMsg(run, L"Writing results of restoring from shadow copies to " + recordPath);
    SideFile record = CreateLogFile(run, recordPath, /*overwrite=*/true, /*unicode=*/true);
    ShadowRestore restore(run, record);
    for (const std::wstring& path : missing) {
      if (restore.RestoreOne(path)) {
        ++counts.restored;
      } else {
        ++counts.stillMissing;
      }
    }
    record.Close();
  }
  LogMsg(run, L"Restored from shadow copies: " + std::to_wstring(counts.restored) +
                  L", still missing: " + std::to_wstring(counts.stillMissing));
  return counts;
}

}  // namespace repair
