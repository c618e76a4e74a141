// Fuzz target: the payload packer's member list. The input is the "payload.members" file of a
// payload folder that holds files an administrator's folder might hold.
//
// Checked on every input:
// - the members are the list's lines in order (a UTF-8 byte-order mark before the first, CR
//   before LF dropped, blank lines skipped); a refused list names, at the end of its error, the
//   first line it refused, after accepting the lines before it;
// - every accepted name passes the packer's own check and the launcher's hostile-name check,
//   names a regular file strictly inside the folder, and is none of the packer's outputs;
// - whatever the packer accepts, the launcher takes: the packed archive goes through both tar
//   passes on the in-memory machine with result 0, and every member's file in the work
//   directory holds the member's bytes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "check.h"
#include "extraction/member_names.h"
#include "launcher_run.h"
#include "member_list.h"
#include "payload_packer.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Violation;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of the payload folder, as a folder on a Linux build host may hold them.
std::vector<std::string> FolderFiles() {
  return {"go.bat", "Readme.txt", "README.TXT", "Mendrel.exe", "sub/x.txt", "sub/deeper/y.txt",
          "notes v2.txt", "\xC3\x9C" "ber.txt", "what?.txt", std::string(120, 'n') + ".txt",
          "payload.crc"};
}

// A scratch folder for this process: the payload folder "in" with its files, and room for the
// packer's outputs beside it. libFuzzer ends a process without running exit handlers, so each
// process removes the folders of processes that have ended instead.
struct Scratch {
  Scratch() {
    const fs::path temp = fs::temp_directory_path();
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        fs::remove_all(entry.path(), ignored);
      }
    }
    root = temp / (kPrefix + std::to_string(getpid()));
    fs::remove_all(root, ignored);
    in = root / "in";
    for (const std::string& name : FolderFiles()) WriteFile(in / name, "bytes of " + name);
    fs::create_directories(in / "empty folder");
  }
  static constexpr char kPrefix[] = "zf-fuzz-members-";
  fs::path root, in;
};

// The list's lines as the packer is to read them.
std::vector<std::string> ListedNames(const std::string& bytes) {
  std::vector<std::string> names;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
    start = end + 1;
  }
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StrictlyInside(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::string list(reinterpret_cast<const char*>(data), size);
  WriteFile(scratch.in / packer::kMemberListName, list);
  const std::vector<fs::path> outputs = {scratch.in / "payload.tar.gz", scratch.in / "payload.crc"};
  const packer::MemberList listed = packer::ListMembers(scratch.in, outputs);

  const std::vector<std::string> names = ListedNames(list);
  if (listed.members.size() > names.size()) Violation("more members than lines");
  for (std::size_t i = 0; i < listed.members.size(); ++i) {
    const packer::Member& member = listed.members[i];
    if (member.name != names[i]) Violation("member is not its line", member.name);
    if (!packer::CheckMemberName(member.name).empty()) Violation("refused name", member.name);
    if (launcher::IsHostileMemberName(member.name)) Violation("hostile name", member.name);
    if (!StrictlyInside(scratch.in, member.source)) Violation("outside", member.name);
    std::error_code ec;
    if (!fs::is_regular_file(member.source, ec) || fs::file_size(member.source, ec) != member.size) {
      Violation("not the regular file listed", member.name);
    }
    for (const fs::path& output : outputs) {
      if (packer::SameFile(output, member.source)) Violation("an output", member.name);
    }
  }
  if (!listed.error.empty()) {
    if (listed.members.size() == names.size() ||
        !EndsWith(listed.error, ": " + names[listed.members.size()])) {
      Violation("refusal does not name the first refused line", listed.error);
    }
    return 0;
  }
  if (listed.members.size() != names.size()) Violation("lines left out");
  if (names.empty()) return 0;

  // What the packer accepted, packed and then taken by the launcher.
  const fs::path archive = scratch.root / "payload.tar.gz", crc = scratch.root / "payload.crc";
  const packer::PackOutcome packed = packer::PackPayload(scratch.in, archive, crc);
  if (!packed.error.empty()) Violation("listed but not packed", packed.error);
  const std::string bytes = ReadFile(archive);
  fuzzing::LauncherRun run;
  std::vector<std::string> lines;
  const std::uint32_t extracted = run.Extract(bytes, &lines);
  if (extracted != 0) {
    Violation("the launcher cannot extract what the packer took", std::to_string(extracted));
  }
  const std::uint32_t verified = run.Verify(bytes, &lines);
  if (verified != 0) {
    Violation("the launcher cannot verify what the packer took", std::to_string(verified));
  }
  run.CheckAfterwards();
  for (const packer::Member& member : listed.members) {
    if (run.WorkFile(member.name) != ReadFile(member.source)) {
      Violation("member extracted with other bytes", member.name);
    }
  }
  return 0;
}
