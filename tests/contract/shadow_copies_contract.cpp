// Contract of the ShadowCopies role: the listing answers a list of well-formed copies or an
// HRESULT (the test's output names which: what this system's WMI answers), the volume of a local
// path is its mounted volume, and a file of a shadow copy that is not there is not found.
#include <algorithm>
#include <string>

#include "seam_contract.h"

namespace repair::contract {
namespace {

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::wstring Folded(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; });
  return text;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class ShadowCopiesContract : public SeamContract {
 protected:
  ShadowCopies& copies() { return platform().shadowCopies; }
};

TEST_F(ShadowCopiesContract, ListingGivesWellFormedCopiesOrAnHresult) {
  const Result<std::vector<ShadowCopy>> listed = copies().List();
  if (!listed) {
    RecordProperty("shadow_copies", "failed: " + Describe(listed.error));
    EXPECT_LT(listed.error.number, 0) << Describe(listed.error);
    return;
  }
  RecordProperty("shadow_copies", std::to_string(listed.value.size()) + " listed");
  for (const ShadowCopy& copy : listed.value) {
    SCOPED_TRACE(Narrow(copy.deviceObject));
    EXPECT_TRUE(StartsWith(copy.deviceObject, L"\\\\?\\GLOBALROOT\\Device\\"));
    EXPECT_TRUE(StartsWith(copy.volumeName, L"\\\\?\\Volume{"));
    EXPECT_EQ(copy.installDate.size(), 25u);
    EXPECT_EQ(copy.id.front(), L'{');
  }
}

TEST_F(ShadowCopiesContract, VolumeOfALocalPathIsItsMountedVolume) {
  // The file need not exist.
  const std::wstring path = Path(L"Sub \u00dc\\missing.bin");
  const Result<VolumeOfPath> volume = copies().VolumeOf(path);
  ASSERT_TRUE(volume) << Describe(volume.error);
  RecordProperty("volume", Narrow(volume.value.mountPoint + L" " + volume.value.volumeName));
  EXPECT_TRUE(volume.value.local);
  EXPECT_EQ(volume.value.mountPoint.back(), L'\\');
  EXPECT_TRUE(StartsWith(Folded(path), Folded(volume.value.mountPoint)))
      << Narrow(volume.value.mountPoint);
  EXPECT_TRUE(StartsWith(volume.value.volumeName, L"\\\\?\\Volume{"));
  EXPECT_EQ(volume.value.volumeName.back(), L'\\');
}

TEST_F(ShadowCopiesContract, FileOfAShadowCopyThatIsNotThereIsNotFound) {
  const Result<SnapshotFile> file = copies().InspectFile(
      L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99999", L"Windows\\win.ini");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error.number == 2 || file.error.number == 3) << Describe(file.error);
}

}  // namespace
}  // namespace repair::contract
