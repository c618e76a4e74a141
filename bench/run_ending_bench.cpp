// The time a repair run adds at its end for its summaries, its registry marker and its copies
// (the JSON summary written among the side files, the marker, the management extension's two
// copies, the console log's copy to /logPath), measured through the in-memory endpoint on a
// large run: 2,000 missing files with long paths, 40 affected products, 256 KiB of console
// output, seven side files. Beside it, in the same run, what the run did at its end before:
// copying its side files to /logPath. The difference of the two is the added time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "fake_endpoint.h"
#include "run/output.h"
#include "run/run_summary.h"

namespace repair {
namespace {

const std::wstring kWork = L"C:\\Windows\\SystemTemp\\zorvan_temp";
const std::wstring kShare = L"\\\\files01\\ZorvanLogs";

struct Endpoint {
  Endpoint() {
    e.files.AddFolder(kWork);
    e.files.SetCurrentFolder(kWork);
    e.files.AddFolder(kShare);
    e.files.AddFolder(L"C:\\ProgramData\\Microsoft\\IntuneManagementExtension\\Logs");
    e.system.SetEnv(L"COMPUTERNAME", L"PC0147");
    e.system.SetSpecialFolder(SpecialFolderId::kCommonAppData, L"C:\\ProgramData");
    e.services.AddService(L"ZAVService", ServiceState::kRunning);
  }
  fake::FakeEndpoint e;
};

std::unique_ptr<RunContext> LargeRun(fake::FakeEndpoint& e) {
  auto run = std::make_unique<RunContext>(e.platform());
  run->g_logPath = kShare;
  run->g_runTimeStamp = L"2026-12-13_6-41-7_#PC0147#";
  BeginRecord(*run, L"6.1");
  for (const wchar_t* suffix : {SIDE_FILE_FALSE_POS_ALL, SIDE_FILE_FALSE_POS_MOVED,
                                SIDE_FILE_TO_RESTORE_MOVED, SIDE_FILE_FALSE_POS_DELETED,
                                SIDE_FILE_TO_RESTORE_DELETED, SIDE_FILE_AFFECTED_PRODUCTS,
                                SIDE_FILE_MOVE_BACK_LOG}) {
    const std::wstring path = SideFilePath(*run, suffix);
    e.files.AddFile(path, std::string(64 * 1024, 'x'));
    run->g_logFilesPathArray.push_back(path);
  }
  RunRecord& r = run->record;
  r.falsePositives = 2400;
  r.deletedStillMissing = 2000;
  for (int i = 0; i < 2000; ++i) {
    r.missingFiles.push_back(L"C:\\Program Files\\Zorvan\\Zorvan Anti-Virus\\Web Intelligence\\"
                             L"Modules\\component_" + std::to_wstring(i) + L".dll");
  }
  for (int i = 0; i < 40; ++i) r.affectedProducts.push_back(L"Product " + std::to_wstring(i));
  run->console.text.assign(256 * 1024, 'c');
  return run;
}

template <typename Step>
void Timed(benchmark::State& state, Step step) {
  for (auto _ : state) {
    Endpoint endpoint;
    std::unique_ptr<RunContext> run = LargeRun(endpoint.e);
    const auto start = std::chrono::steady_clock::now();
    step(*run);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// What the end of a run did before: the side files copied to /logPath.
void BM_LogCollectionAlone(benchmark::State& state) {
  Timed(state, [](RunContext& run) { benchmark::DoNotOptimize(CopyLogFilesToOutputFolder(run)); });
}

// The end of a run now: summaries, marker, copies and the same collection.
void BM_RunEnding(benchmark::State& state) {
  Timed(state, [](RunContext& run) { benchmark::DoNotOptimize(FinishRun(run, 1)); });
}

BENCHMARK(BM_LogCollectionAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunEnding)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace repair

BENCHMARK_MAIN();
