#!/usr/bin/env python3
"""The repair program's web fetch of a product folder under Wine, against curl fetching the same
addresses, and its peak memory while it fetches one large file.

The fetch is the repair's own: dist/Mendrel.exe run with "/halvern:true /cid:http://..." on the
testbed endpoint with the remote-management agent deleted, so that the run fetches the "rms"
product folder from the web update location (its "manifest.dat", then every listed file below
"program files\\Zorvan\\Remote Management System") into its cache folder below %TEMP% and puts
the agent back from there. Two web update locations on one testbed server on loopback:

  fixed   the product folder as a deployment holds it: the agent only (the run's fixed cost:
          start, service stop and start, detection data, checks, the list, one file, the
          restore, the update trigger)
  bulk    the same plus 500 files of 100 KB below the agent's folder

and, from the same server in the same rounds:

  floor   bench/tools/winhttp_floor.c under Wine: the least any WinHTTP client does for the same
          500 files (one session and connection, 64 KB reads, each body to a temporary file
          renamed into place); its fixed cost is a run with an empty list ("floor, no files")
  curl    native curl, one process, the 500 bulk addresses in one config file, one kept-alive
          connection (checked: one connect in all), each body to its own file

In interleaved rounds (the cache folder and the output folders emptied before each run), the
Wine runs timed inside Wine from CreateProcessW to the program's end (bench/tools/run_timer.c),
curl from its start to its end. Printed: the medians; the fetch of the 500 files, that is
median(bulk) - median(fixed) (the figure compared with curl: the run's fixed cost subtracted),
and the floor's likewise; their ratios to curl's median, the repair's fetch against the
floor's, the whole bulk run against curl for reference,
the requests and connections the server saw during one bulk run, and the server's CPU time
while curl fetched (how close the server came to being the bottleneck).

Then the peak memory of a run fetching a 2 MB and a 200 MB file the same way (the counters
polled every millisecond), and the growth between the two.

    bench/wine_web_fetch.py [ROUNDS] [--one-cpu]
                                         (default 9; `make bench-fetch-wine` builds what it needs)

Every call a Wine program makes into the system that is not answered in the process itself is
a round trip to the prefix's wineserver; a fetch makes tens of thousands of them. On an idle
virtual machine each round trip that wakes the other side on another CPU costs far more than
the work, so the Wine runs can take twice as long on an idle machine as on a busy one, while
curl hardly changes. --one-cpu runs everything (this script and all it starts, curl, the
testbed's server, the prefix's wineserver) on one CPU: the figure without that cross-CPU
wake-up cost, closer to what the program costs where the system calls are answered in the
kernel. The wineserver's CPU set is put back at the end.

Uses the end-to-end harness's prefix, testbed and build folders; ZF_DISPLAY picks the Xvfb
display.
"""
import os
import pathlib
import random
import signal
import shutil
import socket
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "testbed"))
import harness  # noqa: E402
import testbed  # noqa: E402
from update_server import manifest_text  # noqa: E402

BENCH = pathlib.Path(__file__).resolve().parent
WORK = harness.BUILD / "bench-wine" / "web-fetch"
SITE = WORK / "site"                 # the server's root: one web update location per folder
CURL_OUT = WORK / "curl-out"
FLOOR_FOLDER = "web-fetch-floor"     # the floor program's target folder below %TEMP%
RMS_RELATIVE = ("program files", "Zorvan", "Remote Management System")
AGENT = "DremloUpdateAgentNT.exe"
CACHE_NAME = "rmsInstallLocation"    # the repair's cache folder of "rms" below %TEMP%
FILES, FILE_SIZE = 500, 100 * 1024
MB = 1024 * 1024


# --- The web update locations -----------------------------------------------------------------

def location(name, extra):
    """SITE/<name>: "zavxp" with the detection-data file, "rms" with the agent and the `extra`
    files ({relative path below the agent's folder: bytes}), and a stored "manifest.dat"."""
    top = SITE / name
    shutil.rmtree(top, ignore_errors=True)
    (top / "zavxp").mkdir(parents=True)
    shutil.copyfile(testbed.GOOD_IDE_SOURCE, top / "zavxp" / testbed.GOOD_IDE)
    rms = top / "rms"
    agent_folder = rms.joinpath(*RMS_RELATIVE)
    agent_folder.mkdir(parents=True)
    shutil.copyfile(testbed.unix(testbed.RMS_FOLDER + "\\" + AGENT), agent_folder / AGENT)
    for relative, data in extra.items():
        path = agent_folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    # Stored, so that the server does not read every file to list them on each run.
    (rms / "manifest.dat").write_bytes(manifest_text(rms))
    return top


def bulk_files():
    rng = random.Random(2026)
    return {f"Bench/file{n:04d}.bin": rng.randbytes(FILE_SIZE) for n in range(FILES)}


def web_path(parts):
    return "/".join(p.replace(" ", "%20") for p in parts)


class Server:
    """testbed/update_server.py serving SITE in a process of its own, so that its CPU time can
    be read while curl fetches."""

    def __init__(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.proc = subprocess.Popen(
            [sys.executable, str(ROOT / "testbed" / "update_server.py"), str(SITE),
             "--port", str(self.port), "--prefix", ""],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("serving"):
            raise SystemExit(f"the update server did not start: {line!r}")
        self.url = f"http://127.0.0.1:{self.port}"

    def cpu_seconds(self):
        fields = pathlib.Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop_and_count(self):
        """Stops the server; (requests, connections) it answered in all."""
        self.proc.send_signal(signal.SIGINT)
        out = self.proc.communicate(timeout=60)[0].decode().splitlines()
        words = out[-1].split() if out else []
        if len(words) != 5 or words[1] != "requests" or words[4] != "connections":
            raise SystemExit(f"the update server gave no count: {out[-3:]!r}")
        return int(words[0]), int(words[3])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# --- Runs --------------------------------------------------------------------------------------

def build_tools():
    out = WORK / "tools"
    out.mkdir(parents=True, exist_ok=True)
    gcc = ("i686" if harness.ARCH == "32" else "x86_64") + "-w64-mingw32-gcc"
    timer, floor = out / "run_timer.exe", out / "winhttp_floor.exe"
    subprocess.run([gcc, "-O2", "-s", "-municode", str(BENCH / "tools" / "run_timer.c"),
                    "-o", str(timer), "-lpsapi"], check=True)
    subprocess.run([gcc, "-O2", "-s", "-municode", str(BENCH / "tools" / "winhttp_floor.c"),
                    "-o", str(floor), "-lwinhttp"], check=True)
    return timer, floor


CACHE_ROOT = "ZorvanFix Cache"      # the administrators' folder in %TEMP% that holds the caches


def cache_folder():
    """The last run's cache of "rms". Under Wine every run makes a fresh administrators' folder
    beside any earlier one (Wine shows no owner that could be adopted), so the newest is it."""
    roots = sorted(harness.temp_dir().glob(CACHE_ROOT + "*"), key=lambda p: p.stat().st_mtime)
    return (roots[-1] if roots else harness.temp_dir() / CACHE_ROOT) / CACHE_NAME


def clear_caches():
    for root in harness.temp_dir().glob(CACHE_ROOT + "*"):
        shutil.rmtree(root, ignore_errors=True)


def damage():
    """The endpoint as reset() leaves it, the agent deleted, the cache folder gone."""
    testbed.reset()
    testbed.unix(testbed.RMS_FOLDER + "\\" + AGENT).unlink(missing_ok=True)
    clear_caches()


def timer_fields(proc, what):
    out = proc.stdout.decode("utf-8", "replace")
    fields = {}
    for row in out.splitlines()[-2:]:
        fields.update(f.split("=", 1) for f in row.split() if "=" in f)
    if "ms" not in fields:
        raise SystemExit(f"run_timer reported nothing for {what}: {out[-2000:]!r} "
                         f"{proc.stderr[-500:]!r}")
    return fields, out


def repair_run(timer, cid_url, memory=False):
    """One timed repair run: (milliseconds, memory counters or None)."""
    damage()
    work = testbed.work_dir("web-fetch-bench")
    extra = ["--memory"] if memory else []
    proc = harness.wine(timer, *extra, harness.to_windows_path(harness.product("Mendrel.exe")),
                        "/halvern:true", "/cid:" + cid_url, timeout=600, cwd=work)
    fields, out = timer_fields(proc, "the repair")
    if not testbed.unix(testbed.RMS_FOLDER + "\\" + AGENT).is_file():
        raise SystemExit("the repair did not put the agent back:\n" + out[-4000:])
    counters = {k: int(fields[k]) for k in ("working_set", "private", "peak_working_set")
                if k in fields}
    return float(fields["ms"]), counters or None


def check_fetched(extra):
    """Every extra file is in the cache folder, whole."""
    base = cache_folder().joinpath(*RMS_RELATIVE)
    for relative, data in extra.items():
        path = base / relative
        if not path.is_file() or path.stat().st_size != len(data):
            raise SystemExit(f"the repair's cache lacks {path}")


def floor_list(site_name, extra):
    """The address paths of the extra files, one a line, and an empty list."""
    paths = [("/" + web_path([site_name, "rms", *RMS_RELATIVE, *relative.split("/")]))
             for relative in extra]
    full, empty = WORK / "floor-list.txt", WORK / "floor-empty.txt"
    full.write_text("\n".join(paths) + "\n")
    empty.write_text("")
    return full, empty


def floor_run(timer, floor, server, listing, expected):
    folder = harness.temp_dir() / FLOOR_FOLDER
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    proc = harness.wine(timer, harness.to_windows_path(floor), str(server.port),
                        harness.to_windows_path(listing), harness.to_windows_path(folder),
                        timeout=600)
    fields, out = timer_fields(proc, "the floor")
    if fields.get("exit") != "0" or len(list(folder.iterdir())) != expected:
        raise SystemExit(f"the floor program failed: {out[-2000:]!r}")
    return float(fields["ms"])


def curl_config(server, site_name, extra):
    lines = []
    for relative in extra:
        parts = [site_name, "rms", *RMS_RELATIVE, *relative.split("/")]
        lines.append(f'url = "{server.url}/{web_path(parts)}"')
        lines.append(f'output = "{CURL_OUT / relative.replace("/", "_")}"')
    config = WORK / "curl.config"
    config.write_text("\n".join(lines) + "\n")
    return config


def curl_run(config, server):
    """curl fetching every address of the config: (milliseconds, server CPU ms, connections)."""
    shutil.rmtree(CURL_OUT, ignore_errors=True)
    CURL_OUT.mkdir(parents=True)
    cpu_before = server.cpu_seconds()
    began = time.perf_counter()
    proc = subprocess.run(["curl", "--silent", "--show-error", "--fail", "--no-progress-meter",
                           "--noproxy", "*", "--write-out", "%{num_connects}\\n",
                           "--config", str(config)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    ms = (time.perf_counter() - began) * 1000
    cpu_ms = (server.cpu_seconds() - cpu_before) * 1000
    if proc.returncode != 0:
        raise SystemExit(f"curl failed: {proc.stderr!r}")
    connects = sum(int(n) for n in proc.stdout.split())
    return ms, cpu_ms, connects


def prefix_wineserver():
    """The process id of the wineserver of the harness's prefix, or None."""
    wanted = ("WINEPREFIX=" + str(harness.PREFIX)).encode()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not (entry / "comm").read_text().startswith("wineserver"):
                continue
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    return None


def main():
    args = sys.argv[1:]
    one_cpu = "--one-cpu" in args
    numbers = [a for a in args if a.isdigit()]
    rounds = int(numbers[0]) if numbers else 9
    WORK.mkdir(parents=True, exist_ok=True)
    tools = build_tools()
    testbed.prepare()
    wineserver, wineserver_cpus = prefix_wineserver(), None
    if one_cpu:
        cpu = max(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpu})  # inherited by everything started from here on
        if wineserver is None:
            raise SystemExit("--one-cpu: the prefix's wineserver was not found")
        wineserver_cpus = os.sched_getaffinity(wineserver)
        os.sched_setaffinity(wineserver, {cpu})
        print(f"everything on CPU {cpu}", flush=True)
    # Each run deletes the agent and the repair puts it back; a benchmark that stops half-way
    # must still leave the endpoint whole for the end-to-end scenarios that share the prefix.
    agent = testbed.unix(testbed.RMS_FOLDER + "\\" + AGENT)
    kept = agent.read_bytes()
    try:
        measure(rounds, *tools)
    finally:
        if wineserver_cpus is not None:
            os.sched_setaffinity(wineserver, wineserver_cpus)
        if not agent.is_file():
            agent.write_bytes(kept)
        clear_caches()
        shutil.rmtree(harness.temp_dir() / FLOOR_FOLDER, ignore_errors=True)
        testbed.reset()


def measure(rounds, timer, floor):
    bulk = bulk_files()
    location("fixed", {})
    location("bulk", bulk)
    server = Server()
    try:
        config = curl_config(server, "bulk", bulk)
        listing, empty = floor_list("bulk", bulk)
        urls = {"fixed": server.url + "/fixed", "bulk": server.url + "/bulk"}
        # Warm the prefix, the file cache and the server; check both runs do what they should.
        repair_run(timer, urls["fixed"])
        repair_run(timer, urls["bulk"])
        check_fetched(bulk)
        floor_run(timer, floor, server, listing, FILES)
        floor_run(timer, floor, server, empty, 0)
        _, _, connects = curl_run(config, server)
        if connects != 1:
            raise SystemExit(f"curl opened {connects} connections for the {FILES} addresses")
        # The connections of one bulk run, counted by a server of its own: the download of the
        # product folder goes over one kept-alive connection.
        alone = Server()
        repair_run(timer, alone.url + "/bulk")
        run_requests, run_connections = alone.stop_and_count()

        ms = {"fixed": [], "bulk": [], "floor0": [], "floor": [], "curl": []}
        server_cpu = []
        order = list(ms)
        shuffle = random.Random(11)
        for number in range(rounds):
            shuffle.shuffle(order)
            for key in order:
                if key == "curl":
                    took, cpu_ms, _ = curl_run(config, server)
                    server_cpu.append(cpu_ms)
                elif key == "floor":
                    took = floor_run(timer, floor, server, listing, FILES)
                elif key == "floor0":
                    took = floor_run(timer, floor, server, empty, 0)
                else:
                    took = repair_run(timer, urls[key])[0]
                    if key == "bulk":
                        check_fetched(bulk)
                ms[key].append(took)
            print(f"  round {number + 1}: " + "  ".join(f"{k} {v[-1]:7.1f}" for k, v in ms.items())
                  + " ms", flush=True)

        med = {key: statistics.median(values) for key, values in ms.items()}
        # The fetch is what a run with the files costs above one without: the difference of
        # the medians, so that one slow fixed-cost run (a service that takes its time to stop)
        # does not make a round's difference meaningless. The rounds' own differences follow.
        fetch, floor_fetch = med["bulk"] - med["fixed"], med["floor"] - med["floor0"]
        rounds_fetch = [b - f for b, f in zip(ms["bulk"], ms["fixed"])]
        rounds_floor = [b - f for b, f in zip(ms["floor"], ms["floor0"])]
        print(f"wine {harness.ARCH}-bit, {rounds} interleaved rounds, {FILES} files x "
              f"{FILE_SIZE // 1024} KB over loopback, ms:")
        for key, label in (("fixed", "repair run, agent only (fixed cost)"),
                           ("bulk", f"repair run, agent + {FILES} files"),
                           ("floor0", "floor, no files (fixed cost)"),
                           ("floor", f"floor, {FILES} files"),
                           ("curl", f"curl, {FILES} addresses, one connection")):
            print(f"  {label:42} median {med[key]:8.1f}"
                  f"  min {min(ms[key]):8.1f}  max {max(ms[key]):8.1f}")
        print(f"  {'fetch of the files: bulk - fixed':42} {fetch:15.1f}"
              f"   (rounds' differences: median {statistics.median(rounds_fetch):.1f})")
        print(f"  {'floor fetch: floor - floor, no files':42} {floor_fetch:15.1f}"
              f"   (rounds' differences: median {statistics.median(rounds_floor):.1f})")
        print(f"  fetch / curl {fetch / med['curl']:.2f}   (goal <= 2)")
        print(f"  floor fetch / curl {floor_fetch / med['curl']:.2f}   (what WinHTTP under Wine"
              f" costs any client)")
        print(f"  fetch / floor fetch {fetch / floor_fetch:.2f}   (what the repair adds to it)")
        print(f"  whole bulk run / curl (fixed cost included) {med['bulk'] / med['curl']:.2f}")
        print(f"  one bulk repair run: {run_requests} requests over {run_connections} connection(s)"
              f" (the update location's reachability probe, the list and the {FILES + 1} files)")
        print(f"  server CPU while curl fetched: median {statistics.median(server_cpu):.0f} ms of"
              f" curl's {statistics.median(ms['curl']):.0f} ms (one Python process)")
    finally:
        server.stop()

    # Peak memory: a 2 MB and a 200 MB file fetched the same way; the growth is what the fetch
    # holds per byte of a body.
    sizes = {"2 MB": 2 * MB, "200 MB": 200 * MB}
    rng = random.Random(7)
    for label, size in sizes.items():
        location("mem-" + label.replace(" ", ""), {"Big/package.bin": rng.randbytes(size)})
    server = Server()
    peaks = {}
    try:
        for label, size in sizes.items():
            url = server.url + "/mem-" + label.replace(" ", "")
            runs = []
            for _ in range(2):
                ms_taken, counters = repair_run(timer, url, memory=True)
                fetched = cache_folder().joinpath(*RMS_RELATIVE, "Big", "package.bin")
                if not fetched.is_file() or fetched.stat().st_size != size:
                    raise SystemExit(f"the {label} file was not fetched whole")
                runs.append(counters)
            peaks[label] = {k: max(r[k] for r in runs) for k in runs[0]}
    finally:
        server.stop()
        for label in sizes:
            shutil.rmtree(SITE / ("mem-" + label.replace(" ", "")), ignore_errors=True)
    print("peak memory of Mendrel.exe fetching one file (largest of 2 runs, polled every ms), MB:")
    print(f"  {'file':8} {'working set':>12} {'private':>9} {'peak working set':>17}")
    for label, p in peaks.items():
        print(f"  {label:8} {p['working_set'] / MB:12.1f} {p['private'] / MB:9.1f}"
              f" {p['peak_working_set'] / MB:17.1f}")
    small, large = peaks["2 MB"], peaks["200 MB"]
    print(f"  {'growth':8} {(large['working_set'] - small['working_set']) / MB:12.1f}"
          f" {(large['private'] - small['private']) / MB:9.1f}"
          f" {(large['peak_working_set'] - small['peak_working_set']) / MB:17.1f}")


if __name__ == "__main__":
    main()
