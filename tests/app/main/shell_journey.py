#!/usr/bin/python3
"""Starts the real application under a virtual display and checks the shell's start-up paths.

usage: xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 shell_journey.py EXECUTABLE

1. First start: the main window appears (found by its title on the display) and fits the screen.
2. A second start while the first runs shows its message box and exits with 0 once the box is closed.
3. A start whose data folder cannot be written shows its own message (not "already running").
4. Closing the main window ends the first instance with status 0 (under the sanitizers this also
   means the teardown left no leak and no error).
Each start gets its own XDG folders, so no real settings are read or written.
"""
import os
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, protocol

TITLE = "Korvel Data Recovery"


def windows(d):
    found = []
    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            name = w.get_wm_name()
            attrs = w.get_attributes()
            stack.extend(w.query_tree().children)
        except Exception:
            continue
        if name and attrs.map_state == X.IsViewable:
            found.append((name if isinstance(name, str) else name.decode("utf-8", "replace"), w))
    return found


def wait_for(predicate, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit(f"FAIL: {what} within {seconds} s")


def close(d, window):
    """Asks the window to close, as a window manager's close button does."""
    delete = d.intern_atom("WM_DELETE_WINDOW")
    protocols = d.intern_atom("WM_PROTOCOLS")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def environment(home):
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[name] = os.path.join(home, name.lower())
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("QT_QPA_PLATFORM", None)
    return env


def main():
    exe = sys.argv[1]
    d = display.Display()
    screen = d.screen()
    home = tempfile.mkdtemp()
    env = environment(home)

    first = subprocess.Popen([exe], env=env)
    try:
        main_window = wait_for(lambda: next((w for n, w in windows(d) if n == TITLE), None), 60,
                               "the main window did not appear")
        geometry = main_window.get_geometry()
        if geometry.width > screen.width_in_pixels or geometry.height > screen.height_in_pixels:
            raise SystemExit(f"FAIL: window {geometry.width}x{geometry.height} larger than the screen")
        print(f"main window shown, {geometry.width}x{geometry.height}")
        data = os.path.join(env["XDG_DATA_HOME"], "Korvel", "DataRecoveryClient")
        for name in ("client.lock", "Data/Feature.txt", "Data/DeepConfig.txt"):
            if not os.path.exists(os.path.join(data, name)):
                raise SystemExit(f"FAIL: {name} missing from the data folder")

        second = subprocess.Popen([exe], env=env)
        box = wait_for(lambda: next((w for n, w in windows(d) if n == TITLE and w != main_window), None), 60,
                       "the second instance showed no message box")
        time.sleep(0.5)
        close(d, box)
        code = second.wait(30)
        if code != 0:
            raise SystemExit(f"FAIL: second instance exited with {code}, expected 0")
        print("second instance: message shown, exit 0")

        broken = tempfile.mkdtemp()
        bad_env = environment(broken)
        open(bad_env["XDG_DATA_HOME"], "w").close()  # a file where the data folder's parent should be
        third = subprocess.Popen([exe], env=bad_env, stderr=subprocess.PIPE)
        box = wait_for(lambda: next((w for n, w in windows(d) if n == TITLE and w != main_window), None), 60,
                       "an unwritable data folder showed no message")
        time.sleep(0.5)
        close(d, box)
        code = third.wait(30)
        if code == 0:
            raise SystemExit("FAIL: an unwritable data folder was taken for a running instance (exit 0)")
        print(f"unwritable data folder: own message, exit {code}")

        close(d, main_window)
        code = first.wait(60)
        if code != 0:
            raise SystemExit(f"FAIL: the application exited with {code} after its window was closed")
        print("closed: exit 0")
    finally:
        if first.poll() is None:
            first.kill()
    print("PASS")


if __name__ == "__main__":
    main()
