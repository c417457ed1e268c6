"""The desktops people run, started headless for one e2e run and shared by its tests: GNOME Shell
on X11 (Xvfb) or Wayland (with or without the AppIndicator extension, the usual StatusNotifier
host there) and sway with swaybar. Each desktop has its own folders, session bus and log, and
answers what the tests ask of a desktop: its windows, focus, screenshots, closing a window and an
activation token as a launcher would get one."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import dbus

from harness import TestFailure, pid_alive, processes_marked, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "orvex-desktop"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
TEST_HELPER = "gnome-test-helper@local"
WATCHER = "org.kde.StatusNotifierWatcher"

# sway refuses to run as root. Its setuid/setgid fail here instead, and the library removes itself
# from the environment, so Xwayland, swaybar and swaybg start without it.
NO_ROOT_C = r"""
#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
__attribute__((constructor)) static void drop_preload(void) { unsetenv("LD_PRELOAD"); }
int setuid(uid_t u) { (void)u; errno = EPERM; return -1; }
int setgid(gid_t g) { (void)g; errno = EPERM; return -1; }
"""

SWAY_CONFIG = """
output HEADLESS-1 resolution 1024x768 bg #336699 solid_color
xwayland disable
# sway's default only marks an activated window urgent; "smart" focuses it on a visible workspace.
focus_on_window_activation smart
bar {
    position top
    status_command while date +%T; do sleep 1; done
    tray_output *
}
"""


class Desktop:
    """What every desktop has: a folder, a session bus, processes marked as its own, a log."""

    name = ""
    log_name = ""
    wayland = True

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix=f"orvex-desktop-{self.name}-")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.home = os.path.join(self.root, "home")
        for sub in (".config", ".local/share", ".cache"):
            os.makedirs(os.path.join(self.home, sub))
        self.log_path = os.path.join(self.root, self.log_name)
        self.env = {k: v for k, v in os.environ.items() if k in ("LANG", "LC_ALL", "TERM")}
        self.env.update(
            PATH="/usr/local/bin:/usr/bin:/bin", HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            # Marks every process of this desktop, also those its bus starts, so all of them end.
            ORVEX_E2E_DESKTOP=self.root, NO_AT_BRIDGE="1")
        self.processes = []
        self.bus_address = self._start_bus("bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.monitor = None
        self.callers = {}  # bus connection to program name, for the log of tray calls
        self.app_env = {}  # what a program needs to show itself on this desktop

    def _start_bus(self, name):
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1",
             f"--address=unix:path={os.path.join(self.runtime, name)}"],
            env=self.env, capture_output=True, text=True, check=True, timeout=15)
        return out.stdout.strip()

    def spawn(self, argv, log_path, **extra_env):
        log = open(log_path, "ab")
        process = subprocess.Popen(argv, env=dict(self.env, **extra_env), stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def bus(self):
        """A connection of the tests' own; the tray call log names it "e2e-test"."""
        bus = dbus.bus.BusConnection(self.bus_address)
        if self.monitor is not None:
            self.callers[str(bus.get_unique_name())] = "e2e-test"
        return bus

    def start_tray_monitor(self):
        """Records every call made on a tray item or its menu, with the caller: the sum into
        artifacts/screenshots/DESKTOP-tray-calls.txt (kept by CI beside the screenshots), the raw
        dbus-monitor output into artifacts/DESKTOP-tray-calls.raw."""
        path = os.path.join(_artifacts(), "screenshots", f"{self.name}-tray-calls.txt")
        raw = os.path.join(_artifacts(), f"{self.name}-tray-calls.raw")
        rules = ["type='method_call',interface='org.kde.StatusNotifierItem'",
                 "type='method_call',interface='com.canonical.dbusmenu'",
                 "type='method_call',interface='org.freedesktop.DBus.Properties'",
                 "type='method_call',interface='org.kde.StatusNotifierWatcher'",
                 # in the raw log only: what a host was refused, what an item announced
                 "type='error'", "type='signal',interface='org.kde.StatusNotifierItem'",
                 "type='signal',interface='org.freedesktop.DBus.Properties'"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.exists(raw):
            os.remove(raw)
        self.monitor_path, self.monitor_raw = path, raw
        self.monitor = self.spawn(["dbus-monitor", "--address", self.bus_address, *rules], raw)
        time.sleep(0.2)

    def note_callers(self):
        """Remembers which program holds each bus connection, while the programs still run."""
        try:
            bus = self.bus()
            daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
                if not name.startswith(":") or name in self.callers:
                    continue
                try:
                    pid = daemon.GetConnectionUnixProcessID(name,
                                                            dbus_interface="org.freedesktop.DBus")
                    with open(f"/proc/{pid}/comm") as f:
                        self.callers[str(name)] = f.read().strip()
                except (dbus.DBusException, OSError):
                    pass
            bus.close()
        except dbus.DBusException:
            pass

    def write_tray_calls(self):
        """Sums up the raw monitor log: which program called what on a tray item, how often."""
        if self.monitor is None:
            return
        entries = []
        entry = None
        with open(self.monitor_raw, encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line.startswith(" "):
                    entry = None
                    if line.startswith("method call "):
                        fields = dict(part.split("=", 1) for part in line.replace(";", "").split()
                                      if "=" in part)
                        entry = (fields, [])
                        entries.append(entry)
                elif entry is not None and line.strip().startswith("string "):
                    entry[1].append(line.strip()[len("string "):])
        calls = {}
        for fields, strings in entries:
            member = fields.get("member", "")
            interface = fields.get("interface", "")
            if interface == "org.freedesktop.DBus.Properties":
                member += "(" + ", ".join(strings[:2]) + ")"  # which interface, which property
            elif member == "Event":
                member += "(" + ", ".join(strings[:1]) + ")"  # "clicked", "opened", ...
            if fields.get("path") == "/StatusNotifierWatcher" and \
                    not member.startswith("Register") or \
                    fields.get("path") == "/org/freedesktop/DBus":
                continue  # questions to the watcher or the bus: not calls on the item
            sender = fields.get("sender", "?")
            key = (self.callers.get(sender, sender), interface, member, fields.get("path", ""))
            calls[key] = calls.get(key, 0) + 1
        with open(self.monitor_path, "w") as f:
            f.write(f"# {self.name}: calls on the StatusNotifier items, their menus and"
                    " registrations with the watcher, by caller; the calls of e2e-test are the"
                    " tests' own (count, caller, interface, member, object path)\n")
            for (caller, interface, member, path), count in sorted(calls.items()):
                f.write(f"{count:4}  {caller:16} {interface:36} {member:48} {path}\n")

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace").splitlines()[-lines:]
        except OSError:
            return []

    def marked_processes(self):
        return processes_marked("ORVEX_E2E_DESKTOP", self.root)

    def stop(self, keep=False):
        self.note_callers()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self.marked_processes()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
            deadline = time.monotonic() + 3
            while pids and time.monotonic() < deadline:
                pids = [pid for pid in pids if pid_alive(pid)]
                time.sleep(0.05)
        for process in self.processes:
            try:
                process.wait(1)
            except subprocess.TimeoutExpired:
                pass
        self.write_tray_calls()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- what tests ask of every desktop -------------------------------------------------------

    def watcher_items(self):
        """The items the desktop's StatusNotifierWatcher lists, or None while there is none."""
        bus = self.bus()
        try:
            watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
            return [str(item) for item in watcher.Get(
                WATCHER, "RegisteredStatusNotifierItems",
                dbus_interface=dbus.PROPERTIES_IFACE)]
        except dbus.DBusException:
            return None
        finally:
            bus.close()


class GnomeShell(Desktop):
    log_name = "shell.log"

    def __init__(self, wayland, appindicator):
        self.name = ("gnome-wayland" if appindicator else "gnome-wayland-bare") if wayland \
            else "gnome-x11"
        self.wayland = wayland
        self.appindicator = appindicator
        super().__init__()
        # Where /run/systemd/seats exists the Shell asks logind on the system bus: give it an
        # empty private one.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self._start_bus("system_bus")
        extensions = os.path.join(self.env["XDG_DATA_HOME"], "gnome-shell", "extensions")
        os.makedirs(extensions)
        shutil.copytree(os.path.join(HERE, TEST_HELPER), os.path.join(extensions, TEST_HELPER))
        enabled = [TEST_HELPER] + ([APPINDICATOR] if appindicator else [])
        subprocess.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                        json.dumps(enabled).replace('"', "'")],
                       env=self.env, check=True, timeout=15)

    def start(self):
        started = time.monotonic()
        self.start_tray_monitor()
        if self.wayland:
            self.shell = self.spawn(["gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                                     "1024x768", "--no-x11"], self.log_path)
            self.app_env = {"WAYLAND_DISPLAY": os.path.join(self.runtime, "wayland-0"),
                            "GDK_BACKEND": "wayland"}
        else:
            self.xvfb = self.spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp", "-noreset"], os.path.join(self.root, "display"))
            number = wait_for(lambda: _read(os.path.join(self.root, "display")).strip(), 10,
                              "Xvfb to name its display")
            self.env["DISPLAY"] = f":{number}"
            self.shell = self.spawn(["gnome-shell", "--x11", "--replace"], self.log_path)
            self.app_env = {"DISPLAY": self.env["DISPLAY"], "GDK_BACKEND": "x11"}

        def ready():
            if self.shell.poll() is not None:
                raise TestFailure(f"gnome-shell ended with {self.shell.returncode}")
            try:
                return self.eval("Main.layoutManager._startingUp || Main.overview.visible") \
                    is False
            except (dbus.DBusException, TestFailure):  # not up, or Eval not yet allowed
                return False
        wait_for(ready, 60, "GNOME Shell to start")
        if self.appindicator:
            wait_for(lambda: self.watcher_items() is not None, 10,
                     "the AppIndicator extension's StatusNotifierWatcher")
        self.note_callers()
        self.startup_seconds = time.monotonic() - started

    def eval(self, script):
        """Runs JavaScript in the Shell (unsafe mode comes from the test helper extension)."""
        bus = self.bus()
        try:
            shell = bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
            ok, result = shell.Eval("const Main = imports.ui.main;\n" + script,
                                    dbus_interface="org.gnome.Shell", timeout=10)
        finally:
            bus.close()
        if not ok:
            raise TestFailure(f"Shell.Eval failed: {result}")
        return json.loads(str(result)) if str(result) else None

    def windows(self, app_id=APP_ID):
        """The windows of `app_id` as the Shell knows them: title, focus, decorations."""
        found = self.eval(f"""
            global.get_window_actors().map(a => a.meta_window)
                .filter(w => w.get_wm_class() === {json.dumps(app_id)} &&
                             w.get_window_type() === imports.gi.Meta.WindowType.NORMAL)
                .map(w => ({{title: w.get_title(), focused: w.has_focus(),
                             rect: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()),
                             csd: w.is_client_decorated(), hidden: w.is_hidden(),
                             attention: w.demands_attention}}))""")
        return [w for w in found if not w["hidden"]]

    def close_window(self, app_id=APP_ID):
        self.eval(f"""global.get_window_actors().map(a => a.meta_window)
            .filter(w => w.get_wm_class() === {json.dumps(app_id)})
            .forEach(w => w.delete(global.get_current_time()))""")

    def focus_window(self, app_id):
        self.eval(f"""global.get_window_actors().map(a => a.meta_window)
            .filter(w => w.get_wm_class() === {json.dumps(app_id)})
            .forEach(w => w.activate(global.get_current_time()))""")

    def activation_token(self):
        """A token for a program about to start, as the Shell's own launcher makes one."""
        return self.eval("""
            const Gio = imports.gi.Gio;
            global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)
                .get_startup_notify_id(Gio.AppInfo.create_from_commandline(
                    'orvex-desktop', 'Orvex Hub', Gio.AppInfoCreateFlags.NONE), [])""")

    def screenshot(self, path):
        bus = self.bus()
        try:
            shot = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
            ok, _ = shot.Screenshot(False, False, path,
                                    dbus_interface="org.gnome.Shell.Screenshot", timeout=15)
        finally:
            bus.close()
        if not ok:
            raise TestFailure(f"the Shell took no screenshot into {path}")

    def tray_buttons(self):
        """The panel's AppIndicator buttons, by key."""
        return self.eval("""Object.keys(Main.panel.statusArea)
            .filter(k => k.startsWith('appindicator'))""")


class Sway(Desktop):
    name = "sway"
    log_name = "sway.log"

    def start(self):
        started = time.monotonic()
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        extra = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                 "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": "1"}
        if os.geteuid() == 0:
            source = os.path.join(self.root, "noroot.c")
            with open(source, "w") as f:
                f.write(NO_ROOT_C)
            library = os.path.join(self.root, "noroot.so")
            subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True,
                           timeout=60)
            extra["LD_PRELOAD"] = library
        self.start_tray_monitor()
        self.sway = self.spawn(["sway", "-c", config], self.log_path, **extra)

        def sockets():
            if self.sway.poll() is not None:
                raise TestFailure(f"sway ended with {self.sway.returncode}")
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (ipc[0], display[0]) if ipc and display else None
        ipc, display = wait_for(sockets, 15, "sway's sockets")
        self.env["SWAYSOCK"] = os.path.join(self.runtime, ipc)
        self.env["WAYLAND_DISPLAY"] = display
        self.app_env = {"WAYLAND_DISPLAY": os.path.join(self.runtime, display),
                        "GDK_BACKEND": "wayland"}
        wait_for(lambda: self.watcher_items() is not None, 15, "swaybar's StatusNotifierWatcher")
        self.note_callers()
        self.startup_seconds = time.monotonic() - started

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True,
                             timeout=10)
        if out.returncode != 0:
            raise TestFailure(f"swaymsg {' '.join(args)}: {out.stdout}{out.stderr}")
        return out.stdout

    def windows(self, app_id=APP_ID):
        found = []

        def walk(node):
            if node.get("app_id") == app_id and node.get("visible", True):
                rect = node.get("rect", {})
                found.append({"title": node.get("name"), "focused": node.get("focused", False),
                              "attention": node.get("urgent", False),
                              "rect": [rect.get(k, 0) for k in ("x", "y", "width", "height")]})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return found

    def close_window(self, app_id=APP_ID):
        self.swaymsg(f"[app_id={app_id}] kill")

    def focus_window(self, app_id):
        self.swaymsg(f"[app_id={app_id}] focus")

    def activation_token(self):
        """A token for a program about to start, asked of the compositor as a launcher does."""
        return self._client("token", APP_ID).strip()

    def click(self, x, y, button="left"):
        """A click with a virtual pointer, as a mouse would make it."""
        self._client("click", str(x), str(y), button)

    def tray_icon_position(self):
        """Where swaybar draws the first tray icon: at the right end of the bar."""
        bar = json.loads(self.swaymsg("-t", "get_bar_config", "bar-0"))
        return 1024 - 12, 11 if bar.get("position") == "top" else 768 - 11

    def _client(self, *args):
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "wayland_client.py"), *args],
                             env=self.env, capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            raise TestFailure(f"wayland_client.py {' '.join(args)}: {out.stderr}")
        return out.stdout

    def screenshot(self, path):
        subprocess.run(["grim", path], env=self.env, check=True, capture_output=True, timeout=15)


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _artifacts():
    return os.path.join(os.path.dirname(HERE), "artifacts")


def start(name):
    desktop = {
        "gnome-x11": lambda: GnomeShell(wayland=False, appindicator=True),
        "gnome-wayland": lambda: GnomeShell(wayland=True, appindicator=True),
        "gnome-wayland-bare": lambda: GnomeShell(wayland=True, appindicator=False),
        "sway": Sway,
    }[name]()
    try:
        desktop.start()
    except BaseException:
        print_log(desktop)
        desktop.stop(keep=True)
        raise
    return desktop


NAMES = ("gnome-x11", "gnome-wayland", "gnome-wayland-bare", "sway")


def print_log(desktop, lines=40):
    print(f"     --- {desktop.log_name} ({desktop.log_path})")
    for line in desktop.log_tail(lines):
        print(f"     | {line}")
