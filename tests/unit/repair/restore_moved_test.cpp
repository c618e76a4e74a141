// Restoring moved files: every form of a record block, copies without overwrite, and no write
// through a folder link that an ordinary user could have planted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "findings/analysis_steps.h"
#include "findings/restore_moved.h"
#include "findings_fakes.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;

const std::wstring kUserSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";

class FakeRestoreFs : public RestoreFileSystem {
 public:
  class Held : public HeldFolders {
   public:
    Held(FakeRestoreFs& fs, std::vector<FolderOnTheWay> folders) : fs_(fs), folders_(std::move(folders)) {
      ++fs_.holds;
    }
    ~Held() override { --fs_.holds; }
    const std::vector<FolderOnTheWay>& Folders() const override { return folders_; }

   private:
    FakeRestoreFs& fs_;
    std::vector<FolderOnTheWay> folders_;
  };

  bool FileExists(const std::wstring& path) override { return files.count(Fold(path)) != 0; }

  std::unique_ptr<HeldFolders> HoldFoldersOnTheWay(const std::wstring& target, CallError& error) override {
    if (holdFailure.number != 0) {
      error = holdFailure;
      return nullptr;
    }
    std::vector<FolderOnTheWay> way;
    for (std::size_t at = target.find(L'\\'); at != std::wstring::npos; at = target.find(L'\\', at + 1)) {
      const auto folder = folders.find(Fold(target.substr(0, at)));
      if (folder != folders.end()) way.push_back(folder->second);
    }
    return std::make_unique<Held>(*this, way);
  }

  bool CopyWithoutOverwrite(const std::wstring& source, const std::wstring& target, const HeldFolders&,
                            CallError& error) override {
    copies.push_back(source + L" -> " + target);
    copiedWhileHeld = copiedWhileHeld && holds > 0;
    if (copyFailure.number != 0) {
      error = copyFailure;
      return false;
    }
    if (FileExists(target)) {
      error = {80, L"The file exists."};
      return false;
    }
    if (folders.count(Fold(target.substr(0, target.rfind(L'\\')))) == 0) {
      error = {3, L"The system cannot find the path specified."};
      return false;
    }
    if (!copyVanishes) files.insert(Fold(target));
    return true;
  }

  std::wstring ErrorDescription(std::int32_t number) override {
    return number == kRefusedReparsePointError
               ? L"The object manager encountered a reparse point while retrieving an object."
               : L"?";
  }

  void Folder(const std::wstring& path, bool link = false, const std::wstring& owner = L"S-1-5-32-544") {
    folders[Fold(path)] = FolderOnTheWay{path, link, owner};
  }

  std::set<std::wstring> files;
  std::map<std::wstring, FolderOnTheWay> folders;
  CallError holdFailure, copyFailure;
  bool copyVanishes = false;
  int holds = 0;
  bool copiedWhileHeld = true;
  std::vector<std::wstring> copies;
};

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    fs.Folder(L"C:");
    fs.Folder(L"C:\\App");
    fs.Folder(L"C:\\Q");
    fs.files.insert(Fold(L"C:\\Q\\1"));
  }
  std::vector<std::wstring> Block(const std::wstring& former = L"C:\\App\\x.exe") {
    std::vector<std::wstring> lines;
    FakeHost::Sink sink(lines);
    CopyOneFileBack(fs, L"C:\\Q\\1", former, sink);
    return lines;
  }
  static std::vector<std::wstring> Start(const std::wstring& former = L"C:\\App\\x.exe") {
    return {L"---", L"Check if original file exists: '" + former + L"'",
            L"Check if source file exists: 'C:\\Q\\1'"};
  }
  static std::vector<std::wstring> Then(std::vector<std::wstring> lines, const std::wstring& last) {
    lines.push_back(last);
    return lines;
  }

  FakeRestoreFs fs;
};

TEST_F(RestoreTest, RestoresAndKeepsBothCopies) {
  EXPECT_EQ(Block(), Then(Start(), L"Original file was restored"));
  EXPECT_TRUE(fs.FileExists(L"C:\\App\\x.exe"));
  EXPECT_TRUE(fs.FileExists(L"C:\\Q\\1"));
  EXPECT_TRUE(fs.copiedWhileHeld);
  EXPECT_EQ(fs.holds, 0);
}

TEST_F(RestoreTest, FormerFileThereNeedsNoRestore) {
  fs.files.insert(Fold(L"C:\\App\\x.exe"));
  EXPECT_THAT(Block(), ElementsAre(L"---", L"Check if original file exists: 'C:\\App\\x.exe'",
                                   L"File does not need to be restored"));
  EXPECT_TRUE(fs.copies.empty());
}

TEST_F(RestoreTest, SourceGone) {
  fs.files.clear();
  EXPECT_EQ(Block(), Then(Start(), L"Cannot find source to restore from"));
  EXPECT_TRUE(fs.copies.empty());
}

TEST_F(RestoreTest, FolderGoneIsAFailedCopyAndCreatesNothing) {
  EXPECT_EQ(Block(L"C:\\Gone\\x.exe"),
            Then(Start(L"C:\\Gone\\x.exe"),
                 L"Failed to move back file: Error=3 : The system cannot find the path specified."));
  EXPECT_FALSE(fs.FileExists(L"C:\\Gone\\x.exe"));
}

TEST_F(RestoreTest, NegativeErrorNumbersKeepTheirSign) {
  fs.copyFailure = {-2147024891, L"Access is denied."};
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=-2147024891 : Access is denied."));
  fs.copyFailure = {};
  fs.holdFailure = {5, L"Access is denied."};
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=5 : Access is denied."));
}

TEST_F(RestoreTest, ErrorWithoutSystemTextGetsTheProgramsOwn) {
  fs.copyFailure = {32, L""};
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=32 : The file is in use by "
                                   L"another process."));
}

TEST_F(RestoreTest, CopyWithoutErrorButNoFileAfterwards) {
  fs.copyVanishes = true;
  EXPECT_EQ(Block(), Then(Start(), L"Error: move succeeded, but destination file was not found after move"));
}

// A junction that a user planted in a folder they can write to is refused; nothing is copied.
TEST_F(RestoreTest, LinkPlantedByAUserIsRefused) {
  fs.Folder(L"C:\\ProgramData");
  fs.Folder(L"C:\\ProgramData\\App", true, kUserSid);
  fs.Folder(L"C:\\ProgramData\\App\\bin");
  EXPECT_EQ(Block(L"C:\\ProgramData\\App\\bin\\x.exe"),
            Then(Start(L"C:\\ProgramData\\App\\bin\\x.exe"),
                 L"Failed to move back file: Error=4395 : The object manager encountered a reparse "
                 L"point while retrieving an object."));
  EXPECT_TRUE(fs.copies.empty());
  fs.Folder(L"C:\\ProgramData\\App", true, L"");  // owner unknown
  EXPECT_EQ(Block(L"C:\\ProgramData\\App\\bin\\x.exe").back().substr(0, 32), L"Failed to move back file: Error=");
  EXPECT_TRUE(fs.copies.empty());
}

// The system's own links (the old profile folders, owned by SYSTEM) and links owned by the
// administrators or TrustedInstaller are followed.
TEST_F(RestoreTest, SystemLinksAreFollowed) {
  for (const std::wstring& owner :
       {std::wstring(L"S-1-5-18"), std::wstring(L"S-1-5-32-544"),
        std::wstring(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464")}) {
    SCOPED_TRACE(::testing::PrintToString(owner));
    fs.folders.clear();
    fs.Folder(L"C:");
    fs.Folder(L"C:\\Documents and Settings", true, owner);
    fs.Folder(L"C:\\Documents and Settings\\All Users", true, owner);
    fs.Folder(L"C:\\Documents and Settings\\All Users\\App");
    fs.files.erase(Fold(L"C:\\Documents and Settings\\All Users\\App\\x.exe"));
    EXPECT_EQ(Block(L"C:\\Documents and Settings\\All Users\\App\\x.exe").back(), L"Original file was restored");
  }
}

TEST_F(RestoreTest, CopyFilesBackWritesOneBlockPerPairInOrder) {
  FakeHost host;
  CopyFilesBack(host, fs, L".\\S_006-MoveBackLog.txt",
                {{L"C:\\App\\x.exe", L"C:\\Q\\1"}, {L"C:\\App\\x.exe", L"C:\\Q\\1"}});
  EXPECT_THAT(host.console, ElementsAre(L"Writing results of moving to .\\S_006-MoveBackLog.txt"));
  std::vector<std::wstring> expected = Then(Start(), L"Original file was restored");
  for (const wchar_t* line : {L"---", L"Check if original file exists: 'C:\\App\\x.exe'",
                              L"File does not need to be restored"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(host.sideFiles[L".\\S_006-MoveBackLog.txt"], expected);
}

// An installer without accounts: every question answers nothing.
class NoAccounts : public InstallerRegistry {
 public:
  std::uint32_t EnumKey(const std::wstring&, std::vector<std::wstring>& names) override {
    names.clear();
    return 0;
  }
  std::uint32_t EnumValues(const std::wstring&, std::vector<RegistryValue>&) override { return 2; }
  std::uint32_t GetStringValue(const std::wstring&, const std::wstring&, std::wstring&) override { return 2; }
};

std::wstring Lower(const std::wstring& text) { return Fold(text); }

// The report comes before the restore and counts the moved file as missing; then the restore,
// or the line saying that there is something to restore, or that there is nothing.
TEST_F(RestoreTest, ReportThenRestore) {
  FakeHost host;
  NoAccounts installer;
  Findings findings;
  findings.restoreList = {{L"C:\\App\\x.exe", L"C:\\Q\\1"}};
  findings.missingFiles = {L"C:\\App\\x.exe"};
  const AnalysisEnd end{true, true, L".\\S_007-AffectedProducts.txt", L".\\S_006-MoveBackLog.txt"};
  ReportAndRestore(host, installer, fs, [] { return RuleFolders{}; }, Lower, findings, end);
  EXPECT_THAT(host.created, ElementsAre(end.affectedProductsPath, end.moveBackLogPath));
  EXPECT_THAT(host.sideFiles[end.affectedProductsPath],
              ElementsAre(L"File name,Product name,Product code", L"\"C:\\App\\x.exe\",unknown,unknown"));
  EXPECT_EQ(host.sideFiles[end.moveBackLogPath].back(), L"Original file was restored");
  EXPECT_THAT(host.console, ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                                        L"Writing affected product list to: " + end.affectedProductsPath,
                                        L"Restoring moved files",
                                        L"Writing results of moving to " + end.moveBackLogPath));

  FakeHost off;
  ReportAndRestore(off, installer, fs, [] { return RuleFolders{}; }, Lower, findings, AnalysisEnd{});
  EXPECT_THAT(off.console, ElementsAre(L"There are files to move back"));
  EXPECT_TRUE(off.created.empty());
  FakeHost none;
  ReportAndRestore(none, installer, fs, [] { return RuleFolders{}; }, Lower, Findings{}, AnalysisEnd{});
  EXPECT_THAT(none.console, ElementsAre(L"No other files need to be moved back"));
}

}  // namespace
}  // namespace repair::findings::testing
