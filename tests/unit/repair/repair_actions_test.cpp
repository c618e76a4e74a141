// The quarantine list, the detection-data files with the carried fixing file, and the update
// trigger.
#include <fstream>
#include <functional>
#include <iterator>

#include "repairs/detection_data.h"
#include "repairs/quarantine.h"
#include "suite_endpoint.h"
#include "suite/suite_names.h"
#include "repairs/update_trigger.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The prepare function changes the endpoint before the delete runs; it may be null. Result is the
// expected return value, and fileLeft says whether the list must still exist afterwards.
struct QuarantineCase {
  const char* name;
  std::function<void(fake::FakeEndpoint&)> prepare;
  bool result;
  bool fileLeft;
  std::vector<std::wstring> lines;  // verbose output on
};

// Lets gtest print the case's name in failure messages instead of its bytes.
void PrintTo(const QuarantineCase& c, std::ostream* os) { *os << c.name; }

class QuarantineTest : public RepairTest, public ::testing::WithParamInterface<QuarantineCase> {};

TEST_P(QuarantineTest, DeletesTheListOrSaysWhyNot) {
  const QuarantineCase& c = GetParam();
  if (c.prepare) c.prepare(endpoint);
  run.g_verbose = true;
  EXPECT_EQ(DeleteQuarantineFile(run), c.result);
  EXPECT_EQ(endpoint.files.FileExists(kQuarantineFile), c.fileLeft);
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
  // Checked in every case, failures included: no folder stays held once the delete returns.
  EXPECT_EQ(endpoint.files.HeldFolders(), 0);
}

const std::wstring kTrying = L"Trying to delete " + kQuarantineFile;
const std::wstring kDeleted = L"Deleted quarantine file " + kQuarantineFile;

INSTANTIATE_TEST_SUITE_P(
    Quarantine, QuarantineTest,
    ::testing::Values(
        QuarantineCase{"Deleted", nullptr, true, false,
                       {kTrying, L"Delete successful", kDeleted}},
        QuarantineCase{"ReadOnlyIsDeletedToo",
                       [](fake::FakeEndpoint& e) { e.files.AddFile(kQuarantineFile, "x", true); },
                       true, false,
                       {kTrying, L"Delete successful", kDeleted}},
        QuarantineCase{"MissingFileIsNoFailure",
                       [](fake::FakeEndpoint& e) { e.files.Remove(kQuarantineFile); }, true, false,
                       {L"Quarantine file " + kQuarantineFile + L" does not exist"}},
        QuarantineCase{"MissingFolder",
                       [](fake::FakeEndpoint& e) { e.files.Remove(kQuarantineFolder); }, false,
                       false, {L"Failed to find Quarantine.xml path"}},
        QuarantineCase{"NoCommonDataFolder",
                       [](fake::FakeEndpoint& e) {
                         // Fails the first special-folder query with error 5. The path cannot be
                         // built, so the list is left in place and two error lines come before the
                         // path message.
                         e.faults.FailCall(fake::SystemOp::kSpecialFolder, 1, {5, L"Access is denied."});
                       },
                       false, true,
                       ErrorLines(L"5", L"Access is denied.") +
                           TextLines{L"Failed to find Quarantine.xml path"}},
        QuarantineCase{"FileStays",
                       [](fake::FakeEndpoint& e) {
                         // Only the first removal in the held folder fails, with 32. The delete
                         // returns false and the file stays.
                         e.faults.FailCall(fake::FilesOp::kRemoveFileInHeldFolder, 1,
                                           {32, L"In use."});
                       },
                       false, true,
                       TextLines{kTrying} + ErrorLines(L"32", L"In use.") +
                           TextLines{L"Failed to delete quarantine file " + kQuarantineFile}},
        // A user who made a folder on the way a link (a junction to System32, say) makes the
        // delete refused: nothing is deleted through it.
        QuarantineCase{"FolderOnTheWayIsAUsersLink",
                       [](fake::FakeEndpoint& e) {
                         // The owner is a user's SID, so the delete is refused with 4395 and the
                         // list stays.
                         e.files.SwapForLink(kQuarantineFolder, L"S-1-5-21-1-2-3-1001");
                       },
                       false, true,
                       TextLines{kTrying} +
                           ErrorLines(L"4395",
                                      L"The object manager encountered a reparse point while "
                                      L"retrieving an object.") +
                           TextLines{L"Failed to delete quarantine file " + kQuarantineFile}},
        // The system's own links on the way are followed as before.
        QuarantineCase{"FolderOnTheWayIsTheSystemsLink",
                       [](fake::FakeEndpoint& e) {
                         // The same link owned by "S-1-5-18" is followed, and the list behind it
                         // is deleted.
                         e.files.SwapForLink(kQuarantineFolder, L"S-1-5-18");
                       },
                       true, false, {kTrying, L"Delete successful", kDeleted}},
        // "Quarantine.xml" itself a link: the link goes, not what it names.
        QuarantineCase{"TheListItselfALinkIsRemovedAsALink",
                       [](fake::FakeEndpoint& e) {
                         // The list itself is a reparse point owned by a user. Deleting it removes
                         // the link and reports success.
                         e.files.SetReparsePoint(kQuarantineFile, true);
                         e.files.SetOwner(kQuarantineFile, L"S-1-5-21-1-2-3-1001");
                       },
                       true, false, {kTrying, L"Delete successful", kDeleted}}),
    [](const ::testing::TestParamInfo<QuarantineCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
std::string CarriedFile() {
  // Reads the carried file whole in binary mode. If the file cannot be opened, the stream yields
  // an empty string.
  std::ifstream in(ZF_GOOD_IDE_FILE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The existing file is longer than the carried one. A written size of 974 bytes therefore shows
// that the file was replaced whole, not overwritten in place with its old tail left behind.
TEST_F(RepairTest, WriteGoodIdeWritesExactlyTheCarriedBytes) {
  const std::wstring path = kInstallFolder + L"\\tulov-ek.ide";
  endpoint.files.AddFile(path, "a different, longer file that is to be replaced whole .......");
  EXPECT_TRUE(WriteGoodIde(run, path));
  const std::optional<std::string> written = endpoint.files.Bytes(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->size(), 974u);
  EXPECT_EQ(written->substr(0, 4), "ZORV");
  EXPECT_EQ(*written, CarriedFile());
  EXPECT_THAT(Lines(), IsEmpty());
}

// A missing folder on the way fails the write. The line naming the path comes first, then error 3.
TEST_F(RepairTest, WriteGoodIdeFailureNamesThePathThenTheError) {
  const std::wstring path = kInstallFolder + L"\\missing folder\\tulov-ek.ide";
  EXPECT_FALSE(WriteGoodIde(run, path));
  EXPECT_THAT(Lines(), ElementsAreArray(
                           TextLines{L"Failed to write the IDE that fixes the issue to " + path} +
                           ErrorLines(L"3", L"The system cannot find the path specified.")));
}

// The existence checks print nothing until the updated IDE is found. It is found under an
// upper-case name, so the name match ignores case.
TEST_F(RepairTest, DetectionDataTests) {
  run.g_verbose = true;
  EXPECT_TRUE(IdeExists(run, kInstallFolder, PROBLEM_IDE_NAME));
  EXPECT_FALSE(IdeExists(run, kInstallFolder, NEWER_IDE_NAME));
  EXPECT_FALSE(CheckIfUpdatedIdeExists(run, kInstallFolder + L"\\tulov-ek.ide"));
  EXPECT_THAT(NewLines(), IsEmpty());
  endpoint.files.AddFile(kInstallFolder + L"\\TULOV-EK.IDE", "");
  EXPECT_TRUE(CheckIfUpdatedIdeExists(run, kInstallFolder + L"\\tulov-ek.ide"));
  EXPECT_THAT(NewLines(), ElementsAre(L"tulov-ek.ide is present."));
}

// ---------------------------------------------------------------------------------------------
// One immediate update (mode 0, flags 1) is asked for; a refusal prints the client's HRESULT.
struct UpdateNowCase {
  // Refusal is null when the client accepts. Otherwise it is the error the client answers with,
  // and lines is the expected output.
  const char* name;
  std::optional<SysError> refusal;
  std::vector<std::wstring> lines;
};

void PrintTo(const UpdateNowCase& c, std::ostream* os) { *os << c.name; }

class UpdateNowTest : public RepairTest, public ::testing::WithParamInterface<UpdateNowCase> {};

TEST_P(UpdateNowTest, AsksForAnImmediateUpdate) {
  const UpdateNowCase& c = GetParam();
  // Without a set answer the client accepts, as the "Accepted" case shows by expecting no lines.
  if (c.refusal) {
    endpoint.updateClient.SetAnswer(Status::Fail(c.refusal->number, c.refusal->description));
  }
  // UpdateNow returns true exactly when the client does not refuse.
  EXPECT_EQ(UpdateNow(run), !c.refusal);
  // Exactly one request, with mode 0 and flags 1, whatever the answer.
  EXPECT_THAT(endpoint.updateClient.Calls(), ElementsAre(std::make_pair(0, 1)));
  EXPECT_THAT(Lines(), ElementsAreArray(c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    UpdateTrigger, UpdateNowTest,
    ::testing::Values(
        UpdateNowCase{"Accepted", std::nullopt, {}},
        UpdateNowCase{"AlreadyInProgress",
                      SysError{static_cast<std::int32_t>(0x80042F05u),
                               L"An update is already in progress."},
                      ErrorLines(L"0x80042F05", L"An update is already in progress.")}),
    [](const ::testing::TestParamInfo<UpdateNowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace repair::testing
