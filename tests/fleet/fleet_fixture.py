"""What the fleet report's tests share: where things are, the report script as a module, the
generated share of 10,000 computers with the report run over it once, and the CSV read back."""
import csv
import functools
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
REPORT = os.path.join(TOP, "scripts", "fleet-report")
BUILD = os.environ.get("ZF_FLEET_BUILD") or os.path.join(TOP, "build", "fleet-tests")
COMPUTERS = 10000

sys.path.insert(0, HERE)
import fleet_share  # noqa: E402


@functools.lru_cache(maxsize=None)
def report_module():
    loader = importlib.machinery.SourceFileLoader("fleet_report", REPORT)
    found = importlib.util.spec_from_loader("fleet_report", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def run_report(share, out, timeout=300):
    """Runs the script as a user would; returns the finished process (text output)."""
    os.makedirs(out, exist_ok=True)
    return subprocess.run([REPORT, share, "--out", out], capture_output=True, timeout=timeout,
                          encoding="utf-8", errors="strict")


def read_csv(path):
    with open(path, encoding="utf-8", errors="strict", newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    return header, [dict(zip(header, row)) for row in rows[1:]]


class Generated:
    def __init__(self):
        self.share = os.path.join(BUILD, "share")
        self.out = os.path.join(BUILD, "out")
        started = time.monotonic()
        self.folders = fleet_share.make_share(self.share, COMPUTERS)
        self.generate_seconds = time.monotonic() - started
        started = time.monotonic()
        self.process = run_report(self.share, self.out)
        self.report_seconds = time.monotonic() - started
        self.csv_path = os.path.join(self.out, "fleet-report.csv")
        self.html_path = os.path.join(self.out, "fleet-report.html")
        self.header, self.rows = read_csv(self.csv_path)


@functools.lru_cache(maxsize=None)
def generated():
    """The share of 10,000 computers and the report over it, made once per test process."""
    return Generated()
