"""Client of the application's test driver (app/driver): starts the real executable with the driver's
socket, sends it one JSON request per line, and clicks as real X input through XTest.

    with Application(exe) as app:
        app.click(app.one(objectName="scenarioCard", index=0))
        app.wait("recovery.page === 1")

Every start gets its own XDG folders, so no real settings are read or written. Needs an X display
(run under xvfb-run) and python3-xlib.
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

try:
    from Xlib import X, display as xdisplay
    from Xlib.ext import xtest
except ImportError:  # synthesised clicks only
    xdisplay = None


class DriverError(Exception):
    pass


class Application:
    def __init__(self, executable, language=None, high_contrast=False, size=None, env=None, start_timeout=90):
        self.executable = executable
        self.language = language
        self.size = size
        self.home = tempfile.mkdtemp(prefix="korvel-ui-")
        self.socket_path = os.path.join(self.home, "driver.socket")
        self.env = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.env[name] = os.path.join(self.home, name.lower())
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "runtime")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.setdefault("QT_QUICK_BACKEND", "software")
        self.env["KORVEL_UI_DRIVER_SOCKET"] = self.socket_path
        self.env["KORVEL_HIGH_CONTRAST"] = "1" if high_contrast else "0"
        if env:
            self.env.update(env)
        self.start_timeout = start_timeout
        self.process = None
        self.connection = None
        self.reader = None
        self.next_id = 1
        self.x = None

    # --- life cycle ---------------------------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, trace):
        self.close(check=kind is None)
        return False

    def start(self):
        self.log_path = os.path.join(self.home, "app.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([self.executable], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        end = time.time() + self.start_timeout
        while True:
            if self.process.poll() is not None:
                raise DriverError(f"the application exited with {self.process.returncode} at start:\n{self.output()}")
            try:
                self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.connection.connect(self.socket_path)
                break
            except OSError:
                self.connection.close()
                if time.time() > end:
                    raise DriverError("the driver's socket did not appear (is the build's KORVEL_UI_DRIVER on?)")
                time.sleep(0.2)
        self.reader = self.connection.makefile("rb")
        self.call("hello")
        self.wait_window()
        if self.language:
            self.set_language(self.language)
        if self.size:
            self.resize(*self.size)

    def output(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-20000:]
        except OSError:
            return ""

    def close(self, check=True):
        """Asks the application to quit and waits for it; with check, a non-zero exit (a sanitizer's
        report included) is an error."""
        code = None
        try:
            if self.process and self.process.poll() is None:
                try:
                    self.call("quit")
                except (DriverError, OSError):
                    pass
                try:
                    code = self.process.wait(60)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
                    if check:
                        raise DriverError("the application did not quit within 60 s")
            elif self.process:
                code = self.process.returncode
        finally:
            if self.connection:
                self.connection.close()
            self.log.close()
        if check and code not in (0, None):
            raise DriverError(f"the application exited with {code}:\n{self.output()}")
        shutil.rmtree(self.home, ignore_errors=True)

    # --- requests -----------------------------------------------------------------------------------
    def call(self, command, **fields):
        request = dict(fields, cmd=command, id=self.next_id)
        self.next_id += 1
        self.connection.sendall(json.dumps(request).encode("utf-8") + b"\n")
        line = self.reader.readline()
        if not line:
            raise DriverError(f"the application closed the driver's connection:\n{self.output()}")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise DriverError(f"{command}: {answer.get('error')}")
        return answer

    def eval(self, expression, handle=None):
        fields = {"expr": expression}
        if handle is not None:
            fields["handle"] = handle
        return self.call("eval", **fields).get("value")

    def prop(self, target, name):
        return self.call("property", name=name, **self._target(target)).get("value")

    def set(self, target, name, value):
        return self.call("set", name=name, value=value, **self._target(target)).get("value")

    def invoke(self, target, method, *args):
        return self.call("invoke", method=method, args=list(args), **self._target(target)).get("value")

    def tr(self, key):
        """The text of a catalog key in the current language, as the window shows it."""
        return self.invoke("i18n", "lookUpText", key)

    def find(self, **criteria):
        return self.call("find", **criteria)["items"]

    def one(self, index=None, timeout=20, **criteria):
        """The one visible item that matches (or the index-th of those that match), waiting for it."""
        end = time.time() + timeout
        while True:
            items = self.find(**criteria)
            if index is None and len(items) == 1:
                return items[0]
            if index is not None and len(items) > index:
                return items[index]
            if time.time() > end:
                raise DriverError(f"expected {'one item' if index is None else f'item {index}'} for {criteria}, "
                                  f"found {len(items)}: {[i.get('objectName') or i.get('text') for i in items]}")
            time.sleep(0.1)

    def wait(self, expression, timeout=60, what=None):
        """Waits until a QML expression in the root context is true; returns its value."""
        end = time.time() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            if time.time() > end:
                raise DriverError(f"timed out after {timeout} s waiting for {what or expression}")
            time.sleep(0.1)

    def settle(self, seconds=0.3):
        """Lets the window finish a round of layout and painting."""
        time.sleep(seconds)
        self.call("window")

    # --- input --------------------------------------------------------------------------------------
    def click(self, item, x=None, y=None):
        """A left click at the item's centre (or at x, y inside it), as real X input where the display
        offers XTest, otherwise synthesised inside the application."""
        handle = item if isinstance(item, int) else item["handle"]
        # Scrolled into view first, as a user would before clicking, and only once it stays put: pages
        # settle some of their layout on the next turn of the event loop.
        end = time.time() + 5
        item = self.call("reveal", handle=handle)["item"]
        while time.time() < end:
            time.sleep(0.15)
            again = self.call("reveal", handle=handle)["item"]
            if all(again[k] == item[k] for k in ("x", "y", "width", "height")):
                break
            item = again
        if not item.get("visible"):
            raise DriverError(f"cannot click an invisible item: {item.get('objectName')}")
        if not item.get("enabled"):
            raise DriverError(f"cannot click a disabled item: {item.get('objectName') or item.get('text')}")
        if self._x() is None or "globalX" not in item:
            fields = {"handle": item["handle"]}
            if x is not None:
                fields.update(x=x, y=y)
            self.call("click", **fields)
            return
        window = self.call("window")
        if not (0 <= item["x"] + (x if x is not None else item["width"] / 2) < window["width"] and
                0 <= item["y"] + (y if y is not None else item["height"] / 2) < window["height"]):
            raise DriverError(f"the point to click lies outside the window: {item}")
        gx, gy = item["globalX"], item["globalY"]
        if x is not None:
            gx = gx - item["width"] / 2 + x
            gy = gy - item["height"] / 2 + y
        gx, gy = int(round(gx)), int(round(gy))
        d = self.x
        xtest.fake_input(d, X.MotionNotify, x=gx, y=gy)
        d.sync()
        time.sleep(0.05)
        xtest.fake_input(d, X.ButtonPress, 1)
        d.sync()
        time.sleep(0.05)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
        # The answer to a request sent after the click comes once the click has been handled.
        time.sleep(0.1)
        self.call("window")

    def type(self, text):
        self.call("type", text=text)

    def key(self, name):
        self.call("key", key=name)

    # --- window -------------------------------------------------------------------------------------
    def resize(self, width, height):
        self.call("resize", width=width, height=height)
        end = time.time() + 10
        while time.time() < end:
            w = self.call("window")
            if w["width"] == width and w["height"] == height:
                break
            time.sleep(0.1)
        self.settle()

    def grab(self, path):
        return self.call("grab", path=os.path.abspath(path))

    def wait_window(self):
        end = time.time() + 30
        while time.time() < end:
            if self.call("window").get("visible"):
                return
            time.sleep(0.1)
        raise DriverError("the main window was not shown")

    def set_language(self, code):
        self.set("i18n", "selected", code)
        self.wait(f"i18n.current === {json.dumps(code)}", 10)

    def queue_dialog(self, path=None, cancel=False):
        if cancel:
            return self.call("queueDialogAnswer", cancel=True)
        return self.call("queueDialogAnswer", path=os.path.abspath(path))

    def dialog_requests(self):
        return self.call("dialogRequests")["requests"]

    # --- helpers ------------------------------------------------------------------------------------
    @staticmethod
    def _target(target):
        if isinstance(target, int):
            return {"handle": target}
        if isinstance(target, dict):
            return {"handle": target["handle"]}
        return {"context": target}

    def _x(self):
        if xdisplay is None or os.environ.get("KORVEL_UI_DRIVER_SYNTHETIC"):
            return None
        if self.x is None:
            try:
                self.x = xdisplay.Display()
                if not self.x.has_extension("XTEST"):
                    self.x = None
            except Exception:
                self.x = None
        return self.x
