// Restoring deleted files from shadow copies, through the in-memory endpoint, against what a run
// already does for the same number of files: the restore of moved files. In one run:
//   - 1,000 missing paths over 3 shadow copies of their volume, each file only in the oldest (the
//     most each path can cost: every copy looked at), and each file in the newest (the least);
//   - the restore of 1,000 moved files (side file _006) on the same endpoint;
// each the median of --rounds rounds on a fresh endpoint (building it is not timed). Prints the
// time per path, the ratio to the moved-file restore, and the seam calls per path counted by the
// endpoint (WMI listings per run among them).
//
//   zorvan_shadow_bench [--paths N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_endpoint.h"
#include "findings/restore_moved.h"
#include "repairs/shadow_copy_restore.h"
#include "run/run_context.h"

namespace {

using repair::ShadowCopy;
using repair::fake::FakeEndpoint;

const std::wstring kVolume = L"\\\\?\\Volume{c0c0c0c0-0000-0000-0000-000000000001}\\";
const std::wstring kDevice = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
const std::vector<ShadowCopy> kCopies = {
    {L"{1}", L"20261201090000.000000+060", kDevice + L"1", kVolume},
    {L"{2}", L"20261205090000.000000+060", kDevice + L"2", kVolume},
    {L"{3}", L"20261210090000.000000+060", kDevice + L"3", kVolume},
};
const std::string kBytes(4096, 'z');

std::wstring Below(int i) {
  return L"Program Files\\App" + std::to_wstring(i % 20) + L"\\lib" + std::to_wstring(i) + L".dll";
}

// An endpoint whose C: has the folders of every path and three shadow copies; the file of each
// path is in the copy `holder` (0 oldest, 2 newest).
void Prepare(FakeEndpoint& e, int paths, int holder, std::vector<std::wstring>& missing) {
  e.files.AddFolder(L"C:\\Work");
  e.files.SetCurrentFolder(L"C:\\Work");
  e.shadowCopies.AddVolume(L"C:\\", kVolume);
  for (const ShadowCopy& copy : kCopies) e.shadowCopies.AddShadowCopy(copy);
  for (int i = 0; i < 20; ++i) e.files.AddFolder(L"C:\\Program Files\\App" + std::to_wstring(i));
  for (int i = 0; i < paths; ++i) {
    e.shadowCopies.AddSnapshotFile(kCopies[holder], Below(i), kBytes);
    missing.push_back(L"C:\\" + Below(i));
  }
}

template <typename Work>
double MedianSeconds(int rounds, Work work) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) times.push_back(work());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Calls {
  int total = 0;
  int listings = 0;
};

Calls CountCalls(const FakeEndpoint& e) {
  Calls calls;
  for (const repair::fake::Op op : repair::fake::AllOps()) calls.total += e.faults.Calls(op);
  calls.listings = e.faults.Calls(repair::fake::ShadowCopiesOp::kList);
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  int paths = 1000, rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--paths")) paths = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
  }
  Calls shadowCalls[2];
  auto shadow = [&](int holder, Calls& calls) {
    return [&, holder] {
      FakeEndpoint e;
      std::vector<std::wstring> missing;
      Prepare(e, paths, holder, missing);
      repair::RunContext run(e.platform());
      const int before = CountCalls(e).total;
      const auto start = std::chrono::steady_clock::now();
      const repair::ShadowRestoreCounts counts =
          repair::RestoreFromShadowCopies(run, L".\\S_008-ShadowCopyRestoreLog.txt", missing);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (counts.restored != paths) std::fprintf(stderr, "restored only %d\n", counts.restored);
      calls = CountCalls(e);
      calls.total -= before;
      return seconds;
    };
  };
  Calls movedCalls;
  auto moved = [&] {
    FakeEndpoint e;
    std::vector<std::wstring> unused;
    Prepare(e, 0, 0, unused);
    std::vector<repair::findings::RestorePair> pairs;
    for (int i = 0; i < paths; ++i) {
      const std::wstring quarantined = L"C:\\ProgramData\\Quarantine\\" + std::to_wstring(i);
      e.files.AddFile(quarantined, kBytes);
      pairs.push_back({L"C:\\" + Below(i), quarantined});
    }
    repair::RunContext run(e.platform());
    const int before = CountCalls(e).total;
    const auto start = std::chrono::steady_clock::now();
    repair::findings::CopyFilesBack(run, L".\\S_006-MoveBackLog.txt", pairs);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    movedCalls = CountCalls(e);
    movedCalls.total -= before;
    return seconds;
  };
  const double oldest = MedianSeconds(rounds, shadow(0, shadowCalls[0]));
  const double newest = MedianSeconds(rounds, shadow(2, shadowCalls[1]));
  const double baseline = MedianSeconds(rounds, moved);
  auto perPath = [paths](double seconds) { return seconds * 1e6 / paths; };
  std::printf("%d missing paths, 3 shadow copies, median of %d rounds (in-memory endpoint)\n",
              paths, rounds);
  std::printf("  shadow copies, file in the oldest : %8.2f ms  %6.2f us/path  %5.2fx moved  "
              "%.1f seam calls/path, %d WMI listing(s)\n",
              oldest * 1e3, perPath(oldest), oldest / baseline,
              static_cast<double>(shadowCalls[0].total) / paths, shadowCalls[0].listings);
  std::printf("  shadow copies, file in the newest : %8.2f ms  %6.2f us/path  %5.2fx moved  "
              "%.1f seam calls/path, %d WMI listing(s)\n",
              newest * 1e3, perPath(newest), newest / baseline,
              static_cast<double>(shadowCalls[1].total) / paths, shadowCalls[1].listings);
  std::printf("  moved-file restore (baseline)     : %8.2f ms  %6.2f us/path  %.1f seam calls/path\n",
              baseline * 1e3, perPath(baseline), static_cast<double>(movedCalls.total) / paths);
  return 0;
}
