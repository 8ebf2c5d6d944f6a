"""A long day of use: orvante.exe under wine against the WebView2 test double, with downloads of
every kind, pop-ups, bridge calls and navigations interleaved in rounds, and a `sample` of the
process (handles, windows, threads, memory, the double's live objects) after every round. The
growth of each metric after a warm-up is judged by tests/stress/growth.py; what the user sees is
checked throughout: every file saved whole under its free name, opened once or put on the
clipboard, failed ones neither and their names free again, nothing reserved or staged left behind.

    soak.py TOOLS... --scale 0.1               the short form (CI: webview2_soak)
    soak.py TOOLS... --scale 1 --json out.json the full day (tests/stress/soak_windows.sh)
"""

import argparse
import collections
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "stress"))

import growth  # noqa: E402
from harness import (APP_VERSION, DELIVERED, Session, answers_to, call,  # noqa: E402
                     download_bytes, step, token, verdict, windows_path)
from scenarios_downloads import set_clipboard_paths  # noqa: E402

PAGE_UP = "document_created"
MAIN = "webview#1"
# One round of a full day: 100 rounds make 1,000 downloads, 300 pop-ups, 100,000 bridge calls
# and 500 navigations.
FULL_ROUNDS = 100
POPUPS_PER_ROUND = 3
NAVIGATIONS_PER_ROUND = 5
# The bridge calls of a round: key, arguments, whether an iframe of another site calls (on its
# own channel), repetitions, the status and body every answer must have (None: any body).
BRIDGE_CALLS = [
    ("plugin:app|version", {}, False, 400, 200, APP_VERSION),
    ("plugin:path|join", {"paths": ["a", "b"]}, False, 300, 200, "a\\b"),
    ("plugin:event|listen", {"event": "aviso"}, False, 20, 200, None),
    ("plugin:event|emit", {"event": "aviso", "payload": 1}, False, 80, 200, None),
    ("plugin:window|inner_size", {}, False, 99, 200, None),  # and one from a pop-up
    # An iframe of another site calling: refused, with the text.
    ("plugin:app|version", {}, True, 100, 403,
     {"error": "Command plugin:app|version not allowed by ACL"}),
]
LISTEN, EMIT = 2, 3  # the emitted event reaches the listeners of the same document
# A failed download's name is asked for again this many rounds later (a dropped connection
# given up takes about 8 s to be given up).
RETRY_LAG = 2
GIVEN_UP_RETRY_LAG = 8
CANCELLED = [("interrupted", "SERVER_FORBIDDEN"), ("interrupted", "USER_CANCELED"),
             ("interrupted", "NETWORK_FAILED"), ("cut_short", None)]
BLOCKED_REASONS = ["FILE_BLOCKED_BY_POLICY", "FILE_MALICIOUS", "FILE_SECURITY_CHECK_FAILED"]
DROPPED_REASONS = ["NETWORK_FAILED", "NETWORK_TIMEOUT", "NETWORK_DISCONNECTED",
                   "NETWORK_SERVER_DOWN", "SERVER_FAILED"]
# Downloads are emptied once the marker step (the one `windows` step) has run; this file goes
# last, and the next step waits for it to be gone.
SENTINEL = "soak-vaciado.txt"
# A "Para la IA" file after this long without any goes out alone.
IDLE_MS = 21_000
CLIPBOARD_PAUSE_MS = 1_800

KIB = 1024
# Growth allowed per 1,000 operations after the warm-up (a round is 1,018 operations: 10
# downloads, 3 pop-ups, 5 navigations and 1,000 bridge calls). One handle, window, thread or
# object kept per pop-up is 3 per round, one per download 10: each count's bound is below that.
# Memory, measured: a whole day grows by about 1 KiB per 1,000 operations, a tenth of it (fewer
# rounds after the heap's first growth) by up to 25; a stream kept per bridge answer is 110.
BOUNDS = {
    "handles": growth.Bound(1.0, "handles"),
    "handles_listed": growth.Bound(1.0, "handles"),
    "gdi_objects": growth.Bound(1.0, "objects"),
    "user_objects": growth.Bound(1.0, "objects"),
    "windows": growth.Bound(1.0, "windows"),
    "threads": growth.Bound(1.0, "threads"),
    "objects": growth.Bound(1.0, "objects"),
    "objects_held_by_program": growth.Bound(1.0, "objects"),
    "private_kib": growth.Bound(48.0, "KiB"),
    "working_set_kib": growth.Bound(64.0, "KiB"),
}
# The warm-up: this share of the day, and at least the first rounds, while caches and pools
# (the heap, wine's own) reach their size.
WARMUP_SHARE = 0.2
WARMUP_ROUNDS = 3


# A bridge call of the plan: its repetition's name in the log, the channel it is answered on, the
# calling document's token and the call's id (the same in every repetition), what each answer
# must be, and for an emit the listen call whose listeners get the event.
Call = collections.namedtuple("Call", "name where tok id status body times listeners",
                              defaults=[None])


def bridge_call(plan_call, key, arguments, **fields):
    line = call(key, json.dumps(arguments), tok=plan_call.tok, id=plan_call.id,
                repeat=plan_call.times, **fields)
    # call()'s `id` is the call's, in the message; the step's names the repetition.
    line["id"] = plan_call.name
    return line


class Plan:
    """The scenario of a day and what each of its downloads must come to."""

    def __init__(self, rounds):
        self.rounds = rounds
        self.lines = []
        self.documents = 1  # the program's own first Navigate
        self.popups = 0
        self.ops = 0
        self.given_up = 0
        self.saved = {}  # name: size, every file that must be in Downloads
        self.opened = collections.Counter()  # name: times it must be opened
        self.staged = []  # "Para la IA" names, in order
        self.failed = []  # names that must never be saved or opened (until asked for again)
        self.retries = collections.defaultdict(list)  # round: [(name, waits for Cancel count)]
        self.calls = []  # Call
        self.tokens = 0  # one per document that calls
        self.downloads = []  # (id, name)
        self.ops_after_round = []
        self.size = 0

    def add(self, line):
        self.lines.append(line)

    def next_size(self):
        self.size += 1
        return 200 + (self.size * 37) % 1800

    def download(self, name, download_id, total, **fields):
        self.downloads.append((download_id, name))
        self.ops += 1
        self.add(step("download", id=download_id, uri=f"https://orvante.com/f/{download_id}",
                      name=name, total=total, **fields))

    def ordinary(self, name, download_id, webview=MAIN, **wait):
        size = self.next_size()
        self.download(name, download_id, size, navigation=True, webview=webview, **wait)
        self.add(step("download_progress", id=download_id, bytes=size // 2))
        self.add(step("download_state", id=download_id, state="completed"))
        self.saved[name] = size
        self.opened[name] += 1

    def para_la_ia(self, name, download_id, **wait):
        size = self.next_size()
        self.download(name, download_id, size, navigation=True, webview=MAIN, **wait)
        self.add(step("download_state", id=download_id, state="completed"))
        self.saved[name] = size
        self.staged.append(name)

    def token(self):
        self.tokens += 1
        return token(self.tokens)

    def round(self, number):
        r = number
        # Navigations, each followed by bridge calls from the new page.
        calls = {}
        for k, (key, arguments, framed, times, status, body) in enumerate(BRIDGE_CALLS):
            if k < NAVIGATIONS_PER_ROUND and key != "plugin:event|emit":
                self.add(step("load", uri=f"https://orvante.com/pagina/{r}/{k}", webview=MAIN))
                self.documents += 1
                self.ops += 1
                page_token = self.token()
            fields = {"webview": MAIN}
            if framed:
                frame = f"f{r}"
                self.add(step("frame", name=frame, uri=f"https://ejemplo.org/anuncio/{r}",
                              webview=MAIN))
                fields["frame"] = frame
            calls[k] = Call(f"c{r}-{k}", f"frame#{frame}" if framed else MAIN,
                            self.token() if framed else page_token, k + 1, status, body, times,
                            calls.get(LISTEN) if k == EMIT else None)
            self.add(bridge_call(calls[k], key, arguments, **fields))
            self.calls.append(calls[k])
            self.ops += times
        # A dropped connection: resumed on even rounds, given up on odd ones.
        name, download_id, dropped = f"caida {r}.pdf", f"n{r}", self.next_size()
        reason = DROPPED_REASONS[r % len(DROPPED_REASONS)]
        self.download(name, download_id, dropped, navigation=True, webview=MAIN)
        self.add(step("download_progress", id=download_id, bytes=dropped // 2))
        resumed = r % 2 == 0
        if resumed:
            self.add(step("download_state", id=download_id, state="interrupted", reason=reason))
            self.saved[name] = dropped
            self.opened[name] += 1
        else:
            self.add(step("download_state", id=download_id, state="interrupted", reason=reason,
                          on_resume="interrupted" if r % 4 == 1 else "refused",
                          leftover=r % 4 == 1))
            self.given_up += 1
            self.failed.append(name)
            self.retries[r + GIVEN_UP_RETRY_LAG].append((name, self.given_up))
        # Two files for the clipboard, well over 1.5 s after the round before's: each round's
        # go out together (files that keep coming less than 1.5 s apart are held back, and only
        # those of the last 20 s go out).
        for k in range(2):
            self.para_la_ia(f"Para la IA nota {r}-{k}.txt", f"ia{r}-{k}",
                            **({"delay_ms": CLIPBOARD_PAUSE_MS} if k == 0 else {}))
        if resumed:
            # After the program's first Resume (0.5 s after the drop; the clipboard's pause came
            # in between) the bytes come again.
            self.add(step("download_progress", id=f"n{r}", bytes=dropped))
            self.add(step("download_state", id=f"n{r}", state="completed"))
        # Downloads the user asks for again: names of earlier failures, free by now.
        fresh = 4
        for name, cancels in self.retries.pop(r, []):
            wait = {"wait_for": {"method": "Cancel", "count": cancels}} if cancels else {}
            self.ordinary(name, f"again{len(self.downloads)}", **wait)
            self.failed.remove(name)
            fresh -= 1
        for k in range(max(fresh, 1)):
            self.ordinary(f"informe {r}-{k}.pdf", f"d{r}-{k}")
        # Cancelled: interrupted for a reason that cannot resume, or cut short by the server.
        kind, reason = CANCELLED[r % len(CANCELLED)]
        name, download_id, size = f"cancelado {r}.pdf", f"x{r}", self.next_size()
        self.download(name, download_id, size, navigation=True, webview=MAIN)
        self.add(step("download_progress", id=download_id, bytes=size // 3))
        if kind == "cut_short":
            self.add(step("download_state", id=download_id, state="completed",
                          received=size // 2))
        else:
            self.add(step("download_state", id=download_id, state="interrupted", reason=reason,
                          can_resume=False, leftover=r % 2 == 0))
        self.failed.append(name)
        self.retries[r + RETRY_LAG].append((name, 0))
        # Blocked by the runtime's check of the file.
        name = f"bloqueado {r}.pdf"
        self.download(name, f"b{r}", self.next_size(), navigation=True, webview=MAIN,
                      security_check="blocks",
                      blocked_reason=BLOCKED_REASONS[r % len(BLOCKED_REASONS)])
        self.failed.append(name)
        self.retries[r + RETRY_LAG].append((name, 0))
        # Pop-ups: one downloads and closes itself before the download ends, one calls the
        # bridge and closes itself, the user closes the third.
        for k in range(POPUPS_PER_ROUND):
            self.popups += 1
            self.documents += 1
            self.ops += 1
            webview = f"webview#{self.popups + 1}"
            self.add(step("new_window", uri=f"https://orvante.com/ventana/{r}/{k}",
                          user_initiated=True, webview=MAIN))
            page_up = {"after_event": PAGE_UP, "count": self.documents}
            if k == 0:
                name, download_id, size = f"ventana {r}.pdf", f"v{r}", self.next_size()
                self.download(name, download_id, size, webview=webview, **page_up)
                self.add(step("window_close", webview=webview))
                self.add(step("download_progress", id=download_id, bytes=size // 2))
                self.add(step("download_state", id=download_id, state="completed"))
                self.saved[name] = size
                self.opened[name] += 1
            elif k == 1:
                popup_call = Call(f"p{r}", webview, self.token(), 1, 200, APP_VERSION, 1)
                self.add(bridge_call(popup_call, "plugin:app|version", {}, webview=webview,
                                     **page_up))
                self.calls.append(popup_call)
                self.ops += 1
                self.add(step("window_close", webview=webview))
            else:
                self.add(step("close", webview=webview, **page_up))
            # Closed before the next one opens (a sample without `ops` is only a wait).
            self.add(step("sample", after_method="Close", count=self.popups))
        self.add(step("sample", ops=self.ops))
        self.ops_after_round.append(self.ops)

    def build(self):
        for r in range(self.rounds):
            if r == 0:
                self.add(step("sample", ops=0, after_event=PAGE_UP))
            self.round(r)
        # Every given-up download given up, every file opened or staged, then the window count.
        self.add(step("sample", ops=self.ops, wait_for={"method": "Cancel",
                                                           "count": self.given_up},
                      delay_ms=1000))
        self.add(step("windows"))
        return self.lines


class Downloads:
    """The Downloads folder as the marker step found it, then emptied."""

    def __init__(self, folder):
        self.folder = folder
        self.snapshot = None

    def watch(self, data):
        if self.snapshot is not None or b'"event":"windows"' not in data:
            return
        self.snapshot = {path.name: path.read_bytes() for path in self.folder.iterdir()
                         if path.is_file()}
        for path in self.folder.iterdir():
            if path.name != SENTINEL and path.is_file():
                path.unlink()
        (self.folder / SENTINEL).unlink(missing_ok=True)


def samples_of(out):
    samples = []
    for event in out.events("sample"):
        ops = event.get("ops")
        if not isinstance(ops, (int, float)):
            continue
        values = {}
        for metric in ("handles", "handles_listed", "gdi_objects", "user_objects", "windows",
                       "threads"):
            if isinstance(event.get(metric), (int, float)):
                values[metric] = event[metric]
        # Downloads still running (a dropped one takes 8 s to be given up) are the day's work,
        # not what it left behind.
        running = event.get("double_keeps", {}).get("downloads_in_progress", 0)
        for metric in ("objects", "objects_held_by_program"):
            if isinstance(event.get(metric), (int, float)):
                values[metric] = event[metric] - running
        if isinstance(event.get("private_committed"), (int, float)):
            values["private_kib"] = event["private_committed"] / KIB
        if isinstance(event.get("working_set"), (int, float)):
            values["working_set_kib"] = event["working_set"] / KIB
        samples.append((ops, values))
    return samples


def measured_bounds(samples):
    """The bounds of the metrics this system measures: one that is 0 in every sample is a stub
    (wine's GetProcessHandleCount and GetGuiResources), which would pass whatever happens."""
    kept, stubs = {}, []
    for metric, bound in BOUNDS.items():
        values = [values[metric] for _, values in samples if metric in values]
        if values and any(values):
            kept[metric] = bound
        else:
            stubs.append(metric)
    return kept, stubs


def check_downloads(s, out, plan, snapshot):
    if not s.expect(snapshot is not None, "the marker step never ran: Downloads not checked"):
        return
    started = {e.get("download"): e for e in out.events("download_started")}
    for download_id, name in plan.downloads:
        event = started.get(download_id)
        if s.expect(event, f"{download_id} ({name}) never started"):
            s.expect_equal(event.get("result_path"), s.in_downloads(name),
                           f"destination of {download_id}")
    expected = {name: download_bytes(size) for name, size in plan.saved.items()}
    for name, content in expected.items():
        s.expect(snapshot.get(name) == content,
                 f"{name} is not the {len(content)} bytes downloaded "
                 f"({'missing' if name not in snapshot else len(snapshot[name])})")
    extra = sorted(set(snapshot) - set(expected) - {SENTINEL})
    s.expect_equal(extra, [], "files in Downloads no download should have left")
    opened = collections.Counter(out.openings)
    wanted = collections.Counter({s.in_downloads(name): times
                                  for name, times in plan.opened.items()})
    s.expect_equal(sorted((opened - wanted).items()), [], "opened but should not have been "
                   "(or more than once)")
    s.expect_equal(sorted((wanted - opened).items()), [], "never opened")


def check_publications(s, out, plan, final):
    published = [set_clipboard_paths(p.arguments) for p in out.publications]
    s.expect(all(paths is not None for paths in published),
             f"PowerShell started with {[p.arguments for p in out.publications][:3]}")
    published = [paths or [] for paths in published]
    staged = {s.in_downloads(name) for name in plan.staged}
    everything = {path for paths in published for path in paths}
    s.expect_equal(sorted(staged - everything), [], "Para la IA files never put on the clipboard")
    s.expect_equal(sorted(everything - staged - {s.in_downloads(final)}), [],
                   "files put on the clipboard that are not Para la IA downloads")
    s.expect(published and published[-1] == [s.in_downloads(final)],
             f"after {IDLE_MS / 1000:g} s without any, {final} went out with "
             f"{published[-1] if published else 'nothing'}, not alone")


def repeated(summary, where):
    """What a repetition's summary counted of the bridge's messages delivered on `where`:
    [(the orvante-ipc member, count)]."""
    found = []
    for answer in summary.get("answers", []):
        message = answer.get("message", {})
        content = message.get("json")
        if (message.get("event") == DELIVERED and message.get("object") == where and
                isinstance(content, dict) and isinstance(content.get("orvante-ipc"), dict)):
            found.append((content["orvante-ipc"], answer.get("count")))
    return found


def answers_of(summary, c):
    return [(m, n) for m, n in repeated(summary, c.where)
            if m.get("token") == c.tok and m.get("id") == c.id and "event" not in m]


def check_repetition(s, done, c):
    """The answers the program posted back to the `times` calls of `c`, and for an emit the
    events it posted to the listeners, as the calling document got them."""
    summary = done.get(c.name, {})
    s.expect_equal((summary.get("times"), summary.get("stopped"), summary.get("other_answers")),
                   (c.times, None, 0), f"the {c.times} calls {c.name}")
    answers = answers_of(summary, c)
    statuses = collections.Counter()
    for answer, count in answers:
        statuses[answer.get("status")] += count
    s.expect_equal(dict(statuses), {c.status: c.times}, f"statuses of the calls {c.name}")
    if c.body is not None:
        s.expect_equal([a.get("body") for a, _ in answers], [c.body], f"bodies of {c.name}")
    counted = repeated(summary, c.where)
    events = [(m["event"], n) for m, n in counted if "event" in m and m.get("token") == c.tok]
    if c.listeners:
        # Each listener the listen calls got back hears every emit once.
        ids = sorted(a.get("body") for a, _ in answers_of(done.get(c.listeners.name, {}),
                                                          c.listeners))
        heard = sorted((e.get("id"), e.get("event"), e.get("payload"), n) for e, n in events)
        s.expect_equal(heard, [(i, "aviso", 1, c.times) for i in ids],
                       f"the events of {c.name} the listening document got")
    else:
        s.expect_equal(events, [], f"events the calls {c.name} brought")
    s.expect_equal(summary.get("deliveries"), {"delivered": sum(n for _, n in counted)},
                   f"the program's posts to the document of {c.name}")


def check_calls(s, out, plan):
    done = {e.get("web_message"): e for e in out.events("repeat_done")}
    for c in plan.calls:
        first = answers_to(out, c.tok, c.id)
        if not s.expect(len(first) == 1, f"bridge call {c.name}: first answers {first}"):
            continue
        record, answer = first[0]
        s.expect_equal(record.get("object"), c.where, f"the channel {c.name} was answered on")
        s.expect_equal(answer.get("status"), c.status, f"status of {c.name}")
        if c.body is not None:
            s.expect_equal(answer.get("body"), c.body, f"body of {c.name}")
        if c.times > 1:
            check_repetition(s, done, c)


def soak(options):
    rounds = max(3, round(FULL_ROUNDS * options.scale))
    s = Session(options, f"soak-{rounds}")
    (s.downloads / SENTINEL).write_bytes(b"")
    plan = Plan(rounds)
    lines = plan.build()
    # After the day, with Downloads emptied: names used before are free (nothing reserved), and
    # a "Para la IA" file after a long pause goes out alone (nothing staged).
    again_ordinary = "informe 0-0.pdf"
    again_given_up = next(name for name in reversed(plan.failed) if name.startswith("caida"))
    final = "Para la IA final.txt"
    published_marker = s.folder / "soak-final-sin-publicar"
    published_marker.write_bytes(b"")
    sizes = {again_ordinary: 111, again_given_up: 222, final: 333}
    lines += [
        step("sample", wait_for={"absent": s.in_downloads(SENTINEL)}),
        step("download", id="after1", uri="https://orvante.com/f/after1", name=again_ordinary,
             total=111, webview=MAIN),
        step("download_state", id="after1", state="completed"),
        step("download", id="after2", uri="https://orvante.com/f/after2", name=again_given_up,
             total=222, webview=MAIN),
        step("download_state", id="after2", state="completed"),
        step("download", id="after3", uri="https://orvante.com/f/after3", name=final, total=333,
             webview=MAIN, delay_ms=IDLE_MS),
        step("download_state", id="after3", state="completed"),
        # Closed once the last file went to the clipboard: its worker does not outlive the
        # program, and under load it may take longer than any fixed pause.
        step("close", wait_for={"absent": windows_path(published_marker)}),
    ]
    downloads = Downloads(s.downloads)

    def watch(data):
        downloads.watch(data)
        if any(s.in_downloads(final) in (set_clipboard_paths(p.arguments) or [])
               for p in s.live_records if p.is_powershell):
            published_marker.unlink(missing_ok=True)

    started = time.monotonic()
    out = s.run(lines, timeout=options.timeout, on_poll=watch)
    took = time.monotonic() - started
    s.expect_equal(out.status, 0, "exit status")
    # wine's own notes (a volume label it may not read) are not the program's.
    errors = [line for line in out.stderr.splitlines() if not line.startswith("wine: ")]
    s.expect_equal(errors, [], "standard error")

    # Asked for again after the day: each opened once more.
    plan.opened[again_ordinary] += 1
    plan.opened[again_given_up] += 1
    check_downloads(s, out, plan, downloads.snapshot)
    check_calls(s, out, plan)
    windows = out.events("windows")
    s.expect(windows and [w.get("webview") for w in windows[-1].get("windows", [])] == [MAIN],
             f"windows left after the day: {windows[-1:] if windows else 'none'}")
    for name, download_id in ((again_ordinary, "after1"), (again_given_up, "after2"),
                              (final, "after3")):
        s.expect_equal(out.download_started(download_id).get("result_path"),
                       s.in_downloads(name), f"{name} asked for again after the day")
        saved = s.downloads / name
        s.expect(saved.is_file() and saved.read_bytes() == download_bytes(sizes[name]),
                 f"{name}, asked for again after the day, is not in Downloads")
    check_publications(s, out, plan, final)

    samples = samples_of(out)
    # The last sample, taken once everything has settled, is reported, not fitted: its count of
    # operations is the one before it.
    settled = [values for _, values in samples[-1:]]
    samples = samples[:-1]
    bounds, stubs = measured_bounds(samples)
    warmup = max(plan.ops * WARMUP_SHARE, plan.ops_after_round[min(WARMUP_ROUNDS, rounds) - 1])
    rows = growth.judge(samples, bounds, warmup)
    print(f"{rounds} rounds: {len(plan.downloads)} downloads, {plan.popups} pop-ups, "
          f"{sum(c.times for c in plan.calls)} bridge calls, "
          f"{rounds * NAVIGATIONS_PER_ROUND} navigations; {plan.ops} operations in {took:.0f} s")
    passed = growth.report(rows, sys.stdout)
    for metric in stubs:
        print(f"{metric:<28} answers 0 in every sample here (wine's stub): not judged")
    if settled:
        print("settled at the end: " + ", ".join(f"{metric} {value:.0f}"
                                                 for metric, value in settled[-1].items()))
    if not passed:
        for metric, first, last, slope, bound, ok in rows:
            if not ok:
                s.failures.append(
                    f"{metric} grows: {slope:.2f} {bound.unit} per 1,000 operations after the "
                    f"warm-up (bound {bound.per_thousand:g}), from {first:.0f} to {last:.0f}"
                    if slope is not None else f"{metric}: no samples after the warm-up")
    if options.json:
        report = json.loads(growth.as_json(rows, samples, warmup))
        report.update({"rounds": rounds, "seconds": round(took, 1), "operations": plan.ops,
                       "downloads": len(plan.downloads), "popups": plan.popups,
                       "bridge_calls": sum(c.times for c in plan.calls),
                       "navigations": rounds * NAVIGATIONS_PER_ROUND, "not_measured": stubs,
                       "settled_at_end": settled[-1] if settled else None,
                       "failures": s.failures})
        Path(options.json).write_text(json.dumps(report, indent=1) + "\n", encoding="utf-8")
    return s


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for tool in ("program", "double", "recorder", "taskbar-recorder", "wine-run", "state",
                 "work"):
        parser.add_argument(f"--{tool}", required=tool != "taskbar-recorder")
    parser.add_argument("--scale", type=float, default=0.1,
                        help="share of a full day (1: 1,000 downloads, 300 pop-ups, 100,000 "
                             "bridge calls, 500 navigations)")
    parser.add_argument("--json", help="write the samples and the verdict here")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds the run may take")
    options = parser.parse_args()
    return verdict(lambda: soak(options))


if __name__ == "__main__":
    sys.exit(main())
