#!/usr/bin/env python3
"""Builds the testbed's Windows Installer packages: the suite's three products, each installing
its program files below Program Files (x86)\\Zorvan (and, for the anti-virus product, the common
application data folder). The anti-virus and the remote-management products also share one
component outside the suite's folders (SHARED_COMPONENTS: the same component code and key path
in both packages, so the installer lists both products as its clients). Files named in PROGRAMS
come from the testbed build; every other file is a small stand-in whose text names it: for a
program or library (.exe, .dll) the stand-in image (StandIn.dll) with that text after it.
Every program and library, and every package, is signed with the maker's certificate of the
testbed's certificate authority (testbed/signing), as the maker ships them.

usage: make_packages.py OUTDIR PROGRAM_DIR   (PROGRAM_DIR holds ZAVService.exe, Quillon.exe,
                                              AmbrixonClientUpdate.dll, StandIn.dll; the
                                              authority and its certificates go to
                                              PROGRAM_DIR/signing)
"""
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "signing"))
import testbed_signing  # noqa: E402

ZAU_LANGUAGES = ["de", "en", "es", "fr", "it", "ja", "zh_cn", "zh_tw"]
ZAU_LANGUAGE_FILES = ["quillonres.dll", "tamvires.dll", "pordres.dll", "kelbres.dll", "lunmares.dll"]
ZAU_PROGRAM_FILES = ["Brastel.exe", "Corrimet.exe", "Dunvale.dll", "Elmoreth.dll", "fennick.dll",
                     "garrow.dll", "hestrel.ppi", "ivany.ppi", "jastrel.dll", "kelvane.ppi",
                     "lorrimet.dll", "Mordane.dll", "Nethrow.dll", "Pelloran.dll", "quenby.dll"]
PROGRAMS = {"ZAVService.exe", "Quillon.exe", "AmbrixonClientUpdate.dll"}

# Components that more than one package installs: (root directory id, folder, file name) -> the
# component code they all give it. Any other component's code is made by wixl.
SHARED_FOLDER = ("CommonAppDataFolder", "Dremlo\\Shared")
SHARED_COMPONENTS = {SHARED_FOLDER + ("dremlolink.dll",): "{6C1B0A6E-3F7D-4C55-9E21-5A8D2B47C0F3}"}

# Each product: (name, version, product code, upgrade code, package file name,
#                {(root directory id, relative folder): [file names]})
PRODUCTS = [
    ("Zorvan Anti-Virus", "10.0.8", "{3455BA48-DA59-4BAB-A844-B4796C4E7427}",
     "{3155ABEA-901C-4DDA-B18A-D7629F1A9066}", "Zorvan Anti-Virus.msi", {
         ("ProgramFilesFolder", "Zorvan\\Zorvan Anti-Virus"): ["ZAVService.exe", "zavcore.dll"],
         ("ProgramFilesFolder", "Zorvan\\Zorvan Anti-Virus\\Web Intelligence"):
             ["zwi_update.exe", "zwi_update_64.exe"],
         ("CommonAppDataFolder", "Zorvan\\Web Intelligence"): ["zwi_update.exe", "zwi_update_64.exe"],
         SHARED_FOLDER: ["dremlolink.dll"],
     }),
    ("Zorvan Remote Management System", "3.2.40", "{BD9FEC90-19F4-4EFA-8BCA-D4C9F17ABBB2}",
     "{19812BC8-C0CC-44E2-8126-683708A6579C}", "Zorvan Remote Management System.msi", {
         ("ProgramFilesFolder", "Zorvan\\Remote Management System"):
             ["DremloUpdateAgentNT.exe", "rmsagent.dll"],
         SHARED_FOLDER: ["dremlolink.dll"],
     }),
    ("Zorvan AutoUpdate", "5.1.12", "{11DA360A-467C-462A-90D1-B6FF75C9F034}",
     "{E61D749B-AA3B-45CC-93CD-EBD94E9BEE41}", "Zorvan AutoUpdate.msi", dict(
         [(("ProgramFilesFolder", "Zorvan\\AutoUpdate"),
           ZAU_PROGRAM_FILES + ["Quillon.exe", "AmbrixonClientUpdate.dll"])] +
         [(("ProgramFilesFolder", "Zorvan\\AutoUpdate\\" + lang), ZAU_LANGUAGE_FILES)
          for lang in ZAU_LANGUAGES])),
]


# The product's "about" address (URLInfoAbout), of a length chosen per product: 300, 128 and 127
# characters, around the 128-character first buffer of the repair program's product queries.
ABOUT_LENGTHS = {"Zorvan Anti-Virus": 300, "Zorvan Remote Management System": 128,
                 "Zorvan AutoUpdate": 127}


def about_address(name):
    """http://www.zorvan.com/about/<name>?page=... padded with digits to its product's length."""
    head = "http://www.zorvan.com/about/" + name.replace(" ", "-") + "?page="
    length = ABOUT_LENGTHS[name]
    return head + "".join(str(i % 10) for i in range(length - len(head)))


def _ident(prefix, text):
    return prefix + "_" + "".join(c if c.isalnum() else "_" for c in text)


def _xml(text):
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


class _Tree:
    """Directory nodes keyed by their path from a root directory id."""

    def __init__(self):
        self.children = {}  # name -> _Tree
        self.files = []     # (component id, file id, source)


CODE_SUFFIXES = (".exe", ".dll")
# Stand-in text -> its signed stand-in: a file that one package installs in two folders, or
# several packages share, is the same bytes everywhere (a signature carries its time).
_signed = {}


def _is_code(file_name):
    return file_name.lower().endswith(CODE_SUFFIXES)


def _stand_in(program_dir, source, text, file_name):
    """Writes the stand-in for `file_name` at `source`: its text, or for a program or library
    the stand-in image followed by its text, signed by the maker."""
    if not _is_code(file_name):
        source.write_bytes(text)
        return
    if text not in _signed:
        unsigned = source.with_name(source.name + ".unsigned")
        unsigned.write_bytes((pathlib.Path(program_dir) / "StandIn.dll").read_bytes() + text)
        testbed_signing.sign(pathlib.Path(program_dir) / "signing", unsigned, source)
        unsigned.unlink()
        _signed[text] = source.read_bytes()
    source.write_bytes(_signed[text])


def build_wxs(product, stage, program_dir):
    name, version, code, upgrade, _msi, layout = product
    roots = {}
    refs = []
    for (root, folder), files in layout.items():
        node = roots.setdefault(root, _Tree())
        for part in folder.split("\\"):
            node = node.children.setdefault(part, _Tree())
        for file_name in files:
            key = root + "\\" + folder + "\\" + file_name
            shared = SHARED_COMPONENTS.get((root, folder, file_name))
            if file_name in PROGRAMS:
                source = stage / _ident("f", key)
                testbed_signing.sign(pathlib.Path(program_dir) / "signing",
                                     pathlib.Path(program_dir) / file_name, source)
            elif shared:
                # The same bytes from every package, as one shared file.
                source = stage / _ident("f", key)
                _stand_in(program_dir, source,
                          f"Zorvan testbed stand-in: shared {file_name}\r\n".encode("ascii"),
                          file_name)
            else:
                source = stage / _ident("f", key)
                _stand_in(program_dir, source,
                          f"Zorvan testbed stand-in: {name} {version}, {file_name}\r\n"
                          .encode("ascii"), file_name)
            # wixl takes sources relative to the folder it runs in.
            source = os.path.relpath(source, stage.parent)
            comp, fid = _ident("c", key), _ident("f", key)
            node.files.append((comp, shared or "*", fid, file_name, source))
            refs.append(f'      <ComponentRef Id="{comp}" />')

    lines = []

    def emit(node, path, depth):
        pad = "  " * depth
        for comp, guid, fid, file_name, source in node.files:
            lines.append(f'{pad}<Component Id="{comp}" Guid="{guid}">')
            lines.append(f'{pad}  <File Id="{fid}" Name="{_xml(file_name)}" '
                         f'Source="{_xml(str(source))}" KeyPath="yes" />')
            lines.append(f"{pad}</Component>")
        for child_name, child in node.children.items():
            child_path = path + "\\" + child_name
            lines.append(f'{pad}<Directory Id="{_ident("d", child_path)}" Name="{_xml(child_name)}">')
            emit(child, child_path, depth + 1)
            lines.append(f"{pad}</Directory>")

    for root, node in roots.items():
        lines.append(f'      <Directory Id="{root}">')
        emit(node, root, 4)
        lines.append("      </Directory>")

    template = (HERE / "product.wxs.in").read_text()
    return (template.replace("@PRODUCT_CODE@", code).replace("@UPGRADE_CODE@", upgrade)
            .replace("@NAME@", _xml(name)).replace("@VERSION@", version)
            .replace("@ABOUT_ADDRESS@", _xml(about_address(name)))
            .replace("@DIRECTORIES@", "\n".join(lines)).replace("@COMPONENT_REFS@", "\n".join(refs)))


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, program_dir = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for product in PRODUCTS:
        stage = out / (_ident("stage", product[0]))
        stage.mkdir(exist_ok=True)
        wxs = out / (product[4][:-4] + ".wxs")
        wxs.write_text(build_wxs(product, stage, program_dir), encoding="utf-8")
        unsigned = product[4][:-4] + ".unsigned.msi"
        subprocess.run(["wixl", "-a", "x86", "-o", unsigned, wxs.name], check=True, cwd=out)
        testbed_signing.sign(program_dir / "signing", out / unsigned, out / product[4])
        (out / unsigned).unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
