"""The launcher's work directory under Wine: the security descriptor that the launcher's own code
builds (protected DACL, exactly two entries), what Wine reads back from a directory created with
it, and a pre-created "zorvan_temp" that the clear cannot remove and that is therefore refused
(1016) instead of being adopted."""
import os
import unittest

import harness
from test_launcher_silent import make_payload, read_run_log

WORK = harness.BUILD / "e2e-launcher" / "work-directory"
SE_DACL_PRESENT = 0x0004
SE_DACL_DEFAULTED = 0x0008
SE_DACL_PROTECTED = 0x1000
SE_SELF_RELATIVE = 0x8000
ADMINISTRATORS = "S-1-5-32-544"


def probe(directory):
    """Runs the security probe, creating `directory` (a Unix path in the prefix) with the
    descriptor; returns its facts as a dict."""
    proc = harness.wine(harness.TOOLS / "security_probe.exe", harness.to_windows_path(directory))
    out = proc.stdout.decode("utf-8", "replace")
    harness.artifact("launcher-security-probe.txt").write_text(out)
    facts = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    if proc.returncode != 0 or "build.error" not in facts:
        raise AssertionError(f"security probe failed: {out!r} {proc.stderr!r}")
    return facts


class WorkDirectorySecurity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.start()
        cls.directory = harness.temp_dir() / "zf-security-probe"
        if cls.directory.exists():
            os.rmdir(cls.directory)
        cls.facts = probe(cls.directory)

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
        # Wine keeps what it can of a DACL in Unix mode bits; what it reads back is recorded in
        # build/e2e-artifacts/launcher-security-probe.txt rather than checked entry by entry.
        self.assertEqual(f["readback.error"], "0")
        print("\nread back under Wine: " + ", ".join(
            f"{k}={v}" for k, v in f.items() if k.startswith("readback.")), flush=True)


class PreCreatedWorkDirectory(unittest.TestCase):
    """A "zorvan_temp" that the clear cannot open (here a dangling link planted in the temporary
    directory) is left alone by the clear and then refused at the creation: 1016, nothing
    written through it."""

    @classmethod
    def setUpClass(cls):
        harness.start()
        folder = make_payload(WORK / "payload", b"@exit 0\r\n", members={"a.txt": b"a"})
        cls.launcher = harness.build_launcher(folder, WORK / "launcher.exe")

    def tearDown(self):
        work = harness.temp_dir() / harness.WORK_DIR
        if work.is_symlink():
            work.unlink()

    def test_dangling_link_in_its_place_gives_1016(self):
        harness.clear_launcher_traces()
        work = harness.temp_dir() / harness.WORK_DIR
        target = WORK / "link-target"
        if target.exists():
            for child in target.iterdir():
                child.unlink()
            target.rmdir()
        os.symlink(target, work)
        code, _ = harness.run_exit_code(self.launcher, "/s")
        self.assertEqual(code, 1016)
        self.assertEqual(read_run_log(), [
            "Begining extraction.", "Cannot create output directory.", "Cleaning up.",
            "Finishing with code 0x000003f8."])
        self.assertTrue(work.is_symlink(), "the planted name was removed or replaced")
        self.assertFalse(target.exists(), "something was written through the planted link")


if __name__ == "__main__":
    unittest.main()
