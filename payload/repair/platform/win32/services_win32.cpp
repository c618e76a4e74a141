// Win32 only: the Services role, through the Service Control Manager.
#include "platform/win32/win32_support.h"

#include <utility>

namespace repair {
namespace {

// Opens the service with the given rights; *error is its Win32 error when that fails.
ScopedService OpenNamedService(const std::wstring& name, DWORD rights, DWORD* error) {
  // Only SC_MANAGER_CONNECT is asked of the manager, and the real rights are requested on the
  // service itself. On any failure the returned handle is empty and *error holds the Win32 error,
  // so callers test the handle and then read the code.
  ScopedService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    *error = ::GetLastError();
    return {};
  }
  ScopedService service(::OpenServiceW(manager.get(), name.c_str(), rights));
  if (!service) *error = ::GetLastError();
  return service;
}

}  // namespace

Result<ServiceState> Win32Services::QueryState(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_QUERY_STATUS, &error);
  if (!service) {
    // A missing service is not treated as a failure: it becomes kNotFound, so callers can tell an
    // absent service from one they could not ask about. Any other open error, such as access
    // denied, is passed on as a failure.
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      return Result<ServiceState>::Of(ServiceState::kNotFound);
    return FailResult<ServiceState>(error);
  }
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // SC_STATUS_PROCESS_INFO fills a SERVICE_STATUS_PROCESS, of which only dwCurrentState is read.
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
    return FailResult<ServiceState>(::GetLastError());
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED: return Result<ServiceState>::Of(ServiceState::kStopped);
    case SERVICE_START_PENDING: return Result<ServiceState>::Of(ServiceState::kStartPending);
    case SERVICE_STOP_PENDING: return Result<ServiceState>::Of(ServiceState::kStopPending);
    case SERVICE_RUNNING: return Result<ServiceState>::Of(ServiceState::kRunning);
    case SERVICE_CONTINUE_PENDING: return Result<ServiceState>::Of(ServiceState::kContinuePending);
    case SERVICE_PAUSE_PENDING: return Result<ServiceState>::Of(ServiceState::kPausePending);
    case SERVICE_PAUSED: return Result<ServiceState>::Of(ServiceState::kPaused);
    // A state outside the seven known ones is reported as ERROR_INVALID_DATA rather than mapped to
    // a nearby state.
    default: return FailResult<ServiceState>(ERROR_INVALID_DATA);
  }
}

Status Win32Services::RequestStop(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_STOP, &error);
  if (!service) return FailStatus(error);
  SERVICE_STATUS status{};
  // ControlService only delivers the stop request. Success means the service accepted it, not that
  // it has stopped, so a later QueryState may still report kStopPending.
  return ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)
             ? Status::Ok()
             : FailStatus(::GetLastError());
}

Status Win32Services::RequestStart(const std::wstring& name) {
  DWORD error = 0;
  ScopedService service = OpenNamedService(name, SERVICE_START, &error);
  if (!service) return FailStatus(error);
  // StartServiceW is given no start arguments and returns once the start is requested, so the
  // service may still be kStartPending afterwards.
  return ::StartServiceW(service.get(), 0, nullptr) ? Status::Ok() : FailStatus(::GetLastError());
}

}  // namespace repair
