"""What every program the build ships carries, read without running it: an Authenticode
signature that osslsigncode verifies, the certificate that made it, and the version record with
the version from the repository's VERSION file and the commit it was built from."""
import os
import re
import subprocess

import harness

import pefile  # Debian's python3-pefile, installed by scripts/install-deps

SIGNING_CERT = harness.BUILD / "signing" / "test-signing.crt"


def verify(path, ca_file=None, tsa_ca_file=None):
    """osslsigncode verify; the throwaway test certificate is the trust anchor unless the build
    signed with ZF_SIGN_PFX (or another is given). CompletedProcess with stdout as text."""
    args = ["osslsigncode", "verify", "-in", str(path)]
    if ca_file is None and not os.environ.get("ZF_SIGN_PFX"):
        ca_file = SIGNING_CERT
    if ca_file is not None:
        args += ["-CAfile", str(ca_file)]
    if tsa_ca_file is not None:
        args += ["-TSA-CAfile", str(tsa_ca_file)]
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                          text=True, errors="replace")


def signer(path):
    """The signer certificate's subject and serial number as osslsigncode reports them."""
    out = verify(path).stdout
    block = out.split("Signer's certificate:", 1)[-1]
    subject = re.search(r"Subject: (.*)", block)
    serial = re.search(r"Serial : (\w+)", block)
    assert subject and serial, f"no signer in:\n{out}"
    return subject.group(1).strip(), serial.group(1)


def expected_version():
    """(VERSION's text, its four numbers, the commit HEAD of the checkout, 12 digits)."""
    text = (harness.ROOT / "VERSION").read_text().strip()
    numbers = [int(n) for n in text.split(".")]
    numbers += [0] * (4 - len(numbers))
    head = subprocess.run(["git", "-C", str(harness.ROOT), "rev-parse", "--short=12", "HEAD"],
                          capture_output=True, text=True, check=True).stdout.strip()
    return text, tuple(numbers), head


def version_record(path):
    """(the fixed record's four file-version numbers, its four product-version numbers, the
    string table as a dict)."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = pe.VS_FIXEDFILEINFO[0]

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return (four(fixed.FileVersionMS, fixed.FileVersionLS),
            four(fixed.ProductVersionMS, fixed.ProductVersionLS), strings)


def product_version_pattern(text, head):
    """The ProductVersion string and the programs' version texts: "6.1.0 (commit <head>)", with
    "-dirty" after the commit for a build from a checkout with uncommitted changes."""
    return re.escape(text) + r" \(commit " + head + r"(-dirty)?\)"
