"""Re-runs a script in a world of its own: a private network namespace (where the system allows
one) and a virtual screen. The worker's health port is fixed, so a worker of another run on this
machine must neither answer this run nor be disturbed by it; the screen is always our own, even
on a desktop, since tests map, close and read windows."""

import fcntl
import os
import socket
import struct
import subprocess
import sys

NETNS_MARK = "ORVEX_ISOLATED_NETNS"
XVFB_MARK = "ORVEX_ISOLATED_XVFB"


def _bring_up_loopback():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14s", b"lo", flags | iff_up, b""))


def isolate(script, virtual_screen=True):
    """Call first thing in `script`'s main: returns only inside the isolated world. Without
    `virtual_screen` the caller brings its own (a desktop of desktops.py)."""
    if os.environ.get(XVFB_MARK) == "1":
        return
    argv = ["/usr/bin/python3", os.path.abspath(script), *sys.argv[1:]]
    if os.environ.get(NETNS_MARK) == "1":
        _bring_up_loopback()
    elif subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode == 0:
        os.execvpe("unshare", ["unshare", "--net", "--", *argv],
                   dict(os.environ, **{NETNS_MARK: "1"}))
    else:
        print("note: no private network namespace; sharing the worker's port with this machine",
              file=sys.stderr)
    if not virtual_screen:
        return
    # -noreset: an X server resets when its last client leaves, and a client connecting meanwhile
    # is refused ("cannot open display"); between two tests every client leaves.
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp -noreset",
                            *argv],
               dict(os.environ, **{XVFB_MARK: "1"}))
