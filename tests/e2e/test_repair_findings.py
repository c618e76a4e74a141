"""The scanner-log analysis under Wine: a damaged endpoint whose scanner logs, in several
languages, name moved and deleted files; a plain run (side files only, nothing changed) and a
repairing run with the affected-products report (moved files back, _006 and _007 right, the
installer data of the testbed's real packages). Every side file is checked line by line."""

import os
import shutil
import sys
import unittest

import harness
import testbed
from testbed import RepairTestCase

sys.path.insert(0, str(harness.ROOT / "testbed"))
from scanner_logs import deleted, detected, moved, write_log  # noqa: E402

QUARANTINE = r"C:\ProgramData\Zorvan\Zorvan Anti-Virus\Quarantine"
MOVED_ZAV = testbed.ZAV_FOLDER + r"\vyxprobe.dll"                   # in the product's folder
# Under ProgramData, in the folder of the component that the anti-virus and the remote-management
# packages share (testbed/packages/make_packages.py).
MOVED_DATA = r"C:\ProgramData\Dremlo\Shared\b.exe"
SHARED_KEY_FILE = r"C:\ProgramData\Dremlo\Shared\dremlolink.dll"
DELETED = testbed.ZAV_FOLDER + r"\vyxgone.dll"
OTHER = r"C:\Program Files\Other\o.exe"                                # detected as something else
SUPPORT = ("Additional information about the applications affected by these files may be "
           "available here: https://www.zorvan.com/support/field-search.aspx")
ENTER = "Enter the file name only (without the path) into the field on the web page."


def side_lines(path):
    data = path.read_bytes()
    assert data[:2] == b"\xff\xfe", path
    text = data[2:].decode("utf-16-le")
    assert text == "" or text.endswith("\r\n"), path
    return text.split("\r\n")[:-1] if text else []


class DamagedEndpoint(RepairTestCase):
    def setUp(self):
        super().setUp()
        logs = testbed.unix(testbed.ZAV_LOG_DIR)
        shutil.rmtree(logs, ignore_errors=True)
        logs.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, logs, True)
        shutil.rmtree(testbed.unix(QUARANTINE), ignore_errors=True)
        self.addCleanup(shutil.rmtree, testbed.unix(QUARANTINE), True)
        testbed.unix(QUARANTINE).mkdir(parents=True)
        # The shared folder is the packages' own: its installed file stays, only the scenario's
        # file comes and goes.
        self.assertTrue(testbed.unix(SHARED_KEY_FILE).is_file(),
                        "the testbed's packages did not install " + SHARED_KEY_FILE)
        for path in (MOVED_ZAV, DELETED, MOVED_DATA):
            testbed.unix(path).unlink(missing_ok=True)
            self.addCleanup(lambda p=testbed.unix(path): p.unlink(missing_ok=True))
        self.q1, self.q2 = QUARANTINE + r"\1.vyx", QUARANTINE + r"\2.vyx"
        testbed.unix(self.q1).write_bytes(b"probe dll bytes\x00\x01")
        testbed.unix(self.q2).write_bytes(b"probe exe bytes")
        write_log(str(logs / "ZAV-scan-en.log"), [
            detected("en", MOVED_ZAV), detected("en", DELETED),
            moved("en", MOVED_ZAV, self.q1)])
        write_log(str(logs / "ZAV-scan-de.log"), [
            detected("de", MOVED_DATA), moved("de", MOVED_DATA, self.q2), deleted("de", DELETED)])
        write_log(str(logs / "ZAV-scan-ja.log"), [moved("ja", OTHER, r"C:\q\9.vyx")])
        write_log(str(logs / "notes.log"), [detected("en", r"C:\never\read.exe")])
        self.stamp = None

    def side(self, run, number):
        found = [p for p in self.work.iterdir() if f"_{number:03d}-" in p.name]
        self.assertLessEqual(len(found), 1)
        return found[0] if found else None

    def check_first_five(self, run):
        # The logs in the folder's listing order (the German one first). Wine's prefix has no
        # "C:\Documents and Settings\All Users", so no alternative paths are added.
        self.assertLinesInOrder(run, [
            "Files moved from the INFECTED folder cannot be restored in this version"])
        record_zav = f'"{MOVED_ZAV}" "{self.q1}"'
        record_data = f'"{MOVED_DATA}" "{self.q2}"'
        expected = {
            1: [SUPPORT, ENTER, MOVED_DATA, MOVED_ZAV, DELETED],
            2: [record_data, record_zav],
            3: [record_data, record_zav],
            4: [DELETED],
            5: [DELETED],
        }
        for number, lines in expected.items():
            path = self.side(run, number)
            self.assertIsNotNone(path, f"no side file _{number:03d}: {run!r}")
            self.assertEqual(side_lines(path), lines, f"_{number:03d}")

    def test_plain_run_writes_the_side_files_and_changes_nothing(self):
        run = self.run_repair()
        self.assertEqual(run.code, 0, run)
        self.check_first_five(run)
        self.assertIsNone(self.side(run, 6))
        self.assertIsNone(self.side(run, 7))
        self.assertLinesInOrder(run, ["There are files to move back"])
        self.assertFalse(testbed.unix(MOVED_ZAV).exists())
        self.assertFalse(testbed.unix(MOVED_DATA).exists())
        self.assertUntouched()

    def test_repairing_run_restores_moved_files_and_reports_affected_products(self):
        run = self.run_repair("/halvern:true", "/checkAffectedProducts:true")
        self.assertEqual(run.code, 0, run)
        self.check_first_five(run)
        block = lambda former, source: [  # noqa: E731
            "---", f"Check if original file exists: '{former}'",
            f"Check if source file exists: '{source}'", "Original file was restored"]
        self.assertEqual(side_lines(self.side(run, 6)),
                         block(MOVED_DATA, self.q2) + block(MOVED_ZAV, self.q1))
        self.assertEqual(testbed.unix(MOVED_ZAV).read_bytes(), b"probe dll bytes\x00\x01")
        self.assertEqual(testbed.unix(MOVED_DATA).read_bytes(), b"probe exe bytes")
        self.assertTrue(testbed.unix(self.q1).exists())  # both copies kept

        # Deleted files first, then the moved ones, from the installer data that Wine's msi wrote
        # for the testbed's packages. The anti-virus package's components in the suite's folder
        # are passed over by the walk (a "\zorvan\" folder), so that folder is named by the path
        # rules alone. The shared component's two products come in the order in which the
        # registry lists the component's values (Wine lists them by name: packed product codes).
        zav_code = testbed.PRODUCT_CODES[testbed.ZAV_NAME]
        rms_code = testbed.PRODUCT_CODES[testbed.RMS_NAME]
        self.assertEqual(side_lines(self.side(run, 7)), [
            "File name,Product name,Product code",
            f'"{DELETED}","Zorvan",zorvan',
            f'"{MOVED_ZAV}","Zorvan",zorvan',
            f'"{MOVED_DATA}","{testbed.RMS_NAME}",{rms_code}',
            f'"{MOVED_DATA}","{testbed.ZAV_NAME}",{zav_code}'])
        self.assertLinesInOrder(run, [
            "Collecting list of products affected by deleted files, please wait...",
            "Restoring moved files"])

    def test_shadow_copies_are_asked_for_and_wines_answer_does_not_fail_the_run(self):
        """Wine's WMI answers the Win32_ShadowCopy query with an empty list: the run says so in
        one line, records the one deleted file still missing and ends as without the option."""
        run = self.run_repair("/halvern:true", "/restoreFromShadowCopies:true")
        self.assertEqual(run.code, 0, run)
        record = next(p for p in self.work.iterdir() if p.name.endswith("_008-ShadowCopyRestoreLog.txt"))
        self.assertLinesInOrder(run, [
            "Restoring deleted files from shadow copies enabled",
            "Restoring moved files",
            "Restoring deleted files from shadow copies",
            "Writing results of restoring from shadow copies to .\\" + record.name,
            "No shadow copies found",
            "Restored from shadow copies: 0, still missing: 1"])
        lines = side_lines(record)
        self.assertEqual(lines[:2], ["---", f"Check if original file exists: '{DELETED}'"])
        self.assertRegex(lines[2], r"^No shadow copies of the volume '\\\\\?\\Volume\{[0-9a-f-]+\}\\'$")
        self.assertEqual(len(lines), 3)
        self.assertFalse(testbed.unix(DELETED).exists())


class HostileLogs(DamagedEndpoint):
    """Lines whose paths are not local absolute paths, and a log that is a second name of another
    file: neither counts. (Wine shows every file's owner as the account the run has, so a log of
    another owner cannot be shown here; a hard link's two names it does show.)"""

    # The honest runs are DamagedEndpoint's own.
    test_plain_run_writes_the_side_files_and_changes_nothing = None
    test_repairing_run_restores_moved_files_and_reports_affected_products = None

    def setUp(self):
        super().setUp()
        logs = testbed.unix(testbed.ZAV_LOG_DIR)
        unc, relative = r"\\attacker\share\evil.dll", r"Program Files\evil.dll"
        write_log(str(logs / "ZAV-hostile.log"), [
            detected("en", unc), detected("en", relative), detected("en", r"\\?\C:\x\evil.dll"),
            detected("en", r"C:\x\..\evil.dll"),
            moved("en", unc, self.q1), moved("en", relative, self.q1),
            # A detected file "moved" to a share, or to a relative place: no restore from there.
            moved("en", MOVED_ZAV, unc), moved("en", MOVED_ZAV, relative),
            deleted("en", unc), deleted("en", relative)])
        self.linked = logs / "ZAV-linked.log"
        write_log(str(self.linked), [detected("en", r"C:\linked\x.exe")])
        other_name = logs.parent / "linked-elsewhere.log"
        os.link(self.linked, other_name)
        self.addCleanup(other_name.unlink, True)

    def test_such_lines_and_logs_are_passed_over(self):
        run = self.run_repair()
        self.assertEqual(run.code, 0, run)
        # The side files are exactly those of the honest logs.
        self.check_first_five(run)
        self.assertLinesInOrder(run, [
            "Skipped scanner log not written by an administrator: " + testbed.ZAV_LOG_DIR
            + r"\ZAV-linked.log"])


if __name__ == "__main__":
    unittest.main()
