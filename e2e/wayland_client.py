#!/usr/bin/python3
"""What the tests ask of a wlroots compositor as a plain Wayland client, speaking the wire protocol
directly (a handful of messages), so the tests need no Wayland bindings:

  wayland_client.py token [APP_ID]   prints an xdg-activation token, as a launcher asks for one
                                     before it starts a program
  wayland_client.py click X Y [BUTTON]
                                     clicks at X, Y (layout pixels) with a virtual pointer, as a
                                     mouse would; BUTTON: left (default), right or middle

WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor."""

import os
import socket
import struct
import sys
import time

DISPLAY_ID, REGISTRY_ID, CALLBACK_ID, ACTIVATION_ID, TOKEN_ID = 1, 2, 3, 4, 5
MANAGER_ID, POINTER_ID, SYNC_ID = 4, 5, 6
BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}  # linux/input-event-codes.h


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def message(object_id, opcode, payload=b""):
    return struct.pack("=II", object_id, (8 + len(payload)) << 16 | opcode) + payload


def read_string(payload, offset):
    (length,) = struct.unpack_from("=I", payload, offset)
    text = payload[offset + 4:offset + 4 + length - 1].decode()
    return text, offset + 4 + length + (-length % 4)


class Connection:
    def __init__(self):
        name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(5)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                object_id, size_opcode = struct.unpack_from("=II", self.buffer)
                size = size_opcode >> 16
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield object_id, size_opcode & 0xFFFF, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk


def globals_of(wl):
    """The compositor's globals: interface name to global name."""
    wl.send(message(DISPLAY_ID, 1, struct.pack("=I", REGISTRY_ID))  # get_registry
            + message(DISPLAY_ID, 0, struct.pack("=I", CALLBACK_ID)))  # sync
    found = {}
    for object_id, opcode, payload in wl.events():
        if object_id == REGISTRY_ID and opcode == 0:  # global(name, interface, version)
            (name,) = struct.unpack_from("=I", payload)
            found[read_string(payload, 4)[0]] = name
        elif object_id == CALLBACK_ID:
            return found
        elif object_id == DISPLAY_ID and opcode == 0:
            raise SystemExit(f"protocol error: {read_string(payload, 8)[0]}")


def bind(wl, found, interface, new_id):
    if interface not in found:
        raise SystemExit(f"the compositor offers no {interface}")
    return message(REGISTRY_ID, 0, struct.pack("=I", found[interface]) + string(interface)
                   + struct.pack("=II", 1, new_id))


def token(app_id=""):
    wl = Connection()
    request = (bind(wl, globals_of(wl), "xdg_activation_v1", ACTIVATION_ID)
               + message(ACTIVATION_ID, 1, struct.pack("=I", TOKEN_ID)))  # get_activation_token
    if app_id:
        request += message(TOKEN_ID, 1, string(app_id))  # set_app_id
    wl.send(request + message(TOKEN_ID, 3))  # commit
    for object_id, opcode, payload in wl.events():
        if object_id == TOKEN_ID and opcode == 0:  # done(token)
            print(read_string(payload, 0)[0])
            return 0
        if object_id == DISPLAY_ID and opcode == 0:
            raise SystemExit(f"protocol error: {read_string(payload, 8)[0]}")


def roundtrip(wl):
    wl.send(message(DISPLAY_ID, 0, struct.pack("=I", SYNC_ID)))
    for object_id, opcode, payload in wl.events():
        if object_id == SYNC_ID:
            return
        if object_id == DISPLAY_ID and opcode == 0:
            raise SystemExit(f"protocol error: {read_string(payload, 8)[0]}")


def click(x, y, button="left"):
    wl = Connection()
    wl.send(bind(wl, globals_of(wl), "zwlr_virtual_pointer_manager_v1", MANAGER_ID)
            + message(MANAGER_ID, 0, struct.pack("=II", 0, POINTER_ID)))  # create (default seat)
    roundtrip(wl)
    # The seat has a pointer now: give its clients a moment to take theirs.
    time.sleep(0.5)
    now = lambda: int(time.monotonic() * 1000) & 0xFFFFFFFF
    frame = message(POINTER_ID, 4)
    wl.send(message(POINTER_ID, 1, struct.pack("=IIIII", now(), x, y, 1024, 768)) + frame)
    time.sleep(0.2)
    code = BUTTONS[button]
    wl.send(message(POINTER_ID, 2, struct.pack("=III", now(), code, 1)) + frame)
    time.sleep(0.05)
    wl.send(message(POINTER_ID, 2, struct.pack("=III", now(), code, 0)) + frame)
    roundtrip(wl)
    time.sleep(0.2)
    wl.send(message(POINTER_ID, 8))  # destroy
    roundtrip(wl)
    return 0


def main():
    if sys.argv[1:2] == ["token"]:
        return token(*sys.argv[2:3])
    if sys.argv[1:2] == ["click"] and len(sys.argv) >= 4:
        return click(int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:5])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
