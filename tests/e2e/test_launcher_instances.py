"""Runs of the launcher close together under Wine: fifty silent runs back to back (each started
when the one before has ended, its work directory still there and still held by a program the
run left behind) all succeed; two launchers started at once from two processes: one runs, the other is refused
as already running, whichever wins."""
import re
import time
import unittest

import harness
from test_launcher_silent import make_payload

WORK = harness.BUILD / "e2e-launcher" / "instances"
RUNS = 50


class BackToBack(unittest.TestCase):
    def test_fifty_silent_runs_back_to_back_all_succeed(self):
        harness.start()
        # As the real go.bat does: a console log beside the work directory and a side file in
        # it; and a program left behind with its current directory there, as the console host
        # or a restarted tray program is, which keeps the next run from removing the directory
        # for a while: about a second, and on every tenth run about five, longer than a run waits.
        linger = harness.drive_c() / "zf-linger.bat"
        go_bat = (b'@echo side file > "side file.txt"\r\n'
                  b'@cmd /c echo console output > "../Zorvan Fix Script Log.txt"\r\n'
                  b'@call "' + harness.to_windows_path(linger).encode() + b'"\r\n'
                  b'@exit 0\r\n')
        folder = make_payload(WORK / "back-to-back", go_bat, members={"data/a.txt": b"a" * 5000})
        exe = harness.build_launcher(folder, WORK / "launcher-back-to-back.exe")
        harness.clear_launcher_traces()
        self.addCleanup(linger.unlink, missing_ok=True)
        self.addCleanup(time.sleep, 6)  # the last programs left behind end

        codes, siblings = [], 0
        started = time.monotonic()
        for run in range(RUNS):
            pings = 6 if run % 10 == 9 else 2
            linger.write_bytes(b'@start "" /b ping -n %d 127.0.0.1 > nul\r\n' % pings)
            # The next run starts as soon as this one has ended, not when what it left has.
            codes.append(harness.run_exit_code_now(exe, "/s"))
            for log in harness.run_logs():
                siblings += log.read_text(errors="replace").count("Using output directory")
                log.unlink()
        elapsed = time.monotonic() - started
        print(f"\n{RUNS} back-to-back runs in {elapsed:.1f} s; exit codes other than 0: "
              f"{sum(1 for c in codes if c != 0)}; runs that used a sibling directory: {siblings}",
              flush=True)
        self.assertEqual(codes, [0] * RUNS)


class TwoAtOnce(unittest.TestCase):
    def test_one_of_two_simultaneous_launchers_is_refused(self):
        harness.start()
        release = harness.drive_c() / "zf-release-first.txt"
        release.unlink(missing_ok=True)
        # The run that gets the mutex holds it until the test lets its go.bat end.
        go_bat = (b'@echo off\r\n:wait\r\n'
                  b'if exist "C:\\zf-release-first.txt" exit 0\r\n'
                  b'ping -n 2 127.0.0.1 > nul\r\ngoto wait\r\n')
        folder = make_payload(WORK / "two", go_bat, members={})
        exe = harness.build_launcher(folder, WORK / "launcher-two.exe")
        harness.clear_launcher_traces()

        program = harness.to_windows_path(exe)
        first = harness.wine_popen(harness.TOOLS / "waiter.exe", program, "/s")
        second = harness.wine_popen(harness.TOOLS / "waiter.exe", program, "/s")
        try:
            # Whichever lost returns at once; the other waits for the release.
            deadline = time.monotonic() + 120
            while first.poll() is None and second.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            release.write_text("go")
            outs = [proc.communicate(timeout=120)[0] for proc in (first, second)]
        finally:
            release.unlink(missing_ok=True)
            for proc in (first, second):
                if proc.poll() is None:
                    proc.kill()
        codes = sorted(int(re.search(rb"exit=(\d+)", out).group(1)) for out in outs)
        self.assertEqual(codes, [0, 1041])
        # Only the run that went ahead made a run log.
        self.assertEqual(len(harness.run_logs()), 1)


if __name__ == "__main__":
    unittest.main()
