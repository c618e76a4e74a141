"""Large synthetic Windows Installer data for the affected-products benchmark, laid out as the
installer keeps it in the registry (64-bit view of HKEY_LOCAL_MACHINE):

    SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\<account SID>
        Components\\<packed component code>    one text value per product of the component,
                                              named by the packed product code, holding the
                                              component's key path for that product
        Products\\<packed product code>\\InstallProperties
                                              DisplayName, DisplayVersion, Publisher,
                                              InstallLocation

Every account holds the same components (each with one or two products) and the same products,
as when the same packages are installed for the machine and per user. Key paths are mostly
files; some are folders (a final backslash), some are stored with "?" for the drive's colon and
some are registry key paths ("02:\\SOFTWARE\\..."), as the installer writes them. Codes are
made from a seed, so the same arguments give the same data.

    from testbed.installer_data import InstallerData
    data = InstallerData(components=20000, accounts=3)
    data.write_reg("/path/installer.reg")     # then: reg import installer.reg /reg:64

    python3 testbed/installer_data.py OUT.reg [COMPONENTS [ACCOUNTS]]
"""

import random
import sys

USER_DATA_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UserData"
ACCOUNTS = ["S-1-5-18",
            "S-1-5-21-3623811015-3361044348-30300820-1001",
            "S-1-5-21-3623811015-3361044348-30300820-1002",
            "S-1-5-21-3623811015-3361044348-30300820-1003"]
COMPONENTS_PER_PRODUCT = 10


def clear_guid(guid):
    """The 32 hexadecimal digits of a braced GUID."""
    return guid[1:9] + guid[10:14] + guid[15:19] + guid[20:24] + guid[25:37]


def packed_as_guid(packed):
    """The installer's packed form (32 digits, reordered) as a braced GUID; the reordering undoes
    itself, so packed_as_guid(clear_guid(g)) packs g."""
    order = [8, 7, 6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 16, 15, 14, 13, 18, 17, 20, 19,
             22, 21, 24, 23, 26, 25, 28, 27, 30, 29, 32, 31]
    d = "".join(packed[i - 1] for i in order)
    return "{%s-%s-%s-%s-%s}" % (d[0:8], d[8:12], d[12:16], d[16:20], d[20:32])


def packed(guid):
    """A braced GUID in the installer's packed form."""
    return clear_guid(packed_as_guid(clear_guid(guid)))


def _guid(rng):
    digits = "%032X" % rng.getrandbits(128)
    return "{%s-%s-%s-%s-%s}" % (digits[0:8], digits[8:12], digits[12:16], digits[16:20],
                                 digits[20:32])


def _reg_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class InstallerData:
    def __init__(self, components=20000, accounts=3, seed=2012):
        if not 1 <= accounts <= len(ACCOUNTS):
            raise ValueError(f"accounts: 1 to {len(ACCOUNTS)}")
        rng = random.Random(seed)
        self.accounts = ACCOUNTS[:accounts]
        count = max(1, components // COMPONENTS_PER_PRODUCT)
        # product: (GUID form, display name, install folder)
        self.products = []
        for p in range(count):
            folder = r"C:\Program Files\Synthetic Vendor %02d\Product %04d" % (p % 37, p)
            self.products.append((_guid(rng), "Synthetic Product %04d" % p, folder))
        # component: (GUID form, [(product index, key path)]): the component's first product
        # owns it; every other component is shared with a second product, under the same key path.
        self.components = []
        for c in range(components):
            first = c % count
            folder = self.products[first][2] + (r"\bin" if c % 3 else r"\lib\sub%d" % (c % 5))
            kind = c % 20
            if kind == 0:
                path = folder + "\\"                                  # a folder key path
            elif kind == 1:
                path = "02:\\SOFTWARE\\Synthetic\\Product %04d\\Settings%d\\" % (first, c)
            elif kind == 2:
                path = folder[0] + "?" + folder[2:] + r"\module%05d.dll" % c  # "C?\..."
            else:
                path = folder + r"\module%05d.dll" % c
            clients = [(first, path)]
            if c % 2:
                clients.append(((first * 7 + 3) % count, path))
            self.components.append((_guid(rng), clients))

    def key_path_folder(self, component):
        """The folder of a component whose key path is a file: what a missing file's folder must
        be for the walk to give it the component's products."""
        path = self.components[component][1][0][1]
        return path[:path.rfind("\\")]

    def write_reg(self, path):
        """A .reg file (version 5, UTF-16LE) holding every account's data."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for account in self.accounts:
            base = "HKEY_LOCAL_MACHINE\\" + USER_DATA_KEY + "\\" + account
            lines += [f"[{base}]", "", f"[{base}\\Components]", ""]
            for code, clients in self.components:
                lines.append(f"[{base}\\Components\\{packed(code)}]")
                for product, key_path in clients:
                    lines.append(f"{_reg_text(packed(self.products[product][0]))}="
                                 f"{_reg_text(key_path)}")
                lines.append("")
            lines += [f"[{base}\\Products]", ""]
            for code, name, folder in self.products:
                lines += [f"[{base}\\Products\\{packed(code)}]", "",
                          f"[{base}\\Products\\{packed(code)}\\InstallProperties]",
                          f'"DisplayName"={_reg_text(name)}',
                          '"DisplayVersion"="1.0.0"',
                          '"Publisher"="Synthetic Vendor"',
                          f'"InstallLocation"={_reg_text(folder + chr(92))}', ""]
        with open(path, "wb") as out:
            out.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le") + b"\r\n")


def main(argv):
    if not 1 <= len(argv) <= 3:
        print(__doc__)
        return 2
    components = int(argv[1]) if len(argv) > 1 else 20000
    accounts = int(argv[2]) if len(argv) > 2 else 3
    InstallerData(components, accounts).write_reg(argv[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
