#!/usr/bin/env python3
"""The testbed's code signing: a test certificate authority, the maker's code-signing
certificate it issues (subject common name "Zorvan", the name the repair program expects of
fetched code) and a stranger's, and Authenticode signing of programs and packages with
osslsigncode. The end-to-end tests install the authority into the test prefix's trusted roots.

    ensure(folder)                  -> makes (once) ca.crt/ca.key, maker.*, stranger.* in folder
    sign(folder, src, dst, "maker") -> dst = src signed by the maker ("stranger": by the other)
    root_blob(folder)               -> (SHA-1 thumbprint, the registry "Blob" of the authority)

By hand:  testbed_signing.py FOLDER IN OUT [maker|stranger]
"""
import hashlib
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

SIGNERS = {"maker": "/CN=Zorvan/O=Zorvan", "stranger": "/CN=Stranger Tools/O=Stranger Tools"}


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def ensure(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if not (folder / "ca.crt").is_file():
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "3650",
                 "-subj", "/CN=Zorvan Testbed Root CA",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 "-keyout", "ca.key.new", "-out", "ca.crt.new", cwd=folder)
        os.replace(folder / "ca.key.new", folder / "ca.key")
        os.replace(folder / "ca.crt.new", folder / "ca.crt")
    for name, subject in SIGNERS.items():
        if (folder / f"{name}.crt").is_file():
            continue
        (folder / f"{name}.ext").write_text(
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=codeSigning\nauthorityKeyIdentifier=keyid\n")
        _openssl("req", "-newkey", "rsa:2048", "-sha256", "-nodes", "-subj", subject,
                 "-keyout", f"{name}.key", "-out", f"{name}.csr", cwd=folder)
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "3650", "-sha256", "-extfile", f"{name}.ext",
                 "-out", f"{name}.crt.new", cwd=folder)
        chain = (folder / f"{name}.crt.new").read_bytes() + (folder / "ca.crt").read_bytes()
        (folder / f"{name}.chain.pem").write_bytes(chain)
        os.replace(folder / f"{name}.crt.new", folder / f"{name}.crt")
    return folder


def sign(folder, src, dst, signer="maker"):
    """Authenticode (SHA-256) signature of a program or an installer package by `signer`."""
    folder = ensure(folder)
    dst = pathlib.Path(dst)
    with tempfile.TemporaryDirectory(dir=dst.parent) as scratch:
        out = pathlib.Path(scratch) / ("signed" + dst.suffix)
        subprocess.run(["osslsigncode", "sign", "-certs", str(folder / f"{signer}.chain.pem"),
                        "-key", str(folder / f"{signer}.key"), "-h", "sha256", "-n", dst.name,
                        "-in", str(src), "-out", str(out)],
                       check=True, stdout=subprocess.DEVNULL)
        os.replace(out, dst)


def root_blob(folder):
    """The authority as Windows keeps a trusted root in the registry
    (HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\<thumbprint>, value
    "Blob"): its SHA-1 thumbprint in upper-case hex, and the serialized certificate property
    (CERT_CERT_PROP_ID 32, flags 1, length, DER bytes)."""
    folder = ensure(folder)
    der = subprocess.run(["openssl", "x509", "-in", str(folder / "ca.crt"), "-outform", "DER"],
                         check=True, stdout=subprocess.PIPE).stdout
    thumbprint = hashlib.sha1(der).hexdigest().upper()
    return thumbprint, struct.pack("<III", 32, 1, len(der)) + der


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sign(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else "maker")
