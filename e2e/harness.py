"""One test's private world for the real program: folders (HOME, XDG folders, runtime folder, the
desktop home), a session bus of its own, the stand-in workspace service, a stub default browser,
stub AI tools on PATH, and the helpers that watch what the program does."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import dbus

import x11

HERE = os.path.dirname(os.path.abspath(__file__))
HEALTH_PORT = 17643


class TestFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(predicate, timeout, what, interval=0.1):
    """Polls `predicate` until it answers something true; answers that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stays(predicate, duration, what, interval=0.1):
    """Checks that `predicate` holds for the whole of `duration`."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        check(predicate(), f"{what} stopped holding")
        time.sleep(interval)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def worker_health():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{HEALTH_PORT}/health", timeout=1) as r:
            return json.loads(r.read())
    except (OSError, ValueError):
        return None


def processes_marked(variable, value, exclude=()):
    """The live processes (other than this one) whose environment has `variable`=`value`."""
    found = []
    needle = f"{variable}={value}\0".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in exclude or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read() + b"\0" and pid_alive(int(entry)):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(") ", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError):
            pass
    return found


class Helper:
    """A helper process whose standard output is read line by line into a file."""

    def __init__(self, argv, env, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)

    def lines(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def wait_line(self, prefix, timeout=10):
        return wait_for(lambda: next((l for l in self.lines() if l.startswith(prefix)), None),
                        timeout, f"{os.path.basename(self.log_path)} to print {prefix!r}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class World:
    def __init__(self, build_dir, name, approve_after_ms=1500, app=None, desktop=None,
                 desktop_bus=False):
        """`desktop`: a running desktop (desktops.py) to show the program on instead of this run's
        virtual screen; with `desktop_bus` the program shares the desktop's session bus, where its
        tray host lives, instead of having one of its own."""
        # Every test reads the worker's status: a worker of someone else on the fixed port would
        # answer for it.
        wait_port_free()
        self.build_dir = build_dir
        self.bin = os.path.join(build_dir, "bin")
        self.exe = app or os.path.join(self.bin, "orvex-desktop")
        # The program finds its worker beside its own executable, wherever it was started from.
        self.worker = os.path.join(os.path.dirname(os.path.realpath(self.exe)),
                                   "orvex-worker-sidecar")
        self.root = tempfile.mkdtemp(prefix=f"orvex-e2e-{name}-")
        self.helpers = []
        self.apps = []
        p = lambda *parts: os.path.join(self.root, *parts)
        self.home, self.runtime, self.config = p("home"), p("run"), p("config")
        self.data, self.cache, self.desktop_home = p("data"), p("cache"), p("desktop-home")
        self.tools, self.logs = p("tools"), p("logs")
        for d in (self.home, self.config, self.data, self.cache, self.desktop_home, self.tools,
                  self.logs):
            os.makedirs(d)
        os.makedirs(self.runtime, mode=0o700)
        self.opened_urls_file = p("opened-urls.txt")
        self.desktop = desktop

        base = {k: v for k, v in os.environ.items() if k in ("DISPLAY", "XAUTHORITY", "TERM")}
        # The app's language follows the locale variables: the tests choose it, not the machine.
        base["LANG"] = "C.UTF-8"
        if desktop is not None:
            base.pop("DISPLAY", None)
            base.update(desktop.app_env)
        base.update(HOME=self.home, PATH="/usr/local/bin:/usr/bin:/bin")
        if desktop_bus:
            self.bus_address = desktop.bus_address
        else:
            self.bus = Helper(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                               f"--address=unix:path={p('bus')}"], base, p("logs", "bus.log"))
            self.helpers.append(self.bus)
            self.bus_address = self.bus.wait_line("unix:")
        base["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

        self.stub = Helper([os.path.join(self.bin, "orvex-workspace-stub"), "--port", "0",
                            "--approve-after-ms", str(approve_after_ms)], base,
                           p("logs", "workspace-stub.log"))
        self.helpers.append(self.stub)
        self.service_url = self.stub.wait_line("listening on ").split()[-1]

        self._install_stub_browser()
        for tool in ("claude", "codex"):
            path = os.path.join(self.tools, tool)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$0 stand-in\"\n")
            os.chmod(path, 0o755)

        self.helper_env = base
        self.env = dict(base)
        self.env.update(
            XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
            XDG_CACHE_HOME=self.cache, XDG_DATA_DIRS="/usr/local/share:/usr/share",
            PATH=f"{self.tools}:/usr/local/bin:/usr/bin:/bin",
            ORVEX_DESKTOP_HOME=self.desktop_home, ORVEX_DESKTOP_API_URL=self.service_url,
            ORVEX_DESKTOP_APP_URL=self.service_url,
            # Marks every process of this world, so the test can tell what was left behind.
            ORVEX_E2E_WORLD=self.root,
            # No accessibility bus: it would add processes to the private session bus.
            NO_AT_BRIDGE="1", GTK_A11Y="none")

    # --- stand-ins -----------------------------------------------------------------------------

    def _install_stub_browser(self):
        """The default handler of http(s) and folders: records every URL it is asked to open."""
        script = os.path.join(self.tools, "stub-browser")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_urls_file}'\n")
        os.chmod(script, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "stub-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub Browser\n"
                    f"Exec={script} %u\nTerminal=false\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=stub-browser.desktop\n"
                    "x-scheme-handler/https=stub-browser.desktop\n"
                    "inode/directory=stub-browser.desktop\n")

    def opened_urls(self):
        try:
            with open(self.opened_urls_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start_tray_host(self, host=True):
        """Owns the StatusNotifierWatcher name, so the program's tray item registers with it. With
        host=False the watcher says that no host shows the items."""
        watcher = Helper(["/usr/bin/python3", os.path.join(HERE, "sni_watcher.py")]
                         + ([] if host else ["--no-host"]),
                         self.helper_env,
                         os.path.join(self.logs, f"sni-watcher-{len(self.helpers)}.log"))
        self.helpers.append(watcher)
        watcher.wait_line("ready")
        return watcher

    def start_notification_server(self):
        """A stand-in notification server that records every call (notification_server.py)."""
        server = Helper(["/usr/bin/python3", os.path.join(HERE, "notification_server.py")],
                        self.helper_env,
                        os.path.join(self.logs, f"notification-server-{len(self.helpers)}.log"))
        self.helpers.append(server)
        server.wait_line("ready")
        return server

    def build_preload(self, source):
        """Compiles one of the tests' small C shims (next to this file) for LD_PRELOAD."""
        output = os.path.join(self.root, os.path.splitext(source)[0] + ".so")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-shared", "-fPIC", "-o", output, os.path.join(HERE, source),
                        *flags, "-ldl"], check=True)
        return output

    def start_xembed_tray(self):
        """An X11 system tray (trayer) at the top left of the screen, where a status icon docks."""
        if not shutil.which("trayer"):
            raise TestFailure("trayer is not installed (./dev setup installs it)")
        tray = Helper(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                       "--width", "96", "--heighttype", "pixel", "--height", "32",
                       "--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "false"],
                      self.helper_env, os.path.join(self.logs, "trayer.log"))
        self.helpers.append(tray)

        def managing():
            if tray.process.poll() is not None:
                raise TestFailure(f"trayer ended with {tray.process.returncode}")
            return x11.selection_owner("_NET_SYSTEM_TRAY_S0")
        wait_for(managing, 10, "trayer to take the X11 system tray")
        return tray

    def start_file_manager(self, delay=0.0):
        manager = Helper(["/usr/bin/python3", os.path.join(HERE, "file_manager.py"),
                          "--delay", str(delay)],
                         self.helper_env, os.path.join(self.logs, "file-manager.log"))
        self.helpers.append(manager)
        manager.wait_line("ready")
        return manager

    def configure(self):
        """Connects this world's computer with the worker's own setup run, as the app would."""
        env = dict(self.env, HOME=self.desktop_home)
        run = subprocess.run(
            [os.path.join(self.bin, "orvex-worker-sidecar"), "setup", "--profile", "desktop",
             "--api-url", self.service_url, "--worker-name", "e2e · Orvex Hub"],
            env=env, capture_output=True, text=True, timeout=60)
        check(os.path.isfile(self.profile_path()),
              f"the worker's setup run wrote no profile: {run.stdout}{run.stderr}")

    def profile_path(self):
        return os.path.join(self.desktop_home, ".orvex", "profiles", "desktop", "config.json")

    def session_bus(self):
        if self.desktop is not None and self.bus_address == self.desktop.bus_address:
            return self.desktop.bus()  # the desktop's log of tray calls names the tests' own
        return dbus.bus.BusConnection(self.bus_address)

    # --- the program ---------------------------------------------------------------------------

    def launch(self, *args, automation=False, **extra_env):
        env = dict(self.env, **extra_env)
        if automation:
            env["ORVEX_AUTOMATION"] = "1"
        log = open(os.path.join(self.logs, f"app-{len(self.apps)}.log"), "wb")
        app = subprocess.Popen([self.exe, *args], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.apps.append((app, log))
        return app

    def run_second_copy(self, *args, timeout=15, **extra_env):
        """Starts another copy, which must hand over and end; answers its exit status."""
        app = self.launch(*args, **extra_env)
        try:
            return app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"a second copy started with {list(args)} did not end")

    def driver_env(self):
        return dict(self.env, ORVEX_AUTOMATION="1")

    def marked_processes(self, exclude=()):
        """Processes carrying this world's mark (the program and whatever it started)."""
        return processes_marked("ORVEX_E2E_WORLD", self.root, exclude)

    def close(self, keep):
        for app, log in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
            log.close()
        for pid in self.marked_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for helper in reversed(self.helpers):
            helper.stop()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)


def wait_port_free(timeout=30):
    """The worker's health port is fixed: wait for another user of it to finish first."""
    wait_for(lambda: not port_open(HEALTH_PORT), timeout,
             f"port {HEALTH_PORT} to be free (another worker is running)")
