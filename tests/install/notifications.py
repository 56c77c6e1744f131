#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Rallo developers
# SPDX-License-Identifier: MIT
"""Stands in for the desktop's notification service on the session bus.

Usage: notifications.py RECORD [--silent]
owns org.freedesktop.Notifications on the bus that DBUS_SESSION_BUS_ADDRESS names, prints
"ready" on stdout once it does, and appends each Notify call to RECORD as one JSON line
(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout). It answers
with a new id each time or, with --silent, never answers, as a hung service does. Ends on
SIGTERM.
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
    <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
    <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
    <arg direction="out" type="u"/>
  </method>
  <method name="GetCapabilities"><arg direction="out" type="as"/></method>
  <method name="GetServerInformation">
    <arg direction="out" type="s"/><arg direction="out" type="s"/>
    <arg direction="out" type="s"/><arg direction="out" type="s"/>
  </method>
</interface></node>"""
FIELDS = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
          "expire_timeout")


def main():
    record, silent = sys.argv[1], "--silent" in sys.argv[2:]
    loop = GLib.MainLoop()
    held = []  # the calls a silent service never answers
    count = [0]

    def called(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            values = parameters.unpack()
            with open(record, "a", encoding="utf-8") as out:
                out.write(json.dumps(dict(zip(FIELDS, values))) + "\n")
            if silent:
                held.append(invocation)
                return
            count[0] += 1
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "rallo", "1", "1.2")))

    def acquired(_connection, _name):
        print("ready", flush=True)

    def owned(connection, _name):
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        connection.register_object("/org/freedesktop/Notifications", info, called, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, owned, acquired, lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
