#!/usr/bin/env python3
"""Adds texts to the eight translation catalogs in resources/i18n/.

usage: scripts/i18n_add.py TEXTS.json [TEXTS.json ...]
       scripts/i18n_add.py --merge OTHER_DIR   (union with another copy of the catalogs; ours win)

TEXTS.json is one object: {"中文原文": {"zh_TW": "...", "en_US": "...", "ja_JP": "...", "ko_KR": "...",
"de_DE": "...", "fr_FR": "...", "it_IT": "...", "es_ES": "..."}, ...}. Every text needs all eight
languages. The catalogs are rewritten sorted by key, two-space indented, UTF-8, so that independent
changes to them merge cleanly.
"""
import json
import pathlib
import sys

CODES = ["zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"]
ROOT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "i18n"


def load(path):
    def no_duplicates(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                raise SystemExit(f"{path}: duplicate member {key!r}")
            seen[key] = value
        return seen
    return json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=no_duplicates)


def save(path, catalog):
    text = json.dumps(dict(sorted(catalog.items())), ensure_ascii=False, indent=2)
    path.write_text(text + "\n", encoding="utf-8")


def main(argv):
    if len(argv) == 3 and argv[1] == "--merge":
        other = pathlib.Path(argv[2])
        for code in CODES:
            ours = load(ROOT / f"{code}.json")
            theirs = load(other / f"{code}.json")
            for key, value in theirs.items():
                ours.setdefault(key, value)
            save(ROOT / f"{code}.json", ours)
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    catalogs = {code: load(ROOT / f"{code}.json") for code in CODES}
    for name in argv[1:]:
        texts = load(pathlib.Path(name))
        for key, translations in texts.items():
            missing = [code for code in CODES if not isinstance(translations.get(code), str)]
            if missing:
                raise SystemExit(f"{name}: {key!r} lacks {', '.join(missing)}")
            for code in CODES:
                catalogs[code][key] = translations[code]
    for code in CODES:
        save(ROOT / f"{code}.json", catalogs[code])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
