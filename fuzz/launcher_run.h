// The launcher's two tar passes on a copy of one prepared in-memory machine, watched: every file
// operation of a pass must stay inside the work directory under a name Windows reads as written,
// the run-log lines are collected, and nothing may be left open or changed outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extraction/block_stream.h"
#include "fakes/launcher/fake_launcher_machine.h"
#include "shell/launcher.h"

namespace fuzzing {

class LauncherRun {
 public:
  // A copy of the machine as the entry routine leaves it for the worker: temporary directory
  // entered, run log open, work directory fresh and entered, and files beside and above it
  // that a climbing name would reach.
  LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  // ExtractPass / VerifyPass over the archive: the pass's result; its run-log line texts in
  // *lines. Each pass must release its inflate state.
  std::uint32_t Extract(const std::string& archive, std::vector<std::string>* lines);
  std::uint32_t Verify(const std::string& archive, std::vector<std::string>* lines);

  // After the passes: no handle open but the run log's, nothing outside the work directory
  // created, removed or changed.
  void CheckAfterwards();

  // A member's file in the work directory, if there is one.
  std::optional<std::string> WorkFile(const std::string& memberName) const;

  launcher::fake::FakeLauncherMachine machine;
  launcher::LauncherState state{machine};

 private:
  std::uint32_t Pass(bool extract, const std::string& archive, std::vector<std::string>* lines);
  void Watch(const launcher::fake::Call& call);

  launcher::BlockStream stream_;
  int liveAllocations_ = 0;
  std::vector<std::string> logWrites_;
  static void* Alloc(void* opaque, unsigned items, unsigned size);
  static void Release(void* opaque, void* address);
};

}  // namespace fuzzing
