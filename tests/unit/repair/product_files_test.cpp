// Missing files of the three components: the checks with their edge cases, the restores, the
// single copy and the merge copy that never replaces.
#include "repairs/product_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stage_views.h"
#include "suite/suite_names.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The installation root that ProductFoldersOf turns into the zau, zav and rms folders: the root
// plus "\AutoUpdate\", "\Zorvan Anti-Virus\" and "\Remote Management System\".
const std::wstring kRoot = L"C:\\Program Files (x86)\\Zorvan";
const std::wstring kCommon = L"C:\\ProgramData";
// The cache that restores read from. Below it, "\program files\Zorvan\..." mirrors the layout of
// the product folders, as each restore test's cached path shows.
const std::wstring kCache = L"C:\\Temp\\ZorvanFix Cache\\zauInstallLocation";
// Eight languages times five libraries give 40 language-specific files under zau. With the 15
// program files that makes 55 files, and AnyMissingAutoUpdateFileIsFound removes each of them in
// turn.
const std::vector<std::wstring> kLanguages = {L"de", L"en", L"es",    L"fr",
                                              L"it", L"ja", L"zh_cn", L"zh_tw"};
const std::vector<std::wstring> kLibraries = {L"quillonres.dll", L"tamvires.dll", L"pordres.dll",
                                              L"kelbres.dll", L"lunmares.dll"};
const std::vector<std::wstring> kProgramFiles = {
    L"Brastel.exe",  L"Corrimet.exe", L"Dunvale.dll", L"Elmoreth.dll", L"fennick.dll",
    L"garrow.dll",   L"hestrel.ppi",  L"ivany.ppi",   L"jastrel.dll",  L"kelvane.ppi",
    L"lorrimet.dll", L"Mordane.dll",  L"Nethrow.dll", L"Pelloran.dll", L"quenby.dll"};

// The constructor builds a complete endpoint: ZAV 10.0.8, RMS 3.2.40, every ZAU file, both updater
// names in both Web Intelligence folders, and the RMS agent. Each test then removes only what it
// probes.
class ProductFilesTest : public StageTest {
 protected:
  ProductFilesTest() {
    Install(ZAVProductName, L"10.0.8");
    Install(RMSProductName, L"3.2.40");
    for (const auto& language : kLanguages) {
      for (const auto& library : kLibraries) AddZau(language + L"\\" + library);
    }
    for (const auto& name : kProgramFiles) AddZau(name);
    // Both the 32-bit and the 64-bit updater are present in both folders, so only the processor
    // width decides which name is checked and restored.
    for (const auto& name : {L"zwi_update.exe", L"zwi_update_64.exe"}) {
      store.AddFile(folders.zav + L"Web Intelligence\\" + name);
      store.AddFile(kCommon + L"\\Zorvan\\Web Intelligence\\" + name);
    }
    store.AddFile(folders.rms + L"DremloUpdateAgentNT.exe");
  }
  void AddZau(const std::wstring& relative) { store.AddFile(folders.zau + relative); }
  // The product in the installer's list at this version.
  void Install(const std::wstring& name, const std::wstring& version) {
    // Removing the entry first leaves a single product code, "{" + name + "}", holding only the
    // new version. This is how a test downgrades ZAV to 9.7.4 after the constructor installed
    // 10.0.8.
    Uninstall(name);
    endpoint.installer.AddProduct(L"{" + name + L"}", {{L"InstalledProductName", name},
                                                       {L"VersionString", version}});
  }
  void Uninstall(const std::wstring& name) { endpoint.installer.RemoveProduct(L"{" + name + L"}"); }

  // This default member initialiser runs before the constructor body, so the folder paths are
  // ready when the constructor adds files.
  ProductFolders folders = ProductFoldersOf(kRoot, kCommon);
};

// InstallationRootOf cuts at the last "AutoUpdate" folder, so
// "D:\AutoUpdate\x\AutoUpdate\Quillon.exe" gives "D:\AutoUpdate\x". The match is case-sensitive,
// and the folder name needs a separator after it: "autoupdate\" and a bare trailing "AutoUpdate"
// both give nullopt. The root comes back without a trailing backslash, while every folder from
// ProductFoldersOf ends in one.
TEST(InstallationRootTest, IsCutBeforeTheLastAutoUpdateFolder) {
  EXPECT_EQ(InstallationRootOf(L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate\\"),
            L"C:\\Program Files (x86)\\Zorvan");
  EXPECT_EQ(InstallationRootOf(L"D:\\AutoUpdate\\x\\AutoUpdate\\Quillon.exe"),
            L"D:\\AutoUpdate\\x");
  EXPECT_EQ(InstallationRootOf(L"C:\\Zorvan\\autoupdate\\"), std::nullopt);
  EXPECT_EQ(InstallationRootOf(L"C:\\Zorvan\\AutoUpdate"), std::nullopt);
  const ProductFolders f = ProductFoldersOf(L"C:\\Z", L"C:\\ProgramData");
  EXPECT_EQ(f.zau, L"C:\\Z\\AutoUpdate\\");
  EXPECT_EQ(f.zav, L"C:\\Z\\Zorvan Anti-Virus\\");
  EXPECT_EQ(f.rms, L"C:\\Z\\Remote Management System\\");
}

TEST_F(ProductFilesTest, NothingMissingOnACompleteEndpoint) {
  EXPECT_FALSE(CheckZAUFilesMissing(run, folders));
  EXPECT_FALSE(CheckZAVFilesMissing(run, folders));
  EXPECT_FALSE(CheckRMSFilesMissing(run, folders));
  EXPECT_THAT(messages.Lines(), IsEmpty());
}

// Each file is removed, checked, then put back, so only one file is ever missing at a time.
// SCOPED_TRACE names the file if a check fails. The final check proves that every file was put
// back.
TEST_F(ProductFilesTest, AnyMissingAutoUpdateFileIsFound) {
  for (const auto& language : kLanguages) {
    for (const auto& library : kLibraries) {
      SCOPED_TRACE(language + L"\\" + library);
      store.Remove(folders.zau + language + L"\\" + library);
      EXPECT_TRUE(CheckZAUFilesMissing(run, folders));
      AddZau(language + L"\\" + library);
    }
  }
  for (const auto& name : kProgramFiles) {
    SCOPED_TRACE(name);
    store.Remove(folders.zau + name);
    EXPECT_TRUE(CheckZAUFilesMissing(run, folders));
    AddZau(name);
  }
  EXPECT_FALSE(CheckZAUFilesMissing(run, folders));
}

TEST_F(ProductFilesTest, AMissingLanguageFolderOrAZeroLengthFile) {
  AddZau(L"Brastel.exe");
  // Re-adding the file with empty bytes makes it zero length without removing it. Existence, not
  // size, is what the check looks at.
  store.AddFile(folders.zau + L"Brastel.exe", "");
  EXPECT_FALSE(CheckZAUFilesMissing(run, folders));  // zero length counts as present
  // Removing the "ja" folder also removes every file below it. CheckZAUFilesLanguageSpecific takes
  // the store and one language directly, so "de" still passes.
  store.Remove(folders.zau + L"ja");
  EXPECT_TRUE(CheckZAUFilesLanguageSpecific(store, folders.zau, L"ja"));
  EXPECT_FALSE(CheckZAUFilesLanguageSpecific(store, folders.zau, L"de"));
  EXPECT_TRUE(CheckZAUFilesMissing(run, folders));
}

// The address width the system reports, the updater name expected for that width, and the other
// name, which must be neither checked nor restored.
struct WidthCase {
  int width;
  std::wstring looked;
  std::wstring ignored;
};

class UpdaterNameTest : public ProductFilesTest, public ::testing::WithParamInterface<WidthCase> {};

// The program-folder copy of the looked-at name stays in place, so the restore writes only the
// common copy. Store.Written therefore holds exactly one key, and the ignored name is not
// recreated.
TEST_P(UpdaterNameTest, OnlyTheUpdaterOfTheProcessorsWidthIsLookedAtAndRestored) {
  endpoint.system.SetAddressWidth(GetParam().width);
  EXPECT_EQ(ZwiUpdateName(run), GetParam().looked);
  const std::wstring programIgnored = folders.zav + L"Web Intelligence\\" + GetParam().ignored;
  store.Remove(programIgnored);
  EXPECT_FALSE(CheckZAVFilesMissing(run, folders));

  const std::wstring common = kCommon + L"\\Zorvan\\Web Intelligence\\" + GetParam().looked;
  store.Remove(common);
  EXPECT_TRUE(CheckZAVFilesMissing(run, folders));
  store.AddFile(kCache + L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\" +
                    GetParam().looked,
                "cached");
  EXPECT_TRUE(RestoreMissingZAVFiles(run, folders, kCache));
  EXPECT_EQ(store.Bytes(common), "cached");
  EXPECT_FALSE(store.FileExists(programIgnored));
  // Key normalises the path the same way the store does, so this compares equal to the recorded
  // write.
  EXPECT_THAT(store.Written(), ElementsAre(Key(common)));
}

INSTANTIATE_TEST_SUITE_P(Widths, UpdaterNameTest,
                         ::testing::Values(WidthCase{64, L"zwi_update_64.exe", L"zwi_update.exe"},
                                           WidthCase{32, L"zwi_update.exe", L"zwi_update_64.exe"}));

// Two calls make two processor-width queries, so the name is not cached: the second call sees the
// width changed to 32.
TEST_F(ProductFilesTest, TheWidthIsAskedAnewEveryTime) {
  ZwiUpdateName(run);
  endpoint.system.SetAddressWidth(32);
  EXPECT_EQ(ZwiUpdateName(run), L"zwi_update.exe");
  EXPECT_EQ(endpoint.faults.Calls(fake::SystemOp::kProcessorAddressWidth), 2);
}

// At 9.7.4 the version test fails. The check then reports nothing missing even with the whole Web
// Intelligence folder gone, and the restore returns true without writing. Each of them prints the
// verbose line once.
TEST_F(ProductFilesTest, AnAntiVirusProductBelow10IsNeitherCheckedNorRestored) {
  Install(ZAVProductName, L"9.7.4");
  store.Remove(folders.zav + L"Web Intelligence");
  EXPECT_FALSE(CheckZAVFilesMissing(run, folders));
  EXPECT_TRUE(RestoreMissingZAVFiles(run, folders, kCache));
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"[v] 10.0.X version of ZAV not installed, exiting function.",
                          L"[v] 10.0.X version of ZAV not installed, exiting function."));
  EXPECT_THAT(store.Written(), IsEmpty());
}

// With no product entry, the version lookup prints "Failed to obtain product code" before each
// "not installed" line, once for the check and once for the restore.
TEST_F(ProductFilesTest, AnAntiVirusProductNotInstalledSaysSoInEachCheckAndRestore) {
  Uninstall(ZAVProductName);
  EXPECT_FALSE(CheckZAVFilesMissing(run, folders));
  EXPECT_TRUE(RestoreMissingZAVFiles(run, folders, kCache));
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Failed to obtain product code",
                          L"[v] 10.0.X version of ZAV not installed, exiting function.",
                          L"Failed to obtain product code",
                          L"[v] 10.0.X version of ZAV not installed, exiting function."));
}

// Both copies are missing, and only the first held-folder copy, into the program folder, is made
// to fail. The restore stops there and returns false, so the common copy is never attempted.
TEST_F(ProductFilesTest, AFailedProgramFolderCopyLeavesTheCommonCopyUntried) {
  const std::wstring programCopy = folders.zav + L"Web Intelligence\\zwi_update_64.exe";
  const std::wstring commonCopy = kCommon + L"\\Zorvan\\Web Intelligence\\zwi_update_64.exe";
  const std::wstring cached =
      kCache + L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zwi_update_64.exe";
  store.Remove(programCopy);
  store.Remove(commonCopy);
  store.AddFile(cached);
  Fail(fake::FilesOp::kCopyIntoHeldFolder, 1, kAccessDenied);  // the program folder's copy
  EXPECT_FALSE(RestoreMissingZAVFiles(run, folders, kCache));
  EXPECT_THAT(
      messages.Lines(),
      ElementsAre(L"[v] Copying filename: " + cached + L" to destination: " + programCopy,
                  RecordedMessages::ErrorLine(kAccessDenied), L"Failed to copy: " + cached));
  EXPECT_FALSE(store.FileExists(commonCopy));
}

// Only the common copy is missing, since the program-folder copy still exists. The restore does
// not create "C:\ProgramData\Zorvan\Web Intelligence", so the copy into it fails with
// path-not-found.
TEST_F(ProductFilesTest, AMissingCommonDataFolderIsNotCreated) {
  store.Remove(kCommon + L"\\Zorvan");
  const std::wstring cached =
      kCache + L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zwi_update_64.exe";
  store.AddFile(cached);
  EXPECT_TRUE(CheckZAVFilesMissing(run, folders));
  EXPECT_FALSE(RestoreMissingZAVFiles(run, folders, kCache));
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"[v] Copying filename: " + cached + L" to destination: " + kCommon +
                              L"\\Zorvan\\Web Intelligence\\zwi_update_64.exe",
                          RecordedMessages::ErrorLine(kPathNotFound), L"Failed to copy: " + cached));
  EXPECT_FALSE(store.FolderExists(kCommon + L"\\Zorvan\\Web Intelligence"));
}

// Unlike ZAV, an uninstalled RMS leaves the check and the restore silent: no lines and no writes,
// and the restore still returns true.
TEST_F(ProductFilesTest, ARemoteManagementComponentNotInstalledIsLeftAlone) {
  Uninstall(RMSProductName);
  store.Remove(folders.rms + L"DremloUpdateAgentNT.exe");
  EXPECT_FALSE(CheckRMSFilesMissing(run, folders));
  EXPECT_TRUE(RestoreMissingRMSFiles(run, folders, kCache));
  EXPECT_THAT(messages.Lines(), IsEmpty());
  EXPECT_THAT(store.Written(), IsEmpty());
}

// The restore fails while the cache lacks the agent, and its last line names the cached source.
// Once the agent is cached, the same call copies it byte for byte.
TEST_F(ProductFilesTest, TheUpdateAgentIsRestoredWhenMissing) {
  const std::wstring agent = folders.rms + L"DremloUpdateAgentNT.exe";
  const std::wstring cached =
      kCache + L"\\program files\\Zorvan\\Remote Management System\\DremloUpdateAgentNT.exe";
  store.Remove(agent);
  EXPECT_TRUE(CheckRMSFilesMissing(run, folders));
  EXPECT_FALSE(RestoreMissingRMSFiles(run, folders, kCache));  // nothing cached yet
  EXPECT_THAT(messages.Lines().back(), L"Failed to copy: " + cached);
  store.AddFile(cached, "agent");
  EXPECT_TRUE(RestoreMissingRMSFiles(run, folders, kCache));
  EXPECT_EQ(store.Bytes(agent), "agent");
}

// Trace of the copies: sub-folders go first (de\tamvires.dll is copy 1, newlang\x.dll is copy 2).
// Then come the files in name order. Brastel.exe exists, so it is skipped with no line and is not
// counted. Corrimet.exe is copy 3 and fails. Dunvale.dll is copy 4 and still goes through.
TEST_F(ProductFilesTest, TheMergeCopyNeverReplacesAndGoesOnAfterAFailure) {
  const std::wstring source = kCache + L"\\program files\\Zorvan\\AutoUpdate";
  store.AddFile(source + L"\\Brastel.exe", "cached");
  store.AddFile(source + L"\\Corrimet.exe", "cached");
  store.AddFile(source + L"\\Dunvale.dll", "cached");
  store.AddFile(source + L"\\de\\tamvires.dll", "cached");
  store.AddFile(source + L"\\newlang\\x.dll", "cached");
  store.AddFile(folders.zau + L"Brastel.exe", "");  // zero length, yet present
  store.Remove(folders.zau + L"Corrimet.exe");
  store.Remove(folders.zau + L"Dunvale.dll");
  store.Remove(folders.zau + L"de\\tamvires.dll");
  // Corrimet.exe, after the sub-folders' de\\tamvires.dll and newlang\\x.dll.
  Fail(fake::FilesOp::kCopyIntoHeldFolder, 3, 32);

  // The result is false because one copy failed, even though the copies after it were made.
  EXPECT_FALSE(RestoreMissingFilesFromCID(run, folders, kCache));
  EXPECT_EQ(store.Bytes(folders.zau + L"Brastel.exe"), "");
  EXPECT_EQ(store.Bytes(folders.zau + L"Dunvale.dll"), "cached");
  EXPECT_EQ(store.Bytes(folders.zau + L"de\\tamvires.dll"), "cached");
  // The target had no "newlang" folder, so the merge copy created it.
  EXPECT_EQ(store.Bytes(folders.zau + L"newlang\\x.dll"), "cached");  // its folder made
  EXPECT_THAT(messages.Lines(),
              ElementsAreArray(std::vector<std::wstring>{
                  L"Restoring missing ZAU files from the local cache",
                  L"[v] Copying filename: tamvires.dll", L"[v] Copying filename: x.dll",
                  L"[v] Copying filename: Corrimet.exe",
                  RecordedMessages::ErrorLine(32), L"Failed to copy: " + source + L"\\Corrimet.exe",
                  L"[v] Copying filename: Dunvale.dll"}));
}

// b.dll is printed before a.dll even though "a.dll" sorts before "sub": every sub-folder is walked
// before the folder's own files. "C:\target" does not exist beforehand, yet the copy still
// succeeds.
TEST_F(ProductFilesTest, TheMergeCopyWalksSubFoldersBeforeFiles) {
  const std::wstring source = kCache + L"\\src";
  store.AddFile(source + L"\\a.dll");
  store.AddFile(source + L"\\sub\\b.dll");
  EXPECT_TRUE(CopyMissingFilesOnly(run, source, L"C:\\target"));
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"[v] Copying filename: b.dll", L"[v] Copying filename: a.dll"));
}

// The copy and version lines are verbose lines: without verbose output the same checks and
// restores print nothing.
TEST_F(ProductFilesTest, SaysNothingOfCopiesOrVersionsWhenNotVerbose) {
  // The last expectation counts two writes: a.dll into the target and the common updater. Both
  // were made without a single line being printed.
  run.g_verbose = false;
  const std::wstring source = kCache + L"\\src";
  store.AddFile(source + L"\\a.dll");
  EXPECT_TRUE(CopyMissingFilesOnly(run, source, L"C:\\target"));
  store.Remove(kCommon + L"\\Zorvan\\Web Intelligence\\zwi_update_64.exe");
  store.AddFile(kCache +
                L"\\program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\zwi_update_64.exe");
  EXPECT_TRUE(RestoreMissingZAVFiles(run, folders, kCache));
  Install(ZAVProductName, L"9.7.4");
  EXPECT_FALSE(CheckZAVFilesMissing(run, folders));
  EXPECT_THAT(endpoint.system.Lines(), IsEmpty());
  EXPECT_EQ(store.Written().size(), 2u);
}

// A missing source folder fails the whole copy, and only the path-not-found error line is printed.
TEST_F(ProductFilesTest, TheMergeCopyFailsWithoutItsSource) {
  EXPECT_FALSE(CopyMissingFilesOnly(run, kCache + L"\\nothing", L"C:\\target"));
  EXPECT_THAT(messages.Lines(), ElementsAre(RecordedMessages::ErrorLine(kPathNotFound)));
}

}  // namespace
}  // namespace repair::testing
