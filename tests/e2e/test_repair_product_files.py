"""Missing product files put back under Wine: a damaged testbed endpoint (auto-update, anti-virus
updater and remote-management agent files deleted) repaired from a folder update location and
from a web update location with Basic authentication: the files back, the auto-update product
reinstalled through the installer wrapper with the exact command line, the service running, the
update triggered, the tray monitor started, result 0; and runs that fail at the fetch and
restore steps with their messages and result 1."""
import re
import shutil
import urllib.parse

import harness
import testbed
from testbed import RepairTestCase, unix

ZAU_MISSING = [r"Mordane.dll", r"ja\kelbres.dll"]
ZAV_UPDATER = testbed.ZAV_FOLDER + r"\Web Intelligence\zwi_update_64.exe"
COMMON_UPDATER = r"C:\ProgramData\Zorvan\Web Intelligence\zwi_update_64.exe"
RMS_AGENT = testbed.RMS_FOLDER + r"\DremloUpdateAgentNT.exe"
INSTALLER_LINE = re.compile(
    # Below the administrators' folder in %TEMP%: under Wine always a fresh one beside any earlier
    # (Wine shows every owner as the user and no protected access list, so none is adopted).
    r'^line=msiexec\.exe /fvdmus "C:\\users\\[^\\]+\\Temp\\ZorvanFix Cache(-[0-9a-f]{16})?'
    r'\\zauInstallLocation\\Zorvan AutoUpdate\.msi"'
    r" /qb- /lv\* \d+-\d+-\d+_\d+-\d+-\d+_#[^#]+#_zauinstall\.log$", re.IGNORECASE)


def damage():
    """What the false positive left: auto-update files, both updater copies and the agent gone."""
    for name in ZAU_MISSING:
        unix(testbed.ZAU_FOLDER + "\\" + name).unlink(missing_ok=True)
    for path in (ZAV_UPDATER, COMMON_UPDATER, RMS_AGENT):
        unix(path).unlink(missing_ok=True)


# What each restore fetches: the product folder at the update location and the folder below it
# whose files the step takes ("" for all of them).
FETCHED_FOLDERS = [("zavxp", r"program files\Zorvan\Zorvan Anti-Virus\Web Intelligence"),
                   ("rms", r"program files\Zorvan\Remote Management System"),
                   ("zau", "")]


def served_paths(prefix):
    """The address paths a repair of the damaged endpoint asks for, unquoted: each fetched
    product's "manifest.dat" and the files it lists below the restored folder."""
    paths = []
    for product, below in FETCHED_FOLDERS:
        folder = unix(testbed.FOLDER_CID + "\\" + product)
        paths.append(f"{prefix}/{product}/manifest.dat")
        for file in folder.rglob("*"):
            relative = "\\".join(file.relative_to(folder).parts)
            if file.is_file() and relative.lower().startswith(below.lower()):
                paths.append(f"{prefix}/{product}/" + relative.replace("\\", "/"))
    return paths


def damaged_files():
    return [testbed.ZAU_FOLDER + "\\" + n for n in ZAU_MISSING] + [ZAV_UPDATER, COMMON_UPDATER,
                                                                   RMS_AGENT]


class ProductFiles(RepairTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        testbed.install_msiexec_wrapper()
        testbed.fill_cid_product_folders()
        cls.originals = {p: unix(p).read_bytes() for p in damaged_files()}

    def setUp(self):
        super().setUp()
        testbed.set_msiexec()
        self.addCleanup(self.put_back)

    def put_back(self):
        for path, data in self.originals.items():
            target = unix(path)
            target.parent.mkdir(parents=True, exist_ok=True)
            if not target.exists():
                target.write_bytes(data)

    def assertRepaired(self, run):
        self.assertEqual(run.code, 0, run)
        for path, data in self.originals.items():
            self.assertEqual(unix(path).read_bytes(), data, path)
        self.assertLinesInOrder(run, [
            "ZAU files missing from the program files directory",
            "ZAV files missing from the program files or common application data directories",
            "RMS files missing from the program files directory",
            "Restoring missing ZAU files from the local cache",
            "Repairing ZAU using 'Zorvan AutoUpdate.msi'",
            "Starting ZAV service",
            "Triggering update of product",
            "Attempting to start Quillon.exe as the current user"])
        records = testbed.msiexec_records()
        self.assertTrue(records and INSTALLER_LINE.match(records[0]), records)
        self.assertIn("exit=0", records)
        self.assertEqual(testbed.service_state(), "RUNNING")
        self.assertEqual(len(testbed.update_calls()), 1)
        starts = testbed.quillon_starts()
        self.assertEqual(len(starts), 1)
        # In its own folder, not in the work directory the repair program runs in.
        self.assertIn(("cwd=" + testbed.ZAU_FOLDER + " line=").lower(), starts[0].lower())

    def test_repaired_from_a_folder_location(self):
        damage()
        self.assertRepaired(self.run_repair("/halvern:true"))

    def test_repaired_from_a_web_location_with_basic_authentication(self):
        server = testbed.serve_folder_cid()
        self.addCleanup(server.stop)
        server.require_auth("fixer", "s3cret")
        damage()
        run = self.run_repair("/halvern:true", "/cid:" + server.url, "/username:fixer",
                              "/password:s3cret")
        self.assertRepaired(run)
        # Basic goes only once the server has asked for it: the probe's first request and the
        # fetch's first request go without it; after that every fetch carries it.
        probe = [(r.user, r.status) for r in server.requests if r.path == "/cid/zavxp/tulov-ek.ide"]
        self.assertEqual(probe, [(None, 401), ("fixer:s3cret", 200)])
        fetched = [r for r in server.requests if r.path != "/cid/zavxp/tulov-ek.ide"]
        self.assertEqual((fetched[0].user, fetched[0].status), (None, 401))
        self.assertTrue(all(r.status == 200 and r.user == "fixer:s3cret" for r in fetched[1:]),
                        fetched)
        # Each product's list and every file of it below the folder the step restores, each
        # once: the repair came from this fetch, not from anything a cache held before.
        self.assertEqual(sorted(urllib.parse.unquote(r.path) for r in fetched[1:]),
                         sorted(served_paths("/cid")))

    def test_runs_that_fail_at_a_fetch_or_restore_step(self):
        cases = [
            # name, how, expected lines
            ("auto-update folder missing from the location",
             lambda: shutil.move(str(unix(testbed.FOLDER_CID + r"\zau")),
                                 str(unix(testbed.FOLDER_CID + r"\zau.away"))),
             ["zau folder does not exist in the specified CID location or is not accessible",
              "Failed download of ", "Update was not triggered due to an earlier failure"]),
            ("installer asks for a reboot", lambda: testbed.set_msiexec(exit_code=3010),
             ["ZAU reinstalled but reboot is needed. Please reboot and then re-run the script",
              "Update was not triggered due to an earlier failure"]),
            ("another installation in progress", lambda: testbed.set_msiexec(exit_code=1618),
             ["ZAU reinstall failed because another installation is in progress. Please wait "
              "until that installation has finished and re-run the script"]),
            ("common data folder missing",
             lambda: shutil.rmtree(unix(r"C:\ProgramData\Zorvan\Web Intelligence")),
             ["Failed to restore ZAV files from the CID"]),
        ]
        for name, how, lines in cases:
            with self.subTest(name):
                testbed.reset()
                testbed.set_msiexec()
                self.put_back()
                damage()
                how()
                try:
                    run = self.run_repair("/halvern:true")
                finally:
                    away = unix(testbed.FOLDER_CID + r"\zau.away")
                    if away.exists():
                        shutil.move(str(away), str(unix(testbed.FOLDER_CID + r"\zau")))
                    unix(r"C:\ProgramData\Zorvan\Web Intelligence").mkdir(parents=True,
                                                                        exist_ok=True)
                self.assertEqual(run.code, 1, run)
                self.assertLinesInOrder(run, lines)
                self.assertNoLine(run, "Attempting to start Quillon.exe as the current user")
                self.assertEqual(testbed.service_state(), "RUNNING")
                self.put_back()
