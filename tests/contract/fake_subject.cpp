// The contract's subject on the host: the in-memory endpoint, seeded as the cases expect, with
// the special folders where a 64-bit system keeps them, a share, the served HTTP routes and a
// program that ends with 1603.
#include "fake_endpoint.h"
#include "seam_contract.h"

namespace repair::contract {
namespace {

// Subject backed by an in-memory endpoint: the constructor seeds every role once, and the
// overrides hand back the fixed names below, so each path a case is given already exists in that
// endpoint.
class FakeSubject : public Subject {
 public:
  // Where one step uses what another made, the maker comes first: folders are added before they
  // are made current, and the landing route reuses the last served route's credentials.
  FakeSubject() {
    // Held to Windows' listing order; the unit tests' default, the reverse of it, is not.
    endpoint_.registry.ListSubkeysInWindowsOrder();
    // Number values go in through SetNonString with no data; every other kind is written as a
    // string with its data.
    for (const SeedValue& value : RegistrySeed()) {
      if (value.kind == SeedValue::Kind::kNumber)
        endpoint_.registry.SetNonString(value.view, value.key, value.name);
      else
        endpoint_.registry.SetString(value.view, value.key, value.name, value.data);
    }
    endpoint_.system.SetEnv(kVariableName, kVariableValue);
    const std::pair<SpecialFolderId, const wchar_t*> folders[] = {
        {SpecialFolderId::kCommonAppData, L"C:\\ProgramData"},
        {SpecialFolderId::kSystem, L"C:\\Windows\\system32"},
        {SpecialFolderId::kSystemX86, L"C:\\Windows\\SysWOW64"}};
    // Each special folder is both registered and created, so a path the system role reports is
    // also a folder the files role finds.
    for (const auto& [id, path] : folders) {
      endpoint_.system.SetSpecialFolder(id, path);
      endpoint_.files.AddFolder(path);
    }
    endpoint_.files.AddFolder(kScratch);
    // The shadow-copy volume is keyed by the scratch folder's first three characters, its drive
    // root C:\.
    endpoint_.shadowCopies.AddVolume(kScratch.substr(0, 3),
                                     L"\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\");
    // Made current only after it exists; relative paths in the contract resolve against this
    // folder.
    endpoint_.files.SetCurrentFolder(kScratch);
    endpoint_.files.AddFolder(kShare);
    for (const ServedRoute& route : ServedRoutes()) {
      // A route with no user answers anyone; one with a user answers only those credentials and
      // gives its refusal otherwise.
      if (route.user.empty())
        endpoint_.network.SetAnswer(kServer + route.path, route.answer);
      else
        endpoint_.network.SetAnswerWithCredentials(kServer + route.path, route.user,
                                                   route.password, route.answer, route.refusal);
    }
    // Its exit code is the 1603 that the console-start case waits for.
    endpoint_.processes.AddProgram(kProgram, 1603, /*pollsUntilExit=*/2);
    // As a deployment tool runs it: SYSTEM, with a user at the console (Wine, too, lets any
    // process start a program with the console user's token).
    endpoint_.processes.SetRunsAsSystem(true);
    endpoint_.processes.SetConsoleUser(true);
    endpoint_.services.AddService(kService, ServiceState::kRunning);
    endpoint_.services.ScriptStop(kService, {0, 700});
    endpoint_.services.ScriptStart(kService, {0, 300});
    // The announced body is kCutShortAnnounced bytes of 'c', but only kCutShortDelivered of them
    // are delivered, so a reader sees the transfer end early.
    endpoint_.network.SetAnswer(kServer + kCutShortPath,
                                HttpAnswer{200, L"OK", std::string(kCutShortAnnounced, 'c')});
    endpoint_.network.SetCutShort(kServer + kCutShortPath, kCutShortDelivered);
    // back() needs ServedRoutes() to be non-empty; the redirect and its landing route both take
    // this last route's credentials.
    const ServedRoute& login = ServedRoutes().back();
    endpoint_.network.SetRedirect(kServer + kMovedPath, 302, kOther + kLandingPath, login.user,
                                  login.password);
    endpoint_.network.SetAnswerWithCredentials(kOther + kLandingPath, login.user, login.password,
                                               login.answer, login.refusal);
    // The tampered sample is derived from the maker-signed image, and the unsigned samples are the
    // same bytes with no signature applied.
    const std::string image = "MZ\x90 sample image";
    const std::string maker = fake::SignedBytes(image, kSampleMaker);
    endpoint_.files.AddFile(kSamples + L"\\maker.dll", maker);
    endpoint_.files.AddFile(kSamples + L"\\maker.msi", fake::SignedBytes("package", kSampleMaker));
    endpoint_.files.AddFile(kSamples + L"\\stranger.dll", fake::SignedBytes(image, kSampleStranger));
    endpoint_.files.AddFile(kSamples + L"\\tampered.dll", fake::Tampered(maker));
    endpoint_.files.AddFile(kSamples + L"\\unsigned.dll", image);
    endpoint_.files.AddFile(kSamples + L"\\unsigned.msi", "package");
  }
  Platform& platform() override { return endpoint_.platform(); }
  std::wstring ScratchFolder() override { return kScratch; }
  // Re-adds the file with its current bytes and the read-only flag; a path with no file becomes an
  // empty read-only file.
  void MakeReadOnly(const std::wstring& path) override {
    endpoint_.files.AddFile(path, endpoint_.files.Bytes(path).value_or(""), true);
  }
  std::wstring Share() override { return kShare; }
  std::wstring StoppableService() override { return kService; }
  std::wstring HttpServer() override { return kServer; }
  std::wstring OtherHttpServer() override { return kOther; }
  std::wstring SignedSamples() override { return kSamples; }
  std::wstring ExitingProgram() override { return kProgram; }
  // Fails when the existing name has no file or the link name already has one; otherwise the link
  // gets the same bytes and both names report a link count of 2, even if the existing file already
  // had more names.
  bool MakeHardLink(const std::wstring& existing, const std::wstring& link) override {
    const std::optional<std::string> bytes = endpoint_.files.Bytes(existing);
    if (!bytes || endpoint_.files.Bytes(link)) return false;
    endpoint_.files.AddFile(link, *bytes);
    endpoint_.files.SetLinkCount(existing, 2);
    endpoint_.files.SetLinkCount(link, 2);
    return true;
  }
  bool MoveFolderAway(const std::wstring& path) override {
    // False when SwapForLink refuses, which the held-copy case expects while the folder is held;
    // only on success is the path removed.
    if (!endpoint_.files.SwapForLink(path, L"S-1-5-21-1-2-3-1001")) return false;
    endpoint_.files.Remove(path);
    return true;
  }

 private:
  static inline const std::wstring kScratch = L"C:\\Users\\Tester\\Temp\\contract";
  static inline const std::wstring kService = L"ZfContractService";
  static inline const std::wstring kShare = L"\\\\zfcontract\\share";
  static inline const std::wstring kServer = L"http://127.0.0.1:8089";
  static inline const std::wstring kOther = L"http://127.0.0.1:8090";
  static inline const std::wstring kSamples = L"C:\\Users\\Tester\\signed";
  static inline const std::wstring kProgram = L"C:\\Windows\\system32\\cmd.exe";
  fake::FakeEndpoint endpoint_;
};

}  // namespace

std::unique_ptr<Subject> MakeSubject() { return std::make_unique<FakeSubject>(); }

}  // namespace repair::contract
