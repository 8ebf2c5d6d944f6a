#!/usr/bin/env python3
"""Download progress on the dock icon: the launcher-entry signals on the session bus while a
download that the site sends slowly runs, and their end."""

import json
import os
import sys
import time
from pathlib import Path

from harness import SITE, Scenarios, check, ok, run_scenarios

SCENARIOS = Scenarios()
MONITOR = Path(__file__).resolve().parent / "launcher_monitor.py"
# The e2e program's identifier names its desktop entry and its object path.
APP_URI = "application://com.orvante.pruebas.desktop"
OBJECT_PATH = "/com/orvante/pruebas/LauncherEntry"
SLOW_FILE = "informe largo.pdf"
DRIP_PARTS = 8  # a quarter of a second apart: about 2 s in all

# The site server these scenarios start inherits this: "?lento" files drip in parts.
os.environ["ORVANTE_GOTEO"] = str(DRIP_PARTS)


def signals(log):
    return [json.loads(line) for line in log.read_text().split("\n")[:-1]]


@SCENARIOS
def launcher_progress(s):
    log = s.work / "launcher.jsonl"
    log.touch()
    s.start(services=[[sys.executable, MONITOR, log]])
    # The page is up and the window drawn: no download, nothing on the bus.
    time.sleep(0.3)
    check(signals(log) == [], f"signals before any download: {signals(log)}")
    ok("no launcher signal while no download runs")

    s.click_index("slow")
    size = (SITE / "files" / SLOW_FILE).stat().st_size
    done = s.downloads / SLOW_FILE
    s.wait_for("the slow download to finish",
               lambda: done.exists() and done.stat().st_size == size, timeout=30)
    s.wait_for("the progress to be cleared",
               lambda: any(not r["properties"].get("progress-visible", True)
                           for r in signals(log)), timeout=10)
    records = signals(log)
    print("launcher:", [(round(r["time"] - records[0]["time"], 3), r["properties"])
                        for r in records], flush=True)

    check({(r["app"], r["path"]) for r in records} == {(APP_URI, OBJECT_PATH)},
          f"signals of another entry or path: {records}")
    check(len({r["sender"] for r in records}) == 1, "signals from more than one connection")
    *running, last = records
    check(last["properties"] == {"progress-visible": False},
          f"the last signal does not clear the progress: {last}")
    check(all(r["properties"].get("progress-visible") is True for r in running),
          f"progress hidden before the end: {running}")
    values = [r["properties"]["progress"] for r in running]
    check(len(values) >= 3, f"too few updates for {DRIP_PARTS} parts: {values}")
    check(all(0.0 <= v <= 1.0 for v in values) and
          all(a < b for a, b in zip(values, values[1:])),
          f"the progress does not grow: {values}")
    check(values[-1] > 0.5, f"the progress stopped early: {values}")
    gaps = [round(b["time"] - a["time"], 3) for a, b in zip(running, running[1:])]
    check(all(gap >= 0.09 for gap in gaps), f"updates closer than 100 ms apart: {gaps}")
    ok(f"launcher progress {values}, then cleared")

    # Nothing runs any more: no further signal.
    time.sleep(0.3)
    check(len(signals(log)) == len(records), "signals after the end")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
