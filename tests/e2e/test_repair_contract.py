"""The repair seam's contract suite against the Win32 backend, under Wine: the same cases that
run on the host against the in-memory endpoint (tests/contract), plus the backend's own checks,
among them HTTP against a loopback server started here and the Windows Installer queries against
the testbed suite installed in the prefix."""
import base64
import http.server
import json
import shutil
import struct
import subprocess
import sys
import threading
import unittest

import harness
import testbed

sys.path.insert(0, str(harness.ROOT / "testbed" / "signing"))
import testbed_signing  # noqa: E402

PROGRAM = harness.TOOLS / "repair_contract_tests.exe"
# Basic credentials the "/private/" answers accept; the client may send the password's "é" in
# UTF-8 or in the ANSI code page.
ACCEPTED = {"Basic " + base64.b64encode("admin:s\u00e9cret".encode(codec)).decode()
            for codec in ("utf-8", "latin-1")}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def do_GET(self):
        if self.path == "/zavxp/tulov-ek.ide":
            self.answer(200, "OK", b"ZORV-probe")
        elif self.path == "/cut-short.bin":
            # Announces 100000 bytes, sends 10000 and closes the connection.
            self.send_response(200, "OK")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"c" * 10000)
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/private/moved":
            # With the login: moved to another port of this host (the landing server).
            if self.headers.get("Authorization") in ACCEPTED:
                self.answer(302, "Found", b"", {"Location": self.server.landing + "/private/landing"})
            else:
                self.answer(401, "Unauthorized", b"denied",
                            {"WWW-Authenticate": 'Basic realm="cid"'})
        elif self.path.startswith("/private/"):
            if self.headers.get("Authorization") in ACCEPTED:
                self.answer(200, "OK", b"granted")
            else:
                self.answer(401, "Unauthorized", b"denied",
                            {"WWW-Authenticate": 'Basic realm="cid"'})
        else:
            self.answer(404, "Not Found", b"")

    def answer(self, status, text, body, headers=None):
        self.send_response(status, text)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LandingHandler(Handler):
    """The other port: "/private/landing" asks for the same login; every Authorization header
    that arrives is recorded."""

    def do_GET(self):
        self.server.authorizations.append(self.headers.get("Authorization"))
        if self.path == "/private/landing" and self.headers.get("Authorization") in ACCEPTED:
            self.answer(200, "OK", b"granted")
        else:
            self.answer(401, "Unauthorized", b"denied", {"WWW-Authenticate": 'Basic realm="cid"'})


def first_section_offset(image):
    """The file offset of a PE image's first section's data."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    assert sections > 0
    return struct.unpack_from("<I", image, table + 20)[0]


def make_signed_samples(folder):
    """The samples of tests/contract/seam_contract.h, signed with the testbed's certificates."""
    signing = testbed.BUILD_DIR / "signing"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    image = (testbed.BUILD_DIR / "StandIn.dll").read_bytes() + b"contract sample\r\n"
    (folder / "unsigned.dll").write_bytes(image)
    testbed_signing.sign(signing, folder / "unsigned.dll", folder / "maker.dll", "maker")
    testbed_signing.sign(signing, folder / "unsigned.dll", folder / "stranger.dll", "stranger")
    tampered = bytearray((folder / "maker.dll").read_bytes())
    tampered[first_section_offset(tampered) + 1] ^= 0x01
    (folder / "tampered.dll").write_bytes(bytes(tampered))
    package = testbed.PACKAGES / (testbed.ZAU_NAME + ".msi")
    shutil.copyfile(package, folder / "maker.msi")
    subprocess.run(["osslsigncode", "remove-signature", "-in", str(package),
                    "-out", str(folder / "unsigned.msi")], check=True, stdout=subprocess.DEVNULL)


class RepairContractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        testbed.prepare()  # the installed products that the installer checks look for

    def setUp(self):
        self.landing = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LandingHandler)
        self.landing.authorizations = []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.landing = f"http://127.0.0.1:{self.landing.server_address[1]}"
        for server in (self.server, self.landing):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def tearDown(self):
        for server in (self.server, self.landing):
            server.shutdown()
            server.server_close()

    def test_win32_backend_keeps_the_seam_contract(self):
        self.assertTrue(PROGRAM.is_file(), f"{PROGRAM} is missing: build the windows presets")
        # The check of a missing update client needs a prefix without its registration.
        testbed.unregister_update_client()
        self.addCleanup(testbed.register_update_client)
        share = self.map_share()
        address = f"http://127.0.0.1:{self.server.server_address[1]}"
        samples = harness.drive_c() / "zf-contract-signed"
        make_signed_samples(samples)
        report = harness.artifact("repair_contract_tests.json")
        report.unlink(missing_ok=True)
        proc = harness.wine(PROGRAM, "--gtest_brief=1",
                            "--gtest_output=json:" + harness.to_windows_path(report), timeout=300,
                            env={"ZF_CONTRACT_HTTP": address, "ZF_CONTRACT_TESTBED": "1",
                                 "ZF_CONTRACT_SHARE": share,
                                 "ZF_CONTRACT_HTTP_OTHER": self.server.landing,
                                 "ZF_CONTRACT_SIGNED": harness.to_windows_path(samples)})
        out = proc.stdout.decode("utf-8", "replace")
        harness.artifact("repair_contract_tests.txt").write_text(out)
        self.assertEqual(0, proc.returncode, out)
        # No login ever reached the other port, though it was asked for there (the last request
        # of the case gives it directly).
        self.assertTrue(self.landing.authorizations, out)
        self.assertEqual([None] * (len(self.landing.authorizations) - 1),
                         self.landing.authorizations[:-1], out)
        self.assertIn("[  PASSED  ]", out)
        self.assertTrue(report.is_file(), f"no test report:\n{out}")
        raw = json.loads(report.read_text(encoding="utf-8"))
        results = gtest_results(raw)
        # Where Wine is known to differ from Windows the case says so; only there.
        deviations = {f"{suite['name']}.{case['name']}": case["deviation"]
                      for suite in raw["testsuites"] for case in suite["testsuite"]
                      if "deviation" in case}
        self.assertEqual({"FilesContract.AShareAndWhatIsBelowItAreFoldersAServerAloneIsNot":
                          "a server alone is a folder"}, deviations)
        self.assertEqual([], list(share_folder(share).iterdir()), "the share is left as found")
        # Every case of the suite runs here: a skip means a missing precondition of this run.
        skipped = sorted(name for name, result in results.items() if result != "COMPLETED")
        self.assertEqual([], skipped, f"cases that did not run:\n{out}")
        for name in ("Win32Backend.AnUnregisteredUpdateClientGivesTheClassStringError",
                     "HttpContract.ServedRoutesAnswerWithStatusTextAndBody",
                     "Testbed/Win32InstalledProducts.AreFoundByNameWithTheirCodeVersionAndLongValues/"
                     "AntiVirus",
                     "Win32Backend.AProductNotInstalledIsNotFound",
                     "FilesContract.ListingComesInTheOrderOfUpperCasedNames",
                     "FilesContract.AShareAndWhatIsBelowItAreFoldersAServerAloneIsNot",
                     "SeamContract.AServiceStopsAndStartsOnRequestAndRefusesWhatItIsAlreadyDoing",
                     "ShadowCopiesContract.ListingGivesWellFormedCopiesOrAnHresult",
                     "HttpContract.ARedirectToAnotherOriginGetsNoCredentials",
                     "TrustContract.TheSignerOfAValidSignatureAndTheErrorsOfMissingAndBrokenOnes"):
            self.assertIn(name, results, f"{name} is not in the suite")
        # What this Wine's WMI answers for Win32_ShadowCopy: the query succeeds and lists none.
        answers = {case["name"]: case.get("shadow_copies") for suite in raw["testsuites"]
                   for case in suite["testsuite"] if suite["name"] == "ShadowCopiesContract"}
        self.assertEqual("0 listed", answers["ListingGivesWellFormedCopiesOrAnHresult"])


    def map_share(self):
        """A share "\\\\zfcontract\\share" for the contract's UNC cases: Wine takes "\\\\server\\share"
        from the prefix's dosdevices/unc/server/share, here a link to an empty folder."""
        share = "\\\\zfcontract\\share"
        folder = share_folder(share)
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        link = harness.PREFIX / "dosdevices" / "unc" / "zfcontract" / "share"
        link.parent.mkdir(parents=True, exist_ok=True)
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(folder)
        self.addCleanup(link.unlink)
        self.addCleanup(shutil.rmtree, folder, True)
        return share


def share_folder(share):
    return harness.ARTIFACTS / "contract-share" / share.strip("\\").replace("\\", "-")


def gtest_results(report):
    """{"Suite.Test": "COMPLETED" | "SKIPPED" | "SUPPRESSED"} from a GoogleTest JSON report."""
    return {f"{suite['name']}.{case['name']}": case["result"]
            for suite in report["testsuites"] for case in suite["testsuite"]}

if __name__ == "__main__":
    unittest.main()
