"""Downloads: where they land, under which name, what is opened and what goes to the clipboard."""

import json
import re
import sys
import threading

from harness import POWERSHELL, Scenarios, download_bytes, main, setup, step, windows_path

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


def download(name, download_id, total, **fields):
    """A download the page starts with a link: a navigation that ends, CONNECTION_ABORTED,
    before DownloadStarting, as the runtime orders them."""
    fields.setdefault("navigation", True)
    return step("download", id=download_id, uri=f"https://orvante.com/f/{download_id}",
                name=name, total=total, **fields)


def clock(rate):
    """Once the page is up, the program's clock (and the steps' delays) `rate` times as fast."""
    return step("clock", rate=rate, after_event=PAGE_UP)


def completed(download_id, **fields):
    return step("download_state", id=download_id, state="completed", **fields)


def expect_saved(s, name, size):
    path = s.downloads / name
    s.expect(path.is_file() and path.read_bytes() == download_bytes(size),
             f"{name} is not the {size} bytes downloaded")


def expect_no_partials(s):
    partial = sorted(p.name for p in s.downloads.iterdir() if p.name.endswith(".crdownload"))
    s.expect_equal(partial, [], "temporary files left in Downloads")


def finished_at(out, windows_path):
    written = [e for e in out.events("file_written") if e.get("path") == windows_path]
    return written[0]["ms"] if written else None


@SCENARIOS
def download_saved_and_opened(s):
    out = s.run([
        download("informe.pdf", "d1", 3000, after_event=PAGE_UP),
        step("download_progress", id="d1", bytes=1200),
        completed("d1"),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    started = out.download_started("d1")
    target = s.in_downloads("informe.pdf")
    s.expect_equal(started.get("result_path"), target, "destination")
    s.expect_equal(started.get("handled"), True, "Handled (no download UI)")
    s.expect_equal(started.get("cancel"), False, "Cancel")
    expect_saved(s, "informe.pdf", 3000)
    expect_no_partials(s)
    s.expect_equal(out.openings, [target], "files opened")


# Files already in Downloads, a download's name, the name it must get.
FREE_NAME_CASES = [
    (["A.PDF"], "a.pdf", "a (2).pdf"),  # names ignore case
    (["b.pdf", "b (3).pdf"], "b.pdf", "b (2).pdf"),  # the first gap
    (["c.pdf", "C (2).PDF"], "c.pdf", "c (3).pdf"),  # numbered names ignore case too
    (["d.pdf/"], "d.pdf", "d (2).pdf"),  # a folder takes the name
    ([], "e.pdf", "e.pdf"),
]


@SCENARIOS
def free_names(s):
    for present, _, _ in FREE_NAME_CASES:
        for name in present:
            if name.endswith("/"):
                (s.downloads / name).mkdir()
            else:
                (s.downloads / name).write_bytes(b"the user's own " + name.encode())
    lines = []
    for i, (_, name, _) in enumerate(FREE_NAME_CASES):
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [download(name, f"d{i}", 100 + i, **wait), completed(f"d{i}")]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for i, (present, name, wanted) in enumerate(FREE_NAME_CASES):
        got = out.download_started(f"d{i}").get("result_path")
        s.expect_equal(got, s.in_downloads(wanted), f"{name} beside {present}")
        expect_saved(s, wanted, 100 + i)
        for own in present:
            if not own.endswith("/"):
                s.expect_equal((s.downloads / own).read_bytes(), b"the user's own " + own.encode(),
                               f"the user's {own}")
    s.expect_equal(sorted(out.openings),
                   sorted(s.in_downloads(wanted) for _, _, wanted in FREE_NAME_CASES),
                   "files opened")


# Two downloads running at once: their names, the names they must get.
SAME_NAME_CASES = [
    ("informe.pdf", "informe.pdf", "informe (2).pdf"),
    ("Acta.PDF", "acta.pdf", "acta (2).pdf"),  # the file system ignores case
]


@SCENARIOS
def same_name_downloads_kept_apart(s):
    """Whether or not the runtime numbers a proposal against its own downloads in progress,
    which is not documented."""
    lines = []
    for i, (first, second, _) in enumerate(SAME_NAME_CASES):
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [
            download(first, f"a{i}", 4000 + i, **wait),
            download(second, f"b{i}", 6000 + i),
            step("download_progress", id=f"a{i}", bytes=2000),
            step("download_progress", id=f"b{i}", bytes=3000),
            completed(f"b{i}"),
            completed(f"a{i}"),
        ]
    for counting in (False, True):
        how = "proposals counting downloads in progress" if counting else "proposals"
        for leftover in s.downloads.iterdir():
            leftover.unlink()
        out = s.run([setup("proposals", count_downloads_in_progress=counting)] + lines +
                    [step("close")])
        s.expect_equal(out.status, 0, f"{how}: exit status")
        for i, (first, second, second_wanted) in enumerate(SAME_NAME_CASES):
            got = (out.download_started(f"a{i}").get("result_path"),
                   out.download_started(f"b{i}").get("result_path"))
            s.expect_equal(got, (s.in_downloads(first), s.in_downloads(second_wanted)),
                           f"{how}: destinations of {first} and {second} at once")
            expect_saved(s, first, 4000 + i)
            expect_saved(s, second_wanted, 6000 + i)
        s.expect_equal(sorted(out.openings),
                       sorted(s.in_downloads(name) for first, _, second in SAME_NAME_CASES
                              for name in (first, second)), f"{how}: files opened")


@SCENARIOS
def two_copies_download_one_name(s):
    """Two copies of the program on one Downloads folder start a download of the same name at
    the same time: each keeps its own file, under a name of its own."""
    # Deleted by this runner: when both pages are up, then when both downloads have started.
    both_up, both_started = s.folder / "ambas-arriba", s.folder / "ambas-empezadas"
    both_up.write_text("")
    both_started.write_text("")
    logs = {}
    lock = threading.Lock()

    def watch(copy):
        def on_poll(data):
            with lock:
                logs[copy] = data
                if len(logs) < 2:
                    return
                if all(b'"document_created"' in log for log in logs.values()):
                    both_up.unlink(missing_ok=True)
                if all(b'"download_started"' in log for log in logs.values()):
                    both_started.unlink(missing_ok=True)
        return on_poll

    def lines(size):
        return [
            download("comun.pdf", "d", size, wait_for={"absent": windows_path(both_up)}),
            step("download_progress", id="d", bytes=size // 2,
                 wait_for={"absent": windows_path(both_started)}),
            completed("d"),
            step("close"),
        ]

    sizes = {"copia1": 3000, "copia2": 5000}
    outcomes = {}

    def run(copy):
        outcomes[copy] = s.run(lines(sizes[copy]), label=copy, on_poll=watch(copy))

    other = threading.Thread(target=run, args=("copia2",))
    other.start()
    try:
        run("copia1")
    finally:
        other.join()
    paths = {}
    for copy, out in outcomes.items():
        s.expect_equal(out.status, 0, f"{copy}: exit status")
        paths[copy] = out.download_started("d").get("result_path")
    s.expect_equal(sorted(paths.values()),
                   [s.in_downloads("comun (2).pdf"), s.in_downloads("comun.pdf")],
                   "destinations of the two copies")
    for copy, path in paths.items():
        name = path.rsplit("\\", 1)[-1]
        expect_saved(s, name, sizes[copy])
        s.expect_equal(outcomes[copy].openings, [path], f"{copy}: files opened")
    expect_no_partials(s)


SET_CLIPBOARD = "Set-Clipboard -LiteralPath "


def set_clipboard(paths):
    quoted = ",".join("'" + p.replace("'", "''") + "'" for p in paths)
    return ["-NoProfile", "-NonInteractive", "-Command", SET_CLIPBOARD + quoted]


def set_clipboard_paths(arguments):
    """The paths of a recorded set_clipboard(paths), or None for another command."""
    command = arguments[-1] if arguments else ""
    if not command.startswith(SET_CLIPBOARD):
        return None
    return [quoted.replace("''", "'")
            for quoted in re.findall(r"'((?:[^']|'')*)'", command[len(SET_CLIPBOARD):])]


@SCENARIOS
def para_la_ia_to_clipboard(s):
    names = ["Para la IA l'informe.txt", "Para la IA dos.txt", "Para la IA tres.pdf"]
    out = s.run([
        download(names[0], "f1", 500, after_event=PAGE_UP),
        completed("f1"),
        # Well after the first publication (due at 1.5 s): two within 1.5 s of each other.
        download(names[1], "f2", 600, delay_ms=3500),
        completed("f2"),
        download(names[2], "f3", 700, delay_ms=300),
        completed("f3"),
        step("close", delay_ms=4500),
    ])
    s.expect_equal(out.status, 0, "exit status")
    paths = [s.in_downloads(name) for name in names]
    for name, size in zip(names, (500, 600, 700)):
        expect_saved(s, name, size)
    s.expect_equal(out.openings, [], "files opened (they go to the clipboard instead)")
    published = out.publications
    s.expect_equal([p.arguments for p in published],
                   [set_clipboard(paths[:1]), set_clipboard(paths)], "PowerShell starts")
    for publication, newest in zip(published, (paths[0], paths[2])):
        finished = finished_at(out, newest)
        if s.expect(finished is not None, f"no file_written for {newest}"):
            delay = publication.ms - finished
            if s.expect(1400 <= delay <= 4000,
                        f"{newest}: published {delay} ms after it finished, not about 1500"):
                print(f"ok: published {delay} ms after the newest file finished")
    s.expect(all(p.program == POWERSHELL for p in published), f"started: {published}")


# Types the program must never open. Opened, each but the .exe would reach the recording handler;
# the .exe is itself the recording program, which wine would run.
DANGEROUS = ["setup.exe", "setup.msi", "limpiar.ps1", "abrir.js"]


def recording_program(s, name, download_id, **fields):
    """A download whose bytes are the recording program: run, it leaves a record."""
    s.recorder_copies.append(name)
    size = len(s.prefix.recorder.read_bytes())
    return download(name, download_id, size, content_file=windows_path(s.prefix.recorder),
                    **fields)


def expect_program_saved(s, name):
    path = s.downloads / name
    s.expect(path.is_file() and path.read_bytes() == s.prefix.recorder.read_bytes(),
             f"{name} is not the recording program downloaded")


def expect_never_run(s, out, name):
    ran = [r for r in out.records if r.program.lower().endswith("\\" + name.lower())]
    s.expect_equal(ran, [], f"starts of the downloaded {name}")


@SCENARIOS
def executables_saved_not_opened(s):
    lines = []
    for i, name in enumerate(DANGEROUS + ["informe.pdf"]):
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        if name.endswith(".exe"):
            lines += [recording_program(s, name, f"d{i}", **wait), completed(f"d{i}")]
        else:
            lines += [download(name, f"d{i}", 200 + i, **wait), completed(f"d{i}")]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for i, name in enumerate(DANGEROUS):
        if name.endswith(".exe"):
            expect_program_saved(s, name)
            expect_never_run(s, out, name)
        else:
            expect_saved(s, name, 200 + i)
    # The ordinary file last: its opening shows the handler worked in this run.
    s.expect_equal(out.openings, [s.in_downloads("informe.pdf")], "files opened")


# Interruptions the runtime cannot resume: the download is over, its name free again. Each
# leaves its partial file at the destination, as a runtime may: an open would show.
FINAL_INTERRUPTIONS = [
    ("NETWORK_FAILED", {"can_resume": False}),
    ("SERVER_FORBIDDEN", {}),
    ("USER_CANCELED", {}),
]


@SCENARIOS
def interrupted_download_not_opened(s):
    lines = []
    for i, (reason, extra) in enumerate(FINAL_INTERRUPTIONS):
        name = f"corte{i}.pdf"
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [
            download(name, f"cut{i}", 4000, **wait),
            step("download_progress", id=f"cut{i}", bytes=1000),
            step("download_state", id=f"cut{i}", state="interrupted", reason=reason,
                 leftover=True, **extra),
            # The same name again: it gets the plain name, free since the interruption.
            download(name, f"again{i}", 300 + i, delay_ms=100),
            completed(f"again{i}"),
        ]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for i, (reason, _) in enumerate(FINAL_INTERRUPTIONS):
        name = f"corte{i}.pdf"
        s.expect_equal(out.download_started(f"again{i}").get("result_path"), s.in_downloads(name),
                       f"{name} after an interruption {reason}")
        expect_saved(s, name, 300 + i)
    expect_no_partials(s)
    s.expect_equal(sorted(out.openings),
                   sorted(s.in_downloads(f"corte{i}.pdf") for i in range(len(FINAL_INTERRUPTIONS))),
                   "files opened (only the second download of each name)")


# Interruptions that are not the end: the user resumes a pause from the runtime's own list, the
# runtime resumes SERVER_NO_RANGE by itself.
RESUMED_INTERRUPTIONS = ["USER_PAUSED", "SERVER_NO_RANGE"]


@SCENARIOS
def resumed_download_opened_once(s):
    lines = []
    for i, reason in enumerate(RESUMED_INTERRUPTIONS):
        name = f"pausa{i}.pdf"
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [
            download(name, f"p{i}", 5000, **wait),
            step("download_progress", id=f"p{i}", bytes=2000),
            step("download_state", id=f"p{i}", state="interrupted", reason=reason),
            # While it waits, its name is still taken.
            download(name, f"other{i}", 400 + i, delay_ms=100),
            completed(f"other{i}"),
            step("download_state", id=f"p{i}", state="in_progress", delay_ms=200),
            step("download_progress", id=f"p{i}", bytes=4000),
            completed(f"p{i}"),
        ]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for i, reason in enumerate(RESUMED_INTERRUPTIONS):
        name, other = f"pausa{i}.pdf", f"pausa{i} (2).pdf"
        target = s.in_downloads(name)
        s.expect_equal(out.download_started(f"other{i}").get("result_path"), s.in_downloads(other),
                       f"a second {name} while the first is interrupted ({reason})")
        expect_saved(s, name, 5000)
        expect_saved(s, other, 400 + i)
        opened = [r for r in out.records if r.arguments == [target]]
        if s.expect_equal(len(opened), 1, f"times {name} was opened ({reason})"):
            finished = finished_at(out, target)
            s.expect(finished is not None and opened[0].ms >= finished,
                     f"{name} opened at {opened[0].ms} ms, before it finished at {finished} ms")
    expect_no_partials(s)


@SCENARIOS
def cut_short_download_failed(s):
    out = s.run([
        download("corto.pdf", "d1", 8000, after_event=PAGE_UP),
        step("download_progress", id="d1", bytes=3000),
        completed("d1", received=5000),
        # Its name is free again.
        download("corto.pdf", "d2", 900, delay_ms=100),
        completed("d2"),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    target = s.in_downloads("corto.pdf")
    s.expect_equal(out.download_started("d2").get("result_path"), target, "the next corto.pdf")
    # Only the second download's file: the cut one was deleted before the second began.
    expect_saved(s, "corto.pdf", 900)
    s.expect_equal(out.openings, [target], "files opened (the cut file must not be)")
    written = [e for e in out.events("file_written") if e.get("path") == target]
    s.expect_equal(len(written), 2, "corto.pdf written by both downloads")


# A compressed response: Content-Length (TotalBytesToReceive) counts the encoded bytes, the
# file holds the decoded ones. Longer than announced is the whole file.
LONGER_CASES = [("comprimido.pdf", 2000, 5000), ("datos.csv.pdf", 1, 70000)]


@SCENARIOS
def compressed_download_kept(s):
    lines = []
    for i, (name, announced, received) in enumerate(LONGER_CASES):
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [download(name, f"z{i}", announced, **wait),
                  step("download_progress", id=f"z{i}", bytes=announced),
                  completed(f"z{i}", received=received)]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for name, _, received in LONGER_CASES:
        expect_saved(s, name, received)
    s.expect_equal(sorted(out.openings),
                   sorted(s.in_downloads(name) for name, _, _ in LONGER_CASES), "files opened")


# Files already in Downloads, the page's download (its name, or the URI it comes from), the name it
# must get. The runtime numbers its proposals against its default folder, Downloads.
NUMBERING_CASES = [
    (["informe.pdf"], {"name": "informe.pdf"}, "informe (2).pdf"),
    (["nota.pdf", "nota (1).pdf"], {"name": "nota.pdf"}, "nota (2).pdf"),
    # A page's own name that looks numbered stays as it is.
    (["acta.pdf"], {"name": "acta (1).pdf",
                    "content_disposition": 'attachment; filename="acta (1).pdf"'}, "acta (1).pdf"),
    (["plan.pdf"], {"uri": "https://orvante.com/f/plan%20(1).pdf", "name": "plan (1).pdf"},
     "plan (1).pdf"),
]


@SCENARIOS
def numbering_and_persisted_folder(s):
    downloads = windows_path(s.prefix.downloads_link)
    # A profile that an earlier version pointed at a hidden folder of the program's data.
    old_folder = s.user_data_folder + "\\download-proposals"
    preferences = s.prefix.unix_path(s.user_data_folder + "\\EBWebView\\Default\\Preferences")
    preferences.parent.mkdir(parents=True, exist_ok=True)
    preferences.write_text(json.dumps({"download": {"default_directory": old_folder}}),
                           encoding="utf-8")
    # A download an earlier version let WebView2's own pop-up put there, beside the user's own file
    # of that name in Downloads.
    stray = s.prefix.unix_path(old_folder)
    stray.mkdir(parents=True, exist_ok=True)
    (stray / "olvidado.pdf").write_bytes(b"downloaded in a pop-up")
    # And what the runtime left of one that never finished: nobody's file.
    (stray / "a medias.pdf.crdownload").write_bytes(b"half a download")
    (s.downloads / "olvidado.pdf").write_bytes(b"the user's own olvidado.pdf")
    lines = [setup("runtime", version="150.0.3179.45")]
    for i, (present, page, _) in enumerate(NUMBERING_CASES):
        for name in present:
            (s.downloads / name).write_bytes(b"the user's own " + name.encode())
        fields = {"uri": f"https://orvante.com/f/n{i}", **page}
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [step("download", id=f"n{i}", total=100 + i, **fields, **wait),
                  completed(f"n{i}")]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal([e.get("download_folder") for e in out.events("profile_loaded")], [old_folder],
                   "the default folder the profile started with")
    # From runtime 150 on, a folder ending in a separator turns downloads into Save As.
    s.expect_equal(out.events("save_as_dialog"), [], "Save As dialogs")
    folders = [c["args"][0] for c in out.calls("put_DefaultDownloadFolderPath")]
    s.expect(folders and folders[-1].lower() == downloads.lower(),
             f"the profile's default folder was left at {folders[-1:] or [old_folder]}, not "
             f"the user's Downloads {downloads}")
    persisted = json.loads(preferences.read_text(encoding="utf-8"))
    s.expect_equal(persisted.get("download", {}).get("default_directory", "").lower(),
                   downloads.lower(), "the default folder the profile keeps for the next start")
    brought = s.downloads / "olvidado (2).pdf"
    s.expect(brought.is_file() and brought.read_bytes() == b"downloaded in a pop-up",
             "the download left in the hidden folder is not in Downloads as olvidado (2).pdf")
    s.expect_equal((s.downloads / "olvidado.pdf").read_bytes(), b"the user's own olvidado.pdf",
                   "the user's olvidado.pdf")
    s.expect(not (stray / "olvidado.pdf").exists(), f"olvidado.pdf is still in {stray}")
    expect_no_partials(s)
    for i, (present, page, wanted) in enumerate(NUMBERING_CASES):
        got = out.download_started(f"n{i}").get("result_path")
        s.expect_equal(got, s.in_downloads(wanted), f"{page} beside {present}")
        expect_saved(s, wanted, 100 + i)
        for own in present:
            s.expect_equal((s.downloads / own).read_bytes(), b"the user's own " + own.encode(),
                           f"the user's {own}")


# The program resumes a dropped connection itself this many times, then gives up.
RESUME_ATTEMPTS = 4


@SCENARIOS
def dropped_connection_resumed_or_given_up(s):
    def drop(download_id, reason, **fields):
        return step("download_state", id=download_id, state="interrupted", reason=reason,
                    **fields)

    out = s.run([
        # Ten times as fast: the delays between tries stay above the system's floor for timers.
        clock(10),
        # The connection comes back at the first Resume.
        download("caida0.pdf", "back", 4000, after_event=PAGE_UP),
        step("download_progress", id="back", bytes=1000),
        drop("back", "NETWORK_FAILED"),
        step("download_progress", id="back", bytes=3000, wait_for={"method": "Resume"}),
        completed("back"),
        # Dropped again at the first Resume, back at the second.
        download("caida1.pdf", "twice", 3000),
        step("download_progress", id="twice", bytes=1000),
        drop("twice", "NETWORK_TIMEOUT", on_resume="interrupted", on_resume_times=1),
        completed("twice", wait_for={"method": "Resume", "count": 3}),
        # Never back: every Resume is interrupted again, or refused.
        download("caida2.pdf", "gone", 5000),
        step("download_progress", id="gone", bytes=2000),
        drop("gone", "NETWORK_DISCONNECTED", on_resume="interrupted", leftover=True),
        download("caida3.pdf", "refused", 5000),
        step("download_progress", id="refused", bytes=2000),
        drop("refused", "SERVER_FAILED", on_resume="refused"),
        # Once both are given up, their names are free again.
        download("caida2.pdf", "again2", 300, wait_for={"method": "Cancel", "count": 2}),
        completed("again2"),
        download("caida3.pdf", "again3", 400),
        completed("again3"),
        step("close"),
    ], timeout=60)
    s.expect_equal(out.status, 0, "exit status")
    expect_saved(s, "caida0.pdf", 4000)
    expect_saved(s, "caida1.pdf", 3000)
    for download_id, name, size in (("again2", "caida2.pdf", 300), ("again3", "caida3.pdf", 400)):
        s.expect_equal(out.download_started(download_id).get("result_path"), s.in_downloads(name),
                       f"{name} after the first one was given up")
        expect_saved(s, name, size)
    expect_no_partials(s)
    s.expect_equal(sorted(out.openings),
                   sorted(s.in_downloads(f"caida{i}.pdf") for i in range(4)),
                   "files opened (the given-up ones never)")
    for download_id in ("gone", "refused"):
        resumes = [c["ms"] for c in out.calls("Resume") if c["object"] == f"download#{download_id}"]
        s.expect_equal(len(resumes), RESUME_ATTEMPTS, f"Resume calls for {download_id}")
        gaps = [b - a for a, b in zip(resumes, resumes[1:])]
        s.expect(all(b > a for a, b in zip(gaps, gaps[1:])),
                 f"{download_id}: the delays between Resume calls do not grow: {gaps} ms")
        print(f"ok: {download_id} resumed after {gaps} ms")


@SCENARIOS
def timeout_resumed_by_the_runtime(s):
    """A runtime that resumes a timed-out download itself: the program's own resume, due half a
    second after the interruption, is not made on a download already going on."""
    out = s.run([
        download("lento.pdf", "slow", 4000, after_event=PAGE_UP),
        step("download_progress", id="slow", bytes=1000),
        step("download_state", id="slow", state="interrupted", reason="NETWORK_TIMEOUT"),
        step("download_state", id="slow", state="in_progress", runtime_resume=True),
        step("download_progress", id="slow", bytes=2000),
        # Past the program's first resume delay (0.5 s), and its second.
        completed("slow", delay_ms=2000),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    expect_saved(s, "lento.pdf", 4000)
    s.expect_equal(out.calls("Resume"), [], "Resume calls on a download the runtime resumed")
    target = s.in_downloads("lento.pdf")
    s.expect_equal(len([r for r in out.records if r.arguments == [target]]), 1,
                   "times lento.pdf was opened")
    expect_no_partials(s)


@SCENARIOS
def saved_as_where_the_user_chose(s):
    """"Save image as..." and "Save link as...": the runtime's Save As dialog comes before
    DownloadStarting. The file goes where the user chose, under the name chosen, and stays
    there unopened: the user saved it, and asked for nothing more."""
    desktop = s.folder / "Escritorio"
    desktop.mkdir()
    (desktop / "viejo.pdf").write_bytes(b"la imagen de antes")
    (desktop / "guardado.pdf").write_bytes(b"el del usuario")
    out = s.run([
        download("foto.png", "image", 900, navigation=False, after_event=PAGE_UP,
                 saved_as=windows_path(desktop / "foto.png")),
        completed("image"),
        # The dialog asked before replacing; the user said yes.
        download("viejo.pdf", "again", 700, navigation=False,
                 saved_as=windows_path(desktop / "viejo.pdf")),
        completed("again"),
        download("Para la IA.pdf", "link", 500, navigation=False,
                 saved_as=windows_path(desktop / "Para la IA.pdf")),
        completed("link"),
        # Chosen to replace a file, then cut for good: the file it was to replace stays.
        download("guardado.pdf", "cut", 800, navigation=False,
                 saved_as=windows_path(desktop / "guardado.pdf")),
        step("download_progress", id="cut", bytes=300),
        step("download_state", id="cut", state="interrupted", reason="SERVER_FORBIDDEN"),
        # Past the clipboard's 1.5 s, had the last one been staged.
        step("close", delay_ms=2000),
    ])
    s.expect_equal(out.status, 0, "exit status")
    for name, size in (("foto.png", 900), ("viejo.pdf", 700), ("Para la IA.pdf", 500)):
        path = desktop / name
        s.expect(path.is_file() and path.read_bytes() == download_bytes(size),
                 f"{name} is not on the Desktop as the {size} bytes downloaded")
    s.expect_equal((desktop / "guardado.pdf").read_bytes() if (desktop / "guardado.pdf").exists()
                   else None, b"el del usuario", "the file a failed download was to replace")
    s.expect_equal(sorted(p.name for p in desktop.iterdir()),
                   ["Para la IA.pdf", "foto.png", "guardado.pdf", "viejo.pdf"],
                   "files on the Desktop")
    s.expect_equal(sorted(p.name for p in s.downloads.iterdir()), [], "files in Downloads")
    s.expect_equal(out.openings, [], "files opened")
    s.expect_equal(out.publications, [], "PowerShell starts (nothing for the clipboard)")


# What the runtime's check of a dangerous type decides, under its default policy.
SECURITY_CASES = [
    # name, outcome, blocked reason, kept
    ("setup.exe", "passes", None, True),
    ("virus.exe", "blocks", "FILE_MALICIOUS", False),
    ("politica.msi", "blocks", "FILE_BLOCKED_BY_POLICY", False),
    ("escaneo.ps1", "blocks", "FILE_SECURITY_CHECK_FAILED", False),
    # The warning UI cannot show with Handled: no state change ever comes.
    ("aviso.exe", "warns", None, False),
]


def security_run(s, cases, label, lines_before=()):
    # The held one is given up 10 s after its check, on a clock ten times as fast.
    lines = [*lines_before, clock(10)]
    for i, (name, outcome, reason, _) in enumerate(cases):
        fields = {"security_check": outcome, **({"blocked_reason": reason} if reason else {})}
        if i == 0:
            fields["after_event"] = PAGE_UP
        if name.endswith(".exe"):
            lines.append(recording_program(s, name, f"s{i}", **fields))
        else:
            lines.append(download(name, f"s{i}", 700 + i, **fields))
        if outcome == "passes":
            lines += [step("download_progress", id=f"s{i}", bytes=100), completed(f"s{i}")]
    # The names of those that did not end well are free again once they ended.
    held = sum(1 for _, outcome, _, _ in cases if outcome == "warns")
    again = [(i, name) for i, (name, _, _, kept) in enumerate(cases) if not kept]
    for number, (i, name) in enumerate(again):
        wait = {"wait_for": {"method": "Cancel", "count": held}} if number == 0 and held else {}
        lines += [download(name, f"again{i}", 50 + i, delay_ms=200, **wait),
                  completed(f"again{i}")]
    lines += [download("informe.pdf", "plain", 90), completed("plain"), step("close")]
    out = s.run(lines, label=label, timeout=60)
    s.expect_equal(out.status, 0, f"{label}: exit status")
    for i, (name, outcome, _, kept) in enumerate(cases):
        if kept:
            expect_program_saved(s, name)
            expect_never_run(s, out, name)
    for i, name in again:
        s.expect_equal(out.download_started(f"again{i}").get("result_path"), s.in_downloads(name),
                       f"{label}: {name} after the first one was stopped by the check")
        expect_saved(s, name, 50 + i)
    expect_no_partials(s)
    s.expect_equal(out.openings, [s.in_downloads("informe.pdf")], f"{label}: files opened")
    return out


@SCENARIOS
def security_check_kept_and_bounded(s):
    out = security_run(s, SECURITY_CASES, "runtime")
    checks = out.events("security_check")
    s.expect_equal(len(checks), len(SECURITY_CASES), "security checks raised")
    s.expect_equal([(c["cancel_save"], c["suppress_default_policy"]) for c in checks],
                   [(False, False)] * len(checks), "the runtime's check left to its policy")
    handled = [e for e in out.events("callback") if e.get("name") == "SaveFileSecurityCheckStarting"]
    s.expect_equal(len(handled), len(SECURITY_CASES), "checks the program's handler saw")
    for left in s.downloads.iterdir():
        left.unlink()  # the next run starts from an empty Downloads folder
    # A runtime without ICoreWebView2_26: the same outcomes, without the event.
    older = [case for case in SECURITY_CASES if case[1] != "warns"]
    out = security_run(s, older, "older-runtime", [setup("interfaces", webview=25)])
    handled = [e for e in out.events("callback") if e.get("name") == "SaveFileSecurityCheckStarting"]
    s.expect_equal(handled, [], "checks the program saw on a runtime without ICoreWebView2_26")


@SCENARIOS
def security_check_of_a_safe_type_not_bounded(s):
    # The runtime checks every file it saves; only a dangerous type can be held behind its
    # warning. A safe one that stalls past the held bound is still the download's.
    out = s.run([
        clock(10),
        download("lento.pdf", "slow", 3000, security_check="passes", after_event=PAGE_UP),
        step("download_progress", id="slow", bytes=1000),
        step("download_progress", id="slow", bytes=2000, delay_ms=11_000),
        completed("slow"),
        step("close"),
    ], timeout=60)
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(out.calls("Cancel"), [], "downloads cancelled")
    expect_saved(s, "lento.pdf", 3000)
    s.expect_equal(out.openings, [s.in_downloads("lento.pdf")], "files opened")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
