#!/usr/bin/python3
"""Another program's window, for the tests that check that our window comes over it.

usage: other_window.py APP_ID     (prints "shown" once the window is mapped; runs until killed)"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    GLib.set_prgname(sys.argv[1])
    window = Gtk.Window(title="Another program")
    window.set_default_size(900, 700)
    window.connect("map-event", lambda *_: print("shown", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
