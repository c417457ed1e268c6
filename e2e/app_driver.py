"""The real program under WebKitWebDriver: its page, its bridge and its process, plus its tray
icon over D-Bus."""

import contextlib
import os
import signal
import threading
import time

import dbus

from harness import TestFailure, check, children_of, pid_alive, wait_for
from webdriver import Driver

DBUSMENU = "com.canonical.dbusmenu"
ITEM = "org.kde.StatusNotifierItem"

# Settles a promise into {ok, value} or {ok, error} for the driver's asynchronous script.
SETTLE = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (%s)).then(
  (value) => done({ok: true, value: value === undefined ? null : value}),
  (error) => done({ok: false, error: String(error)}));
"""


class DrivenApp:
    def __init__(self, session, pid):
        self.session = session
        self.pid = pid

    def script(self, source, *args):
        return self.session.script(source, *args)

    def settle(self, expression, *args):
        return self.session.async_script(SETTLE % expression, *args)

    def assistant(self, method, *args):
        """Calls window.desktopAssistant[method](...args), the page's own bridge."""
        return self.settle("window.desktopAssistant[arguments[0]](...arguments[1])", method,
                           list(args))

    def invoke(self, cmd, args=None):
        """A raw call through the shell script, below the page's bridge."""
        return self.settle("window.__orvexShell.invoke(arguments[0], arguments[1])", cmd,
                           {} if args is None else args)

    def text(self):
        try:
            return self.script("return document.body ? document.body.innerText : ''") or ""
        except Exception:
            return ""

    def wait_text(self, text, timeout=10):
        wait_for(lambda: text in self.text(), timeout, f"the page to show {text!r}")

    def click_button(self, label):
        # Native pointer actions are unreliable under Xvfb: click from the page.
        clicked = self.script(
            "const b = [...document.querySelectorAll('button')]"
            ".find((b) => b.textContent.trim() === arguments[0]);"
            "if (!b) return false; b.click(); return true;", label)
        check(clicked, f"no button {label!r} on the page")

    def location(self):
        return self.script("return location.href")


@contextlib.contextmanager
def driven_app(world, *args, env=None, starting=None):
    """The program under a WebDriver session. `starting(pid)`, when given, runs while the session
    is being made: a copy started hidden makes its web view, and so the session's page, only when
    something shows its window."""
    driver = Driver(env or world.driver_env(), os.path.join(world.logs, "webdriver.log"))
    pid = None
    made = {}
    try:
        def make_session():
            try:
                made["session"] = driver.session(world.exe, args)
            except Exception as error:  # reported by the test's thread
                made["error"] = error
        maker = threading.Thread(target=make_session, daemon=True)
        maker.start()
        program = os.path.realpath(world.exe)  # an installed program is started through a link
        pid = wait_for(lambda: next((c for c in children_of(driver.process.pid)
                                     if os.path.realpath(f"/proc/{c}/exe") == program), None),
                       10, "the program to start")
        if starting is not None:
            starting(pid)
        maker.join(70)
        check("session" in made, f"no WebDriver session: {made.get('error', 'it timed out')}")
        yield DrivenApp(made["session"], pid)
    finally:
        if pid is not None and pid_alive(pid):
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while pid_alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
        if "session" in made:
            made["session"].close()
        driver.stop()


class Tray:
    """The program's StatusNotifierItem and its D-Bus menu, as a tray host sees them."""

    def __init__(self, world, watcher=None, number=0, name=None, path=None):
        """The tray icon of the `number`-th (from 0) program that registered with the stand-in
        `watcher`, or the item at `name` and `path`."""
        if watcher is not None:
            line = wait_for(lambda: ([l for l in watcher.lines() if l.startswith("item ")][number:]
                                     or [None])[0], 15, f"tray icon #{number} to register")
            _, name, path = line.split()
        self.name, self.path = name, path
        self.bus = world.session_bus()
        item = self.bus.get_object(self.name, self.path)
        self.properties = dbus.Interface(item, dbus.PROPERTIES_IFACE).GetAll(ITEM)
        self.item = item
        self.menu = self.bus.get_object(self.name, str(self.properties["Menu"]))

    def call(self, method, *args):
        """Calls a method of the item as a host does (Activate on a left click, ContextMenu...)."""
        return getattr(self.item, method)(*args, dbus_interface=ITEM)

    def refresh(self):
        """Reads the item's properties again."""
        self.properties = dbus.Interface(self.item, dbus.PROPERTIES_IFACE).GetAll(ITEM)
        return self.properties

    def menu_layout(self):
        """The menu as a host draws it: (label, enabled, type) per visible item."""
        _, (_, _, children) = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                  dbus_interface=DBUSMENU)
        return [(str(child[1].get("label", "")), bool(child[1].get("enabled", True)),
                 str(child[1].get("type", "standard"))) for child in children
                if bool(child[1].get("visible", True))]

    def menu_items(self):
        _, (_, _, children) = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                  dbus_interface=DBUSMENU)
        return [(int(child[0]), str(child[1].get("label", ""))) for child in children
                if bool(child[1].get("visible", True))]

    def click(self, label, wait_reply=True):
        """Clicks a menu item as a tray host does. An item that ends the program may end it before
        the reply leaves the bus, so a host (and the quit test) does not wait for one there."""
        ids = [item_id for item_id, text in self.menu_items() if text == label]
        if not ids:
            raise TestFailure(f"no tray menu item {label!r} in {self.menu_items()}")
        self.menu.Event(dbus.Int32(ids[0]), "clicked", dbus.String("", variant_level=1),
                        dbus.UInt32(0), dbus_interface=DBUSMENU, ignore_reply=not wait_reply)
