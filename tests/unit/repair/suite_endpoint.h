// A fake endpoint with the suite installed as the repair program expects it, and a fixture
// that runs the repair logic on it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_endpoint.h"
#include "run/run_context.h"

namespace repair::testing {

inline const std::wstring kComputer = L"PC01";
inline const std::wstring kWorkFolder = L"C:\\Users\\admin\\AppData\\Local\\Temp\\zorvan_temp";
inline const std::wstring kInstallFolder = L"C:\\Program Files (x86)\\Zorvan\\Zorvan Anti-Virus";
inline const std::wstring kQuarantineFolder =
    L"C:\\ProgramData\\Zorvan\\Zorvan Anti-Virus\\Config";
inline const std::wstring kQuarantineFile = kQuarantineFolder + L"\\Quarantine.xml";
inline const std::wstring kZauDataPath = L"C:\\ProgramData\\Zorvan\\AutoUpdate";
inline const std::wstring kConfigFolder = kZauDataPath + L"\\config";
inline const std::wstring kConfiguredCid = L"\\\\server\\ZorvanUpdate\\CIDs\\S000\\ZAVZCFXP";
inline const std::wstring kZavVersion = L"10.0.8";
inline const std::wstring kZavProductCode = L"{6B2A4C41-7C1A-4F0E-9E6B-0A1C2D3E4F50}";

inline const std::wstring kZauFolder = L"C:\\Program Files (x86)\\Zorvan\\AutoUpdate\\";
inline const std::wstring kRmsFolder =
    L"C:\\Program Files (x86)\\Zorvan\\Remote Management System\\";

inline const std::wstring kZauKey = L"SOFTWARE\\Zorvan\\AutoUpdate";
inline const std::wstring kZavKey = L"SOFTWARE\\Zorvan\\ZAVService\\Application";

using TextLines = std::vector<std::wstring>;

// The three lines that report a failed call, the number as the report prints it ("5",
// "0x80042F05").
TextLines ErrorLines(const std::wstring& number, const std::wstring& description);

// The lines of the first, then those of the second.
TextLines operator+(TextLines first, const TextLines& second);

// The fallback update location for the installed anti-virus version.
std::wstring FallbackCid();

// The lines of the help text, as the program is to print them.
const std::vector<std::wstring>& HelpLines();

// Single-byte configuration text with CR LF line ends.
std::string ConfigText(const std::vector<std::string>& lines);

// The suite as it is on an endpoint that the false positive hit: registry values in the 32-bit
// view, the running service (it stops and starts 3 s after a request), the installed products,
// the anti-virus folder with the problem detection data and without the fixing file, the
// quarantine list, a connection configuration naming kConfiguredCid (a reachable folder), the
// fallback location answering 200, and the environment.
void InstallSuite(fake::FakeEndpoint& endpoint);

// A scanner log "ZAV_scan_en.log" in that endpoint's log folder (UTF-16LE with its byte-order
// mark): a "Vyx/" detection of `moved` and of `deleted`, then the first moved to `movedTo` and
// the second deleted.
void AddScannerLogOfAMoveAndADeletion(fake::FakeEndpoint& endpoint, const std::wstring& moved,
                                      const std::wstring& movedTo, const std::wstring& deleted);

// One shadow copy of drive C: that holds `bytes` at `pathBelowRoot` (as
// "Program Files\\Tools\\c.dll").
void AddShadowCopyOfDriveC(fake::FakeEndpoint& endpoint, const std::wstring& pathBelowRoot,
                           const std::string& bytes);

// The summary line of a run on that endpoint: each key with the value of a run that found and
// changed nothing (result 0, service running before and after, the configured folder location),
// except the keys given, which take the values given. Keys not in the line fail the test.
std::wstring SummaryWith(const std::vector<std::pair<std::string, std::wstring>>& changes);

// The run summary's file in the work folder, and its bytes (nothing when it is missing).
inline const std::wstring kSummaryFile = L"2012-9-9_21-5-3_#PC01#_009-RunSummary.json";

// What the scanner-log analysis prints on that endpoint (its log folder empty).
TextLines EmptyAnalysisLines();

// Product files of that endpoint that the damage tests remove, and the web update location.
inline const std::wstring kZauProgram = kZauFolder + L"Mordane.dll";
inline const std::wstring kZauLanguageFile = kZauFolder + L"ja\\kelbres.dll";
inline const std::wstring kZavUpdater = kInstallFolder + L"\\Web Intelligence\\zwi_update_64.exe";
inline const std::wstring kCommonUpdater =
    L"C:\\ProgramData\\Zorvan\\Web Intelligence\\zwi_update_64.exe";
inline const std::wstring kRmsAgent = kRmsFolder + L"DremloUpdateAgentNT.exe";
inline const std::wstring kWebCid = L"http://cid.example/CIDs/S000/ZAVZCFXP";

// The configured folder update location holding the three product folders. Its auto-update
// folder also holds Brastel.exe ("cid Brastel"), which the endpoint still has: a restore must
// leave the endpoint's own copy.
void FillFolderCid(fake::FakeEndpoint& endpoint);

// The same product folders on kWebCid, with Basic credentials "fixer"/"pw" for the auto-update
// folder; its "manifest.dat" lists Brastel.exe ("web Brastel") too. The anti-virus and
// remote-management folders ("web zwi", "web agent") need no credentials.
void FillWebCid(fake::FakeEndpoint& endpoint);

inline const std::vector<std::wstring> kFolderRun = {L"/halvern:true"};
inline const std::vector<std::wstring> kWebRun = {L"/halvern:true", L"/cid:" + kWebCid,
                                                  L"/username:fixer", L"/password:pw"};
class RepairTest : public ::testing::Test {
 protected:
  RepairTest() { InstallSuite(endpoint); }

  // Runs the whole program and returns its result.
  int RunMain(const std::vector<std::wstring>& arguments);
  const std::vector<std::wstring>& Lines() const { return endpoint.system.Lines(); }
  // The lines written since the last call.
  std::vector<std::wstring> NewLines();

  fake::FakeEndpoint endpoint;
  RunContext run{endpoint.platform()};

 private:
  std::size_t seen_ = 0;
};

}  // namespace repair::testing
