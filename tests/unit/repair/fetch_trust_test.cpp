// What a fetch may bring in: program files only when the maker signed them, files within the
// size limits, the list read in pieces, and credentials kept to the location they came with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/main_flow.h"
#include "source/fetch.h"
#include "source/fetched_code.h"
#include "source/update_source.h"
#include "stage_views.h"

namespace repair::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps the signing helper so cases only give content. The default signer is the name
// VerifyFetchedCode expects, so a call without a second argument gives a file that passes, as
// good.dll and the SignedByTheMaker case show.
std::string Signed(const std::string& content, const std::wstring& signer = L"Zorvan") {
  return fake::SignedBytes(content, signer);
}

// ---------------------------------------------------------------------------------------------
TEST(FetchedCodeNames, AreThoseWindowsRunsOrLoadsInAnyLetterCase) {
  // The accepted names mix the letter case of each extension and include a name with spaces, so
  // only the final extension is compared, and without regard to case.
  for (const wchar_t* name : {L"a.exe", L"b.DLL", L"c.sys", L"d.Ocx", L"e.cpl", L"f.scr",
                              L"Zorvan AutoUpdate.msi", L"patch.MSP"}) {
    // The wide name is narrowed character by character only for the failure message. That is
    // enough for these ASCII names.
    EXPECT_TRUE(IsCodeFileName(name)) << std::string(name, name + wcslen(name));
  }
  // The rejected names show that only the last extension counts ("a.dll.txt"), that a bare word
  // equal to an extension has no dot and is not code ("exe"), and that a shortened extension does
  // not match ("a.ex").
  for (const wchar_t* name : {L"hestrel.ppi", L"manifest.dat", L"tulov-ek.ide", L"exe", L"a.dll.txt",
                              L"a.ex"}) {
    EXPECT_FALSE(IsCodeFileName(name)) << std::string(name, name + wcslen(name));
  }
}

// One row of the signature suite: a file placed below the cache folder, its bytes (signed,
// tampered or plain), and the text VerifyFetchedCode must add after the path when it refuses the
// file.
struct TrustCase {
  const char* name;
  std::wstring file;
  std::string bytes;
  std::wstring line;  // "" when the file is accepted
};

// Makes gtest print a case by its name in failure output instead of dumping the struct's bytes.
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// Each parameter runs in a new StageTest fixture, so the store and the recorded messages start
// empty for every case.
class FetchedCodeTest : public StageTest, public ::testing::WithParamInterface<TrustCase> {};

const std::wstring kFolder = L"C:\\Temp\\ZorvanFix Cache\\zauInstallLocation";

// Every case also places a correctly signed good.dll. A pass therefore shows the check reads every
// file, and a refusal can only come from the case's own file. The result must be true exactly when
// no refusal text is expected.
TEST_P(FetchedCodeTest, EveryProgramFileMustBeSignedByTheMaker) {
  const TrustCase& c = GetParam();
  store.AddFile(kFolder + L"\\program files\\good.dll", Signed("good"));
  store.AddFile(kFolder + L"\\" + c.file, c.bytes);
  EXPECT_EQ(VerifyFetchedCode(run, kFolder), c.line.empty());
  if (c.line.empty()) {
    EXPECT_THAT(messages.Lines(), IsEmpty());
  } else {
    // The refusal is "Untrusted file ", then the full path, then the case's suffix, with nothing
    // added between them, so each suffix brings its own leading comma.
    EXPECT_THAT(messages.Lines(), ElementsAre(L"Untrusted file " + kFolder + L"\\" + c.file + c.line));
  }
}

// DataNamedFileThatIsAProgram has a non-code name, yet its bytes start with "MZ" and it is
// refused, so content is checked as well as names. The unsigned .ppi passes because it is neither.
// AnotherSigner shows that a signer whose name only begins with the maker's is refused, with a
// line naming both signers.
INSTANTIATE_TEST_SUITE_P(
    Signatures, FetchedCodeTest,
    ::testing::Values(
        TrustCase{"SignedByTheMaker", L"a\\b\\Brastel.exe", Signed("exe"), L""},
        TrustCase{"DataFileUnsigned", L"hestrel.ppi", "plain data", L""},
        TrustCase{"DataNamedFileThatIsAProgram", L"update.bin", "MZ\x90\x00 program",
                  L", error 0x800B0100 : No signature was present in the subject."},
        TrustCase{"Unsigned", L"Zorvan AutoUpdate.msi", "package",
                  L", error 0x800B0100 : No signature was present in the subject."},
        TrustCase{"ChangedAfterSigning", L"de\\tamvires.DLL", fake::Tampered(Signed("dll")),
                  L", error 0x80096010 : The digital signature of the object did not verify."},
        TrustCase{"AnotherSigner", L"Mordane.dll", Signed("dll", L"Zorvan Ltd"),
                  L", signed by Zorvan Ltd and not by Zorvan"},
        TrustCase{"ChainToAnUntrustedRoot", L"x.sys",
                  fake::SignedBytes("sys", L"Zorvan", fake::SignatureChain::kUntrustedRoot),
                  L", error 0x800B0109 : A certificate chain processed, but terminated in a root "
                  L"certificate which is not trusted by the trust provider."},
        TrustCase{"RevokedSigner", L"x.ocx",
                  fake::SignedBytes("ocx", L"Zorvan", fake::SignatureChain::kRevoked),
                  L", error 0x800B010C : A certificate was explicitly revoked by its issuer."}));

// Of three files, one is unsigned, one good and one tampered. Two lines prove the check goes on
// past the first refusal and reports each refused file, not only the first.
TEST_F(StageTest, EveryRefusedFileIsNamedNotOnlyTheFirst) {
  store.AddFile(kFolder + L"\\a.dll", "unsigned");
  store.AddFile(kFolder + L"\\b.dll", Signed("b"));
  store.AddFile(kFolder + L"\\c.msi", fake::Tampered(Signed("c")));
  EXPECT_FALSE(VerifyFetchedCode(run, kFolder));
  EXPECT_EQ(messages.Lines().size(), 2u);
  // A trust error without a system text gets the program's own.
  endpoint.faults.FailCall(fake::FilesOp::kTrustedSigner, endpoint.faults.Calls(fake::FilesOp::kTrustedSigner) + 1,
                           SysError{static_cast<std::int32_t>(0x800B010Au), L""});
  messages.Clear();
  // With a.dll and c.msi removed, only b.dll is left. The single signer failure, scheduled one
  // call past those already made, therefore lands on it, and a correctly signed file is refused.
  store.Remove(kFolder + L"\\a.dll");
  store.Remove(kFolder + L"\\c.msi");
  EXPECT_FALSE(VerifyFetchedCode(run, kFolder));
  // The scheduled error has no system text, so the words after 0x800B010A come from the program's
  // own table.
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Untrusted file " + kFolder + L"\\b.dll, error 0x800B010A : The "
                          L"signer's certificate chain could not be built to a trusted root."));
}

// ---------------------------------------------------------------------------------------------
const std::wstring kCid = L"http://srv/cid";
const std::wstring kHttpsCid = L"https://srv/cid";
// Equal to kFolder above: the web fetch writes into the same folder that the trust check reads.
const std::wstring kCache = L"C:\\Temp\\ZorvanFix Cache\\zauInstallLocation";

// Points at the plain http location. Serve answers 200 with the body at the location, then "/zau",
// then the given path, so each path starts with "/".
class WebTrustTest : public FetchTest {
 protected:
  WebTrustTest() : FetchTest(kCid) {}
  void Serve(const std::wstring& cid, const std::wstring& path, const std::string& body) {
    http.Answer(cid + L"/zau" + path, FakeAnswer{200, body});
  }
};

TEST_F(WebTrustTest, AnUntrustedFileFailsTheFetchOverHttpsToo) {
  // Both schemes run in one test. Clearing the messages and switching location.cid each round
  // keeps lines from the http pass from satisfying the https pass.
  for (const std::wstring& cid : {kCid, kHttpsCid}) {
    SCOPED_TRACE(std::string(cid.begin(), cid.end()));
    messages.Clear();
    location.cid = cid;
    // A list line is a quoted path starting ".\\", a number and a hex field, ending in CRLF. Here
    // a.dll is signed and b.exe is not.
    Serve(cid, L"/manifest.dat", "\".\\a.dll\" 1 a\r\n\".\\b.exe\" 1 b\r\n");
    Serve(cid, L"/a.dll", Signed("a"));
    Serve(cid, L"/b.exe", "unsigned");
    // An empty return means the fetch failed. "Failed download of " ends with nothing after it
    // because the relative folder passed is empty.
    EXPECT_EQ(Fetch(L"zau", L""), L"");
    EXPECT_THAT(messages.Lines(),
                ElementsAre(L"Untrusted file " + kCache +
                                L"\\b.exe, error 0x800B0100 : No signature was present in the "
                                L"subject.",
                            L"Failed download of "));
  }
}

// ---------------------------------------------------------------------------------------------
// Size limits: 2 GiB at most, and 1 GiB kept free on the volume.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The announced length is one byte over 2 GiB while the real body is tiny. The refusal must
// therefore rest on the announced length, made before any body is stored.
TEST_F(WebTrustTest, AFileAnnouncedOverTwoGibibytesIsRefusedBeforeItsBody) {
  Serve(kCid, L"/manifest.dat", "\".\\big.ppi\" 1 a\r\n");
  Serve(kCid, L"/big.ppi", "small body");
  endpoint.network.SetAnnouncedLength(kCid + L"/zau/big.ppi", 2 * kGiB + 1);
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(), ElementsAre(L"Refused /big.ppi: the file is larger than 2 GiB",
                                            L"Failed to download zau from Web CID",
                                            L"Failed download of "));
  EXPECT_FALSE(store.FileExists(kCache + L"\\big.ppi"));
  // No file may be left open for writing after the refusal, and nothing may be kept under the
  // final name.
  EXPECT_EQ(store.PendingOpen(), 0);
}

// Exactly 2 GiB is within the limit, so only a length strictly greater than 2 GiB is refused.
TEST_F(WebTrustTest, ExactlyTwoGibibytesAnnouncedIsAllowed) {
  Serve(kCid, L"/manifest.dat", "\".\\big.ppi\" 1 a\r\n");
  Serve(kCid, L"/big.ppi", "body");
  endpoint.network.SetAnnouncedLength(kCid + L"/zau/big.ppi", 2 * kGiB);
  EXPECT_EQ(Fetch(L"zau", L""), kCache);
}

TEST_F(WebTrustTest, AFileThatWouldLeaveLessThanOneGibibyteFreeIsRefused) {
  Serve(kCid, L"/manifest.dat", "\".\\a.ppi\" 1 a\r\n\".\\b.ppi\" 1 b\r\n");
  Serve(kCid, L"/a.ppi", std::string(5000, 'a'));
  Serve(kCid, L"/b.ppi", std::string(5000, 'b'));
  // Room for the list and the first file, not for the second as well.
  endpoint.files.SetVolumeBytes(kGiB + 5000 + 2000);
  // Trace: the volume starts with 1 GiB + 7000 bytes free. The 30-byte list leaves 1 GiB + 6970,
  // and a.ppi leaves 1 GiB + 1970, still at or above the floor. b.ppi's 5000 bytes would leave 1
  // GiB − 3030, so it is refused while a.ppi stays stored.
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Refused /b.ppi: it would leave less than 1 GiB free on the system volume",
                          L"Failed to download zau from Web CID", L"Failed download of "));
  EXPECT_TRUE(store.FileExists(kCache + L"\\a.ppi"));
  EXPECT_FALSE(store.FileExists(kCache + L"\\b.ppi"));
  EXPECT_EQ(store.PendingOpen(), 0);
}

// The list holds 41 entries, and reads return at most 7 bytes, so entries are split across reads
// and must be joined before parsing. last.ppi has no line end and must still be taken as an entry.
TEST_F(WebTrustTest, TheListIsReadInPiecesNeverWhole) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += "\".\\f" + std::to_string(i) + ".ppi\" 1 a\r\n";
  list += "\".\\last.ppi\" 1 a";  // no line end at the end
  Serve(kCid, L"/manifest.dat", list);
  for (int i = 0; i < 40; ++i) Serve(kCid, L"/f" + std::to_wstring(i) + L".ppi", "x");
  Serve(kCid, L"/last.ppi", "y");
  endpoint.files.SetReadPieceBytes(7);
  // Reading the stored list whole would fail.
  endpoint.faults.FailCall(fake::FilesOp::kReadBytes, 1, Error(kAccessDenied), true);
  // The fetch succeeds even though the whole-file read is made to fail. The stored list is
  // therefore read only piece by piece.
  EXPECT_EQ(Fetch(L"zau", L""), kCache);
  EXPECT_THAT(messages.Lines(), IsEmpty());
  EXPECT_EQ(store.Bytes(kCache + L"\\f39.ppi"), "x");
  EXPECT_EQ(store.Bytes(kCache + L"\\last.ppi"), "y");
}

// Uses a local folder as the location. The messages show that the fetch copies files first, then
// folders, from C:\CID\zau into the cache.
class FolderLimitTest : public FetchTest {
 protected:
  FolderLimitTest() : FetchTest(L"C:\\CID") {}
};

// huge.ppi holds one byte but reports 3 GiB, so the limit uses the reported size. The refusal
// comes during the folder copy and fails that step, and the file is not copied.
TEST_F(FolderLimitTest, AFolderLocationsFileOverTheLimitsIsRefused) {
  store.AddFile(L"C:\\CID\\zau\\small.ppi", "s");
  store.AddFile(L"C:\\CID\\zau\\sub\\huge.ppi", "h");
  endpoint.files.SetApparentSize(L"C:\\CID\\zau\\sub\\huge.ppi", 3 * kGiB);
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"[v] Copying all files from C:\\CID\\zau\\* to " + kCache + L"\\",
                          L"[v] Copying all folders from C:\\CID\\zau\\* to " + kCache + L"\\",
                          L"Refused C:\\CID\\zau\\sub\\huge.ppi: the file is larger than 2 GiB",
                          L"Failed to copy folders from CID", L"Failed download of "));
  EXPECT_FALSE(store.FileExists(kCache + L"\\sub\\huge.ppi"));

  messages.Clear();
  // With sub removed, small.ppi reports 1.5 GiB. On 40 GiB free it fits. On 2 GiB free it would
  // leave 0.5 GiB, under the 1 GiB floor, so it is refused.
  store.Remove(L"C:\\CID\\zau\\sub");
  endpoint.files.SetApparentSize(L"C:\\CID\\zau\\small.ppi", kGiB + kGiB / 2);
  endpoint.files.SetVolumeBytes(40 * kGiB);
  EXPECT_EQ(Fetch(L"zau", L""), kCache);  // 1.5 GiB fit on a volume with 40 GiB free
  endpoint.files.SetVolumeBytes(2 * kGiB);
  messages.Clear();
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_THAT(messages.Lines(),
              ::testing::Contains(L"Refused C:\\CID\\zau\\small.ppi: it would leave less than 1 "
                                  L"GiB free on the system volume"));
}

// ---------------------------------------------------------------------------------------------
// Credentials stay with the location they were given for.
TEST_F(WebTrustTest, ARedirectToAnotherOriginGetsNoCredentials) {
  location.username = L"fixer";
  location.password = L"pw";
  // The list answers only to fixer/pw, so the first two requests carry them.
  endpoint.network.SetAnswerWithCredentials(kCid + L"/zau/manifest.dat", L"fixer", L"pw",
                                            {200, L"OK", "\".\\a.ppi\" 1 a\r\n"});
  // The file is moved to another port of the same host, which asks for the same login.
  endpoint.network.SetRedirect(kCid + L"/zau/a.ppi", 302, L"http://srv:8080/cid/zau/a.ppi",
                               L"fixer", L"pw");
  endpoint.network.SetAnswerWithCredentials(L"http://srv:8080/cid/zau/a.ppi", L"fixer", L"pw",
                                            {200, L"OK", "a"});
  // Three requests are made: the list, a.ppi, and the redirect target. A different port makes a
  // different origin, so the third request goes out with no user or password. That server then
  // answers 401 and the fetch fails.
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  const auto requests = http.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].credentials.user, L"fixer");
  EXPECT_EQ(requests[2].url, L"http://srv:8080/cid/zau/a.ppi");
  EXPECT_EQ(requests[2].credentials.user, L"");
  EXPECT_EQ(requests[2].credentials.password, L"");
  EXPECT_THAT(messages.Lines(), ::testing::Contains(L"Error 401 returned on fetching /a.ppi"));
}

TEST_F(WebTrustTest, ARedirectWithinTheOriginKeepsThemAndHttpsNeverFallsToHttp) {
  location.cid = kHttpsCid;
  location.username = L"fixer";
  location.password = L"pw";
  Serve(kHttpsCid, L"/manifest.dat", "\".\\a.ppi\" 1 a\r\n\".\\b.ppi\" 1 b\r\n");
  // The 307 target differs only in host letter case and an explicit default port, so it counts as
  // the same origin and keeps fixer/pw, which its answer requires.
  endpoint.network.SetRedirect(kHttpsCid + L"/zau/a.ppi", 307, L"https://SRV:443/moved/a.ppi");
  endpoint.network.SetAnswerWithCredentials(L"https://SRV:443/moved/a.ppi", L"fixer", L"pw",
                                            {200, L"OK", "a"});
  // The 302 to plain http is a fall from https. It is not followed: it is reported as error 302,
  // and the loop below proves no request reaches the http address.
  endpoint.network.SetRedirect(kHttpsCid + L"/zau/b.ppi", 302, L"http://srv/cid/zau/b.ppi");
  // The fetch fails because b.ppi fails, but a.ppi, fetched before it, keeps its bytes.
  EXPECT_EQ(Fetch(L"zau", L""), L"");
  EXPECT_EQ(store.Bytes(kCache + L"\\a.ppi"), "a");
  EXPECT_THAT(messages.Lines(), ::testing::Contains(L"Error 302 returned on fetching /b.ppi"));
  for (const auto& request : http.Requests()) EXPECT_NE(request.url, L"http://srv/cid/zau/b.ppi");
}

class ProbeLoginTest : public StageTest {
 protected:
  // The probe file sits below the zavxp product folder of the location, and it answers only to
  // fixer/pw.
  const std::wstring kProbe = kCid + L"/zavxp/tulov-ek.ide";
};

TEST_F(ProbeLoginTest, ALocationThatAsksForALoginIsReachableWithoutOneAndRefusedWithAWrongOne) {
  endpoint.network.SetAnswerWithCredentials(kProbe, L"fixer", L"pw", {200, L"OK", "ZORV"});
  // Without a login the check still returns true. The location is counted as reachable, and only
  // the message tells the user to give /username and /password.
  EXPECT_TRUE(CheckWebCIDAccess(run, kCid));
  EXPECT_THAT(messages.Lines(), ElementsAre(L"The CID location " + kCid +
                                            L" needs a login: give /username and /password"));
  messages.Clear();
  EXPECT_TRUE(CheckWebCIDAccess(run, kCid, WebLogin{L"fixer", L"pw"}));
  EXPECT_THAT(messages.Lines(), IsEmpty());
  // A wrong password turns the 401 into a failure, with the status and its reason in the line.
  EXPECT_FALSE(CheckWebCIDAccess(run, kCid, WebLogin{L"fixer", L"wrong"}));
  EXPECT_THAT(messages.Lines(),
              ElementsAre(L"Could not access " + kCid + L", error 401 : Unauthorized"));
  // The network records each probe in order: no user first, then the good login, then the wrong
  // password.
  const auto& requests = endpoint.network.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].user, L"");
  EXPECT_EQ(requests[1].user, L"fixer");
  EXPECT_EQ(requests[2].password, L"wrong");
}

}  // namespace
}  // namespace repair::testing
