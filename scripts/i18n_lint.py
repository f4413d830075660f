#!/usr/bin/env python3
"""Checks the eight translation catalogs in resources/i18n/ against each other and against the sources.

usage: scripts/i18n_lint.py [--root DIR]

Checks, each reported as "file: problem" so that a broken merge can be mended at once:
  - every catalog is valid UTF-8 JSON, one flat object of strings, without duplicate members, laid out
    as scripts/i18n_add.py writes it;
  - every catalog has exactly the keys of the others;
  - the placeholders (%1, %L2 ...) of each translation are those of its key (order may differ), and it
    begins and ends with as many line feeds as its key;
  - no catalog of another language (every one but zh_TW, whose Traditional text is often the same
    characters) keeps a Chinese key as its own value: a value identical to a key that holds Chinese
    characters was never translated (names and numbers, which hold none, may stay as they are);
  - every text that C++, QML or JavaScript sources pass to a translation call (trRecovery, tr, qsTr,
    QCoreApplication::translate, qsTranslate, QT_TR_NOOP, QT_TRANSLATE_NOOP, i18n.text, i18n.savedText)
    as a string literal is a key;
  - every string literal with Chinese characters in the engine (engine/, platform/) is a key: the engine
    has no translation call of its own, and each such text is one it hands up for the back end to
    translate (failure reasons, stage names);
  - re-translation of saved texts is unambiguous: no text stands for two keys (as a key or a translation,
    in any language), and a text made from a key by filling in its placeholders (with numbers, and with
    words) is traced back to that key by the same tables and template choice the language manager uses
    (the fitting template with the most fixed text, the first built among equals). Two keys may share a
    translation only when they are translated identically in every catalog, so re-translation gives the
    same text either way (in Simplified Chinese, the key that the manager's table keeps last).
"""
import argparse
import json
import os
import pathlib
import re
import sys

CODES = ["zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"]
TOKEN = re.compile(r"%L?([1-9][0-9]?)")
SOURCE_SUFFIXES = {".cpp", ".cc", ".h", ".hpp", ".qml", ".js", ".mjs"}
SKIPPED_DIRS = {".git", "tests", "build", "third_party", "node_modules"}
ENGINE_DIRS = ["engine", "platform"]
ONE_TEXT_CALLS = {"trRecovery", "tr", "qsTr", "QT_TR_NOOP", "qsTrId"}
CONTEXT_TEXT_CALLS = {"translate", "qsTranslate", "QT_TRANSLATE_NOOP", "QT_TRANSLATE_NOOP3"}
I18N_CALLS = {"text", "savedText"}
CALL_HINT = re.compile(r"\b(?:%s)\s*\(" % "|".join(sorted(ONE_TEXT_CALLS | CONTEXT_TEXT_CALLS | I18N_CALLS)))


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, where, what):
        self.lines.append(f"{where}: {what}")


# ---------------------------------------------------------------- catalogs

def load_catalog(path, problems):
    try:
        raw = path.read_bytes()
    except OSError as error:
        problems.add(path, f"cannot be read ({error.strerror})")
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.add(path, f"is not valid UTF-8 (byte {error.start})")
        return None
    duplicates = []

    def no_duplicates(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                duplicates.append(key)
            seen[key] = value
        return seen
    try:
        catalog = json.loads(text, object_pairs_hook=no_duplicates)
    except json.JSONDecodeError as error:
        problems.add(path, f"is not valid JSON (line {error.lineno}, column {error.colno}: {error.msg})")
        return None
    for key in duplicates:
        problems.add(path, f"duplicate member {key!r}")
    if not isinstance(catalog, dict):
        problems.add(path, "is not one JSON object")
        return None
    for key, value in list(catalog.items()):
        if not isinstance(value, str):
            problems.add(path, f"value of {key!r} is not a string")
            del catalog[key]
    # Sorted and indented as scripts/i18n_add.py writes them, so that independent additions merge cleanly.
    if not duplicates and text != json.dumps(dict(sorted(catalog.items())), ensure_ascii=False, indent=2) + "\n":
        problems.add(path, "is not laid out as scripts/i18n_add.py writes it (sorted, two-space indent); "
                           "running that script with any texts file, even {}, rewrites it")
    return catalog


def placeholders(text):
    return sorted(TOKEN.findall(text), key=int)


def edge_line_feeds(text):
    return len(text) - len(text.lstrip("\n")), len(text) - len(text.rstrip("\n"))


def check_keys_and_placeholders(catalogs, paths, problems):
    all_keys = set()
    for catalog in catalogs.values():
        all_keys |= set(catalog)
    for code, catalog in catalogs.items():
        for key in sorted(all_keys - set(catalog)):
            problems.add(paths[code], f"missing key {key!r}")
        for key, value in catalog.items():
            if placeholders(key) != placeholders(value):
                problems.add(paths[code], f"placeholders of {key!r} are {placeholders(key)} in the key but "
                                          f"{placeholders(value)} in {value!r}")
            # Texts that are joined to others keep the line breaks at their ends, or the lines run together.
            if edge_line_feeds(key) != edge_line_feeds(value):
                problems.add(paths[code], f"line feeds at the start or end of {key!r} differ in {value!r}")


HAN = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]")


# Words that Japanese writes with the very characters of the Chinese key, checked one by one.
SAME_IN_JAPANESE = {"音量"}


def check_untranslated(catalogs, paths, problems):
    for code, catalog in catalogs.items():
        if code == "zh_TW":
            continue
        for key, value in catalog.items():
            if code == "ja_JP" and key in SAME_IN_JAPANESE:
                continue
            if value == key and HAN.search(key):
                problems.add(paths[code], f"{key!r} is not translated (the value is the Chinese key itself)")


# ---------------------------------------------------------------- re-translation ambiguity

def build_templates(catalogs):
    """Every template the language manager may build: (pattern, key, placeholder numbers, fixed length).

    The manager keeps the first of several templates with one pattern text; which one that is depends on
    the order its catalog objects enumerate their members, so all of them are kept here and a text that
    more than one of them explains differently is reported."""
    templates = {}
    for code in CODES:
        for key, value in catalogs[code].items():
            for text in (key, value):
                if not TOKEN.search(text):
                    continue
                pattern, numbers, position = "", [], 0
                for match in TOKEN.finditer(text):
                    pattern += re.escape(text[position:match.start()]) + r"([\s\S]*?)"
                    numbers.append(int(match.group(1)))
                    position = match.end()
                pattern += re.escape(text[position:])
                literal = len(TOKEN.sub("", text))
                templates.setdefault((pattern, key, tuple(numbers)), (re.compile(r"\A" + pattern + r"\Z"), literal))
    return [(regex, key, numbers, literal) for (_, key, numbers), (regex, literal) in templates.items()]


def fill(text, values):
    return TOKEN.sub(lambda match: values.get(int(match.group(1)), match.group(0)), text)


class Retranslation:
    """The language manager's re-translation of a saved text, giving every result it may give."""

    def __init__(self, catalogs):
        self.catalogs = catalogs
        self.reverse = {}
        for code in CODES:
            for key, value in catalogs[code].items():
                self.reverse.setdefault(value, set()).add(key)
        self.templates = build_templates(catalogs)

    def translate(self, source, code):
        return source if code == "zh_CN" else self.catalogs[code].get(source, source)

    def results(self, label, code):
        results = set()
        for source in self.reverse.get(label, {label}):
            result = self.translate(source, code)
            if result != label:
                results.add(result)
            else:
                results |= self.template_results(label, code) or {label}
        return results

    def template_results(self, label, code):
        best, fits = -1, []
        for regex, key, numbers, literal in self.templates:
            if literal < best:
                continue
            match = regex.match(label)
            if not match:
                continue
            values = {}
            if any(values.setdefault(n, v) != v for n, v in zip(numbers, match.groups())):
                continue
            if literal > best:
                best, fits = literal, []
            fits.append((key, values))
        return {fill(self.translate(key, code), values) for key, values in fits}


def check_ambiguity(catalogs, paths, problems):
    if any(code not in catalogs for code in CODES):
        return
    keys = sorted(catalogs[CODES[0]])

    def same_everywhere(first, second):
        return all(catalogs[code].get(first) == catalogs[code].get(second) for code in CODES)

    meanings = {}
    for key in keys:
        meanings.setdefault(key, {}).setdefault(key, "the source text")
    for code in CODES:
        for key, value in catalogs[code].items():
            meanings.setdefault(value, {}).setdefault(key, code)
    for text, owners in meanings.items():
        owners = list(owners.items())
        for key, where in owners[1:]:
            if not same_everywhere(owners[0][0], key) or key == text or owners[0][0] == text:
                first_code = owners[0][1]
                problems.add(paths.get(where, paths[CODES[0]]),
                             f"{text!r} stands for both {owners[0][0]!r} ({first_code}) and {key!r} ({where}); "
                             "re-translating it cannot tell them apart")

    # A text made from a key with its placeholders filled in must come back, in Simplified Chinese (which
    # shows both the key and where each value went), as the key with the same values.
    retranslation = Retranslation(catalogs)
    samples = [{n: str(7 + n) for n in range(1, 100)}, {n: f"a{n} b" for n in range(1, 100)}]
    for key in keys:
        if not TOKEN.search(key):
            continue
        for code in ["zh_CN"] + CODES:
            for values in samples:
                label = fill(retranslation.translate(key, code), values)
                expected = fill(key, values)
                results = retranslation.results(label, "zh_CN")
                if results != {expected}:
                    others = sorted(results - {expected})
                    problems.add(paths.get(code, paths[CODES[0]]),
                                 f"{label!r} (from {key!r}) may be re-translated as {others[0]!r} "
                                 f"instead of {expected!r}")


# ---------------------------------------------------------------- sources

STRING_START = re.compile(r'(?:u8|u|U|L)?(R)?"')


def tokens(text, javascript):
    """Identifiers, string literals (decoded) and punctuation of a C++ or JavaScript/QML source."""
    i, n = 0, len(text)
    out = []
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif (m := STRING_START.match(text, i)) and not javascript:
            if m.group(1):
                end_delim = text.find("(", m.end())
                delimiter = text[m.end():end_delim]
                close = text.find(")" + delimiter + '"', end_delim)
                if end_delim < 0 or close < 0:
                    return out
                out.append(("str", text[end_delim + 1:close]))
                i = close + len(delimiter) + 2
            else:
                value, i = read_quoted(text, m.end(), '"')
                out.append(("str", value))
        elif javascript and c in "\"'":
            value, i = read_quoted(text, i + 1, c, javascript=True)
            out.append(("str", value))
        elif c == "'" and not javascript and i > 0 and text[i - 1].isalnum():
            i += 1  # a digit separator, as in 1'000
        elif c == "'" and not javascript:
            _, i = read_quoted(text, i + 1, "'")
            out.append(("char", ""))
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            out.append(("ident", text[i:j]))
            i = j
        else:
            out.append(("punct", c))
            i += 1
    return out


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a", "b": "\b",
           "f": "\f", "v": "\v", "?": "?"}


def read_quoted(text, i, quote, javascript=False):
    """The decoded text of a quoted literal from text[i] on, and the index after its closing quote. In
    C++, \\x and octal escapes are bytes of the UTF-8 text; in JavaScript, \\x is a character."""
    value = bytearray()
    n = len(text)
    while i < n and text[i] != quote:
        c = text[i]
        if c == "\\" and i + 1 < n:
            e = text[i + 1]
            if e == "x":
                m = re.match(r"[0-9a-fA-F]{1,2}" if javascript else r"[0-9a-fA-F]+", text[i + 2:])
                if m:
                    number = int(m.group(0), 16)
                    value += chr(number).encode("utf-8") if javascript else bytes([number & 0xFF])
                    i += 2 + len(m.group(0))
                    continue
            if e in "uU":
                width = 4 if e == "u" else 8
                digits = text[i + 2:i + 2 + width]
                if re.fullmatch(r"[0-9a-fA-F]{%d}" % width, digits) and int(digits, 16) <= 0x10FFFF:
                    value += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
                    i += 2 + width
                    continue
            if e in "01234567" and not javascript:
                m = re.match(r"[0-7]{1,3}", text[i + 1:])
                value.append(int(m.group(0), 8) & 0xFF)
                i += 1 + len(m.group(0))
                continue
            value += ESCAPES.get(e, e).encode("utf-8")
            i += 2
        else:
            value += c.encode("utf-8", "surrogatepass")
            i += 1
    return value.decode("utf-8", "replace"), i + 1


def literal_at(toks, i):
    """The concatenated string literals starting at toks[i] and the index after them, or (None, i)."""
    parts = []
    while i < len(toks) and toks[i][0] == "str":
        parts.append(toks[i][1])
        i += 1
    return ("".join(parts) if parts else None), i


def translated_texts(toks):
    for i, (kind, name) in enumerate(toks):
        if kind != "ident" or i + 1 >= len(toks) or toks[i + 1] != ("punct", "("):
            continue
        if name in I18N_CALLS:
            if i < 2 or toks[i - 1] != ("punct", ".") or toks[i - 2][1] != "i18n":
                continue
        elif name not in ONE_TEXT_CALLS and name not in CONTEXT_TEXT_CALLS:
            continue
        j = i + 2
        if name in CONTEXT_TEXT_CALLS:
            context, j = literal_at(toks, j)
            if context is None or j >= len(toks) or toks[j] != ("punct", ","):
                continue
            j += 1
        text, j = literal_at(toks, j)
        if text is not None and j < len(toks) and toks[j] in (("punct", ")"), ("punct", ",")):
            yield text


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        # Tests, build trees and version control hold no texts of the application.
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            path = pathlib.Path(folder) / name
            if path.suffix in SOURCE_SUFFIXES:
                yield path


def check_sources(root, catalogs, paths, problems):
    keys = set().union(*(set(c) for c in catalogs.values())) if catalogs else set()
    reported = set()
    for path in source_files(root):
        text = path.read_text(encoding="utf-8", errors="replace")
        if not CALL_HINT.search(text):
            continue
        javascript = path.suffix in {".qml", ".js", ".mjs"}
        for source in translated_texts(tokens(text, javascript)):
            if source and source not in keys and (path, source) not in reported:
                reported.add((path, source))
                problems.add(path.relative_to(root), f"translates {source!r}, which is not a key of the "
                                                     "catalogs (add it with scripts/i18n_add.py)")


def engine_texts(toks):
    """The string literals (adjacent ones joined) of a C++ source that hold Chinese characters."""
    i = 0
    while i < len(toks):
        text, j = literal_at(toks, i)
        if text is None:
            i += 1
            continue
        if HAN.search(text):
            yield text
        i = j


def check_engine_texts(root, catalogs, paths, problems):
    keys = set().union(*(set(c) for c in catalogs.values())) if catalogs else set()
    for folder in ENGINE_DIRS:
        for path in source_files(root / folder):
            if path.suffix in {".qml", ".js", ".mjs"}:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            # A text may be written in escapes alone, so every file is read through.
            reported = set()
            for source in engine_texts(tokens(text, False)):
                if source not in keys and source not in reported:
                    reported.add(source)
                    problems.add(path.relative_to(root), f"hands up {source!r}, which is not a key of the catalogs "
                                                         "(the back end translates it; add it with scripts/i18n_add.py)")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    root = parser.parse_args(argv).root.resolve()
    problems = Problems()
    paths = {code: root / "resources" / "i18n" / f"{code}.json" for code in CODES}
    catalogs = {}
    for code in CODES:
        catalog = load_catalog(paths[code], problems)
        if catalog is not None:
            catalogs[code] = catalog
    check_keys_and_placeholders(catalogs, paths, problems)
    check_untranslated(catalogs, paths, problems)
    check_ambiguity(catalogs, paths, problems)
    check_sources(root, catalogs, paths, problems)
    check_engine_texts(root, catalogs, paths, problems)
    for line in problems.lines:
        print(line)
    if problems.lines:
        print(f"{len(problems.lines)} problem(s) in the translation catalogs", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
