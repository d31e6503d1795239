#!/usr/bin/python3
"""Calls a program's stage channel from a connection that is not KWin's, as
any other client of the session bus could, and prints what each call got,
one JSON object: {"Poll": "org.freedesktop.DBus.Error.AccessDenied", ...}.

    hostile_client.py PID      the program's pid (its connection is found by it)
"""
import json
import sys

import dbus

bus = dbus.SessionBus()
daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
pid = int(sys.argv[1])
owner = None
for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
    if name.startswith(":"):
        try:
            if daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") == pid:
                owner = name
        except dbus.DBusException:
            pass
if owner is None:
    sys.exit(f"no connection of pid {pid}")
stage = bus.get_object(owner, "/org/wrenmoor/Stage", introspect=False)
CHANNEL = "org.wrenmoor.Stage1.Channel"
calls = {
    "Poll": ("", []),
    "Reply": ("iav", [1, dbus.Array([dbus.String("x")], signature="v")]),
    "Refuse": ("iss", [1, "Failed", "from a stranger"]),
    "Tell": ("sav", ["StageEnded", dbus.Array([dbus.String("disabled")], signature="v")]),
    # The right name with arguments of another type.
    "Reply (wrong types)": ("s", ["nonsense"]),
}
results = {}
for label, (signature, args) in calls.items():
    method = label.split(" ")[0]
    try:
        stage.get_dbus_method(method, CHANNEL)(*args, signature=signature, timeout=5)
        results[label] = "answered"
    except dbus.DBusException as error:
        results[label] = error.get_dbus_name()
print(json.dumps({"owner": owner, "results": results}))
