"""The end-to-end tests: the real orvex-desktop under Xvfb with its real web view, the real worker
and the stand-in workspace service. Each test gets a fresh World (harness.py)."""

import json
import os
import signal
import socket
import stat
import shutil
import subprocess
import time

import dbus
import dbus.lowlevel

import x11
from app_driver import Tray, driven_app
from harness import (HEALTH_PORT, TestFailure, check, children_of, pid_alive, port_open, stays,
                     wait_for, worker_health)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREENSHOTS = os.path.join(REPO, "artifacts", "screenshots")

UNCONFIGURED = {"status": "unconfigured", "autoLaunch": False, "providers": []}


def shown_window():
    window = x11.main_window()
    return window if x11.is_viewable(window) else None


def window_hidden():
    return not x11.is_viewable(x11.main_window())


def worker_pids(world):
    return [pid for pid in world.marked_processes()
            if os.path.realpath(f"/proc/{pid}/exe") == world.worker]


def png_rgba(path):
    """The straight RGBA pixels of an image file (through ImageMagick)."""
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True, timeout=30).stdout


def icon_argb(size):
    """The application icon's pixels as a tray item sends them: ARGB, network byte order."""
    return png_argb(os.path.join(REPO, "desktop", "icons", f"{size}x{size}.png"))


def png_argb(path):
    rgba = png_rgba(path)
    return b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]))
                    for i in range(0, len(rgba), 4))


def tray_pixmaps(tray):
    return {(int(w), int(h)): bytes(data) for w, h, data in tray.refresh()["IconPixmap"]}


def tray_sentence(tray):
    """The status sentence of the item's tooltip (its text part)."""
    return str(tray.refresh()["ToolTip"][3])


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)


# --- window, page, content policy ---------------------------------------------------------------

def test_window_page_and_content_policy(world):
    with driven_app(world) as app:
        window = wait_for(shown_window, 15, "the window to be shown")
        check(window.name == "Orvex Hub", f"window title {window.name!r}")
        check((window.instance, window.klass) == ("orvex-desktop", "Orvex-desktop"),
              f"WM_CLASS {window.instance}/{window.klass}")
        check((window.width, window.height) == (760, 560), f"window size {window}")
        check("minimum size: 680 by 500" in x11.normal_hints(window.xid),
              f"size hints: {x11.normal_hints(window.xid)}")

        app.wait_text("这台电脑还没有连接")
        check(app.location() == "orvex-app://app/index.html", app.location())
        check("连接这台电脑" in app.script(
            "return [...document.querySelectorAll('button')].map((b) => b.textContent.trim())"),
            "no connect button")
        snapshot = app.assistant("getSnapshot")
        check(snapshot == {"ok": True, "value": UNCONFIGURED}, f"get_snapshot: {snapshot}")

        # The policy allows no connection but the shell's: a no-cors fetch would succeed without it.
        violation = app.session.async_script("""
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation',
                (e) => done('blocked by ' + e.violatedDirective), {once: true});
            fetch(arguments[0], {mode: 'no-cors'}).then(() => done('fetched'), () => {});
        """, world.service_url + "/")
        check(violation == "blocked by connect-src", f"fetch to the service: {violation}")

        # Navigation stays on the app's own origin; new windows are refused.
        check(app.script("return window.open(arguments[0]) === null", world.service_url),
              "window.open was allowed")
        app.script("setTimeout(() => { location.href = arguments[0]; }, 0)", world.service_url)
        time.sleep(1.5)
        check(app.location() == "orvex-app://app/index.html",
              f"navigated away to {app.location()}")
        app.wait_text("这台电脑还没有连接")

        # A response without the page's meta element still carries the policy, as a header.
        app.script("setTimeout(() => { location.href = 'orvex-app://app/no-such-file'; }, 0)")
        wait_for(lambda: app.location() == "orvex-app://app/no-such-file", 10, "the missing file")
        check(app.text().strip() == "not found", f"missing file answered {app.text()!r}")
        violation = app.session.async_script("""
            const done = arguments[arguments.length - 1];
            document.addEventListener('securitypolicyviolation',
                (e) => done('blocked by ' + e.violatedDirective), {once: true});
            fetch(arguments[0], {mode: 'no-cors'}).then(() => done('fetched'), () => {});
        """, world.service_url + "/")
        check(violation == "blocked by connect-src", f"fetch from the 404 page: {violation}")


# --- the page bridge ----------------------------------------------------------------------------

def test_bridge_drops_malformed_messages_and_refuses_other_commands(world):
    with driven_app(world) as app:
        app.wait_text("这台电脑还没有连接")
        app.script("window.__probe = 'same page';")

        # Posted straight to the handler: none of these may disturb the shell.
        raw = ["not json", "[]", "null", '{"id":"1","cmd":"get_snapshot","args":{}}',
               '{"id":0,"cmd":"get_snapshot","args":{}}', '{"id":1.5,"cmd":"get_snapshot","args":{}}',
               '{"id":9007199254740993,"cmd":"get_snapshot","args":{}}',
               '{"cmd":"get_snapshot","args":{}}', '{"id":5,"cmd":"get_snapshot"}',
               '{"id":5,"cmd":"get_snapshot","args":{}', "x" * 70000,
               '{"id":6,"cmd":"get_snapshot","args":{"pad":"' + "y" * 70000 + '"}}']
        app.script("""
            for (const m of arguments[0]) window.webkit.messageHandlers.orvex.postMessage(m);
            for (const v of [42, {id: 1}, [1, 2], true]) window.webkit.messageHandlers.orvex.postMessage(v);
        """, raw)

        # A call whose args are not an object cannot be served: it gets no answer at all.
        pending = app.session.async_script("""
            const done = arguments[arguments.length - 1];
            window.__orvexShell.invoke('get_snapshot', [1, 2]).then(() => done('answered'), () => done('answered'));
            setTimeout(() => done('pending'), 1000);
        """)
        check(pending == "pending", f"a call with array args was {pending}")

        # Names outside the page's table are refused, however close to a real one.
        for cmd in ["GET_SNAPSHOT", "get_snapshot ", "plugin:clipboard-manager|write_text",
                    "plugin:shell|open", "event:emit", ""]:
            result = app.invoke(cmd, {"text": "x", "path": "https://example.com"})
            check(result == {"ok": False, "error": f"command {cmd} not found"},
                  f"{cmd!r} answered {result}")
        for cmd in ["event:listen", "event:unlisten"]:
            check(app.invoke(cmd, {})["ok"] is False, f"{cmd} without an event name succeeded")
            check(app.invoke(cmd, {"event": "assistant:snapshot-changed"}) ==
                  {"ok": True, "value": None}, f"{cmd} with an event name failed")

        check(app.assistant("getSnapshot") == {"ok": True, "value": UNCONFIGURED},
              "get_snapshot after the malformed messages")
        check(app.script("return window.__probe") == "same page", "the page was reloaded")


# --- window close, second instance, deep link ---------------------------------------------------

def check_system_link_shows_window(world, app, window, token):
    """Closes the window, has the system open a callback link, and sees the running copy show it."""
    x11.request_close(window)
    wait_for(window_hidden, 5, "the window to hide on close")
    subprocess.run(["gio", "open", f"orvex://auth/callback?token={token}"],
                   env=world.env, check=True, capture_output=True, timeout=15)
    wait_for(shown_window, 10, "the opened link to show the window")
    check(os.path.exists(f"/proc/{app.pid}"), "the first copy ended")


def test_close_hides_and_callback_launch_shows(world):
    world.start_tray_host()  # the icon is in a tray: a plain second launch is not the way back
    with driven_app(world) as app:
        window = wait_for(shown_window, 15, "the window to be shown")
        app.wait_text("这台电脑还没有连接")
        app.script("window.__probe = 'kept';")

        x11.request_close(window)
        wait_for(window_hidden, 5, "the window to hide on close")
        stays(lambda: os.path.exists(f"/proc/{app.pid}"), 1.0, "the program after close")
        check(app.script("return window.__probe") == "kept", "the page did not survive the close")

        # Later copies hand over and end; only a callback with a token shows the window.
        for args in [(), ("--hidden",), ("orvex://auth/callback?token=",),
                     ("orvex://auth/callback?token",), ("orvex://auth/callback/?token=abc",),
                     ("https://auth/callback?token=abc",)]:
            status = world.run_second_copy(*args)
            check(status == 0, f"second copy {args} ended with {status}")
            stays(window_hidden, 0.7, f"the window hidden after a second copy with {args}")

        status = world.run_second_copy("orvex://auth/callback?state=s&token=abc")
        check(status == 0, f"callback copy ended with {status}")
        window = wait_for(shown_window, 5, "the callback to show the window")
        check(app.script("return window.__probe") == "kept", "the page was reloaded on show")

        # The desktop entry of "./dev install" hands orvex:// links the system opens to the program.
        subprocess.run([os.path.join(REPO, "dev"), "install"], check=True, capture_output=True,
                       env=dict(world.env, ORVEX_BUILD_DIR=world.build_dir), timeout=30)
        check_system_link_shows_window(world, app, window, "from-the-system")


# --- hidden start, tray, quit -------------------------------------------------------------------

def test_hidden_start_tray_and_quit_stop_the_worker(world):
    world.configure()
    # A copy that crashed left its socket behind: the next copy must replace it, not hand over.
    # The folder exists, open to others: the program narrows it to the user alone.
    runtime = os.path.join(world.runtime, "orvex-desktop")
    os.makedirs(runtime)
    os.chmod(runtime, 0o755)
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(os.path.join(runtime, "instance.sock"))
    stale.close()

    watcher = world.start_tray_host()
    app = world.launch("--hidden")
    tray = Tray(world, watcher)
    props = tray.properties
    check(str(props["Id"]) == "orvex-main", f"tray id {props['Id']}")
    check(str(props["Title"]) == "Orvex Hub", f"tray title {props['Title']}")
    check(str(props["Status"]) == "Active", f"tray status {props['Status']}")
    # The icon goes as pixmaps (ARGB, network byte order), no name for a host to look up.
    check(str(props["IconName"]) == "", f"tray icon name {props['IconName']!r}")
    check(not bool(props["ItemIsMenu"]), "the item says it is only a menu")
    check(tray.menu_layout()[1:] == [("", True, "separator"), ("打开 Orvex Hub", True, "standard"),
                                     ("退出", True, "standard")], f"tray menu {tray.menu_layout()}")
    check(stat.S_IMODE(os.stat(runtime).st_mode) == 0o700, "runtime folder not private")

    health = wait_for(worker_health, 20, "the worker to answer its health check")
    check(health.get("status") == "running", f"worker health {health}")
    # Ready: the icon as it is, without a badge.
    wait_for(lambda: tray_sentence(tray) == "这台电脑已准备好工作", 10, "the tray to say ready")
    pixmaps = tray_pixmaps(tray)
    check((32, 32) in pixmaps and len(pixmaps) > 1, f"tray icon sizes {sorted(pixmaps)}")
    check(pixmaps[(32, 32)] == icon_argb(32), "the 32 px tray pixmap is not the icon in ARGB order")
    workers = worker_pids(world)
    check(len(workers) == 1, f"worker processes {workers}")
    stays(window_hidden, 1.0, "the window hidden after --hidden")

    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 5, "the tray's open item to show the window")

    tray.click("退出", wait_reply=False)
    try:
        status = app.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"quit from the tray ended the program with {status}")
    check(not port_open(HEALTH_PORT), "the worker still listens after quit")
    wait_for(lambda: not world.marked_processes(), 5, "every process of the app to end")
    check(not os.path.exists(os.path.join(runtime, "instance.sock")), "socket left after quit")


def test_tray_registers_when_its_bus_connection_comes_late(world):
    """The tray's own bus connection arrives late, after the host is on the bus and the rest of
    the program has started: the item must still find the watcher and register."""
    shim = world.build_preload("late_session_bus.c")
    watcher = world.start_tray_host()
    app = world.launch("--hidden", LD_PRELOAD=shim)
    tray = Tray(world, watcher)
    check(str(tray.properties["Id"]) == "orvex-main", f"tray id {tray.properties['Id']}")
    check([label for _, label in tray.menu_items()][2:] == ["打开 Orvex Hub", "退出"],
          f"tray menu {tray.menu_items()}")
    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 5, "the tray's open item to show the window")
    check(app.poll() is None, "the program ended")


def test_tray_item_comes_to_a_late_watcher_and_answers_clicks(world):
    """A host started after the program gets its item; a left click (Activate) shows the window,
    a middle click and a scroll do nothing, a host that asks the item to open its menu itself
    (ContextMenu, as swaybar does) gets a menu whose items work, and so do the exported menu's."""
    world.launch("--hidden")
    # The status icon is made only once the program has found no watcher on the bus.
    wait_for(lambda: any(w.instance == "orvex-main" for w in x11.windows()), 15,
             "the program to stand in for a missing tray host")
    tray = Tray(world, world.start_tray_host())
    for method, args in [("SecondaryActivate", (0, 0)), ("Scroll", (3, "vertical"))]:
        tray.call(method, *args)
        stays(window_hidden, 0.7, f"the window hidden after {method}")
    tray.call("Activate", 10, 10)
    window = wait_for(shown_window, 5, "Activate to show the window")
    x11.request_close(window)
    wait_for(window_hidden, 5, "the window to hide on close")
    tray.call("ContextMenu", 10, 10)
    # On X11 the item pops its own menu up at the pointer: the status line, a separator, then the
    # item that opens the window, in the middle.
    def popup_menu():
        return next((w for w in x11.windows() if w.instance == "orvex-desktop"
                     and x11.window_type(w.xid) == "POPUP_MENU" and x11.is_viewable(w)), None)
    menu = wait_for(lambda: x11.settled(popup_menu), 5, "ContextMenu to pop the menu up")
    check(window_hidden(), "the window shown by ContextMenu itself")
    x, y = menu.x + menu.width // 2, menu.y + menu.height // 2
    x11.pointer_move(x, y)  # as a hand would: onto the item, and a moment later a click
    time.sleep(0.3)
    x11.pointer_button(x, y, 1, press=True)
    x11.pointer_button(x, y, 1, press=False)
    window = wait_for(shown_window, 5, "the menu's open item to show the window")
    x11.request_close(window)
    wait_for(window_hidden, 5, "the window to hide on close")
    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 5, "the tray's open item to show the window")


def test_a_launch_is_the_way_back_where_no_tray_shows_the_icon(world):
    """No tray shows the icon: no watcher, then a watcher without a host. A copy started with
    nothing but its program path (a launcher's start) shows the closed window; one with "--hidden"
    does not. Once a host shows the item again (a restarted panel), a plain launch shows nothing.
    The launcher's startup id comes with the hand-over and is put on the window it shows; the
    activation tokens are not passed on to the worker."""
    world.configure()
    app = world.launch("--hidden", XDG_ACTIVATION_TOKEN="token-of-the-first-launch",
                       DESKTOP_STARTUP_ID="id-of-the-first-launch")
    wait_for(worker_health, 20, "the worker to answer its health check")
    workers = worker_pids(world)
    check(len(workers) == 1, f"worker processes {workers}")
    inherited = {b"XDG_ACTIVATION_TOKEN", b"DESKTOP_STARTUP_ID"} & environ_of(workers[0]).keys()
    check(not inherited, f"the worker inherited {inherited}")

    def launches_bring_it_back(where):
        check(world.run_second_copy("--hidden") == 0, "a hidden second copy")
        stays(window_hidden, 0.7, f"the window hidden after a --hidden launch ({where})")
        startup_id = f"launcher-{where.replace(' ', '-')}_TIME4242"
        check(world.run_second_copy(DESKTOP_STARTUP_ID=startup_id) == 0, "a plain second copy")
        window = wait_for(shown_window, 5, f"a plain launch to show the window ({where})")
        shown_id = x11.text_property(window.xid, "_NET_STARTUP_ID")
        check(shown_id == startup_id, f"the window shown with startup id {shown_id!r}")
        x11.request_close(window)
        wait_for(window_hidden, 5, "the window to hide on close")

    launches_bring_it_back("no watcher")
    hostless = world.start_tray_host(host=False)
    hostless.wait_line("item ", timeout=15)
    hostless.wait_line("get IsStatusNotifierHostRegistered")
    time.sleep(0.3)  # the answer reaches the program
    launches_bring_it_back("a watcher without a host")

    hostless.stop()
    watcher = world.start_tray_host()
    Tray(world, watcher)  # registered again with the new watcher
    watcher.wait_line("get IsStatusNotifierHostRegistered")
    time.sleep(0.3)
    check(world.run_second_copy() == 0, "a plain second copy")
    stays(window_hidden, 0.7, "the window hidden after a plain launch with the icon in a tray")
    check(app.poll() is None, "the program ended")


def test_status_icon_stands_in_without_a_tray_host(world):
    """No StatusNotifier host, but an X11 system tray: the icon docks there and its clicks count."""
    world.start_xembed_tray()
    world.launch("--hidden")
    def docked_icon():
        return next((w for w in x11.windows()
                     if w.instance == "orvex-main" and w.width > 1 and w.y < 64
                     and x11.is_viewable(w)), None)

    # Where the desktop keeps an X11 tray of its own, the icon may dock there first and move to
    # ours when it takes the tray over: click it only once it stays put.
    icon = wait_for(lambda: x11.settled(docked_icon), 15, "the status icon to dock in the tray")
    x, y = icon.x + icon.width // 2, icon.y + icon.height // 2

    x11.pointer_button(x, y, 1, press=True)
    stays(window_hidden, 0.7, "the window hidden while the left button is down")
    x11.pointer_button(x, y, 1, press=False)
    window = wait_for(shown_window, 5, "the left click's release to show the window")

    x11.request_close(window)
    wait_for(window_hidden, 5, "the window to hide on close")
    for button in (3, 2):  # right opens the menu, middle does nothing: neither shows the window
        x11.pointer_button(x, y, button, press=True)
        x11.pointer_button(x, y, button, press=False)
        stays(window_hidden, 0.7, f"the window hidden after button {button}")


def test_refuses_a_runtime_folder_it_does_not_own(world):
    runtime = os.path.join(world.runtime, "orvex-desktop")
    elsewhere = os.path.join(world.root, "elsewhere")
    os.makedirs(elsewhere)
    os.symlink(elsewhere, runtime)
    app = world.launch()
    check(app.wait(15) == 1, "started through a planted link")
    check(not os.listdir(elsewhere), "wrote into the link's target")

    if os.geteuid() == 0:  # only root can hand a folder to another user
        os.unlink(runtime)
        os.makedirs(runtime, mode=0o700)
        os.chown(runtime, 65534, 65534)
        app = world.launch()
        check(app.wait(15) == 1, "started in a folder of another user")
        check(not os.listdir(runtime), "wrote into another user's folder")
    with open(os.path.join(world.logs, "app-0.log"), encoding="utf-8") as f:
        check(f.read().startswith("error while building Orvex Hub: "), "no build error reported")


def check_signal_ends_everything(world, app, sig):
    app.send_signal(sig)
    try:
        status = app.wait(15)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"{sig.name} ended the program with {status}")
    wait_for(lambda: not world.marked_processes(), 5,
             f"every process of the app to end after {sig.name}")
    check(not port_open(HEALTH_PORT), f"the worker survived the program's {sig.name}")


def test_sigterm_and_sighup_end_the_app_and_kill_the_worker(world):
    world.configure()
    for sig in (signal.SIGTERM, signal.SIGHUP):
        app = world.launch("--hidden")  # no tray host: an X11 status icon stands in
        wait_for(worker_health, 20, "the worker to answer its health check")
        check(len(worker_pids(world)) == 1, "no worker process")
        check_signal_ends_everything(world, app, sig)


def test_lost_display_ends_the_app_and_kills_the_worker(world):
    world.configure()
    read_end, write_end = os.pipe()
    screen = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "800x600x24"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as f:
            display = ":" + f.readline().strip()
        app = world.launch("--hidden", DISPLAY=display)
        wait_for(worker_health, 20, "the worker to answer its health check")
        check(len(worker_pids(world)) == 1, "no worker process")
        screen.kill()
        screen.wait()
        try:
            status = app.wait(15)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 1, f"losing the display ended the program with {status}")
        wait_for(lambda: not world.marked_processes(), 5, "every process of the app to end")
        check(not port_open(HEALTH_PORT), "the worker survived the lost display")
        with open(os.path.join(world.logs, "app-0.log"), encoding="utf-8", errors="replace") as f:
            lines = [line for line in f.read().splitlines() if line.startswith("Orvex Hub")]
        check(lines == [f"Orvex Hub lost its display {display} and ends"], f"the app said {lines}")
    finally:
        if screen.poll() is None:
            screen.kill()
            screen.wait()


def test_a_stopped_first_copy_does_not_freeze_later_launches(world):
    first = world.launch("--hidden")
    socket_path = os.path.join(world.runtime, "orvex-desktop", "instance.sock")
    wait_for(lambda: os.path.exists(socket_path), 15, "the first copy to listen")
    first.send_signal(signal.SIGSTOP)
    try:
        # More copies than the first copy's socket queues: the ones that find the queue full must
        # give up within a few seconds rather than wait for good.
        started = time.monotonic()
        copies = [world.launch("--hidden") for _ in range(12)]
        statuses = []
        for copy in copies:
            try:
                statuses.append(copy.wait(max(1, 20 - (time.monotonic() - started))))
            except subprocess.TimeoutExpired:
                statuses.append(None)
        check(None not in statuses, f"later copies still wait after 20 s: {statuses}")
        check(1 in statuses, f"no later copy gave up: {statuses}")
        for index, status in enumerate(statuses, start=1):
            if status == 1:
                with open(os.path.join(world.logs, f"app-{index}.log"), encoding="utf-8") as f:
                    text = f.read()
                check("the running copy does not answer" in text, f"copy {index} printed {text!r}")
    finally:
        first.send_signal(signal.SIGCONT)
    check(world.run_second_copy() == 0, "a copy after the first one resumed did not hand over")
    check(first.poll() is None, "the first copy ended")



def test_sigterm_ends_the_app_with_a_fifo_in_place_of_its_log(world):
    world.configure()
    log = os.path.join(os.path.dirname(world.profile_path()), "daemon.log")
    if os.path.exists(log):
        os.unlink(log)
    os.mkfifo(log)  # nobody reads it: opening it for writing would wait for good
    app = world.launch("--hidden")
    wait_for(worker_health, 20, "the worker to answer its health check")
    time.sleep(1)  # the worker's lines and a few probes' lines have been handed to the log by now
    check_signal_ends_everything(world, app, signal.SIGTERM)


# --- opener, clipboard, file manager, login item ------------------------------------------------

def test_workbench_logs_diagnostics_and_login_item(world):
    with driven_app(world) as app:
        app.wait_text("这台电脑还没有连接")

        check(app.assistant("openWorkbench") == {"ok": True, "value": None}, "open_workbench")
        url = wait_for(lambda: next((u for u in world.opened_urls()
                                     if u.startswith(world.service_url)), None),
                       10, "the browser to be asked for the workbench")
        check(url.startswith(world.service_url), url)

        result = app.assistant("copyDiagnostics")
        check(result == {"ok": True, "value": None}, f"copy_diagnostics: {result}")
        clipboard = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                   text=True, timeout=10).stdout
        version = subprocess.run([world.exe, "--version"], capture_output=True, text=True,
                                 timeout=10).stdout.split()[-1]
        check(f"version={version}\n" in clipboard and f"log={world.desktop_home}/" in clipboard,
              f"clipboard holds {clipboard!r}")

        # With no file manager on the bus, the log's folder opens instead.
        log_dir = os.path.join(world.desktop_home, ".orvex", "profiles", "desktop")
        check(app.assistant("openLogs") == {"ok": True, "value": None}, "open_logs (fallback)")
        # GIO hands a local folder to a "%u" handler as a plain path.
        wait_for(lambda: {log_dir, f"file://{log_dir}"} & set(world.opened_urls()), 10,
                 "the log folder to be opened")
        manager = world.start_file_manager()
        check(app.assistant("openLogs") == {"ok": True, "value": None}, "open_logs")
        manager.wait_line(f"show file://{log_dir}/daemon.log")

        autostart = os.path.join(world.config, "autostart")
        result = app.assistant("setAutoLaunch", True)
        check(result["ok"] and result["value"]["autoLaunch"] is True, f"set_auto_launch: {result}")
        entries = os.listdir(autostart)
        check(len(entries) == 1, f"autostart entries {entries}")
        with open(os.path.join(autostart, entries[0])) as f:
            entry = f.read()
        check(world.exe in entry and "--hidden" in entry, f"autostart entry {entry}")
        result = app.assistant("setAutoLaunch", False)
        check(result["ok"] and result["value"]["autoLaunch"] is False, f"set_auto_launch: {result}")
        check(not os.listdir(autostart), "autostart entry left after turning it off")


def test_open_logs_waits_neither_for_the_file_manager_nor_for_a_fifo_log(world):
    manager = world.start_file_manager(delay=2)
    log = os.path.join(world.desktop_home, ".orvex", "profiles", "desktop", "daemon.log")
    with driven_app(world) as app:
        app.wait_text("这台电脑还没有连接")
        # Both calls leave the page at once; the workbench must not wait behind the file manager.
        timing = app.session.async_script("""
            const done = arguments[arguments.length - 1];
            const assistant = window.desktopAssistant;
            const started = performance.now();
            const took = (call) => call.then(() => performance.now() - started,
                                             (error) => 'failed: ' + error);
            const logs = took(assistant.openLogs());
            const workbench = took(assistant.openWorkbench());
            Promise.all([logs, workbench]).then(([l, w]) => done({logs: l, workbench: w}));
        """)
        check(isinstance(timing["workbench"], (int, float)) and timing["workbench"] < 1000,
              f"open_workbench waited for the file manager: {timing}")
        check(isinstance(timing["logs"], (int, float)) and timing["logs"] >= 1500,
              f"open_logs answered before the file manager did: {timing}")
        manager.wait_line(f"show file://{log}")

        # A FIFO in place of the log, with nobody reading it: refused at once, never waited on.
        os.remove(log)
        os.mkfifo(log)
        started = time.monotonic()
        result = app.assistant("openLogs")
        check(result.get("ok") is False and time.monotonic() - started < 1.5,
              f"open_logs with a FIFO log answered {result}")
        check(app.assistant("getSnapshot")["ok"], "the app stopped answering after a FIFO log")


def web_processes(app):
    def is_web_process(pid):
        try:
            return os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "WebKitWebProcess"
        except OSError:  # ended meanwhile
            return False
    return [pid for pid in children_of(app.pid) if pid_alive(pid) and is_web_process(pid)]


def test_page_comes_back_after_a_crash_loop(world):
    app = world.launch(ORVEX_TRACE_STARTUP="1")

    def loads():
        with open(os.path.join(world.logs, "app-0.log"), encoding="utf-8", errors="replace") as f:
            return sum(line.startswith("orvex-trace page-loaded ") for line in f)

    def crash(what):
        """Kills the web process of the loaded page; answers whether the page loaded again."""
        before = wait_for(loads, 20, f"the page to load ({what})")
        # Only a loaded page's process: WebKit aborts the program when its web process dies
        # before it has reported itself.
        os.kill(wait_for(lambda: next(iter(web_processes(app)), None), 5, "the web process"),
                signal.SIGKILL)
        try:
            wait_for(lambda: loads() > before, 15, f"the page to load again after {what}")
            return True
        except TestFailure:
            return False

    for n in range(1, 4):
        check(crash(f"quick crash {n}"), f"quick crash {n} was not reloaded")
    before = loads()
    os.kill(web_processes(app)[0], signal.SIGKILL)
    stays(lambda: not web_processes(app), 3, "no reload after a fourth quick crash")

    # Showing the window tries the page once more.
    check(world.run_second_copy("orvex://auth/callback?token=abc") == 0, "callback copy")
    wait_for(shown_window, 5, "the window shown")
    wait_for(lambda: loads() > before, 15, "the page to be tried again on show")

    # A page that stayed up a while starts the count afresh: three quick crashes reload again.
    time.sleep(11)
    for n in range(1, 4):
        check(crash(f"crash {n} after a stable page"), f"crash {n} after a stable page was not reloaded")
    check(app.poll() is None, "the program ended")


# --- the web view: loaded on the first show, let go after a long hide ---------------------------

WEBKIT_LIBRARIES = ("libwebkit2gtk", "libjavascriptcoregtk")
WEBKIT_PROCESSES = ("WebKitWebProcess", "WebKitNetworkProcess")


def webkit_processes(world):
    """The world's WebKit helper processes (web and network) still running."""
    found = []
    for pid in world.marked_processes():
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) in WEBKIT_PROCESSES:
                found.append(pid)
        except OSError:  # ended meanwhile
            pass
    return found


def webkit_libraries_mapped(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f
                       if any(name in line for name in WEBKIT_LIBRARIES)})


def app_log(world, index=0):
    with open(os.path.join(world.logs, f"app-{index}.log"), encoding="utf-8",
              errors="replace") as f:
        return f.read()


def trace_lines(text, kind):
    return [float(line.split()[-1]) for line in text.splitlines()
            if line.startswith(f"orvex-trace {kind} ")]


def check_waits_without_webkit(world, pid, what):
    check(not webkit_processes(world), f"WebKit processes {what}: {webkit_processes(world)}")
    check(not webkit_libraries_mapped(pid),
          f"WebKit mapped {what}: {webkit_libraries_mapped(pid)}")


def test_hidden_start_loads_the_page_on_the_first_show(world):
    """Hidden in the tray: no WebKit at all. The first "open" brings the page with the record it
    changed to meanwhile, loaded before the window appears."""
    world.configure()
    watcher = world.start_tray_host()

    def wait_hidden_then_open(pid):
        tray = Tray(world, watcher)
        wait_for(lambda: (worker_health() or {}).get("status") == "running", 30,
                 "the worker to run")
        stays(lambda: not webkit_processes(world), 1.0, "no WebKit process while hidden")
        check_waits_without_webkit(world, pid, "while hidden")
        tray.click("打开 Orvex Hub")

    env = dict(world.driver_env(), ORVEX_TRACE_STARTUP="1")
    with driven_app(world, "--hidden", env=env, starting=wait_hidden_then_open) as app:
        wait_for(shown_window, 5, "the window to be shown")
        app.wait_text("这台电脑已准备好工作")
        with open(os.path.join(world.logs, "webdriver.log"), errors="replace") as f:
            log = f.read()
        loaded, mapped = trace_lines(log, "page-loaded"), trace_lines(log, "window-mapped")
        check(loaded and mapped and loaded[0] <= mapped[0],
              f"the window was mapped before its page loaded: {loaded} {mapped}")
        check(len(webkit_processes(world)) >= 2, "no web and network process after the show")


def test_long_hide_lets_the_view_go_and_shows_bring_it_back(world):
    watcher = world.start_tray_host()
    app = world.launch("--hidden", ORVEX_TRACE_STARTUP="1",
                       ORVEX_DESKTOP_RELEASE_VIEW_AFTER_MS="1500")
    tray = Tray(world, watcher)
    stays(lambda: not webkit_processes(world), 1.0, "no WebKit process while hidden")
    check_waits_without_webkit(world, app.pid, "at a hidden start")

    def loads():
        return len(trace_lines(app_log(world), "page-loaded"))

    def released():
        return len(trace_lines(app_log(world), "view-released"))

    def close_and_wait_for_release(count):
        x11.request_close(wait_for(shown_window, 5, "the window"))
        wait_for(window_hidden, 5, "the window to hide on close")
        stays(lambda: released() == count - 1, 1.0, "the view kept for a short hide")
        wait_for(lambda: released() == count, 10, "the view to be let go")
        wait_for(lambda: not webkit_processes(world), 15, "the web and network processes to end")

    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 5, "the first show")
    wait_for(lambda: loads() == 1, 10, "the page to load on the first show")
    check(webkit_processes(world), "no WebKit process with the window shown")
    close_and_wait_for_release(1)

    # A show within the release time keeps the page; the next show after it loads it afresh.
    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 5, "the show after the release")
    wait_for(lambda: loads() == 2, 5, "the page to load again")
    close_and_wait_for_release(2)

    # A callback link brings the released page back too.
    check(world.run_second_copy("orvex://auth/callback?token=abc") == 0, "callback copy")
    wait_for(shown_window, 5, "the callback to show the window")
    wait_for(lambda: loads() == 3, 5, "the page to load for the callback")
    check(app.poll() is None, "the program ended")
    tray.click("退出", wait_reply=False)
    check(app.wait(20) == 0, "quit after the releases")


def test_tray_outlives_a_missing_or_broken_web_view_module(world):
    """A copy of the program without its module (or with a broken one) says why it cannot show
    the page, and its tray goes on working."""
    watcher = world.start_tray_host()
    folder = os.path.join(world.root, "program")
    os.makedirs(folder)
    world.exe = shutil.copy(os.path.realpath(world.exe), folder)
    module = os.path.join(folder, "orvex-web-view.so")
    for case, expected in (("missing", "is missing (looked in " + module),
                           ("broken", "the web view module " + module + " cannot be loaded")):
        if case == "broken":
            with open(module, "w") as f:
                f.write("not a shared object\n")
        index = len(world.apps)
        app = world.launch("--hidden")
        tray = Tray(world, watcher, index)
        tray.click("打开 Orvex Hub")
        wait_for(lambda: expected in app_log(world, index), 5, f"the {case} module's error")
        stays(window_hidden, 0.5, f"the window hidden with a {case} module")
        check("orvex-desktop: the window cannot show its page: " in app_log(world, index),
              f"the error line: {app_log(world, index)}")
        daemon_log = os.path.join(world.desktop_home, ".orvex", "profiles", "desktop",
                                  "daemon.log")
        wait_for(lambda: os.path.exists(daemon_log) and expected in open(daemon_log).read(), 5,
                 "the error in the log")
        check(tray.menu_items(), "the tray stopped answering")
        tray.click("退出", wait_reply=False)
        check(app.wait(20) == 0, f"quit from the tray with a {case} module")
        wait_for(lambda: not world.marked_processes(), 5, "every process of the app to end")


# --- the connection road ------------------------------------------------------------------------

def test_connection_road(world):
    with driven_app(world) as app:
        app.wait_text("这台电脑还没有连接")
        app.click_button("连接这台电脑")
        app.wait_text("请在浏览器中完成连接")
        link = wait_for(lambda: next((u for u in world.opened_urls()
                                      if u.startswith(world.service_url)), None),
                        15, "the authorisation link to be opened in the browser")

        app.wait_text("这台电脑已准备好工作", timeout=45)
        for tool in ("Claude Code", "Codex"):
            check(tool in app.text(), f"the running panel does not list {tool}")
        snapshot = app.assistant("getSnapshot")["value"]
        check(snapshot["status"] == "running" and snapshot["configured"] is True and
              snapshot["providers"] == ["claude_code", "codex"], f"record {snapshot}")

        # The browser's return through the callback brings the window to the front.
        window = wait_for(shown_window, 5, "the window")
        x11.request_close(window)
        wait_for(window_hidden, 5, "the window to hide")
        check(world.run_second_copy("orvex://auth/callback?token=abc") == 0, "callback copy")
        window = wait_for(shown_window, 5, "the callback to show the window")
        app.wait_text("这台电脑已准备好工作")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        time.sleep(0.5)
        x11.screenshot(window, os.path.join(SCREENSHOTS, "e2e-running.png"))
        check(link.startswith(world.service_url), link)


def notifications_sent(server):
    return [json.loads(line) for line in server.lines()
            if line.startswith("{") and json.loads(line)["call"] == "Notify"]


def kill_worker_until_it_gives_up(world, exits=5):
    """Kills every worker the app starts until it stops restarting them (5 exits in 10 minutes)."""
    killed = []
    for _ in range(exits):
        pid = wait_for(lambda: next((p for p in worker_pids(world) if p not in killed), None), 30,
                       "the app to start a worker")
        wait_for(lambda: (worker_health() or {}).get("status") == "running", 10,
                 "the worker to answer")
        os.kill(pid, signal.SIGKILL)
        killed.append(pid)
        wait_for(lambda: not pid_alive(pid), 5, "the killed worker to go")


def test_tray_follows_the_worker_and_a_give_up_is_notified(world):
    """The tray's badge, tooltip, attention state and menu line follow the record, and change only
    when the look does; giving up on the worker is notified once, not while the window has the
    focus, and choosing the notification shows the window."""
    world.configure()
    watcher = world.start_tray_host()
    server = world.start_notification_server()
    world.launch("--hidden")
    tray = Tray(world, watcher)
    wait_for(lambda: tray_sentence(tray) == "这台电脑已准备好工作", 30, "the tray to say ready")
    props = tray.refresh()
    check(str(props["Status"]) == "Active", f"status while ready {props['Status']}")
    check(str(props["ToolTip"][2]) == "Orvex Hub", f"tooltip title {props['ToolTip'][2]}")
    check(tray.menu_layout()[0] == ("这台电脑已准备好工作", False, "standard"),
          f"the menu's status line {tray.menu_layout()}")
    ready = tray_pixmaps(tray)

    # Refreshes every 3 s republish the same record: the tray hears nothing of them.
    signals = item_signals_during(world, 7)
    check(signals == [], f"the tray changed while the state stayed: {signals}")

    # The window shown has the focus: a give-up now is for the page to say.
    tray.click("打开 Orvex Hub")
    window = wait_for(shown_window, 5, "the window")
    kill_worker_until_it_gives_up(world)
    wait_for(lambda: tray_sentence(tray) == "本地助手需要处理", 10, "the tray to ask for attention")
    props = tray.refresh()
    check(str(props["Status"]) == "NeedsAttention", f"status after the give-up {props['Status']}")
    check(tray.menu_layout()[0] == ("本地助手需要处理", False, "standard"),
          f"the menu's status line {tray.menu_layout()}")
    attention = tray_pixmaps(tray)
    check(attention[(32, 32)] != ready[(32, 32)], "the attention icon looks like the ready one")
    time.sleep(4)  # a refresh or more
    check(notifications_sent(server) == [], f"notified while the window had the focus: "
          f"{notifications_sent(server)}")

    # Hidden, the next refresh says it, once.
    x11.request_close(window)
    wait_for(window_hidden, 5, "the window to hide")
    (sent,) = wait_for(lambda: notifications_sent(server), 10, "the give-up notification")
    check(sent["app_name"] == "Orvex Hub" and sent["summary"] == "本地助手已停止自动重启" and
          sent["body"] == "本地助手在 10 分钟内意外退出了 5 次，已停止自动重启。请查看日志后重试。"
          and sent["hints"].get("desktop-entry") == "app.orvex.desktop"
          and "default" in sent["actions"] and sent["app_icon"] == "app.orvex.desktop",
          f"the give-up notification {sent}")
    stays(lambda: len(notifications_sent(server)) == 1, 4, "one notification, not one a refresh")

    # Choosing it brings the window.
    message = dbus.lowlevel.SignalMessage("/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "ActionInvoked")
    message.append(dbus.UInt32(sent["id"]), "default", signature="us")
    world.session_bus().send_message(message)
    wait_for(shown_window, 5, "the notification's default action to show the window")
    save_tray_icons({"ready": ready, "attention": attention})
    # The two looks this run passed too quickly to catch, from the same drawing code.
    tool = os.path.join(world.bin, "orvex-tray-icons")
    if os.access(tool, os.X_OK):
        themed = os.path.join(world.root, "icons")
        subprocess.run([tool, themed], check=True, timeout=30)
        save_tray_icons({name: {(size, size): png_argb(os.path.join(
            themed, "hicolor", f"{size}x{size}", "apps", f"app.orvex.desktop-{name}.png"))
            for size in (16, 32)} for name in ("busy", "idle")})


def item_signals_during(world, seconds):
    """The tray item signals (NewIcon, NewToolTip, NewStatus...) seen on the bus for a while."""
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", world.bus_address,
         "type='signal',interface='org.kde.StatusNotifierItem'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    monitor.terminate()
    out = monitor.communicate(timeout=5)[0]
    return [line.split("member=")[1].split()[0] for line in out.splitlines()
            if "member=" in line and "interface=org.kde.StatusNotifierItem" in line]


def save_tray_icons(looks):
    """The tray's pictures at 16 and 32 px on a light and a dark panel, for people to look at."""
    os.makedirs(SCREENSHOTS, exist_ok=True)
    for name, pixmaps in looks.items():
        for size in (16, 32):
            argb = pixmaps[(size, size)]
            rgba = b"".join(bytes((argb[i + 1], argb[i + 2], argb[i + 3], argb[i]))
                            for i in range(0, len(argb), 4))
            for panel, colour in (("light", "#f2f2f2"), ("dark", "#202124")):
                out = os.path.join(SCREENSHOTS, f"tray-{name}-{size}-{panel}.png")
                subprocess.run(["convert", "-size", f"{size + 8}x{size + 8}", f"xc:{colour}",
                                "(", "-size", f"{size}x{size}", "-depth", "8", "rgba:-", ")",
                                "-gravity", "center", "-composite", "-scale", "400%", out],
                               input=rgba, check=True, timeout=30)


def test_the_language_follows_the_locale(world):
    """With an English locale the tray menu, its status line and the page are English; with the C
    locale they are Chinese, the app's own language."""
    world.configure()
    watcher = world.start_tray_host()
    for number, (lang, menu, ready) in enumerate([
            ("C", ["打开 Orvex Hub", "退出"], "这台电脑已准备好工作"),
            ("en_US.UTF-8", ["Open Orvex Hub", "Quit"], "This computer is ready to work")]):
        app = world.launch("--hidden", LANG=lang)
        tray = Tray(world, watcher, number=number)
        check([label for label, _, kind in tray.menu_layout() if kind != "separator"][1:] == menu,
              f"LANG={lang}: tray menu {tray.menu_layout()}")
        wait_for(lambda: tray_sentence(tray) == ready, 30, f"LANG={lang}: the tray to say {ready!r}")
        app.terminate()
        app.wait(10)
        wait_for(lambda: not port_open(HEALTH_PORT), 10, "the worker to end with the app")
    env = dict(world.driver_env(), LANG="en_US.UTF-8")
    with driven_app(world, env=env) as app:
        app.wait_text("This computer is ready to work", timeout=30)
        check("Open the web workbench" in app.text(), f"the page is not English: {app.text()!r}")
        os.makedirs(SCREENSHOTS, exist_ok=True)
        time.sleep(0.5)
        x11.screenshot(wait_for(shown_window, 5, "the window"),
                       os.path.join(SCREENSHOTS, "e2e-running-en.png"))


def accessibility_tree(world, name="orvex-desktop"):
    out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                           "atspi_tree.py"), name],
                         env=world.env, capture_output=True, text=True, timeout=60)
    return out.stdout


def test_a_screen_reader_finds_the_window_its_heading_and_every_button(world):
    """The app's accessibility tree as a screen reader reads it over AT-SPI, with the page from
    the real web process: the window, the status heading with its sentence, and the buttons by
    role and name, in both languages. Both trees go to the artefacts."""
    world.configure()
    cases = [
        # The buttons a reader meets with the more actions closed, and the summary that opens them.
        ("C.UTF-8", "这台电脑已准备好工作",
         ["push button: 本地助手已在线", "push button: 打开网页工作台", ": 更多操作"]),
        ("en_US.UTF-8", "This computer is ready to work",
         ["push button: The local assistant is online", "push button: Open the web workbench",
          ": More actions"]),
    ]
    for lang, heading, buttons in cases:
        # The accessibility bus is on for this app alone (the world turns it off).
        app = world.launch(LANG=lang, NO_AT_BRIDGE="0", GTK_A11Y="", WEBKIT_A11Y="1")
        tree = wait_for(lambda: (lambda t: t if f"heading: {heading}" in t else None)(
            accessibility_tree(world)), 45, f"LANG={lang}: the heading {heading!r} over AT-SPI")
        lines = [line.strip() for line in tree.splitlines()]
        check("frame: Orvex Hub" in lines, f"no window 'Orvex Hub' in {tree[:2000]}")
        for button in buttons:
            check(any(line.endswith(button) for line in lines),
                  f"LANG={lang}: no {button!r} in the tree:\n{tree}")
        os.makedirs(os.path.join(REPO, "artifacts"), exist_ok=True)
        named = "en" if lang.startswith("en") else "zh"
        with open(os.path.join(REPO, "artifacts", f"atspi-tree-{named}.txt"), "w") as f:
            f.write(tree)
        app.terminate()
        app.wait(10)
        wait_for(lambda: not port_open(HEALTH_PORT), 10, "the worker to end with the app")


def test_a_killed_worker_is_brought_back(world):
    """The worker dies under the running app: the app says so in its log and starts a new one on
    its own, and the page comes back to "ready" without anyone pressing anything."""
    world.configure()
    with driven_app(world) as app:
        app.wait_text("这台电脑已准备好工作", timeout=30)
        (first,) = wait_for(lambda: worker_pids(world) or None, 10, "the worker process")
        os.kill(first, signal.SIGKILL)
        killed = time.monotonic()
        wait_for(lambda: (worker_health() or {}).get("status") == "running" and
                 [pid for pid in worker_pids(world) if pid != first], 5,
                 "a new worker to answer within 5 s of the kill")
        back = time.monotonic() - killed
        app.wait_text("这台电脑已准备好工作", timeout=5)
        print(f"killed worker answering again after {back:.2f} s")
        log_path = os.path.join(os.path.dirname(world.profile_path()), "daemon.log")
        with open(log_path, errors="replace") as f:
            log = f.read()
        check("[Orvex Hub] 本地助手意外退出（被信号 SIGKILL 结束），1 秒后重新启动。" in log,
              f"the log does not say why the worker went: {log[-2000:]}")


# --- the installed package ----------------------------------------------------------------------

def test_installed_entry_hands_links_over(world):
    """The package's desktop entry is the system's handler of orvex:// links."""
    handler = subprocess.run(["gio", "mime", "x-scheme-handler/orvex"], env=world.env,
                             capture_output=True, text=True, timeout=15).stdout
    check("app.orvex.desktop.desktop" in handler, f"orvex:// handlers: {handler!r}")
    with driven_app(world) as app:
        window = wait_for(shown_window, 15, "the window to be shown")
        check_system_link_shows_window(world, app, window, "from-the-package")


ALL = [
    test_window_page_and_content_policy,
    test_bridge_drops_malformed_messages_and_refuses_other_commands,
    test_close_hides_and_callback_launch_shows,
    test_hidden_start_tray_and_quit_stop_the_worker,
    test_tray_registers_when_its_bus_connection_comes_late,
    test_status_icon_stands_in_without_a_tray_host,
    test_tray_item_comes_to_a_late_watcher_and_answers_clicks,
    test_a_launch_is_the_way_back_where_no_tray_shows_the_icon,
    test_refuses_a_runtime_folder_it_does_not_own,
    test_sigterm_and_sighup_end_the_app_and_kill_the_worker,
    test_lost_display_ends_the_app_and_kills_the_worker,
    test_a_stopped_first_copy_does_not_freeze_later_launches,
    test_sigterm_ends_the_app_with_a_fifo_in_place_of_its_log,
    test_workbench_logs_diagnostics_and_login_item,
    test_open_logs_waits_neither_for_the_file_manager_nor_for_a_fifo_log,
    test_page_comes_back_after_a_crash_loop,
    test_hidden_start_loads_the_page_on_the_first_show,
    test_long_hide_lets_the_view_go_and_shows_bring_it_back,
    test_tray_outlives_a_missing_or_broken_web_view_module,
    test_connection_road,
    test_a_killed_worker_is_brought_back,
    test_tray_follows_the_worker_and_a_give_up_is_notified,
    test_the_language_follows_the_locale,
    test_a_screen_reader_finds_the_window_its_heading_and_every_button,
]

# Against a program installed from the package (e2e/run --app): the road a user takes, the link
# handler of the installed entry, a login item that names the program by its link on PATH, and the
# web-view module found beside the installed program.
INSTALLED = [
    test_installed_entry_hands_links_over,
    test_hidden_start_loads_the_page_on_the_first_show,
    test_connection_road,
    test_workbench_logs_diagnostics_and_login_item,
]
