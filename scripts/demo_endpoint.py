#!/usr/bin/env python3
"""The demo's endpoint and run: prepares a scratch Wine prefix with the stand-in suite
(build/demo-prefix), damages it as the false positive did, serves a web update location on
loopback, runs the launcher silently and tells what happened. Run by scripts/demo, which builds
the programs first."""
import getpass
import os
import pathlib
import sys

TOP = pathlib.Path(__file__).resolve().parents[1]
os.environ.setdefault("ZF_WINEPREFIX", str(TOP / "build" / "demo-prefix"))
os.environ.setdefault("ZF_DISPLAY", "90")
sys.path.insert(0, str(TOP / "tests" / "e2e"))
sys.path.insert(0, str(TOP / "testbed"))

import harness  # noqa: E402
import scanner_logs  # noqa: E402
import testbed  # noqa: E402
from testbed import unix  # noqa: E402

QUARANTINE = r"C:\ProgramData\Zorvan\Zorvan Anti-Virus\Quarantine"
MOVED = [testbed.ZAU_FOLDER + r"\Brastel.exe", testbed.ZAU_FOLDER + r"\Corrimet.exe"]
DELETED = [testbed.ZAU_FOLDER + r"\Mordane.dll", testbed.ZAU_FOLDER + r"\ja\kelbres.dll",
           testbed.ZAV_FOLDER + r"\Web Intelligence\zwi_update_64.exe",
           r"C:\ProgramData\Zorvan\Web Intelligence\zwi_update_64.exe",
           testbed.RMS_FOLDER + r"\DremloUpdateAgentNT.exe"]


def say(text):
    print("demo: " + text, flush=True)


def damage():
    """Files moved to the quarantine folder and deleted, with the scanner's lines in two
    languages (English and German); the auto-update files among them."""
    unix(QUARANTINE).mkdir(parents=True, exist_ok=True)
    english, german = [], []
    for n, path in enumerate(MOVED):
        moved_to = QUARANTINE + "\\%d.qua" % n
        unix(path).replace(unix(moved_to))
        english += [scanner_logs.detected("en", path), scanner_logs.moved("en", path, moved_to)]
    for path in DELETED:
        unix(path).unlink(missing_ok=True)
        german += [scanner_logs.detected("de", path), scanner_logs.deleted("de", path)]
    logs = unix(testbed.ZAV_LOG_DIR)
    logs.mkdir(parents=True, exist_ok=True)
    scanner_logs.write_log(logs / "ZAV-scan-en.log", english)
    scanner_logs.write_log(logs / "ZAV-scan-de.log", german)


def main():
    launcher = harness.product("ZorvanFix.exe")
    say(f"preparing the scratch Wine prefix {harness.PREFIX}: installing the stand-in Zorvan suite "
        "(the first time this takes a few minutes)")
    testbed.prepare()
    testbed.install_msiexec_wrapper()
    testbed.set_msiexec()
    testbed.fill_cid_product_folders()
    for path in MOVED + DELETED:  # a healthy endpoint first, if an earlier demo left one broken
        if not unix(path).exists():
            say(f"note: {path} was missing before the damage")
    say("damaging the endpoint as the false positive did: %d files moved to %s, %d deleted, "
        "scanner logs in English and German" % (len(MOVED), QUARANTINE, len(DELETED)))
    damage()
    server = testbed.serve_folder_cid()
    testbed.write_config(server.url)
    say(f"the suite's update location is now a web server on loopback: {server.url}")

    temp = harness.temp_dir()
    for old in list(temp.glob("Zorvan Fix Log_*.txt")) + [temp / "Zorvan Fix Script Log.txt"]:
        old.unlink(missing_ok=True)
    say(f"running {launcher.relative_to(TOP)} silently (as an administrator would deploy it)")
    code, _ = harness.run_exit_code(launcher, "/silent", timeout=900, cwd=harness.drive_c())
    server.stop()

    console = temp / "Zorvan Fix Script Log.txt"
    lines = console.read_bytes().decode("utf-8", "replace").splitlines() if console.exists() else []
    print()
    print("What the repair program reported (its console log):")
    for line in lines:
        print("   " + line)
    print()
    print("Account:")
    back = [p for p in MOVED + DELETED if unix(p).exists()]
    still = [p for p in MOVED + DELETED if not unix(p).exists()]
    print(f"  found:        {len(MOVED)} files moved and {len(DELETED)} deleted by the scanner")
    print(f"  put back:     {len(back)} of {len(MOVED) + len(DELETED)}")
    for path in still:
        print(f"  still missing: {path}")
    print(f"  service:      {testbed.service_state()}")
    installs = [r for r in testbed.msiexec_records() if r.startswith("line=")]
    print(f"  auto-update:  {'reinstalled: ' + installs[0][5:] if installs else 'not reinstalled'}")
    print(f"  update:       {'triggered' if testbed.update_calls() else 'not triggered'}")
    print(f"  tray monitor: {'started' if testbed.quillon_starts() else 'not started'}")
    print(f"  exit code:    {code} ({'success' if code == 0 else 'see the console log'})")
    user_temp = "C:\\users\\" + getpass.getuser() + "\\Temp"
    print(f"  logs:         {user_temp} in the prefix ({temp}): the launcher's run log "
          "'Zorvan Fix Log_*.txt' and 'Zorvan Fix Script Log.txt'")
    side = sorted(p.name for p in (temp / "zorvan_temp").glob("*_0*.txt"))
    if side:
        print(f"  side files:   {temp / 'zorvan_temp'}: " + ", ".join(side))
    summary_line = next((line for line in reversed(lines) if line.startswith("Summary: ")), None)
    print(f"  summary line: {summary_line or 'none'}")
    summaries = sorted((temp / "zorvan_temp").glob("*_009-RunSummary.json"))
    if summaries:
        print(f"  JSON summary: {summaries[-1]}")
    print("  marker:       HKLM\\SOFTWARE\\Zorvan\\Fix (64-bit view; "
          "wine reg query HKLM\\SOFTWARE\\Zorvan\\Fix /reg:64)")
    harness.stop()
    return 0 if code == 0 and not still else 1


if __name__ == "__main__":
    sys.exit(main())
