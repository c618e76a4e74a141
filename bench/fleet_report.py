#!/usr/bin/env python3
"""scripts/fleet-report over the run summaries of 10,000 computers, against jq -s reading the
same files, in the same run.

The share: tests/fleet/fleet_share.py's ordinary summaries only (jq -s stops at the first
damaged file), one per computer folder, generated once into build/bench-fleet/share. Each
command runs through bash, so the shell's expansion of jq's file pattern is counted as the
report's own folder walk is:

  (r) report     scripts/fleet-report SHARE --out DIR        (the CSV and the HTML page)
  (s) jq -s .    jq -s . SHARE/*/*_009-RunSummary.json > all.json   (read them all, write them out)
  (c) jq -s csv  jq -rs '<the same columns as @csv>' ... > jq.csv   (what a user would write
                 instead of the report: the same table, without checks or the page)
  (p) jq parse   jq -s length ...                            (reading alone: the floor)

In interleaved rounds after one warm-up; printed are the median wall and CPU times of each and
the ratios of the report's medians to each peer's. The goal: the report within 1.5 times jq -s.
The results are checked: jq's CSV has a row for every summary the report read.

    bench/fleet_report.py [ROUNDS] [COMPUTERS]   (defaults 7 and 10000; `make bench-fleet`)
"""
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fleet"))
import fleet_share  # noqa: E402

GOAL = 1.5
JQ_CSV = r"""
.[] | [ .computer, .startedUtc, .durationMs, .toolVersion, .mode, .result, .warning, .failedStep,
  .service.atStart, .service.atEnd, .falsePositives, .moved.restored, .moved.failed,
  .deleted.stillMissing, .missingFiles.count, .missingFiles.truncated,
  (.missingFiles.list | join("|")), .productFiles.ZAU.restored, .productFiles.ZAU.failed,
  .productFiles.ZAV.restored, .productFiles.ZAV.failed, .productFiles.RMS.restored,
  .productFiles.RMS.failed, .installerRepair.outcome, .installerRepair.msiexecCode,
  .rebootNeeded, .updateTriggered, .trayMonitor, .affectedProducts.count,
  .affectedProducts.truncated, (.affectedProducts.list | join("|")), .updateLocation,
  .needsRepair, .shadowCopies.restored, .shadowCopies.stillMissing ] | @csv
"""


def timed(command):
    """(wall seconds, CPU seconds of the command and its children)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {command}\n{done.stderr[-2000:]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    computers = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    base = ROOT / "build" / "bench-fleet"
    share, out = base / "share", base / "out"
    out.mkdir(parents=True, exist_ok=True)
    fleet_share.make_share(str(share), computers, clean=True)
    (base / "peer.jq").write_text(JQ_CSV)
    files = f"'{share}'/*/*_009-RunSummary.json"
    commands = {
        "report": f"'{ROOT}/scripts/fleet-report' '{share}' --out '{out}'",
        "jq -s .": f"jq -s . {files} > '{out}/all.json'",
        "jq -s csv": f"jq -rs -f '{base}/peer.jq' {files} > '{out}/jq.csv'",
        "jq parse": f"jq -s length {files}",
    }
    times = {name: [] for name in commands}
    for name, command in commands.items():
        timed(command)  # warm-up: the file cache, and a check that each runs
    for _ in range(rounds):
        for name, command in commands.items():
            times[name].append(timed(command))

    with open(out / "fleet-report.csv", encoding="utf-8") as f:
        read = sum(1 for line in f if ",ok," in line)
    with open(out / "jq.csv", encoding="utf-8") as f:
        jq_rows = sum(1 for _ in f)
    if read != computers or jq_rows != computers:
        sys.exit(f"the report read {read} summaries and jq wrote {jq_rows} rows, of {computers}")

    median = {name: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t))
              for name, t in times.items()}
    print(f"fleet report over {computers} run summaries, median of {rounds} rounds "
          f"({os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f})")
    for name, (wall, cpu) in median.items():
        print(f"  {name:10s} {wall * 1000:7.0f} ms wall {cpu * 1000:7.0f} ms CPU")
    report_wall, report_cpu = median["report"]
    for name in ("jq -s .", "jq -s csv", "jq parse"):
        wall, cpu = median[name]
        print(f"  report / {name:9s} {report_wall / wall:5.2f}x wall {report_cpu / cpu:5.2f}x CPU")
    ratio = report_wall / median["jq -s ."][0]
    print(f"goal: at most {GOAL}x jq -s (wall): {'met' if ratio <= GOAL else 'NOT met'} ({ratio:.2f}x)")


if __name__ == "__main__":
    main()
