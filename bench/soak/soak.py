#!/usr/bin/python3
"""Memory of orvex-desktop under a long soak: the real program with its window shown, on a private
screen, session bus and network (as the end-to-end tests run it), against the reference worker and
the stand-in workspace service.

usage: bench/soak/soak.py BUILD_DIR [--commands N] [--links M] [--every K] [--csv FILE]
                                    [--mix METHOD=WEIGHT,...] [--parallel P] [--seed S]
                                    [--heaptrack FILE]   (bench/soak/run.sh calls it)

- N commands (default 20000) from the page through window.desktopAssistant: start, stop, restart
  and getSnapshot in a seeded random mix, run by a script the soak hands to the page through
  WebKitWebDriver a batch at a time (every call is answered before the batch ends);
- M callback links (default 200), spread evenly over the commands: each is a second launch with
  orvex://auth/callback?token=... and a launcher's startup id, which the running copy takes over
  and which brings the window to the front;
- every K commands (default 250) the PSS (/proc/PID/smaps_rollup) of the UI, web and network
  processes, and the anonymous memory and the libraries' share of the PSS (Pss_File) of the UI and
  web processes, written as a CSV curve (default artifacts/soak/pss.csv) and printed. PSS also
  moves when other programs map the same libraries (another WebKit program starting or ending
  halves or doubles the share of every page they have in common); the anonymous memory is the
  process's own.
The figure that matters is the growth after the first 1,000 commands (the start-up and the first
uses of every road are done by then): target under 2 MB for the UI process over the full soak; the
web process's growth is reported beside it. The full soak takes about 25 minutes, most of it the
worker's starts and stops; a short run: --commands 3000 --links 30 (4 minutes), and the bridge
alone: --mix getSnapshot=1 (about 1,000 calls a second).
"""

import argparse
import csv
import os
import random
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "e2e"))
sys.path.insert(0, os.path.join(REPO, "bench", "startup"))

WARM_UP_COMMANDS = 1000
UI_GROWTH_TARGET_MB = 2.0
# The share of each call in the mix; the lifecycle calls pass the worker's queue one at a time,
# the reads do not.
MIX = (("getSnapshot", 0.55), ("start", 0.15), ("stop", 0.15), ("restart", 0.15))

# Runs the batch's calls in the page, a few at a time, as a page's quick clicks and its refreshes
# would overlap; answers how many were answered and how many of them refused.
BATCH = """
const done = arguments[arguments.length - 1];
const methods = arguments[0];
const parallel = arguments[1];
let next = 0, answered = 0, refused = 0;
const assistant = window.desktopAssistant;
async function lane() {
  while (next < methods.length) {
    const method = methods[next++];
    try { await assistant[method](); } catch (error) { refused += 1; }
    answered += 1;
  }
}
Promise.all(Array.from({length: parallel}, lane)).then(
  () => done({answered, refused}), (error) => done({error: String(error)}));
"""


def memory_mb(pid, field="Pss"):
    """A field of /proc/PID/smaps_rollup: Pss, or Anonymous (the process's own heaps, which other
    processes' comings and goings do not move, unlike its share of the libraries)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def parse_mix(text):
    mix = []
    for entry in text.split(","):
        method, _, weight = entry.partition("=")
        mix.append((method.strip(), float(weight or 1)))
    return tuple(mix)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--commands", type=int, default=20000)
    parser.add_argument("--links", type=int, default=200)
    parser.add_argument("--every", type=int, default=250, help="sample PSS every K commands")
    parser.add_argument("--csv", default=os.path.join(REPO, "artifacts", "soak", "pss.csv"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--parallel", type=int, default=4,
                        help="calls in flight at once in the page")
    parser.add_argument("--heaptrack", metavar="FILE",
                        help="attach heaptrack to the UI process after the warm-up; the UI process "
                        "is killed at the end, so what it still holds from then on is reported as "
                        "leaked (heaptrack_print FILE)")
    parser.add_argument("--mix", type=parse_mix, default=MIX,
                        help="METHOD=WEIGHT,... (default: "
                        + ",".join(f"{m}={w}" for m, w in MIX) + ")")
    return parser.parse_args()


def main():
    args = parse_arguments()
    build_dir = os.path.abspath(args.build_dir)
    exe = os.path.join(build_dir, "bin", "orvex-desktop")
    if not os.access(exe, os.X_OK):
        print(f"missing {exe}", file=sys.stderr)
        return 1
    import isolation

    isolation.isolate(__file__)
    # Stopped from outside: still end the program and the world's processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    from app_driver import driven_app
    from harness import World, check, wait_for, worker_health
    from measure import roles

    rng = random.Random(args.seed)
    names, weights = zip(*args.mix)
    world = World(build_dir, "soak", approve_after_ms=0)
    rows = []
    try:
        world.configure()
        with driven_app(world) as app:
            wait_for(lambda: (worker_health() or {}).get("status") == "running", 30,
                     "a healthy worker")
            app.wait_text("这台电脑已准备好工作", timeout=30)
            ui = app.pid
            web = wait_for(lambda: roles(ui).get("web"), 10, "the web process")
            started = time.monotonic()

            def sample(done, links):
                found = roles(ui)
                row = {"commands": done, "links": links,
                       "seconds": round(time.monotonic() - started, 1),
                       "ui_mb": round(memory_mb(ui), 2), "web_mb": round(memory_mb(web), 2),
                       "network_mb": round(memory_mb(found["network"]), 2)
                       if "network" in found else "",
                       "ui_anon_mb": round(memory_mb(ui, "Anonymous"), 2),
                       "web_anon_mb": round(memory_mb(web, "Anonymous"), 2),
                       "ui_pss_file_mb": round(memory_mb(ui, "Pss_File"), 2),
                       "web_pss_file_mb": round(memory_mb(web, "Pss_File"), 2)}
                rows.append(row)
                print(f"{done:6d} commands {links:4d} links {row['seconds']:7.1f} s   "
                      f"PSS ui {row['ui_mb']:7.2f} web {row['web_mb']:7.2f} MB   anonymous "
                      f"ui {row['ui_anon_mb']:7.2f} web {row['web_anon_mb']:7.2f} MB", flush=True)

            link_points = [(i + 1) * args.commands // (args.links + 1)
                           for i in range(args.links)]
            done = links = refused = 0
            tracker = None
            sample(0, 0)
            while done < args.commands:
                # Up to the next sample or link, whichever comes first.
                stop = min(done - done % args.every + args.every, args.commands,
                           *(p for p in link_points[links:links + 1] if p > done))
                methods = rng.choices(names, weights, k=stop - done)
                result = app.session.async_script(BATCH, methods, args.parallel)
                check("error" not in result, f"the batch failed: {result}")
                check(result["answered"] == len(methods), f"unanswered calls: {result}")
                refused += result["refused"]
                done = stop
                while links < args.links and link_points[links] <= done:
                    status = world.run_second_copy(
                        f"orvex://auth/callback?token=soak{links}",
                        DESKTOP_STARTUP_ID=f"soak-launcher-{links}_TIME{1000 + links}")
                    check(status == 0, f"callback copy ended with {status}")
                    links += 1
                if done % args.every == 0 or done == args.commands:
                    sample(done, links)
                if args.heaptrack and tracker is None and done >= WARM_UP_COMMANDS:
                    tracker = attach_heaptrack(ui, args.heaptrack)
            if tracker is not None:
                # Killed, not ended: an ending frees what the soak's growth is made of.
                os.kill(ui, signal.SIGKILL)
                tracker.wait(120)
            check(pid_alive(web), "the web process was replaced during the soak")
    finally:
        world.close(keep=False)

    os.makedirs(os.path.dirname(os.path.abspath(args.csv)), exist_ok=True)
    with open(args.csv, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    print(f"\nPSS curve: {args.csv} ({refused} of {done} calls refused, as the queue decided)")
    base = next((r for r in rows if r["commands"] >= min(WARM_UP_COMMANDS, done)), rows[0])
    end = rows[-1]
    ui_growth = end["ui_mb"] - base["ui_mb"]
    web_growth = end["web_mb"] - base["web_mb"]
    ui_anon = end["ui_anon_mb"] - base["ui_anon_mb"]
    web_anon = end["web_anon_mb"] - base["web_anon_mb"]
    print(f"PSS growth from {base['commands']} to {end['commands']} commands "
          f"({end['links']} links, {end['seconds']:.0f} s):")
    print(f"  ui   {base['ui_mb']:7.2f} -> {end['ui_mb']:7.2f} MB  {ui_growth:+6.2f} MB "
          f"(target < {UI_GROWTH_TARGET_MB:.0f} MB: "
          f"{'met' if ui_growth < UI_GROWTH_TARGET_MB else 'MISSED'}; anonymous {ui_anon:+.2f} MB)")
    print(f"  web  {base['web_mb']:7.2f} -> {end['web_mb']:7.2f} MB  {web_growth:+6.2f} MB "
          f"(anonymous {web_anon:+.2f} MB)")
    return 0


def attach_heaptrack(pid, output):
    output = os.path.abspath(output)
    tracker = subprocess.Popen(["heaptrack", "-o", output, "-p", str(pid)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in tracker.stdout:  # attached once gdb has injected it
        if "output will be written" in line or "injection finished" in line:
            print(f"heaptrack: {line.strip()}", flush=True)
        if "injection finished" in line:
            break
    return tracker


def pid_alive(pid):
    return os.path.exists(f"/proc/{pid}")


if __name__ == "__main__":
    sys.exit(main())
