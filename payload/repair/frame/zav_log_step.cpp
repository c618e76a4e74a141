// Step 16 over the seam: the analysis core's interfaces (findings/) implemented by the run's
// console, side files, files, 64-bit registry view and link-safe copies.
#include "frame/zav_log_step.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "findings/analysis_steps.h"
#include "run/output.h"
#include "suite/system_access.h"
#include "text/letter_case.h"

namespace repair {
namespace {

// A scanner log open for reading; a failed read is reported once and ends the log.
class LogBytes final : public findings::ByteSource {
 public:
  LogBytes(RunContext& run, std::unique_ptr<ReadableFile> file)
      : run_(run), file_(std::move(file)) {}
  // Asks the file for at most `capacity` bytes; 0 means the end of the log, a read that failed, or
  // a zero capacity, and once `file_` has been dropped every later call also returns 0.
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (!file_ || capacity == 0) return 0;
    Result<std::string> piece = file_->Read(capacity);
    if (!CallSucceeded(run_, piece)) {
      file_.reset();
      return 0;
    }
    // The clamp keeps the copy inside `buffer` even if the file hands back more than was asked
    // for.
    const std::size_t size = std::min(capacity, piece.value.size());
    std::copy_n(piece.value.data(), size, buffer);
    return size;
  }

 private:
  RunContext& run_;
  std::unique_ptr<ReadableFile> file_;
};

// Closed when the analysis lets it go. An error escaping the close (which a destructor cannot
// pass on) is kept and thrown again once the step's current part is over.
class SideFileSink final : public findings::LineSink {
 public:
  SideFileSink(RunContext& run, SideFile file, std::exception_ptr& escaped)
      : run_(run), file_(std::move(file)), escaped_(escaped) {}
  // Only the first error is kept: a later sink that fails while `escaped_` is already set loses
  // its error.
  ~SideFileSink() override {
    try {
      file_.Close();
    } catch (...) {
      if (!escaped_) escaped_ = std::current_exception();
    }
  }
  void WriteLine(const std::wstring& text) override { file_.WriteLine(run_, text); }

 private:
  RunContext& run_;
  SideFile file_;
  std::exception_ptr& escaped_;
};

// Forwards the analysis core's callbacks to the run's console, log and file helpers. Every sink it
// creates refers to `escaped_`, so each sink must be dropped before this host goes.
class RunAnalysisHost final : public findings::AnalysisHost {
 public:
  explicit RunAnalysisHost(RunContext& run) : run_(run) {}
  void LogMsg(const std::wstring& text) override { repair::LogMsg(run_, text); }
  void DbgMsg(const std::wstring& text) override { repair::DbgMsg(run_, text); }
  void WriteText(const std::wstring& text) override { run_.platform.system.WriteText(text); }
  void DisplayError(std::int32_t number, const std::wstring& description) override {
    repair::DisplayError(run_, SysError{number, description});
  }
  bool FileExists(const std::wstring& path) override { return repair::FileExists(run_, path); }
  bool FolderExists(const std::wstring& path) override {
    return repair::FolderExists(run_, path);
  }
  std::wstring ExpandEnv(const std::wstring& text) override {
    return repair::ExpandEnv(run_, text);
  }
  // Returns nullptr when the log cannot be opened, after the failure has gone through
  // CallSucceeded.
  std::unique_ptr<findings::ByteSource> OpenForReading(const std::wstring& path) override {
    Result<std::unique_ptr<ReadableFile>> file = run_.platform.files.OpenForReading(path);
    if (!CallSucceeded(run_, file)) return nullptr;
    return std::make_unique<LogBytes>(run_, std::move(file.value));
  }
  // An existing side file of that name is replaced (overwrite), and the text is written as
  // Unicode.
  std::unique_ptr<findings::LineSink> CreateLogFile(const std::wstring& path) override {
    return std::make_unique<SideFileSink>(
        run_, repair::CreateLogFile(run_, path, /*overwrite=*/true, /*unicode=*/true), escaped_);
  }
  // Throws an error that escaped a side file's close, if one did.
  void ThrowEscaped() {
    // std::exchange clears the stored error, so a second call does not throw the same error again.
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
  }

 private:
  RunContext& run_;
  std::exception_ptr escaped_;
};

// Windows Installer's data, in the 64-bit view of HKEY_LOCAL_MACHINE.
class InstallerData final : public findings::InstallerRegistry {
 public:
  explicit InstallerData(Registry& registry) : registry_(registry) {}
  // Returns 0 on success and a nonzero code otherwise; `names` is changed only on success.
  std::uint32_t EnumKey(const std::wstring& key, std::vector<std::wstring>& names) override {
    Result<std::vector<std::wstring>> listed = registry_.EnumSubkeys(key, RegistryView::k64);
    if (!listed) return Code(listed.error);
    names = std::move(listed.value);
    return 0;
  }
  std::uint32_t EnumValues(const std::wstring& key,
                           std::vector<findings::RegistryValue>& values) override {
    Result<std::vector<RegistryValueEntry>> listed = registry_.EnumValues(key, RegistryView::k64);
    if (!listed) return Code(listed.error);
    // Replaces the caller's list instead of adding to it; each entry is moved, so `listed` is
    // spent afterwards.
    values.clear();
    values.reserve(listed.value.size());
    for (RegistryValueEntry& entry : listed.value) {
      values.push_back(
          findings::RegistryValue{std::move(entry.name), entry.isText, std::move(entry.text)});
    }
    return 0;
  }
  std::uint32_t GetStringValue(const std::wstring& key, const std::wstring& name,
                               std::wstring& value) override {
    Result<std::wstring> read = registry_.ReadString(key, name, RegistryView::k64);
    if (!read) return Code(read.error);
    value = std::move(read.value);
    return 0;
  }

 private:
  // A failure is never 0, even when the platform gave no number.
  static std::uint32_t Code(const SysError& error) {
    // A failed call reporting number 0 becomes 1, so a caller that reads 0 as success cannot
    // mistake it; a negative HRESULT keeps its bit pattern in the unsigned code.
    return error.number ? static_cast<std::uint32_t>(error.number) : 1u;
  }
  Registry& registry_;
};

// Owns the chain, so the folders stay held, unable to be renamed or replaced, for as long as the
// core keeps this object. Their facts are copied once, at construction, into the core's own type.
class HeldOnTheWay final : public findings::HeldFolders {
 public:
  explicit HeldOnTheWay(std::unique_ptr<HeldFolderChain> chain) : chain_(std::move(chain)) {
    for (const HeldFolder& folder : chain_->Folders()) {
      folders_.push_back(findings::FolderOnTheWay{folder.path, folder.reparsePoint,
                                                  folder.ownerSid});
    }
  }
  const std::vector<findings::FolderOnTheWay>& Folders() const override { return folders_; }
  const HeldFolderChain& Chain() const { return *chain_; }

 private:
  std::unique_ptr<HeldFolderChain> chain_;
  std::vector<findings::FolderOnTheWay> folders_;
};

class RestoreFiles final : public findings::RestoreFileSystem {
 public:
  explicit RestoreFiles(RunContext& run) : run_(run) {}
  bool FileExists(const std::wstring& path) override { return repair::FileExists(run_, path); }
  std::unique_ptr<findings::HeldFolders> HoldFoldersOnTheWay(
      const std::wstring& target, SysError& error) override {
    Result<std::unique_ptr<HeldFolderChain>> held =
        run_.platform.files.HoldFoldersOnTheWay(target);
    // A success that carries no chain is also answered with nullptr, and `error` is then taken
    // from the result as it stands.
    if (!held || !held.value) {
      error = held.error;
      return nullptr;
    }
    return std::make_unique<HeldOnTheWay>(std::move(held.value));
  }
  bool CopyWithoutOverwrite(const std::wstring& source, const std::wstring& target,
                            const findings::HeldFolders& held,
                            SysError& error) override {
    // Only this adapter hands out held folders.
    const Status copied = run_.platform.files.CopyIntoHeldFolder(
        source, target, static_cast<const HeldOnTheWay&>(held).Chain());
    // `error` is written only on failure; on success the caller's value is left as it was.
    if (!copied) error = copied.error;
    return copied.ok;
  }
  std::wstring ErrorDescription(std::int32_t number) override {
    return run_.platform.system.ErrorText(number);
  }

 private:
  RunContext& run_;
};

}  // namespace

// Reads the scanner-log folder from the registry and returns empty findings when that fails. If
// the folder cannot be listed, the analysis still runs with no files. Subfolders are skipped, and
// files keep the file system's order.
findings::Findings UseInfoFromZavLogFiles(RunContext& run) {
  std::wstring folder;
  if (!ReadZavLogDir(run, folder)) {
    LogMsg(run, L"Failed to read ZAV log path from the registry");
    return {};
  }
  std::vector<std::wstring> fileNames;
  Result<std::vector<FolderEntry>> listing = run.platform.files.ListFolder(folder);
  if (CallSucceeded(run, listing)) {
    for (const FolderEntry& entry : listing.value) {
      if (!entry.isFolder) fileNames.push_back(entry.name);
    }
  }

  RunAnalysisHost host(run);
  const findings::AnalysisSideFiles sideFiles{
      SideFilePath(run, SIDE_FILE_FALSE_POS_ALL), SideFilePath(run, SIDE_FILE_FALSE_POS_MOVED),
      SideFilePath(run, SIDE_FILE_TO_RESTORE_MOVED), SideFilePath(run, SIDE_FILE_FALSE_POS_DELETED),
      SideFilePath(run, SIDE_FILE_TO_RESTORE_DELETED)};
  findings::Findings found = findings::AnalyseScannerLogs(host, folder, fileNames, sideFiles);
  // Placed between the two parts so that a side file whose close failed during the analysis is
  // raised before anything is reported or restored.
  host.ThrowEscaped();

  // Installer queries go to the 64-bit registry view.
  InstallerData installerData(run.platform.registry);
  RestoreFiles restoreFiles(run);
  // Passed as a callable, so the special folders and environment paths are looked up only if and
  // when ReportAndRestore calls it.
  const auto ruleFolders = [&run] {
    return findings::RuleFolders{ShellSpecialFolder(run, SpecialFolderId::kSystem),
                                 ShellSpecialFolder(run, SpecialFolderId::kSystemX86),
                                 ExpandEnv(run, L"%COMMONPROGRAMFILES%"),
                                 ExpandEnv(run, L"%COMMONPROGRAMFILES(X86)%")};
  };
  // The run's options decide whether affected products are checked and whether moved files are put
  // back, and which side files receive those reports.
  const findings::AnalysisEnd end{run.g_checkAffectedProducts, run.g_restoreMovedFiles,
                                  SideFilePath(run, SIDE_FILE_AFFECTED_PRODUCTS),
                                  SideFilePath(run, SIDE_FILE_MOVE_BACK_LOG)};
  findings::ReportAndRestore(host, installerData, restoreFiles, ruleFolders, LowerCase, found,
                             end);
  // Covers the side files created while reporting; the findings are returned only when no close
  // failed.
  host.ThrowEscaped();
  return found;
}

}  // namespace repair
