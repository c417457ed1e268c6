#!/usr/bin/python3
"""Idle CPU of orvex-desktop alone, window shown, with a healthy worker: the last step of
measure.py without the start-up rounds and the floor, for checking one change quickly.

usage: bench/startup/idle_cpu.py BUILD_DIR [SECONDS]   (default 45 s after a 10 s settle)"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "e2e"))

SETTLE_S = 10


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    window = float(sys.argv[2]) if len(sys.argv) == 3 else 45.0
    import isolation

    isolation.isolate(__file__)
    import measure
    from harness import World, wait_for, worker_health

    app = [os.path.join(build_dir, "bin", "orvex-desktop")]
    world = World(build_dir, "bench-idle", approve_after_ms=0)
    try:
        world.configure()
        env = dict(world.env, ORVEX_TRACE_STARTUP="1")
        process = measure.launch(app, env)
        measure.read_trace(process)
        wait_for(lambda: (worker_health() or {}).get("status") == "running", 30, "a healthy worker")
        time.sleep(SETTLE_S)
        pids = measure.roles(process.pid)
        before = {role: measure.cpu_seconds(pid) for role, pid in pids.items()}
        time.sleep(window)
        cpu = {role: (measure.cpu_seconds(pid) - before[role]) / window * 100.0
               for role, pid in pids.items()}
        measure.stop(process, world)
    finally:
        world.close(keep=False)
    print(f"idle CPU over {window:.0f} s, window shown, % of one core:")
    for role in ("ui", "web", "network", "worker"):
        if role in cpu:
            print(f"  {role:<8} {cpu[role]:6.3f}")
    total = sum(cpu.get(role, 0.0) for role in ("ui", "web", "worker"))
    print(f"  total (ui + web + worker) {total:.3f} (target < 0.3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
