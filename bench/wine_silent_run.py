#!/usr/bin/env python3
"""Whole-process timing: a launcher around a 2 MB payload run silently under Wine, start to exit
code, against the same launcher whose payload is only its go.bat (the fixed cost of starting,
the run log and the setup program). Uses the end-to-end harness's prefix and build folders.

    bench/wine_silent_run.py [RUNS]      (default 5; needs `make dist dist64` first)
"""
import pathlib
import random
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import harness  # noqa: E402

WORK = harness.BUILD / "bench-wine"
GO_BAT = b"@exit /b 0\r\n"
PAYLOAD_BYTES = 2 * 1024 * 1024


def make_launcher(name, members):
    folder = WORK / name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "go.bat").write_bytes(GO_BAT)
    for member, data in members.items():
        (folder / member).write_bytes(data)
    (folder / "payload.members").write_text("\n".join(["go.bat", *members]) + "\n")
    return harness.build_launcher(folder, WORK / (name + ".exe"))


def time_runs(launcher, runs):
    seconds = []
    for _ in range(runs):
        harness.clear_launcher_traces()
        began = time.perf_counter()
        code, proc = harness.run_exit_code(launcher, "/s")
        seconds.append(time.perf_counter() - began)
        if code != 0:
            raise SystemExit(f"{launcher.name} ended with {code}: {proc.stderr!r}")
    return seconds


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    # Incompressible data, the same every time: the passes inflate and write all of it.
    data = random.Random(2012).randbytes(PAYLOAD_BYTES)
    big = make_launcher("payload-2mb", {"data.bin": data})
    empty = make_launcher("payload-go-bat-only", {})
    harness.start()
    time_runs(empty, 1)  # warm the prefix and the file cache
    print(f"wine {harness.ARCH}-bit, {runs} runs each, seconds from start to exit code:")
    for label, launcher in (("go.bat only", empty), ("2 MB payload", big)):
        seconds = time_runs(launcher, runs)
        print(f"  {label:13} size {launcher.stat().st_size:>9} bytes   "
              f"median {statistics.median(seconds):.3f}   min {min(seconds):.3f}   "
              f"max {max(seconds):.3f}")


if __name__ == "__main__":
    main()
