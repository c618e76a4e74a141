"""The run log under Wine: while the launcher runs, it holds its run log open without sharing, so
no other program can open it, for reading or for writing; once the launcher has ended, it can.
A run log name taken in advance by somebody else (a hard link to another file, a link) is never
written through: the launcher's log is a file of its own."""
import datetime
import os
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


class PlantedRunLogNames(unittest.TestCase):
    """The temporary folder of a run as SYSTEM may be one in which every account can create files,
    and the run log's name is known in advance from the time of day."""

    def test_names_taken_in_advance_are_not_written_through(self):
        harness.start()
        folder = make_payload(WORK / "planted-log", b"@exit 0\r\n", members={})
        exe = harness.build_launcher(folder, WORK / "launcher-planted-log.exe")
        harness.clear_launcher_traces()
        victims = {kind: harness.drive_c() / f"planted-log-{kind}.txt" for kind in ("hard", "soft")}
        for kind, victim in victims.items():
            victim.write_bytes(f"somebody else's file ({kind})\r\n".encode())
            self.addCleanup(victim.unlink, missing_ok=True)

        # Every name of the next two minutes: hard links on even seconds, links on odd ones.
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        planted = []
        for second in range(120):
            name = (start + datetime.timedelta(seconds=second)).strftime(
                harness.RUN_LOG_PREFIX + "%Y%m%d%H%M%S.txt")
            path = harness.temp_dir() / name
            if second % 2 == 0:
                os.link(victims["hard"], path)
            else:
                path.symlink_to(victims["soft"])
            planted.append(path)
            self.addCleanup(path.unlink, missing_ok=True)

        code, _ = harness.run_exit_code(exe, "/s")
        self.assertEqual(code, 0)
        for kind, victim in victims.items():
            self.assertEqual(victim.read_bytes(), f"somebody else's file ({kind})\r\n".encode())
        # The one name the run took is now the launcher's own file, holding its log; every other
        # name is still what was planted.
        victim_ids = {os.stat(victim).st_ino for victim in victims.values()}
        taken = [path for path in planted
                 if not path.is_symlink() and os.stat(path).st_ino not in victim_ids]
        self.assertEqual(len(taken), 1, [path.name for path in taken])
        self.assertEqual(os.stat(taken[0]).st_nlink, 1)
        self.assertTrue(taken[0].read_bytes().endswith(b"Finishing with code 0x00000000.\r\n"))
        self.assertEqual(os.stat(victims["hard"]).st_nlink,
                         1 + sum(1 for path in planted[0::2] if path not in taken))


if __name__ == "__main__":
    unittest.main()
