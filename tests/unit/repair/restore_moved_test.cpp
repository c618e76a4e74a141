// Restoring moved files: every form of a record block, copies without overwrite, and no write
// through a folder link that an ordinary user could have planted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwctype>

#include "analysis_views.h"
#include "findings/analysis_steps.h"
#include "findings/restore_moved.h"

namespace repair::findings::testing {
namespace {

using ::testing::ElementsAre;

const std::wstring kUserSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";

// The fake endpoint's files as the restore tests arrange them: folders (links with their
// owners) and files, the next hold or copy made to fail, and what the copies into held folders
// saw.
class RestoreFiles {
 public:
  explicit RestoreFiles(AnalysisEndpoint& host) : host_(host) {
    files().onCopyIntoHeldFolder = [this] {
      copies.push_back(L"copy");
      copiedWhileHeld = copiedWhileHeld && files().HeldFolders() > 0;
    };
  }
  void Folder(const std::wstring& path, bool link = false,
              const std::wstring& owner = L"S-1-5-32-544") {
    if (link) {
      files().AddLink(path, owner);
    } else {
      files().AddFolder(path);
      files().SetOwner(path, owner);
    }
  }
  void AddFile(const std::wstring& path) { files().AddFile(path, "moved"); }
  void Remove(const std::wstring& path) { files().Remove(path); }
  bool FileExists(const std::wstring& path) { return files().FileExists(path); }
  int Holds() const { return host_.endpoint.files.HeldFolders(); }
  void FailHold(SysError error) { FailNext(fake::FilesOp::kHoldFoldersOnTheWay, 1, error); }
  void FailCopy(SysError error) { FailNext(fake::FilesOp::kCopyIntoHeldFolder, 1, error); }
  // The copy succeeds, but the test of the former path after it finds no file (the third file
  // test of a block: the former path, the source, then the former path again).
  void LoseCopy() { FailNext(fake::FilesOp::kFileExists, 3, SysError{2, L""}); }

  std::vector<std::wstring> copies;
  bool copiedWhileHeld = true;

 private:
  fake::FakeFiles& files() { return host_.endpoint.files; }
  void FailNext(fake::Op operation, int nth, SysError error) {
    host_.endpoint.faults.FailCall(operation, host_.endpoint.faults.Calls(operation) + nth,
                                   std::move(error));
  }
  AnalysisEndpoint& host_;
};

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    fs.Folder(L"C:");
    fs.Folder(L"C:\\App");
    fs.Folder(L"C:\\Q");
    fs.AddFile(L"C:\\Q\\1");
  }
  std::vector<std::wstring> Block(const std::wstring& former = L"C:\\App\\x.exe") {
    std::vector<std::wstring> lines;
    CopyOneFileBack(host.run, L"C:\\Q\\1", former,
                    [&](const std::wstring& line) { lines.push_back(line); });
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

  AnalysisEndpoint host;
  RestoreFiles fs{host};
};

TEST_F(RestoreTest, RestoresAndKeepsBothCopies) {
  EXPECT_EQ(Block(), Then(Start(), L"Original file was restored"));
  EXPECT_TRUE(fs.FileExists(L"C:\\App\\x.exe"));
  EXPECT_TRUE(fs.FileExists(L"C:\\Q\\1"));
  EXPECT_TRUE(fs.copiedWhileHeld);
  EXPECT_EQ(fs.Holds(), 0);
}

TEST_F(RestoreTest, FormerFileThereNeedsNoRestore) {
  fs.AddFile(L"C:\\App\\x.exe");
  EXPECT_THAT(Block(), ElementsAre(L"---", L"Check if original file exists: 'C:\\App\\x.exe'",
                                   L"File does not need to be restored"));
  EXPECT_TRUE(fs.copies.empty());
}

TEST_F(RestoreTest, SourceGone) {
  fs.Remove(L"C:\\Q\\1");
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
  fs.FailCopy({-2147024891, L"Access is denied."});
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=-2147024891 : Access is denied."));
  fs.FailHold({5, L"Access is denied."});
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=5 : Access is denied."));
}

TEST_F(RestoreTest, ErrorWithoutSystemTextGetsTheProgramsOwn) {
  fs.FailCopy({32, L""});
  EXPECT_EQ(Block(), Then(Start(), L"Failed to move back file: Error=32 : The file is in use by "
                                   L"another process."));
}

TEST_F(RestoreTest, CopyWithoutErrorButNoFileAfterwards) {
  fs.LoseCopy();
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
    fs.Remove(L"C:\\Documents and Settings");
    fs.Folder(L"C:");
    fs.Folder(L"C:\\Documents and Settings", true, owner);
    fs.Folder(L"C:\\Documents and Settings\\All Users", true, owner);
    fs.Folder(L"C:\\Documents and Settings\\All Users\\App");
    fs.Remove(L"C:\\Documents and Settings\\All Users\\App\\x.exe");
    EXPECT_EQ(Block(L"C:\\Documents and Settings\\All Users\\App\\x.exe").back(), L"Original file was restored");
  }
}

TEST_F(RestoreTest, CopyFilesBackWritesOneBlockPerPairInOrder) {
  CopyFilesBack(host.run, L".\\S_006-MoveBackLog.txt",
                {{L"C:\\App\\x.exe", L"C:\\Q\\1"}, {L"C:\\App\\x.exe", L"C:\\Q\\1"}});
  EXPECT_THAT(host.Console(), ElementsAre(L"Writing results of moving to .\\S_006-MoveBackLog.txt"));
  std::vector<std::wstring> expected = Then(Start(), L"Original file was restored");
  for (const wchar_t* line : {L"---", L"Check if original file exists: 'C:\\App\\x.exe'",
                              L"File does not need to be restored"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(host.SideLines(L".\\S_006-MoveBackLog.txt"), expected);
}

std::wstring Lower(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& ch : out) ch = static_cast<wchar_t>(std::towlower(ch));
  return out;
}

// The report comes before the restore and counts the moved file as missing; then the restore,
// or the line saying that there is something to restore, or that there is nothing.
TEST_F(RestoreTest, ReportThenRestore) {
  // An installer without accounts: every question answers nothing.
  host.endpoint.registry.CreateKey(RegistryView::k64, INSTALLER_USER_DATA_KEY);
  Findings findings;
  findings.restoreList = {{L"C:\\App\\x.exe", L"C:\\Q\\1"}};
  findings.missingFiles = {L"C:\\App\\x.exe"};
  const AnalysisEnd end{true, true, L".\\S_007-AffectedProducts.txt", L".\\S_006-MoveBackLog.txt"};
  ReportAndRestore(host.run, [] { return RuleFolders{}; }, Lower, findings, end);
  EXPECT_THAT(host.Created(), ElementsAre(end.affectedProductsPath, end.moveBackLogPath));
  EXPECT_THAT(host.SideLines(end.affectedProductsPath),
              ElementsAre(L"File name,Product name,Product code", L"\"C:\\App\\x.exe\",unknown,unknown"));
  EXPECT_EQ(host.SideLines(end.moveBackLogPath).back(), L"Original file was restored");
  EXPECT_THAT(host.Console(), ElementsAre(L"Collecting list of products affected by deleted files, please wait...",
                                        L"Writing affected product list to: " + end.affectedProductsPath,
                                        L"Restoring moved files",
                                        L"Writing results of moving to " + end.moveBackLogPath));

  AnalysisEndpoint off;
  ReportAndRestore(off.run, [] { return RuleFolders{}; }, Lower, findings, AnalysisEnd{});
  EXPECT_THAT(off.Console(), ElementsAre(L"There are files to move back"));
  EXPECT_TRUE(off.Created().empty());
  AnalysisEndpoint none;
  ReportAndRestore(none.run, [] { return RuleFolders{}; }, Lower, Findings{}, AnalysisEnd{});
  EXPECT_THAT(none.Console(), ElementsAre(L"No other files need to be moved back"));
}

}  // namespace
}  // namespace repair::findings::testing
