#!/usr/bin/python3
"""The deleted-files journey through the real window: scenario "误删除文件", a disk image through the
file dialog, all file types, a scan to the end, the deleted-files node ticked, a temporary destination
through the folder dialog, recovery, the completion page's counts; every recovered file equals the
fixture's manifest byte for byte, the image is left unchanged, and "开始新任务" returns to the scenario
page.

usage: xvfb-run -a -s "-screen 0 1920x1080x24" journey_deleted_files.py EXE FIXTURES [--language CODE]
"""
import os
import shutil

from journey_support import (all_files, application, arguments, check, choose_image, choose_scenario,
                             entry_for, fixture, recover_selected, recovered_files, run, scan,
                             select_deleted_files, sha256, work_folder)


def main():
    args = arguments(__doc__)
    work = work_folder()
    try:
        image, planted = fixture(args.fixtures, "fat16.img", work)
        before = sha256(image)
        destination = os.path.join(work, "recovered")
        os.mkdir(destination)
        with application(args) as app:
            choose_scenario(app, "误删除文件")
            check(app.eval("i18n.savedText(recovery.scenario)") == app.tr("误删除文件"),
                  f"scenario recorded as {app.eval('recovery.scenario')}")
            choose_image(app, image)
            scan(app)

            select_deleted_files(app)
            found = all_files(app)
            deleted = [f for f in found if f["deleted"]]
            selected = app.eval("recovery.files.selectedCount")
            check(selected == len(deleted), f"{selected} files selected, {len(deleted)} found deleted")
            for e in (e for e in planted if e["deleted"]):
                folder = e["path"].rpartition("/")[0]
                check(any(entry_for([e], f["filePath"], f["fileName"], f["bytes"]) for f in deleted),
                      f"the deleted file {e['path']} is not among the selected deleted files")

            count = recover_selected(app, destination)
            check(app.eval("recovery.success") == count, f"success {app.eval('recovery.success')}, expected {count}")
            check(app.eval("recovery.failed") == 0, f"failed: {app.eval('recovery.recoveryErrors')}")
            # The page shows the counts the controller reports.
            app.one(objectName="completionStatusIcon")
            app.one(textContains=f"{app.tr('已写入 ')}{count}")
            app.one(text=app.tr("恢复完成"))
            check(app.find(type="Text", text=str(count)), f"the success count {count} is not shown")
            check(app.find(type="Text", text="0"), "the failed count 0 is not shown")

            recovered = recovered_files(destination)
            check(len(recovered) == count, f"{len(recovered)} files in the destination, {count} reported")
            for relative, full in recovered:
                folder, _, name = relative.rpartition("/")
                entry = entry_for(planted, folder, name, os.path.getsize(full))
                check(entry is not None, f"recovered file {relative} matches no planted file")
                check(sha256(full) == entry["sha256"], f"recovered file {relative} differs from {entry['path']}")

            app.click(app.one(objectName="completeNewTaskButton"))
            app.wait("recovery.page === 0", 20, "the scenario page after a new task")
            check(len(app.find(objectName="scenarioCard")) == 6, "the scenario cards after a new task")
        check(sha256(image) == before, "the scanned image was changed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run(main)
