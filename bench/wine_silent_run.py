#!/usr/bin/env python3
"""Whole-process cost of a silent launcher run under Wine, against what a user would otherwise
run, and its peak memory. Under one warm wineserver, in interleaved rounds:

  (a) floor     a minimal GUI program that only runs go.bat through ShellExecuteExW and waits
                (bench/tools/shell_floor.c): what the launcher must do in any case
  (b) launcher  our launcher around go.bat alone (the fixed cost: start, run log, passes)
  (c) launcher  our launcher around a 3.3 MB payload (2.7 MB compressed: incompressible and
                text-like members, the same bytes every time), go.bat = "@exit /b 0"
  (d) NSIS      an NSIS self-extractor (makensis, zlib) carrying the same files, extracting them
                into a folder of %TEMP% and running go.bat silently (ExecWait + SetErrorLevel)

Each run is timed inside Wine from CreateProcessW to the child's end (bench/tools/run_timer.c),
so Wine's start of the timing helper itself is not counted. Printed: median and minimum of each,
our cost above (a), both from the separate figures and round by round (each launcher run
against the floor's run of the same round), and the median of the pairwise ratios (c)/(d) of
the same rounds. Then the
peak memory of a silent run around a 2 MB and a 50 MB payload (the helper polls the child's
counters every millisecond: the counters of an ended process are gone under Wine), and the
growth between the two.

    bench/wine_silent_run.py [ROUNDS]      (default 15; `make bench-wine` builds what it needs)

Uses the end-to-end harness's prefix and build folders; ZF_DISPLAY picks the Xvfb display.
ZF_BENCH_BEFORE names the Windows build folder of an earlier version of the launcher (configured
from another checkout): its launchers around the same payloads then run in the same rounds as
(b'), (c') and in the memory runs, for a before/after comparison under the same load.
"""
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

BENCH = pathlib.Path(__file__).resolve().parent
WORK = harness.BUILD / "bench-wine"
GO_BAT = b"@exit /b 0\r\n"
NSIS_DIR = "zorvan_nsis_bench"  # the self-extractor's folder inside %TEMP%
MB = 1024 * 1024


# --- Payloads --------------------------------------------------------------------------------

def text_like(size, seed):
    """Lines of words from a fixed vocabulary: compresses about 2.5 : 1, like program text."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9))) for _ in range(2000)]
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\r\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode("ascii")[:size]


def bulk_members():
    """3.3 MB that packs to about 2.7 MB: 2.3 MB incompressible, 1.0 MB text-like."""
    return {"data.bin": random.Random(2012).randbytes(2_300_000),
            "notes.txt": text_like(1_000_000, 5)}


def payload_folder(name, members):
    folder = WORK / name
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    (folder / "go.bat").write_bytes(GO_BAT)
    for member, data in members.items():
        (folder / member).write_bytes(data)
    (folder / "payload.members").write_text("\n".join(["go.bat", *members]) + "\n")
    return folder


# --- Programs --------------------------------------------------------------------------------

def mingw(tool):
    triplet = "i686-w64-mingw32" if harness.ARCH == "32" else "x86_64-w64-mingw32"
    return f"{triplet}-{tool}"


def build_tools():
    out = WORK / "tools"
    out.mkdir(parents=True, exist_ok=True)
    gcc = mingw("gcc")
    subprocess.run([gcc, "-O2", "-s", "-municode", "-mwindows", str(BENCH / "tools" / "shell_floor.c"),
                    "-o", str(out / "shell_floor.exe"), "-lshell32"], check=True)
    subprocess.run([gcc, "-O2", "-s", "-municode", str(BENCH / "tools" / "run_timer.c"),
                    "-o", str(out / "run_timer.exe"), "-lpsapi"], check=True)
    return out / "shell_floor.exe", out / "run_timer.exe"


def build_launcher_with(windows_build, folder, out_exe):
    """scripts/build-launcher with the libraries of another Windows build folder."""
    proc = subprocess.run([str(harness.ROOT / "scripts" / "build-launcher"), "--arch", harness.ARCH,
                           str(folder), str(out_exe)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=dict(os.environ, ZF_WINDOWS_BUILD=windows_build))
    if proc.returncode != 0:
        raise SystemExit("build-launcher failed:\n" + proc.stdout.decode("utf-8", "replace"))
    return out_exe


def build_nsis(folder, out_exe):
    """A silent NSIS self-extractor around the files of folder (payload.members order)."""
    names = [n for n in (folder / "payload.members").read_text().split() if n]
    script = WORK / (out_exe.stem + ".nsi")
    files = "\n".join(f'  File "{folder / n}"' for n in names)
    script.write_text(f"""Unicode true
SetCompressor zlib
SilentInstall silent
RequestExecutionLevel user
OutFile "{out_exe}"
Section
  SetOutPath "$TEMP\\{NSIS_DIR}"
{files}
  ExecWait '"$TEMP\\{NSIS_DIR}\\go.bat"' $0
  SetErrorLevel $0
SectionEnd
""")
    subprocess.run(["makensis", "-V1", str(script)], check=True, stdout=subprocess.DEVNULL)
    return out_exe


# --- Runs ------------------------------------------------------------------------------------

def clear_traces():
    harness.clear_launcher_traces()
    shutil.rmtree(harness.temp_dir() / NSIS_DIR, ignore_errors=True)


def timed_run(timer, program, *args, memory=False):
    """One run under the timing helper: (milliseconds, memory counters or None)."""
    clear_traces()
    extra = ["--memory"] if memory else []
    proc = harness.wine(timer, *extra, harness.to_windows_path(program), *args, timeout=300)
    out = proc.stdout.decode("utf-8", "replace").split()
    fields = dict(f.split("=", 1) for f in out if "=" in f)
    if "exit" not in fields:
        raise SystemExit(f"run_timer reported nothing for {program.name}: {proc.stdout!r} "
                         f"{proc.stderr!r}")
    if fields["exit"] != "0":
        raise SystemExit(f"{program.name} ended with {fields['exit']}")
    counters = {k: int(fields[k]) for k in ("working_set", "private", "peak_working_set")
                if k in fields}
    return float(fields["ms"]), counters or None


def p10(values):
    return statistics.quantiles(values, n=10, method="inclusive")[0]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    WORK.mkdir(parents=True, exist_ok=True)
    floor, timer = build_tools()

    bulk = payload_folder("payload-3mb", bulk_members())
    programs = {
        "a": ("floor: ShellExecuteExW + wait", floor),
        "b": ("launcher, go.bat only",
              harness.build_launcher(payload_folder("payload-go-bat-only", {}),
                                     WORK / "launcher-go-bat-only.exe")),
        "c": ("launcher, 3.3 MB payload",
              harness.build_launcher(bulk, WORK / "launcher-3mb.exe", payload_out=WORK / "packed-3mb")),
        "d": ("NSIS, 3.3 MB payload", build_nsis(bulk, WORK / "nsis-3mb.exe")),
    }
    floor_bat = harness.temp_dir() / "zorvan_floor_bench" / "go.bat"
    floor_bat.parent.mkdir(parents=True, exist_ok=True)
    floor_bat.write_bytes(GO_BAT)
    arguments = {"a": [harness.to_windows_path(floor_bat)], "b": ["/s"], "c": ["/s"], "d": []}
    before = os.environ.get("ZF_BENCH_BEFORE")
    if before:
        programs["b'"] = ("before: launcher, go.bat only",
                          build_launcher_with(before, WORK / "payload-go-bat-only",
                                              WORK / "before-go-bat-only.exe"))
        programs["c'"] = ("before: launcher, 3.3 MB payload",
                          build_launcher_with(before, bulk, WORK / "before-3mb.exe"))
        arguments["b'"] = arguments["c'"] = ["/s"]

    harness.start()
    for key in programs:  # warm the prefix and the file cache
        timed_run(timer, programs[key][1], *arguments[key])

    order = list(programs)
    shuffle = random.Random(7)
    ms = {key: [] for key in programs}
    for _ in range(rounds):
        shuffle.shuffle(order)
        for key in order:
            ms[key].append(timed_run(timer, programs[key][1], *arguments[key])[0])

    packed = (WORK / "packed-3mb" / "payload.tar.gz").stat().st_size
    unpacked = sum(p.stat().st_size for p in bulk.iterdir() if p.name != "payload.members")
    print(f"wine {harness.ARCH}-bit, {rounds} interleaved rounds, ms from CreateProcessW to exit "
          f"(payload {unpacked / 1e6:.2f} MB, packed {packed / 1e6:.2f} MB):")
    print("  (p10: the 10th percentile, a fastest-runs figure less at the mercy of one lucky run"
          " on a busy machine)")
    floor_median, floor_min, floor_p10 = statistics.median(ms["a"]), min(ms["a"]), p10(ms["a"])
    for key, (label, program) in programs.items():
        median, fastest, low = statistics.median(ms[key]), min(ms[key]), p10(ms[key])
        above = "" if key == "a" else (f"   above (a): median {median - floor_median:+6.1f}"
                                       f"  min {fastest - floor_min:+6.1f}"
                                       f"  p10 {low - floor_p10:+6.1f}")
        print(f"  ({key}) {label:33} {program.stat().st_size:>9} bytes   median {median:6.1f}"
              f"  min {fastest:6.1f}  p10 {low:6.1f}{above}")
    # The same cost taken round by round: each run against the floor's run of its own round, so a
    # lucky or an unlucky moment of the machine counts on both sides.
    for key in (k for k in programs if k not in ("a", "d")):
        extra = [x - a for x, a in zip(ms[key], ms["a"])]
        print(f"  ({key}) above (a) in the same round: median {statistics.median(extra):+6.1f}"
              f"  p10 {p10(extra):+6.1f}  min {min(extra):+6.1f}")
    for c in ("c", "c'"):
        if c not in ms:
            continue
        ratios = [x / d for x, d in zip(ms[c], ms["d"])]
        print(f"  launcher/NSIS ({c})/(d): median of pairwise ratios {statistics.median(ratios):.2f}"
              f"  (min {min(ratios):.2f}, max {max(ratios):.2f})")

    # Peak memory: the growth from a 2 MB to a 50 MB payload is what the launcher adds per byte.
    small = harness.build_launcher(
        payload_folder("payload-2mb", {"data.bin": random.Random(2012).randbytes(2 * MB)}),
        WORK / "launcher-2mb.exe")
    large = harness.build_launcher(
        payload_folder("payload-50mb", {"data.bin": random.Random(2013).randbytes(50 * MB)}),
        WORK / "launcher-50mb.exe")
    runs_of = [("2 MB", small), ("50 MB", large)]
    if before:
        runs_of += [("before 2 MB", build_launcher_with(before, WORK / "payload-2mb",
                                                        WORK / "before-2mb.exe")),
                    ("before 50 MB", build_launcher_with(before, WORK / "payload-50mb",
                                                         WORK / "before-50mb.exe"))]
    peaks = {}
    for label, program in runs_of:
        runs = [timed_run(timer, program, "/s", memory=True)[1] for _ in range(3)]
        peaks[label] = {k: max(r[k] for r in runs) for k in runs[0]}
    print("peak memory of a silent run (largest of 3 runs, polled every ms), MB:")
    print(f"  {'payload':14} {'working set':>12} {'private':>9} {'peak working set':>17}")
    for label, p in peaks.items():
        print(f"  {label:14} {p['working_set'] / MB:12.1f} {p['private'] / MB:9.1f}"
              f" {p['peak_working_set'] / MB:17.1f}")
    for prefix in ("", "before ") if before else ("",):
        small_peak, large_peak = peaks[prefix + "2 MB"], peaks[prefix + "50 MB"]
        growth = {k: (large_peak[k] - small_peak[k]) / MB for k in small_peak}
        print(f"  {prefix + 'growth':14} {growth['working_set']:12.1f} {growth['private']:9.1f}"
              f" {growth['peak_working_set']:17.1f}")
    print("  (private: the process's own committed memory; the working set also counts the pages")
    print("   of the image, payload included, that the checksum and the passes have read)")
    clear_traces()


if __name__ == "__main__":
    main()
