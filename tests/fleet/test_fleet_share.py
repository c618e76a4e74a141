"""The fleet report over a generated share of 10,000 computers with damaged, truncated and
hostile summaries mixed in: its CSV against what the generator knows to be true, and its
standard error against the files the generator damaged."""
import os
import re
import unittest

from fleet_fixture import generated

# What a text must become in the CSV: control and direction-override characters replaced,
# lone surrogates (valid in JSON, not in UTF-8) written as "?", and no cell that a spreadsheet
# would take for a formula.
UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]")
SURROGATE = re.compile("[\ud800-\udfff]")


def safe_text(text):
    text = SURROGATE.sub("?", UNSAFE.sub("\ufffd", text))
    return "'" + text if text[:1] in ("=", "+", "-", "@") else text


def expected_cell(run, column):
    """The CSV cell for one column: the columns are the summary's own field paths."""
    value = run
    for key in column.split("."):
        if not isinstance(value, dict) or key not in value:
            return ""
        value = value[key]
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, list):
        return safe_text("|".join(item.replace("|", "\u00a6") for item in value))
    return safe_text(value)


class FleetShareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = generated()
        cls.rows = {row["folder"]: row for row in cls.g.rows}

    def test_report_finishes_and_tallies_the_share(self):
        g = self.g
        self.assertEqual(g.process.returncode, 0, g.process.stderr[-2000:])
        statuses = [f.status for f in g.folders.values()]
        self.assertEqual(
            g.process.stdout.split("; wrote")[0],
            f"fleet-report: {len(statuses)} endpoints: {statuses.count('ok')} summaries read, "
            f"{statuses.count('unreadable')} unreadable, {statuses.count('no summary')} without a summary")
        # The mix the generator promises is really there.
        self.assertGreater(statuses.count("unreadable"), 100)
        self.assertGreater(statuses.count("no summary"), 10)

    def test_each_bad_file_gets_exactly_one_line_on_stderr(self):
        g = self.g
        expected = {os.path.join(g.share, name, file_name)
                    for name, folder in g.folders.items() for file_name in folder.bad}
        seen = {}
        for line in g.process.stderr.splitlines():
            self.assertTrue(line.startswith("fleet-report: "), line)
            rest = line[len("fleet-report: "):]
            named = [path for path in expected if rest.startswith(path + ": ")]
            self.assertEqual(len(named), 1, f"a line that names no damaged file: {line!r}")
            seen[named[0]] = seen.get(named[0], 0) + 1
            self.assertGreater(len(rest) - len(named[0]), 8, f"no reason given: {line!r}")
        self.assertEqual(set(seen), expected)
        self.assertEqual(set(seen.values()), {1})

    def test_one_row_per_folder_in_folder_order(self):
        names = [row["folder"] for row in self.g.rows]
        self.assertEqual(sorted(names), sorted(safe_text(n) for n in self.g.folders))
        self.assertEqual(len(names), len(self.g.folders))
        self.assertEqual([n.lstrip("'").casefold() for n in names],
                         sorted(n.lstrip("'").casefold() for n in names))

    def test_every_row_holds_the_latest_usable_run_or_says_why_not(self):
        header = self.g.header
        checked = 0
        for name, folder in self.g.folders.items():
            with self.subTest(folder=name, case=getattr(folder, "case", "ordinary")):
                row = self.rows[safe_text(name)]
                self.assertEqual(row["status"], folder.status)
                if folder.status == "ok":
                    self.assertEqual(row["file"], folder.file)
                    for column in header[4:]:
                        self.assertEqual(row[column], expected_cell(folder.run, column), column)
                    checked += 1
                else:
                    self.assertEqual(row["file"], "")
                    self.assertTrue(all(row[c] == "" for c in header[4:]), row)
                # A problem is given exactly where a file was bad, naming each one.
                if folder.bad:
                    for file_name in folder.bad:
                        self.assertIn(file_name + ": ", row["problem"])
                else:
                    self.assertEqual(row["problem"], "")
        self.assertGreater(checked, 9000)

    def test_no_cell_reads_as_a_formula_or_holds_a_control_character(self):
        for row in self.g.rows:
            for column, cell in row.items():
                self.assertNotIn(cell[:1], ("=", "+", "-", "@", "\t", "\r"), (column, cell))
                self.assertIsNone(UNSAFE.search(cell), (column, cell))


if __name__ == "__main__":
    unittest.main()
