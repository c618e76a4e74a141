// The launcher's tar passes on a copy of a prepared in-memory machine, watched.
#include "launcher_run.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "check.h"
#include "extraction/tar_passes.h"
#include "extraction/work_directory.h"
#include "shell/run_log.h"

namespace fuzzing {
namespace {

using launcher::fake::FakeLauncherMachine;
using launcher::fake::Op;

const std::wstring kTemp = FakeLauncherMachine::kDefaultTempPath;
const std::wstring kWorkDir = kTemp + L"zorvan_temp\\";

// Files outside the work directory that a climbing name would reach.
const std::pair<std::wstring, std::string> kDecoys[] = {
    {kTemp + L"victim.txt", "outside"},
    {kTemp + L"zorvan_temp.txt", "beside"},
    {L"C:\\Windows\\System32\\version.dll", "system"},
};

wchar_t LowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool StartsWithFolded(const std::wstring& text, const std::wstring& start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(start[i])) return false;
  }
  return true;
}

// A path component that Windows would not take as the plain name it looks like: dots and spaces
// only with two dots or more (Windows strips trailing dots and spaces, so it may climb), a ':'
// (a drive or a stream), or a device.
bool IsMisreadComponent(const std::wstring& component) {
  if (component.find(L':') != std::wstring::npos) return true;
  if (component.find_first_not_of(L". ") == std::wstring::npos &&
      std::count(component.begin(), component.end(), L'.') >= 2) {
    return true;
  }
  std::wstring stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (stem == device) return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
    const wchar_t n = stem[3];
    return (n >= L'0' && n <= L'9') || n == 0xB9 || n == 0xB2 || n == 0xB3;
  }
  return false;
}

struct Prepared {
  Prepared() : state(machine) {
    for (const auto& [path, data] : kDecoys) machine.AddFile(path, data);
    machine.AddDirectory(kTemp + L"other");
    std::wstring tempPath;
    if (launcher::EnterTempDirectory(machine, &tempPath) != 0 ||
        launcher::OpenRunLog(state) == launcher::kInvalidHandle ||
        launcher::BuildWorkDirSecurity(state) != 0 || launcher::PrepareWorkDirectory(state, tempPath) != 0) {
      std::abort();
    }
    runLog = kTemp + launcher::fake::Widen(launcher::RunLogFileName(machine.clock));
    prefix = launcher::RunLogPrefix(machine.clock);
    outside = Outside(machine);
  }
  // Every path outside the work directory but the run log.
  std::vector<std::wstring> Outside(const FakeLauncherMachine& m) const {
    std::vector<std::wstring> paths;
    for (const std::wstring& path : m.AllPaths()) {
      if (!StartsWithFolded(path, kWorkDir) && path != runLog) paths.push_back(path);
    }
    return paths;
  }

  FakeLauncherMachine machine;
  launcher::LauncherState state;
  std::wstring runLog;
  std::string prefix;
  std::vector<std::wstring> outside;
};

// Built once: making a machine through the seam costs more than a whole run.
const Prepared& ThePrepared() {
  static const Prepared prepared;
  return prepared;
}

}  // namespace

LauncherRun::LauncherRun() : machine(ThePrepared().machine) {
  state.silentMode = true;
  state.runLogFile = ThePrepared().state.runLogFile;
  state.workDirSecurity = ThePrepared().state.workDirSecurity;
  state.hooks.inflateAllocator = {&LauncherRun::Alloc, &LauncherRun::Release, this};
  machine.onCall = [this](const launcher::fake::Call& call) { Watch(call); };
}

void* LauncherRun::Alloc(void* opaque, unsigned items, unsigned size) {
  ++static_cast<LauncherRun*>(opaque)->liveAllocations_;
  return std::calloc(items, size);
}

void LauncherRun::Release(void* opaque, void* address) {
  --static_cast<LauncherRun*>(opaque)->liveAllocations_;
  std::free(address);
}

void LauncherRun::Watch(const launcher::fake::Call& call) {
  switch (call.op) {
    case Op::kOpenFile:
    case Op::kWriteFile:
    case Op::kReadFile:
    case Op::kMakeDirectory:
    case Op::kOpenEntry:
    case Op::kMarkForRemoval:
      break;
    default:
      return;
  }
  if (call.op == Op::kWriteFile && call.path == ThePrepared().runLog) {
    logWrites_.push_back(call.data);
    return;
  }
  if (call.path.empty()) return;  // a name the machine cannot resolve: the call fails
  // The work directory itself (a name such as "."): it exists, so nothing can be made there.
  if (call.path.size() + 1 == kWorkDir.size() && StartsWithFolded(call.path + L"\\", kWorkDir)) {
    return;
  }
  if (!StartsWithFolded(call.path, kWorkDir)) Violation("access outside", Ascii(call.path));
  std::size_t start = kWorkDir.size();
  while (start <= call.path.size()) {
    std::size_t end = call.path.find(L'\\', start);
    if (end == std::wstring::npos) end = call.path.size();
    if (IsMisreadComponent(call.path.substr(start, end - start))) {
      Violation("name Windows reads otherwise", Ascii(call.path));
    }
    start = end + 1;
  }
}

std::uint32_t LauncherRun::Extract(const std::string& archive, std::vector<std::string>* lines) {
  return Pass(true, archive, lines);
}

std::uint32_t LauncherRun::Verify(const std::string& archive, std::vector<std::string>* lines) {
  return Pass(false, archive, lines);
}

std::uint32_t LauncherRun::Pass(bool extract, const std::string& archive,
                                std::vector<std::string>* lines) {
  const launcher::PayloadView view{reinterpret_cast<const unsigned char*>(archive.data()),
                                   static_cast<std::uint32_t>(archive.size())};
  logWrites_.clear();
  const std::uint32_t code = extract ? launcher::ExtractPass(state, stream_, view)
                                     : launcher::VerifyPass(state, stream_, view);
  if (liveAllocations_ != 0) Violation("inflate state left after a pass");
  // Each run-log line is three writes: prefix, text, line end.
  if (logWrites_.size() % 3 != 0) Violation("run-log line written in part");
  lines->clear();
  for (std::size_t i = 0; i < logWrites_.size(); i += 3) {
    if (logWrites_[i] != ThePrepared().prefix || logWrites_[i + 2] != "\r\n") {
      Violation("malformed run-log line");
    }
    lines->push_back(logWrites_[i + 1]);
  }
  return code;
}

void LauncherRun::CheckAfterwards() {
  machine.onCall = nullptr;
  // The run log and the work directory, held since its preparation, stay open; nothing else.
  if (machine.OpenHandleCount() != ThePrepared().machine.OpenHandleCount()) {
    Violation("handle left open");
  }
  if (ThePrepared().Outside(machine) != ThePrepared().outside) {
    Violation("created or removed outside the work directory");
  }
  for (const auto& [path, data] : kDecoys) {
    if (machine.FileData(path) != data) Violation("changed outside", Ascii(path));
  }
}

std::optional<std::string> LauncherRun::WorkFile(const std::string& memberName) const {
  return machine.FileData(kWorkDir + launcher::fake::Widen(memberName));
}

}  // namespace fuzzing
