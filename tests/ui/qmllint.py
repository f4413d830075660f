#!/usr/bin/env python3
"""Runs qmllint over every document of the window's module and fails on any finding, except where
this qmllint cannot see what the engine sees: unqualified access to the application's context objects
and, from inside a delegate, to ids of the same document; and a few types it does not describe. A
qmllint that crashes or ends in a way its report does not explain fails the check.

usage: qmllint.py QML_SOURCE_DIR MODULE_BUILD_DIR   (MODULE_BUILD_DIR holds Korvel/Recovery/qmldir)
"""
import json
import re
import pathlib
import subprocess
import sys
import tempfile

CONTEXT_OBJECTS = ("recovery", "account", "preferences", "feedback", "i18n", "appearance")
QMLLINT = "/usr/lib/qt6/bin/qmllint"
# Findings of this qmllint (6.4) about members that exist at run time but are missing from its type
# descriptions: Image's grouped sourceSize, sourceClipRect, CheckBox's check state, application names,
# the button roles of DialogButtonBox.
LINT_BLIND_SPOTS = (
    "grouped property scope sourceSize", "'sourceSize' is used but it is not resolved",
    'No type found for property "sourceClipRect"', 'Type "Qt::CheckState" of property',
    'Property "displayName" not found on type',
    'Role" not found on type "DialogButtonBox"',
    'Property "callLater" is a QJSValue property',
)


def exit_failure(run, entries):
    """Why qmllint's exit does not stand for a finished check, or None. This qmllint exits 0 when a
    document is clean and 255 when it reported findings (success false, each finding in the report);
    a signal, any other status, or a status the report does not explain means it did not finish."""
    detail = (run.stderr or run.stdout).strip().splitlines()
    detail = f" ({detail[-1]})" if detail else ""
    if run.returncode < 0:
        return f"qmllint died of signal {-run.returncode}{detail}"
    if run.returncode not in (0, 255):
        return f"qmllint exited with status {run.returncode}{detail}"
    if not entries:
        return f"qmllint exited with status {run.returncode} but wrote no report{detail}"
    clean = all(entry.get("success", False) for entry in entries)
    if clean != (run.returncode == 0):
        return f"qmllint exited with status {run.returncode} against its report{detail}"
    return None


def main(source_dir, module_dir):
    documents = sorted(pathlib.Path(source_dir).glob("*.qml"))
    findings = []
    for document in documents:
        source = document.read_text(encoding="utf-8")
        lines = source.splitlines()
        ids = tuple(re.findall(r"\bid:\s*(\w+)", source))
        with tempfile.NamedTemporaryFile(suffix=".json") as report:
            run = subprocess.run([QMLLINT, "-I", module_dir, "--json", report.name, str(document)],
                                 capture_output=True, text=True)
            try:
                result = json.loads(pathlib.Path(report.name).read_text())
            except ValueError:
                result = {}
        entries = result.get("files", []) if isinstance(result, dict) else []
        failure = exit_failure(run, entries)
        if failure:
            findings.append(f"{document.name}: {failure}")
            continue
        for entry in entries:
            if not entry.get("success", False) and not entry.get("warnings"):
                findings.append(f"{document.name}: qmllint failed")
            for warning in entry.get("warnings", []):
                if warning.get("type") == "info":
                    continue
                line, column = warning.get("line", 0), warning.get("column", 0)
                text = lines[line - 1][column - 1:] if 0 < line <= len(lines) else ""
                message = warning.get("message", "")
                if "Unqualified access" in message and re.match(r"\w+", text) and \
                        re.match(r"\w+", text).group(0) in CONTEXT_OBJECTS + ids:
                    continue
                if any(spot in message for spot in LINT_BLIND_SPOTS):
                    continue
                # The results page's regions reach the page through "required property Item page";
                # its members are the page's own, which this qmllint cannot see through the Item type.
                if 'not found on type "QQuickItem"' in message and \
                        lines[line - 1][:column - 1].endswith("page."):
                    continue
                if message.startswith("Binding assigned to") and "sourceSize" in lines[line - 1]:
                    continue
                findings.append(f"{document.name}:{line}:{column}: {warning.get('message')}")
    for finding in findings:
        print(finding)
    print(f"{len(documents)} documents checked, {len(findings)} findings")
    return 1 if findings or not documents else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
