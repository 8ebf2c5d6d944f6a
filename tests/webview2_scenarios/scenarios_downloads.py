"""Downloads: where they land, under which name, what is opened and what goes to the clipboard."""

import json
import sys

from harness import POWERSHELL, Scenarios, download_bytes, main, setup, step, windows_path

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


def download(name, download_id, total, **wait):
    return step("download", id=download_id, uri=f"https://orvante.com/f/{download_id}",
                name=name, total=total, **wait)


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


@SCENARIOS
def same_name_downloads_kept_apart(s):
    out = s.run([
        download("informe.pdf", "d1", 4000, after_event=PAGE_UP),
        download("informe.pdf", "d2", 6000),
        step("download_progress", id="d1", bytes=2000),
        step("download_progress", id="d2", bytes=3000),
        completed("d2"),
        completed("d1"),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    first = out.download_started("d1").get("result_path")
    second = out.download_started("d2").get("result_path")
    s.expect_equal((first, second), (s.in_downloads("informe.pdf"),
                                     s.in_downloads("informe (2).pdf")), "destinations")
    expect_saved(s, "informe.pdf", 4000)
    expect_saved(s, "informe (2).pdf", 6000)
    s.expect_equal(sorted(out.openings), sorted([first, second]), "files opened")


def set_clipboard(paths):
    quoted = ",".join("'" + p.replace("'", "''") + "'" for p in paths)
    return ["-NoProfile", "-NonInteractive", "-Command", f"Set-Clipboard -LiteralPath {quoted}"]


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
# wine runs an .exe itself, so for that one only its saved file can be checked.
DANGEROUS = ["setup.exe", "setup.msi", "limpiar.ps1", "abrir.js"]


@SCENARIOS
def executables_saved_not_opened(s):
    lines = []
    for i, name in enumerate(DANGEROUS + ["informe.pdf"]):
        wait = {"after_event": PAGE_UP} if i == 0 else {}
        lines += [download(name, f"d{i}", 200 + i, **wait), completed(f"d{i}")]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    for i, name in enumerate(DANGEROUS):
        expect_saved(s, name, 200 + i)
    # The ordinary file last: its opening shows the handler worked in this run.
    s.expect_equal(out.openings, [s.in_downloads("informe.pdf")], "files opened")


# Interruptions the runtime cannot resume: the download is over, its name free again.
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
            step("download_state", id=f"cut{i}", state="interrupted", reason=reason, **extra),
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
    for i, (present, page, wanted) in enumerate(NUMBERING_CASES):
        got = out.download_started(f"n{i}").get("result_path")
        s.expect_equal(got, s.in_downloads(wanted), f"{page} beside {present}")
        expect_saved(s, wanted, 100 + i)
        for own in present:
            s.expect_equal((s.downloads / own).read_bytes(), b"the user's own " + own.encode(),
                           f"the user's {own}")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
