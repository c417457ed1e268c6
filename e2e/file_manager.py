#!/usr/bin/python3
"""A stand-in file manager: owns org.freedesktop.FileManager1 on the session bus and prints one
line "show <uri>" for every item ShowItems is asked to show. Prints "ready" first. With
"--delay SECONDS" it answers each call that much later, like a file manager that has to start."""

import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


DELAY = float(sys.argv[sys.argv.index("--delay") + 1]) if "--delay" in sys.argv else 0.0


class FileManager(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        for uri in uris:
            print(f"show {uri}", flush=True)
        time.sleep(DELAY)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = FileManager(bus, "/org/freedesktop/FileManager1")
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    sys.exit(main())
