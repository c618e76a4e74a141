"""The fleet report's HTML page in a real headless browser (Chromium): what the browser built
from it holds no element or handler that a summary's text smuggled in, every number it shows
is the one the CSV gives, and the chart it paints has bars of the right lengths."""
import collections
import html.parser
import os
import re
import shutil
import subprocess
import unittest

from fleet_fixture import BUILD, generated

CHART_WIDTH, BAR_HEIGHT = 600, 22  # the page's scale: the longest bar, and each bar's height
FORMULA = ("=", "+", "-", "@")


def chromium(*args):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        raise AssertionError("chromium is not installed (scripts/install-deps installs it)")
    profile = os.path.join(BUILD, "chromium-profile")
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars",
               "--force-device-scale-factor=1", f"--user-data-dir={profile}", *args]
    done = subprocess.run(command, capture_output=True, timeout=180)
    if done.returncode != 0:
        raise AssertionError(f"chromium failed ({done.returncode}): {done.stderr[-2000:]!r}")
    return done


class Dom(html.parser.HTMLParser):
    """The parts of the browser's DOM that the checks need."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = collections.Counter()
        self.handlers = []        # (tag, attribute) of every on... attribute
        self.numbers = {}         # data-k -> text of the element
        self.rects = []           # attributes of each chart bar
        self.missing_order = []   # data-k of the missing-file rows, in page order
        self.title = ""
        self._open = None
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] += 1
        self.handlers += [(tag, name) for name in attrs if name.lower().startswith("on")]
        key = attrs.get("data-k")
        if tag == "rect":
            self.rects.append(attrs)
        elif key is not None:
            self.assert_unique(key)
            self._open, self.numbers[key] = key, ""
            if key.startswith("missing/"):
                self.missing_order.append(key)
        self._in_title = tag == "title"

    def assert_unique(self, key):
        if key in self.numbers:
            raise AssertionError(f"data-k {key!r} appears twice")

    def handle_endtag(self, tag):
        self._open = None
        self._in_title = False

    def handle_data(self, data):
        if self._open is not None:
            self.numbers[self._open] += data
        if self._in_title:
            self.title += data


def csv_text(cell):
    """A CSV text cell as the text it stands for (the formula guard taken off)."""
    return cell[1:] if cell[:1] == "'" and cell[1:2] in FORMULA else cell


def csv_list(cell):
    cell = csv_text(cell)
    return cell.split("|") if cell else []


def expected_numbers(rows):
    """Every number the page should show, computed from the CSV alone."""
    n = collections.Counter()
    ok = [r for r in rows if r["status"] == "ok"]
    n["endpoints"] = len(rows)
    n["read"] = len(ok)
    n["unreadable"] = sum(r["status"] == "unreadable" for r in rows)
    n["none"] = sum(r["status"] == "no summary" for r in rows)
    if n["unreadable"]:
        n["result/unreadable"] = n["unreadable"]
    if n["none"]:
        n["result/no summary"] = n["none"]
    n["reboot"] = n["reboot-list"] = sum(r["rebootNeeded"] == "true" for r in ok)
    attention = n["unreadable"]
    for r in ok:
        n[f"result/{r['result']}"] += 1
        n[f"warnings/{r['result']}"] += r["warning"] == "true"
        if r["failedStep"]:
            n[f"step/{r['failedStep']}"] += 1
        for column in ("mode", "warning", "service.atStart", "service.atEnd",
                       "installerRepair.outcome", "trayMonitor", "updateLocation",
                       "updateTriggered", "needsRepair", "toolVersion"):
            n[f"fact/{column}/{csv_text(r[column]) or '(not given)'}"] += 1
        missing = int(r["missingFiles.count"] or 0)
        if missing:
            n["missing-endpoints"] += 1
            n["missing-partial"] += r["missingFiles.truncated"] == "true"
        for path in {p.casefold(): p for p in csv_list(r["missingFiles.list"])}:
            n[f"missing/{path}"] += 1
        if int(r["affectedProducts.count"] or 0):
            n["affected-endpoints"] += 1
            n["affected-partial"] += r["affectedProducts.truncated"] == "true"
        for name in {p.casefold(): p for p in csv_list(r["affectedProducts.list"])}:
            n[f"affected/{name}"] += 1
        for product in ("ZAU", "ZAV", "RMS"):
            restored = r[f"productFiles.{product}.restored"]
            failed = r[f"productFiles.{product}.failed"]
            if restored or failed:
                n[f"product/{product}/checked"] += 1
                n[f"product/{product}/restored"] += int(restored or 0)
                n[f"product/{product}/failed"] += int(failed or 0)
                n[f"product/{product}/failing"] += int(failed or 0) > 0
        attention += (r["result"] != "0" or r["rebootNeeded"] == "true" or missing > 0
                      or r["needsRepair"] == "true" or r["problem"] != "")
    n["attention"] = attention
    n["missing-paths"] = sum(1 for k in n if k.startswith("missing/"))
    return n


def page_key(key):
    """A data-k from the page in the CSV's spelling: a "|" inside a listed name is a broken bar
    there, and names compare without regard to case."""
    for prefix in ("missing/", "affected/"):
        if key.startswith(prefix):
            return prefix + key[len(prefix):].replace("|", "\u00a6").casefold()
    return key


def colour_counts(png):
    """Pixels per colour of a PNG, through ImageMagick."""
    done = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"],
                          capture_output=True, text=True, timeout=60, check=True)
    counts = {}
    for line in done.stdout.splitlines():
        match = re.match(r"\s*(\d+):.*?#([0-9A-Fa-f]{6})", line)
        if match:
            counts["#" + match.group(2).lower()] = int(match.group(1))
    return counts


class FleetPageInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = generated()
        url = "file://" + os.path.abspath(cls.g.html_path)
        cls.dom = Dom()
        cls.dom.feed(chromium("--dump-dom", url).stdout.decode("utf-8"))
        cls.shot = os.path.join(BUILD, "fleet-report.png")
        if os.path.exists(cls.shot):
            os.unlink(cls.shot)
        chromium("--window-size=1000,1000", f"--screenshot={cls.shot}", url)
        cls.expected = expected_numbers(cls.g.rows)

    def test_the_browser_built_only_the_pages_own_elements(self):
        dom = self.dom
        self.assertTrue(dom.title.startswith("Fleet report: "), dom.title)
        for tag in ("script", "img", "iframe", "object", "embed", "link", "form", "base"):
            self.assertEqual(dom.tags[tag], 0, tag)
        self.assertEqual(dom.handlers, [])
        self.assertEqual(dom.tags["h1"], 1)
        self.assertEqual(dom.tags["svg"], 1)
        # Every hostile text of the share is somewhere on the page, as text.
        self.assertIn("missing/<script>alert(1)</script>", dom.numbers)
        self.assertIn("affected/\"><img src=x onerror=alert(2)>", dom.numbers)

    def test_every_number_on_the_page_is_the_csvs(self):
        shown = {page_key(k): v for k, v in self.dom.numbers.items()}
        self.assertEqual(len(shown), len(self.dom.numbers), "two page keys fold into one")
        for key, text in shown.items():
            with self.subTest(key=key):
                self.assertIn(key, self.expected)
                self.assertEqual(text, str(self.expected[key]))
        # And nothing the page must show is missing from it (lists cut for length aside).
        for key in self.expected:
            if not key.startswith(("missing/", "affected/")) and self.expected[key]:
                self.assertIn(key, shown)
        self.assertGreater(len(shown), 80)

    def test_missing_files_are_ranked_most_frequent_first(self):
        counts = [int(self.dom.numbers[k]) for k in self.dom.missing_order]
        self.assertEqual(len(counts), 200)  # the page's limit; the share has more paths
        self.assertEqual(counts, sorted(counts, reverse=True))
        top = max((v, k) for k, v in self.expected.items() if k.startswith("missing/"))
        self.assertEqual(page_key(self.dom.missing_order[0]), top[1])

    def test_the_chart_paints_one_bar_per_result_scaled_to_the_csv(self):
        results = {k[len("result/"):]: v for k, v in self.expected.items() if k.startswith("result/")}
        self.assertGreaterEqual(len(results), 6)
        bars = {rect["data-k"][len("result/"):]: rect for rect in self.dom.rects}
        self.assertEqual(set(bars), set(results))
        fills = [rect["fill"].lower() for rect in bars.values()]
        self.assertEqual(len(set(fills)), len(fills), "two bars share a colour")
        pixels = colour_counts(self.shot)
        largest = max(results.values())
        for key, count in results.items():
            with self.subTest(result=key, endpoints=count):
                width = max(1, round(count * CHART_WIDTH / largest))
                self.assertEqual(int(bars[key]["width"]), width)
                self.assertEqual(pixels.get(bars[key]["fill"].lower(), 0), width * BAR_HEIGHT)


if __name__ == "__main__":
    unittest.main()
