// The Win32 backend of the repair program's seam: one class per role, each forwarding to the real
// API (registry, Service Control Manager, Windows Installer, COM, files, WinHTTP, processes, the
// rest of the system), and `Win32Platform`, which owns one of each. Windows only; each role is
// implemented in its own <role>_win32.cpp beside this header, and the Win32 types stay there
// (win32_support.h is the one header here that includes <windows.h>).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/repair_platform.h"

namespace repair {

class Win32Registry final : public Registry {
 public:
  Result<std::wstring> ReadString(const std::wstring& key, const std::wstring& valueName,
                                  RegistryView view) override;
  Result<std::vector<std::wstring>> EnumSubkeys(const std::wstring& key,
                                                RegistryView view) override;
  Result<std::vector<std::pair<std::wstring, std::wstring>>> EnumStringValues(
      const std::wstring& key, RegistryView view) override;
  Result<std::vector<RegistryValueEntry>> EnumValues(const std::wstring& key,
                                                     RegistryView view) override;
  Status WriteValues(const std::wstring& key, const std::vector<RegistryWrite>& values,
                     RegistryView view) override;
};

class Win32Services final : public Services {
 public:
  Result<ServiceState> QueryState(const std::wstring& name) override;
  Status RequestStop(const std::wstring& name) override;
  Status RequestStart(const std::wstring& name) override;
};

// msi.dll is loaded from the system directory on first use and stays loaded.
class Win32Installer final : public Installer {
 public:
  Win32Installer();
  ~Win32Installer() override;
  Win32Installer(const Win32Installer&) = delete;
  Win32Installer& operator=(const Win32Installer&) = delete;

  Result<std::vector<std::wstring>> EnumProducts() override;
  Result<std::wstring> ProductInfo(const std::wstring& productCode,
                                   const std::wstring& property) override;

 private:
  struct Library;
  std::unique_ptr<Library> library_;
};

class Win32UpdateClient final : public UpdateClient {
 public:
  Status UpdateNow(std::int32_t first, std::int32_t second) override;
};

class Win32Files final : public Files {
 public:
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
  Result<InspectedFile> OpenAndInspect(const std::wstring& path) override;
  Status RemoveFileInHeldFolder(const std::wstring& path, const HeldFolderChain& held,
                                bool force) override;

  // Fetched product files (cache_files_win32.cpp).
  Result<std::unique_ptr<PendingWrite>> CreatePending(const std::wstring& finalPath) override;
  std::wstring FullPath(const std::wstring& path) override;
  // Trusting fetched code, free space (code_trust_win32.cpp).
  Result<std::wstring> TrustedSigner(const std::wstring& path) override;
  Result<std::uint64_t> FreeSpace(const std::wstring& path) override;
  Result<std::wstring> ClaimAdminFolder(const std::wstring& path) override;
  Status RemoveTree(const std::wstring& path) override;
  Result<std::unique_ptr<WritableFile>> CreateFresh(const std::wstring& path) override;
};

// winhttp.dll is loaded from the system directory on first use and stays loaded; one session
// serves every request of this object, so connections to a server are kept alive between them.
class Win32Network final : public Network {
 public:
  Win32Network();
  ~Win32Network() override;
  Win32Network(const Win32Network&) = delete;
  Win32Network& operator=(const Win32Network&) = delete;

  Result<HttpAnswer> Get(const std::wstring& url, const std::wstring& user,
                         const std::wstring& password) override;
  Result<std::unique_ptr<WebSession>> OpenSession() override;

 private:
  class Session;
  struct Library;
  std::unique_ptr<Library> library_;
};

class Win32Processes final : public Processes {
 public:
  Result<std::unique_ptr<Process>> Start(const std::wstring& applicationPath,
                                         const std::wstring& commandLine,
                                         const std::wstring& currentFolder) override;
  // The tray monitor's session.
  Result<std::unique_ptr<Process>> StartAsConsoleUser(const std::wstring& applicationPath,
                                                      const std::wstring& commandLine,
                                                      const std::wstring& currentFolder) override;
  bool RunsAsSystem() override;
  bool ConsoleUserLoggedOn() override;
  std::wstring RunAccountSid() override;
};

class Win32System final : public System {
 public:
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
  std::wstring ErrorText(std::int32_t number) override;
  UtcTime UtcNow() override;
  std::uint64_t MonotonicMs() override;

 private:
  void Write(const std::wstring& text);  // to standard output, as it is
  enum class Output { kUnknown, kNone, kConsole, kBytes };
  Output output_ = Output::kUnknown;  // chosen at the first line, from standard output's kind
};

// WMI through COM, the volume calls, files in shadow copies (shadow_copies_win32.cpp).
class Win32ShadowCopies final : public ShadowCopies {
 public:
  Result<std::vector<ShadowCopy>> List() override;
  Result<VolumeOfPath> VolumeOf(const std::wstring& path) override;
  Result<SnapshotFile> InspectFile(const std::wstring& deviceObject,
                                   const std::wstring& pathBelowRoot) override;
};

// The whole Win32 endpoint, as the entry routine hands it to the repair logic.
class Win32Platform {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  Platform& platform() { return platform_; }

 private:
  Win32Registry registry_;
  Win32Services services_;
  Win32Installer installer_;
  Win32UpdateClient updateClient_;
  Win32Files files_;
  Win32Network network_;
  Win32Processes processes_;
  Win32System system_;
  Win32ShadowCopies shadowCopies_;
  Platform platform_{registry_, services_,  installer_, updateClient_, files_,
                     network_,  processes_, system_,    shadowCopies_};
};

}  // namespace repair
