// The launcher on the in-memory machine.
#include "launcher_rig.h"

#include <cstdlib>

#include "extraction/work_directory.h"
#include "fakes/launcher/fake_launcher_machine.h"

namespace launcher::testing {

// Counts every call; the call whose number equals failAt returns null and is not counted as live,
// so with failAt 3 the third call fails and live stays at 2; failAt 0 never matches because calls
// is at least 1.
void* CountingAllocator::Alloc(void* opaque, unsigned items, unsigned size) {
  auto* self = static_cast<CountingAllocator*>(opaque);
  if (++self->calls == self->failAt) return nullptr;
  ++self->live;
  return std::calloc(items, size);
}

// Every release lowers live, so live returns to 0 only if each successful allocation is released.
void CountingAllocator::Release(void* opaque, void* address) {
  auto* self = static_cast<CountingAllocator*>(opaque);
  --self->live;
  std::free(address);
}

// For example, {"a"} gives kPrefix followed by "a\r\n".
std::string LogText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += kPrefix + line + "\r\n";
  return text;
}

// Each character at or above 128 becomes one '?', so the length is kept.
std::string Narrow(const std::wstring& wide) {
  std::string text;
  for (wchar_t c : wide) text += c < 128 ? static_cast<char>(c) : '?';
  return text;
}

TarBuilder CarriedMembers() {
  TarBuilder tar;
  tar.Member("Mendrel.vbs", std::string("\xff\xfe") + Noise(1500, 7))
      .Member("go.bat", "Mendrel.exe /halvern:true > \"../Zorvan Fix Script Log.txt\"\r\n")
      .Member("Readme.txt", "Read me.\r\n")
      .PadToRecord();
  return tar;
}

// A silent run has no main window; inflate allocations go through the counting allocator.
Rig::Rig(bool silent) {
  state.silentMode = silent;
  machine.hasMainWindow = !silent;
  state.hooks.inflateAllocator = {&CountingAllocator::Alloc, &CountingAllocator::Release,
                                  &allocator};
}

// The checksum resource is computed from the same archive bytes, so an installed payload always
// matches it.
void Rig::Install(const std::string& archive) {
  machine.SetResource(kPayloadResource, archive);
  machine.SetResource(kChecksumResource, ChecksumBytes(archive));
}

// The steps run in the entry routine's order, and their results are ignored here.
void Rig::Launch() {
  std::wstring tempPath;
  (void)EnterTempDirectory(machine, &tempPath);
  (void)OpenRunLog(state);
  (void)BuildWorkDirSecurity(state);
}

std::uint32_t Rig::Run() {
  Launch();
  return RunSequence(state);
}

std::string Rig::Log() const { return machine.FileData(kRunLogPath).value_or("<no run log>"); }

std::string Rig::WorkFile(const std::string& name) const {
  return machine.FileData(std::wstring(kWorkDir) + L"\\" + fake::Widen(name))
      .value_or("<missing>");
}

}  // namespace launcher::testing

namespace launcher::testing {

// A folder that cannot be opened gives the machine's last error; once opened, the folder is closed
// whatever ClearTree returns.
std::uint32_t Rig::ClearInTemp(const std::wstring& name) {
  const std::wstring temp = fake::FakeLauncherMachine::kDefaultTempPath;
  EntryInfo info;
  const EntryRef folder = machine.OpenEntry(0, temp, EntryAccess::kList, &info);
  if (folder == kInvalidHandle) return machine.LastError();
  const std::uint32_t result = ClearTree(state, folder, temp, name);
  (void)machine.CloseEntry(folder);
  return result;
}

std::uint32_t Rig::Prepare() {
  return PrepareWorkDirectory(state, fake::FakeLauncherMachine::kDefaultTempPath);
}

}  // namespace launcher::testing
