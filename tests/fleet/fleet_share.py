"""Generates a log share of run summaries, as /logPath leaves it, together with what a correct
reader must make of it: for each computer folder the run it must take (or that it has none or
only unreadable ones) and the summary files it must name as bad. Damaged, truncated and
hostile files are mixed in among ordinary ones. Used by the fleet report's tests and benchmark.

    python3 tests/fleet/fleet_share.py DIR [--computers N] [--clean]
"""
import argparse
import hashlib
import json
import os
import random
import shutil

SUFFIX = "_009-RunSummary.json"
STEPS = ("options", "service", "quarantine", "detectionData", "scannerLogs", "productFiles",
         "installerRepair", "updateTrigger", "logCopy")
STATES = ("running", "stopped", "paused", "missing", "unknown")

# Paths and products that endpoints report, with how common each is.
MISSING_POOL = [
    ("C:\\Program Files\\Zorvan\\Zorvan Update\\zau.exe", 40),
    ("C:\\Program Files\\Zorvan\\Zorvan Update\\zaucore.dll", 25),
    ("C:\\Program Files\\Zorvan\\Antivirus\\zavscan.dll", 18),
    ("C:\\Program Files\\Zorvan\\Antivirus\\Webschutz\\zweb.exe", 12),
    ("C:\\Program Files (x86)\\Zorvan\\Remote\\rmsagent.exe", 9),
    ("C:\\ProgramData\\Zorvan\\Überwachung\\zmon.dll", 6),
    ("C:\\Program Files\\Zorvan\\Antivirus\\ja\\ゾルヴァン.dll", 4),
    ("C:\\Program Files\\Zorvan\\Antivirus\\zavui.exe", 3),
]
MISSING_RARE = "C:\\Program Files\\Zorvan\\Antivirus\\plugins\\p{:03d}.dll"
PRODUCT_POOL = [("Zorvan Auto-Update", 30), ("Zorvan Antivirus", 20),
                ("Zorvan Remote Management", 8), ("Zorvan Sicherheitsüberwachung", 3)]
RESULTS = [(0, 800), (1, 120), (101, 30), (118, 25), (130, 15), (3221225477, 10)]

# Text meant to break out of a CSV cell or an HTML page. The reader must keep every one of them
# as text.
HOSTILE_TEXT = [
    "<script>alert(1)</script>",
    "\"><img src=x onerror=alert(2)>",
    "</td></tr></table><h1>owned</h1>",
    "=HYPERLINK(\"http://example.invalid\",\"x\")",
    "+1+cmd|' /C calc'!A0",
    "-2+3",
    "@SUM(A1:A9)",
    "a\nb\r\nc",
    "\x1b[31mred\x1b[0m",
    "abc\u202edcba.exe",
    "lone \ud800 surrogate",
    "&amp; &lt;b&gt;",
]


def _weighted(rng, pool):
    return rng.choices([item for item, _ in pool], weights=[w for _, w in pool])[0]


def _stamp(computer, when):
    day, hour, minute, second = when
    return f"2026-12-{day}_{hour}-{minute}-{second}_#{computer}#"


def _utc(when):
    day, hour, minute, second = when
    return f"2026-12-{day:02d}T{hour:02d}:{minute:02d}:{second:02d}Z"


def make_run(rng, computer, when):
    """One well-formed version 1 summary."""
    result = _weighted(rng, RESULTS)
    mode = "detect" if rng.random() < 0.05 else "repair"
    if rng.random() < 0.7:
        paths = []
    elif rng.random() < 0.03:
        paths = [MISSING_RARE.format(i) for i in range(300)]
    else:
        paths = list({_weighted(rng, MISSING_POOL): None for _ in range(rng.randint(1, 5))})
        if rng.random() < 0.1:
            paths.append(MISSING_RARE.format(rng.randrange(1000)))
    # The writer cuts its lists to fit 4 KB; so does this one, to 30 entries.
    listed = paths[:30]
    products = sorted({_weighted(rng, PRODUCT_POOL) for _ in range(rng.randint(0, 3))}) if paths else []
    if len(products) > 2 and rng.random() < 0.3:
        affected = {"count": len(products) + 4, "list": products, "truncated": True}
    else:
        affected = {"count": len(products), "list": products, "truncated": False}
    run = {
        "schemaVersion": 1,
        "toolVersion": rng.choice(["6.1", "6.1", "6.2"]),
        "computer": computer,
        "startedUtc": _utc(when),
        "durationMs": rng.randint(800, 600000),
        "mode": mode,
        "result": result,
        "warning": result == 0 and rng.random() < 0.1,
        "failedStep": rng.choice(STEPS) if result == 1 else None,
        "service": {"atStart": rng.choice(STATES), "atEnd": rng.choice(STATES[:2])},
        "falsePositives": rng.randint(0, 60),
        "moved": {"restored": rng.randint(0, 20), "failed": rng.choice([0, 0, 0, 1, 2])},
        "deleted": {"stillMissing": len(paths)},
        "missingFiles": {"count": len(paths), "list": listed, "truncated": len(listed) < len(paths)},
        "productFiles": {p: {"restored": rng.randint(0, 9), "failed": rng.choice([0, 0, 0, 1, 3])}
                         for p in ("ZAU", "ZAV", "RMS") if rng.random() < 0.5},
        "installerRepair": rng.choice([{"outcome": "notNeeded", "msiexecCode": None},
                                       {"outcome": "repaired", "msiexecCode": 0},
                                       {"outcome": "repaired", "msiexecCode": 3010},
                                       {"outcome": "failed", "msiexecCode": 1603},
                                       {"outcome": "skipped", "msiexecCode": None}]),
        "rebootNeeded": rng.random() < 0.08,
        "updateTriggered": rng.random() < 0.6,
        "trayMonitor": rng.choice(["started", "notStarted", "notNeeded", "skipped"]),
        "affectedProducts": affected,
        "updateLocation": rng.choice(["folder", "web", "fallback", "none"]),
        "needsRepair": (bool(paths) or result != 0) if mode == "detect" else None,
    }
    if rng.random() < 0.1:
        run["shadowCopies"] = {"restored": rng.randint(0, 5), "stillMissing": rng.randint(0, 2)}
    return run


def line(run, ascii_only=False):
    """One summary line as the writer makes it (compact JSON, UTF-8)."""
    return json.dumps(run, ensure_ascii=ascii_only, separators=(",", ":")).encode("utf-8")


class Folder:
    """What a correct reader makes of one computer folder."""

    def __init__(self, name):
        self.name = name
        self.files = {}           # file name -> bytes, or a callable that makes the entry
        self.run = None           # the run the reader must take, or None
        self.file = None          # the name of the file that holds it
        self.status = "no summary"
        self.bad = set()          # file names that must get a line on stderr


def _ordinary(rng, name, when):
    folder = Folder(name)
    run = make_run(rng, name, when)
    stamp = _stamp(name, when) if rng.random() < 0.9 else ""
    folder.files[stamp + SUFFIX] = line(run) + b"\r\n"
    if rng.random() < 0.01:
        folder.files[stamp + "_001-FalsePosAll.txt"] = "x\r\n".encode("utf-16")
    folder.run, folder.status, folder.file = run, "ok", stamp + SUFFIX
    return folder


def _earlier(when):
    day, hour, minute, second = when
    return (day - 1, hour, minute, second)


# Each case turns an ordinary folder into a damaged or unusual one and says what must come of it.
# The cases take (rng, folder, run, when) and change folder in place.

def _set_bad(folder, name, data):
    """The folder holds only this file, which has no usable run."""
    folder.files = {name: data}
    folder.bad = {name}
    folder.run, folder.status, folder.file = None, "unreadable", None


def case_truncated(rng, folder, run, when):
    data = line(run)
    _set_bad(folder, SUFFIX, data[:rng.randint(1, len(data) - 2)])


def case_truncated_after_older(rng, folder, run, when):
    older = make_run(rng, folder.name, _earlier(when))
    data = line(run)
    folder.files = {SUFFIX: line(older) + b"\n" + data[:len(data) // 2]}
    folder.bad = {SUFFIX}
    folder.run, folder.status, folder.file = older, "ok", SUFFIX


def case_garbage(rng, folder, run, when):
    _set_bad(folder, SUFFIX, b"\x00\xff" + rng.randbytes(600))


def case_latin1(rng, folder, run, when):
    run["missingFiles"] = {"count": 1, "list": ["C:\\Daten\\Übung.exe"], "truncated": False}
    _set_bad(folder, SUFFIX, json.dumps(run, ensure_ascii=False).encode("latin-1"))


def case_utf8_bom(rng, folder, run, when):
    folder.files, folder.file = {SUFFIX: b"\xef\xbb\xbf" + line(run) + b"\n"}, SUFFIX


def case_utf16(rng, folder, run, when):
    _set_bad(folder, SUFFIX, json.dumps(run).encode("utf-16"))


def case_deep(rng, folder, run, when):
    depth = rng.choice([5000, 20000])
    text = json.dumps(run)[:-1] + ',"extra":' + "[" * depth + "]" * depth + "}"
    _set_bad(folder, SUFFIX, text.encode())


def case_too_long(rng, folder, run, when):
    text = json.dumps(run)[:-1] + ',"extra":"' + "A" * 100000 + '"}'
    _set_bad(folder, SUFFIX, text.encode())


def case_huge_tail_valid(rng, folder, run, when):
    folder.files = {SUFFIX: b"#" * (3 * 1024 * 1024) + b"\n" + line(run) + b"\n"}
    folder.file = SUFFIX
    folder.bad = {SUFFIX}  # named as read only in part; its run still counts


def case_huge_one_line(rng, folder, run, when):
    _set_bad(folder, SUFFIX, b'{"schemaVersion":1,"x":"' + b"B" * (2 * 1024 * 1024))


WRONG_TYPES = [
    lambda r: r.__setitem__("result", "0"),
    lambda r: r.__setitem__("durationMs", -5),
    lambda r: r.__setitem__("warning", 1),
    lambda r: r.__setitem__("result", 1.0),
    lambda r: r["missingFiles"].__setitem__("list", [1, 2]),
    lambda r: r.__setitem__("missingFiles", {"count": 0, "list": ["a", "b"], "truncated": False}),
    lambda r: r["service"].__setitem__("atEnd", "exploded"),
    lambda r: r.__setitem__("startedUtc", "yesterday"),
    lambda r: r.__setitem__("productFiles", {"XYZ": {"restored": 1, "failed": 0}}),
    lambda r: r.__setitem__("schemaVersion", "1"),
    lambda r: r.__setitem__("schemaVersion", 0),
    lambda r: r.pop("rebootNeeded"),
    lambda r: r.__setitem__("installerRepair", {"outcome": "repaired", "msiexecCode": 1.5}),
    lambda r: r.__setitem__("affectedProducts", ["a", "b"]),
    lambda r: r.__setitem__("moved", None),
]


def case_wrong_type(rng, folder, run, when):
    rng.choice(WRONG_TYPES)(run)
    _set_bad(folder, SUFFIX, line(run))


def case_not_json_values(rng, folder, run, when):
    text = json.dumps(run)
    choice = rng.randrange(4)
    if choice == 0:
        text = text.replace(f'"durationMs": {run["durationMs"]}', '"durationMs": NaN')
    elif choice == 1:
        text = text.replace(f'"durationMs": {run["durationMs"]}', '"durationMs": ' + "9" * 5000)
    elif choice == 2:
        text = "[" + text + "]"
    else:
        text = "null"
    _set_bad(folder, SUFFIX, text.encode())


def case_hostile_text(rng, folder, run, when):
    evil = rng.choice(HOSTILE_TEXT)
    run["toolVersion"] = evil
    run["missingFiles"] = {"count": 2, "list": [evil, "C:\\x\\" + evil], "truncated": False}
    run["affectedProducts"] = {"count": 1, "list": [evil], "truncated": False}
    run["computer"] = evil
    # Escaped as \uXXXX where needed: a lone surrogate is valid JSON but not UTF-8 text.
    folder.files, folder.file = {SUFFIX: line(run, ascii_only=True) + b"\n"}, SUFFIX


def case_newer_version(rng, folder, run, when):
    run["schemaVersion"] = 2
    run["mode"] = "audit"
    run["failedStep"] = "<script>alert(4)</script>"  # a newer version may name new steps
    run["futureField"] = {"nested": [1, 2, {"deeper": True}]}
    del run["trayMonitor"]
    folder.files, folder.file = {SUFFIX: line(run) + b"\n"}, SUFFIX


def case_empty(rng, folder, run, when):
    _set_bad(folder, SUFFIX, rng.choice([b"", b"  \r\n\n"]))


def case_no_summary(rng, folder, run, when):
    folder.files = {_stamp(folder.name, when) + "_001-FalsePosAll.txt": "x".encode("utf-16")}
    folder.run, folder.status, folder.bad, folder.file = None, "no summary", set(), None


def case_several_runs(rng, folder, run, when):
    older = make_run(rng, folder.name, _earlier(when))
    folder.files, folder.file = {SUFFIX: line(older) + b"\n" + line(run) + b"\n\n"}, SUFFIX


def case_two_files(rng, folder, run, when):
    older = make_run(rng, folder.name, _earlier(when))
    newer_name = _stamp(folder.name, when) + SUFFIX
    older_name = _stamp(folder.name, _earlier(when)) + SUFFIX
    # Listed in name order the newer comes first ("2026-12-9" > "2026-12-10"): the time decides.
    folder.files = {newer_name: line(run), older_name: line(older)}
    folder.file = newer_name


def case_one_bad_one_good(rng, folder, run, when):
    name = _stamp(folder.name, when) + SUFFIX
    folder.files = {name: line(run), SUFFIX: b"{\"schemaVersion\":1,"}
    folder.bad, folder.file = {SUFFIX}, name


def _fifo(path):
    os.mkfifo(path)


def case_fifo(rng, folder, run, when):
    _set_bad(folder, SUFFIX, _fifo)


def case_directory(rng, folder, run, when):
    _set_bad(folder, SUFFIX, os.mkdir)


def case_symlink(rng, folder, run, when):
    target = line(run)

    def make(path):
        real = path + ".real"
        with open(real, "wb") as f:
            f.write(target)
        os.symlink(os.path.basename(real), path)
    _set_bad(folder, SUFFIX, make)


# (case, how many folders get it)
CASES = [
    (case_truncated, 40), (case_truncated_after_older, 15), (case_garbage, 10),
    (case_latin1, 10), (case_utf8_bom, 10), (case_utf16, 5), (case_deep, 4),
    (case_too_long, 3), (case_huge_tail_valid, 2), (case_huge_one_line, 1),
    (case_wrong_type, 45), (case_not_json_values, 12), (case_hostile_text, 24),
    (case_newer_version, 5), (case_empty, 6), (case_no_summary, 20), (case_several_runs, 60),
    (case_two_files, 40), (case_one_bad_one_good, 10), (case_fifo, 1), (case_directory, 1),
    (case_symlink, 1),
]
# Folder names that are themselves hostile (a share's folders can be made by anyone with write
# access); each holds an ordinary summary.
HOSTILE_FOLDERS = ["=cmd|' -C calc'!A0", "<img src=x onerror=alert(3)>", "-PC-MINUS"]


def make_share(root, computers=10000, seed=19, clean=False):
    """Writes the share under root and returns {folder name: Folder}.

    A share that this same generator already made with the same arguments is kept as it is
    (its stamp file says so) and only the truth is computed again: deleting and recreating
    10,000 folders costs more than everything else the tests do.
    """
    with open(__file__, "rb") as f:
        recipe = hashlib.sha256(f.read() + repr((computers, seed, clean)).encode()).hexdigest()
    stamp = os.path.join(root, ".generated")
    try:
        with open(stamp) as f:
            write = f.read() != recipe
    except OSError:
        write = True
    if write and os.path.lexists(root):
        shutil.rmtree(root)

    rng = random.Random(seed)
    names = [f"PC{i:05d}" for i in range(computers - (0 if clean else len(HOSTILE_FOLDERS)))]
    if not clean:
        names += HOSTILE_FOLDERS
    folders = {}
    for name in names:
        when = (rng.randint(10, 12), rng.randrange(24), rng.randrange(60), rng.randrange(60))
        folders[name] = _ordinary(rng, name, when)
        folders[name].when = when
    if not clean:
        plain = [name for name in names if name.startswith("PC")]
        chosen = rng.sample(plain, sum(n for _, n in CASES))
        at = 0
        for case, n in CASES:
            for name in chosen[at:at + n]:
                folder = folders[name]
                case(rng, folder, folder.run, folder.when)
                folder.case = case.__name__
            at += n
    if not write:
        return folders

    os.makedirs(root)
    for name, folder in folders.items():
        path = os.path.join(root, name)
        os.mkdir(path)
        for file_name, data in folder.files.items():
            target = os.path.join(path, file_name)
            if callable(data):
                data(target)
            else:
                with open(target, "wb") as f:
                    f.write(data)
    with open(stamp, "w") as f:
        f.write(recipe)
    return folders


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--computers", type=int, default=10000)
    parser.add_argument("--clean", action="store_true",
                        help="ordinary summaries only, one file each (what jq -s can read)")
    args = parser.parse_args()
    folders = make_share(args.root, args.computers, clean=args.clean)
    print(f"{len(folders)} computer folders in {args.root}")


if __name__ == "__main__":
    main()
