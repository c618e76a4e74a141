// The main sequence's product-file steps: the auto-update check before and after the scanner
// log analysis, the anti-virus and remote-management restores, the auto-update fetch, restore
// and installer repair, and whether the update may be triggered and the tray monitor started.
#pragma once

#include <optional>
#include <string>

#include "source/file_store.h"

namespace repair {

// The operations the steps call, each printing its own messages.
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
};

// Runs the steps in order; stops at once when a check ends the run.
RestoreStepOutcome RunProductFileSteps(RestoreStepOps& ops, Messages& messages,
                                       const RestoreStepOptions& options);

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
