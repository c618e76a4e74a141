// The fake endpoint's volumes and shadow copies: mount points matched without letter case, the
// shadow copies in the order added, and their files kept by the fake's Files role below each
// device object, with the error numbers of the real calls.
#include <algorithm>

#include "fake_endpoint.h"

namespace repair::fake {
namespace {

// Returns a copy with each forward slash made a backslash, so paths written with either separator
// build the same keys.
std::wstring Slashed(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

// The device object, one backslash, then the path below the root: "Dev/1" and "a/b.txt" give
// "Dev\1\a\b.txt".
std::wstring SnapshotPath(const std::wstring& deviceObject, const std::wstring& pathBelowRoot) {
  return Slashed(deviceObject) + L"\\" + Slashed(pathBelowRoot);
}

// The size check comes first so substr never compares a text shorter than the prefix.
bool StartsWithFolded(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && FoldCase(text.substr(0, prefix.size())) == FoldCase(prefix);
}

}  // namespace

// True only when a node exists at the path and is a folder, so a file stored at that path counts
// as no folder.
bool FakeFiles::HasFolder(const std::wstring& path) const {
  const Node* node = Find(Key(path));
  return node && node->isFolder;
}

void FakeShadowCopies::AddVolume(const std::wstring& mountPoint, const std::wstring& volumeName,
                                 bool local) {
  VolumeOfPath volume;
  volume.mountPoint = Slashed(mountPoint);
  // A trailing backslash is ensured so that in VolumeOf "D:\Mount\" cannot match "D:\Mounted\x";
  // an empty mount point becomes "\".
  if (volume.mountPoint.empty() || volume.mountPoint.back() != L'\\') volume.mountPoint += L'\\';
  // A volume that is not local keeps an empty volume name.
  volume.volumeName = local ? volumeName : L"";
  volume.local = local;
  volumes_.push_back(volume);
}

void FakeShadowCopies::AddSnapshotFile(const ShadowCopy& copy, const std::wstring& pathBelowRoot,
                                       const std::string& bytes, std::uint64_t lastWrite) {
  const std::wstring path = SnapshotPath(copy.deviceObject, pathBelowRoot);
  files_.AddFile(path, bytes);
  // Keyed by the folded path so InspectFile finds the time in any letter case; adding the same
  // path again replaces its time.
  times_[FoldCase(path)] = lastWrite;
}

void FakeShadowCopies::MarkLink(const ShadowCopy& copy, const std::wstring& pathBelowRoot) {
  // Stored folded and whole, so InspectFile can test both the target and each folder on the way to
  // it.
  links_.insert(FoldCase(SnapshotPath(copy.deviceObject, pathBelowRoot)));
}

Result<std::vector<ShadowCopy>> FakeShadowCopies::List() {
  using R = Result<std::vector<ShadowCopy>>;
  // An injected fault is returned in place of the list.
  if (auto fault = faults_.Enter(ShadowCopiesOp::kList)) return R::Fail(*fault);
  return R::Of(copies_);
}

Result<VolumeOfPath> FakeShadowCopies::VolumeOf(const std::wstring& path) {
  using R = Result<VolumeOfPath>;
  if (auto fault = faults_.Enter(ShadowCopiesOp::kVolumeOf)) return R::Fail(*fault);
  // The longest matching mount point wins: with "C:\" and "C:\Mount\", "c:/mount/x" picks
  // "C:\Mount\"; on equal lengths the volume added first stays.
  const VolumeOfPath* best = nullptr;
  for (const VolumeOfPath& volume : volumes_) {
    if (StartsWithFolded(Slashed(path), volume.mountPoint) &&
        (!best || volume.mountPoint.size() > best->mountPoint.size()))
      best = &volume;
  }
  if (!best) return R::Fail(2, L"The system cannot find the file specified.");
  return R::Of(*best);
}

Result<SnapshotFile> FakeShadowCopies::InspectFile(const std::wstring& deviceObject,
                                                   const std::wstring& pathBelowRoot) {
  using R = Result<SnapshotFile>;
  const std::wstring path = SnapshotPath(deviceObject, pathBelowRoot);
  // Recorded before the fault check, so calls that fail are recorded too.
  inspected_.push_back(path);
  if (auto fault = faults_.Enter(ShadowCopiesOp::kInspectFile)) return R::Fail(*fault);
  // The device must be one of the listed shadow copies, compared without letter case or slash
  // style.
  const bool known = std::any_of(copies_.begin(), copies_.end(), [&](const ShadowCopy& copy) {
    return FoldCase(Slashed(copy.deviceObject)) == FoldCase(Slashed(deviceObject));
  });
  if (!known) return R::Fail(3, L"The system cannot find the path specified.");
  // The folders on the way: a link among them leads the open elsewhere.
  const std::wstring device = Slashed(deviceObject);
  // The search starts past the separator after the device, so each cut ends one folder:
  // "D\a\b\f.txt" yields "D\a", then "D\a\b"; the last part is left to the checks below.
  for (std::size_t cut = path.find(L'\\', device.size() + 1); cut != std::wstring::npos;
       cut = path.find(L'\\', cut + 1)) {
    const std::wstring level = path.substr(0, cut);
    // A link is tested before existence, so a linked folder needs no folder entry to give 4395.
    if (links_.count(FoldCase(level)))
      return R::Fail(4395,
                     L"The object manager encountered a reparse point while retrieving an "
                     L"object.");
    // A missing folder on the way gives error 3, not 2.
    if (!files_.HasFolder(level)) return R::Fail(3, L"The system cannot find the path specified.");
  }
  SnapshotFile facts;
  // A link at the target itself is reported as a reparse point with no size or time.
  if (links_.count(FoldCase(path))) {
    facts.reparsePoint = true;
    facts.isFolder = files_.HasFolder(path);
    return R::Of(facts);
  }
  if (files_.HasFolder(path)) {
    facts.isFolder = true;
    return R::Of(facts);
  }
  const std::optional<std::string> bytes = files_.Bytes(path);
  if (!bytes) return R::Fail(2, L"The system cannot find the file specified.");
  facts.size = bytes->size();
  const auto time = times_.find(FoldCase(path));
  // Both times come from the one stored value; with none stored they keep their defaults.
  if (time != times_.end()) facts.lastWrite = facts.creation = time->second;
  return R::Of(facts);
}

}  // namespace repair::fake
