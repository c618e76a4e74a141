// The repair seam's contract: what every implementation of the Files, Registry (reading),
// System, Network and Processes roles, and the Services and Installer roles for unknown names,
// must do alike. The same cases run
// against the in-memory endpoint on the host and against the Win32 backend under Wine; each
// binding supplies the subject they run on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/repair_platform.h"

namespace repair::contract {

// Registry content that the cases read. A binding puts it in place before the cases run:
// the fake through its own setters, the Win32 binding with the registry API (under
// HKEY_LOCAL_MACHINE, in the view given).
struct SeedValue {
  enum class Kind { kString, kExpandString, kNumber };  // REG_SZ, REG_EXPAND_SZ, REG_DWORD
  RegistryView view;
  std::wstring key;   // below HKEY_LOCAL_MACHINE
  std::wstring name;  // "" is the key's default value
  Kind kind;
  std::wstring data;  // unused for a number
};
inline const std::wstring kSeedRoot = L"SOFTWARE\\ZorvanFixContract";
const std::vector<SeedValue>& RegistrySeed();

// An environment variable that the subject has defined, and its value.
inline const std::wstring kVariableName = L"ZF_CONTRACT_VALUE";
inline const std::wstring kVariableValue = L"v\u00e4lue \u4e2d";

class Subject {
 public:
  virtual ~Subject() = default;
  virtual Platform& platform() = 0;
  // The full path of an existing, empty folder that belongs to this subject alone. It is the
  // current folder while the subject lives.
  virtual std::wstring ScratchFolder() = 0;
  // A share, "\\server\share", in which this subject may make a folder named as the scratch
  // folder's last level (and removes it at its end); "" when this run has none.
  virtual std::wstring Share() = 0;
  // Whether a server alone ("\\server") is a folder here. Windows: never. Wine maps the server
  // to a folder of its prefix (dosdevices\unc\server), where the shares are.
  virtual bool ServerAloneIsAFolder() { return false; }
  // Whether this is Windows' API under Wine, which leaves some of Windows' protections to the
  // Unix file system or does not have them: a read-only file can be replaced by a copy where the
  // Unix account may write it anyway (root, as on the build machines), and a folder held open
  // without delete sharing can still be renamed. Windows and the fake: false.
  virtual bool UnderWine() { return false; }
  // Makes an existing file read-only, by means outside the seam.
  virtual void MakeReadOnly(const std::wstring& path) = 0;
  // The address of an HTTP server that serves the routes of kServedRoutes (no "/" at the end),
  // or "" when there is none in this run.
  virtual std::wstring HttpServer() = 0;
  // The address of a second HTTP server (another port of the same host) serving kLandingPath;
  // "" when there is none in this run.
  virtual std::wstring OtherHttpServer() = 0;
  // The folder of the signed samples; "" when this run has none.
  virtual std::wstring SignedSamples() = 0;
  // The name of a running service that stops and starts again on request within a few seconds,
  // and that the cases may stop and start; "" when this run has none.
  virtual std::wstring StoppableService() = 0;
  // The full path of a program that, started with kExitingCommandLine, ends with exit code 1603.
  virtual std::wstring ExitingProgram() = 0;
  // Moves an existing folder away (renames it), by means outside the seam, as someone preparing
  // to put a link in its place would; true when it moved.
  virtual bool MoveFolderAway(const std::wstring& path) = 0;
  // Gives an existing file a second name (a hard link), by means outside the seam; true when
  // it was made.
  virtual bool MakeHardLink(const std::wstring& existing, const std::wstring& link) = 0;
};

inline const std::wstring kExitingCommandLine = L"cmd.exe /c exit 1603";

// What the contract's HTTP server answers: the path, the Basic credentials it asks for ("" for
// none), the answer with them and the answer without (or with wrong ones).
struct ServedRoute {
  std::wstring path;
  std::wstring user, password;
  HttpAnswer answer;
  HttpAnswer refusal;
};
const std::vector<ServedRoute>& ServedRoutes();

// A route whose answer announces kCutShortAnnounced bytes and closes the connection after
// fewer.
inline const std::wstring kCutShortPath = L"/cut-short.bin";
inline constexpr std::size_t kCutShortAnnounced = 100000;
inline constexpr std::size_t kCutShortDelivered = 10000;

// Credentials stay with their origin: kMovedPath on HttpServer() asks for the "/private/"
// login and, given it, redirects (302) to kLandingPath on OtherHttpServer() (another port),
// which asks for the same login and answers 200 "granted" only with it.
inline const std::wstring kMovedPath = L"/private/moved";
inline const std::wstring kLandingPath = L"/private/landing";

// Signed files for the trust check, in the folder SignedSamples() gives: "maker.dll" and
// "maker.msi" signed by kSampleMaker, "stranger.dll" signed by kSampleStranger, "tampered.dll"
// (maker.dll with a byte of its image changed), "unsigned.dll" and "unsigned.msi".
inline const std::wstring kSampleMaker = L"Zorvan";
inline const std::wstring kSampleStranger = L"Stranger Tools";

// Provided by each binding: a fresh subject for one case, with the registry seed and the
// environment variable in place.
std::unique_ptr<Subject> MakeSubject();

// Every case starts from a fresh subject.
class SeamContract : public ::testing::Test {
 protected:
  SeamContract() : subject_(MakeSubject()) {}
  Platform& platform() { return subject_->platform(); }
  Files& files() { return platform().files; }
  Registry& registry() { return platform().registry; }
  System& system() { return platform().system; }
  Subject& subject() { return *subject_; }
  // A path in the scratch folder.
  std::wstring Path(const std::wstring& relative) {
    return subject_->ScratchFolder() + L"\\" + relative;
  }
  void MakeReadOnly(const std::wstring& path) { subject_->MakeReadOnly(path); }
  // The process's exit code once it has ended, polled every 50 ms for up to 30 s; kStillActive
  // when it has not ended by then or when asking failed (a test failure of its own).
  std::uint32_t WaitForExit(Process& process);

 private:
  std::unique_ptr<Subject> subject_;
};

// gtest prints wide strings in its messages; these give readable failure output for results.
std::string Describe(const SysError& error);

}  // namespace repair::contract
