"""The installed package upgraded and removed under a running copy, from a signed APT repository
reached as file:// (packaging/test-package makes it, with a throwaway key, and three releases of
the package that add it as their APT source). Run by e2e/run with --app and --upgrades FIXTURE,
where FIXTURE is a JSON file: {"repo", "dist", "releases": [A, B, C], "gnupghome", "key",
"apt_state"}. Installs into the system: root only."""

import json
import os
import shutil
import subprocess
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

import x11  # noqa: E402
from app_driver import Tray, driven_app  # noqa: E402
from harness import check, pid_alive, stays, wait_for, worker_health  # noqa: E402
from tests import REPO, shown_window, web_processes, window_hidden  # noqa: E402

PACKAGE = "orvex-hub"
PRIVATE = f"/usr/lib/{PACKAGE}"
PROGRAM = f"{PRIVATE}/orvex-desktop"
WORKER = f"{PRIVATE}/orvex-worker-sidecar"
SOURCES = f"/etc/apt/sources.list.d/{PACKAGE}.sources"


def fixture():
    with open(os.environ["ORVEX_TEST_UPGRADES"]) as f:
        return json.load(f)


def version_of(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, capture_output=True,
                          text=True).stdout.strip()


def publish(fix, count):
    """The repository holds the first `count` releases."""
    shutil.rmtree(fix["dist"], ignore_errors=True)
    os.makedirs(fix["dist"])
    for deb in fix["releases"][:count]:
        shutil.copy(deb, fix["dist"])
    subprocess.run([os.path.join(REPO, "packaging", "build-repo"), fix["dist"], fix["repo"]],
                   check=True, capture_output=True, timeout=120,
                   env=dict(os.environ, GNUPGHOME=fix["gnupghome"], ORVEX_REPO_KEY=fix["key"]))


def apt_get(fix, sources, *args):
    """apt-get with only the package's repository as source, and lists of its own: the machine's
    other sources and lists stay as they are."""
    state = fix["apt_state"]
    for folder in ("lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(state, folder), exist_ok=True)
    options = ["-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/nonexistent",
               "-o", f"Dir::State::Lists={state}/lists", "-o", f"Dir::Cache={state}/cache",
               "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
    run = subprocess.run(["apt-get", *options, *args], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    check(run.returncode == 0, f"apt-get {' '.join(args)}: {run.stdout[-2000:]}{run.stderr[-2000:]}")


def install_from_repository(fix, count):
    """Installs the newest of the first `count` releases the way README tells a user to add the
    repository by hand: its key and a deb822 source naming it."""
    publish(fix, count)
    bootstrap = os.path.join(fix["apt_state"], f"{PACKAGE}.sources")
    with open(bootstrap, "w") as f:
        f.write(f"Types: deb\nURIs: file://{fix['repo']}\nSuites: stable\nComponents: main\n"
                f"Signed-By: {fix['repo']}/orvex-hub-archive-keyring.gpg\n")
    apt_get(fix, bootstrap, "update")
    apt_get(fix, bootstrap, "install", "--no-install-recommends", PACKAGE)
    check(os.path.isfile(SOURCES), f"the package added no APT source {SOURCES}")


def upgrade_to(fix, count):
    """Publishes a new release and upgrades with the source the package installed; answers the
    moment apt-get upgrade ended."""
    publish(fix, count)
    apt_get(fix, SOURCES, "update")
    apt_get(fix, SOURCES, "upgrade")
    ended = time.monotonic()
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE], capture_output=True,
                               text=True).stdout
    check(installed == version_of(fix["releases"][count - 1]),
          f"apt upgrade installed {installed!r}")
    return ended


def login_item_started(entry):
    """Whether a desktop would start the login item `entry` (GLib reads it as GNOME's session
    does, and refuses an entry whose TryExec names no program)."""
    try:
        return Gio.DesktopAppInfo.new_from_filename(entry) is not None
    except TypeError:  # the constructor answered nothing
        return False


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def runs_installed_file(pid, path):
    """The process runs the file installed at `path` now (not one it replaced)."""
    try:
        return (exe_of(pid) == path and
                os.stat(f"/proc/{pid}/exe").st_ino == os.stat(path).st_ino)
    except OSError:
        return False


def workers(world):
    return [pid for pid in world.marked_processes()
            if os.path.basename(exe_of(pid)).startswith("orvex-worker-sidecar")]


def daemon_log(world):
    path = os.path.join(world.desktop_home, ".orvex", "profiles", "desktop", "daemon.log")
    with open(path, errors="replace") as f:
        return f.read()


def wait_moved(world, pid, since, version, what):
    """The copy `pid` and a worker of its own run the installed files; answers the seconds from
    `since` to the new worker answering."""
    wait_for(lambda: runs_installed_file(pid, PROGRAM), 30, f"the app to run the new release {what}")
    new_worker = wait_for(lambda: [w for w in workers(world) if runs_installed_file(w, WORKER)]
                          and (worker_health() or {}).get("status") == "running", 30,
                          f"a worker of the new release to answer {what}")
    moved = time.monotonic() - since
    check(new_worker and all(runs_installed_file(w, WORKER) for w in workers(world)),
          f"a worker of the old release still runs: {[exe_of(w) for w in workers(world)]}")
    log = daemon_log(world)
    check(f"[Orvex Hub] 已更新到 {version}，正在重新启动。" in log, f"no line of the move in the log: "
          f"{log[-1500:]}")
    return moved


def test_an_upgrade_moves_a_hidden_copy_to_the_new_release(world):
    fix = fixture()
    install_from_repository(fix, 1)
    world.configure()
    watcher = world.start_tray_host()
    app = world.launch("--hidden")
    Tray(world, watcher)
    wait_for(lambda: (worker_health() or {}).get("status") == "running", 30, "the worker of A")
    check(runs_installed_file(app.pid, PROGRAM), f"the app runs {exe_of(app.pid)}")

    ended = upgrade_to(fix, 2)
    moved = wait_moved(world, app.pid, ended, version_of(fix["releases"][1]), "after the upgrade")
    print(f"end of apt-get upgrade to the new release's worker answering: {moved:.1f} s")
    check(app.poll() is None, "the app ended instead of moving")

    # The new copy's tray item opens the window with its page.
    tray = Tray(world, watcher, number=1)
    stays(window_hidden, 1.0, "the window hidden after the move")
    tray.click("打开 Orvex Hub")
    wait_for(shown_window, 15, "the new release's tray to open the window")
    wait_for(lambda: web_processes(app), 15, "the page's web process")
    with open(os.path.join(world.logs, "app-0.log"), errors="replace") as f:
        output = f.read()
    check("cannot" not in output, f"the new release complained: {output[-1500:]}")


def test_an_upgrade_waits_for_the_window_and_a_removal_ends_the_app(world):
    fix = fixture()
    install_from_repository(fix, 2)
    world.configure()
    autostart = os.path.join(world.config, "autostart")
    with driven_app(world) as app:
        app.wait_text("这台电脑已准备好工作", timeout=30)
        result = app.assistant("setAutoLaunch", True)
        check(result["ok"] and result["value"]["autoLaunch"] is True, f"set_auto_launch: {result}")
        (entry,) = [os.path.join(autostart, name) for name in os.listdir(autostart)]
        check(login_item_started(entry), "the login item is refused while the program is installed")
        window = wait_for(shown_window, 15, "the window")
        (old_worker,) = wait_for(lambda: workers(world), 10, "the worker")

        # Shown: the copy stays on the release it started from.
        ended = upgrade_to(fix, 3)
        stays(lambda: "(deleted)" in exe_of(app.pid) and pid_alive(old_worker), 8.0,
              "the old release while the window is shown")
        x11.request_close(window)
        wait_for(window_hidden, 5, "the window to hide on close")
        hidden = time.monotonic()
        moved = wait_moved(world, app.pid, hidden, version_of(fix["releases"][2]),
                           "once the window was hidden")
        print(f"window hidden {hidden - ended:.1f} s after the upgrade; new worker answering "
              f"{moved:.1f} s later")

        # Removed under the running copy: the app and its worker end.
        removed_at = time.monotonic()
        apt_get(fix, SOURCES, "remove", PACKAGE)
        wait_for(lambda: not pid_alive(app.pid), 30, "the app to end after the removal")
        wait_for(lambda: not workers(world), 5, "the worker to end with the app")
        print(f"removal to the app's end: {time.monotonic() - removed_at:.1f} s")
        check(not os.path.exists(PROGRAM), "the program is still installed")
        check(not login_item_started(entry),
              "a desktop would still try to start the removed program at login")


UPGRADES = [
    test_an_upgrade_moves_a_hidden_copy_to_the_new_release,
    test_an_upgrade_waits_for_the_window_and_a_removal_ends_the_app,
]
