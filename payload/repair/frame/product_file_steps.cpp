// The product-file steps over the seam: the small interfaces of source/ and repairs/ mapped
// onto the run's platform, console output and options.
#include "frame/product_file_steps.h"

#include <memory>
#include <optional>
#include <utility>

#include "run/output.h"
#include "repairs/installer_repair.h"
#include "repairs/process_runner.h"
#include "repairs/product_files.h"
#include "source/fetch.h"
#include "source/update_source.h"
#include "suite/link_safe_copy.h"
#include "suite/suite_names.h"
#include "suite/system_access.h"

namespace repair {
namespace {

// Routes the messages of the source and repair code to the run's console: plain lines always,
// verbose lines only with the verbose option, and errors as the three-line report.
class RunMessages final : public Messages {
 public:
  explicit RunMessages(RunContext& run) : run_(run) {}
  void Line(const std::wstring& text) override { LogMsg(run_, text); }
  void Verbose(const std::wstring& text) override { DbgMsg(run_, text); }
  void Error(const SysError& error) override { DisplayError(run_, error); }

 private:
  RunContext& run_;
};

// Owns the platform's pending write and forwards each call to it unchanged. Commit or Discard
// decides whether the written bytes reach the final path.
class RunPendingFile final : public PendingFile {
 public:
  explicit RunPendingFile(std::unique_ptr<PendingWrite> write) : write_(std::move(write)) {}
  Status Append(std::string_view bytes) override { return write_->Append(bytes); }
  Status Commit() override { return write_->Commit(); }
  void Discard() override { write_->Discard(); }

 private:
  std::unique_ptr<PendingWrite> write_;
};

// The file store that the fetch and restore code sees, built over the platform's files. Only the
// error text comes from the platform's system part.
class RunFileStore final : public FileStore {
 public:
  explicit RunFileStore(Platform& platform)
      : platform_(platform), files_(platform.files), system_(platform.system) {}
  bool FileExists(const std::wstring& path) override { return files_.FileExists(path); }
  bool FolderExists(const std::wstring& path) override { return files_.FolderExists(path); }
  // Keeps only each entry's name and folder flag. A failed listing passes its error through with
  // no entries.
  Result<std::vector<StoreEntry>> List(const std::wstring& folder) override {
    Result<std::vector<FolderEntry>> listed = files_.ListFolder(folder);
    if (!listed) return Result<std::vector<StoreEntry>>::Fail(listed.error);
    std::vector<StoreEntry> entries;
    entries.reserve(listed.value.size());
    for (FolderEntry& entry : listed.value) entries.push_back({std::move(entry.name), entry.isFolder});
    return Result<std::vector<StoreEntry>>::Of(std::move(entries));
  }
  Status CreateFolder(const std::wstring& path) override {
    return files_.CreateFolder(path);
  }
  Status CopyOneFile(const std::wstring& source, const std::wstring& target,
                       bool overwrite) override {
    // The copies that put files back into program folders and into "Zorvan\Web Intelligence" of
    // the common application data folder never replace and never write through a folder link
    // that a non-administrator could have placed. The copies that replace go into the private
    // cache folder only.
    if (!overwrite) return CopyWithoutWritingThroughLinks(platform_, source, target);
    // A replacing copy goes straight through the platform's copy.
    return files_.CopyFileTo(source, target, overwrite);
  }
  Result<std::unique_ptr<PendingFile>> CreatePending(const std::wstring& finalPath) override {
    // A failed create passes its error through; a successful one is wrapped so the caller owns the
    // pending write through RunPendingFile.
    Result<std::unique_ptr<PendingWrite>> created = files_.CreatePending(finalPath);
    if (!created) return Result<std::unique_ptr<PendingFile>>::Fail(created.error);
    return Result<std::unique_ptr<PendingFile>>::Of(
        std::make_unique<RunPendingFile>(std::move(created.value)));
  }
  Result<std::string> ReadBytes(const std::wstring& path) override {
    Result<std::string> read = files_.ReadBytes(path);
    if (!read) return Result<std::string>::Fail(read.error);
    return Result<std::string>::Of(std::move(read.value));
  }
  std::wstring FullPath(const std::wstring& path) override { return files_.FullPath(path); }
  Status ClaimPrivateFolder(const std::wstring& path) override {
    return files_.ClaimPrivateFolder(path);
  }
  std::wstring ErrorText(std::int32_t number) override { return system_.ErrorText(number); }

 private:
  Platform& platform_;
  Files& files_;
  System& system_;
};

// Passes each body chunk to the HTTP sink unchanged and returns that sink's status, so a failing
// sink reaches the web session.
class SinkAdapter final : public WebBodySink {
 public:
  explicit SinkAdapter(HttpBodySink& sink) : sink_(sink) {}
  Status Write(std::string_view bytes) override {
    return sink_.Write(bytes);
  }

 private:
  HttpBodySink& sink_;
};

// One web session for the whole run, opened at the first request.
class RunHttpSession final : public HttpSession {
 public:
  explicit RunHttpSession(Network& network) : network_(network) {}
  // The session is opened at the first request. When opening fails, the error is returned and
  // session_ stays empty, so the next request tries again. Only the status and its text come back;
  // the body has already gone through the sink.
  Result<HttpReply> Get(const std::wstring& url, const HttpCredentials& credentials,
                          HttpBodySink& sink) override {
    if (!session_) {
      Result<std::unique_ptr<WebSession>> opened = network_.OpenSession();
      if (!opened) return Result<HttpReply>::Fail(opened.error);
      session_ = std::move(opened.value);
    }
    SinkAdapter adapter(sink);
    Result<HttpStatusLine> got = session_->Get(url, credentials.user, credentials.password, adapter);
    if (!got) return Result<HttpReply>::Fail(got.error);
    return Result<HttpReply>::Of(HttpReply{got.value.status, std::move(got.value.statusText)});
  }

 private:
  Network& network_;
  std::unique_ptr<WebSession> session_;
};

class RunAnsi final : public AnsiText {
 public:
  explicit RunAnsi(System& system) : system_(system) {}
  std::wstring ToWide(const std::string& bytes) override { return system_.AnsiToWide(bytes); }

 private:
  System& system_;
};

// Reports a process still running as an empty exit code and a finished one as its code. A failed
// query passes its error through.
class RunProcess final : public RunningProcess {
 public:
  explicit RunProcess(std::unique_ptr<Process> process) : process_(std::move(process)) {}
  Result<std::optional<std::uint32_t>> ExitCode() override {
    Result<std::uint32_t> code = process_->ExitCode();
    if (!code) return Result<std::optional<std::uint32_t>>::Fail(code.error);
    if (code.value == kStillActive) return Result<std::optional<std::uint32_t>>::Of(std::nullopt);
    return Result<std::optional<std::uint32_t>>::Of(code.value);
  }

 private:
  std::unique_ptr<Process> process_;
};

class RunProcessRunner final : public ProcessRunner {
 public:
  explicit RunProcessRunner(Platform& platform) : platform_(platform) {}
  Result<std::unique_ptr<RunningProcess>> Start(const std::wstring& applicationPath,
                                                  const std::wstring& commandLine,
                                                  StartAs as) override {
    // kConsoleUser starts the program in the logged-on console user's session; any other value
    // starts it the ordinary way.
    Result<std::unique_ptr<Process>> started =
        as == StartAs::kConsoleUser
            ? platform_.processes.StartAsConsoleUser(applicationPath, commandLine)
            : platform_.processes.Start(applicationPath, commandLine);
    if (!started) return Result<std::unique_ptr<RunningProcess>>::Fail(started.error);
    return Result<std::unique_ptr<RunningProcess>>::Of(
        std::make_unique<RunProcess>(std::move(started.value)));
  }
  void Sleep(std::uint32_t milliseconds) override { platform_.system.Sleep(milliseconds); }
  bool RunsAsSystem() override { return platform_.processes.RunsAsSystem(); }
  bool ConsoleUserLoggedOn() override { return platform_.processes.ConsoleUserLoggedOn(); }

 private:
  Platform& platform_;
};

// Product facts for the restore code, read through the run's suite queries.
class RunSuiteFacts final : public SuiteFacts {
 public:
  explicit RunSuiteFacts(RunContext& run) : run_(run) {}
  bool IsProductInstalled(const std::wstring& productName) override {
    // The product code that the suite query fills in is not used here.
    std::wstring code;
    return repair::IsProductInstalled(run_, productName, code);
  }
  bool IsProductVersionInstalled(const std::wstring& productName,
                                 const std::wstring& versionPrefix) override {
    return repair::IsProductVersionInstalled(run_, productName, versionPrefix);
  }
  int ProcessorAddressWidth() override { return run_.platform.system.ProcessorAddressWidth(); }

 private:
  RunContext& run_;
};

// The program folders, from "Installation Path" read anew on every call; absent (after the
// message) when it cannot be read or holds no "\AutoUpdate\".
std::optional<ProductFolders> ReadProductFolders(RunContext& run) {
  std::wstring installationPath;
  std::optional<std::wstring> root;
  if (ReadZauInstallationPath(run, installationPath)) root = InstallationRootOf(installationPath);
  if (!root) {
    LogMsg(run, L"Failed to retrieve the ZAU Installation path from the registry.");
    return std::nullopt;
  }
  // The folders follow from the installation root together with the common application data
  // folder.
  return ProductFoldersOf(*root, ShellSpecialFolder(run, SpecialFolderId::kCommonAppData));
}

class RunStepOps final : public RestoreStepOps {
 public:
  // fetch_ and restore_ hold references to the members declared above them. Members are built in
  // declaration order, so those adapters exist before the two contexts take them. analysis_ is a
  // reference, and the function it names must outlive these operations.
  RunStepOps(RunContext& run, const std::function<void()>& analysis)
      : run_(run),
        analysis_(analysis),
        messages_(run),
        files_(run.platform),
        http_(run.platform.network),
        ansi_(run.platform.system),
        suite_(run),
        processes_(run.platform),
        fetch_{files_, http_, ansi_, messages_},
        restore_{files_, suite_, messages_} {}

  // Each check reads the folders again. When they cannot be read, the answer is empty rather than
  // true or false.
  std::optional<bool> CheckZAUFilesMissing() override {
    auto folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckZAUFilesMissing(restore_, *folders);
  }
  std::optional<bool> CheckZAVFilesMissing() override {
    auto folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckZAVFilesMissing(restore_, *folders);
  }
  std::optional<bool> CheckRMSFilesMissing() override {
    auto folders = ReadProductFolders(run_);
    if (!folders) return std::nullopt;
    return repair::CheckRMSFilesMissing(restore_, *folders);
  }
  void UseInfoFromZavLogFiles() override {
    // An empty function means no analysis runs at this step.
    if (analysis_) analysis_();
  }
  std::wstring DownloadFiles(const std::wstring& productFolder,
                             const std::wstring& relativeFolder) override {
    // The location is read at call time, so a switch to the fallback CID and its cleared
    // credentials made earlier in the run applies here. Downloads go under the %TEMP% folder.
    const UpdateLocation location{run_.g_cid, run_.g_username, run_.g_password};
    return repair::DownloadFiles(fetch_, location, ExpandEnv(run_, L"%TEMP%"), productFolder,
                                 relativeFolder);
  }
  // A restore whose folders cannot be read any more puts nothing back: a failed restore.
  bool RestoreMissingZAVFiles(const std::wstring& copy) override {
    auto folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingZAVFiles(restore_, *folders, copy);
  }
  bool RestoreMissingRMSFiles(const std::wstring& copy) override {
    auto folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingRMSFiles(restore_, *folders, copy);
  }
  bool RestoreMissingFilesFromCID(const std::wstring& copy) override {
    auto folders = ReadProductFolders(run_);
    return folders && repair::RestoreMissingFilesFromCID(restore_, *folders, copy);
  }
  bool ReinstallZAUFromCID(const std::wstring& copy) override {
    // Without the system folder the reinstall is not tried and counts as failed. The run time
    // stamp is passed on with the copy.
    Result<std::wstring> system = run_.platform.system.SpecialFolder(SpecialFolderId::kSystem);
    if (!CallSucceeded(run_, system)) return false;
    return repair::ReinstallZAUFromCID(processes_, messages_, system.value, copy,
                                       run_.g_runTimeStamp);
  }

 private:
  RunContext& run_;
  const std::function<void()>& analysis_;
  RunMessages messages_;
  RunFileStore files_;
  RunHttpSession http_;
  RunAnsi ansi_;
  RunSuiteFacts suite_;
  RunProcessRunner processes_;
  FetchContext fetch_;
  RestoreContext restore_;
};

}  // namespace

// Builds the adapters for this one call. The outcome then depends only on the two options for this
// step: halvern and restoreMovedFiles.
RestoreStepOutcome RunProductFileSteps(RunContext& run, const std::function<void()>& analysis) {
  RunStepOps ops(run, analysis);
  RunMessages messages(run);
  return RunProductFileSteps(ops, messages,
                             RestoreStepOptions{run.g_halvern, run.g_restoreMovedFiles});
}

// False only when the program folders cannot be read. Once they are read, the result is true
// whatever StartQuillon does.
bool StartTrayMonitor(RunContext& run) {
  const std::optional<ProductFolders> folders = ReadProductFolders(run);
  if (!folders) return false;
  RunMessages messages(run);
  RunProcessRunner processes(run.platform);
  StartQuillon(processes, messages, folders->zau);
  return true;
}

}  // namespace repair
