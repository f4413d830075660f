#!/usr/bin/env python3
"""The catalog lint finds each kind of fault in a small tree of its own and names file and key."""
import contextlib
import io
import json
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache folder left in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import i18n_lint  # noqa: E402

CODES = i18n_lint.CODES
GOOD = {
    "扫描完成": "Scan complete",
    "已使用 %1": "Used %1",
    "已使用 %1 · 空闲 %2": "Used %1 · Free %2",
    "已收到 %1 的 HTTP %2 响应": "HTTP %2 from %1",
}
SOURCE = '''
// trRecovery("注释里的文本") is no call
QString a() { return trRecovery("扫描完成"); }
QString b() { return QCoreApplication::translate("Recovery",
                                                 "已使用 %1"); }
QString c() { return tr("已使用 %1 · "
                        "空闲 %2"); }
const char* d = QT_TRANSLATE_NOOP("Recovery", "已收到 %1 的 HTTP %2 响应");
QString e(const char* text) { return tr(text); }
QString f() { return tr(R"(扫描完成)"); }
'''
QML = '''
Text { text: i18n.text("扫描完成") + qsTr('已使用 %1') }
Text { text: other.text("不是翻译调用") }
'''


class Tree:
    def __init__(self, catalogs=None, sources=None, raw=None):
        self.dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.dir.name)
        folder = self.root / "resources" / "i18n"
        folder.mkdir(parents=True)
        catalogs = catalogs or {code: dict(GOOD) for code in CODES}
        for code in CODES:
            text = raw[code] if raw and code in raw else \
                json.dumps(dict(sorted(catalogs.get(code, {}).items())), ensure_ascii=False, indent=2) + "\n"
            data = text if isinstance(text, bytes) else text.encode("utf-8")
            (folder / f"{code}.json").write_bytes(data)
        for name, text in (sources or {"backend/x.cpp": SOURCE, "qml/Page.qml": QML}).items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")

    def __del__(self):
        self.dir.cleanup()

    def lint(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = i18n_lint.main(["--root", str(self.root)])
        return status, out.getvalue()


def catalogs_with(code, changes):
    catalogs = {c: dict(GOOD) for c in CODES}
    for key, value in changes.items():
        if value is None:
            del catalogs[code][key]
        else:
            catalogs[code][key] = value
    return catalogs


class CatalogLint(unittest.TestCase):
    def test_clean_tree_passes(self):
        status, out = Tree().lint()
        self.assertEqual((status, out), (0, ""))

    def test_catalog_faults_name_file_and_key(self):
        cases = [
            ("missing key", catalogs_with("de_DE", {"扫描完成": None}), None, ["de_DE.json", "missing key '扫描完成'"]),
            ("extra key", catalogs_with("fr_FR", {"多出来": "En trop"}), None, ["zh_TW.json", "missing key '多出来'"]),
            ("dropped placeholder", catalogs_with("ja_JP", {"已使用 %1 · 空闲 %2": "使用済み %1"}), None,
             ["ja_JP.json", "'已使用 %1 · 空闲 %2'", "['1']"]),
            ("lost line feed", catalogs_with("fr_FR", {"\n当前结果已保留。": "Résultats conservés."}), None,
             ["fr_FR.json", "line feeds at the start or end of '\\n当前结果已保留。'"]),
            ("wrong number", catalogs_with("es_ES", {"已使用 %1": "Usado %2"}), None, ["es_ES.json", "'已使用 %1'"]),
            ("duplicate member", None, {"it_IT": '{"扫描完成": "A", "扫描完成": "B"}'},
             ["it_IT.json", "duplicate member '扫描完成'"]),
            ("invalid UTF-8", None, {"ko_KR": b'{"\xff": "x"}'}, ["ko_KR.json", "not valid UTF-8"]),
            ("invalid JSON", None, {"zh_TW": '{"扫描完成": "掃描完成",}'}, ["zh_TW.json", "not valid JSON"]),
            ("not a string", catalogs_with("en_US", {"扫描完成": 3}), None, ["en_US.json", "'扫描完成' is not a string"]),
            ("unsorted", None, {"de_DE": json.dumps(dict(reversed(sorted(GOOD.items()))), ensure_ascii=False, indent=2) + "\n"},
             ["de_DE.json", "is not laid out as scripts/i18n_add.py writes it"]),
        ]
        for what, catalogs, raw, expected in cases:
            with self.subTest(what):
                status, out = Tree(catalogs=catalogs, raw=raw).lint()
                self.assertEqual(status, 1)
                line = next((l for l in out.splitlines() if all(e in l for e in expected)), None)
                self.assertIsNotNone(line, out)

    def test_untranslated_values(self):
        cases = [
            ("English keeps the key", "en_US", {"扫描完成": "扫描完成"}, 1),
            ("Japanese keeps a key with a placeholder", "ja_JP", {"已使用 %1": "已使用 %1"}, 1),
            ("Traditional Chinese may share the characters", "zh_TW", {"扫描完成": "扫描完成"}, 0),
            ("a name or number stays as it is", "de_DE", {"JPEG %1": "JPEG %1"}, 0),
        ]
        for what, code, changes, status_expected in cases:
            with self.subTest(what):
                catalogs = {c: dict(GOOD) for c in CODES}
                for c in CODES:
                    catalogs[c].update({k: (v if c == code else f"x{k}") for k, v in changes.items()
                                        if not (c != code and k in GOOD)})
                status, out = Tree(catalogs=catalogs).lint()
                self.assertEqual(status, status_expected, out)
                if status_expected:
                    key = next(iter(changes))
                    self.assertIn(f"{code}.json: {key!r} is not translated", out)

    def test_reordered_placeholders_pass(self):
        status, out = Tree(catalogs=catalogs_with("de_DE", {"已收到 %1 的 HTTP %2 响应": "Von %1: HTTP %2"})).lint()
        self.assertEqual((status, out), (0, ""))

    def test_untranslated_source_texts_name_file_and_text(self):
        cases = [
            ("backend/a.cpp", 'auto t = trRecovery("新文本");', "新文本"),
            ("backend/b.cpp", 'auto t = QCoreApplication::translate("Recovery", "第一行\\n第二行");', "第一行\n第二行"),
            ("backend/c.h", 'auto t = tr("拼" "接");', "拼接"),
            ("services/d.cpp", 'auto t = QT_TRANSLATE_NOOP("Recovery", "\\u4e2d");', "中"),
            ("backend/g.cpp", 'auto t = tr(u8"\\xe6\\x96\\xb0" "\\345\\255\\227"); int n = 1\'000;', "新字"),
            ("qml/E.qml", 'Text { text: i18n.savedText("新的") }', "新的"),
            ("qml/F.js", "var t = qsTranslate('Recovery', '脚本');", "脚本"),
        ]
        for name, text, missing in cases:
            with self.subTest(name):
                status, out = Tree(sources={name: text}).lint()
                self.assertEqual(status, 1)
                self.assertIn(f"{name}: translates {missing!r}", out)

    def test_comments_variables_and_other_objects_are_not_texts(self):
        status, out = Tree().lint()
        self.assertNotIn("注释", out)
        self.assertNotIn("不是翻译调用", out)
        tests_only = Tree(sources={"tests/x_test.cpp": 'trRecovery("只在测试里");', "build/gen.cpp": 'tr("生成");'})
        self.assertEqual(tests_only.lint(), (0, ""))

    def test_engine_texts_must_be_keys(self):
        # The engine hands its texts up untranslated: every Chinese literal in it must be a key, whatever
        # call it sits in; comments, other literals and keys pass.
        known = ('// SetLastError("注释里的原因");\n/* "块注释" */\n'
                 'const char* a = "扫描完成"; const char* b = "plain ascii"; char c = \'x\';')
        self.assertEqual(Tree(sources={"engine/core/known.h": known, "platform/known.cpp": known}).lint(), (0, ""))
        cases = [
            ("engine/core/a.h", 'inline constexpr const char* kReason = "新原因";', "新原因"),
            ("engine/core/b.cpp", 'const char* g_Stage = "阶段" "名称";', "阶段名称"),
            ("engine/core/c.cpp", 'SetLastError(u8"\\xe6\\x96\\xb0", stage);', "新"),
            ("platform/d.cpp", 'return Fail("平台文本");', "平台文本"),
        ]
        for name, text, missing in cases:
            with self.subTest(name):
                status, out = Tree(sources={name: text}).lint()
                self.assertEqual(status, 1)
                self.assertIn(f"{name}: hands up {missing!r}", out)
        # The same literal outside the engine is no text unless a translation call takes it.
        self.assertEqual(Tree(sources={"backend/e.cpp": 'const char* k = "新原因";'}).lint(), (0, ""))

    def test_ambiguous_retranslation(self):
        cases = [
            ("two keys, one English text", {"en_US": {"扫描完成": "Done", "已完成": "Done"}}, "'Done' stands for both"),
            ("a translation that is another key", {"zh_TW": {"扫描完成": "已完成"}, "en_US": {"已完成": "Finished"}},
             "'已完成' stands for both"),
            ("two keys, texts of two languages", {"de_DE": {"已完成": "Fertig"}, "en_US": {"扫描完成": "Fertig"}},
             "'Fertig' stands for both"),
            # "Copy a1 b", made from "Copy %1", fits the other template with more fixed text.
            ("a filled-in text fits another template", {"en_US": {"复制 %1": "Copy %1", "复制到 %1": "Copy a%1 b"}},
             "'Copy a1 b' (from '复制 %1') may be re-translated as '复制到 1' instead of '复制 a1 b'"),
            # One pattern with its placeholders swapped: which value is which cannot be told.
            ("a translation that only swaps the placeholders", {"en_US": {"%1 / %2": "%2 / %1"}},
             "'9 / 8' (from '%1 / %2') may be re-translated as '9 / 8' instead of '8 / 9'"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                catalogs = {c: dict(GOOD) for c in CODES}
                keys = set()
                for values in changes.values():
                    keys |= set(values)
                for key in keys:  # every catalog gets every key, distinct unless the case says otherwise
                    for code in CODES:
                        catalogs[code].setdefault(key, f"{code}:{key}")
                for code, values in changes.items():
                    catalogs[code].update(values)
                status, out = Tree(catalogs=catalogs).lint()
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)

    def test_shared_translation_allowed_when_identical_everywhere(self):
        catalogs = {c: dict(GOOD, **{"音频": f"{c}:Audio", "声音": f"{c}:Audio"}) for c in CODES}
        self.assertEqual(Tree(catalogs=catalogs).lint(), (0, ""))

    def test_real_catalogs_pass(self):
        root = pathlib.Path(__file__).resolve().parents[2]
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = i18n_lint.main(["--root", str(root)])
        self.assertEqual(status, 0, out.getvalue())


if __name__ == "__main__":
    unittest.main()
