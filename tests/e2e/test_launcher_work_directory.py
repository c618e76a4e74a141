"""The launcher's work directory under Wine: the security descriptors that the launcher's own code
builds (protected DACL, exactly two entries; for an elevated or SYSTEM run SYSTEM and
Administrators, owner Administrators and an inheritable High label), what Wine reads back from a
directory created with them, and a "zorvan_temp" planted in the temporary folder (a dangling
link, a live link to another folder) that is never adopted, walked or removed through: the run
uses a sibling "zorvan_temp.1" instead and says so."""
import os
import shutil
import unittest

import harness
from test_launcher_silent import make_payload, read_run_log

WORK = harness.BUILD / "e2e-launcher" / "work-directory"
SE_DACL_PRESENT = 0x0004
SE_DACL_DEFAULTED = 0x0008
SE_DACL_PROTECTED = 0x1000
SE_SELF_RELATIVE = 0x8000
ADMINISTRATORS = "S-1-5-32-544"
SYSTEM = "S-1-5-18"
HIGH = "S-1-16-12288"


def probe(kind, directory):
    """Runs the security probe, creating `directory` (a Unix path in the prefix) with the
    descriptor of that kind ("user" or "system"); returns its facts as a dict."""
    proc = harness.wine(harness.TOOLS / "security_probe.exe", kind,
                        harness.to_windows_path(directory))
    out = proc.stdout.decode("utf-8", "replace")
    harness.artifact(f"launcher-security-probe-{kind}.txt").write_text(out)
    facts = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    if proc.returncode != 0 or "build.error" not in facts:
        raise AssertionError(f"security probe failed: {out!r} {proc.stderr!r}")
    return facts


def assert_read_back_private(test, f, directory):
    """What Wine keeps of the descriptor a directory was created with: the Unix mode bits, with
    nothing for other accounts (0750), which Wine reads back as a DACL of full access for SYSTEM
    and the account, owned by the account. A directory created without the descriptor gets the
    umask's 0755: readable by every account."""
    test.assertEqual(directory.stat().st_mode & 0o007, 0, oct(directory.stat().st_mode))
    test.assertEqual(f["readback.error"], "0")
    test.assertEqual((f["readback.dacl_present"], f["readback.owner"]), ("1", f["user"]))
    entries = [f[f"readback.ace{i}"] for i in range(int(f["readback.ace_count"]))]
    test.assertEqual(sorted(e.rsplit("sid:", 1)[1] for e in entries), sorted([SYSTEM, f["user"]]),
                     entries)
    for entry in entries:
        test.assertTrue(entry.startswith("type:0 "), entry)  # allowed entries only


class WorkDirectorySecurity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.start()
        cls.directory = harness.temp_dir() / "zf-security-probe"
        if cls.directory.exists():
            os.rmdir(cls.directory)
        cls.facts = probe("user", cls.directory)

    def test_built_descriptor_is_protected_and_holds_exactly_two_entries(self):
        f = self.facts
        self.assertEqual(f["build.error"], "0")
        control = int(f["build.control"], 16)
        self.assertTrue(control & SE_DACL_PRESENT)
        self.assertTrue(control & SE_DACL_PROTECTED, "the DACL would take the parent's entries")
        self.assertFalse(control & SE_DACL_DEFAULTED)
        self.assertFalse(control & SE_SELF_RELATIVE)
        self.assertEqual(f["build.revision"], "1")
        self.assertEqual((f["build.dacl_present"], f["build.dacl_defaulted"]), ("1", "0"))
        self.assertEqual((f["build.owner"], f["build.group"], f["build.sacl_present"]),
                         ("none", "none", "0"))
        self.assertEqual(f["build.ace_count"], "2")
        # Allowed, object and container inherit, GENERIC_ALL: the user first, then Administrators.
        self.assertEqual(f["build.ace0"], f"type:0 flags:0x03 mask:0x10000000 sid:{f['user']}")
        self.assertEqual(f["build.ace1"], f"type:0 flags:0x03 mask:0x10000000 sid:{ADMINISTRATORS}")
        self.assertEqual((f["build.length"], f["build.inherit_handle"]),
                         ("12" if harness.ARCH == "32" else "24", "0"))
        self.assertEqual(f["freed"], "1")

    def test_directory_created_with_it_and_read_back(self):
        f = self.facts
        self.assertEqual((f["create.ok"], f["create.error"]), ("1", "0"))
        self.assertTrue(self.directory.is_dir())
        # Wine keeps what it can of a DACL in Unix mode bits; the probe's full output is kept in
        # build/e2e-artifacts/launcher-security-probe-user.txt.
        assert_read_back_private(self, f, self.directory)


class PrivilegedDescriptor(unittest.TestCase):
    """The descriptor of an elevated or SYSTEM run, as built."""

    @classmethod
    def setUpClass(cls):
        harness.start()
        cls.directory = harness.temp_dir() / "zf-security-probe-system"
        if cls.directory.exists():
            os.rmdir(cls.directory)
        cls.facts = probe("system", cls.directory)

    def test_system_and_administrators_owner_and_high_label(self):
        f = self.facts
        self.assertEqual(f["build.error"], "0")
        control = int(f["build.control"], 16)
        self.assertTrue(control & SE_DACL_PRESENT)
        self.assertTrue(control & SE_DACL_PROTECTED)
        self.assertEqual(f["build.owner"], ADMINISTRATORS)
        self.assertEqual(f["build.group"], "none")
        self.assertEqual(f["build.ace_count"], "2")
        self.assertEqual(f["build.ace0"], f"type:0 flags:0x03 mask:0x10000000 sid:{SYSTEM}")
        self.assertEqual(f["build.ace1"], f"type:0 flags:0x03 mask:0x10000000 sid:{ADMINISTRATORS}")
        # One mandatory label (type 0x11): High, no write up, inherited by files and folders.
        self.assertEqual(f["build.sacl_present"], "1")
        self.assertEqual(f["build.sacl.ace_count"], "1")
        self.assertEqual(f["build.sacl.ace0"], f"type:17 flags:0x03 mask:0x00000001 sid:{HIGH}")
        self.assertEqual(f["freed"], "1")

    def test_directory_created_with_it(self):
        # Wine accepts the owner and the label and keeps what it can: see
        # assert_read_back_private.
        self.assertEqual((self.facts["create.ok"], self.facts["create.error"]), ("1", "0"))
        self.assertTrue(self.directory.is_dir())
        assert_read_back_private(self, self.facts, self.directory)


class PlantedWorkDirectory(unittest.TestCase):
    """"zorvan_temp" planted in the temporary folder by somebody else is never adopted, walked
    or removed through: the run uses "zorvan_temp.1" and its log says why."""

    @classmethod
    def setUpClass(cls):
        harness.start()
        folder = make_payload(WORK / "payload", b"@exit 0\r\n", members={"a.txt": b"a"})
        cls.launcher = harness.build_launcher(folder, WORK / "launcher.exe")

    def tearDown(self):
        harness.clear_launcher_traces()

    def run_with_planted(self, refusal):
        code, _ = harness.run_exit_code(self.launcher, "/s")
        self.assertEqual(code, 0)
        self.assertEqual(read_run_log(), [
            "Begining extraction.", refusal, "Using output directory zorvan_temp.1.",
            "Extracting files:", "go.bat", "a.txt", "Verifying files:", "go.bat", "a.txt",
            "Running something.", "Cleaning up.", "Finishing with code 0x00000000."])
        sibling = harness.temp_dir() / (harness.WORK_DIR + ".1")
        self.assertEqual((sibling / "a.txt").read_bytes(), b"a")

    def test_dangling_link_in_its_place(self):
        harness.clear_launcher_traces()
        work = harness.temp_dir() / harness.WORK_DIR
        target = WORK / "link-target"
        shutil.rmtree(target, ignore_errors=True)
        os.symlink(target, work)
        self.run_with_planted("Cannot create output directory zorvan_temp, error 0x000000b7.")
        self.assertTrue(work.is_symlink(), "the planted name was removed or replaced")
        self.assertFalse(target.exists(), "something was written through the planted link")

    def test_live_link_to_another_folder_leaves_its_target_untouched(self):
        harness.clear_launcher_traces()
        work = harness.temp_dir() / harness.WORK_DIR
        target = harness.drive_c() / "zf-link-target"
        shutil.rmtree(target, ignore_errors=True)
        (target / "deeper").mkdir(parents=True)
        files = {"go.bat": b"somebody's batch\r\n", "deeper/data.bin": bytes(range(256))}
        for name, data in files.items():
            (target / name).write_bytes(data)
        self.addCleanup(shutil.rmtree, target, True)
        os.symlink(target, work)
        # Wine opens the link through even when asked not to; only the name shows the link.
        self.run_with_planted("Cannot clear output directory zorvan_temp, error 0x000002a9.")
        self.assertTrue(work.is_symlink(), "the planted link was removed or replaced")
        self.assertEqual(sorted(str(p.relative_to(target)) for p in target.rglob("*")),
                         ["deeper", "deeper/data.bin", "go.bat"])
        for name, data in files.items():
            self.assertEqual((target / name).read_bytes(), data, name)


if __name__ == "__main__":
    unittest.main()
