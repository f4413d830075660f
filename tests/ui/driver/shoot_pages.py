#!/usr/bin/python3
"""Pictures of every page the real window can reach, for review by eye: one start per language and
contrast, the workflow walked from the scenario page to the completion page on a small disk image
(scan and recovery included), then the utility pages; each page at each size, named
<page>-<language>-<width>x<height>[-contrast].png. Pages the window does not have yet are skipped with a
note.

usage: xvfb-run -a -s "-screen 0 1920x1080x24" shoot_pages.py EXE OUTDIR IMAGE

KORVEL_SHOT_LANGUAGES (e.g. "de_DE fr_FR") and KORVEL_SHOT_CONTRAST ("0", "1" or "0 1") narrow or widen
the set; by default zh_CN and en_US, each in normal and high contrast.
"""
import os
import shutil
import sys
import tempfile

from korvel_driver import Application, DriverError

LANGUAGES = tuple(os.environ.get("KORVEL_SHOT_LANGUAGES", "zh_CN en_US").split())
CONTRASTS = tuple(c == "1" for c in os.environ.get("KORVEL_SHOT_CONTRAST", "0 1").split())
SIZES = ((1366, 768), (1000, 700))
UTILITY_PAGES = (("history", 6), ("help", 7), ("settings", 8), ("about", 10), ("account", 11))


def page_shown(app, index):
    """Whether the window's page loader holds a page for index."""
    loaders = app.find(objectName="pageLoader")
    if not loaders:
        return False
    if app.eval("recovery.page") != index:
        return False
    return app.prop(loaders[0]["handle"], "item") is not None


def shoot(app, name, index, out, language, contrast, notes):
    if not page_shown(app, index):
        notes.add(f"{name}: no page {index} in the window yet")
        return
    for width, height in SIZES:
        app.resize(width, height)
        app.settle(0.5)
        suffix = "-contrast" if contrast else ""
        path = os.path.join(out, f"{name}-{language}-{width}x{height}{suffix}.png")
        app.grab(path)
        print(path)


def walk(app, out, image, language, contrast, notes):
    destination = tempfile.mkdtemp(prefix="korvel-shots-")
    app.wait("recovery.state === 'idle' || recovery.state === ''", 60)
    shoot(app, "scenario", 0, out, language, contrast, notes)
    # Smart diagnosis: the sample's live and deleted files come back by their folders, its pictures also
    # carved, so the results, save and completion pages have something to show.
    app.invoke("recovery", "selectScenario", 0)
    app.wait("recovery.state === 'idle'", 120, "the end of the device enumeration")
    shoot(app, "source", 1, out, language, contrast, notes)
    app.queue_dialog(image)
    app.invoke("recovery", "chooseImage")
    app.set("recovery", "page", 2)
    shoot(app, "types", 2, out, language, contrast, notes)
    app.invoke("recovery", "startScan")
    app.wait("!recovery.busy", 300, "the end of the scan")
    app.invoke("recovery.files", "selectAll", True)
    shoot(app, "results", 3, out, language, contrast, notes)
    app.queue_dialog(destination)
    app.invoke("recovery", "chooseDestination")
    if not app.invoke("recovery", "requestRecovery"):
        notes.add(f"save and complete: the scan found no file to recover ({app.eval('recovery.phase')})")
    else:
        shoot(app, "save", 4, out, language, contrast, notes)
        app.invoke("recovery", "recover", True, False)
        app.wait("recovery.state === 'recovered' || recovery.error !== ''", 300, "the end of the recovery")
        if app.eval("recovery.error"):
            raise DriverError(f"the recovery was refused: {app.eval('recovery.error')}")
        shoot(app, "complete", 5, out, language, contrast, notes)
    shutil.rmtree(destination, ignore_errors=True)
    for name, index in UTILITY_PAGES:
        app.set("recovery", "page", index)
        shoot(app, name, index, out, language, contrast, notes)


def main():
    exe, out, image = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    notes = set()
    for language in LANGUAGES:
        for contrast in CONTRASTS:
            env = {"LSAN_OPTIONS": os.environ["LSAN_OPTIONS"]} if "LSAN_OPTIONS" in os.environ else {}
            with Application(exe, language=language, high_contrast=contrast, env=env) as app:
                if not app.find(objectName="pageLoader"):
                    notes.add("the window has no page loader yet: the window itself is shot instead")
                    for width, height in SIZES:
                        app.resize(width, height)
                        suffix = "-contrast" if contrast else ""
                        path = os.path.join(out, f"window-{language}-{width}x{height}{suffix}.png")
                        app.grab(path)
                        print(path)
                    continue
                walk(app, out, image, language, contrast, notes)
    for note in sorted(notes):
        print(f"note: skipped {note}", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except DriverError as problem:
        print(f"FAIL: {problem}", file=sys.stderr)
        sys.exit(1)
