#!/usr/bin/python3
"""Prints the accessibility tree of one application as a screen reader sees it, over AT-SPI.

  atspi_tree.py NAME   one line per object, indented by depth: "role: name"

NAME is the application's name on the accessibility bus (the program's name). Reads the bus of
DBUS_SESSION_BUS_ADDRESS. Prints nothing and ends with 1 when no such application is there."""

import sys

import pyatspi


def walk(node, depth, out, limit=4000):
    if node is None or len(out) >= limit:
        return
    try:
        role, name = node.getRoleName(), node.name or ""
    except Exception:
        return
    out.append(f"{'  ' * depth}{role}: {name}")
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, depth + 1, out, limit)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == sys.argv[1]:
            out = []
            walk(app, 0, out)
            print("\n".join(out))
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
