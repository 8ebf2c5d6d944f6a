#!/usr/bin/env python3
"""Fault scenarios: the real program when its folders, the disk, the network or the clipboard fail.

Usage: scenarios_faults.py --program PATH --port PORT [--list] [SCENARIO...]
Under every fault the program must keep running, lose no file the user had, report no false
success (a failed download is neither opened nor put on the clipboard) and work again once the
fault is gone. The site's start page is fallos.html (tests/fixtures/site/fallos.py). A scenario
that needs a mount the system refuses prints "skipped: ..." and exits with status 77.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
# The site server inherits this: it serves fallos.html as its start page, and the endpoints.
os.environ["ORVANTE_FALLOS"] = "1"

from harness import (  # noqa: E402
    Failure, Rows, Scenarios, check, file_uri_path, ok, run_scenarios)

SCENARIOS = Scenarios()
scenario = SCENARIOS
SKIPPED = 77
NOW = (280, 122)    # fallos.html: download what was queued
LATER = (280, 182)  # the same, 3 s after the click
BIG = 4 * 1024 * 1024
SMALL = 4096


def skip(reason):
    print(f"skipped: {reason}", flush=True)
    raise SystemExit(SKIPPED)


def body(size):
    """What fallos.py sends for a transfer of `size` bytes."""
    piece = b"%PDF-1.4\n" + bytes(range(256)) * (64 * 1024 // 256)
    return (piece * (size // len(piece) + 1))[:size]


def whole(size, name):
    return f"/fallos/grande/{urllib.parse.quote(name)}?bytes={size}"


def cut(size, name, mode):
    return f"/fallos/cortado/{urllib.parse.quote(name)}?bytes={size}&modo={mode}"


def transfers_over(s):
    return [line for line in s.server_log.read_text().splitlines() if line.startswith("FALLOS ")]


def download(s, route, control=NOW):
    """Has the page download `route` and waits until the server's side of it is over and the
    program has settled it: no partial .wkdownload file left."""
    over = len(transfers_over(s))
    urllib.request.urlopen(f"{s.origin}/fallos/encargar?ruta={urllib.parse.quote(route)}",
                           timeout=5).read()
    s.click(s.main_window, control)
    s.wait_for(f"the transfer of {route}", lambda: len(transfers_over(s)) > over, timeout=30)

    def settled():
        if not s.downloads.is_dir():
            return True
        return not any(p.name.endswith(".wkdownload") for p in s.downloads.iterdir())

    s.wait_for(f"the download of {route} to settle", settled, timeout=30)
    time.sleep(0.5)  # the finished event comes right after


def listing(folder):
    """name -> content of every file in a folder."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}


def opened(s):
    return sorted((Path(c["path"]).name, c["size"]) for c in s.handler_calls() if c["path"])


def clipboard_names(s):
    uris = s.clipboard_uris()
    return None if uris is None else [Path(file_uri_path(u) or u).name for u in uris]


def expect_later_downloads_work(s, kept, tag, published=()):
    """A download opened and one put on the clipboard, after the fault: each saved whole, and
    nothing of the failed downloads before them opened or published with them. `published`:
    the files that earlier successes put on the clipboard, which may be named again."""
    name, ia = f"despues {tag}.pdf", f"Para la IA - despues {tag}.pdf"
    before = opened(s)
    download(s, whole(SMALL, name))
    s.wait_for(f"'{name}' to be opened", lambda: len(opened(s)) > len(before))
    check(opened(s) == sorted(before + [(name, SMALL)]),
          f"opened after the fault: {opened(s)}; before it: {before}")
    download(s, whole(SMALL, ia))
    try:
        s.wait_for(f"'{ia}' on the clipboard", lambda: (clipboard_names(s) or [""])[-1] == ia)
    except Failure as failure:
        raise Failure(f"{failure}; the clipboard holds {clipboard_names(s)}") from None
    others = [n for n in clipboard_names(s)[:-1] if n not in published]
    check(not others, f"published with '{ia}', failed downloads of the last 20 s: {others}")
    files = listing(s.downloads)
    check(all(files.get(n) == body(SMALL) for n in (name, ia)),
          f"the later downloads are not whole: { {n: len(c) for n, c in files.items()} }")
    rows = Rows("the user's own files")
    for own, content in kept.items():
        rows.expect(files.get(own) == content, f"the user's '{own}' was lost or changed")
    rows.done()
    return ia


@contextlib.contextmanager
def mounted(point, options):
    """A tmpfs at `point`, unmounted afterwards even when the scenario fails (the harness also
    unmounts what is left under its folder). None when the system refuses the mount."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(point)],
                          capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        yield (done.stderr.strip() or f"mount ended with status {done.returncode}")
        return
    try:
        yield None
    finally:
        subprocess.run(["umount", "-l", str(point)], capture_output=True, timeout=10)


@scenario
def fault_network_drops(s):
    """The server announces 64 KiB, sends half and then ends the connection or resets it."""
    kept = {"cortado.pdf": b"el cortado del usuario\n",
            "Para la IA - cortado.pdf": b"el del usuario para la IA\n"}
    s.downloads.mkdir()
    for name, content in kept.items():
        (s.downloads / name).write_bytes(content)
    s.start()
    problems = []
    replaced = Rows("the user's own files")
    for mode in ("cierre", "reinicio"):
        for name in kept:
            what = f"{name}, connection {'ended' if mode == 'cierre' else 'reset'} after half"
            before, was_opened, clipboard = set(listing(s.downloads)), opened(s), clipboard_names(s)
            download(s, cut(64 * 1024, name, mode))
            # Named for the clipboard: it would be staged, and published 1.5 s later.
            time.sleep(2.0 if name.startswith("Para la IA") else 0)
            found = []
            left = {n: len(c) for n, c in listing(s.downloads).items() if n not in before}
            if left:
                found.append(f"left {left} in Downloads")
            if opened(s) != was_opened:
                found.append(f"opened {sorted(set(opened(s)) - set(was_opened))}")
            if clipboard_names(s) != clipboard:
                found.append(f"put on the clipboard: {clipboard_names(s)}")
            for own, content in kept.items():
                replaced.expect((s.downloads / own).read_bytes() == content,
                                f"{what}: the user's '{own}' was replaced")
            if found:
                problems.append(f"{what}: " + "; ".join(found))
            else:
                ok(f"{what}: failed; nothing kept, opened or published; the user's files intact")
    replaced.done()
    check(not problems, "a dropped transfer counted as a success:\n  " + "\n  ".join(problems))
    expect_later_downloads_work(s, kept, "del corte")
    ok("later downloads are saved whole, opened and published as usual")


@scenario
def fault_disk_full(s):
    """A 1 MiB file system as the Downloads folder, and 4 MiB downloads into it."""
    kept = {"informe.pdf": b"el informe propio del usuario\n" * 100}
    s.downloads.mkdir()
    with mounted(s.downloads, "size=1m,mode=0755") as refused:
        if refused:
            skip(f"a tmpfs cannot be mounted here ({refused})")
        for name, content in kept.items():
            (s.downloads / name).write_bytes(content)
        s.start()
        for name in ("grande.pdf", "Para la IA - grande.pdf"):
            download(s, whole(BIG, name))
            time.sleep(2.0 if name.startswith("Para la IA") else 0)
            check(set(listing(s.downloads)) == set(kept),
                  f"{name}: Downloads holds {sorted(listing(s.downloads))} after the disk filled")
            check(not opened(s), f"{name}: opened though the disk was full: {opened(s)}")
            check(not clipboard_names(s), f"{name}: on the clipboard: {clipboard_names(s)}")
            ok(f"{name} ({BIG} bytes into 1 MiB): failed, its partial file removed, not opened, "
               "not published")
        expect_later_downloads_work(s, kept, "del disco")
        ok("a later small download on the same file system is saved, opened and published")


@scenario
def fault_downloads_unwritable(s):
    """The Downloads folder replaced by a file, or not writable."""
    s.start()
    own = b"no soy una carpeta\n"
    stack = contextlib.ExitStack()

    def regular_file():
        s.downloads.write_bytes(own)

        def undo():
            check(s.downloads.read_bytes() == own, "the file where Downloads should be changed")
            s.downloads.unlink()
            s.downloads.mkdir()
        return undo

    def read_only():
        s.downloads.mkdir()
        if os.geteuid() != 0:
            s.downloads.chmod(0o555)
            return lambda: s.downloads.chmod(0o755)
        # Root writes through any mode bits: only a read-only file system stops it.
        if stack.enter_context(mounted(s.downloads, "ro,size=1m")):
            return None
        return stack.close

    cases = [("a regular file where the Downloads folder should be", regular_file, "1"),
             ("a Downloads folder that cannot be written", read_only, "2")]
    published = []
    with stack:
        for what, make, tag in cases:
            if s.downloads.is_dir():
                shutil.rmtree(s.downloads)
            undo = make()
            if undo is None:
                print(f"skipped: {what}: a read-only tmpfs cannot be mounted here", flush=True)
                continue
            was_opened = opened(s)
            for name in (f"informe {tag}.pdf", f"Para la IA - informe {tag}.pdf"):
                download(s, whole(SMALL, name))
            time.sleep(2.0)
            saved = [str(p) for p in s.home.rglob(f"*informe {tag}*")]
            check(not saved, f"{what}: saved after all: {saved}")
            check(opened(s) == was_opened, f"{what}: opened: {opened(s)}")
            check(not clipboard_names(s) or clipboard_names(s) == published[-1:],
                  f"{what}: on the clipboard: {clipboard_names(s)}")
            undo()
            published.append(expect_later_downloads_work(s, {}, f"del arreglo {tag}", published))
            ok(f"{what}: the downloads fail, nothing is opened or published; once fixed, a "
               "download is saved, opened and published")


@scenario
def fault_data_folder(s):
    """The web view's data or cache folder cannot be made: the program shows the page anyway,
    or ends at once with status 101 and a message of its own; it must not crash."""
    (s.work / "archivo").write_text("no soy una carpeta\n")
    blocked = s.work / "archivo" / "debajo"
    base = dict(s.env)
    cases = [
        ("XDG_DATA_HOME under a regular file", {"XDG_DATA_HOME": str(blocked / "datos")}),
        ("XDG_CACHE_HOME under a regular file", {"XDG_CACHE_HOME": str(blocked / "cache")}),
        ("HOME a regular file, no XDG folders",
         {"HOME": str(s.work / "archivo"), "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None,
          "XDG_CONFIG_HOME": None}),
        ("XDG_CONFIG_HOME under a regular file", {"XDG_CONFIG_HOME": str(blocked / "config")}),
        ("HOME a folder that does not exist yet", {"HOME": str(s.work / "nueva" / "casa"),
                                                   "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None}),
        ("XDG_DATA_HOME on a read-only file system", {"XDG_DATA_HOME": "READ-ONLY"}),
    ]
    read_only = s.work / "solo-lectura"
    read_only.mkdir()
    problems = []
    with mounted(read_only, "ro,size=1m") as refused:
        for what, changes in cases:
            if "READ-ONLY" in changes.values() and refused:
                print(f"skipped: {what}: {refused}", flush=True)
                continue
            env = dict(base)
            for key, value in changes.items():
                env.pop(key, None)
                if value is not None:
                    env[key] = str(read_only / "datos") if value == "READ-ONLY" else value
            s.env = env
            try:
                s.start()
            except Failure as failure:
                status = s.app.poll()
                if status is None:
                    raise Failure(f"{what}: {failure}") from None
                log = s.app_log.read_text(errors="replace")
                # Only the folder set-up's own report counts: a display that could not be opened
                # would say nothing about the data folder.
                own = [line for line in log.splitlines()
                       if line.startswith("error while running the setup hook: ")]
                if status == 101 and own:
                    ok(f"{what}: ends with status 101: {own[0]}")
                else:
                    last = [line for line in log.splitlines() if "ERROR" in line or
                            line.startswith("bwrap")][-3:]
                    problems.append(f"{what}: ended with status {status}, not 101 with a "
                                    f"message of its own; it said {last}")
                continue
            s.finish()
            ok(f"{what}: starts and shows the page; closing it ends with status 0")
    s.env = base
    check(not problems, "\n  ".join(["the program crashed at start-up:"] + problems))


@scenario
def fault_clipboard_taken(s):
    """Another program owns the clipboard when a publication comes: the publication takes it
    back, also when the download starts with no user input since the other program's copy."""
    s.start()

    def other_program_copies():
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=b"otra cosa",
                       env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=10, check=True)
        # xclip answers every target with its text, text/uri-list included.
        s.wait_for("the other program to own the clipboard",
                   lambda: s.clipboard_uris() == ["otra cosa"])

    names = ["Para la IA - uno.pdf", "Para la IA - dos.pdf", "Para la IA - tres.pdf"]
    download(s, whole(SMALL, names[0]))
    s.wait_for("the first file on the clipboard", lambda: clipboard_names(s) == names[:1])
    other_program_copies()
    download(s, whole(SMALL, names[1]))
    s.wait_for("both files on the clipboard", lambda: clipboard_names(s) == names[:2])
    ok("after another program's copy, the next publication owns the clipboard again")

    # The click comes first, the other program's copy next, the download 3 s after the click.
    over = len(transfers_over(s))
    urllib.request.urlopen(
        f"{s.origin}/fallos/encargar?ruta={urllib.parse.quote(whole(SMALL, names[2]))}",
        timeout=5).read()
    s.click(s.main_window, LATER)
    other_program_copies()
    s.wait_for("the delayed download", lambda: len(transfers_over(s)) > over)
    try:
        s.wait_for("the third file on the clipboard",
                   lambda: (clipboard_names(s) or [""])[-1] == names[2], timeout=10)
    except Failure as failure:
        raise Failure(f"{failure}: the clipboard offers {s.clipboard_uris()}") from None
    check(clipboard_names(s)[-2:] == names[1:], f"the clipboard holds {clipboard_names(s)}")
    ok("a download that starts with no user input since another program's copy still reaches "
       "the clipboard")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
