// The main sequence's product-file steps (15 to 20): the auto-update check before and after the
// scanner-log analysis, the anti-virus and remote-management restores, the auto-update fetch,
// restore and installer repair, and whether the update may be triggered and the tray monitor
// started.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "run/run_context.h"

namespace repair {

// The steps, each printing its own messages, as the order and the decisions between them see
// them. Nothing of the system stands behind this interface: its one implementation
// (restore_steps.cpp) calls the stages of source/ and repairs/, which reach the system through
// the seam; the tests script the steps' outcomes to hold the decisions to their table.
class RestoreStepOps {
 public:
  virtual ~RestoreStepOps() = default;
  // The checks; absent when the installation root cannot be read, which ends the run.
  virtual std::optional<bool> CheckZAUFilesMissing() = 0;
  virtual std::optional<bool> CheckZAVFilesMissing() = 0;
  virtual std::optional<bool> CheckRMSFilesMissing() = 0;
  // The scanner-log analysis with the restore of moved files and the affected-products report.
  virtual void UseInfoFromZavLogFiles() = 0;
  // The local copy of a product folder, or "" on failure.
  virtual std::wstring DownloadFiles(const std::wstring& productFolder,
                                     const std::wstring& relativeFolder) = 0;
  virtual bool RestoreMissingZAVFiles(const std::wstring& copy) = 0;
  virtual bool RestoreMissingRMSFiles(const std::wstring& copy) = 0;
  virtual bool RestoreMissingFilesFromCID(const std::wstring& copy) = 0;
  virtual bool ReinstallZAUFromCID(const std::wstring& copy) = 0;
};

struct RestoreStepOptions {
  bool halvern = false;
  bool restoreMovedFiles = false;
};

struct RestoreStepOutcome {
  bool endRun = false;        // a check could not read the installation root: end with 1
  bool warning = false;       // a fetch, restore or repair failed
  bool canUpdateNow = false;  // no auto-update damage, or its repair succeeded
  bool filesMissing = false;  // a check found product files missing
};

// Runs the steps in order; stops at once when a check ends the run.
RestoreStepOutcome RunProductFileSteps(RestoreStepOps& ops, RunContext& run,
                                       const RestoreStepOptions& options);

// Runs steps 15 to 20 on the run, with its options; `analysis` is step 16. One web session
// serves every web fetch of the steps. endRun: the auto-update product's "Installation Path"
// could not be read (the message is printed): the run ends.
RestoreStepOutcome RunProductFileSteps(RunContext& run, const std::function<void()>& analysis);

// The tray monitor starts after a repair run without any warning.
bool ShouldStartTrayMonitor(bool halvern, bool warnings);

// The product folders and relative folders that the steps fetch.
inline constexpr wchar_t kZavProductFolder[] = L"zavxp";
inline constexpr wchar_t kZavRelativeFolder[] =
    L"program files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence";
inline constexpr wchar_t kRmsProductFolder[] = L"rms";
inline constexpr wchar_t kRmsRelativeFolder[] = L"program files\\Zorvan\\Remote Management System";
inline constexpr wchar_t kZauProductFolder[] = L"zau";

}  // namespace repair
