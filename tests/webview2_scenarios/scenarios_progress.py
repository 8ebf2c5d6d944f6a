"""Downloads on the taskbar button: the program's ITaskbarList3 calls, recorded by
tests/taskbar_recorder (registered for CLSID_TaskbarList when the prefix is prepared)."""

import json
import os
import sys

from harness import Failure, Scenarios, main, step, windows_path

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
# Steps this far apart each get their own update (the program sends one a 100 ms at most).
APART_MS = 150
# A failure shows for about 2 s; the steps after one wait longer than that.
AFTER_ERROR_MS = 3500


def run_recorded(s, lines, label):
    if not (s.prefix.taskbar and s.prefix.taskbar.is_file()):
        raise Failure("the recording taskbar is not built (--taskbar-recorder)")
    log = s.folder / f"{label}-taskbar.jsonl"
    log.unlink(missing_ok=True)
    os.environ["ORVANTE_TASKBAR_LOG"] = windows_path(log)
    try:
        out = s.run(lines, label=label)
    finally:
        del os.environ["ORVANTE_TASKBAR_LOG"]
    text = log.read_text(encoding="utf-8") if log.exists() else ""
    records = [json.loads(line) for line in text.split("\n")[:-1]]
    return out, records


def shown(records):
    """The progress calls in order, as (method, values)."""
    result = []
    for r in records:
        if r["method"] == "SetProgressState":
            result.append(("state", r["state"]))
        elif r["method"] == "SetProgressValue":
            result.append(("value", r["completed"], r["total"]))
    return result


def expect_one_taskbar_on_the_window(s, out, records):
    """Made once, lazily, initialised, on one thread, about the program's window only."""
    if not s.expect(records, "the recording taskbar was not used (wine's own was loaded?)"):
        return
    methods = [r["method"] for r in records]
    s.expect_equal(methods[:2], ["CreateInstance", "HrInit"], "the first calls")
    s.expect_equal(methods.count("CreateInstance"), 1, "taskbar objects made")
    s.expect_equal(len({r["thread"] for r in records}), 1, "threads that used the taskbar")
    controllers = out.calls("CreateCoreWebView2Controller")
    window = controllers[0]["args"][0] if controllers else None
    windows = {r["hwnd"] for r in records if r["method"].startswith("SetProgress")}
    s.expect_equal(windows, {window}, "windows whose button shows progress")


def download(download_id, total=None, **wait):
    fields = {"total": total} if total is not None else {}
    return step("download", id=download_id, uri=f"https://orvante.com/f/{download_id}.bin",
                name=f"{download_id}.bin", **fields, **wait)


def progress(download_id, count, delay_ms=APART_MS):
    return step("download_progress", id=download_id, bytes=count, delay_ms=delay_ms)


@SCENARIOS
def taskbar_progress(s):
    out, records = run_recorded(s, [
        download("d1", 3000, after_event=PAGE_UP),
        progress("d1", 1000),
        progress("d1", 2000),
        download("d2", delay_ms=APART_MS),  # no length: nothing to measure
        progress("d2", 500),
        step("download_state", id="d2", state="completed", delay_ms=APART_MS),
        # Faster than the taskbar is told: the last count still reaches it.
        *[progress("d1", count, delay_ms=0) for count in (2100, 2200, 2300, 2400)],
        step("download_state", id="d1", state="completed", delay_ms=600),
        step("close", delay_ms=APART_MS),
    ], "progress")
    s.expect_equal(out.status, 0, "exit status")
    expect_one_taskbar_on_the_window(s, out, records)
    calls = shown(records)
    s.expect_equal(calls[:7], [
        ("state", "NORMAL"), ("value", 0, 3000),
        ("value", 1000, 3000), ("value", 2000, 3000),
        ("state", "INDETERMINATE"),
        ("state", "NORMAL"), ("value", 2000, 3000),
    ], "the taskbar up to the burst")
    s.expect_equal(calls[-2:], [("value", 2400, 3000), ("state", "NOPROGRESS")],
                   "the burst's last count, then no progress")
    burst = calls[7:-2]
    s.expect(len(burst) < 3 and all(c[0] == "value" for c in burst),
             f"the burst of four counts sent as they came: {burst}")
    values = [r for r in records if r["method"] == "SetProgressValue"]
    gaps = [b["ms"] - a["ms"] for a, b in zip(values, values[1:])]
    s.expect(all(gap >= 90 for gap in gaps), f"counts closer than 100 ms apart: {gaps}")
    print("taskbar:", calls)


@SCENARIOS
def taskbar_failure(s):
    interrupted = {"state": "interrupted", "reason": "NETWORK_FAILED", "can_resume": False}
    out, records = run_recorded(s, [
        download("d1", 1000, after_event=PAGE_UP),
        download("d2", 4000, delay_ms=APART_MS),
        progress("d2", 2000),
        step("download_state", id="d1", delay_ms=APART_MS, **interrupted),
        step("download_state", id="d2", delay_ms=AFTER_ERROR_MS, **interrupted),
        step("close", delay_ms=AFTER_ERROR_MS),
    ], "failure")
    s.expect_equal(out.status, 0, "exit status")
    expect_one_taskbar_on_the_window(s, out, records)
    calls = shown(records)
    s.expect_equal(calls, [
        ("state", "NORMAL"), ("value", 0, 1000),
        ("value", 0, 5000), ("value", 2000, 5000),
        ("state", "ERROR"), ("value", 1, 1),
        ("state", "NORMAL"), ("value", 2000, 4000),  # back to the one still running
        ("state", "ERROR"), ("value", 1, 1),
        ("state", "NOPROGRESS"),  # the last one failed: cleared after the moment
    ], "the taskbar")
    states = [r for r in records if r["method"] == "SetProgressState"]
    for error in (i for i, r in enumerate(states) if r["state"] == "ERROR"):
        if error + 1 < len(states):
            shown_ms = states[error + 1]["ms"] - states[error]["ms"]
            s.expect(1900 <= shown_ms <= AFTER_ERROR_MS,
                     f"the error set at {states[error]['ms']} ms shown for {shown_ms} ms, "
                     "not about 2 s")
    print("taskbar:", calls)


@SCENARIOS
def taskbar_dropped_connection(s):
    # The connection never comes back: the program's own Resume calls are interrupted again
    # until it gives the download up.
    out, records = run_recorded(s, [
        download("d1", 1000, after_event=PAGE_UP),
        progress("d1", 500),
        step("download_state", id="d1", state="interrupted", reason="NETWORK_FAILED",
             on_resume="interrupted", delay_ms=APART_MS),
        step("close", wait_for={"method": "Cancel"}, delay_ms=AFTER_ERROR_MS),
    ], "dropped")
    s.expect_equal(out.status, 0, "exit status")
    expect_one_taskbar_on_the_window(s, out, records)
    calls = shown(records)
    s.expect_equal(calls, [
        ("state", "NORMAL"), ("value", 0, 1000), ("value", 500, 1000),
        ("state", "ERROR"), ("value", 1, 1),
        ("state", "NOPROGRESS"),
    ], "the taskbar")
    print("taskbar:", calls)


@SCENARIOS
def taskbar_untouched_without_downloads(s):
    out, records = run_recorded(s, [step("close", after_event=PAGE_UP, delay_ms=APART_MS)],
                                "quiet")
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(records, [], "taskbar calls")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
