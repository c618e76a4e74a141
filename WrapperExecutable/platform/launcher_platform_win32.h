// Win32 only: the launcher's seam forwarded to the real system calls, one function per
// operation in the order of launcher_platform.h.
#pragma once

#include <windows.h>

#include "platform/launcher_platform.h"

namespace launcher {

class Win32Platform final : public Platform {
 public:
  // `instance` is the executable's own module: its icons and the window class belong to it.
  explicit Win32Platform(HINSTANCE instance) : instance_(instance) {}
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  bool SplitCommandLine(std::vector<std::wstring>* arguments) override;
  bool QueryDisplay(DisplayFacts* facts) override;
  InstanceMutex CreateInstanceMutex(const std::wstring& name) override;
  IconRef LoadOwnIcon(int id, IconSize size) override;

  ResourceRef FindFileResource(int id) override;
  LoadedResource LoadResource(ResourceRef resource) override;
  std::uint32_t ResourceSize(ResourceRef resource) override;
  const unsigned char* LockResource(LoadedResource loaded) override;

  FileRef OpenFile(const std::string& name, FileMode mode) override;
  bool WriteFile(FileRef file, const void* data, std::uint32_t size,
                 std::uint32_t* written) override;
  bool ReadFile(FileRef file, void* buffer, std::uint32_t size, std::uint32_t* read) override;
  bool CloseFile(FileRef file) override;

  EntryRef OpenEntry(EntryRef parent, const std::wstring& name, EntryAccess access,
                     EntryInfo* info) override;
  std::uint32_t PathAttributes(const std::wstring& path) override;
  bool ReadEntries(EntryRef directory, std::vector<FindEntry>* entries) override;
  bool EntryOwner(EntryRef entry, std::wstring* sid) override;
  bool MarkForRemoval(EntryRef entry, Removal removal) override;
  bool CloseEntry(EntryRef entry) override;
  bool MakeDirectory(const std::string& path, SecurityRef security) override;
  EntryRef MakeDirectoryInside(EntryRef parent, const std::wstring& name, SecurityRef security,
                               EntryInfo* info) override;
  bool ChangeDirectory(const std::wstring& path) override;
  bool ChangeDirectoryNarrow(const std::string& path) override;
  std::uint32_t TempPath(std::uint32_t capacity, std::wstring* path) override;

  std::uint32_t LastError() override;
  std::uint32_t SystemDirectory(std::uint32_t capacity, std::wstring* path) override;

  bool StartProgram(const std::wstring& application, const std::wstring& commandLine,
                    const std::wstring& directory, bool hidden, ProcessRef* process) override;
  void WaitForProcess(ProcessRef process) override;
  bool GetExitCode(ProcessRef process, std::uint32_t* exitCode) override;
  bool CloseProcess(ProcessRef process) override;

  bool CreateMainWindow(const std::wstring& windowClass, const std::wstring& title) override;
  void PostWindowIcon(IconSize size, IconRef icon) override;
  void SetProgressRange(std::int32_t low, std::int32_t high) override;
  void HideMainWindow() override;
  void PostProgress() override;
  void PostDone() override;
  void ShowMessageBox(const std::wstring& text, const std::wstring& caption,
                      BoxIcon icon) override;

  bool StartWorker(std::function<std::uint32_t()> work) override;
  void RunMessageLoop() override;
  void WaitForWorker() override;

  UtcTime UtcNow() override;
  void Pause(std::uint32_t milliseconds) override;

  bool QueryToken(TokenFacts* facts) override;
  SecurityRef BuildWorkDirSecurity(WorkDirAccess access) override;

 private:
  HINSTANCE instance_;
  // The main window and its bar once CreateMainWindow succeeded; null before (and in silent
  // mode), which makes the window operations do nothing. Set before the worker starts.
  HWND mainWindow_ = nullptr;
  HWND progressBar_ = nullptr;
  // Set when the large icon's image could not be made: the small one is then not set either.
  bool skipSmallIcon_ = false;
  // What the worker thread runs; kept here because the thread gets no parameter.
  std::function<std::uint32_t()> work_;
  // The worker thread, kept so that the entry routine can wait for its end.
  HANDLE worker_ = nullptr;
  // The work directory's security attributes; the descriptor and its DACL stay allocated until
  // the process ends.
  SECURITY_ATTRIBUTES workDirSecurity_{};
};

}  // namespace launcher
