"""The run log under Wine: while the launcher runs, it holds its run log open without sharing, so
no other program can open it, for reading or for writing; once the launcher has ended, it can.
A run log name taken in advance by somebody else (a hard link to another file, a link) is never
opened, written through or removed: the launcher takes the next free name, "..._1.txt", a file
of its own, and says so in the log."""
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

    def test_names_taken_in_advance_are_left_alone(self):
        harness.start()
        folder = make_payload(WORK / "planted-log", b"@exit 0\r\n", members={})
        exe = harness.build_launcher(folder, WORK / "launcher-planted-log.exe")
        harness.clear_launcher_traces()
        victims = {kind: harness.drive_c() / f"planted-log-{kind}.txt" for kind in ("hard", "soft")}
        for kind, victim in victims.items():
            victim.write_bytes(f"somebody else's file ({kind})\r\n".encode())
            self.addCleanup(victim.unlink, missing_ok=True)

        # Every name of the next two minutes: hard links on even seconds, links on odd ones. (Wine
        # opens a link to a file through, and removing through that handle removes the target:
        # which kind the run meets depends on the second it starts in, so both kinds are met by
        # the same test whatever the machine's load.)
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        planted = {}
        for second in range(120):
            name = (start + datetime.timedelta(seconds=second)).strftime(
                harness.RUN_LOG_PREFIX + "%Y%m%d%H%M%S.txt")
            path = harness.temp_dir() / name
            if second % 2 == 0:
                os.link(victims["hard"], path)
            else:
                path.symlink_to(victims["soft"])
            planted[path] = "hard" if second % 2 == 0 else "soft"
            self.addCleanup(path.unlink, missing_ok=True)

        code, _ = harness.run_exit_code(exe, "/s")
        self.assertEqual(code, 0)
        for kind, victim in victims.items():
            self.assertEqual(victim.read_bytes(), f"somebody else's file ({kind})\r\n".encode())
        # Every planted name is still what was planted.
        for path, kind in planted.items():
            if kind == "hard":
                self.assertFalse(path.is_symlink(), path.name)
                self.assertEqual(os.stat(path).st_ino, os.stat(victims["hard"]).st_ino, path.name)
            else:
                self.assertTrue(path.is_symlink(), path.name)
        self.assertEqual(os.stat(victims["hard"]).st_nlink, 61)
        # The run's log is the next free name after one of the planted ones, a file of its own.
        own = [path for path in harness.run_logs() if path not in planted]
        self.assertEqual(len(own), 1, [path.name for path in own])
        log = own[0]
        usual = log.name.replace("_1.txt", ".txt")
        self.assertTrue(log.name.endswith("_1.txt") and harness.temp_dir() / usual in planted,
                        log.name)
        self.assertFalse(log.is_symlink())
        self.assertEqual(os.stat(log).st_nlink, 1)
        raw = log.read_bytes()
        self.assertIn(f"Run log name {usual} is taken; this log is {log.name}.\r\n".encode(), raw)
        self.assertTrue(raw.endswith(b"Finishing with code 0x00000000.\r\n"))


if __name__ == "__main__":
    unittest.main()
