"""The progress bar of the launcher's window under Wine and Xvfb, queried on the real control:
its range 0..1000 and its place (20, 20) and size 580 by 20 in the window's client area, as
created and after the window is minimised, maximised, restored and resized; the run goes on."""
import re
import unittest

import harness
from test_launcher_silent import make_payload, read_run_log
from test_launcher_window import WORK, WindowedRun, bulky_members, read_box, tool

STEPS = ["created", "minimised", "maximised", "restored", "larger", "smaller"]
LINE = re.compile(r"^(\w+) range=(-?\d+)\.\.(-?\d+) x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) "
                  r"window=(\d+)x(\d+) iconic=([01]) zoomed=([01])$")


class BarGeometry(WindowedRun):
    def probe(self, members, name):
        """One windowed run around MEMBERS with the bar probe watching; returns its rows by step."""
        folder = make_payload(WORK / name, b"@exit 0\r\n", members)
        exe = harness.build_launcher(folder, WORK / f"launcher-{name}.exe")
        harness.clear_launcher_traces()

        proc = self.start_launcher(exe)
        out = harness.wine(tool("bar_probe"), "ZorvanExtractor", timeout=180).stdout.decode(
            "ascii", "replace")
        harness.artifact(f"launcher-bar-{name}.txt").write_text(out)
        has_icon, text = read_box("Zorvan")
        self.assertEqual(text, "Halvern script completed.")
        self.assertEqual(self.exit_code(proc), 0)
        self.assertEqual(read_run_log()[-1], "Finishing with code 0x00000000.")

        rows = {}
        for line in out.splitlines():
            if line == "hidden":  # the run got to its setup program first
                break
            match = LINE.match(line)
            self.assertIsNotNone(match, f"unexpected probe output {line!r} in:\n{out}")
            rows[match.group(1)] = [int(v) for v in match.groups()[1:]]
        return rows, out

    def test_range_place_and_size_survive_minimise_maximise_and_resize(self):
        harness.start()
        # The window is up only while the payload is unpacked. Under Wine every file costs the
        # launcher some server round trips, so thousands of small members keep it up for seconds
        # (about 15 s for 4,000 here, against some 4 s for the probe's steps) where bulk data
        # goes by at tens of MB a second. How long either takes depends on the machine: a run
        # that got to its setup program before the probe was done is tried again with more.
        for attempt, count in enumerate((4000, 10000)):
            rows, out = self.probe(bulky_members(count, 4096, 4), f"geometry{attempt}")
            if list(rows) == STEPS:
                break
        self.assertEqual(list(rows), STEPS, f"the window was hidden before the probe was done:\n{out}")
        for step, (low, high, x, y, w, h, *_) in rows.items():
            with self.subTest(step=step):
                self.assertEqual((low, high), (0, 1000))
                self.assertEqual((x, y, w, h), (20, 20, 580, 20))
        # Each step took effect on the window itself.
        window = {step: tuple(values[6:]) for step, values in rows.items()}
        self.assertEqual(window["created"], (640, 100, 0, 0))
        self.assertEqual(window["minimised"][2:], (1, 0))
        self.assertEqual(window["maximised"][2:], (0, 1))
        self.assertEqual(window["restored"], (640, 100, 0, 0))
        self.assertEqual(window["larger"], (900, 300, 0, 0))
        self.assertEqual(window["smaller"], (400, 80, 0, 0))


if __name__ == "__main__":
    unittest.main()
