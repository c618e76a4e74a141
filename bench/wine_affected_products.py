#!/usr/bin/env python3
"""The repair program's walk over Windows Installer data (the affected-products report) under
Wine, against one `reg query HKLM\\...\\Installer\\UserData /s` of the same data in the 64-bit
view, in the same prefix and the same run, and the repair program's peak memory during the walk.

The data: testbed/installer_data.py's synthetic installer data (by default 20,000 components in
each of 3 accounts, each component with 1 or 2 products, 2,000 products with their
InstallProperties), imported once into a scratch prefix of its own with `reg import /reg:64`.
The prefix also holds the suite's registry values that the repair program reads before its
scanner-log step, and a scanner log folder.

In interleaved rounds, each timed inside Wine from CreateProcessW to the child's end
(bench/tools/run_timer.c, the child's output into a pipe read by this script):

  (w) walk      Mendrel.exe /checkAffectedProducts:true, the scanner log naming two deleted
                files (one in a synthetic component's folder): the whole run, walk included
  (e) no walk   the same, the scanner log naming no deleted file: the run without the walk
                (an empty missing-files list skips the walk; the report holds its header)
  (r) reg       the 64-bit reg.exe: query ...\\Installer\\UserData /s /reg:64

The walk's own time is (w) - (e) of the same round; printed are the medians of (w), (e), (r),
of the per-round walk time, the ratio walk/(r) of the medians and the median of the per-round
ratios, and the whole run (w)/(r) for comparison. The results are checked: the report names the
component's products with their display names, and reg printed every component key.

    bench/wine_affected_products.py [ROUNDS] [COMPONENTS]   (defaults 9 and 20000;
                                                             `make bench-wine-products`)

ZF_DISPLAY picks the Xvfb display; ZF_BENCH_PREFIX the scratch prefix (default
build/bench-wine/installer-prefix).
"""
import hashlib
import os
import pathlib
import random
import shutil
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
os.environ["ZF_WINEPREFIX"] = os.environ.get("ZF_BENCH_PREFIX") or str(
    ROOT / "build" / "bench-wine" / "installer-prefix")
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "testbed"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
import testbed  # noqa: E402
import wine_silent_run  # noqa: E402
from installer_data import USER_DATA_KEY, InstallerData  # noqa: E402
from scanner_logs import deleted, detected, write_log  # noqa: E402

ACCOUNTS = 3
UNOWNED = r"C:\Unowned Folder\gone.exe"
WORK_FOLDER = r"C:\zorvan_work\bench_walk"
MB = 1024 * 1024


def import_data(data, components):
    """Imports the data into the prefix unless the prefix already holds exactly this data."""
    generator = (ROOT / "testbed" / "installer_data.py").read_bytes()
    stamp = hashlib.sha256(generator + f"{components} {ACCOUNTS}".encode()).hexdigest()
    stamp_file = harness.drive_c() / "installer-data.stamp"
    if stamp_file.exists() and stamp_file.read_text() == stamp:
        return
    reg_file = harness.drive_c() / "installer-data.reg"
    data.write_reg(reg_file)
    harness.wine("reg", "delete", "HKLM\\" + USER_DATA_KEY, "/f", "/reg:64", timeout=600)
    proc = harness.wine("reg", "import", harness.to_windows_path(reg_file), "/reg:64", timeout=3600)
    if proc.returncode != 0:
        raise SystemExit(f"reg import failed: {proc.stdout!r} {proc.stderr!r}")
    reg_file.unlink()
    stamp_file.write_text(stamp)


def prepare_suite_values():
    """The suite's registry values and folders that the run reads before and during its
    scanner-log step (no suite program is installed: nothing else is touched without /halvern)."""
    for key, name, value in testbed.PRODUCT_VALUES:
        testbed.reg_add(key, name, value)
    testbed.unix(testbed.ZAV_FOLDER).mkdir(parents=True, exist_ok=True)


def write_scanner_log(missing):
    logs = testbed.unix(testbed.ZAV_LOG_DIR)
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    lines = []
    for path in missing:
        lines.append(detected("en", path))
        lines.append(deleted("en", path))
    # A detection that was neither moved nor deleted: analysed, never missing.
    lines.append(detected("en", r"C:\Windows\notepad.exe"))
    write_log(str(logs / "ZAV-scan.log"), lines)


def reg_program():
    # run_timer is built in the bitness of the programs that Wine runs here; a 32-bit one reaches
    # the 64-bit reg.exe through "sysnative".
    folder = "sysnative" if harness.ARCH == "32" else "system32"
    return f"C:\\windows\\{folder}\\reg.exe"


def run(timer, kind, missing, memory=False):
    """One timed run: (ms, memory counters or None, stdout bytes of the child)."""
    work = testbed.unix(WORK_FOLDER)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    extra = ["--memory"] if memory else []
    if kind == "r":
        args = [reg_program(), "query", "HKLM\\" + USER_DATA_KEY, "/s", "/reg:64"]
    else:
        write_scanner_log(missing if kind == "w" else [])
        args = [harness.to_windows_path(harness.product("Mendrel.exe")), "/checkAffectedProducts:true"]
    proc = harness.wine(timer, *extra, *args, timeout=1800, cwd=work)
    out = proc.stdout
    tail = out[out.rfind(b"exit="):].decode("ascii", "replace").split()
    fields = dict(f.split("=", 1) for f in tail if "=" in f)
    if "exit" not in fields:
        raise SystemExit(f"run_timer reported nothing for ({kind}): {out[-400:]!r} {proc.stderr!r}")
    if fields["exit"] != "0":
        raise SystemExit(f"({kind}) ended with {fields['exit']}: {out[-2000:]!r}")
    counters = {k: int(fields[k]) for k in ("working_set", "private", "peak_working_set")
                if k in fields}
    return float(fields["ms"]), counters or None, out[:out.rfind(b"exit=")]


def report_lines():
    found = list(testbed.unix(WORK_FOLDER).glob("*_007-AffectedProducts.txt"))
    if len(found) != 1:
        raise SystemExit(f"no report _007 in {WORK_FOLDER}")
    data = found[0].read_bytes()
    return data[2:].decode("utf-16-le").split("\r\n")[:-1]


def owners(data, folder):
    """The products of every component whose key path lies in the folder (a file in it, or the
    folder itself), as the walk assigns them."""
    found = []
    for _code, clients in data.components:
        for product, path in clients:
            if len(path) > 1 and path[1] == "?":
                path = path[0] + ":" + path[2:]
            parent = path if path.endswith("\\") else path[:path.rfind("\\") + 1]
            if parent.lower() == folder.lower() + "\\" and product not in found:
                found.append(product)
    return found


def check_walk(data, missing, console):
    """The walk found the products of the owned file's folder, with their names; the report
    lists them in the registry's order, so they are compared as a set."""
    owned = missing[0]
    expected = set()
    for product in owners(data, owned[:owned.rfind("\\")]):
        code, name, _folder = data.products[product]
        expected.add(f'"{owned}","{name}",{code}')
    lines = report_lines()
    ok = (len(expected) >= 2 and lines[0] == "File name,Product name,Product code" and
          lines[-1] == f'"{UNOWNED}",unknown,unknown' and len(lines) == len(expected) + 2 and
          set(lines[1:-1]) == expected)
    if not ok:
        raise SystemExit("the walk's report is not what the data says:\n" + "\n".join(lines) +
                         "\nexpected, in any order:\n" + "\n".join(sorted(expected)) + "\n" +
                         console.decode("utf-8", "replace")[-2000:])
    if b"100% finished\r" not in console:
        raise SystemExit("the walk wrote no final percentage")


def check_no_walk(console):
    if report_lines() != ["File name,Product name,Product code"]:
        raise SystemExit("the run without missing files reported products")
    if b"Collecting list of products" in console:
        raise SystemExit("the run without missing files walked the installer data")


def check_reg(output, data):
    text = output.decode("utf-8", "replace")
    keys = text.count("\\Components\\")
    if keys != len(data.components) * ACCOUNTS:
        raise SystemExit(f"reg query printed {keys} component keys, not "
                         f"{len(data.components) * ACCOUNTS}: {text[:400]!r}")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    components = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    wine_silent_run.WORK.mkdir(parents=True, exist_ok=True)
    _floor, timer = wine_silent_run.build_tools()

    data = InstallerData(components, ACCOUNTS)
    # A component with a file key path and two products: its folder holds the missing file.
    component = next(c for c in range(len(data.components) // 2, len(data.components))
                     if len(data.components[c][1]) == 2 and
                     data.components[c][1][0][1].endswith(".dll") and
                     data.components[c][1][0][1][1] == ":")
    missing = [data.key_path_folder(component) + r"\gone.dll", UNOWNED]

    harness.start()
    import_data(data, components)
    prepare_suite_values()

    # Warm-up, and the results checked once.
    _, _, console = run(timer, "w", missing)
    check_walk(data, missing, console)
    _, _, console = run(timer, "e", missing)
    check_no_walk(console)
    _, _, output = run(timer, "r", missing)
    check_reg(output, data)
    reg_bytes = len(output)

    order = ["w", "e", "r"]
    shuffle = random.Random(11)
    ms = {key: [] for key in order}
    for _ in range(rounds):
        shuffle.shuffle(order)
        for key in order:
            ms[key].append(run(timer, key, missing)[0])

    walk = [w - e for w, e in zip(ms["w"], ms["e"])]
    median = {key: statistics.median(values) for key, values in ms.items()}
    walk_median = statistics.median(walk)
    keys = len(data.components) * ACCOUNTS
    print(f"wine {harness.ARCH}-bit Mendrel.exe, {rounds} interleaved rounds, ms from CreateProcessW"
          f" to exit; installer data: {len(data.components)} components x {ACCOUNTS} accounts"
          f" ({keys} component keys), {len(data.products)} products; reg printed"
          f" {reg_bytes / MB:.1f} MB")
    labels = {"w": "(w) run with the walk", "e": "(e) run without the walk",
              "r": "(r) reg query /s /reg:64"}
    for key in ("w", "e", "r"):
        print(f"  {labels[key]:28} median {median[key]:8.1f}  min {min(ms[key]):8.1f}"
              f"  max {max(ms[key]):8.1f}")
    print(f"  {'walk = (w) - (e), per round':28} median {walk_median:8.1f}  min {min(walk):8.1f}"
          f"  max {max(walk):8.1f}")
    ratios = [x / r for x, r in zip(walk, ms["r"])]
    print(f"  walk / reg query: {walk_median / median['r']:.2f} (medians), median of per-round"
          f" ratios {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
    print(f"  whole run (w) / reg query: {median['w'] / median['r']:.2f} (medians)")

    peaks = {}
    for key in ("w", "e", "r"):
        runs = [run(timer, key, missing, memory=True)[1] for _ in range(3)]
        peaks[key] = {k: max(r[k] for r in runs) for k in runs[0]}
    print("peak memory (largest of 3 runs, polled every ms), MB:")
    print(f"  {'':28} {'working set':>12} {'private':>9} {'peak working set':>17}")
    for key in ("w", "e", "r"):
        p = peaks[key]
        print(f"  {labels[key]:28} {p['working_set'] / MB:12.1f} {p['private'] / MB:9.1f}"
              f" {p['peak_working_set'] / MB:17.1f}")
    growth = {k: (peaks["w"][k] - peaks["e"][k]) / MB for k in peaks["w"]}
    print(f"  {'the walk adds (w) - (e)':28} {growth['working_set']:12.1f} {growth['private']:9.1f}"
          f" {growth['peak_working_set']:17.1f}")


if __name__ == "__main__":
    main()
