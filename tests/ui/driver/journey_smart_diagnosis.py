#!/usr/bin/python3
"""Smart diagnosis on a re-formatted FAT32 image through the real window: the banner's button, the
image through the file dialog, a scan to the end; the planted files come back with their names and
sizes from the rebuilt folders, and the signature scan carves the planted JPEG, whose recovered bytes
begin with the photo.

usage: xvfb-run -a -s "-screen 0 1920x1080x24" journey_smart_diagnosis.py EXE FIXTURES [--language CODE]
"""
import os
import shutil

import hashlib

from journey_support import (all_files, application, arguments, check, choose_image, fixture, recover_selected,
                             recovered_files, run, scan, smart_diagnosis, work_folder)


def main():
    args = arguments(__doc__)
    work = work_folder()
    try:
        image, planted = fixture(args.fixtures, "ui_reformatted.img", work)
        destination = os.path.join(work, "recovered")
        os.mkdir(destination)
        with application(args) as app:
            smart_diagnosis(app)
            check(app.eval("recovery.scenario") == "智能诊断" or
                  app.eval("i18n.savedText(recovery.scenario)") == app.tr("智能诊断"),
                  f"scenario recorded as {app.eval('recovery.scenario')}")
            choose_image(app, image)
            scan(app)

            found = all_files(app)
            for e in planted:
                folder, _, name = e["path"].rpartition("/")
                named = [f for f in found if f["fileName"].upper() == name.upper() and f["bytes"] == e["size"]]
                check(named, f"{e['path']} did not come back with its name ({len(found)} files found)")
            photo = next(e for e in planted if e["path"].endswith(".jpg"))
            carved = [f for f in found if f["filePath"].split("/")[0] == "Deep" and f["extension"] == "jpg"]
            check(carved, f"no carved JPEG among {[(f['filePath'], f['fileName']) for f in found]}")

            # Recover the carved pictures: one of them starts with the planted photo's bytes.
            for f in carved:
                app.invoke("recovery.files", "toggle", f["fileId"])
            count = recover_selected(app, destination)
            check(app.eval("recovery.success") == count, f"recovery errors: {app.eval('recovery.recoveryErrors')}")
            prefixes = []
            for relative, full in recovered_files(destination):
                with open(full, "rb") as data:
                    prefixes.append(hashlib.sha256(data.read(photo["size"])).hexdigest())
            check(photo["sha256"] in prefixes, "no carved JPEG begins with the planted photo")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run(main)
