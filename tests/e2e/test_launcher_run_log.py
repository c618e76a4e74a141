"""The run log under Wine: while the launcher runs, it holds its run log open without sharing, so
no other program can open it, for reading or for writing; once the launcher has ended, it can."""
import unittest

import harness
from test_launcher_silent import WORK, make_payload, read_run_log

# Windows' ERROR_SHARING_VIOLATION
SHARING_VIOLATION = 32


def probe_command(folder, out):
    """A batch line that runs the share probe on the run logs in `folder`, writing to `out`."""
    return '"{}" "{}" "{}"'.format(harness.to_windows_path(harness.TOOLS / "share_probe.exe"),
                                   folder, harness.to_windows_path(out))


class HeldRunLog(unittest.TestCase):
    def test_no_other_program_can_open_the_run_log_while_the_launcher_runs(self):
        harness.start()
        temp = harness.to_windows_path(harness.temp_dir())
        during = harness.artifact("run-log-share-during.txt")
        after = harness.artifact("run-log-share-after.txt")
        # The setup program runs while the launcher waits for it, its run log still open.
        go_bat = ("@" + probe_command(temp, during) + "\r\n@exit 0\r\n").encode("ascii")
        folder = make_payload(WORK / "held-log", go_bat, members={})
        exe = harness.build_launcher(folder, WORK / "launcher-held-log.exe")
        harness.clear_launcher_traces()
        during.unlink(missing_ok=True)

        code, _ = harness.run_exit_code(exe, "/s")
        self.assertEqual(code, 0)
        self.assertEqual(read_run_log()[-1], "Finishing with code 0x00000000.")
        name = harness.run_logs()[0].name
        self.assertEqual(during.read_text(),
                         f"{name} read={SHARING_VIOLATION} write={SHARING_VIOLATION}\n")

        # The probe itself can open the file once the launcher has let it go.
        proc = harness.wine(harness.TOOLS / "share_probe.exe", temp, harness.to_windows_path(after))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(after.read_text(), f"{name} read=0 write=0\n")


if __name__ == "__main__":
    unittest.main()
