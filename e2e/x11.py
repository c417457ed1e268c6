"""What the X server knows about the program's window, read with xwininfo/xprop, and the window
manager's close request (WM_DELETE_WINDOW) sent with Xlib through ctypes. Xvfb runs no window
manager, so the test plays its part."""

import ctypes
import ctypes.util
import re
import subprocess
import time

TREE_LINE = re.compile(
    r'^\s*(0x[0-9a-f]+) "(?P<name>[^"]*)": \("(?P<instance>[^"]*)" "(?P<klass>[^"]*)"\)\s+'
    r'(?P<w>\d+)x(?P<h>\d+)[+-]\d+[+-]\d+\s+\+(?P<x>-?\d+)\+(?P<y>-?\d+)')


class Window:
    def __init__(self, xid, name, instance, klass, width, height, x=0, y=0):
        self.xid, self.name, self.instance, self.klass = xid, name, instance, klass
        self.width, self.height = width, height
        self.x, self.y = x, y  # on the screen

    def __repr__(self):
        return f"Window({self.xid} {self.name!r} {self.instance}/{self.klass} {self.width}x{self.height})"


def windows():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = TREE_LINE.match(line)
        if m:
            found.append(Window(m.group(1), m.group("name"), m.group("instance"), m.group("klass"),
                                int(m.group("w")), int(m.group("h")), int(m.group("x")),
                                int(m.group("y"))))
    return found


def text_property(xid, name):
    out = subprocess.run(["xprop", "-id", xid, name], capture_output=True, text=True).stdout
    m = re.search(r'= "([^"]*)"', out)
    return m.group(1) if m else None


def settled(find, pause=0.5):
    """The window `find` returns, once it stays at the same place over `pause` seconds (a window
    may be mapped first and placed or moved a moment later), else None."""
    first = find()
    time.sleep(pause)
    second = find()
    if first and second and (first.xid, first.x, first.y, first.width, first.height) == (
            second.xid, second.x, second.y, second.width, second.height):
        return second
    return None


def window_type(xid):
    """The window's _NET_WM_WINDOW_TYPE without its prefix ("NORMAL", "POPUP_MENU"), or None."""
    out = subprocess.run(["xprop", "-id", xid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                         text=True).stdout
    m = re.search(r"= _NET_WM_WINDOW_TYPE_(\w+)", out)
    return m.group(1) if m else None


def role(xid):
    return text_property(xid, "WM_WINDOW_ROLE")


def main_window(instance="orvex-desktop"):
    """The program's top-level window (role "main"), or None while it has never been shown."""
    for window in windows():
        if window.instance == instance and role(window.xid) == "main":
            return window
    return None


def is_viewable(window):
    if window is None:
        return False
    out = subprocess.run(["xwininfo", "-id", window.xid], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def normal_hints(xid):
    return subprocess.run(["xprop", "-id", xid, "WM_NORMAL_HINTS"], capture_output=True,
                          text=True).stdout


def screenshot(window, path):
    subprocess.run(["import", "-window", window.xid, path], check=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """What a window manager sends when the user presses the close button."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window.xid, 16)
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        xlib.XSendEvent(display, int(window.xid, 16), 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def _xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def selection_owner(name):
    """The window that owns the selection `name` (0 when none), or None without a display."""
    xlib = _xlib()
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    if not display:
        return None
    try:
        return xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, name.encode(), 0))
    finally:
        xlib.XCloseDisplay(display)


def _pointer(x, y, button=None, press=False):
    xlib = _xlib()
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    try:
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        if button is not None:
            xtst.XTestFakeButtonEvent(display, button, 1 if press else 0, 0)
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def pointer_move(x, y):
    """Moves the pointer to (x, y), as a real mouse would (XTest)."""
    _pointer(x, y)


def pointer_button(x, y, button, press):
    """Moves the pointer to (x, y) and presses or releases `button`, as a real mouse would (XTest)."""
    _pointer(x, y, button, press)
