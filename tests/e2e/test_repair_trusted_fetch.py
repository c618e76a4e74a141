"""What a fetch may bring in, under Wine: the testbed's packages and program files are signed by
the maker's certificate of the testbed's certificate authority (installed among the prefix's
trusted roots); a web location serving one tampered library and an unsigned package gets
nothing of that product into its folder or to the installer, result 1, the lines naming both;
and a location with Basic authentication that redirects to another port sends no credentials
there.

Wine's WinVerifyTrust checks a program's digest (a changed byte gives 0x80096010, no signature
0x800B0100) but not the chain, and not an MSI's digest: the chain failures and a changed package
are covered through the fake endpoint (tests/unit/repair/fetch_trust_test.cpp)."""
import shutil
import subprocess

import harness
import testbed
from testbed import RepairTestCase, unix
from test_repair_contract import first_section_offset

TAMPERED = r"program files\Zorvan\AutoUpdate\Mordane.dll"
PACKAGE = testbed.ZAU_NAME + ".msi"
MISSING = [testbed.ZAU_FOLDER + r"\Mordane.dll", testbed.ZAU_FOLDER + r"\ja\kelbres.dll"]


class TrustedFetch(RepairTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        testbed.install_msiexec_wrapper()
        testbed.fill_cid_product_folders()
        cls.originals = {p: unix(p).read_bytes() for p in MISSING}
        # The web location's tree: the folder location's, with the library changed after signing
        # and the package's signature taken off.
        cls.tree = harness.artifact("trusted-fetch-cid")
        shutil.rmtree(cls.tree, ignore_errors=True)
        shutil.copytree(unix(testbed.FOLDER_CID), cls.tree)
        library = cls.tree / "zau" / TAMPERED.replace("\\", "/")
        image = bytearray(library.read_bytes())
        image[first_section_offset(image) + 1] ^= 0x01
        library.write_bytes(bytes(image))
        package = cls.tree / "zau" / PACKAGE
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(package),
                        "-out", str(package) + ".tmp"], check=True, stdout=subprocess.DEVNULL)
        shutil.move(str(package) + ".tmp", package)

    def setUp(self):
        super().setUp()
        testbed.set_msiexec()
        self.addCleanup(self.put_back)
        for path in MISSING:
            unix(path).unlink(missing_ok=True)

    def put_back(self):
        for path, data in self.originals.items():
            if not unix(path).exists():
                unix(path).write_bytes(data)

    def test_the_installed_suite_is_signed_by_the_maker_under_the_testbed_authority(self):
        ca = testbed.SIGNING / "ca.crt"
        for path in (testbed.ZAU_FOLDER + r"\Brastel.exe", testbed.ZAU_FOLDER + r"\de\tamvires.dll",
                     testbed.CLIENT_DLL):
            proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), str(unix(path))],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(proc.returncode, 0, proc.stdout.decode(errors="replace"))
            self.assertIn(b"Subject: /CN=Zorvan/O=Zorvan", proc.stdout)
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca),
                               str(testbed.PACKAGES / PACKAGE)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode(errors="replace"))
        # The authority is among the prefix's trusted roots.
        thumbprint, _blob = testbed.testbed_signing.root_blob(testbed.SIGNING)
        query = harness.wine("reg", "query", testbed.ROOTS_KEY + "\\" + thumbprint, "/reg:64")
        self.assertEqual(query.returncode, 0, query.stdout)

    def test_a_tampered_library_and_an_unsigned_package_are_not_used(self):
        with testbed.UpdateServer(self.tree) as server:
            run = self.run_repair("/halvern:true", "/cid:" + server.url)
        self.assertEqual(run.code, 1, run)
        refused = [line for line in run.lines if line.startswith("Untrusted file ")]
        self.assertEqual(len(refused), 2, run)
        self.assertTrue(any(("\\zauinstalllocation\\" + TAMPERED + ", error 0x80096010 : ").lower()
                            in line.lower() for line in refused), run)
        self.assertTrue(any(("\\zauinstalllocation\\" + PACKAGE + ", error 0x800B0100 : ").lower()
                            in line.lower() for line in refused), run)
        self.assertIn("Failed download of ", run.lines)
        self.assertNoLine(run, "Restoring missing ZAU files from the local cache",
                          "Repairing ZAU using 'Zorvan AutoUpdate.msi'")
        # Nothing of the product reached its folder or the installer.
        for path in MISSING:
            self.assertFalse(unix(path).exists(), path)
        self.assertEqual(testbed.msiexec_records(), [])
        self.assertEqual(testbed.service_state(), "RUNNING")

    def test_a_redirect_to_another_port_gets_no_credentials(self):
        with testbed.UpdateServer(unix(testbed.FOLDER_CID)) as other, \
                testbed.UpdateServer(unix(testbed.FOLDER_CID)) as server:
            server.require_auth("tester", "Secret1")
            other.require_auth("tester", "Secret1")
            server.redirect("/cid/zau/manifest.dat", other.url + "/zau/manifest.dat")
            address = server.url
            run = self.run_repair("/halvern:true", "/cid:" + server.url, "/username:tester",
                                  "/password:Secret1")
        self.assertEqual(run.code, 1, run)
        # The location itself got the login once it asked; the other port never did, though it
        # asked too.
        self.assertIn("tester:Secret1", [r.user for r in server.requests])
        self.assertTrue(other.requests, run)
        self.assertEqual([(r.path, r.user, r.status) for r in other.requests],
                         [("/cid/zau/manifest.dat", None, 401)])
        self.assertIn(f"Error 401 returned on fetching {address}/zau/manifest.dat", run.lines)
        self.assertNotIn("Secret1", run.text)
