"""The fleet report's reading of single summary lines and files, its CSV and HTML escaping, and
its command line, on small hand-made inputs."""
import copy
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from fleet_fixture import BUILD, REPORT, TOP, read_csv, report_module, run_report

fr = report_module()

RUN = {
    "schemaVersion": 1, "toolVersion": "6.1", "computer": "PC01",
    "startedUtc": "2026-12-13T05:41:07Z", "durationMs": 5123, "mode": "repair", "result": 0,
    "warning": False, "failedStep": None, "service": {"atStart": "running", "atEnd": "running"},
    "falsePositives": 3, "moved": {"restored": 2, "failed": 0}, "deleted": {"stillMissing": 1},
    "missingFiles": {"count": 1, "list": ["C:\\Program Files\\Zorvan\\a.dll"], "truncated": False},
    "productFiles": {"ZAU": {"restored": 1, "failed": 0}},
    "installerRepair": {"outcome": "repaired", "msiexecCode": 0}, "rebootNeeded": False,
    "updateTriggered": True, "trayMonitor": "started",
    "affectedProducts": {"count": 1, "list": ["Zorvan Auto-Update"], "truncated": False},
    "updateLocation": "web", "needsRepair": None,
}


def summary(version=1, drop=(), **changes):
    """RUN as one line, with fields changed (a dotted name reaches into an object) or dropped."""
    run = copy.deepcopy(RUN)
    run["schemaVersion"] = version
    for name, value in changes.items():
        *outer, last = name.split("__")
        target = run
        for key in outer:
            target = target[key]
        target[last] = value
    for name in drop:
        *outer, last = name.split("__")
        target = run
        for key in outer:
            target = target[key]
        del target[last]
    return json.dumps(run, separators=(",", ":")).encode()


class SummaryLineTest(unittest.TestCase):
    """One line each: read, or refused with the reason a reader of stderr needs."""

    def test_lines_that_are_refused_say_why(self):
        deep = b'{"schemaVersion":1,"x":' + b"[" * 20000 + b"]" * 20000 + b"}"
        cases = [
            (summary()[:45], "not JSON: Unterminated string"),
            (summary()[:-1], "(cut short)"),
            (summary().replace(b'"durationMs":5123', b'"durationMs":NaN'), "NaN is not a JSON value"),
            (summary().replace(b'"durationMs":5123', b'"durationMs":' + b"9" * 5000), "not usable"),
            (deep, "nested too deeply"),
            (b'{"schemaVersion":1,"x":"' + b"A" * 70000 + b'"}', "far longer than a run summary"),
            (summary().replace(b"a.dll", b"\xe9.dll"), "not UTF-8 (byte 0xE9"),
            (b"true", "expected a JSON object, found true or false"),
            (b"[" + summary() + b"]", "expected a JSON object, found a list"),
            (summary(drop=["schemaVersion"]), "schemaVersion: missing"),
            (summary(version=0), "schemaVersion: 0 is not a version"),
            (summary(version="1"), "schemaVersion: expected an integer, found a string"),
            (summary(drop=["rebootNeeded"]), "rebootNeeded: missing"),
            (summary(result="0"), "result: expected an integer, found a string"),
            (summary(result=1.0), "result: expected an integer, found a number with a fraction"),
            (summary(result=2 ** 40), "result: 1099511627776 is out of range"),
            (summary(falsePositives=True), "falsePositives: expected an integer, found true or false"),
            (summary(durationMs=-1), "durationMs: -1 is out of range"),
            (summary(warning=1), "warning: expected true or false, found an integer"),
            (summary(needsRepair="yes"), "needsRepair: expected true or false, found a string"),
            (summary(startedUtc="2026-12-13 05:41:07"), "startedUtc: \"2026-12-13 05:41:07\" is not a UTC time"),
            (summary(startedUtc="2026-13-13T05:41:07Z"), "is not a valid time"),
            (summary(mode="fix"), "mode: \"fix\" is not one of repair, detect"),
            (summary(failedStep="warpDrive"), "failedStep: \"warpDrive\" is not one of options"),
            (summary(service__atEnd="exploded"), "service.atEnd: \"exploded\" is not one of"),
            (summary(drop=["service__atEnd"]), "service.atEnd: missing"),
            (summary(moved=None), "moved: expected an object, found null"),
            (summary(moved__failed=None), "moved.failed: expected an integer, found null"),
            (summary(missingFiles__list=[1]), "missingFiles.list: expected strings, found an integer"),
            (summary(missingFiles__list="C:\\a"), "missingFiles.list: expected a list, found a string"),
            (summary(missingFiles__count=0), "missingFiles.count: 0 is less than the 1 entries listed"),
            (summary(affectedProducts=["a"]), "affectedProducts: expected an object, found a list"),
            (summary(productFiles={"XYZ": {"restored": 1, "failed": 0}}), "productFiles: \"XYZ\" is not one of ZAU, ZAV, RMS"),
            (summary(productFiles={"ZAV": 3}), "productFiles.ZAV: expected an object, found an integer"),
            (summary(installerRepair__msiexecCode="0"), "installerRepair.msiexecCode: expected an integer"),
            (summary(installerRepair__outcome="maybe"), "installerRepair.outcome: \"maybe\" is not one of"),
            (summary(trayMonitor=None), "trayMonitor: expected a string, found null"),
            (summary(updateLocation="https://user:pw@host/"), "updateLocation: \"https://user:pw@host/\" is not one of"),
            (summary(shadowCopies={"restored": 1}), "shadowCopies.stillMissing: missing"),
            (summary(shadowCopies=[1, 2]), "shadowCopies: expected an object, found a list"),
            (summary(computer="PC\u202e01" * 40, mode="x" * 200), "mode: \"xxxx"),
        ]
        for line, reason in cases:
            with self.subTest(line=line[:80], reason=reason):
                with self.assertRaises(fr.Bad) as caught:
                    fr.parse_line(line)
                self.assertIn(reason, str(caught.exception))
                self.assertLess(len(str(caught.exception)), 200)

    def test_lines_that_are_read(self):
        cases = [
            ("plain", summary(), {"result": 0, "missingFiles.list": ["C:\\Program Files\\Zorvan\\a.dll"],
                                  "productFiles.ZAU.restored": 1, "productFiles.ZAV.restored": None,
                                  "shadowCopies.restored": None}),
            ("byte-order mark", b"\xef\xbb\xbf" + summary(), {"computer": "PC01"}),
            ("unknown fields", summary(extra={"deep": [[1], {"x": None}]}), {"toolVersion": "6.1"}),
            ("shadow copies", summary(shadowCopies={"restored": 4, "stillMissing": 1}),
             {"shadowCopies.restored": 4, "shadowCopies.stillMissing": 1}),
            ("detect mode", summary(mode="detect", needsRepair=True), {"mode": "detect", "needsRepair": True}),
            ("a failing step", summary(result=1, failedStep="installerRepair"),
             {"result": 1, "failedStep": "installerRepair"}),
            ("negative msiexec code", summary(installerRepair__msiexecCode=-2147467259),
             {"installerRepair.msiexecCode": -2147467259}),
            ("fraction of a second", summary(startedUtc="2026-12-13T05:41:07.250Z"),
             {"startedUtc": "2026-12-13T05:41:07.250Z"}),
            # A newer version keeps what this reader knows: new values, left-out fields, new products.
            ("newer version", summary(version=2, mode="audit", service__atEnd="hibernating",
                                      productFiles={"ZAU": {"restored": 1, "failed": 0},
                                                    "NEW": {"restored": 2, "failed": 1}},
                                      drop=["trayMonitor", "moved"]),
             {"schemaVersion": 2, "mode": "audit", "service.atEnd": "hibernating",
              "trayMonitor": None, "moved.restored": None, "productFiles.other": "NEW:2/1"}),
            ("newer version with nulls", summary(version=3, result=None, missingFiles=None),
             {"result": None, "missingFiles.count": None, "missingFiles.list": []}),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                run = fr.parse_line(line)
                for key, value in expected.items():
                    self.assertEqual(run[key], value, key)


class DocumentedExamplesTest(unittest.TestCase):
    def test_the_examples_in_the_summarys_description_are_valid_summaries(self):
        with open(os.path.join(TOP, "docs", "run-summary.md"), encoding="utf-8") as f:
            text = f.read()
        blocks = re.findall(r"```json\n(.*?)```", text, re.S)
        self.assertEqual(len(blocks), 2)
        for block in blocks:
            with self.subTest(block=block[:60]):
                doc = json.loads(block)
                self.assertEqual(list(doc), list(RUN))  # every field, in the documented order
                line = json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode() + b"\r\n"
                self.assertLessEqual(len(line), 4096)
                run = fr.parse_line(line.rstrip())
                for cut in ("missingFiles", "affectedProducts"):
                    self.assertEqual(run[cut + ".truncated"],
                                     len(run[cut + ".list"]) < run[cut + ".count"])


class SummaryFileTest(unittest.TestCase):
    """Whole files: the last usable line, what is said about the rest, and what is not read."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=_scratch())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, data, name="x_009-RunSummary.json"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_files(self):
        older = summary(result=1, failedStep="service")
        newer = summary(result=0)
        big = b"#" * (fr.MAX_FILE_BYTES * 3) + b"\n" + newer + b"\n"
        cases = [
            # (name, bytes, result of the run taken or None, line, words of the note or None)
            ("one run", newer + b"\r\n", 0, 1, None),
            ("runs appended", older + b"\n" + newer + b"\n\n", 0, 2, None),
            ("last run cut short", older + b"\n" + newer[:100], 1, 1,
             "a later line unreadable, the last line 2: not JSON"),
            ("two bad runs after a good one", older + b"\n" + b"x\n" + newer[:50] + b"\n", 1, 1,
             "2 later lines unreadable, the last line 3"),
            ("nothing usable", b"x\ny\n", None, None, "none of its 2 lines is usable, the last line 2"),
            ("empty", b"", None, None, "no run summary in it (empty)"),
            ("blank lines", b"\r\n \n", None, None, "no run summary in it (empty)"),
            ("UTF-16", json.dumps(RUN).encode("utf-16"), None, None, "UTF-16 text"),
            ("huge, a run at its end", big, 0, 1, f"only its last {fr.MAX_FILE_BYTES} were read"),
            ("huge, one line", b"{" + b"a" * (fr.MAX_FILE_BYTES * 2), None, None,
             "no complete line in the part read"),
        ]
        for name, data, result, line, note in cases:
            with self.subTest(name):
                run, at, said = fr.read_summary_file(self.write(data))
                self.assertEqual(None if run is None else run["result"], result)
                self.assertEqual(at, line)
                if note is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(note, said)

    def test_what_is_not_a_file_is_not_read(self):
        target = self.write(summary(), "elsewhere.json")
        link = os.path.join(self.dir, "link_009-RunSummary.json")
        os.symlink(target, link)
        fifo = os.path.join(self.dir, "fifo_009-RunSummary.json")
        os.mkfifo(fifo)  # opening it for a blocking read would wait for a writer forever
        folder = os.path.join(self.dir, "dir_009-RunSummary.json")
        os.mkdir(folder)
        for path, note in ((link, "a symbolic link; not followed"),
                           (fifo, "not a regular file; not read"),
                           (folder, "not a regular file; not read")):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(fr.read_summary_file(path), (None, None, note))


class EscapingTest(unittest.TestCase):
    def test_csv_cells(self):
        cases = [
            ("=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"),
            ("+1+1", "'+1+1"),
            ("-2+3", "'-2+3"),
            ("@SUM(A1)", "'@SUM(A1)"),
            ("\t=1", "\ufffd=1"),
            ("a\r\nb", "a\ufffd\ufffdb"),
            ("\x1b[31mred", "\ufffd[31mred"),
            ("abc\u202edcba.exe", "abc\ufffddcba.exe"),
            ("C:\\Programme\\Überwachung\\zmon.dll", "C:\\Programme\\Überwachung\\zmon.dll"),
            ("<script>", "<script>"),
            ("", ""),
            (-5, "-5"),
            (0, "0"),
            (True, "true"),
            (False, "false"),
            (None, ""),
        ]
        for value, cell in cases:
            with self.subTest(value=value):
                self.assertEqual(fr.csv_cell(value), cell)

    def test_html_text(self):
        cases = [
            ("<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"),
            ("\"><img src=x onerror=alert(2)>", "&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"),
            ("it's & co", "it&#x27;s &amp; co"),
            ("a\x00b\u2066", "a\ufffdb\ufffd"),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                self.assertEqual(fr.esc(value), text)


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=_scratch())
        self.addCleanup(shutil.rmtree, self.dir)

    def test_a_small_share_end_to_end(self):
        share, out = os.path.join(self.dir, "share"), os.path.join(self.dir, "out")
        for name, data in (("PC01", summary()), ("PC02", summary(result=1, failedStep="quarantine",
                                                                 computer="=1+1")),
                           ("PC03", b"{broken")):
            os.makedirs(os.path.join(share, name))
            with open(os.path.join(share, name, f"2026-12-13_5-41-7_#{name}#_009-RunSummary.json"), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(share, "PC04"))
        with open(os.path.join(share, "stray.txt"), "w") as f:
            f.write("not a computer folder")

        done = run_report(share, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines(), [
            f"fleet-report: {share}/PC03/2026-12-13_5-41-7_#PC03#_009-RunSummary.json: "
            "line 1: not JSON: Expecting property name enclosed in double quotes (column 2)"])
        # Only the two finished files: nothing left under a temporary name.
        self.assertEqual(sorted(os.listdir(out)), ["fleet-report.csv", "fleet-report.html"])
        header, rows = read_csv(os.path.join(out, "fleet-report.csv"))
        self.assertEqual(tuple(header), fr.COLUMNS)
        self.assertEqual([(r["folder"], r["status"], r["result"], r["computer"]) for r in rows], [
            ("PC01", "ok", "0", "PC01"), ("PC02", "ok", "1", "'=1+1"),
            ("PC03", "unreadable", "", ""), ("PC04", "no summary", "", "")])

    def test_a_folder_of_many_runs_is_read_from_its_latest_runs(self):
        share, out = os.path.join(self.dir, "share"), os.path.join(self.dir, "out")
        folder = os.path.join(share, "PC09")
        os.makedirs(folder)
        runs = 105
        for i in range(runs):
            day, hour = 1 + i // 20, i % 20
            name = f"2026-12-{day}_{hour}-0-0_#PC09#_009-RunSummary.json"
            if i < runs - fr.MAX_FILES_PER_FOLDER:  # the oldest, past the limit: never read
                data = b"{broken"
            else:
                data = summary(result=0 if i == runs - 1 else 1,
                               startedUtc=f"2026-12-{day:02d}T{hour:02d}:00:00Z")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        done = run_report(share, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.splitlines(), [
            f"fleet-report: {folder}: {runs} summary files; read only the latest 100 by the time "
            "stamps in their names"])
        _, rows = read_csv(os.path.join(out, "fleet-report.csv"))
        self.assertEqual((rows[0]["result"], rows[0]["file"]),
                         ("0", "2026-12-6_4-0-0_#PC09#_009-RunSummary.json"))

    def test_no_report_without_a_share_or_an_output_folder(self):
        for args, message in (([os.path.join(self.dir, "nowhere")], "not a folder"),
                              ([self.dir, "--out", os.path.join(self.dir, "nowhere")],
                               "the output folder does not exist")):
            with self.subTest(message):
                done = subprocess.run([REPORT, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)


def _scratch():
    os.makedirs(BUILD, exist_ok=True)
    return BUILD


if __name__ == "__main__":
    unittest.main()
