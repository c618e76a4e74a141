"""Signing the shipped programs (scripts/sign-exe, used by scripts/stage-payload for Mendrel.exe
and by scripts/build-launcher for the launcher), checked with osslsigncode: the certificate of
ZF_SIGN_PFX for both programs, the time stamp of the RFC 3161 server at ZF_SIGN_TIMESTAMP_URL
(here a stand-in on loopback built on `openssl ts`), none by default, and a build that fails
rather than ship without the time stamp it was told to get."""
import http.server
import io
import os
import pathlib
import shutil
import socket
import subprocess
import tarfile
import tempfile
import threading
import unittest

import harness
import shipping

import pefile  # Debian's python3-pefile, installed by scripts/install-deps

WORK = harness.BUILD / "e2e-signing"
SIGN_EXE = harness.ROOT / "scripts" / "sign-exe"
UNSIGNED = harness.WINDOWS_BUILD / "payload" / "repair" / "Mendrel.exe"
PASSWORD = "pfx pass phrase"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def self_signed(folder, name, subject, usage):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-sha256", "-nodes", "-days", "30",
            "-subj", subject, "-addext", "keyUsage=critical,digitalSignature",
            "-addext", f"extendedKeyUsage={usage}",
            "-keyout", f"{name}.key", "-out", f"{name}.crt", cwd=folder)
    return folder / f"{name}.crt"


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsa.serial
signer_cert = {folder}/tsa.crt
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class TimeStampServer:
    """An RFC 3161 time-stamp server on loopback: each POSTed query is answered by
    `openssl ts -reply` with its own certificate (`certificate`). `queries` counts them."""

    def __init__(self, folder):
        self.folder = folder
        self.certificate = self_signed(folder, "tsa", "/CN=ZorvanFix test time stamps",
                                       "critical,timeStamping")
        (folder / "tsa.serial").write_text("01\n")
        (folder / "tsa.cnf").write_text(TSA_CONFIG.format(folder=folder))
        self.queries = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory(dir=server.folder) as scratch:
                    (pathlib.Path(scratch) / "q.tsq").write_bytes(query)
                    openssl("ts", "-reply", "-config", str(server.folder / "tsa.cnf"),
                            "-queryfile", "q.tsq", "-out", "r.tsr", cwd=scratch)
                    reply = (pathlib.Path(scratch) / "r.tsr").read_bytes()
                server.queries += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def signing_env(**settings):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZF_SIGN_") and k.lower() not in ("http_proxy", "https_proxy")}
    env.update(settings)
    return env


def sign(out, env):
    return subprocess.run([str(SIGN_EXE), "Zorvan Fix repair program", str(UNSIGNED), str(out)],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=300)


def payload_archive(launcher):
    """The launcher's payload resource (FILE 104)."""
    pe = pefile.PE(str(launcher))
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if str(rtype.name) == "FILE":
            for res in rtype.directory.entries:
                if res.id == 104:
                    data = res.directory.entries[0].data.struct
                    return pe.get_data(data.OffsetToData, data.Size)
    raise AssertionError(f"no payload resource in {launcher}")


def countersigned(verify_output):
    return "Timestamp time:" in verify_output


class Signing(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(WORK, ignore_errors=True)
        WORK.mkdir(parents=True)
        self.assertTrue(UNSIGNED.is_file(), f"build the repair program first: {UNSIGNED}")

    def test_shipped_programs_carry_no_time_stamp_by_default(self):
        if os.environ.get("ZF_SIGN_TIMESTAMP_URL"):
            self.skipTest("this build was told to get time stamps")
        for exe in (harness.DIST / "ZorvanFix.exe", harness.DIST / "Mendrel.exe"):
            with self.subTest(exe=exe.name):
                proc = shipping.verify(exe)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertFalse(countersigned(proc.stdout), proc.stdout)

    def test_own_certificate_and_time_stamp_for_both_programs(self):
        """A launcher built as an administrator builds one: from the repository's folder, with
        ZF_SIGN_PFX, ZF_SIGN_PASSWORD and ZF_SIGN_TIMESTAMP_URL set. The repair program in its
        payload and the launcher carry the same signer and each a verified time stamp."""
        certificate = self_signed(WORK, "own", "/CN=Example IT code signing/O=Example",
                                  "codeSigning")
        openssl("pkcs12", "-export", "-inkey", "own.key", "-in", "own.crt", "-out", "own.pfx",
                "-passout", "pass:" + PASSWORD, cwd=WORK)
        tsa_folder = WORK / "tsa"
        tsa_folder.mkdir()
        with TimeStampServer(tsa_folder) as tsa:
            env = signing_env(ZF_SIGN_PFX=str(WORK / "own.pfx"), ZF_SIGN_PASSWORD=PASSWORD,
                              ZF_SIGN_TIMESTAMP_URL=tsa.url)
            stage = WORK / "stage"
            for command in ([str(harness.ROOT / "scripts" / "stage-payload"),
                             str(harness.WINDOWS_BUILD), str(stage)],
                            [str(harness.ROOT / "scripts" / "build-launcher"), "--arch",
                             harness.ARCH, str(stage), str(WORK / "ZorvanFix.exe")]):
                proc = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=600)
                self.assertEqual(proc.returncode, 0, proc.stdout)
            self.assertEqual(tsa.queries, 2)

        for exe in (stage / "Mendrel.exe", WORK / "ZorvanFix.exe"):
            with self.subTest(exe=exe.name):
                proc = shipping.verify(exe, ca_file=certificate, tsa_ca_file=tsa.certificate)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertIn("Subject: /CN=Example IT code signing/O=Example", proc.stdout)
                self.assertIn("Timestamp Server Signature verification: ok", proc.stdout)
                self.assertIn("Issuer: /CN=ZorvanFix test time stamps", proc.stdout)
                # The throwaway test certificate is not what signed it.
                self.assertNotEqual(shipping.verify(exe).returncode, 0)

        with tarfile.open(fileobj=io.BytesIO(payload_archive(WORK / "ZorvanFix.exe")),
                          mode="r:gz") as tar:
            packed = tar.extractfile("Mendrel.exe").read()
        self.assertEqual(packed, (stage / "Mendrel.exe").read_bytes())

    def test_time_stamp_server_out_of_reach_fails_the_signing(self):
        out = WORK / "Mendrel.exe"
        proc = sign(out, signing_env(ZF_SIGN_TIMESTAMP_URL=f"http://127.0.0.1:{free_port()}/"))
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertFalse(out.exists(), "a program without its time stamp was left behind")
        self.assertEqual([p.name for p in WORK.iterdir()], [], "scratch files left behind")

    def test_wrong_pfx_password_fails_the_signing(self):
        self_signed(WORK, "own", "/CN=Example IT code signing", "codeSigning")
        openssl("pkcs12", "-export", "-inkey", "own.key", "-in", "own.crt", "-out", "own.pfx",
                "-passout", "pass:" + PASSWORD, cwd=WORK)
        out = WORK / "Mendrel.exe"
        proc = sign(out, signing_env(ZF_SIGN_PFX=str(WORK / "own.pfx"),
                                     ZF_SIGN_PASSWORD="not it"))
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
