#!/usr/bin/env python3
"""Start-up time and memory of the program, the bare engine window and chromium --app.

Everything runs under one private Xvfb and one session bus started here. Each contender is
measured under two conditions, in the same rounds:
- first: the first start after installation. A new HOME with empty XDG folders (and chromium a
  new --user-data-dir) for every run: an empty profile and no GL shader cache, so the GL
  programs compile their shaders as a user's first start does. Only the fontconfig cache, which
  every desktop program of the user shares, is warm.
- everyday: a start like any other day's. One HOME per contender kept across its runs and filled
  by the warm-up round: Mesa's shader cache is warm and the profile holds the HTTP cache, cookies
  and storage of the runs before (the page and its script come from the cache).
The system's file cache is warm for both.

A run's start-up time is from just before the process is started to the arrival at the local
server of the beacon that the page sends from its `load` event. --settle seconds later the PSS
of the process and all its descendants (/proc/PID/smaps_rollup) is summed; then the tree is ended.
Rounds alternate program, bare window, chromium. PSS splits a shared page among every process
that maps it, so another program of the same engine running meanwhile (a test, say) lowers the
figure: a run where some process outside the tree maps one of the tree's big files is marked, and
the PSS medians leave such runs out when there are others.
"""

import argparse
import contextlib
import ctypes
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

PR_SET_CHILD_SUBREAPER = 36
# Per-user caches of the desktop, not of a profile, filled by the warm-up round. A first start
# after installation finds only the fontconfig one: shaders are compiled by the first GL start.
DESKTOP_CACHES = ("mesa_shader_cache", "fontconfig")
FIRST_START_CACHES = ("fontconfig",)
CONDITIONS = ("first", "everyday")
# Contenders that are the program or the bare window with the toolkit's and the engine's
# default GL rendering forced (--gl): a user's GSK_RENDERER leaves the choice to them.
GL_FORCED = {"GSK_RENDERER": "gl"}
LOAD_TIMEOUT_SECONDS = 30

INDEX = b"""<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>ORVANTE</title>
<script src="app.js" defer></script></head>
<body><h1>ORVANTE</h1><p>P&aacute;gina de medida.</p></body></html>
"""
# The beacon leaves from the load event, so the time covers the page and its script.
SCRIPT = b"""window.addEventListener('load', () => {
  navigator.sendBeacon('/loaded', String(performance.now()));
});
"""


class Site(http.server.ThreadingHTTPServer):
    """Serves the page and notes when each beacon arrives."""

    daemon_threads = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.beacons = []  # monotonic arrival times
        self.pages = []  # monotonic arrival times of the requests for the page itself
        self.arrived = threading.Condition()

    def wait_beacon(self, after, timeout):
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                later = [t for t in self.beacons if t >= after]
                if later:
                    return later[0]
                left = deadline - time.monotonic()
                if left <= 0 or not self.arrived.wait(left):
                    return None


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/":
            self.server.pages.append(time.monotonic())
        pages = {"/": (INDEX, "text/html; charset=utf-8"),
                 "/app.js": (SCRIPT, "text/javascript")}
        if self.path not in pages:
            self.send_error(404)
            return
        body, kind = pages[self.path]
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        # As a service's assets would be: cacheable, so a kept profile can answer from its cache.
        self.send_header("Cache-Control", "max-age=3600")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        arrived = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.send_response(204)
        self.end_headers()
        if self.path == "/loaded":
            with self.server.arrived:
                self.server.beacons.append(arrived)
                self.server.arrived.notify_all()


def process_table():
    """pid -> (parent pid, command name) of every process in /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError):
                stat = Path(f"/proc/{entry}/stat").read_text()
                fields = stat[stat.rindex(")") + 2:].split()
                table[int(entry)] = (int(fields[1]), stat[stat.index("(") + 1:stat.rindex(")")])
    return table


def tree(root):
    """The root and all its descendants that are alive, as (pid, name)."""
    table = process_table()
    found, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        if pid in table:
            found.append((pid, table[pid][1]))
        frontier += [child for child, (parent, _) in table.items() if parent == pid]
    return found


def pss_kib(pid):
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def big_files(pid, at_least=4 << 20):
    """Paths of the files of at least `at_least` bytes that a process maps (its engine)."""
    found = set()
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                with contextlib.suppress(OSError):
                    if os.stat(fields[5]).st_size >= at_least:
                        found.add(fields[5])
    return found


def resident_kib_in(pid, files):
    """How much of `files` a process holds resident."""
    total, inside = 0, False
    with contextlib.suppress(OSError):
        for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                inside = len(fields) == 6 and fields[5] in files
            elif inside and fields[0] == "Rss:":
                total += int(fields[1])
    return total


def sharers(members, at_least_kib=8 << 10):
    """Processes from outside this benchmark that hold much of the big files of `members`
    resident too. A shared page counts only in part towards each process's PSS, so such a
    process lowers the tree's figure. The display, the bus and what the bus started are ours
    and are left alone: a desktop has them too."""
    files = set().union(*(big_files(pid) for pid in members))
    ours = {pid for pid, _ in tree(os.getpid())}
    return [pid for pid in process_table()
            if pid not in ours and big_files(pid) & files
            and resident_kib_in(pid, files) >= at_least_kib]


def end_tree(process):
    """SIGTERM to the root, then SIGKILL to whatever of the tree is left; waits for all."""
    members = [pid for pid, _ in tree(process.pid)]
    with contextlib.suppress(ProcessLookupError):
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    members += [pid for pid, _ in tree(process.pid)]
    for pid in set(members):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    process.wait()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(Path(f"/proc/{p}").exists() for p in members):
        reap_orphans()
        time.sleep(0.05)
    reap_orphans()


def reap_orphans():
    # As subreaper, this process inherits what the contenders leave behind.
    with contextlib.suppress(ChildProcessError):
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass


class Bench:
    site_class = Site  # what the page's server serves and notes

    def __init__(self, args):
        self.args = args
        self.work = Path(tempfile.mkdtemp(prefix="orvante-bench-"))
        self.url = f"http://127.0.0.1:{args.port}/"
        self.xvfb = self.bus = None
        self.profiles = {}

    def __enter__(self):
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.site = self.site_class(self.args.port)
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "GIO_"))
                    and k not in ("DISPLAY", "XAUTHORITY", "DESKTOP_SESSION")}
        self._start_display()
        self._start_bus()
        return self

    def __exit__(self, *exc):
        self.site.shutdown()
        for process in (self.bus, self.xvfb):
            if process is not None:
                end_tree(process)
        reap_orphans()
        shutil.rmtree(self.work, ignore_errors=True)

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number.isdigit():
            sys.exit("Xvfb gave no display")
        self.env["DISPLAY"] = f":{number}"

    def _start_bus(self):
        # One bus for every run, as a desktop session has: services it starts for one run
        # (accessibility bus, portals) are there for the next, as they would be for a user.
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self.env, text=True)
        address = self.bus.stdout.readline().strip()
        if not address:
            sys.exit("dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _home(self, name, condition):
        if condition == "everyday" and name in self.profiles:
            return self.profiles[name]
        home = Path(tempfile.mkdtemp(prefix=f"{name}-{condition}-", dir=self.work))
        for folder in (".config", ".local/share", ".cache", "runtime"):
            (home / folder).mkdir(parents=True, mode=0o700)
        for cache in DESKTOP_CACHES if condition == "everyday" else FIRST_START_CACHES:
            if (self.work / "desktop" / cache).is_dir():
                shutil.copytree(self.work / "desktop" / cache, home / ".cache" / cache)
        if condition == "everyday":
            self.profiles[name] = home
        return home

    def keep_desktop_caches(self, home):
        for cache in DESKTOP_CACHES:
            if (home / ".cache" / cache).is_dir():
                shutil.copytree(home / ".cache" / cache, self.work / "desktop" / cache,
                                dirs_exist_ok=True)

    def command(self, name, home):
        if name in ("program", "program-gl"):
            return [self.args.program]
        if name in self.args.others:
            return [self.args.others[name]]
        if name in ("bare", "bare-gl") or name in self.args.variants:
            return [self.args.bare, self.url]
        return [self.args.chromium, f"--app={self.url}", "--window-size=1280,820",
                f"--user-data-dir={home / 'chromium'}", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic"]\
            + (["--no-sandbox"] if os.geteuid() == 0 else [])  # it refuses to run as root

    def environment(self, name, home):
        env = dict(self.env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_RUNTIME_DIR=str(home / "runtime"))
        env.update(item.split("=", 1) for item in self.args.env)
        env.update(self.args.variants.get(name, {}))
        if name.endswith("-gl"):
            env.update(GL_FORCED)
        return env

    def run(self, name, condition, warm_up=False):
        home = self._home(name, condition)
        env = self.environment(name, home)
        with open(self.work / f"{name}.log", "a") as log:
            start = time.monotonic()
            process = subprocess.Popen(self.command(name, home), env=env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log)
        try:
            loaded = self.site.wait_beacon(start, LOAD_TIMEOUT_SECONDS)
            if loaded is None:
                return {"error": f"no load beacon within {LOAD_TIMEOUT_SECONDS} s"
                                 + (f" (ended with {process.poll()})" if process.poll() else "")}
            time.sleep(self.args.settle)
            members = [(pid, comm, pss_kib(pid)) for pid, comm in tree(process.pid)]
            others = sharers({pid for pid, _, _ in members})
            requested = next((t for t in self.site.pages if t >= start), loaded)
            return {"startup_ms": (loaded - start) * 1000,
                    "page_request_ms": (requested - start) * 1000,
                    "pss_mib": sum(kib for _, _, kib in members) / 1024,
                    "sharers": len(others),
                    "processes": [{"pid": p, "name": c, "pss_kib": k} for p, c, k in members]}
        finally:
            end_tree(process)
            if warm_up:
                self.keep_desktop_caches(home)
            if condition != "everyday":
                shutil.rmtree(home, ignore_errors=True)


def median(runs, key):
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else None


def pss_runs(runs):
    """The runs whose PSS no other process's sharing lowered; all runs when there are none."""
    ok = [r for r in runs if "error" not in r]
    quiet = [r for r in ok if r["sharers"] == 0]
    return quiet or ok


def table(names, results):
    print(f"{'':11} {'start-up ms':>12} {'(min-max)':>16} {'PSS MiB':>9} {'(min-max)':>14}"
          f"  runs  PSS of")
    for name in names:
        ok = [r for r in results[name] if "error" not in r]
        if not ok:
            print(f"{name:11} {'failed':>12}")
            continue
        times = [r["startup_ms"] for r in ok]
        quiet = pss_runs(ok)
        pss = [r["pss_mib"] for r in quiet]
        print(f"{name:11} {median(ok, 'startup_ms'):12.0f} {min(times):7.0f}-{max(times):<8.0f}"
              f" {median(quiet, 'pss_mib'):9.1f} {min(pss):6.1f}-{max(pss):<7.1f} {len(ok):5}"
              f"  {len(quiet)} runs" + ("" if quiet[0]["sharers"] == 0 else " (all shared)"))


def report(names, results, others=()):
    """Prints each condition's table and its ratios against their goals; returns the ratios."""
    ratios = []

    def ratio(condition, label, key, a, b, goal=None):
        pick = pss_runs if key == "pss_mib" else (lambda runs: runs)
        ma = median(pick(results[condition].get(a, [])), key)
        mb = median(pick(results[condition].get(b, [])), key)
        if ma is None or mb is None:
            return
        value = ma / mb
        ratios.append({"condition": condition, "ratio": label, "value": value, "goal": goal,
                       "met": goal is None or value <= goal})
        verdict = "" if goal is None else (
            f"goal <= {goal:<5} " + ("met" if value <= goal else "NOT met"))
        print(f"{condition + ' ' + label:44} {value:6.2f}   {verdict}")

    for condition in results:
        about = ("no shader cache, empty profile" if condition == "first"
                 else "warm shader cache, warm profile with the HTTP cache")
        print(f"\n{condition} start ({about})")
        table(names, results[condition])
    print()
    for condition in results:
        for a, b, goal in (("program", "bare", 1.05), ("program-gl", "bare-gl", 1.05),
                           ("program", "chromium", 0.8)):
            ratio(condition, f"start-up {a}/{b}", "startup_ms", a, b, goal)
        ratio(condition, "PSS program/chromium", "pss_mib", "program", "chromium", 0.6)
        # What the rendering choice itself changes, with nothing else different.
        ratio(condition, "start-up program/program-gl", "startup_ms", "program", "program-gl")
        ratio(condition, "PSS program/program-gl", "pss_mib", "program", "program-gl")
        for other in others:
            ratio(condition, f"start-up {other}/bare", "startup_ms", other, "bare", 1.05)
            ratio(condition, f"start-up {other}/chromium", "startup_ms", other, "chromium", 0.8)
            ratio(condition, f"start-up program/{other}", "startup_ms", "program", other)
    return ratios


def main():
    here = Path(__file__).resolve().parent
    build = here.parent / "build" / "bench"
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=build / "src" / "orvante", type=Path,
                        help="the program, built against http://127.0.0.1:PORT/")
    parser.add_argument("--bare", default=build / "bench" / "startup" / "orvante_bench_bare",
                        type=Path)
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--port", type=int, default=8770)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after load before the memory is read")
    parser.add_argument("--conditions", nargs="+", choices=CONDITIONS, default=list(CONDITIONS),
                        help="first start after installation, everyday start, or both")
    parser.add_argument("--gl", action="store_true",
                        help="also the program and the bare window with GL rendering forced")
    parser.add_argument("--only", nargs="+", choices=("program", "bare", "chromium"))
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="more environment for every contender, for experiments")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME:VAR=VALUE,...",
                        help="one more contender: the bare window with this environment")
    parser.add_argument("--other-program", action="append", default=[], metavar="NAME=PATH",
                        help="one more contender: another build of the program (before and after"
                             " a change, in the same rounds)")
    parser.add_argument("--verbose", action="store_true", help="print every run's processes")
    parser.add_argument("--json", type=Path, help="write every run's figures here")
    args = parser.parse_args()

    names = args.only or ["program", "bare", "chromium"]
    if args.gl:
        names += [f"{n}-gl" for n in ("program", "bare") if n in names]
    args.variants = {}
    for variant in args.variant:
        label, _, settings = variant.partition(":")
        args.variants[label] = dict(item.split("=", 1) for item in settings.split(",") if item)
        names.append(label)
    args.others = {}
    for other in args.other_program:
        label, _, path = other.partition("=")
        args.others[label] = Path(path)
        names.append(label)
    if "chromium" in names and not args.chromium:
        print("chromium is not on PATH: it is left out")
        names.remove("chromium")
    for name in names:
        path = {"program": args.program, "program-gl": args.program,
                "chromium": args.chromium, **args.others}.get(name, args.bare)
        if not Path(path).is_file():
            sys.exit(f"{name}: {path} does not exist")

    results = {condition: {name: [] for name in names} for condition in args.conditions}
    with Bench(args) as bench:
        for number in range(args.warmup + args.runs):
            counted = number >= args.warmup
            # The warm-up fills the desktop caches and the everyday profiles.
            for condition in args.conditions if counted else ["everyday"]:
                for name in names:
                    result = bench.run(name, condition, warm_up=not counted)
                    if counted:
                        results[condition][name].append(result)
                    if "error" in result:
                        shown = result["error"]
                    else:
                        shown = (f"{result['startup_ms']:6.0f} ms (page asked at"
                                 f" {result['page_request_ms']:4.0f}) {result['pss_mib']:6.1f} MiB"
                                 f" in {len(result['processes'])} processes")
                        if result["sharers"]:
                            shown += f", {result['sharers']} other processes share its files"
                    label = f"round {number - args.warmup + 1}" if counted else "warm-up"
                    print(f"{label:9} {condition:8} {name:11} {shown}", flush=True)
                    if args.verbose and "processes" in result:
                        for p in result["processes"]:
                            print(f"{'':20}{p['pid']:8} {p['name']:18}"
                                  f" {p['pss_kib'] / 1024:7.1f} MiB")
    ratios = report(names, results, args.others)
    if args.json:
        args.json.write_text(json.dumps({
            "date": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "runs": args.runs,
            "settle_s": args.settle, "results": results,
            "medians": {c: {n: {"startup_ms": median(results[c][n], "startup_ms"),
                                "pss_mib": median(pss_runs(results[c][n]), "pss_mib")}
                            for n in names} for c in results},
            "ratios": ratios}, indent=1) + "\n")
    failed = any("error" in r for by_name in results.values() for runs in by_name.values()
                 for r in runs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
