// Copies that never write through a folder link an ordinary user placed: links by owner, a link
// swapped in between the check and the copy, an empty target folder made a link while held.
#include <gtest/gtest.h>

#include <string>

#include "fake_endpoint.h"
#include "suite/link_safe_copy.h"

namespace repair {
namespace {

// An ordinary account's SID, used as the owner of links that must not be followed.
const std::wstring kUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kSystem = L"S-1-5-18";
const std::wstring kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::wstring kSource = L"C:\\Quarantine\\a.dll.vyx";
const std::wstring kTarget = L"C:\\ProgramData\\App\\bin\\a.dll";

class LinkSafeCopy : public ::testing::Test {
 protected:
  // Every test starts with the source holding "moved" and the target's folder present, but no
  // target file.
  LinkSafeCopy() {
    e.files.AddFile(kSource, "moved");
    e.files.AddFolder(L"C:\\ProgramData\\App\\bin");
  }
  Status Copy() { return CopyWithoutWritingThroughLinks(e.platform(), kSource, kTarget); }
  fake::FakeEndpoint e;
};

struct OwnerCase {
  const char* name;
  std::wstring linkedFolder;  // made a link with this owner
  std::wstring owner;
  bool copied;
};
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class LinkOwners : public LinkSafeCopy, public ::testing::WithParamInterface<OwnerCase> {};

// The link may be the target's own folder or any folder above it, and its owner alone decides
// whether the copy goes ahead.
TEST_P(LinkOwners, FollowsOnlyLinksOfTheSystemAndItsAdministrators) {
  e.files.AddLink(GetParam().linkedFolder, GetParam().owner);
  const Status copy = Copy();
  EXPECT_EQ(GetParam().copied, copy.ok) << copy.error.number;
  EXPECT_EQ(GetParam().copied, e.files.FileExists(kTarget));
  if (!GetParam().copied) {
    // A refused copy reports 4395 together with the system's reparse-point message.
    EXPECT_EQ(4395, copy.error.number);
    EXPECT_TRUE(copy.error.description ==
                L"The object manager encountered a reparse point while retrieving an object.");
  }
  // Held folders are let go after a successful copy and after a refusal alike.
  EXPECT_EQ(0, e.files.HeldFolders());  // let go afterwards
}

// Links owned by an ordinary user, or with no known owner, are refused; SYSTEM, Administrators and
// TrustedInstaller links are followed.
INSTANTIATE_TEST_SUITE_P(
    Owners, LinkOwners,
    ::testing::Values(OwnerCase{"UserLinkAsParent", L"C:\\ProgramData\\App\\bin", kUser, false},
                      OwnerCase{"UserLinkHigherUp", L"C:\\ProgramData\\App", kUser, false},
                      OwnerCase{"UnknownOwner", L"C:\\ProgramData\\App", L"", false},
                      OwnerCase{"SystemLink", L"C:\\ProgramData", kSystem, true},
                      OwnerCase{"AdministratorsLink", L"C:\\ProgramData\\App", L"S-1-5-32-544",
                                true},
                      OwnerCase{"TrustedInstallerLink", L"C:\\ProgramData\\App\\bin",
                                kTrustedInstaller, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A user owning a plain folder is no reason to refuse, because only links matter.
TEST_F(LinkSafeCopy, AFolderOwnedByAUserButNoLinkIsWrittenTo) {
  e.files.SetOwner(L"C:\\ProgramData\\App\\bin", kUser);
  ASSERT_TRUE(Copy());
  EXPECT_EQ("moved", e.files.Bytes(kTarget).value_or(""));
  // The source is left in place, so the operation is a copy, not a move.
  EXPECT_EQ("moved", e.files.Bytes(kSource).value_or(""));  // both copies kept
}

TEST_F(LinkSafeCopy, ALinkCannotBeSwappedInBetweenTheCheckAndTheCopy) {
  // Starts true so that the test fails if the hook never runs.
  bool swapped = true;
  // The hook runs while the folders on the way are held, and swapping either of them for a link
  // must then fail.
  e.files.onCopyIntoHeldFolder = [&] {
    swapped = e.files.SwapForLink(L"C:\\ProgramData\\App", kUser) ||
              e.files.SwapForLink(L"C:\\ProgramData\\App\\bin", kUser);
  };
  ASSERT_TRUE(Copy());
  EXPECT_FALSE(swapped);
  // Once the copy has let the folders go, the same swap succeeds.
  EXPECT_TRUE(e.files.SwapForLink(L"C:\\ProgramData\\App\\bin", kUser));
}

// Turning the held, empty target folder itself into a link still gets the copy refused with 4395
// and nothing written.
TEST_F(LinkSafeCopy, AnEmptyTargetFolderMadeALinkWhileHeldIsRefused) {
  e.files.onCopyIntoHeldFolder = [&] {
    ASSERT_TRUE(e.files.MakeLinkInPlace(L"C:\\ProgramData\\App\\bin", kUser));
  };
  const Status copy = Copy();
  EXPECT_FALSE(copy);
  EXPECT_EQ(4395, copy.error.number);
  EXPECT_FALSE(e.files.FileExists(kTarget));
}

TEST_F(LinkSafeCopy, NeitherOverwritesNorCreatesFolders) {
  e.files.AddFile(kTarget, "present");
  // An existing target gives error 80 and keeps its bytes. A missing folder on the way gives error
  // 3 and is not created.
  EXPECT_EQ(80, Copy().error.number);
  EXPECT_EQ("present", e.files.Bytes(kTarget).value_or(""));

  const Status deeper =
      CopyWithoutWritingThroughLinks(e.platform(), kSource, L"C:\\ProgramData\\App\\gone\\a.dll");
  EXPECT_EQ(3, deeper.error.number);
  EXPECT_FALSE(e.files.FolderExists(L"C:\\ProgramData\\App\\gone"));
}

TEST_F(LinkSafeCopy, AFolderThatCannotBeHeldIsTheFailure) {
  // The first attempt to hold the folders fails, its error number comes back, and nothing is
  // written.
  e.faults.FailCall(fake::FilesOp::kHoldFoldersOnTheWay, 1,
                    SysError{32, L"The process cannot access the file because it is being used by "
                                 L"another process."});
  EXPECT_EQ(32, Copy().error.number);
  EXPECT_FALSE(e.files.FileExists(kTarget));
}

}  // namespace
}  // namespace repair
