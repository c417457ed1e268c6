"""The real program on the desktops people run (desktops.py): its window as the compositor sees
it, its tray item as the desktop's own StatusNotifier host uses it, and the ways back to the
window: the tray, a launcher, a link, each with the focus a launcher's activation token grants.
Each run starts its desktop once; every test gets a fresh World on it."""

import os
import signal
import subprocess
import time

import dbus

import tests
import x11
from app_driver import Tray
from harness import Helper, check, stays, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SCREENSHOTS = tests.SCREENSHOTS
CALLBACK = "orvex://auth/callback?token=from-the-browser"
MENU = ["打开 Orvex Hub", "退出"]
# The menu as the extension draws it for a computer not yet connected: the status line first.
MENU_UNCONFIGURED = ["这台电脑还没有连接", *MENU]


def uses_desktop_bus(test):
    """The test's program shares the desktop's session bus, where the desktop's tray host is."""
    test.desktop_bus = True
    return test


def screenshot(world, what):
    os.makedirs(SCREENSHOTS, exist_ok=True)
    time.sleep(1.0)  # the last frame drawn
    path = os.path.join(SCREENSHOTS, f"{world.desktop.name}-{what}.png")
    world.desktop.screenshot(path)
    check(os.path.getsize(path) > 0, f"empty screenshot {path}")


def launch(world):
    """Starts the program and waits for its page to be drawn (for the screenshots)."""
    app = world.launch(ORVEX_TRACE_STARTUP="1")
    log = os.path.join(world.logs, f"app-{len(world.apps) - 1}.log")

    def page_loaded():
        with open(log, errors="replace") as f:
            return "orvex-trace page-loaded " in f.read()
    wait_for(page_loaded, 20, "the page to load")
    return app


def is_menu(window):
    """The small window of the tray menu, where a host asks the item to show its menu itself; the
    main window is far taller than its two items."""
    return window["rect"][3] < 200


def our_window(world, focused=None):
    """The program's main window if the desktop shows it (and, if asked, with or without focus)."""
    windows = [w for w in world.desktop.windows() if not is_menu(w)]
    check(len(windows) <= 1, f"more than one window of the program: {windows}")
    if windows and (focused is None or windows[0]["focused"] == focused):
        return windows[0]
    return None


def menu_window(world):
    return next((w for w in world.desktop.windows() if is_menu(w)), None)


def window_gone(world):
    return our_window(world) is None


def close_window(world, app):
    world.desktop.close_window()
    wait_for(lambda: window_gone(world), 5, "the window to hide on close")
    stays(lambda: app.poll() is None, 0.5, "the program after close")


def registered_item(world, app):
    """Our program's item as the desktop's StatusNotifierWatcher lists it."""
    bus = world.session_bus()
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

    def find():
        for entry in world.desktop.watcher_items() or []:
            # "name/path" (the freedesktop form) or "name@/path" (GNOME's extension)
            service, slash, path = entry.replace("@/", "/", 1).partition("/")
            try:
                pid = daemon.GetConnectionUnixProcessID(service,
                                                        dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue
            if pid == app.pid:
                world.desktop.note_callers()  # names the program in the log of tray calls
                return Tray(world, name=service, path=slash + path if slash else
                            "/StatusNotifierItem")
        return None
    return wait_for(find, 15, "the program's item in the desktop's StatusNotifierWatcher")


def other_window(world):
    """Another program's window, focused, over ours."""
    other = Helper(["/usr/bin/python3", os.path.join(HERE, "other_window.py"),
                    "orvex-other"], world.env, os.path.join(world.logs, "other-window.log"))
    world.helpers.append(other)
    wait_for(lambda: any(w["focused"] for w in world.desktop.windows("orvex-other")), 15,
             "the other program's window to have the focus")
    wait_for(lambda: our_window(world, focused=False), 5, "our window to lose the focus")
    return other


def check_no_status_icon_critical(world):
    """GtkStatusIcon, the X11 stand-in, has no place on Wayland: it complains there."""
    for index in range(len(world.apps)):
        with open(os.path.join(world.logs, f"app-{index}.log"), errors="replace") as f:
            text = f.read()
        check("Gtk-CRITICAL" not in text, f"app-{index} printed {text!r}")


# --- GNOME Shell with the AppIndicator extension ------------------------------------------------

class Panel:
    """Our button in GNOME's top bar, made by the AppIndicator extension, clicked through Eval."""

    FIND = ("const button = Object.values(Main.panel.statusArea).find("
            "b => b._indicator && b._indicator.id === 'orvex-main');\n")

    def __init__(self, desktop):
        self.desktop = desktop
        wait_for(lambda: desktop.eval(self.FIND + "!!button && button.visible"), 15,
                 "the AppIndicator extension to show our button in the top bar")

    def menu_labels(self):
        return self.desktop.eval(self.FIND + """
            button.menu._getMenuItems().filter(i => i.visible && i.label)
                .map(i => i.label.text)""")

    def open_menu(self):
        self.desktop.eval(self.FIND + "button.menu.open(); true")
        return wait_for(lambda: self.menu_labels()[-2:] == MENU and self.menu_labels(), 5,
                        f"the extension's menu to show {MENU}")

    def choose(self, label):
        """A click on a menu item: the extension sends the item's "clicked" event to the app."""
        self.desktop.eval(self.FIND + f"""
            const Clutter = imports.gi.Clutter;
            const event = Clutter.Event.new(Clutter.EventType.BUTTON_RELEASE);
            event.set_time(global.display.get_current_time_roundtrip());
            button.menu._getMenuItems().find(i => i.label && i.label.text === {label!r})
                .activate(event);
            true""")

    def activate(self):
        """What a (double) left click on the icon does in the extension: Activate, with a token."""
        self.desktop.eval(self.FIND + """
            button._indicator.open(0, 0, global.display.get_current_time_roundtrip()); true""")


@uses_desktop_bus
def test_gnome_tray_menu_and_left_click_show_the_window(world):
    app = launch(world)
    window = wait_for(lambda: our_window(world), 15, "the window to be shown")
    check(window["title"] == "Orvex Hub", f"window {window}")
    check(window["csd"], f"the window draws no title bar of its own on Wayland: {window}")
    tray = registered_item(world, app)
    check(str(tray.properties["Id"]) == "orvex-main", f"tray id {tray.properties['Id']}")
    panel = Panel(world.desktop)
    screenshot(world, "window-and-tray")

    close_window(world, app)
    check([label for label in panel.open_menu() if label] == MENU_UNCONFIGURED,
          f"menu {panel.menu_labels()}")
    screenshot(world, "tray-menu")
    panel.choose("打开 Orvex Hub")
    wait_for(lambda: our_window(world, focused=True), 5, "the menu's open item to show the window")

    for how, activate in [("the panel", panel.activate),
                          ("a host's direct call",
                           lambda: tray.call("Activate", dbus.Int32(0), dbus.Int32(0)))]:
        close_window(world, app)
        activate()
        wait_for(lambda: our_window(world, focused=True), 5,
                 f"a left click through {how} to show the window")

    panel.open_menu()
    panel.choose("退出")
    try:
        status = app.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"quit from the panel's menu ended the program with {status}")
    wait_for(lambda: not world.desktop.eval(
        "Object.keys(Main.panel.statusArea).some(k => k.startsWith('appindicator'))"), 10,
        "our button to leave the top bar")
    check_no_status_icon_critical(world)


@uses_desktop_bus
def test_second_copy_brings_the_window_over_another(world):
    """A callback link opened while another program has the focus: the link's launch comes with
    the launcher's activation token, which the running copy needs to take the focus."""
    app = launch(world)
    wait_for(lambda: our_window(world), 15, "the window to be shown")
    other_window(world)
    token = world.desktop.activation_token()
    status = world.run_second_copy(CALLBACK, XDG_ACTIVATION_TOKEN=token)
    check(status == 0, f"the callback copy ended with {status}")
    wait_for(lambda: our_window(world, focused=True), 5,
             "the callback copy's token to give our window the focus")
    others = world.desktop.windows("orvex-other")
    check(others and not others[0]["focused"], f"the other window {others}")
    screenshot(world, "window-over-another")
    check(app.poll() is None, "the first copy ended")


# --- GNOME Shell without any tray host ----------------------------------------------------------

@uses_desktop_bus
def test_without_a_tray_a_launcher_start_shows_the_window(world):
    check(world.desktop.watcher_items() is None, "a StatusNotifierWatcher on a desktop without one")
    app = launch(world)
    window = wait_for(lambda: our_window(world), 15, "the window to be shown")
    check(window["title"] == "Orvex Hub" and window["csd"], f"window {window}")
    screenshot(world, "window")
    close_window(world, app)

    # A login item or a script starts the program with --hidden: that must stay out of sight.
    check(world.run_second_copy("--hidden") == 0, "the --hidden copy did not hand over")
    stays(lambda: window_gone(world), 1.0, "the window hidden after a --hidden copy")

    # The app grid starts the program again, with its token: the only way back here.
    token = world.desktop.activation_token()
    check(world.run_second_copy(XDG_ACTIVATION_TOKEN=token) == 0,
          "the launcher's copy did not hand over")
    wait_for(lambda: our_window(world, focused=True), 5, "the launcher's start to show the window")
    check(app.poll() is None, "the first copy ended")
    check_no_status_icon_critical(world)


# --- sway with swaybar --------------------------------------------------------------------------

def choose_in_menu_window(world, icon, index):
    """A right click on the icon, then a click on item `index` of the menu window it opens: three
    rows of one height (the status line, then the two items) around a thin separator."""
    world.desktop.click(*icon, "right")
    menu = wait_for(lambda: menu_window(world), 5, "a right click to open the menu")
    x, y, width, height = menu["rect"]
    world.desktop.click(x + width // 2, y + height * (2 * (index + 1) + 1) // 6)


@uses_desktop_bus
def test_sway_tray_clicks_and_token_focus(world):
    app = launch(world)
    window = wait_for(lambda: our_window(world), 15, "the window to be shown")
    check(window["title"] == "Orvex Hub", f"window {window}")
    tray = registered_item(world, app)
    check(str(tray.properties["Id"]) == "orvex-main", f"tray id {tray.properties['Id']}")
    # swaybar draws only what the item sends itself: it looks up no icon theme of ours.
    check(len(tray.properties.get("IconPixmap", [])) > 0, "the item sends no icon pixmaps")
    screenshot(world, "window-and-tray")

    # Clicks on the icon in swaybar, with a pointer as a mouse would: swaybar calls the item's
    # Activate (left), SecondaryActivate (middle) and ContextMenu (right), and draws no menu.
    icon = world.desktop.tray_icon_position()
    close_window(world, app)
    world.desktop.click(*icon, "left")
    wait_for(lambda: our_window(world, focused=True), 5, "a left click in swaybar to show it")
    close_window(world, app)
    world.desktop.click(*icon, "middle")
    stays(lambda: window_gone(world) and not menu_window(world), 0.7,
          "nothing shown after a middle click")
    choose_in_menu_window(world, icon, 0)  # "打开 Orvex Hub"
    wait_for(lambda: our_window(world, focused=True), 5, "the menu's open item to show it")
    wait_for(lambda: not menu_window(world), 5, "the menu to close after a choice")

    # Behind another window, a callback copy with the launcher's token takes the focus; sway
    # refuses to activate a window without a token it issued.
    other_window(world)
    token = world.desktop.activation_token()
    check(world.run_second_copy(CALLBACK, XDG_ACTIVATION_TOKEN=token) == 0, "the callback copy")
    wait_for(lambda: our_window(world, focused=True), 5,
             "the callback copy's token to give our window the focus")
    screenshot(world, "window-over-another")

    # The bar ends (a crash, a restart of the bar) and sway starts a new one: the item registers
    # with the new watcher, and in between no X11 status icon is tried on Wayland.
    daemon = world.session_bus().get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    bar = daemon.GetConnectionUnixProcessID("org.kde.StatusNotifierWatcher",
                                            dbus_interface="org.freedesktop.DBus")
    os.kill(bar, signal.SIGTERM)
    wait_for(lambda: world.desktop.watcher_items() is None, 5, "swaybar to end")
    time.sleep(0.5)
    world.desktop.swaymsg("reload")
    registered_item(world, app)
    check_no_status_icon_critical(world)

    # The new bar's right click, then the menu's quit item, end the program.
    time.sleep(0.5)  # the new bar has drawn the icon
    choose_in_menu_window(world, world.desktop.tray_icon_position(), 1)  # "退出"
    try:
        status = app.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"quit from the menu ended the program with {status}")


# --- GNOME Shell on X11 -------------------------------------------------------------------------

@uses_desktop_bus
def test_gnome_x11_window_and_tray(world):
    """On X11 the extension is the tray host too; the window is a plain X11 window."""
    app = launch(world)
    window = wait_for(tests.shown_window, 15, "the window to be shown")
    check(window.name == "Orvex Hub", f"window {window}")
    tray = registered_item(world, app)
    panel = Panel(world.desktop)
    screenshot(world, "window-and-tray")
    x11.request_close(window)
    wait_for(tests.window_hidden, 5, "the window to hide on close")
    panel.activate()
    wait_for(tests.shown_window, 5, "a left click in the panel to show the window")
    check([label for label in panel.open_menu() if label] == MENU_UNCONFIGURED,
          f"menu {panel.menu_labels()}")
    check(str(tray.properties["Id"]) == "orvex-main", f"tray id {tray.properties['Id']}")


@uses_desktop_bus
def test_gnome_x11_give_up_banner_and_attention_icon(world):
    """GNOME Shell's own notification server shows the give-up; the panel shows the attention
    icon. Both are screenshots for people to look at."""
    world.configure()
    app = launch(world)
    window = wait_for(tests.shown_window, 15, "the window to be shown")
    tray = registered_item(world, app)
    Panel(world.desktop)
    x11.request_close(window)
    wait_for(tests.window_hidden, 5, "the window to hide on close")
    calls = os.path.join(world.logs, "notifications.txt")
    monitor = Helper(["dbus-monitor", "--address", world.bus_address,
                      "type='method_call',interface='org.freedesktop.Notifications'"],
                     world.env, calls)
    world.helpers.append(monitor)
    tests.kill_worker_until_it_gives_up(world)
    wait_for(lambda: tests.tray_sentence(tray) == "本地助手需要处理", 10,
             "the tray to ask for attention")
    # The banner comes with the next refresh (3 s) and stays a few seconds.
    wait_for(lambda: any("本地助手已停止自动重启" in line for line in monitor.lines()), 10,
             "the give-up notification to go to GNOME Shell's notification server")
    time.sleep(0.5)
    screenshot(world, "give-up-banner-and-attention-icon")


@uses_desktop_bus
def test_sway_attention_icon(world):
    """swaybar draws the attention icon from the item's pixmaps."""
    world.configure()
    app = launch(world)
    wait_for(lambda: our_window(world), 15, "the window to be shown")
    tray = registered_item(world, app)
    close_window(world, app)
    tests.kill_worker_until_it_gives_up(world)
    wait_for(lambda: tests.tray_sentence(tray) == "本地助手需要处理", 10,
             "the tray to ask for attention")
    check(str(tray.refresh()["Status"]) == "NeedsAttention", "the item does not ask for attention")
    screenshot(world, "attention-icon")


# Tests of the Xvfb run that do not apply on a desktop, with the reason.
SKIPPED_ON_GNOME_X11 = {
    "test_lost_display_ends_the_app_and_kills_the_worker":
        "starts an X server of its own to take it away; no desktop is involved",
    "test_a_launch_is_the_way_back_where_no_tray_shows_the_icon":
        "the AppIndicator extension is an X11 system tray here too, where the status icon shows:"
        " a plain launch rightly shows nothing (gnome-wayland-bare checks the way back)",
}

RUNS = {
    "gnome-x11": [*tests.ALL, test_gnome_x11_window_and_tray,
                  test_gnome_x11_give_up_banner_and_attention_icon],
    "gnome-wayland": [test_gnome_tray_menu_and_left_click_show_the_window,
                      test_second_copy_brings_the_window_over_another],
    "gnome-wayland-bare": [test_without_a_tray_a_launcher_start_shows_the_window],
    "sway": [test_sway_tray_clicks_and_token_focus, test_sway_attention_icon],
}
SKIPPED = {"gnome-x11": SKIPPED_ON_GNOME_X11}
