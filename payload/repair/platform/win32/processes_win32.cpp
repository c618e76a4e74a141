// Win32 only: the Processes role, and the started process it hands out.
#include "platform/win32/win32_support.h"

#include <utility>
#include <vector>

namespace repair {
namespace {

class Win32Process final : public Process {
 public:
  explicit Win32Process(HANDLE process) : process_(process) {}
  Result<std::uint32_t> ExitCode() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
      return FailResult<std::uint32_t>(::GetLastError());
    return Result<std::uint32_t>::Of(code);
  }

 private:
  ScopedKernelObject process_;
};

}  // namespace

Result<std::unique_ptr<Process>> Win32Processes::Start(const std::wstring& applicationPath,
                                                       const std::wstring& commandLine) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');  // CreateProcessW may write into the command line
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is always named in full: no search along a path that begins with the work
  // directory.
  if (!::CreateProcessW(applicationPath.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
    return FailResult<std::unique_ptr<Process>>(::GetLastError());
  ::CloseHandle(process.hThread);
  return Result<std::unique_ptr<Process>>::Of(std::make_unique<Win32Process>(process.hProcess));
}

}  // namespace repair
