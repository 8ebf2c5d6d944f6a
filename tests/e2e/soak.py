#!/usr/bin/env python3
"""A long day of use: the real program under a private Xvfb, left open through many downloads,
pop-ups, bridge calls and navigations, must not grow, and must do right by the user throughout.

Usage: soak.py --program PATH --port PORT [--full] [--json PATH]
The site's start page is jornada.html (tests/fixtures/site/jornada.py), which runs the day in
rounds; without --full the day is a tenth of a full one (the CI form). Every few seconds the
program's process and its web processes are measured; after a warm-up, each measure's growth
per 1,000 operations is judged by tests/stress/growth.py. Then: every download saved whole under
its free name, the ordinary ones opened once each, "Para la IA" ones on the clipboard and never
opened, cut ones neither, and no name reservation or clipboard staging left behind.
"""

import argparse
import collections
import contextlib
import os
import re
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
HERE = Path(__file__).resolve().parent
sys.path += [str(HERE.parent / "fixtures" / "site"), str(HERE.parent / "stress")]

import growth  # noqa: E402
import jornada  # noqa: E402
from harness import (  # noqa: E402
    Failure, Rows, Session, _descendants, _process_table, check, file_uri_path, ok)

FULL_DAY = {"rondas": 500, "descargas": 1000, "emergentes": 300, "puente": 100000}
CI_SHARE = 10  # the CI form is a tenth of the day
WARMUP_SHARE = 0.2  # of the day's operations, before which nothing is judged
SAMPLE_SECONDS = 1.0  # of the day's work between two samples
SETTLE_BEFORE_READING_SECONDS = 0.3
READINGS = 3
READING_SECONDS = 0.1
POLL_SECONDS = 0.5  # how often the user looks for pop-ups to close
STALL_SECONDS = 60  # a round taking longer than this has stopped the day
SETTLE_SECONDS = 60
CLIPBOARD_WINDOW_SECONDS = 20
AFTERWARDS_SIZE = 5000

# At most this much growth per 1,000 operations after the warm-up, for a whole day and for a
# tenth of one (a full day has about 102 operations a round; a tenth of them are not bridge
# calls). One descriptor or thread kept per download or pop-up is 3 to 10 a 1,000 operations;
# 4 KiB kept per download measured 23 KiB in a whole day (the allocator first reuses memory
# freed earlier), against -5 to 2 without. Chosen from whole days and CI runs: the program's
# memory drops by 4 MiB every ten seconds or so and comes back (one large buffer let go and
# made again), which over the few samples of a tenth of a day allows only a coarse bound.
BOUNDS = {
    # Shown, not judged: the share of the engine's mapped files moves with other programs.
    "program_pss_kib": (growth.Bound(None, "KiB"), growth.Bound(None, "KiB")),
    "program_anon_pss_kib": (growth.Bound(12, "KiB"), growth.Bound(600, "KiB")),
    "program_fds": (growth.Bound(1.0, "descriptors"),) * 2,
    "program_threads": (growth.Bound(1.0, "threads"),) * 2,
    "web_pss_kib": (growth.Bound(None, "KiB"), growth.Bound(None, "KiB")),
    # The web process fills its caches over the first half minute, most of a tenth of a day.
    "web_anon_pss_kib": (growth.Bound(40, "KiB"), growth.Bound(1500, "KiB")),
    "web_fds": (growth.Bound(1.0, "descriptors"),) * 2,
    "web_threads": (growth.Bound(1.0, "threads"),) * 2,
    "web_processes": (growth.Bound(0.1, "processes"),) * 2,
}
# AddressSanitizer's quarantine and shadow memory grow by design: only counts are judged.
COUNTED = ("program_fds", "program_threads", "web_fds", "web_threads", "web_processes")


# --- measuring ------------------------------------------------------------------------------

def _read(path):
    with contextlib.suppress(OSError):
        return Path(path).read_text()
    return ""


def _memory_kib(pid):
    """(PSS, PSS of anonymous and shared memory) of a process: the second leaves out the mapped
    files, whose share moves whenever another program of the same engine (another test on this
    machine) maps or drops them."""
    fields = {}
    for line in _read(f"/proc/{pid}/smaps_rollup").splitlines()[1:]:
        key, _, value = line.partition(":")
        fields[key] = int(value.split()[0])
    return fields.get("Pss", 0), fields.get("Pss_Anon", 0) + fields.get("Pss_Shmem", 0)


def _threads(pid):
    line = next((l for l in _read(f"/proc/{pid}/status").splitlines()
                 if l.startswith("Threads:")), "Threads: 0")
    return int(line.split()[1])


def _fds(pid):
    with contextlib.suppress(OSError):
        return len(os.listdir(f"/proc/{pid}/fd"))
    return 0


def web_processes(program_pid):
    """The engine's processes (web, network), which bwrap starts below the program."""
    return [pid for pid in _descendants(program_pid, _process_table())
            if _read(f"/proc/{pid}/comm").startswith("WebKit")]


def measure_once(program_pid):
    web = web_processes(program_pid)
    program = _memory_kib(program_pid)
    web_memory = [_memory_kib(pid) for pid in web]
    return {
        "program_pss_kib": program[0],
        "program_anon_pss_kib": program[1],
        "program_fds": _fds(program_pid),
        "program_threads": _threads(program_pid),
        "web_pss_kib": sum(m[0] for m in web_memory),
        "web_anon_pss_kib": sum(m[1] for m in web_memory),
        "web_fds": sum(map(_fds, web)),
        "web_threads": sum(map(_threads, web)),
        "web_processes": len(web),
    }


def measure(program_pid):
    """The least of a few readings of each measure: what a moment's work (a frame being drawn,
    a worker about to end) holds briefly is left out, what stays is not."""
    readings = []
    for _ in range(READINGS):
        readings.append(measure_once(program_pid))
        time.sleep(READING_SECONDS)
    return {metric: min(r[metric] for r in readings) for metric in readings[0]}


def under_asan(pid):
    return "libasan" in _read(f"/proc/{pid}/maps")


# --- the day --------------------------------------------------------------------------------

def operations(report):
    return sum(int(report[k]) for k in ("descargas", "emergentes", "puente", "navegaciones"))


def rounds_done(s):
    reports = [r for r in s.reports() if r.get("page") == "jornada"]
    errors = [r["error"] for r in reports if "error" in r]
    check(not errors, f"the day's page failed: {errors}")
    return [r for r in reports if "ronda" in r]


def close_users_popups(s):
    """Closes, as the user would, the pop-ups the page left for the user."""
    windows = [i for i, title in s.windows() if title == jornada.USER_CLOSES_TITLE]
    if windows:
        s.close_windows(*windows)


def held_at(s):
    return [int(n) for n in re.findall(r"PAUSA (\d+)", s.server_log.read_text())]


def sample(s):
    """Holds the page between two rounds, lets the program settle and measures it."""
    held = len(held_at(s))  # counted first: the page may stop as soon as it is asked to
    urllib.request.urlopen(f"{s.origin}/jornada/pausar", timeout=5).read()
    try:
        s.wait_for("the page to wait between rounds", lambda: len(held_at(s)) > held)
        close_users_popups(s)
        time.sleep(SETTLE_BEFORE_READING_SECONDS)
        round_number = held_at(s)[-1]
        report = next(r for r in rounds_done(s) if int(r["ronda"]) == round_number)
        return operations(report), measure(s._app_pid)
    finally:
        urllib.request.urlopen(f"{s.origin}/jornada/seguir", timeout=5).read()


def run_day(s, day):
    """Lets the page run every round; returns the samples [(operations, measures)] and the
    rounds' reports."""
    samples, done = [], []
    sampled_at = progressed_at = time.monotonic()
    while len(done) < day["rondas"]:
        time.sleep(POLL_SECONDS)
        check(s.app.poll() is None, f"the program ended with status {s.app.returncode}")
        seen = rounds_done(s)
        now = time.monotonic()
        if len(seen) > len(done):
            done, progressed_at = seen, now
        check(now - progressed_at < STALL_SECONDS,
              f"no round for {STALL_SECONDS} s after round {len(done) - 1}")
        close_users_popups(s)
        if done and len(done) < day["rondas"] - 1 and now - sampled_at >= SAMPLE_SECONDS:
            samples.append(sample(s))
            sampled_at = time.monotonic()
    return samples, done


def check_rounds(s, day, done):
    check([int(r["ronda"]) for r in done] == list(range(day["rondas"])),
          f"rounds reported out of order or twice: {[r['ronda'] for r in done][:40]}...")
    last = done[-1]
    check(operations(last) == sum(day.values()) and int(last["puente"]) == day["puente"],
          f"the last round's totals are not the day's {day}: {last}")
    rows = Rows("the rounds")
    for r in done:
        rows.expect(r["malas"] == "0", f"round {r['ronda']}: {r['malas']} wrong bridge answers")
        rows.expect(r["fallidas"] == "0", f"round {r['ronda']}: {r['fallidas']} pop-ups did not "
                    "open or close as asked")
        rows.expect(r["servidas"] == "true", f"round {r['ronda']}: its downloads were not served")
    rows.done()
    # Each pop-up's own report may be cut off by its closing; the opener saw its page loaded.
    ok(f"{day['rondas']} rounds and navigations, {day['puente']} bridge calls answered right, "
       f"{day['emergentes']} pop-ups opened without a gesture and closed")


# --- what the user sees ---------------------------------------------------------------------

def numbered(name, number):
    """The free-name search's name number `number` (1 is the name itself)."""
    if number == 1:
        return name
    stem, dot, extension = name.rpartition(".")
    return f"{stem} ({number}).{extension}" if dot else f"{name} ({number})"


def expected_files(day):
    """name -> sizes of the files the day must leave in Downloads: the whole transfers of each
    name, numbered in turn (which of them got which number is up to the timing)."""
    sizes = collections.defaultdict(list)
    for index in range(day["descargas"]):
        name, mode = jornada.DOWNLOADS[index % len(jornada.DOWNLOADS)]
        if mode == "entero":
            sizes[name].append(jornada.size_of(index))
    return {name: sorted(found) for name, found in sizes.items()}


def listing(folder):
    return {p.name: p for p in folder.iterdir()}


def viewer_calls(s, since=0):
    return collections.Counter((c["path"], c["size"]) for c in s.handler_calls()[since:])


def settle(s, day, opened):
    """Waits until the server has sent every download, no partial file is left and the viewer
    has been given as many files as should be opened."""
    def settled():
        # The server's threads may write two such lines as one.
        served = s.server_log.read_text().count("JORNADA ")
        partial = any(n.endswith(".wkdownload") for n in listing(s.downloads))
        return served >= day["descargas"] and not partial and \
            sum(viewer_calls(s).values()) >= opened
    with contextlib.suppress(Failure):
        s.wait_for("every download to be saved and opened", settled, timeout=SETTLE_SECONDS)


def check_downloads(s, day):
    expected = expected_files(day)
    to_open = {n for n in expected if not n.startswith("Para la IA")}
    settle(s, day, sum(len(expected[n]) for n in to_open))
    files = listing(s.downloads)
    wanted = {numbered(name, k + 1): name for name, sizes in expected.items()
              for k in range(len(sizes))}
    rows = Rows("Downloads after the day")
    for name in sorted(set(wanted) - set(files)):
        rows.expect(False, f"'{name}' is missing")
    for name in sorted(set(files) - set(wanted)):
        rows.expect(False, f"'{name}' should not be there (a cut download kept, or a name "
                    "numbered past a free one)")
    for name, sizes in expected.items():
        got = sorted(files[n].stat().st_size for n, of in wanted.items()
                     if of == name and n in files)
        rows.expect(got == sizes, f"the '{name}' files are not the day's transfers of it, each "
                    "once (each has its own size)")
    for name, path in files.items():
        if name in wanted:
            rows.expect(path.read_bytes() == jornada.content(path.stat().st_size),
                        f"'{name}' is not whole")
    opened = viewer_calls(s)
    for name, of in wanted.items():
        path = s.downloads / name
        size = path.stat().st_size if path.exists() else None
        calls = {k: v for k, v in opened.items() if k[0] == str(path)}
        if of in to_open:
            rows.expect(calls == {(str(path), size): 1},
                        f"'{name}' opened {calls or 'never'}, expected once whole ({size} bytes)")
        else:
            rows.expect(not calls, f"'{name}' went to the clipboard, yet was opened: {calls}")
    others = [c for c in opened if Path(c[0] or "").name not in wanted]
    rows.expect(not others, f"opened, but not a whole ordinary download: {others[:10]}")
    rows.done()
    handlers = {c["handler"] for c in s.handler_calls()}
    check(handlers <= {"visor"}, f"handlers other than the PDF viewer were used: {handlers}")
    ok(f"{len(wanted)} downloads saved whole under their free names, "
       f"{sum(len(expected[n]) for n in to_open)} of them opened once each; "
       "none of the cut ones kept")
    check_last_batch(s, {n for n, of in wanted.items() if of not in to_open})


def clipboard_names(s):
    uris = s.clipboard_uris()
    return None if uris is None else [Path(file_uri_path(u) or u).name for u in uris]


def check_last_batch(s, ia_files):
    """The clipboard holds the newest "Para la IA" file and those of the 20 s before it."""
    on_clipboard = clipboard_names(s) or []
    times = {n: (s.downloads / n).stat().st_mtime for n in ia_files}
    newest = max(times.values())
    # A few seconds' margin each way for the time between a file's last write and its staging.
    surely_in = {n for n, t in times.items() if t >= newest - CLIPBOARD_WINDOW_SECONDS + 5}
    surely_out = {n for n, t in times.items() if t < newest - CLIPBOARD_WINDOW_SECONDS - 5}
    check(set(on_clipboard) <= ia_files and surely_in <= set(on_clipboard)
          and not surely_out & set(on_clipboard),
          f"the clipboard holds {on_clipboard}; the last batch is at least {sorted(surely_in)}")
    ok(f"the clipboard holds the last batch of {len(on_clipboard)} 'Para la IA' files")


def download_afterwards(s, name):
    """Has the page download a whole `name` once more; returns the path it was saved at."""
    before = set(listing(s.downloads))
    route = f"/fallos/grande/{urllib.parse.quote(name)}?bytes={AFTERWARDS_SIZE}"
    urllib.request.urlopen(f"{s.origin}/fallos/encargar?ruta={urllib.parse.quote(route)}",
                           timeout=5).read()

    # Saved once a new file is whole: the engine writes beside it first (a `.wkdownload`, or the
    # `.goutputstream-` of a file it replaces, such as the empty one that holds the name), and
    # renames that over it when done, so a listing after that holds no file in the making.
    def new_files():
        return [p for n, p in listing(s.downloads).items() if n not in before]

    def saved():
        for path in new_files():
            with contextlib.suppress(FileNotFoundError):
                if path.stat().st_size == AFTERWARDS_SIZE and not path.name.startswith(".") \
                        and not path.name.endswith(".wkdownload"):
                    return new_files()
        return None
    new = s.wait_for(f"'{name}' to be saved", saved)
    check([p.name for p in new] == [name],
          f"downloaded again into an emptied Downloads, '{name}' was saved as "
          f"{[p.name for p in new]}: a reservation of the day was left behind")
    check(new[0].read_bytes() == jornada.content(AFTERWARDS_SIZE), f"'{name}' is not whole")
    return new[0]


def check_nothing_left_behind(s, staged_until):
    for path in s.downloads.iterdir():
        path.unlink()
    # The cut downloads' names and an ordinary one: each must be free again.
    names = sorted({n for n, mode in jornada.DOWNLOADS
                    if mode != "entero" and not n.startswith("Para la IA")} | {"informe.pdf"})
    mark = len(s.handler_calls())
    for name in names:
        path = download_afterwards(s, name)
        s.wait_for(f"'{name}' to be opened", lambda: viewer_calls(s, mark)[(str(path),
                                                                            AFTERWARDS_SIZE)])
    check(sum(viewer_calls(s, mark).values()) == len(names),
          f"opened after the day: {dict(viewer_calls(s, mark))}")
    ok(f"after the day, into an emptied Downloads: {names} saved under their own names and "
       "opened: no reservation left behind")

    time.sleep(max(0.0, staged_until + CLIPBOARD_WINDOW_SECONDS + 1 - time.monotonic()))
    ia = next(n for n, mode in jornada.DOWNLOADS if mode != "entero" and n.startswith("Para"))
    path = download_afterwards(s, ia)
    try:
        s.wait_for(f"'{ia}' alone on the clipboard", lambda: clipboard_names(s) == [path.name])
    except Failure as failure:
        raise Failure(f"{failure}; the clipboard holds {clipboard_names(s)}: files of the day "
                      "were still staged") from None
    ok(f"more than {CLIPBOARD_WINDOW_SECONDS} s after the day, '{ia}' is alone on the clipboard")


# --- the run --------------------------------------------------------------------------------

def judge(samples, day, asan, json_path):
    total = sum(day.values())
    warmup = int(total * WARMUP_SHARE)
    form = 0 if day == FULL_DAY else 1
    bounds = {m: b[form] for m, b in BOUNDS.items()
              if not asan or m in COUNTED or b[form].per_thousand is None}
    rows = growth.judge(samples, bounds, warmup)
    if asan:
        print("under AddressSanitizer: PSS is not judged", flush=True)
    passed = growth.report(rows, sys.stdout)
    if json_path:
        Path(json_path).write_text(growth.as_json(rows, samples, warmup))
    failing = [f"{m} grew {slope:.2f} {b.unit} per 1,000 operations (bound {b.per_thousand:g})"
               if slope is not None else f"{m} has no samples after the warm-up"
               for m, _, _, slope, b, good in rows if not good]
    check(passed, "the program grows with use: " + "; ".join(failing))
    ok(f"no growth after a warm-up of {warmup} of {total} operations ({len(samples)} samples)")


def soak(s, day, json_path):
    os.makedirs(s.downloads)
    s.start()
    started = time.monotonic()
    asan = under_asan(s._app_pid)
    samples, done = run_day(s, day)
    print(f"the day took {time.monotonic() - started:.1f} s", flush=True)
    check_rounds(s, day, done)
    s.wait_for("the pop-ups to be closed", lambda: close_users_popups(s) or not s.popups())
    check_downloads(s, day)
    staged_until = time.monotonic()
    judge(samples, day, asan, json_path)
    check_nothing_left_behind(s, staged_until)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--full", action="store_true", help="a whole day, not a tenth of one")
    parser.add_argument("--json", help="where to write the samples and the verdict")
    options = parser.parse_args()
    day = FULL_DAY if options.full else {k: v // CI_SHARE for k, v in FULL_DAY.items()}
    # The site server inherits the plan: jornada.html becomes its start page.
    os.environ["ORVANTE_JORNADA"] = urllib.parse.urlencode(day)
    started = time.monotonic()
    with Session(options.program, options.port) as session:
        try:
            soak(session, day, options.json)
            if session.finish():
                ok("closing every window ends the program with status 0")
        except Failure as failure:
            print(f"FAIL: soak: {failure}\n{session.diagnostics()}", file=sys.stderr)
            return 1
    print(f"soak: passed in {time.monotonic() - started:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
