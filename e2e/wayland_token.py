#!/usr/bin/python3
"""Asks the Wayland compositor for an xdg-activation token, as a launcher does before it starts a
program, and prints it. Speaks the Wayland wire protocol directly (a handful of messages), so the
tests need no Wayland bindings.

usage: wayland_token.py [APP_ID]      (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)"""

import os
import socket
import struct
import sys

DISPLAY_ID, REGISTRY_ID, CALLBACK_ID, ACTIVATION_ID, TOKEN_ID = 1, 2, 3, 4, 5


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


def main():
    app_id = sys.argv[1] if len(sys.argv) > 1 else ""
    wl = Connection()
    wl.send(message(DISPLAY_ID, 1, struct.pack("=I", REGISTRY_ID))  # get_registry
            + message(DISPLAY_ID, 0, struct.pack("=I", CALLBACK_ID)))  # sync
    activation = None
    for object_id, opcode, payload in wl.events():
        if object_id == REGISTRY_ID and opcode == 0:  # global(name, interface, version)
            (name,) = struct.unpack_from("=I", payload)
            interface, _ = read_string(payload, 4)
            if interface == "xdg_activation_v1":
                activation = name
        elif object_id == CALLBACK_ID:
            break
        elif object_id == DISPLAY_ID and opcode == 0:
            raise SystemExit(f"protocol error: {read_string(payload, 8)[0]}")
    if activation is None:
        raise SystemExit("the compositor offers no xdg_activation_v1")
    request = (message(REGISTRY_ID, 0, struct.pack("=I", activation) + string("xdg_activation_v1")
                       + struct.pack("=II", 1, ACTIVATION_ID))  # bind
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


if __name__ == "__main__":
    sys.exit(main())
