// The run record: the facts of one run as one value, filled by the steps as they go, and its two
// renderings: the summary line at the end of the console output and the JSON run summary
// (docs/run-summary.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace repair {

// The steps a failure can be put down to, as the summaries name them.
enum class RunStep {
  kNone,
  kOptions,
  kService,
  kQuarantine,
  kDetectionData,
  kScannerLogs,
  kProductFiles,
  kInstallerRepair,
  kUpdateTrigger,
  kLogCopy,
};

// The anti-virus service as the summaries give it (a pending state counts as its goal).
enum class ServiceSummary { kUnknown, kRunning, kStopped, kPaused, kMissing };

enum class InstallerOutcome { kNotNeeded, kRepaired, kFailed, kSkipped };
// kNoConsoleUser: not started because the run is SYSTEM's with nobody at the console.
enum class TrayOutcome { kSkipped, kStarted, kNotStarted, kNotNeeded, kNoConsoleUser };
enum class LocationKind { kNone, kFolder, kWeb, kFallback };

// Deleted files looked for in shadow copies: put back from one, held by none.
struct ShadowCopyCounts {
  std::size_t restored = 0;
  std::size_t stillMissing = 0;
};

// Files of one product put back from the update location, and those that could not be.
struct ProductFileCounts {
  bool checked = false;  // the run set out to restore this product's files
  std::size_t restored = 0;
  std::size_t failed = 0;
};

// The product whose files a restore is putting back now (counted into its ProductFileCounts).
enum class ProductKey { kNone, kZau, kZav, kRms };

struct RunRecord {
  std::wstring toolVersion;
  std::wstring computer;
  std::wstring startedUtc;  // ISO 8601, whole seconds, "Z"
  std::uint64_t startMs = 0;
  std::uint64_t durationMs = 0;
  bool detect = false;
  int result = 0;
  bool warning = false;
  // The step running now, and the one that ended the run or first ended with a warning.
  RunStep currentStep = RunStep::kNone;
  RunStep failedStep = RunStep::kNone;
  ServiceSummary serviceAtStart = ServiceSummary::kUnknown;
  ServiceSummary serviceAtEnd = ServiceSummary::kUnknown;
  std::size_t falsePositives = 0;
  std::size_t movedRestored = 0;
  std::size_t movedFailed = 0;
  std::size_t deletedStillMissing = 0;
  std::vector<std::wstring> missingFiles;  // still missing when the run ended
  ProductFileCounts zau, zav, rms;
  ProductKey restoring = ProductKey::kNone;
  InstallerOutcome installerRepair = InstallerOutcome::kNotNeeded;
  std::optional<std::uint32_t> msiexecCode;
  bool rebootNeeded = false;
  bool updateTriggered = false;
  TrayOutcome trayMonitor = TrayOutcome::kSkipped;
  std::vector<std::wstring> affectedProducts;  // display names, in the order found
  LocationKind updateLocation = LocationKind::kNone;
  std::optional<bool> needsRepair;  // detect mode only
  // Only when the run looked for deleted files in shadow copies.
  std::optional<ShadowCopyCounts> shadowCopies;
  // What the detailed exit codes tell apart.
  bool serviceControlFailed = false;
  bool installationInProgress = false;
};

// Records a failure of the step running now: the first one recorded stays, unless `endsRun`
// (a step that ends the run is the one that made it fail).
void NoteFailedStep(RunRecord& record, bool endsRun);

// A file copy of a product restore: counted for the product being restored, if any.
void CountProductFile(RunRecord& record, bool restored);

// /detailedExitCodes:true: a failed run ends with the code of what failed, in the range the
// launcher passes through, tested in this order; any other failure stays 1, success 0.
inline constexpr int EXIT_SERVICE_CONTROL_FAILED = 113;  // the service would not stop or start
inline constexpr int EXIT_INSTALLATION_IN_PROGRESS = 111;  // msiexec 1618: try again later
inline constexpr int EXIT_FILES_STILL_MISSING = 112;       // files still missing after the repair
inline constexpr int EXIT_REBOOT_NEEDED = 110;             // msiexec 3010 or 1641
int DetailedExitCode(const RunRecord& record, int result);

// The names the summaries use.
const char* StepName(RunStep step);
const char* ServiceName(ServiceSummary state);
const char* InstallerOutcomeName(InstallerOutcome outcome);
const char* TrayOutcomeName(TrayOutcome outcome);
const char* LocationKindName(LocationKind kind);

// The summary line: "Summary:" and space-separated key=value pairs in a fixed order, counts and
// names only (never a path); far below 2,048 characters whatever the run found.
std::wstring SummaryLine(const RunRecord& record);

// The JSON run summary: one object, UTF-8, ended by CR LF, at most kSummaryMaxBytes with the
// line end; the two lists cut from their ends (missing files first) until it fits.
inline constexpr std::size_t kSummaryMaxBytes = 4096;
inline constexpr std::size_t kSummaryLineMaxChars = 2048;
std::string SummaryJson(const RunRecord& record);

// A JSON string literal of the text (quotes, escapes, UTF-8).
std::string JsonString(const std::wstring& text);

}  // namespace repair
