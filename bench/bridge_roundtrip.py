#!/usr/bin/env python3
"""Round trips of the page-to-shell bridge: plugin:app|version called from the page.

The program (the bench build, against http://127.0.0.1:PORT/) starts under the private Xvfb and
session bus of startup.py's Bench, on a page served here that calls the command two ways, one
call after the other: as the service's developers are told to (the program's
window.orvanteInvoke), and by a hand-written POST fetch to orvante-ipc://localhost/KEY with its
JSON read, as pages called before orvanteInvoke. Each way makes --warmup calls not counted, then
--calls timed with performance.now() from before the call to the decoded answer. The page posts
the times back; this prints, for each way, their p50, p99, smallest and largest, and the
machine's load average before and after.
"""

import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from startup import Bench, end_tree  # noqa: E402

RESULT_TIMEOUT_SECONDS = 120

PAGE = """<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>ORVANTE</title></head>
<body><h1>Puente</h1><script>
async function invoke(key, args = {}) {
  const response = await fetch('orvante-ipc://localhost/' + encodeURIComponent(key), {
    method: 'POST',
    body: JSON.stringify(args),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error);
  return answer;
}

const ways = {
  orvanteInvoke: (key) => window.orvanteInvoke(key, {}),
  fetch: (key) => invoke(key),
};

(async () => {
  const times = {};
  const isolated = self.crossOriginIsolated;
  let failure = null;
  try {
    for (const [way, call] of Object.entries(ways)) {
      times[way] = [];
      for (let i = 0; i < WARMUP + CALLS; i++) {
        const start = performance.now();
        await call('plugin:app|version');
        if (i >= WARMUP) times[way].push(performance.now() - start);
      }
    }
  } catch (error) {
    failure = String(error);
  }
  fetch('/times', {method: 'POST', body: JSON.stringify({times, failure, isolated})});
})();
</script></body></html>
"""


class RoundTripSite(http.server.ThreadingHTTPServer):
    """Serves the calling page and keeps the times it posts."""

    daemon_threads = True
    calls = 1000
    warmup = 100

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), RoundTripHandler)
        self.result = None
        self.arrived = threading.Event()


class RoundTripHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path != "/":
            self.send_error(404)
            return
        body = PAGE.replace("WARMUP", str(self.server.warmup)).replace(
            "CALLS", str(self.server.calls)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        # Cross-origin isolated, the engine's performance.now() steps finer than 1 ms.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.end_headers()
        if self.path == "/times":
            self.server.result = json.loads(body)
            self.server.arrived.set()


class RoundTripBench(Bench):
    site_class = RoundTripSite

    def measure(self):
        home = self._home("program", "everyday")
        with open(self.work / "program.log", "a") as log:
            process = self.start_program(home, log)
        try:
            if not self.site.arrived.wait(RESULT_TIMEOUT_SECONDS):
                sys.exit(f"no times from the page within {RESULT_TIMEOUT_SECONDS} s "
                         f"(program: {process.poll()})")
            return self.site.result
        finally:
            end_tree(process)

    def start_program(self, home, log):
        return subprocess.Popen([self.args.program], env=self.environment("program", home),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def percentile(ordered, fraction):
    """Nearest rank: the smallest value with at least `fraction` of the values at or below it."""
    rank = max(1, -(-len(ordered) * fraction // 1))
    return ordered[int(rank) - 1]


def main():
    build = Path(__file__).resolve().parent.parent / "build" / "bench"
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", default=build / "src" / "orvante", type=Path,
                        help="the program, built against http://127.0.0.1:PORT/")
    parser.add_argument("--port", type=int, default=8770)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--warmup", type=int, default=100, help="calls made first, not counted")
    args = parser.parse_args()
    if not args.program.is_file():
        sys.exit(f"{args.program} does not exist")
    args.env, args.variants = [], {}
    RoundTripSite.calls, RoundTripSite.warmup = args.calls, args.warmup

    load_before = os.getloadavg()
    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    with RoundTripBench(args) as bench:
        result = bench.measure()
    load_after = os.getloadavg()
    if result.get("failure"):
        sys.exit(f"a call failed: {result['failure']}")
    print(f"bridge round trip, plugin:app|version from the page, {args.calls} calls after "
          f"{args.warmup} ({started}, {os.cpu_count()} cores)")
    every_time = []
    for way, measured in result["times"].items():
        times = sorted(measured)
        if len(times) != args.calls:
            sys.exit(f"{len(times)} times of {way} came back, not {args.calls}")
        every_time += times
        print(f"  {way + ':':15} p50 {percentile(times, 0.5):.3f} ms   "
              f"p99 {percentile(times, 0.99):.3f} ms   min {times[0]:.3f} ms   "
              f"max {times[-1]:.3f} ms")
    print("  load average before {:.2f} {:.2f} {:.2f}, after {:.2f} {:.2f} {:.2f}".format(
        *load_before, *load_after))
    # The engine coarsens performance.now(): 1 ms steps unless the page is isolated.
    distinct = sorted({round(t, 6) for t in every_time})
    steps = [b - a for a, b in zip(distinct, distinct[1:])]
    print(f"  clock step {min(steps, default=0):.3f} ms "
          f"({'cross-origin isolated' if result.get('isolated') else 'NOT isolated'})")


if __name__ == "__main__":
    main()
