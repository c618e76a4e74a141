"""Static checks of the repair program's executables: console programs of the right machine type
whose import tables name only KnownDLLs, the DLLs that the loader always takes from the system
directory. Mendrel.exe runs in a work directory that its user can write to; any other DLL it
imported statically could be planted there. winhttp.dll, msi.dll and the rest are loaded at run
time from the system directory instead. Each is signed by the launcher's signer (publisher rules
of application control then admit both), the payload carries the signed one, and its version
record names the version and commit it was built from."""
import io
import re
import subprocess
import tarfile
import unittest

import harness
import shipping

# KnownDLLs from Windows 7 on.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}

# (executable, objdump, file format, PE magic)
BINARIES = [
    (harness.DIST / "Mendrel.exe", "i686-w64-mingw32-objdump", "pei-i386", "010b"),
    (harness.BUILD / "dist64" / "Mendrel.exe", "x86_64-w64-mingw32-objdump", "pei-x86-64", "020b"),
]


def headers(exe, objdump):
    return subprocess.run([objdump, "-p", str(exe)], check=True, capture_output=True,
                          text=True).stdout


def imported_dlls(dump):
    """Every DLL named in the import and delay-import tables."""
    return {name.lower() for name in re.findall(r"^\s*DLL Name:\s*(\S+)", dump, re.M)}


class RepairBinaryTest(unittest.TestCase):
    def test_console_program_importing_known_dlls_only(self):
        for exe, objdump, file_format, magic in BINARIES:
            with self.subTest(exe=str(exe)):
                self.assertTrue(exe.is_file(), f"{exe} is missing: build it with make first")
                dump = headers(exe, objdump)
                self.assertIn(f"file format {file_format}", dump)
                self.assertRegex(dump, rf"Magic\s+{magic}\b")
                self.assertRegex(dump, r"Subsystem\s+00000003\b", "not a console program")
                dlls = imported_dlls(dump)
                self.assertIn("kernel32.dll", dlls, "import table not read")
                self.assertEqual(set(), dlls - KNOWN_DLLS, "imports outside the KnownDLLs")


    def test_signed_by_the_launchers_signer(self):
        launcher = shipping.signer(harness.DIST / "ZorvanFix.exe")
        for exe, *_ in BINARIES:
            with self.subTest(exe=str(exe)):
                proc = shipping.verify(exe)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertIn("Signature verification: ok", proc.stdout)
                self.assertIn("Text description: Zorvan Fix repair program", proc.stdout)
                self.assertEqual(shipping.signer(exe), launcher)
                # One changed byte in the code breaks it.
                image = bytearray(exe.read_bytes())
                image[0x400 + 0x10] ^= 0x01
                tampered = harness.artifact(f"Mendrel-{exe.parent.name}-tampered.exe")
                tampered.write_bytes(bytes(image))
                self.assertNotEqual(shipping.verify(tampered).returncode, 0)

    def test_the_payload_carries_the_signed_program(self):
        archive = (harness.DIST / "payload.tar.gz").read_bytes()
        with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as tar:
            packed = tar.extractfile("Mendrel.exe").read()
        self.assertEqual(packed, (harness.DIST / "Mendrel.exe").read_bytes())

    def test_version_record(self):
        text, numbers, head = shipping.expected_version()
        for exe, *_ in BINARIES:
            with self.subTest(exe=str(exe)):
                file_version, product_version, strings = shipping.version_record(exe)
                self.assertEqual(file_version, numbers)
                self.assertEqual(product_version, numbers)
                self.assertEqual(strings.get("OriginalFilename"), "Mendrel.exe")
                self.assertEqual(strings.get("ProductName"), "Zorvan Fix")
                self.assertEqual(strings.get("CompanyName"), "Zorvan")
                self.assertEqual(strings.get("FileVersion"), ".".join(map(str, numbers)))
                self.assertRegex(strings.get("ProductVersion", ""),
                                 "^" + shipping.product_version_pattern(text, head) + "$")


if __name__ == "__main__":
    unittest.main()
