#!/usr/bin/python3
"""A stand-in for the desktop portal's Settings interface on a private session bus.

usage: dbus-run-session -- /usr/bin/python3 fake_portal.py COMMAND [ARG...]

Owns org.freedesktop.portal.Desktop, answers Read("org.freedesktop.appearance", "contrast") with
the current value (starting at 1, high contrast) and offers one extra method, SetContrast(u), that
changes the value and emits SettingChanged like the real portal. Runs COMMAND with
KORVEL_FAKE_PORTAL=1 in its environment and exits with its status.
"""
import os
import subprocess
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="SetContrast">
      <arg type="u" name="value" direction="in"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
state = {"contrast": 1}


def on_call(connection, sender, path, iface, method, params, invocation):
    if method == "Read":
        namespace, key = params.unpack()
        if namespace == "org.freedesktop.appearance" and key == "contrast":
            # Like the real portal of this generation: the value wrapped in one more variant.
            inner = GLib.Variant("v", GLib.Variant("u", state["contrast"]))
            invocation.return_value(GLib.Variant("(v)", (inner,)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
    elif method == "SetContrast":
        (state["contrast"],) = params.unpack()
        connection.emit_signal(None, PATH, IFACE, "SettingChanged",
                               GLib.Variant("(ssv)", ("org.freedesktop.appearance", "contrast",
                                                      GLib.Variant("u", state["contrast"]))))
        invocation.return_value(None)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)
    result = {"status": 1}

    def start_command(*_):
        env = dict(os.environ, KORVEL_FAKE_PORTAL="1")
        child = subprocess.Popen(sys.argv[1:], env=env)

        def finished(pid, status):
            result["status"] = os.waitstatus_to_exitcode(status)
            loop.quit()
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, finished)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   start_command, lambda *_: loop.quit())
    loop.run()
    code = result["status"]
    sys.exit(code if code >= 0 else 1)


if __name__ == "__main__":
    main()
