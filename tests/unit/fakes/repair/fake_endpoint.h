// An in-memory Windows endpoint behind the repair program's seam: registry with both views,
// services whose state changes over virtual time, installed products, case-insensitive files
// and folders, HTTP answers per address, scripted processes, environment, special folders, a
// virtual clock and captured console lines. Any call can be made to fail with a chosen error.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/repair_platform.h"

namespace repair::fake {

// ---------------------------------------------------------------------------------------------
// The operations of each role, one enumerator per seam operation (open files and started
// processes count under the role that hands them out). Every one can be made to fail.
enum class RegistryOp { kReadString, kEnumSubkeys, kEnumStringValues, kEnumValues,
                        kWriteValues };
enum class ServicesOp { kQueryState, kRequestStop, kRequestStart };
enum class InstallerOp { kEnumProducts, kProductInfo };
enum class UpdateClientOp { kUpdateNow };
enum class FilesOp { kFileExists, kFolderExists, kListFolder, kCreateFolder, kCopyFileTo, kRemoveFile, kReadBytes, kWriteBytes, kOpenForWriting, kAppend, kClose, kOpenForReading, kRead,
                     kHoldFoldersOnTheWay, kCopyIntoHeldFolder, kCreatePending, kAppendPending, kCommitPending, kFullPath, kClaimAdminFolder,
                     kRemoveTree, kOpenAndInspect, kRemoveFileInHeldFolder,
                     kTrustedSigner, kFreeSpace, kCreateFresh };
enum class NetworkOp { kGet, kOpenSession, kSessionGet };
enum class ProcessesOp { kStart, kExitCode, kStartAsConsoleUser, kRunsAsSystem, kConsoleUserLoggedOn, kRunAccountSid };
enum class SystemOp { kExpandEnvironment, kSpecialFolder, kProcessorAddressWidth, kNow, kSleep, kWriteLine, kAnsiToWide, kWideToAnsi, kEqualIgnoringCase, kHoldInterruptions, kWriteText, kErrorText,
                      kUtcNow, kMonotonicMs };
enum class ShadowCopiesOp { kList, kVolumeOf, kInspectFile };

enum class Role { kRegistry, kServices, kInstaller, kUpdateClient, kFiles, kNetwork, kProcesses, kSystem, kShadowCopies };

// One operation of one role.
struct Op {
  constexpr Op(RegistryOp op) : role(Role::kRegistry), index(static_cast<int>(op)) {}
  constexpr Op(ServicesOp op) : role(Role::kServices), index(static_cast<int>(op)) {}
  constexpr Op(InstallerOp op) : role(Role::kInstaller), index(static_cast<int>(op)) {}
  constexpr Op(UpdateClientOp op) : role(Role::kUpdateClient), index(static_cast<int>(op)) {}
  constexpr Op(FilesOp op) : role(Role::kFiles), index(static_cast<int>(op)) {}
  constexpr Op(NetworkOp op) : role(Role::kNetwork), index(static_cast<int>(op)) {}
  constexpr Op(ProcessesOp op) : role(Role::kProcesses), index(static_cast<int>(op)) {}
  constexpr Op(SystemOp op) : role(Role::kSystem), index(static_cast<int>(op)) {}
  constexpr Op(ShadowCopiesOp op) : role(Role::kShadowCopies), index(static_cast<int>(op)) {}
  Role role;
  int index;
  auto operator<=>(const Op&) const = default;
};

// "Role.Operation", e.g. "Files.RemoveFile".
std::string OpName(Op op);
// Every operation of the seam, role by role in the seam's order.
const std::vector<Op>& AllOps();

// Fault injection, one model for every call: the Nth call (counted from 1) of an operation
// fails once, or fails together with every later call; or the Nth call counted over all
// operations fails once (the sweep).
//
// What a failing call does: a Result or Status carries the error; a bool test (FileExists,
// FolderExists) answers false; ExpandEnvironment returns the text unexpanded; Sleep does not
// advance the clock; WriteLine drops the line; a failing Close still closes the file (as
// CloseHandle gives the handle up); ProcessorAddressWidth answers 32;
// Now answers the start time; AnsiToWide and WideToAnsi answer empty text; EqualIgnoringCase
// answers false; HoldInterruptions
// changes nothing; WriteText drops the text; ErrorText answers ""; UtcNow answers the start time
// and MonotonicMs 0. A thrown fault throws FaultThrown from the call instead.
struct FaultThrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FaultPlan {
 public:
  void FailCall(Op operation, int nth, SysError error, bool fromThenOn = false);
  void FailAlways(Op operation, SysError error) {
    FailCall(operation, 1, std::move(error), true);
  }
  void ThrowAtCall(Op operation, int nth);
  // The Nth call of any operation, counted over all of them, throws FaultThrown.
  void ThrowAtOverallCall(int nth) { throwAtOverall_ = nth; }
  // The Nth call of any operation, counted over all of them, fails once with the error.
  void FailAtOverallCall(int nth, SysError error) {
    failAtOverall_ = nth;
    overallError_ = std::move(error);
  }
  // The operation that FailAtOverallCall made fail, once it has.
  std::optional<Op> OverallFailure() const { return overallFailure_; }
  // Whether a thrown fault has been thrown.
  bool HasThrown() const { return thrown_; }

  // Counts a call of the operation; the error it is to fail with, if any (throws FaultThrown
  // for a thrown fault).
  std::optional<SysError> Enter(Op operation);
  // How often the operation has been called.
  int Calls(Op operation) const;

 private:
  struct Rule {
    int nth;
    bool fromThenOn;
    bool thrown;
    SysError error;
  };
  std::map<Op, std::vector<Rule>> rules_;
  std::map<Op, int> calls_;
  int overall_ = 0;
  std::optional<int> throwAtOverall_;
  std::optional<int> failAtOverall_;
  SysError overallError_;
  std::optional<Op> overallFailure_;
  bool thrown_ = false;
};

// Virtual time in milliseconds since the endpoint was made.
struct VirtualClock {
  std::uint64_t nowMs = 0;
};

// ---------------------------------------------------------------------------------------------
class FakeRegistry : public Registry {
 public:
  explicit FakeRegistry(FaultPlan& faults) : faults_(faults) {}
  // Creates the key (and its parents) in the view and sets a string value in it.
  void SetString(RegistryView view, const std::wstring& key, const std::wstring& name,
                 const std::wstring& value);
  // A value of another type (skipped by string enumeration, not readable as a string).
  void SetNonString(RegistryView view, const std::wstring& key, const std::wstring& name);
  void CreateKey(RegistryView view, const std::wstring& key);
  void DeleteValue(RegistryView view, const std::wstring& key, const std::wstring& name);
  // EnumSubkeys gives the reverse of Windows' order unless told to give Windows' own (names
  // upper-cased, compared code unit by code unit, as OrderedBefore), for logic that reads the
  // installer's data in the order Windows lists it.
  void ListSubkeysInWindowsOrder() { windowsOrder_ = true; }
  // Every ReadString call: key, value name and view.
  struct Read {
    std::wstring key, valueName;
    RegistryView view;
  };
  const std::vector<Read>& Reads() const { return reads_; }

  Result<std::wstring> ReadString(const std::wstring& key, const std::wstring& valueName,
                                  RegistryView view) override;
  Result<std::vector<std::wstring>> EnumSubkeys(const std::wstring& key,
                                                RegistryView view) override;
  Result<std::vector<std::pair<std::wstring, std::wstring>>> EnumStringValues(
      const std::wstring& key, RegistryView view) override;
  Result<std::vector<RegistryValueEntry>> EnumValues(const std::wstring& key,
                                                     RegistryView view) override;
  // Written values keep their type: a number reads back through Number, not as text.
  Status WriteValues(const std::wstring& key, const std::vector<RegistryWrite>& values,
                     RegistryView view) override;
  // The number of a REG_DWORD value that WriteValues wrote, or nothing.
  std::optional<std::uint32_t> Number(RegistryView view, const std::wstring& key,
                                      const std::wstring& name);
  // Whether the key exists in the view.
  bool HasKey(RegistryView view, const std::wstring& key);

 private:
  struct Value {
    std::wstring name;
    bool isString;
    std::wstring data;
    std::optional<std::uint32_t> number = std::nullopt;
  };
  struct Key {
    std::wstring name;  // the last level, as created
    std::vector<Value> values;
  };
  Key* Find(RegistryView view, const std::wstring& key);
  FaultPlan& faults_;
  std::map<std::wstring, Key> keys_[2];  // by view, then lower-cased full key name
  std::vector<Read> reads_;
  bool windowsOrder_ = false;
};

// ---------------------------------------------------------------------------------------------
// What a service does when asked to stop or start.
struct ServiceScript {
  std::uint32_t requestError = 0;  // non-zero: the request is refused with this code
  // Virtual milliseconds from the accepted request until the new state is reached; absent:
  // never reached (the service stays in its pending state).
  std::optional<std::uint32_t> afterMs = 0;
};

class FakeServices : public Services {
 public:
  FakeServices(FaultPlan& faults, VirtualClock& clock) : faults_(faults), clock_(clock) {}
  // Adds or replaces a service (with no scripts: requests take effect at once).
  void AddService(const std::wstring& name, ServiceState state);
  void RemoveService(const std::wstring& name);
  void ScriptStop(const std::wstring& name, ServiceScript script);
  void ScriptStart(const std::wstring& name, ServiceScript script);
  // Puts the service in a pending state (changed by someone else) that becomes `target` after
  // afterMs virtual milliseconds; absent: never.
  void SetPending(const std::wstring& name, ServiceState pending, ServiceState target,
                  std::optional<std::uint32_t> afterMs);
  // The state now (kNotFound for an unknown name).
  ServiceState State(const std::wstring& name);
  struct Request {
    bool stop;
    std::wstring name;
    std::uint64_t atMs;
  };
  const std::vector<Request>& Requests() const { return requests_; }

  Result<ServiceState> QueryState(const std::wstring& name) override;
  Status RequestStop(const std::wstring& name) override;
  Status RequestStart(const std::wstring& name) override;

 private:
  struct Service {
    ServiceState state;
    ServiceScript stop, start;
    std::optional<ServiceState> target;
    std::optional<std::uint64_t> dueMs;
  };
  Service* Find(const std::wstring& name);
  Status Ask(const std::wstring& name, bool stop);
  FaultPlan& faults_;
  VirtualClock& clock_;
  std::map<std::wstring, Service> services_;  // by lower-cased name
  std::vector<Request> requests_;
};

// ---------------------------------------------------------------------------------------------
class FakeInstaller : public Installer {
 public:
  explicit FakeInstaller(FaultPlan& faults) : faults_(faults) {}
  // Products are listed in the order they were added.
  void AddProduct(const std::wstring& code, std::map<std::wstring, std::wstring> properties);
  void RemoveProduct(const std::wstring& code);

  Result<std::vector<std::wstring>> EnumProducts() override;
  Result<std::wstring> ProductInfo(const std::wstring& productCode,
                                   const std::wstring& property) override;

 private:
  FaultPlan& faults_;
  std::vector<std::pair<std::wstring, std::map<std::wstring, std::wstring>>> products_;
};

class FakeUpdateClient : public UpdateClient {
 public:
  explicit FakeUpdateClient(FaultPlan& faults) : faults_(faults) {}
  // What every UpdateNow call answers (success unless set).
  void SetAnswer(Status answer) { answer_ = std::move(answer); }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& Calls() const { return calls_; }

  Status UpdateNow(std::int32_t first, std::int32_t second) override;

 private:
  FaultPlan& faults_;
  Status answer_;
  std::vector<std::pair<std::int32_t, std::int32_t>> calls_;
};

// ---------------------------------------------------------------------------------------------
// Files and folders. Paths are compared without letter case, with "\" or "/" as separator;
// relative paths are taken from the current folder. Creating a file or folder needs its parent
// folder (error 3 otherwise), as on Windows; the Add* helpers create the parents themselves.
class FakeFiles : public Files {
 public:
  explicit FakeFiles(FaultPlan& faults) : faults_(faults) {}
  void SetCurrentFolder(const std::wstring& path) { current_ = path; }
  void AddFolder(const std::wstring& path);
  void AddFile(const std::wstring& path, const std::string& bytes, bool readOnly = false);
  void Remove(const std::wstring& path);  // a file, or a folder with everything in it
  // The file's bytes, or nothing when no file is there.
  std::optional<std::string> Bytes(const std::wstring& path) const;
  bool IsReadOnly(const std::wstring& path) const;
  // Files opened by OpenForWriting or OpenForReading and not yet closed.
  int OpenHandles() const { return static_cast<int>(open_.size()); }
  // A Read gives at most this many bytes however many are asked, as a read of a pipe or of a
  // file on a share may; 0 (at first): as many as asked, up to the end of the file.
  void SetReadPieceBytes(std::size_t bytes) { readPiece_ = bytes; }
  // How often a file was written (WriteBytes, CopyFileTo, OpenForWriting) at the path.
  int Writes(const std::wstring& path) const;
  // Every path a file was written to (WriteBytes, CopyFileTo, OpenForWriting, CopyIntoHeldFolder,
  // a committed pending file), in order, as the path was given.
  const std::vector<std::wstring>& WrittenPaths() const { return writtenPaths_; }
  // Every file below the folder, as paths relative to it, as they were created.
  std::vector<std::wstring> FilesBelow(const std::wstring& folder) const;

  // ---- Links and held folders (link-safe copies). A link is modelled as a folder that is a
  // reparse point with an owner; its contents are what it points to. Folders are owned by
  // Administrators unless set otherwise.
  void AddLink(const std::wstring& path, const std::wstring& ownerSid);
  void SetOwner(const std::wstring& path, const std::wstring& ownerSid);
  // What someone else does to put a link where a folder was (rename it away, create a link under
  // its name): refused, with false, while the folder or anything below it is held open.
  bool SwapForLink(const std::wstring& path, const std::wstring& ownerSid);
  // What someone with write access does to make an empty folder a link (allowed while it is held
  // open, since holding shares writing); false for a folder that is not empty.
  bool MakeLinkInPlace(const std::wstring& path, const std::wstring& ownerSid);
  // A folder (not a file) is at the path; asks nothing of the seam, so no fault applies.
  bool HasFolder(const std::wstring& path) const;
  // Runs at the start of every CopyIntoHeldFolder (between the check and the copy).
  std::function<void()> onCopyIntoHeldFolder;
  // Folders held open now.
  int HeldFolders() const;

  bool FileExists(const std::wstring& path) override;
  bool FolderExists(const std::wstring& path) override;
  Result<std::vector<FolderEntry>> ListFolder(const std::wstring& path) override;
  Status CreateFolder(const std::wstring& path) override;
  Status CopyFileTo(const std::wstring& source, const std::wstring& target,
                    bool overwrite) override;
  Status RemoveFile(const std::wstring& path, bool force) override;
  Result<std::string> ReadBytes(const std::wstring& path) override;
  Status WriteBytes(const std::wstring& path, const std::string& bytes) override;
  Result<std::unique_ptr<WritableFile>> OpenForWriting(const std::wstring& path,
                                                       bool overwrite) override;
  Result<std::unique_ptr<ReadableFile>> OpenForReading(const std::wstring& path) override;
  Result<std::unique_ptr<HeldFolderChain>> HoldFoldersOnTheWay(
      const std::wstring& target) override;
  Status CopyIntoHeldFolder(const std::wstring& source, const std::wstring& target,
                            const HeldFolderChain& held) override;

  // ---- Who wrote what. Every file and folder has an owner (Administrators unless set), a number
  // of names (1 unless set) and may itself be a reparse point (a link: see AddLink for folders).
  // A folder may be one only administrators can write (a protected access list allowing no one
  // else to write): ClaimAdminFolder makes its folders so; others are not, unless set.
  void SetLinkCount(const std::wstring& path, std::uint32_t links);
  void SetReparsePoint(const std::wstring& path, bool reparsePoint);
  void SetAdminOnly(const std::wstring& path, bool adminOnly);
  bool IsAdminOnly(const std::wstring& path) const;
  std::wstring OwnerOf(const std::wstring& path) const;
  // Another account holds the entry open without delete sharing: it cannot be removed (error 32)
  // or renamed, nor anything above it removed.
  void HoldOpenAsAnotherAccount(const std::wstring& path);

  // ---- Fetching product files.
  // Folders claimed so far (ClaimAdminFolder's answers).
  const std::vector<std::wstring>& Claimed() const { return claimed_; }
  // Pending files not yet committed or discarded.
  int PendingOpen() const { return pendingOpen_; }
  // Every committed final path, in order.
  const std::vector<std::wstring>& Commits() const { return commits_; }

  Result<std::unique_ptr<PendingWrite>> CreatePending(const std::wstring& finalPath) override;
  std::wstring FullPath(const std::wstring& path) override;
  // A fresh folder beside an entry that is not adopted is named path + "-" + a counter in
  // sixteen hexadecimal digits, starting at 1.
  Result<std::wstring> ClaimAdminFolder(const std::wstring& path) override;
  Status RemoveTree(const std::wstring& path) override;
  Result<InspectedFile> OpenAndInspect(const std::wstring& path) override;
  Status RemoveFileInHeldFolder(const std::wstring& path, const HeldFolderChain& held,
                                bool force) override;

  // ---- Trusting fetched code (the signature travels in the bytes: SignedBytes below) and the
  // volume's free space: this size less every file's bytes (all files share one volume).
  void SetVolumeBytes(std::uint64_t bytes) { volumeBytes_ = bytes; }
  // The size a listing gives for this file, in place of its bytes' (a sparse file's).
  void SetApparentSize(const std::wstring& path, std::uint64_t bytes);
  Result<std::wstring> TrustedSigner(const std::wstring& path) override;
  Result<std::uint64_t> FreeSpace(const std::wstring& path) override;

  // ---- Files the run creates itself. A file at the name is removed; a folder (or a link), or
  // a read-only file (which DeleteFileW refuses), is renamed aside to the name + ".aside" + n,
  // with everything in it. Then the file is created new.
  Result<std::unique_ptr<WritableFile>> CreateFresh(const std::wstring& path) override;
  // Every path CreateFresh moved something aside from, in order.
  const std::vector<std::wstring>& MovedAside() const { return movedAside_; }

 private:
  std::vector<std::wstring> movedAside_;
  class Pending;
  std::uint64_t volumeBytes_ = std::uint64_t{100} << 30;
  std::set<std::wstring> untrusted_;
  std::set<std::wstring> heldByOthers_;
  std::uint64_t nextFresh_ = 1;
  // Whether the entry at the key, or anything below it, is open (here or by another account).
  bool InUse(const std::wstring& key) const;
  std::vector<std::wstring> claimed_;
  std::vector<std::wstring> commits_;
  int pendingOpen_ = 0;
  int nextPending_ = 1;
  class OpenFile;
  class Held;
  struct OpenEntry {
    std::wstring key;
    std::size_t readAt = 0;
  };
  struct Node {
    std::wstring name;  // the last level, as created
    bool isFolder = false;
    bool readOnly = false;
    std::string bytes;
    bool link = false;
    std::wstring owner = L"S-1-5-32-544";
    std::optional<std::uint64_t> apparentSize = std::nullopt;
    std::uint32_t links = 1;
    bool adminOnly = false;
  };
  std::wstring Key(const std::wstring& path) const;  // full, normalised, lower-cased
  const Node* Find(const std::wstring& key) const;
  // Status of creating a file at the key: parent folder present, not a folder, writable.
  Status CanCreateFile(const std::wstring& key) const;
  // A path with a separator at its end can name a folder only: for anything else there, the
  // error of a file operation on it (ERROR_INVALID_NAME 123).
  Status FileNameAllowed(const std::wstring& path) const;
  void MakeParents(const std::wstring& key, const std::wstring& displayPath);
  FaultPlan& faults_;
  std::wstring current_ = L"C:\\";
  std::map<std::wstring, Node> nodes_;
  std::map<std::wstring, int> writes_;
  std::vector<std::wstring> writtenPaths_;
  std::size_t readPiece_ = 0;
  std::map<std::uintptr_t, OpenEntry> open_;  // handle -> what is open
  std::uintptr_t nextHandle_ = 0x100;
  std::map<std::wstring, int> held_;  // key -> holds
};

// An Authenticode signature as the fake models it: a block after the signed bytes naming the
// signer (the leaf's subject common name), how its chain ends, and a digest of the bytes before
// it. FakeFiles::TrustedSigner gives the signer for intact bytes whose chain is trusted;
// 0x800B0100 without a block, 0x80096010 when the bytes changed after signing, 0x800B0109 for a
// chain to an untrusted root, 0x800B010C for a revoked certificate.
enum class SignatureChain { kTrusted, kUntrustedRoot, kRevoked };
std::string SignedBytes(const std::string& content, const std::wstring& signer,
                        SignatureChain chain = SignatureChain::kTrusted);
// The signed bytes with one byte of the signed content changed.
std::string Tampered(std::string signedBytes);

// ---------------------------------------------------------------------------------------------
class FakeNetwork : public Network {
 public:
  explicit FakeNetwork(FaultPlan& faults) : faults_(faults) {}
  // The answer to a GET of exactly this address.
  void SetAnswer(const std::wstring& url, HttpAnswer answer);
  // Like SetAnswer, but only for these Basic credentials; other credentials, or none, get the
  // refusal (401 "Unauthorized" unless given).
  void SetAnswerWithCredentials(const std::wstring& url, const std::wstring& user,
                                const std::wstring& password, HttpAnswer answer,
                                HttpAnswer refusal = HttpAnswer{401, L"Unauthorized", ""});
  // A GET of this address fails with the error (no answer at all).
  void SetError(const std::wstring& url, SysError error);
  // A GET of this address answers `status` (301, 302, 303, 307 or 308) with `location`, which
  // the fake follows as the real backend does: at most 10 in a row, the credentials only to the
  // origin (scheme, host, port) of the address first asked for, never from https to http (that
  // answer is then the result). Each hop is a request of its own in Requests(), with the
  // credentials that went to it. With a user and password the redirect is given only to them
  // (else the refusal, 401).
  void SetRedirect(const std::wstring& url, std::uint32_t status, const std::wstring& location,
                   const std::wstring& user = L"", const std::wstring& password = L"");
  // The length a session's answer of this address announces, in place of its body's size.
  void SetAnnouncedLength(const std::wstring& url, std::uint64_t length);
  // Addresses with nothing set fail with 0x80072EFD (ERROR_WINHTTP_CANNOT_CONNECT as an HRESULT,
  // as the real backend gives it) "A connection with the server could not be
  // established".
  struct Request {
    std::wstring url, user, password;
  };
  const std::vector<Request>& Requests() const { return requests_; }

  // ---- Sessions. A session's GETs use the same addresses; their requests are recorded in
  // Requests() too, and in SessionRequests(). The body of a 200 answer reaches the sink in
  // pieces of at most this many bytes.
  static constexpr std::size_t kPieceBytes = 4096;
  // The answer of this address stops after `deliveredBytes` of its body: the session's GET then
  // fails with 0x80072EFE, as a connection closed before the announced length does.
  void SetCutShort(const std::wstring& url, std::size_t deliveredBytes);
  int SessionsOpened() const { return sessionsOpened_; }
  const std::vector<Request>& SessionRequests() const { return sessionRequests_; }

  Result<HttpAnswer> Get(const std::wstring& url, const std::wstring& user,
                         const std::wstring& password) override;
  Result<std::unique_ptr<WebSession>> OpenSession() override;

 private:
  class Session;
  std::map<std::wstring, std::size_t> cutShort_;
  int sessionsOpened_ = 0;
  std::vector<Request> sessionRequests_;
  struct Route {
    std::optional<SysError> error;
    std::optional<std::pair<std::wstring, std::wstring>> credentials;
    HttpAnswer answer;
    HttpAnswer refusal;
    std::wstring location;  // a redirect's target
  };
  // Follows the routes from `url` as the backend does; the final route's answer (or error) and
  // the address that gave it. Records every hop.
  struct Followed {
    std::optional<SysError> error;
    HttpAnswer answer;
    std::wstring url;
  };
  Followed Follow(const std::wstring& url, const std::wstring& user, const std::wstring& password,
                  bool session);
  std::map<std::wstring, std::uint64_t> announced_;
  FaultPlan& faults_;
  std::map<std::wstring, Route> routes_;
  std::vector<Request> requests_;
};

// ---------------------------------------------------------------------------------------------
class FakeProcesses : public Processes {
 public:
  explicit FakeProcesses(FaultPlan& faults) : faults_(faults) {}
  // A program that can be started at this full path: its exit code, after this many exit-code
  // polls that answer kStillActive.
  void AddProgram(const std::wstring& applicationPath, std::uint32_t exitCode,
                  int pollsUntilExit = 0);
  struct StartRecord {
    std::wstring applicationPath, commandLine;
    bool asConsoleUser = false;
    std::wstring currentFolder;  // as asked; "" for this program's
  };
  // Who this program runs as, and whether a user is at the console (both false at first).
  void SetRunsAsSystem(bool system) { runsAsSystem_ = system; }
  // The account this program runs as when not as SYSTEM (an administrator's at first).
  void SetRunAccount(const std::wstring& sid) { runAccount_ = sid; }
  static constexpr const wchar_t* kAdminAccount = L"S-1-5-21-1-2-3-500";
  void SetConsoleUser(bool loggedOn) { consoleUser_ = loggedOn; }
  const std::vector<StartRecord>& Starts() const { return starts_; }
  int OpenHandles() const { return static_cast<int>(running_.size()); }

  Result<std::unique_ptr<Process>> Start(const std::wstring& applicationPath,
                                         const std::wstring& commandLine,
                                         const std::wstring& currentFolder) override;
  // Fails with ERROR_PRIVILEGE_NOT_HELD (1314) unless running as SYSTEM, with ERROR_NO_TOKEN
  // (1008) when nobody is at the console.
  Result<std::unique_ptr<Process>> StartAsConsoleUser(const std::wstring& applicationPath,
                                                      const std::wstring& commandLine,
                                                      const std::wstring& currentFolder) override;
  bool RunsAsSystem() override;
  bool ConsoleUserLoggedOn() override;
  // "S-1-5-18" as SYSTEM, else the run account.
  std::wstring RunAccountSid() override;

 private:
  Result<std::unique_ptr<Process>> Launch(const std::wstring& applicationPath);
  std::wstring runAccount_ = kAdminAccount;
  bool runsAsSystem_ = false;
  bool consoleUser_ = false;
  class Running;
  struct Program {
    std::uint32_t exitCode;
    int pollsUntilExit;
  };
  FaultPlan& faults_;
  std::map<std::wstring, Program> programs_;  // by lower-cased path
  std::map<std::uintptr_t, Program> running_;
  std::vector<StartRecord> starts_;
  std::uintptr_t nextHandle_ = 0x500;
};

// ---------------------------------------------------------------------------------------------
class FakeSystem : public System {
 public:
  FakeSystem(FaultPlan& faults, VirtualClock& clock) : faults_(faults), clock_(clock) {}
  void SetEnv(const std::wstring& name, const std::wstring& value);
  void SetSpecialFolder(SpecialFolderId folder, const std::wstring& path);
  void SetAddressWidth(int bits) { addressWidth_ = bits; }
  // The local time at virtual time 0; Now() adds the virtual time that has passed.
  void SetStartTime(LocalTime time) { start_ = time; }
  // The UTC time at virtual time 0 (UtcNow adds the virtual time that has passed, as Now does).
  void SetUtcStartTime(UtcTime time) { utcStart_ = time; }
  // The ANSI code page: Windows-1252 unless a test installs another pair of conversions.
  using AnsiDecoder = std::function<std::wstring(const std::string&)>;
  using AnsiEncoder = std::function<std::string(const std::wstring&)>;
  void SetAnsiCodePage(AnsiDecoder toWide, AnsiEncoder toAnsi) {
    toWide_ = std::move(toWide);
    toAnsi_ = std::move(toAnsi);
  }
  // Console lines written so far, and every sleep asked for.
  const std::vector<std::wstring>& Lines() const { return lines_; }
  const std::vector<std::uint32_t>& Sleeps() const { return sleeps_; }
  // Whether Ctrl+C is held now, and each change asked for, in order.
  bool InterruptionsHeld() const { return held_; }
  const std::vector<bool>& HoldChanges() const { return holdChanges_; }
  // Everything written to standard output, lines with CR LF and texts as they are.
  const std::wstring& Output() const { return output_; }
  // Every write to standard output in order: a line (WriteLine) or a text without a line end.
  struct Write {
    std::wstring text;
    bool line = true;
  };
  const std::vector<Write>& Writes() const { return writes_; }
  // The texts ErrorText gives (a few common errors are there from the start).
  void SetErrorText(std::int32_t number, const std::wstring& text) { errorTexts_[number] = text; }

  std::wstring ExpandEnvironment(const std::wstring& text) override;
  Result<std::wstring> SpecialFolder(SpecialFolderId folder) override;
  int ProcessorAddressWidth() override;
  LocalTime Now() override;
  void Sleep(std::uint32_t milliseconds) override;
  void WriteLine(const std::wstring& text) override;
  std::wstring AnsiToWide(const std::string& bytes) override;
  std::string WideToAnsi(const std::wstring& text) override;
  bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) override;
  void HoldInterruptions(bool hold) override;
  void WriteText(const std::wstring& text) override;
  // The texts of the few errors the logic reports itself (2, 3, 5, 80, 123); "" for others.
  std::wstring ErrorText(std::int32_t number) override;
  UtcTime UtcNow() override;
  // The virtual clock.
  std::uint64_t MonotonicMs() override;

 private:
  UtcTime utcStart_{2012, 9, 9, 19, 5, 3};
  FaultPlan& faults_;
  VirtualClock& clock_;
  std::wstring output_;
  std::map<std::int32_t, std::wstring> errorTexts_ = {
      {2, L"The system cannot find the file specified."},
      {3, L"The system cannot find the path specified."},
      {5, L"Access is denied."},
      {32, L"The process cannot access the file because it is being used by another process."},
      {80, L"The file exists."},
      {123, L"The filename, directory name, or volume label syntax is incorrect."},
      {4395, L"The object manager encountered a reparse point while retrieving an object."}};
  AnsiDecoder toWide_;
  AnsiEncoder toAnsi_;
  std::map<std::wstring, std::wstring> env_;  // by lower-cased name
  std::map<SpecialFolderId, std::wstring> folders_;
  int addressWidth_ = 64;
  LocalTime start_{2012, 9, 9, 21, 5, 3};
  std::vector<std::wstring> lines_;
  std::vector<Write> writes_;
  std::vector<std::uint32_t> sleeps_;
  bool held_ = false;
  std::vector<bool> holdChanges_;
};

// ---------------------------------------------------------------------------------------------
// Volumes and their shadow copies. The files of a shadow copy are files of the fake's Files role
// below its device object ("\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1\Users\..."),
// added with AddSnapshotFile; links in a shadow copy are marked here.
class FakeShadowCopies : public ShadowCopies {
 public:
  FakeShadowCopies(FaultPlan& faults, FakeFiles& files) : faults_(faults), files_(files) {}
  // A volume mounted at mountPoint ("C:\", "D:\", a mounted folder "C:\Mnt\"); a volume
  // that is not local (a network drive) has no volume name.
  void AddVolume(const std::wstring& mountPoint, const std::wstring& volumeName,
                 bool local = true);
  // A shadow copy, listed in the order added.
  void AddShadowCopy(const ShadowCopy& copy) { copies_.push_back(copy); }
  // A file below the shadow copy's device object (its folders are made too).
  void AddSnapshotFile(const ShadowCopy& copy, const std::wstring& pathBelowRoot,
                       const std::string& bytes, std::uint64_t lastWrite = 0);
  // A folder or file of a shadow copy that is a link (a junction, a symbolic link).
  void MarkLink(const ShadowCopy& copy, const std::wstring& pathBelowRoot);
  // Every InspectFile call, as deviceObject + "\\" + pathBelowRoot.
  const std::vector<std::wstring>& Inspected() const { return inspected_; }

  Result<std::vector<ShadowCopy>> List() override;
  // A path below no added mount point fails with ERROR_FILE_NOT_FOUND (2), as the mount-point
  // call does for a drive that has no volume.
  Result<VolumeOfPath> VolumeOf(const std::wstring& path) override;
  Result<SnapshotFile> InspectFile(const std::wstring& deviceObject,
                                   const std::wstring& pathBelowRoot) override;

 private:
  FaultPlan& faults_;
  FakeFiles& files_;
  std::vector<VolumeOfPath> volumes_;
  std::vector<ShadowCopy> copies_;
  std::set<std::wstring> links_;                  // folded full paths
  std::map<std::wstring, std::uint64_t> times_;   // folded full paths
  std::vector<std::wstring> inspected_;
};

// ---------------------------------------------------------------------------------------------
// The whole endpoint. Empty at first: no registry values, services, products, files or
// addresses; no environment variables.
class FakeEndpoint {
 public:
  FakeEndpoint();
  FakeEndpoint(const FakeEndpoint&) = delete;
  FakeEndpoint& operator=(const FakeEndpoint&) = delete;

  Platform& platform() { return platform_; }

  FaultPlan faults;
  VirtualClock clock;
  FakeRegistry registry;
  FakeServices services;
  FakeInstaller installer;
  FakeUpdateClient updateClient;
  FakeFiles files;
  FakeNetwork network;
  FakeProcesses processes;
  FakeSystem system;
  FakeShadowCopies shadowCopies;

 private:
  Platform platform_;
};

// Lower-case form used for the fake's caseless names and comparisons: Latin with Latin-1 and
// Latin Extended-A, Greek, Cyrillic, as the system's comparison that ignores case folds them.
std::wstring FoldCase(const std::wstring& text);

// The order in which NTFS keeps the names of a folder (and the registry, on Windows, its
// subkeys): each name upper-cased as FoldCase pairs the letters, then compared UTF-16 code unit by
// code unit. So "a_" comes after "Alpha" ('_' is above the capitals) and "[x" after "Zulu".
bool OrderedBefore(const std::wstring& a, const std::wstring& b);

}  // namespace repair::fake
