"""Shared pieces of the driven journeys: arguments, fixture manifests, name matching, the workflow steps
through the window's controls, and the check of recovered files against a manifest."""
import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import time

from korvel_driver import Application, DriverError

FILE_ID_ROLE = 256 + 1  # Qt::UserRole + 1, the file model's id role
ALL_FILES = ("(function(){var m=recovery.files,out=[];for(var r=0;r<m.count;r++)"
             "{out.push(m.get(m.data(m.index(r,0),%d)))}return out})()" % FILE_ID_ROLE)


class Skip(Exception):
    """Something this machine lacks (a fixture its script could not make here, with the reason it
    recorded); never a fault of the application."""


# Every wait of a journey ends by this time (seconds since the epoch), so that a hang reports what the
# journey was waiting for before CTest's own time-out cuts it off.
_deadline = None


def arguments(description):
    global _deadline
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("executable")
    parser.add_argument("fixtures", help="the folder of the fixture images and their manifests")
    parser.add_argument("--language", default="zh_CN")
    parser.add_argument("--time-limit", type=float, default=480,
                        help="seconds the whole journey may wait, below the test's CTest TIMEOUT")
    args = parser.parse_args()
    _deadline = time.time() + args.time_limit
    return args


def remaining(timeout, what):
    """The part of timeout that the journey's time limit leaves; none left fails the journey."""
    if _deadline is None:
        return timeout
    left = _deadline - time.time()
    if left <= 0:
        raise DriverError(f"the journey's time limit ran out before {what}")
    return min(timeout, left)


SKIPPED = 77  # the exit status CTest's SKIP_RETURN_CODE names


def run(main):
    """Runs a journey: PASS, SKIP (exit 77 with what the machine lacks) or FAIL with the reason."""
    try:
        main()
    except Skip as reason:
        print(f"SKIP: {reason}")
        sys.exit(SKIPPED)
    except (DriverError, AssertionError) as problem:
        print(f"FAIL: {problem}")
        sys.exit(1)
    print("PASS")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def manifest(image):
    """The files of an image's manifest that hold bytes: dicts with path, size, sha256, deleted."""
    path = image + ".manifest.tsv"
    files = []
    with open(path, encoding="utf-8") as f:
        header = None
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#") or not line:
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                continue
            row = dict(zip(header, fields))
            if row["kind"] != "file" or row["size"] in ("-", "0"):
                continue
            files.append({"path": row["path"], "size": int(row["size"]), "sha256": row["sha256"],
                          "deleted": row["state"] == "deleted"})
    return files


def skip_reason(fixtures, name):
    """Why a fixture script could not make name here, as it recorded in its ".make_x.skipped" note."""
    try:
        notes = [n for n in os.listdir(fixtures) if n.startswith(".") and n.endswith(".skipped")]
    except OSError:
        return None
    for note in notes:
        with open(os.path.join(fixtures, note), encoding="utf-8", errors="replace") as f:
            line = f.readline().strip()
        if name in line:
            return line
    return None


def fixture(fixtures, name, work):
    """A private copy of a fixture image (so the journey can show the source is never written). An
    image missing without a recorded reason fails the journey."""
    source = os.path.join(fixtures, name)
    if not os.path.exists(source) or not os.path.exists(source + ".manifest.tsv"):
        reason = skip_reason(fixtures, name)
        if reason:
            raise Skip(f"fixture {name} unavailable: {reason}")
        raise AssertionError(f"fixture {name} missing from {fixtures} and its script recorded no reason "
                             "(tests/fixtures/build_all.sh makes it)")
    copy = os.path.join(work, name)
    shutil.copyfile(source, copy)
    return copy, manifest(source)


def name_matches(found, planted, deleted):
    """A found name stands for a planted one: equal ignoring case; a deleted short name may have lost
    its first character to the deletion mark."""
    found, planted = found.upper(), planted.upper()
    if found == planted:
        return True
    return deleted and len(found) == len(planted) and found[1:] == planted[1:]


def entry_for(files, folder, name, size):
    """The manifest entry of a recovered or found file: same folder below the volume's own top folder,
    same size, matching name."""
    inner = folder.split("/", 1)[1] if "/" in folder else ""
    for e in files:
        planted_folder, _, planted_name = e["path"].rpartition("/")
        if planted_folder == inner and e["size"] == size and name_matches(name, planted_name, e["deleted"]):
            return e
    return None


def recovered_files(destination):
    """(relative path, absolute path) of every file under the single task folder in destination."""
    tasks = [d for d in os.listdir(destination) if os.path.isdir(os.path.join(destination, d))]
    check(len(tasks) == 1, f"expected one task folder in the destination, found {tasks}")
    task = os.path.join(destination, tasks[0])
    out = []
    for root, _, names in os.walk(task):
        for n in names:
            full = os.path.join(root, n)
            out.append((os.path.relpath(full, task), full))
    return out


def all_files(app):
    return app.eval(ALL_FILES)


# --- workflow steps through the window's controls ---------------------------------------------------
LOADER_READY = 1  # Loader.Ready


def page_loaded(app, what):
    """Fails the journey unless the window's page loader holds a loaded page: every page exists, so an
    empty loader means its document failed to load."""
    loaders = app.find(objectName="pageLoader")
    check(len(loaders) == 1, f"{what}: the window has {len(loaders)} page loaders (objectName pageLoader)")
    handle = loaders[0]["handle"]
    status = app.eval("status", handle)
    item = app.eval("item !== null", handle)
    if status != LOADER_READY or not item:
        source = app.eval("String(source)", handle)
        raise AssertionError(f"{what}: page {app.eval('recovery.page')} did not load ({source}, loader status "
                             f"{status}):\n{app.output()}")


def on_page(app, index, what, timeout=20):
    """Waits until the controller shows page index and checks that its document loaded."""
    app.wait(f"recovery.page === {index}", timeout, what)
    page_loaded(app, what)


def button(app, key, suffix="", prefix=""):
    """The visible ActionButton whose label is the catalog text of key (with the given pieces)."""
    return app.one(type="ActionButton", text=prefix + app.tr(key) + suffix)


def choose_scenario(app, title_key):
    card = app.one(objectName="scenarioCard", accessibleName=app.tr(title_key))
    app.click(card)
    on_page(app, 1, "the source page after choosing a scenario")
    app.wait("recovery.state === 'idle'", 120, "the end of the device enumeration")


def smart_diagnosis(app):
    app.click(button(app, "智能诊断  ›"))
    on_page(app, 1, "the source page after smart diagnosis")
    app.wait("recovery.state === 'idle'", 120, "the end of the device enumeration")


def choose_image(app, image):
    app.queue_dialog(image)
    app.click(app.one(objectName="chooseDiskImageButton"))
    app.wait(f"recovery.sourceIsImage && recovery.source === {quote(image)}", 20, "the image as the source")
    asked = app.dialog_requests()
    check(asked and asked[-1]["kind"] == "openFile", f"the image was not asked for with an open-file dialog: {asked}")
    app.one(objectName="diskImageTitle", text=os.path.basename(image))
    app.click(app.one(objectName="continueFileTypesButton"))
    on_page(app, 2, "the file-type page")


def scan(app, timeout=420):
    check(app.eval("recovery.categories.length") == 6, "all six categories are chosen at first")
    app.click(app.one(objectName="startTypeScan"))
    on_page(app, 3, "the results page once the scan starts")
    app.wait("!recovery.busy", timeout, "the end of the scan")
    state = app.eval("recovery.state")
    check(state == "complete", f"the scan ended in state {state}: {app.eval('recovery.phase')}")


def select_deleted_files(app):
    """Ticks the deleted-files node of the folder tree."""
    label = app.tr("已删除文件")
    wanted = app.tr("选择") + label
    boxes = app.find(accessibleName=wanted)
    if not boxes:
        boxes = [b for b in app.find(type="SelectionBox", limit=200)
                 if b.get("accessibleName", "").endswith(label) and b.get("objectName") != "treeArrow"]
    check(len(boxes) >= 1, f"no selection box for the deleted files ({wanted})")
    app.click(boxes[0])
    app.wait("recovery.files.selectedCount > 0", 10, "a selection after ticking the deleted files")


def recover_selected(app, destination):
    count = app.eval("recovery.files.selectedCount")
    app.click(button(app, "恢复所选文件"))
    on_page(app, 4, "the destination page")
    choose_destination(app, destination)
    app.click(button(app, "恢复 ", f"{count}{app.tr(' 个文件')}"))
    app.wait("recovery.page === 5 && recovery.state === 'recovered'", 300, "the completion page")
    return count


def choose_destination(app, destination):
    app.queue_dialog(destination)
    app.click(button(app, "更改位置"))
    app.wait(f"recovery.destination === {quote(destination)}", 20, "the chosen destination")
    asked = app.dialog_requests()
    check(asked[-1]["kind"] == "existingDirectory", f"the destination was not asked for with a folder dialog: {asked}")


def quote(text):
    import json
    return json.dumps(text)


def work_folder():
    return tempfile.mkdtemp(prefix="korvel-journey-")


class Journey(Application):
    """The application for a journey: its first page must load, and every wait ends within the
    journey's time limit."""

    def start(self):
        super().start()
        try:
            page_loaded(self, "the first page at start")
        except AssertionError:
            self.close(check=False)
            raise

    def wait(self, expression, timeout=60, what=None):
        return super().wait(expression, remaining(timeout, what or expression), what)

    def one(self, index=None, timeout=20, **criteria):
        return super().one(index, remaining(timeout, f"an item for {criteria}"), **criteria)


def application(args, **options):
    return Journey(args.executable, language=args.language, **options)
