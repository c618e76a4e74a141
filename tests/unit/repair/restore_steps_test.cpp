// The main sequence's product-file steps as a table of scenarios: what is checked, fetched,
// restored and repaired, in which order, with which lines, warnings and update decision.
#include "repairs/restore_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run/output.h"
#include "stage_views.h"

namespace repair::testing {
namespace {

// Scripted operations that record every call as one line among the printed ones.
class ScriptedSteps : public RestoreStepOps {
 public:
  // Each scripted call prints one "> " line through the same run context that the steps print
  // through, so a scenario's expected lines show calls and messages in one ordered list.
  explicit ScriptedSteps(RunContext& run) : run_(run) {}

  // These are the answers to successive CheckZAUFilesMissing calls: the first before the analysis,
  // the second after it. A scenario that gives only one answer expects the run to end after the
  // first check.
  std::vector<std::optional<bool>> zauChecks{false, false};  // before and after the analysis
  // A nullopt answer means the check could not decide. The RMS case shows that this ends the run
  // with canUpdateNow false and endRun true.
  std::optional<bool> zavMissing = false, rmsMissing = false;
  // The product names ("zau", "zavxp", "rms") whose download returns an empty folder. The steps
  // treat that as a failed download and call no restore or reinstall for that product.
  std::set<std::wstring> failedDownloads;  // product folders
  bool zavRestored = true, rmsRestored = true, zauRestored = true, zauRepaired = true;

  // Returns the scripted answer that matches how many times this has been called, so the order of
  // the two checks in the sequence matters.
  std::optional<bool> CheckZAUFilesMissing() override {
    Call(L"CheckZAU");
    return zauChecks[zauCalls_++];
  }
  // The comma operator records the call first and then returns the scripted answer. The next few
  // overrides use the same pattern.
  std::optional<bool> CheckZAVFilesMissing() override { return Call(L"CheckZAV"), zavMissing; }
  std::optional<bool> CheckRMSFilesMissing() override { return Call(L"CheckRMS"), rmsMissing; }
  void UseInfoFromZavLogFiles() override { Call(L"Analyse"); }
  // The returned "cache-" + product folder is what the restore and reinstall calls are expected to
  // receive, so an expected line such as "> RestoreZAV cache-zavxp" proves the folder was passed
  // on.
  std::wstring DownloadFiles(const std::wstring& product, const std::wstring& relative) override {
    Call(L"Download " + product + L" [" + relative + L"]");
    return failedDownloads.count(product) ? L"" : L"cache-" + product;
  }
  bool RestoreMissingZAVFiles(const std::wstring& copy) override {
    return Call(L"RestoreZAV " + copy), zavRestored;
  }
  bool RestoreMissingRMSFiles(const std::wstring& copy) override {
    return Call(L"RestoreRMS " + copy), rmsRestored;
  }
  bool RestoreMissingFilesFromCID(const std::wstring& copy) override {
    return Call(L"RestoreZAU " + copy), zauRestored;
  }
  bool ReinstallZAUFromCID(const std::wstring& copy) override {
    return Call(L"Reinstall " + copy), zauRepaired;
  }

 private:
  // The "> " prefix keeps recorded calls apart from lines the steps print themselves, such as
  // kZauMissing or the "Failed to restore" warnings.
  void Call(const std::wstring& what) { LogMsg(run_, L"> " + what); }
  RunContext& run_;
  // This is the index into zauChecks. It moves forward once per ZAU check.
  std::size_t zauCalls_ = 0;
};

// These are the messages the steps print. kZauStill appears only when the second ZAU check still
// finds files missing and moved files are being restored.
const std::wstring kZauMissing = L"ZAU files missing from the program files directory";
const std::wstring kZauStill = L"ZAU files still missing after restoring moved files";
const std::wstring kZavMissing =
    L"ZAV files missing from the program files or common application data directories";
const std::wstring kRmsMissing = L"RMS files missing from the program files directory";
// The expected download lines carry the product folder and the relative path inside it. ZAU is
// downloaded with an empty relative path.
const std::wstring kZavDownload =
    L"> Download zavxp [program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence]";
const std::wstring kRmsDownload =
    L"> Download rms [program files\\Zorvan\\Remote Management System]";

// Each scenario changes the default script and options in setUp. It then gives the exact printed
// lines and the three outcome flags. endRun defaults to false, because only the unreadable-root
// cases end the run.
struct Scenario {
  const char* name;
  std::function<void(ScriptedSteps&, RestoreStepOptions&)> setUp;
  std::vector<std::wstring> lines;
  bool warning;
  bool canUpdateNow;
  bool endRun = false;
};
// This lets gtest show the scenario's name instead of its raw bytes in failure messages and
// parameter listings.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// StageTest supplies the run context and the recorded messages that the test compares against.
class RestoreStepsTest : public StageTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(RestoreStepsTest, RunsTheStepsInOrder) {
  ScriptedSteps steps(run);
  // Both options start on. One scenario turns off restoreMovedFiles alone, and another replaces
  // the whole pair with {false, false}.
  RestoreStepOptions options{true, true};
  GetParam().setUp(steps, options);
  const RestoreStepOutcome outcome = RunProductFileSteps(steps, run, options);
  EXPECT_EQ(messages.Lines(), GetParam().lines);
  EXPECT_EQ(outcome.warning, GetParam().warning);
  EXPECT_EQ(outcome.canUpdateNow, GetParam().canUpdateNow);
  EXPECT_EQ(outcome.endRun, GetParam().endRun);
}

// With nothing missing, the steps check ZAU, run the analysis, check ZAU again, then check ZAV and
// RMS, and print nothing else.
const std::vector<std::wstring> kChecksOnly = {L"> CheckZAU", L"> Analyse", L"> CheckZAU",
                                               L"> CheckZAV", L"> CheckRMS"};

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RestoreStepsTest,
    ::testing::Values(
        Scenario{"NothingMissing", [](auto&, auto&) {}, kChecksOnly, false, true},
        Scenario{"AutoUpdateMissingThroughout",
                 [](ScriptedSteps& s, auto&) {
                   // ZAU is missing before and after the analysis. So it is downloaded, restored
                   // from the downloaded copy, and then reinstalled from that copy.
                   s.zauChecks = {true, true};
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", kZauStill, L"> CheckZAV",
                  L"> CheckRMS", L"> Download zau []", L"> RestoreZAU cache-zau",
                  L"> Reinstall cache-zau"},
                 false,
                 true},
        Scenario{"MovedFilesBroughtAutoUpdateBack",
                 [](ScriptedSteps& s, auto&) {
                   // The restored moved files brought ZAU back, so the copy restore is skipped.
                   // The reinstall still runs because the first check found files missing.
                   s.zauChecks = {true, false};
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", L"> CheckZAV",
                  L"> CheckRMS", L"> Download zau []", L"> Reinstall cache-zau"},
                 false,
                 true},
        Scenario{
            "StillMissingWithoutRestoringMovedFiles",
            [](ScriptedSteps& s, RestoreStepOptions& o) {
              // With restoreMovedFiles off, kZauStill is not printed, yet the restore from the
              // downloaded copy still happens.
              s.zauChecks = {true, true};
              o.restoreMovedFiles = false;
            },
            {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", L"> CheckZAV", L"> CheckRMS",
             L"> Download zau []", L"> RestoreZAU cache-zau", L"> Reinstall cache-zau"},
            false,
            true},
        Scenario{
            "OnlyAfterTheAnalysisIsNotRepaired",
            [](ScriptedSteps& s, auto&) {
              // If files go missing only after the analysis, kZauStill is printed but nothing is
              // downloaded. The download follows from the first check.
              s.zauChecks = {false, true};
            },
            {L"> CheckZAU", L"> Analyse", L"> CheckZAU", kZauStill, L"> CheckZAV", L"> CheckRMS"},
            false,
            true},
        Scenario{"AutoUpdateRestoreFailsButTheRepairRuns",
                 [](ScriptedSteps& s, auto&) {
                   // A failed restore prints a line and sets the warning. The reinstall still
                   // runs, and updating stays allowed.
                   s.zauChecks = {true, true};
                   s.zauRestored = false;
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", kZauStill, L"> CheckZAV",
                  L"> CheckRMS", L"> Download zau []", L"> RestoreZAU cache-zau",
                  L"Failed to restore ZAU files from the CID", L"> Reinstall cache-zau"},
                 true,
                 true},
        Scenario{"AutoUpdateRepairFails",
                 [](ScriptedSteps& s, auto&) {
                   // A failed reinstall gives a warning and forbids updating now, even though
                   // nothing was reported as failing before it.
                   s.zauChecks = {true, false};
                   s.zauRepaired = false;
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", L"> CheckZAV",
                  L"> CheckRMS", L"> Download zau []", L"> Reinstall cache-zau"},
                 true,
                 false},
        Scenario{"AutoUpdateDownloadFails",
                 [](ScriptedSteps& s, auto&) {
                   // An empty download folder stops the ZAU work before any restore or reinstall.
                   // It gives a warning and forbids updating now.
                   s.zauChecks = {true, true};
                   s.failedDownloads = {L"zau"};
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", kZauStill, L"> CheckZAV",
                  L"> CheckRMS", L"> Download zau []"},
                 true,
                 false},
        Scenario{"AutoUpdateMissingWithoutRepairOption",
                 [](ScriptedSteps& s, RestoreStepOptions& o) {
                   // With both options off, missing files of all three products are only reported:
                   // nothing is downloaded, there is no warning, and updating is not allowed.
                   s.zauChecks = {true, true};
                   s.zavMissing = s.rmsMissing = true;
                   o = RestoreStepOptions{false, false};
                 },
                 {L"> CheckZAU", kZauMissing, L"> Analyse", L"> CheckZAU", L"> CheckZAV",
                  kZavMissing, L"> CheckRMS", kRmsMissing},
                 false,
                 false},
        Scenario{"AntiVirusAndRemoteManagementRestored",
                 [](ScriptedSteps& s, auto&) { s.zavMissing = s.rmsMissing = true; },
                 {L"> CheckZAU", L"> Analyse", L"> CheckZAU", L"> CheckZAV", kZavMissing,
                  kZavDownload, L"> RestoreZAV cache-zavxp", L"> CheckRMS", kRmsMissing,
                  kRmsDownload, L"> RestoreRMS cache-rms"},
                 false,
                 true},
        Scenario{
            "AntiVirusDownloadFailsAndTheRestGoesOn",
            [](ScriptedSteps& s, auto&) {
              // A failed ZAV download skips only the ZAV restore. RMS is still checked, downloaded
              // and restored, and the outcome carries a warning.
              s.zavMissing = s.rmsMissing = true;
              s.failedDownloads = {L"zavxp"};
            },
            {L"> CheckZAU", L"> Analyse", L"> CheckZAU", L"> CheckZAV", kZavMissing, kZavDownload,
             L"> CheckRMS", kRmsMissing, kRmsDownload, L"> RestoreRMS cache-rms"},
            true,
            true},
        Scenario{
            "RestoresFail",
            [](ScriptedSteps& s, auto&) {
              // Each failed restore prints its own line. The outcome is a warning, but updating
              // stays allowed.
              s.zavMissing = s.rmsMissing = true;
              s.zavRestored = s.rmsRestored = false;
            },
            {L"> CheckZAU", L"> Analyse", L"> CheckZAU", L"> CheckZAV", kZavMissing, kZavDownload,
             L"> RestoreZAV cache-zavxp", L"Failed to restore ZAV files from the CID",
             L"> CheckRMS", kRmsMissing, kRmsDownload, L"> RestoreRMS cache-rms",
             L"Failed to restore RMS files from the CID"},
            true,
            true},
        Scenario{"RemoteManagementDownloadFails",
                 [](ScriptedSteps& s, auto&) {
                   // When the RMS download fails, the last recorded line is the download and no
                   // restore follows.
                   s.rmsMissing = true;
                   s.failedDownloads = {L"rms"};
                 },
                 {L"> CheckZAU", L"> Analyse", L"> CheckZAU", L"> CheckZAV", L"> CheckRMS",
                  kRmsMissing, kRmsDownload},
                 true,
                 true},
        Scenario{"InstallationRootUnreadableAtTheFirstCheck",
                 [](ScriptedSteps& s, auto&) { s.zauChecks = {std::nullopt}; },
                 {L"> CheckZAU"},
                 false,
                 false,
                 true},
        Scenario{"InstallationRootUnreadableLater",
                 [](ScriptedSteps& s, auto&) { s.rmsMissing = std::nullopt; }, kChecksOnly, false,
                 false, true}));

// All four combinations are covered: only (true, false) gives true.
TEST(TrayMonitorDecisionTest, OnlyARepairRunWithoutWarnings) {
  EXPECT_TRUE(ShouldStartTrayMonitor(true, false));
  EXPECT_FALSE(ShouldStartTrayMonitor(true, true));
  EXPECT_FALSE(ShouldStartTrayMonitor(false, false));
  EXPECT_FALSE(ShouldStartTrayMonitor(false, true));
}

}  // namespace
}  // namespace repair::testing
