#!/usr/bin/python3
"""Start-up, memory and idle CPU of orvex-desktop against the floor (orvex-startup-floor: the
same page in a bare WebKitGTK window), in one run on a private screen and network.

usage: bench/startup/measure.py BUILD_DIR [--unconfigured]   (bench/startup/run.sh calls it)
With --unconfigured the app runs without a profile, and so without a worker.

- start-up: exec to the page's first finished load, as each program reports it on the monotonic
  clock; median of several alternating launches after one warm-up launch of each;
- shows of a copy started hidden: the tray's "open" to the window mapped, the first time (the page
  loads, then the window maps) and again after a close (the page is alive); median of several;
- memory: PSS of the UI process and of its web and network processes after 30 s idle, the app
  with a healthy worker (a profile set up against the stand-in workspace service); hidden in the
  tray from the start, and again once a shown window was closed for longer than the release time
  (shortened here through ORVEX_DESKTOP_RELEASE_VIEW_AFTER_MS);
- CPU: idle CPU of the UI, web and worker processes over 60 s, in % of one core.
Targets: start-up within 1.15x of the floor, UI PSS within 1.2x of the floor's, idle CPU of the
whole app under 0.3 % of one core; hidden in the tray the whole app within 60 MB, within 95 MB
after a release; a first show within 1.2x of the floor's start-up, a later one within 50 ms."""

import os
import select
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "e2e"))

ROUNDS = 5
IDLE_BEFORE_MEMORY_S = 30
CPU_WINDOW_S = 60
RELEASE_AFTER_MS = 3000
OPEN_ITEM = "打开 Orvex Hub"


def read_trace(process, timeout=30):
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            line += chunk
            for text in line.decode(errors="replace").splitlines():
                if text.startswith("orvex-trace page-loaded "):
                    return float(text.split()[-1])
    raise RuntimeError(f"{process.args[0]} reported no page load")


class Trace:
    """The "orvex-trace KIND MS" lines a program prints, read from its standard output."""

    def __init__(self, process):
        self.process = process
        self.seen = []  # (kind, ms)
        self.pending = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            return
        chunk = os.read(self.process.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError(f"{self.process.args[0]} ended")
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            parts = line.decode(errors="replace").split()
            if len(parts) == 3 and parts[0] == "orvex-trace":
                self.seen.append((parts[1], float(parts[2])))

    def wait(self, kind, number, timeout=30):
        """The time of the `number`-th (from 1) line of `kind`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [ms for k, ms in self.seen if k == kind]
            if len(found) >= number:
                return found[number - 1]
            self._read(0.1)
        raise RuntimeError(f"{self.process.args[0]} reported no {kind} #{number}")


def close_window():
    import x11
    from harness import wait_for
    x11.request_close(wait_for(lambda: x11.main_window(), 5, "the window"))
    wait_for(lambda: not x11.is_viewable(x11.main_window()), 5, "the window to hide")


def show_times(argv, env, world, watcher, launches):
    """Tray "open" to window mapped (ms) of a copy started hidden: the first show, and a show after
    a close while the page is alive."""
    from app_driver import Tray
    process = launch(argv + ["--hidden"], env)
    trace = Trace(process)
    tray = Tray(world, watcher, launches)
    time.sleep(1.0)  # the start-up settles: the worker starts, the tray gets its menu
    clicked = time.monotonic() * 1000.0
    tray.click(OPEN_ITEM)
    first = trace.wait("window-mapped", 1) - clicked
    time.sleep(1.0)
    close_window()
    time.sleep(0.5)
    clicked = time.monotonic() * 1000.0
    tray.click(OPEN_ITEM)
    later = trace.wait("window-mapped", 2) - clicked
    stop(process, world)
    return first, later


def released_memory(argv, env, world, watcher, launches):
    """PSS by role after the window was shown, closed past the release time, and left idle."""
    from app_driver import Tray
    process = launch(argv + ["--hidden"], dict(env, ORVEX_DESKTOP_RELEASE_VIEW_AFTER_MS=str(
        RELEASE_AFTER_MS)))
    trace = Trace(process)
    tray = Tray(world, watcher, launches)
    time.sleep(1.0)
    tray.click(OPEN_ITEM)
    trace.wait("window-mapped", 1)
    time.sleep(2.0)
    close_window()
    trace.wait("view-released", 1, timeout=RELEASE_AFTER_MS / 1000 + 10)
    from harness import wait_for
    wait_for(lambda: set(roles(process.pid)) <= {"ui", "worker"}, 15,
             "the web and network processes to end")
    time.sleep(IDLE_BEFORE_MEMORY_S)
    memory = {role: pss_mb(pid) for role, pid in roles(process.pid).items()}
    stop(process, world)
    return memory


def launch(argv, env):
    return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def stop(process, world=None):
    process.send_signal(signal.SIGTERM)
    process.wait(20)
    if world is not None:
        from harness import wait_for
        wait_for(lambda: not world.marked_processes(), 10, "the app's processes to end")


def startup_ms(argv, env, world=None):
    started = time.monotonic() * 1000.0
    process = launch(argv, env)
    loaded = read_trace(process)
    stop(process, world)
    return loaded - started


def descendants(pid):
    from harness import children_of
    found, queue = [], [pid]
    while queue:
        for child in children_of(queue.pop()):
            found.append(child)
            queue.append(child)
    return found


def process_name(pid):
    try:
        return os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
    except OSError:
        return "?"


def pss_mb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def cpu_seconds(pid):
    """CPU time of every thread of `pid` so far, from the scheduler's nanosecond counters (the
    100 Hz tick counts of /proc/PID/stat are too coarse for a fraction of a percent)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total / 1e9


def roles(pid):
    """The program's processes by role: ui, web, network, worker."""
    found = {"ui": pid}
    for child in descendants(pid):
        name = process_name(child)
        if name == "WebKitWebProcess":
            found["web"] = child
        elif name == "WebKitNetworkProcess":
            found["network"] = child
        elif name == "orvex-worker-sidecar":
            found["worker"] = child
    return found


def idle_profile(argv, env, world=None, worker=False, cpu_window=CPU_WINDOW_S):
    process = launch(argv, env)
    if "--hidden" not in argv:
        read_trace(process)
    if worker:
        from harness import wait_for, worker_health
        wait_for(lambda: (worker_health() or {}).get("status") == "running", 30,
                 "a healthy worker")
    time.sleep(IDLE_BEFORE_MEMORY_S)
    pids = roles(process.pid)
    memory = {role: pss_mb(pid) for role, pid in pids.items()}
    cpu = {}
    if cpu_window:
        before = {role: cpu_seconds(pid) for role, pid in pids.items()}
        time.sleep(cpu_window)
        cpu = {role: (cpu_seconds(pid) - before[role]) / cpu_window * 100.0
               for role, pid in pids.items()}
    stop(process, world)
    return memory, cpu


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["--unconfigured"]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    worker = sys.argv[2:] != ["--unconfigured"]
    import isolation

    isolation.isolate(__file__)
    from harness import World

    floor = [os.path.join(build_dir, "bin", "orvex-startup-floor")]
    app = [os.path.join(build_dir, "bin", "orvex-desktop")]
    for argv in (floor, app):
        if not os.access(argv[0], os.X_OK):
            print(f"missing {argv[0]}", file=sys.stderr)
            return 1

    world = World(build_dir, "bench", approve_after_ms=0)
    try:
        if worker:
            world.configure()
        env = dict(world.env, ORVEX_TRACE_STARTUP="1")
        print(f"start-up: {ROUNDS} alternating launches each, after one warm-up", flush=True)
        startup_ms(floor, env)
        startup_ms(app, env, world)
        floor_ms, app_ms = [], []
        for _ in range(ROUNDS):
            floor_ms.append(startup_ms(floor, env))
            app_ms.append(startup_ms(app, env, world))
        print(f"idle: {IDLE_BEFORE_MEMORY_S} s, then memory, then CPU over {CPU_WINDOW_S} s; "
              "floor, floor without compositing (memory only), app, app hidden in the tray",
              flush=True)
        floor_memory, floor_cpu = idle_profile(floor, env)
        flat_memory, _ = idle_profile(floor + ["--never-composite"], env, cpu_window=0)
        app_memory, app_cpu = idle_profile(app, env, world, worker)
        hidden_memory, hidden_cpu = idle_profile(app + ["--hidden"], env, world, worker)
        print(f"shows from the tray: {ROUNDS} launches started hidden, after one warm-up; then "
              f"memory after a release ({RELEASE_AFTER_MS} ms hidden)", flush=True)
        watcher = world.start_tray_host()
        first_ms, later_ms = [], []
        for launches in range(ROUNDS + 1):
            first, later = show_times(app, env, world, watcher, launches)
            if launches > 0:
                first_ms.append(first)
                later_ms.append(later)
        released = released_memory(app, env, world, watcher, ROUNDS + 1)
    finally:
        world.close(keep=False)

    f_ms, a_ms = statistics.median(floor_ms), statistics.median(app_ms)
    print()
    print("start-up, exec to page loaded (median; all runs in ms):")
    print(f"  floor          {f_ms:7.0f} ms   {' '.join(f'{x:.0f}' for x in floor_ms)}")
    print(f"  orvex-desktop  {a_ms:7.0f} ms   {' '.join(f'{x:.0f}' for x in app_ms)}")
    print(f"  ratio {a_ms / f_ms:.2f} (target <= 1.15: {verdict(a_ms <= 1.15 * f_ms)})")
    print()
    first, later = statistics.median(first_ms), statistics.median(later_ms)
    print("shows from the tray, \"open\" to window mapped (median; all runs in ms):")
    print(f"  first show, page painted {first:7.0f} ms   {' '.join(f'{x:.0f}' for x in first_ms)}")
    print(f"  ratio to the floor's start-up {first / f_ms:.2f} "
          f"(target <= 1.2: {verdict(first <= 1.2 * f_ms)})")
    print(f"  later show, page alive   {later:7.0f} ms   {' '.join(f'{x:.0f}' for x in later_ms)}")
    print(f"  (target <= 50 ms: {verdict(later <= 50)})")
    print()
    print("PSS after idle, MB:        floor  floor-never    app  app-hidden  app-released")
    for role in ("ui", "web", "network", "worker"):
        cells = [m.get(role) for m in (floor_memory, flat_memory, app_memory, hidden_memory,
                                       released)]
        print(f"  {role:<8}              " + "  ".join(
            f"{c:7.1f}" if c is not None else "      -" for c in cells))
    ui_ratio = app_memory["ui"] / floor_memory["ui"]
    print(f"  UI ratio {ui_ratio:.2f} (target <= 1.2: {verdict(ui_ratio <= 1.2)})")
    hidden_total, released_total = sum(hidden_memory.values()), sum(released.values())
    print(f"  whole app hidden in the tray {hidden_total:.1f} MB "
          f"(target <= 60: {verdict(hidden_total <= 60)})")
    print(f"  whole app after a release {released_total:.1f} MB "
          f"(target <= 95: {verdict(released_total <= 95)})")
    print()
    print(f"idle CPU over {CPU_WINDOW_S} s, % of one core:   floor     app  app-hidden")
    for role in ("ui", "web", "network", "worker"):
        cells = [c.get(role) for c in (floor_cpu, app_cpu, hidden_cpu)]
        print(f"  {role:<8}                         " + "  ".join(
            f"{c:6.3f}" if c is not None else "     -" for c in cells))
    for label, cpu in (("window shown", app_cpu), ("hidden in the tray", hidden_cpu)):
        total = sum(cpu.get(role, 0.0) for role in ("ui", "web", "worker"))
        print(f"  app total (ui + web + worker), {label}: {total:.3f} % "
              f"(target < 0.3: {verdict(total < 0.3)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
