#!/usr/bin/python3
"""A stand-in notification server (org.freedesktop.Notifications) on the session bus.

Prints "ready" once it owns the name, then one JSON line per call: {"call": "Notify", "app_name",
"replaces_id", "app_icon", "summary", "body", "actions", "hints", "id"} or {"call":
"CloseNotification", "id"}. Runs until killed. A test chooses a notification by emitting
ActionInvoked itself (see `invoke_default_action` in app_driver.py)."""

import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        if replaces_id:
            number = int(replaces_id)
        else:
            self.last_id += 1
            number = self.last_id
        print(json.dumps({"call": "Notify", "app_name": str(app_name),
                          "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                          "summary": str(summary), "body": str(body),
                          "actions": [str(a) for a in actions],
                          "hints": {str(k): str(v) for k, v in hints.items()}, "id": number},
                         ensure_ascii=False), flush=True)
        return dbus.UInt32(number)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, number):
        print(json.dumps({"call": "CloseNotification", "id": int(number)}), flush=True)
        self.NotificationClosed(number, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["e2e", "orvex", "1", "1.2"]

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, number, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, number, action):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus)
    bus.request_name(NAME)
    print("ready", flush=True)
    GLib.MainLoop().run()
    server.remove_from_connection()


if __name__ == "__main__":
    main()
