"""The read-me for administrators (payload/Readme.txt, carried in the payload and shipped in
dist/) promises only what the programs do: every console line in its table is a line the repair
program prints, the fallback address it names is the one the program contacts, and its sample
go.bat keeps the repair's exit code where a plain second line replaces it (run by a launcher
under Wine)."""
import re
import shutil
import unittest

import harness

README = harness.ROOT / "payload" / "Readme.txt"
WORK = harness.BUILD / "e2e-readme"
KINDS = ("failure", "warning", "information")


def section(text, title):
    """The lines of the section under `title` (up to the next title underlined with dashes)."""
    lines = text.split("\n")
    start = lines.index(title) + 2
    end = start
    while end < len(lines) and not (end + 1 < len(lines) and lines[end + 1].startswith("---")
                                    and lines[end + 1].strip("-") == ""):
        end += 1
    return lines[start:end]


def console_line_table(text):
    """(line text, kind) for each row of the table of console lines; a text wrapped onto an
    indented second row is joined."""
    lines = section(text, "Console lines to look for")
    start = next(i for i, line in enumerate(lines) if line.strip().startswith("Line (")) + 2
    rows = []
    for line in lines[start:]:
        if not line.strip():
            break
        words = line.split()
        kind = words[-1] if words[-1] in KINDS else None
        body = line[:line.rfind(kind)] if kind else line
        body = " ".join(body.split())
        if line.startswith("    ") and rows:
            if body.startswith("("):  # a note under the row above
                continue
            rows[-1] = (rows[-1][0] + " " + body, kind or rows[-1][1])
        else:
            rows.append((body, kind))
    return rows


def sample_go_bat(text):
    """The sample go.bat: the block indented by four spaces that starts with "@echo off"."""
    lines = text.split("\n")
    start = lines.index("    @echo off")
    block = []
    for line in lines[start:]:
        if not line.startswith("    ") or not line.strip():
            break
        block.append(line[4:])
    return block


def utf16(text):
    return text.encode("utf-16-le")


class ReadmeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = README.read_text(encoding="ascii")
        cls.program = (harness.DIST / "Mendrel.exe").read_bytes()

    def test_every_console_line_in_the_table_is_printed_by_the_program(self):
        rows = console_line_table(self.text)
        self.assertGreater(len(rows), 40)
        kinds = set()
        for line, kind in rows:
            with self.subTest(line=line):
                self.assertIn(kind, KINDS)
                kinds.add(kind)
                # The fixed pieces around "..." (a path, a name, a number) are in the program.
                for piece in filter(None, (p.strip() for p in line.split("..."))):
                    piece = piece.rstrip(":").strip()
                    if piece in (".", "'", "'.", ",", ":"):
                        continue
                    self.assertIn(utf16(piece), self.program, piece)
        self.assertEqual(kinds, set(KINDS))

    def test_fallback_address_is_the_programs(self):
        address = re.search(r"http://([\w.-]+)(/tools/FPF_CID/)<ZAV version>/ZAVZCFXP", self.text)
        self.assertIsNotNone(address)
        host, path = address.groups()
        # The host is built into the program as narrow text, the rest of the address as wide.
        self.assertIn(host.encode("ascii"), self.program)
        self.assertIn(utf16("http://"), self.program)
        self.assertIn(utf16(path), self.program)


class SampleGoBat(unittest.TestCase):
    """The sample go.bat with its Mendrel.exe line standing in for a repair that ends with a
    chosen code, and its copy aimed at a share that is not there, run by a launcher built around
    it; beside it the same without the lines that keep the code."""

    @classmethod
    def setUpClass(cls):
        harness.start()
        sample = sample_go_bat(README.read_text(encoding="ascii"))
        assert sample[0] == "@echo off" and sample[-1] == "exit /b %RESULT%", sample
        repair = next(i for i, line in enumerate(sample) if line.startswith("Mendrel.exe "))
        cls.launchers = {}
        for code in (0, 1):
            kept = list(sample)
            kept[repair] = f'cmd /c exit {code} > "../Zorvan Fix Script Log.txt"'
            kept = [line.replace("\\\\fileserver\\ZorvanLogs", "C:\\no such share")
                    for line in kept]
            plain = [line for line in kept
                     if not line.startswith(("set RESULT=", "exit /b"))]
            for name, lines in (("kept", kept), ("plain", plain)):
                folder = WORK / f"{name}{code}"
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir(parents=True)
                (folder / "go.bat").write_bytes(("\r\n".join(lines) + "\r\n").encode("ascii"))
                cls.launchers[name, code] = harness.build_launcher(
                    folder, WORK / f"launcher-{name}{code}.exe")

    def test_the_sample_keeps_the_repairs_code_and_a_second_line_replaces_it(self):
        cases = [  # (go.bat, the repair's code, the launcher's result)
            ("kept", 0, 0), ("kept", 1, 1038),
            # The failing copy at the end decides: the repair's 0 becomes a failure.
            ("plain", 0, 1038),
        ]
        for name, code, result in cases:
            with self.subTest(go_bat=name, repair_code=code):
                harness.clear_launcher_traces()
                got, _ = harness.run_exit_code(self.launchers[name, code], "/silent")
                self.assertEqual(got, result)


if __name__ == "__main__":
    unittest.main()
