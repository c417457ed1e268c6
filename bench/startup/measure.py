#!/usr/bin/python3
"""Start-up, memory and idle CPU of orvex-desktop against the floor (orvex-startup-floor: the
same page in a bare WebKitGTK window), in one run on a private screen and network.

usage: bench/startup/measure.py BUILD_DIR [--unconfigured]   (bench/startup/run.sh calls it)
With --unconfigured the app runs without a profile, and so without a worker.

- start-up: exec to the page's first finished load, as each program reports it on the monotonic
  clock; median of several alternating launches after one warm-up launch of each;
- memory: PSS of the UI process and of its web and network processes after 30 s idle, the app
  with a healthy worker (a profile set up against the stand-in workspace service);
- CPU: idle CPU of the UI, web and worker processes over 60 s, in % of one core.
Targets: start-up within 1.15x of the floor, UI PSS within 1.2x of the floor's, idle CPU of the
whole app under 0.3 % of one core."""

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
    finally:
        world.close(keep=False)

    f_ms, a_ms = statistics.median(floor_ms), statistics.median(app_ms)
    print()
    print("start-up, exec to page loaded (median; all runs in ms):")
    print(f"  floor          {f_ms:7.0f} ms   {' '.join(f'{x:.0f}' for x in floor_ms)}")
    print(f"  orvex-desktop  {a_ms:7.0f} ms   {' '.join(f'{x:.0f}' for x in app_ms)}")
    print(f"  ratio {a_ms / f_ms:.2f} (target <= 1.15: {verdict(a_ms <= 1.15 * f_ms)})")
    print()
    print("PSS after idle, MB:        floor  floor-never    app  app-hidden")
    for role in ("ui", "web", "network", "worker"):
        cells = [m.get(role) for m in (floor_memory, flat_memory, app_memory, hidden_memory)]
        print(f"  {role:<8}              " + "  ".join(
            f"{c:7.1f}" if c is not None else "      -" for c in cells))
    ui_ratio = app_memory["ui"] / floor_memory["ui"]
    print(f"  UI ratio {ui_ratio:.2f} (target <= 1.2: {verdict(ui_ratio <= 1.2)})")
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
