"""Update-source discovery and reachability under Wine: the connection configuration files read
from the auto-update product's data folder, the probe of a real web update location on loopback
(reachable, answering 401 or 404, absent), and the maker's fallback update location found through
the installed anti-virus product's version."""
import os
import unittest

import testbed
from testbed import RepairTestCase

PROBE = "/cid/zavxp/tulov-ek.ide"
DETECTED = "No CID specified as a command line argument, using the detected CID location: "
NO_LOCATION = "Option halvern is used but /cid is not specified and no default location can be found"


class ConfiguredLocation(RepairTestCase):
    def test_configuration_files(self):
        cases = [
            # telbo.cfg address, AllowLocalConfig, telbolocal.cfg address, detected location
            (testbed.FOLDER_CID, "0", r"\\local\override", testbed.FOLDER_CID),
            (testbed.FOLDER_CID, "1", r"\\local\override", r"\\local\override"),
            (r"C:\ZorvanUpdate\Café", "0", None, r"C:\ZorvanUpdate\Café"),  # single-byte text
        ]
        for address, allow, local, detected in cases:
            with self.subTest(address=address, allow=allow, local=local):
                testbed.write_config(address, allow, local)
                run = self.run_repair()
                self.assertEqual(run.code, 0, run)
                self.assertIn(DETECTED + detected, run.lines)

    def test_a_local_file_with_a_second_name_is_not_read(self):
        # A hard link carries its target's owner: a user's name for an administrator's file. Wine
        # shows the two names (its owners are all the run's account, so no other owner).
        testbed.write_config(testbed.FOLDER_CID, "1", r"\\local\override")
        local = testbed.unix(testbed.ZAU_CONFIG_FOLDER) / "telbolocal.cfg"
        other_name = local.parent / "telbolocal-elsewhere.cfg"
        other_name.unlink(missing_ok=True)
        os.link(local, other_name)
        self.addCleanup(other_name.unlink, True)
        run = self.run_repair()
        self.assertEqual(run.code, 0, run)
        self.assertIn("Skipped configuration file not written by an administrator: "
                      + testbed.ZAU_CONFIG_FOLDER + r"\telbolocal.cfg", run.lines)
        self.assertIn(DETECTED + testbed.FOLDER_CID, run.lines)

    def test_lines_ended_by_lf_alone_give_no_location(self):
        testbed.write_config(main_text=testbed.config_text(testbed.FOLDER_CID, "1").replace("\r\n", "\n"))
        run = self.run_repair()
        self.assertEqual(run.code, 0, run)
        self.assertIn("Missing value AllowLocalConfig in telbo.cfg", run.lines)
        self.assertFalse([line for line in run.lines if line.startswith(DETECTED)], run)

    def test_halvern_without_any_location_ends_before_any_change(self):
        cases = [
            (None, NO_LOCATION),
            (r"C:\nowhere\cid", r"CID passed at command line is inaccessible, argument value is: C:\nowhere\cid"),
        ]
        for address, message in cases:
            with self.subTest(address=address):
                testbed.write_config(address)
                run = self.run_repair("/halvern:true")
                self.assertEqual(run.code, 1, run)
                self.assertLinesInOrder(run, ["Fix issues enabled.", message,
                                              "Specify /Help to display command line options"])
                self.assertNoLine(run, "Stopping ZAV service")
                self.assertUntouched()


class WebLocation(RepairTestCase):
    def setUp(self):
        super().setUp()
        self.server = testbed.serve_folder_cid()
        self.addCleanup(self.server.stop)

    def test_reachable_web_location(self):
        run = self.run_repair("/halvern:true", "/cid:" + self.server.url, "/username:tester",
                              "/password:Secret1")
        self.assertEqual(run.code, 0, run)
        self.assertIn(f"Overriding default CID {testbed.FOLDER_CID} with CID {self.server.url}", run.lines)
        self.assertNoLine(run, f"Configured CID '{self.server.url}' is not accessible")
        self.assertNotIn("Secret1", run.text)
        # One probe of the fixing file, without credentials whatever the options say.
        self.assertEqual(self.server.requests, [testbed.Request("GET", PROBE, None, 200)])

    def test_unreachable_web_location_is_only_reported(self):
        # The probe answers the location's 401 with the run's login: a login the server refuses
        # makes the location not accessible.
        cases = [
            ("401", lambda: self.server.require_auth("tester", "Other1"), "401 : Unauthorized",
             [(PROBE, None), (PROBE, "tester:Secret1")]),
            ("404", lambda: self.server.answer(PROBE, 404), "404 : Not Found", [(PROBE, None)]),
        ]
        for name, damage, status, requests in cases:
            with self.subTest(answer=name):
                testbed.reset()
                self.server.reset()
                damage()
                testbed.write_config(self.server.url)
                run = self.run_repair("/halvern:true", "/username:tester", "/password:Secret1")
                self.assertLinesInOrder(run, [
                    DETECTED + self.server.url,
                    "Write IDE that fixes the issue",
                    f"Could not access {self.server.url}, error {status}",
                    f"Configured CID '{self.server.url}' is not accessible",
                    "Starting ZAV service", "Triggering update of product"])
                # Only a message: the repair goes on and succeeds.
                self.assertEqual(run.code, 0, run)
                self.assertEqual([(r.path, r.user) for r in self.server.requests], requests)
                self.assertTrue(testbed.zav_file(testbed.GOOD_IDE).exists())

    def test_a_location_asking_for_a_login_is_reachable_with_it_or_without_one(self):
        self.server.require_auth("tester", "Secret1")
        testbed.write_config(self.server.url)
        run = self.run_repair("/halvern:true", "/username:tester", "/password:Secret1")
        self.assertEqual(run.code, 0, run)
        self.assertNoLine(run, f"Configured CID '{self.server.url}' is not accessible")
        # Basic only after the server asked for it.
        self.assertEqual([(r.path, r.user, r.status) for r in self.server.requests],
                         [(PROBE, None, 401), (PROBE, "tester:Secret1", 200)])

        testbed.reset()
        self.server.reset()
        self.server.require_auth("tester", "Secret1")
        testbed.write_config(self.server.url)
        run = self.run_repair("/halvern:true")
        self.assertEqual(run.code, 0, run)
        self.assertIn(f"The CID location {self.server.url} needs a login: give /username and "
                      "/password", run.lines)
        self.assertNoLine(run, f"Configured CID '{self.server.url}' is not accessible")

    def test_web_location_without_a_server(self):
        """Nothing listens at the address, or its name resolves to nothing: the line says why
        after its colon (winhttp.dll's own text for the error, or the program's where the
        system has none)."""
        closed = self.server.url
        self.server.stop()
        for address in (closed, "http://zorvan-update.invalid/cid"):
            with self.subTest(address=address):
                testbed.write_config(address)
                run = self.run_repair("/halvern:true")
                self.assertEqual(run.code, 0, run)
                failure = [line for line in run.lines
                           if line.startswith(f"Could not access {address}, error 0x")]
                self.assertEqual(len(failure), 1, run)
                self.assertRegex(failure[0], r", error 0x8007[0-9A-F]{4} : \S.*\S$")
                self.assertIn(f"Configured CID '{address}' is not accessible", run.lines)


class FallbackLocation(RepairTestCase):
    """/useZorvanCid: the fallback update location http://<maker's download host>/tools/FPF_CID/
    <anti-virus version>/ZAVZCFXP, the version read from the installed product through Windows
    Installer. A copy of the program built with a loopback download host runs against a stand-in
    for the download server (testbed.fallback_repair_program)."""

    def setUp(self):
        super().setUp()
        self.program = testbed.fallback_repair_program()
        self.server = testbed.serve_fallback_cid()
        self.addCleanup(self.server.stop)
        self.fallback = f"http://{testbed.FALLBACK_HOST}/tools/FPF_CID/10.0.8/ZAVZCFXP"
        self.probe = testbed.Request("GET", f"/tools/FPF_CID/10.0.8/ZAVZCFXP/zavxp/{testbed.GOOD_IDE}",
                                     None, 200)

    def run_with_fallback(self, *args):
        return self.run_repair("/halvern:true", "/useZorvanCid:true", *args, program=self.program)

    def test_fallback_replaces_an_inaccessible_configured_location(self):
        cases = [
            # connection configuration's address, as the run shows it
            (None, ""),
            (r"C:\nowhere\cid", r"C:\nowhere\cid"),
        ]
        for address, shown in cases:
            with self.subTest(configured=address):
                testbed.reset()
                self.server.reset()
                testbed.write_config(address)
                run = self.run_with_fallback("/verbose:true")
                self.assertLinesInOrder(run, [
                    "Determined Zorvan default CID to fix the issues: " + self.fallback,
                    "Stopping ZAV service",
                    "Write IDE that fixes the issue",
                    f"Configured CID '{shown}' is not accessible",
                    f"Using default Zorvan CID '{self.fallback}'",
                    "Starting ZAV service"])
                self.assertNoLine(run, NO_LOCATION)
                self.assertEqual(run.code, 0, run)
                # Probed once, while the options are checked; not again once taken.
                self.assertEqual(self.server.requests, [self.probe])

    def test_the_switch_drops_the_login_given_for_the_configured_location(self):
        # The fallback asks for a login too: the one given for the configured location is
        # never sent to it, not even after its 401.
        self.server.require_auth("tester", "Secret1")
        testbed.write_config("http://127.0.0.1:9/cid")
        run = self.run_with_fallback("/username:tester", "/password:Secret1")
        self.assertLinesInOrder(run, [
            "Configured CID 'http://127.0.0.1:9/cid' is not accessible",
            f"Using default Zorvan CID '{self.fallback}'"])
        self.assertTrue(self.server.requests, run)
        self.assertEqual({r.user for r in self.server.requests}, {None})
        self.assertNotIn("Secret1", run.text)

    def test_inaccessible_fallback_leaves_halvern_without_a_location(self):
        self.server.answer(self.probe.path, 404)
        testbed.write_config(None)
        run = self.run_with_fallback()
        self.assertEqual(run.code, 1, run)
        self.assertLinesInOrder(run, [
            f"Could not access {self.fallback}, error 404 : Not Found",
            NO_LOCATION,
            "Specify /Help to display command line options"])
        self.assertNoLine(run, "Stopping ZAV service", f"Using default Zorvan CID '{self.fallback}'")
        self.assertUntouched()
        self.assertEqual(self.server.requests, [self.probe._replace(status=404)])


if __name__ == "__main__":
    unittest.main()
