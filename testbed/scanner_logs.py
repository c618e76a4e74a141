"""Scanner logs of the stand-in suite: the scanner's detection, move and deletion messages in its
ten message languages, written as UTF-16LE text with a byte-order mark and CR LF line ends.

    from testbed.scanner_logs import LANGUAGES, detected, moved, deleted, write_log

    lines = [detected("de", r"C:\\App\\a.exe"), moved("de", r"C:\\App\\a.exe", r"C:\\Q\\1")]
    write_log("/path/to/ZAV-scan.log", lines)

Each language has one detection form ("de" and "de2", "it" and "it2" are the two forms of German
and Italian); moves and deletions follow the language. Run as a program to write one log per
language into a folder:

    python3 testbed/scanner_logs.py FOLDER PATH...   (each PATH detected, then moved or deleted)
"""

import os
import sys

# language: (detection before family, between family and path, after path),
#           (move: before path, between paths, after moved-to path),
#           (deletion: before path, after path),
#           an ordinary line around a path.
_MESSAGES = {
    "en": (("Virus '", "' has been detected in \"", "\"."),
           ("Infected file \"", "\" has been moved to \"", "\"."),
           ("Infected file \"", "\" has been deleted."),
           ("File \"", "\" scanned: no threat found.")),
    "de": (("Virus '", "' wurde in \"", "\" erkannt."),
           ("Die infizierte Datei \"", "\"' wurde verschoben nach \"", "\"."),
           ("Die infizierte Datei \"", "\" gelöscht."),
           ("Datei \"", "\" geprüft: keine Bedrohung gefunden.")),
    "de2": (("Virus '", "' wurde erkannt in \"", "\""),
            ("Die infizierte Datei \"", "\"' wurde verschoben nach \"", "\"."),
            ("Die infizierte Datei \"", "\" gelöscht."),
            ("Datei \"", "\" geprüft: keine Bedrohung gefunden.")),
    "fr": (("Le virus '", "' a été détectée dans '", "'."),
           ("Le fichier infecté \"", "\" a été déplacé dans \"", "\"."),
           ("Le fichier infecté \"", "\" a été supprimé."),
           ("Fichier \"", "\" analysé : aucune menace détectée.")),
    "it": (("Rilevato ", " in '", "'"),
           ("Il file infetto \"", "\" è stato spostato in \"", "\"."),
           ("Il file infetto '", "' è stato cancellato."),
           ("File \"", "\" analizzato: nessuna minaccia rilevata.")),
    "it2": (("Virus ", " rilevato in '", "'. Disinfezione non disponibile."),
            ("Il file infetto \"", "\" è stato spostato in \"", "\"."),
            ("Il file infetto '", "' è stato cancellato."),
            ("File \"", "\" analizzato: nessuna minaccia rilevata.")),
    "es": (("El virus ", " ha sido detectado en '", "'."),
           ("Se ha movido el archivo infectado \"", "\" a \"", "\"."),
           ("Se ha borrado el archivo infectado \"", "\"."),
           ("Archivo \"", "\" analizado: no se encontraron amenazas.")),
    "zh-CN": (("病毒 ", " 在 \"", "\" 中检测到 "),
              ("感染病毒的文件 \"", "\" 已经移至 \"", "\"。"),
              ("感染病毒的文件\"", "\"已删除。"),
              ("已扫描文件 \"", "\"：未发现威胁。")),
    "zh-TW": (("病毒 ", " 在 '", "' 偵測到 "),
              ("感染病毒的檔案 \"", "\" 已被移至 \"", "\"。"),
              ("感染病毒的檔案 \"", "\" 已經刪除。"),
              ("已掃描檔案 \"", "\"：未發現威脅。")),
    "ja": (("ウイルス ", " が \"", "\" で検出されました。"),
           ("感染ファイル \"", "\" は、\"", "\" に移動されました。"),
           ("感染ファイル \"", "\" は、削除されました。"),
           ("ファイル \"", "\" をスキャンしました：脅威は見つかりませんでした。")),
}

LANGUAGES = tuple(_MESSAGES)
STAMP = "2012-09-09 21:05:03  "


def detected(language, path, family="Vyx/Agent.A"):
    before, between, after = _MESSAGES[language][0]
    return STAMP + before + family + between + path + after


def moved(language, path, moved_to):
    before, between, after = _MESSAGES[language][1]
    return STAMP + before + path + between + moved_to + after


def deleted(language, path):
    before, after = _MESSAGES[language][2]
    return STAMP + before + path + after


def scanned(language, path):
    before, after = _MESSAGES[language][3]
    return STAMP + before + path + after


def log_bytes(lines):
    return b"\xff\xfe" + "".join(line + "\r\n" for line in lines).encode("utf-16-le")


def write_log(path, lines):
    with open(path, "wb") as out:
        out.write(log_bytes(lines))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    folder, paths = argv[0], argv[1:]
    os.makedirs(folder, exist_ok=True)
    for n, language in enumerate(LANGUAGES):
        lines = [scanned(language, r"C:\Windows\notepad.exe")]
        for k, path in enumerate(paths):
            lines.append(detected(language, path))
            if (n + k) % 2 == 0:
                lines.append(moved(language, path, r"C:\ProgramData\Zorvan\Quarantine\%d-%d.q" % (n, k)))
            else:
                lines.append(deleted(language, path))
        write_log(os.path.join(folder, "ZAV-%s.log" % language), lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
