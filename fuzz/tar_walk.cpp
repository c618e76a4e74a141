// Fuzz target: the launcher's two tar passes over an arbitrary archive, on the in-memory machine.
//
// Input: one control byte, one fault byte, one count byte, then the archive's tar bytes (or, in
// one mode, its compressed bytes as they are). Control bits 0-1 choose what the resource holds:
// the tar bytes deflated into a gzip wrapper, into a zlib wrapper, the rest taken as compressed
// bytes unchanged, or the gzip form cut short by the count byte's share of its length. Bit 2
// makes every write short; bit 3 makes an injected fault persist. The fault byte chooses an
// operation to fail at its count-th call during the passes (0: none).
//
// Checked on every input:
// - nothing is opened, created, written or read outside the work directory during the passes,
//   nor through a name Windows would read otherwise (a component of dots and spaces with two
//   dots or more, a device name, a ':'), and afterwards no file outside it (the run log aside) has changed;
// - each pass returns 0 or one code of its own range, and a failed pass ends with exactly the
//   run-log line of that code; any other line that reads like a failure can only be a member
//   name spelled out in the blocks the pass read, as the run log escapes it;
// - run-log lines are written whole (prefix, text, line end) and nothing is left open: no file
//   handle beyond the run log and the held work directory, no inflate allocation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "check.h"
#include "launcher/log_lines.h"
#include "launcher_run.h"
#include "shell/run_log.h"

namespace {

using fuzzing::Violation;
using launcher::fake::Op;

// zlib at its fastest level and smallest state (a fresh state per input costs more than the
// compression), in the wrapper `gzip` selects.
std::string Deflate(const std::string& data, bool gzip) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, gzip ? 16 + 9 : 9, 1, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The bytes the passes can see, for any wrapper: what inflate makes of the archive before it
// stops. A stream cut short inside a block hands that block over once as if it were whole, the
// rest of the buffer still holding the previous block's bytes (or zeros): so do these.
std::string VisibleBytes(const std::string& archive) {
  z_stream zs{};
  if (inflateInit2(&zs, 47) != Z_OK) std::abort();
  std::string out;
  unsigned char buffer[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  zs.avail_in = static_cast<uInt>(archive.size());
  int status = Z_OK;
  for (;;) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    status = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
    if (status != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  inflateEnd(&zs);
  const std::size_t partial = out.size() % 512;
  if (status == Z_OK && partial != 0) {
    const std::size_t whole = out.size() - partial;
    const std::string previous = whole >= 512 ? out.substr(whole - 512, 512) : std::string(512, '\0');
    out += previous.substr(partial);
  }
  return out;
}

std::size_t CountOccurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The passes' bytes as the run log would write them: each piece between NULs escaped as a log
// text is, the pieces on lines of their own. A member name taken from the bytes is logged as a
// part of this.
std::string AsLogged(const std::string& visible) {
  std::string logged;
  std::size_t start = 0;
  while (start <= visible.size()) {
    std::size_t end = visible.find('\0', start);
    if (end == std::string::npos) end = visible.size();
    logged += launcher::EscapeLogText(std::string_view(visible).substr(start, end - start));
    logged += '\n';
    start = end + 1;
  }
  return logged;
}

// The bytes the passes see, where every member name comes from, as AsLogged gives them: made
// only for an input whose run log holds a line that reads like a failure, and then once.
class LoggedBytes {
 public:
  explicit LoggedBytes(const std::string& visible) : visible_(visible) {}
  const std::string& Get() {
    if (!logged_) logged_ = AsLogged(visible_);
    return *logged_;
  }

 private:
  const std::string& visible_;
  std::optional<std::string> logged_;
};

void CheckPass(const char* pass, std::uint32_t code, std::uint32_t first, std::uint32_t last,
               const std::vector<std::string>& lines, const std::string& opening,
               LoggedBytes& logged) {
  if (code != 0 && (code < first || code > last)) Violation("result code out of range", pass);
  if (lines.empty() || lines.front() != opening) Violation("pass does not open its log", pass);
  std::size_t end = lines.size();
  if (code != 0) {
    if (!launcher::testing::IsLineOfCode(code, lines.back())) {
      Violation("failed pass does not end with its code's line", lines.back());
    }
    --end;
  }
  // Any other line that reads like a failure must be a member name, spelled out (as the log
  // escapes it) in what the passes see at least as often as it was logged.
  std::map<std::string, std::size_t> named;
  for (std::size_t i = 1; i < end; ++i) {
    if (!launcher::testing::IsFailureLine(lines[i])) continue;
    if (++named[lines[i]] > CountOccurrences(logged.Get(), lines[i])) {
      Violation("a second failure line", lines[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return -1;
  const std::uint8_t control = data[0], faultByte = data[1], count = data[2];
  const std::string tar(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string archive;
  switch (control & 3) {
    case 0: archive = Deflate(tar, true); break;
    case 1: archive = Deflate(tar, false); break;
    case 2: archive = tar; break;
    case 3:
      archive = Deflate(tar, true);
      archive.resize(archive.size() * count / 256);
      break;
  }
  const std::string visible = VisibleBytes(archive);

  fuzzing::LauncherRun run;
  static constexpr Op kFaultable[] = {Op::kOpenFile, Op::kWriteFile, Op::kReadFile,
                                      Op::kCloseFile, Op::kMakeDirectory};
  const std::size_t choice = faultByte % 6;
  if (choice != 0) {
    run.machine.FailOp(kFaultable[choice - 1], count % 16 + 1, faultByte < 128 ? 5 : 32,
                       (control & 8) != 0);
  }
  if (control & 4) run.machine.writeLimit = 100;

  LoggedBytes logged(visible);
  std::vector<std::string> lines;
  const std::uint32_t extracted = run.Extract(archive, &lines);
  CheckPass("extraction", extracted, launcher::kResultExtractStream, launcher::kResultExtractWrite,
            lines, "Extracting files:", logged);
  if (extracted == 0) {
    const std::uint32_t verified = run.Verify(archive, &lines);
    CheckPass("verification", verified, launcher::kResultVerifyStream,
              launcher::kResultVerifyTooLong, lines, "Verifying files:", logged);
  }
  run.CheckAfterwards();
  return 0;
}
