#!/usr/bin/env python3
"""The Windows program's own start-up work, under wine, against the WebView2 test double.

Each run starts orvante.exe from a fresh folder beside the double's WebView2Loader.dll, with a
scenario that closes the window once the first document exists, and reads two clocks:
- wine's loader trace (WINEDEBUG=+timestamp,+module,+loaddll, milliseconds): when orvante.exe
  was mapped, when the initialisation of the DLLs it imports ended (the program's entry point
  runs next: its own work starts) and when it loaded WebView2Loader.dll;
- the double's call log: milliseconds since that DLL was loaded of the program's calls, among
  them CreateCoreWebView2EnvironmentWithOptions and Navigate.
The program's own work is from its entry point to each call: the start-up (context, COM, window
class), the setup hook, the loader DLL, the window and the web view with the double's answers,
which it delivers at once from its message queue. Before the entry point is wine's: mapping and
initialising the system DLLs (on Windows a few milliseconds, under wine about 80).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
SCENARIO = [{"step": "close", "wait_for": {"event": "document_created", "count": 1}}]
# "0123.456:0024:trace:loaddll:build_module Loaded L"C:\\...\\orvante.exe" at ...: native"
LOADED = re.compile(r'^(\d+\.\d+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(.*?)"', re.M)
# "0123.456:0024:trace:module:process_attach (L"user32.dll",000000000011FB00) - END": the
# pointer is the process's start-up context for the DLLs initialised before the entry point.
ATTACHED = re.compile(r'^(\d+\.\d+):[0-9a-f]+:trace:module:process_attach \(L".*?",([0-9A-F]+)\)'
                      r' - (START|END)', re.M)
GOAL_MS = 30


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def wine_loader():
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def run_once(args, work, environment):
    folder = Path(tempfile.mkdtemp(prefix="run-", dir=work))
    shutil.copyfile(args.program, folder / "orvante.exe")
    shutil.copyfile(args.double, folder / "WebView2Loader.dll")
    scenario, log = folder / "scenario.jsonl", folder / "calls.jsonl"
    scenario.write_text("".join(json.dumps(line) + "\n" for line in SCENARIO))
    env = dict(environment, WEBVIEW2_DOUBLE_SCENARIO=windows_path(scenario),
               WEBVIEW2_DOUBLE_LOG=windows_path(log))
    # The trace goes to a file: through a pipe, wine waits for this script to read its 150-300 KB
    # of trace lines, and on a busy machine those waits end up in the figures.
    with open(folder / "trace.txt", "w+", errors="replace") as trace_file:
        done = subprocess.run([args.wine, str(folder / "orvante.exe")], env=env, cwd=folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=trace_file, timeout=60)
        trace_file.seek(0)
        trace = trace_file.read()
    loads = {Path(name.replace("\\\\", "\\").replace("\\", "/")).name.lower(): float(stamp)
             for stamp, name in reversed(LOADED.findall(trace))}
    entry = entry_point_time(trace)
    lines = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
    shutil.rmtree(folder, ignore_errors=True)
    if "orvante.exe" not in loads or "webview2loader.dll" not in loads:
        return {"error": f"no loader trace of the two modules (status {done.returncode})"}

    def first_call(method):
        return next((line["ms"] for line in lines if line.get("method") == method), None)

    if entry is None:
        return {"error": "no end of the DLLs' initialisation in the trace"}
    before_dll = (loads["webview2loader.dll"] - entry) * 1000
    result = {"wine_ms": (entry - loads["orvante.exe"]) * 1000, "entry_to_dll_ms": before_dll}
    for key, method in (("environment_ms", "CreateCoreWebView2EnvironmentWithOptions"),
                        ("controller_ms", "CreateCoreWebView2Controller"),
                        ("navigate_ms", "Navigate")):
        at = first_call(method)
        if at is None:
            return {"error": f"no {method} in the call log (status {done.returncode})"}
        result[key] = before_dll + at
    return result


def entry_point_time(trace):
    """When the program's process ended initialising the DLLs of its start-up context: the
    last END with the context of its first process_attach before another process's begins."""
    context, last = None, None
    for stamp, pointer, phase in ATTACHED.findall(trace):
        if int(pointer, 16) == 0:
            continue  # a DLL loaded by a DLL's own initialisation
        if context is None:
            context = pointer
        elif pointer != context:
            break  # a process the program started
        if phase == "END":
            last = float(stamp)
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", type=Path,
                        default=ROOT / "build" / "windows-mingw" / "src" / "orvante.exe")
    parser.add_argument("--double", type=Path, default=ROOT / "build" / "windows-mingw" / "tests" /
                        "webview2_double" / "WebView2Loader.dll")
    parser.add_argument("--state", type=Path, default=ROOT / "build" / "bench" / "wine-startup",
                        help="the private wine prefix of these runs")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2, help="runs first and not counted")
    args = parser.parse_args()
    for path in (args.program, args.double):
        if not path.is_file():
            print(f"Windows start-up: {path} is not built (cmake --preset windows-mingw)")
            return 0
    args.wine = wine_loader()
    if args.wine is None:
        print("Windows start-up: wine is not installed")
        return 0

    # The prefix is made by scripts/wine-run.sh (null display, private HOME), which also keeps
    # wine's services up meanwhile, as a desktop session has them.
    state = args.state.resolve()
    prepared = subprocess.run([str(ROOT / "scripts" / "wine-run.sh"), str(state), "cmd.exe", "/c",
                               "exit"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if prepared.returncode != 0:
        print(f"Windows start-up: the wine prefix could not be made: {prepared.stderr.strip()}")
        return 0 if prepared.returncode == 77 else 1
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("XDG_")}
    environment.update(WINEPREFIX=str(state / "prefix"), WINEARCH="win64",
                       WINEDLLOVERRIDES="mscoree,mshtml=", HOME=str(state / "home"),
                       WINEDEBUG="+timestamp,+module,+loaddll")
    subprocess.run(["wineserver", "-p30"], env=environment, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    work = Path(tempfile.mkdtemp(prefix="orvante-win-bench-"))
    runs = []
    try:
        for number in range(args.warmup + args.runs):
            result = run_once(args, work, environment)
            if number >= args.warmup:
                runs.append(result)
            label = f"run {number - args.warmup + 1}" if number >= args.warmup else "warm-up"
            shown = result.get("error") or (
                f"wine {result['wine_ms']:4.0f} ms, then from the entry point: loader DLL"
                f" {result['entry_to_dll_ms']:4.0f}, environment {result['environment_ms']:4.0f},"
                f" controller {result['controller_ms']:4.0f}, Navigate"
                f" {result['navigate_ms']:4.0f}")
            print(f"{label:8} {shown}", flush=True)
            time.sleep(0.2)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ok = [r for r in runs if "error" not in r]
    if not ok:
        print("Windows start-up: no run succeeded")
        return 1

    def med(key):
        return statistics.median(r[key] for r in ok)

    print(f"\nWindows start-up under wine, medians of {len(ok)} runs (1 ms clock)")
    print(f"  wine: mapping orvante.exe to its entry point {med('wine_ms'):6.0f} ms")
    print("  from the entry point:")
    print(f"  WebView2Loader.dll loaded {med('entry_to_dll_ms'):6.0f} ms")
    print(f"  environment creation call {med('environment_ms'):6.0f} ms")
    print(f"  controller creation call  {med('controller_ms'):6.0f} ms")
    navigate = med("navigate_ms")
    print(f"  Navigate                  {navigate:6.0f} ms")
    verdict = "met" if navigate <= GOAL_MS else "NOT met"
    print(f"{'Windows own work before Navigate':32} {navigate:6.0f} ms   goal <= {GOAL_MS} ms"
          f"  {verdict}")
    return 0 if len(ok) == len(runs) else 1


if __name__ == "__main__":
    sys.exit(main())
