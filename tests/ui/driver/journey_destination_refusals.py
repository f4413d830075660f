#!/usr/bin/python3
"""Destinations the engine service refuses, through the real window: after a scan of a disk image,
each unsafe destination is chosen through the folder dialog and recovery is started; the error banner
shows the engine service's text, the destination page stays, and nothing is written.

Cases: the source's own disk (a loop device with a mounted ext4 volume as the source, the destination
on that volume; needs root, losetup and ext4), a
device path, a read-only mount (needs root), a folder that does not exist, the source image itself.
Cases that need what this machine lacks are skipped with a note.

usage: xvfb-run -a -s "-screen 0 1920x1080x24" journey_destination_refusals.py EXE FIXTURES [--language CODE]
"""
import os
import shutil
import subprocess

from journey_support import (on_page, application, arguments, button, check, choose_destination, choose_image,
                             choose_scenario, fixture, quote, run, scan, smart_diagnosis, work_folder)

NOT_WRITABLE = "请选择可写的保存目录"
READ_ONLY = "目标磁盘不可写"
SAME_DISK = "目标与扫描源位于同一物理磁盘，请选择另一块磁盘"


def root():
    return os.geteuid() == 0


def have(program):
    return shutil.which(program) is not None or os.path.exists("/usr/sbin/" + program) or os.path.exists("/sbin/" + program)


def refuse(app, destination, texts, case, watch=True):
    """Chooses destination and starts recovery: one of texts (catalog keys) must be the error, and a
    watched destination folder keeps what it held."""
    listing = sorted(os.listdir(destination)) if watch and os.path.isdir(destination) else None
    choose_destination(app, destination)
    count = app.eval("recovery.files.selectedCount")
    app.click(button(app, "恢复 ", f"{count}{app.tr(' 个文件')}"))
    app.wait("recovery.error !== ''", 10, f"{case}: an error")
    error = app.eval("recovery.error")
    wanted = [app.tr(t) for t in texts]
    check(error in wanted, f"{case}: error {error!r}, expected one of {wanted}")
    # The banner shows it in the window's language.
    app.one(text=app.eval("i18n.savedText(recovery.error)"))
    check(app.eval("recovery.page") == 4, f"{case}: the destination page was left")
    check(app.eval("recovery.state") == "complete", f"{case}: state {app.eval('recovery.state')}")
    if listing is not None:
        check(sorted(os.listdir(destination)) == listing, f"{case}: something was written to {destination}")
    app.invoke("recovery", "dismissError")
    app.wait("recovery.error === ''", 10)
    print(f"refused: {case}: {error}")


def main():
    args = arguments(__doc__)
    work = work_folder()
    mounts, loops = [], []
    try:
        image, _ = fixture(args.fixtures, "fat16.img", work)
        with application(args) as app:
            choose_scenario(app, "误删除文件")
            choose_image(app, image)
            scan(app)
            app.invoke("recovery.files", "selectAll", True)
            app.click(button(app, "恢复所选文件"))
            on_page(app, 4, "the destination page")

            refuse(app, "/dev", [NOT_WRITABLE], "a device path", watch=False)  # other programs change /dev
            refuse(app, os.path.join(work, "no such folder"), [NOT_WRITABLE], "a missing folder")
            refuse(app, image, [NOT_WRITABLE], "the source image itself")
            if root() and have("mount"):
                read_only = os.path.join(work, "read-only")
                os.mkdir(read_only)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", read_only]).returncode == 0:
                    mounts.append(read_only)
                    refuse(app, read_only, [READ_ONLY], "a read-only mount")
                else:
                    print("note: skipped a read-only mount: mount failed")
            else:
                print("note: skipped a read-only mount: needs root")

        if root() and have("losetup") and have("mkfs.ext4") and "ext4" in open("/proc/filesystems").read():
            own = os.path.join(work, "own.img")
            subprocess.run(["truncate", "-s", "8M", own], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-F", own], check=True)
            device = subprocess.run(["losetup", "-f", "--show", own], capture_output=True, text=True)
            inside = os.path.join(work, "inside the source")
            os.mkdir(inside)
            if device.returncode != 0:
                print("note: skipped the source's own disk: losetup failed")
            else:
                loops.append(device.stdout.strip())
                if subprocess.run(["mount", "-t", "ext4", loops[-1], inside]).returncode != 0:
                    print("note: skipped the source's own disk: cannot mount its volume here")
                else:
                    mounts.insert(0, inside)
                    subprocess.run(["convert", "-size", "160x120", "plasma:", os.path.join(inside, "photo.jpg")], check=True)
                    subprocess.run(["sync"])
                    own_disk(args, loops[-1], inside)
        else:
            print("note: skipped the source's own disk: needs root, losetup and ext4")
    finally:
        for m in mounts:
            subprocess.run(["umount", m])
        for loop in loops:
            subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(work, ignore_errors=True)


def own_disk(args, device, destination):
    """A loop device with a mounted volume scanned as a disk by smart diagnosis: a destination on that
    volume lies on the source's own disk."""
    with application(args) as app:
        smart_diagnosis(app)
        rows = app.eval("recovery.devices.map(function(d){return d.source})")
        check(device in rows, f"the loop device {device} is not listed: {rows}")
        app.invoke("recovery", "selectDevice", rows.index(device))
        app.wait(f"recovery.source === {quote(device)}", 10)
        app.click(app.one(objectName="continueFileTypesButton"))
        on_page(app, 2, "the file-type page")
        scan(app)
        check(app.eval("recovery.files.count") > 0, "nothing found on the loop device")
        app.invoke("recovery.files", "selectAll", True)
        app.click(button(app, "恢复所选文件"))
        on_page(app, 4, "the destination page")
        refuse(app, destination, [SAME_DISK], "the source's own disk")


if __name__ == "__main__":
    run(main)
