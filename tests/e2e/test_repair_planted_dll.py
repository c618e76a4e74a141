"""winhttp.dll and msi.dll planted in the folder that the repair program runs from (its own
folder and its working folder, both writable by its user) are never loaded: the program loads
those two at run time from the system directory only.

Wine prefers its own copies of those DLLs, so the runs tell it to prefer native ones, as Windows
would take a copy found in the program's folder; a careless load of each in that folder (the
control) shows that the planted copy is taken then. Each planted DLL leaves its own marker file
in the temporary folder when loaded, and exports nothing: a program that took one could not use
it."""
import pathlib
import shutil
import unittest

import harness
import testbed
from testbed import RepairTestCase

PLANTED = ("winhttp", "msi")


class PlantedDlls(RepairTestCase):
    def test_dlls_beside_the_repair_program_are_not_loaded(self):
        folder = self.work
        # The copy with a loopback download host (testbed.fallback_repair_program).
        program = pathlib.Path(shutil.copy2(testbed.fallback_repair_program(), folder))
        for name in PLANTED:
            shutil.copy2(harness.TOOLS / "planted" / f"{name}.dll", folder)
        shutil.copy2(harness.TOOLS / "dll_loader.exe", folder)
        prefer_native = {"WINEDLLOVERRIDES": harness.wine_env()["WINEDLLOVERRIDES"] +
                         ";" + ",".join(PLANTED) + "=n,b"}
        markers = [harness.temp_dir() / f"planted-{name}-loaded.txt" for name in PLANTED]

        for name, marker in zip(PLANTED, markers):
            with self.subTest(control=name):
                marker.unlink(missing_ok=True)
                control = harness.wine(folder / "dll_loader.exe", f"{name}.dll", cwd=folder,
                                       env=prefer_native)
                self.assertIn(b"loaded=1", control.stdout)
                self.assertTrue(marker.exists(), f"the planted {name}.dll is not taken even by a "
                                "careless load")

        # The fallback update location needs both: the anti-virus product's version from Windows
        # Installer, then a web probe of the address built from it.
        server = testbed.serve_fallback_cid()
        self.addCleanup(server.stop)
        for marker in markers:
            marker.unlink(missing_ok=True)
        run = self.run_repair("/halvern:true", "/useZorvanCid:true", "/verbose:true", cwd=folder,
                              program=program, env=prefer_native)
        for name, marker in zip(PLANTED, markers):
            self.assertFalse(marker.exists(), f"the repair program loaded the {name}.dll planted "
                             f"beside it:\n{run!r}")
        self.assertEqual(run.code, 0, run)
        self.assertIn("Determined Zorvan default CID to fix the issues: " + server.url, run.lines)
        self.assertEqual([(r.path, r.status) for r in server.requests],
                         [(testbed.FALLBACK_PATH + "/zavxp/" + testbed.GOOD_IDE, 200)])
        self.assertLinesInOrder(run, ["Stopping ZAV service", "Write IDE that fixes the issue",
                                      "Starting ZAV service"])


if __name__ == "__main__":
    unittest.main()
