"""What a run leaves for management tools, under Wine on the testbed endpoint: the summary line
and the JSON run summary, the registry marker (read back with reg query), the console log the
program writes itself (also where something was planted at its name), /logPath after an early
end, the management extension's log folder, and detect mode changing nothing."""
import json
import shutil

import harness

import testbed
from testbed import RepairTestCase

MARKER = r"HKLM\SOFTWARE\Zorvan\Fix"
INTUNE_LOGS = r"C:\ProgramData\Microsoft\IntuneManagementExtension\Logs"


def reg_query(view):
    """reg query of the marker in one view: {value name: (type, data)}, {} without the key."""
    proc = testbed._tool("reg", "query", MARKER, f"/reg:{view}", check=False)
    values = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2].strip())
    return values


def summary_fields(line):
    """The summary line's key=value pairs, in order."""
    assert line.startswith("Summary: "), line
    return [tuple(pair.split("=", 1)) for pair in line[len("Summary: "):].split(" ")]


class FleetOutputs(RepairTestCase):
    def setUp(self):
        super().setUp()
        testbed.reg_delete(MARKER, view=64)

    def summary_file(self):
        files = list(self.work.glob("*_009-RunSummary.json"))
        self.assertEqual(len(files), 1, files)
        return files[0].read_bytes()

    def test_summary_line_json_and_marker_of_a_repair(self):
        run = self.run_repair("/halvern:true")
        self.assertEqual(run.code, 0, run)
        fields = dict(summary_fields(run.lines[-1]))
        self.assertLessEqual(len(run.lines[-1]), 2048)
        self.assertEqual((fields["result"], fields["mode"], fields["failedStep"],
                          fields["serviceAtStart"], fields["serviceAtEnd"],
                          fields["updateLocation"], fields["updateTriggered"],
                          fields["trayMonitor"], fields["version"]),
                         ("0", "repair", "none", "running", "running", "folder", "true",
                          "started", "6.1"))
        self.assertNotIn("\\", run.lines[-1])

        raw = self.summary_file()
        self.assertLessEqual(len(raw), 4096)
        self.assertTrue(raw.endswith(b"}\r\n") and raw.count(b"\n") == 1, raw)
        summary = json.loads(raw.decode("utf-8"))
        self.assertEqual(summary["schemaVersion"], 1)
        self.assertEqual(summary["computer"], testbed.computer_name())
        self.assertLess(raw.index(b'"startedUtc"'), 100)
        self.assertEqual((summary["result"], summary["failedStep"], summary["service"]["atEnd"],
                          summary["updateLocation"], summary["durationMs"]),
                         (0, None, "running", "folder", int(fields["durationMs"])))

        marker = reg_query(64)
        self.assertEqual(marker["Result"], ("REG_DWORD", "0x0"))
        self.assertEqual(marker["ToolVersion"], ("REG_SZ", "6.1"))
        self.assertEqual(marker["LastRunUtc"], ("REG_SZ", summary["startedUtc"]))
        self.assertEqual(marker["RebootNeeded"], ("REG_DWORD", "0x0"))
        # Only in the 64-bit view, not under Wow6432Node.
        self.assertEqual(reg_query(32), {})

    def test_a_warning_in_the_marker_and_the_summary(self):
        shutil.rmtree(testbed.unix(testbed.QUARANTINE_FOLDER))
        run = self.run_repair("/clearQuarantine:true")
        self.assertEqual(run.code, 1, run)
        self.assertRegex(run.lines[-1], "^Summary: result=1 mode=repair warning=true "
                                        "failedStep=quarantine ")
        self.assertEqual(reg_query(64)["FailedStep"], ("REG_SZ", "quarantine"))

    def test_detect_mode_changes_nothing(self):
        cases = [  # (qirm-ost, tulov-ek, prad-wen), exit code
            ((True, False, False), 1),   # the problem data without the fix: needs the repair
            ((False, True, True), 0),    # healthy
        ]
        for files, code in cases:
            with self.subTest(files=files):
                testbed.reset()
                testbed.clear_records()
                testbed.set_detection_data(*files)
                intune = testbed.unix(INTUNE_LOGS)
                intune.mkdir(parents=True, exist_ok=True)
                self.addCleanup(shutil.rmtree, testbed.unix(r"C:\ProgramData\Microsoft"), True)
                good_before = testbed.zav_file(testbed.GOOD_IDE).exists()
                run = self.run_repair("/detect:true", "/halvern:true", "/useZorvanCid:true")
                self.assertEqual(run.code, code, run)
                fields = dict(summary_fields(run.lines[-1]))
                self.assertEqual((fields["mode"], fields["needsRepair"]),
                                 ("detect", "true" if code else "false"))
                self.assertNoLine(run, "Stopping ZAV service", "Deleting Quarantine.xml file")
                self.assertEqual(testbed.service_events(), [])
                self.assertEqual(testbed.service_state(), "RUNNING")
                self.assertEqual(testbed.unix(testbed.QUARANTINE_FILE).read_bytes(),
                                 testbed.QUARANTINE_XML)
                self.assertEqual(testbed.zav_file(testbed.GOOD_IDE).exists(), good_before)
                self.assertEqual(testbed.update_calls(), [])
                self.assertEqual(reg_query(64), {})
                self.assertEqual(list(intune.iterdir()), [])

    def test_console_log_written_by_the_program_over_a_planted_folder(self):
        temp = self.work / "temp"
        temp.mkdir()
        planted = temp / "Zorvan Fix Script Log.txt"
        planted.mkdir()
        (planted / "theirs.txt").write_bytes(b"another account's file")
        log = "C:\\zorvan_work\\" + self.work.name + "\\temp\\Zorvan Fix Script Log.txt"
        run = self.run_repair("/consoleLog:" + log)
        self.assertEqual(run.code, 0, run)
        self.assertTrue(planted.is_file())
        self.assertEqual(planted.read_bytes(), run.raw)
        stamped = [p for p in temp.iterdir() if p.name.startswith("Zorvan Fix Script Log_")]
        self.assertEqual(len(stamped), 1, list(temp.iterdir()))
        self.assertEqual(stamped[0].read_bytes(), run.raw)
        aside = [p for p in temp.iterdir() if p.is_dir()]
        self.assertEqual(len(aside), 1)
        self.assertEqual((aside[0] / "theirs.txt").read_bytes(), b"another account's file")

    def test_log_path_collects_after_an_early_end(self):
        logs = testbed.unix(r"C:\zorvan_logs")
        shutil.rmtree(logs, ignore_errors=True)
        logs.mkdir()
        self.addCleanup(shutil.rmtree, logs, True)
        run = self.run_repair(r"/logPath:C:\zorvan_logs", "/halvern:true",
                              r"/cid:C:\no such folder")
        self.assertEqual(run.code, 1, run)
        self.assertIn("Specify /Help to display command line options", run.lines)
        collected = logs / testbed.computer_name()
        names = sorted(p.name.split("#_", 1)[1] for p in collected.iterdir())
        self.assertEqual(names, ["009-RunSummary.json", "Zorvan Fix Script Log.txt"])
        summary = json.loads(next(collected.glob("*_009-RunSummary.json")).read_bytes())
        self.assertEqual((summary["result"], summary["failedStep"]), (1, "options"))
        self.assertEqual(next(collected.glob("*_Zorvan Fix Script Log.txt")).read_bytes(), run.raw)

    def test_management_extension_folder_gets_its_copies(self):
        intune = testbed.unix(INTUNE_LOGS)
        intune.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, testbed.unix(r"C:\ProgramData\Microsoft"), True)
        run = self.run_repair("/halvern:true")
        self.assertEqual(run.code, 0, run)
        self.assertEqual((intune / "ZorvanFix-ConsoleLog.log").read_bytes(), run.raw)
        self.assertEqual((intune / "ZorvanFix-RunSummary.json").read_bytes(), self.summary_file())


if __name__ == "__main__":
    import unittest
    unittest.main()
