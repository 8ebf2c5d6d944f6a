#!/usr/bin/env python3
"""End-to-end scenarios of windows that go away while their downloads run: pop-ups whose only
content is a download, pop-ups closed by their page or by the user, and the main window closed.

Usage: scenarios_close.py --program PATH --port PORT [--list] [SCENARIO...]
The site starts on tests/fixtures/site/cierre.html; its fourth control opens
cierre_emergente.html, a pop-up with downloads of its own. Prints one line per check and exits
non-zero at the first one that fails.
"""

import json
import os
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import (  # noqa: E402
    SITE, Failure, Rows, Scenarios, check, file_uri_path, ok, run_scenarios)

# The server answers / with cierre.html while this is set; "?lento" files come in 20 parts a
# quarter of a second apart, about 5 s in all, long enough to act while they run.
os.environ["ORVANTE_CIERRE"] = "1"
os.environ["ORVANTE_GOTEO"] = "20"
SCENARIOS = Scenarios()
scenario = SCENARIOS
MONITOR = Path(__file__).resolve().parent / "launcher_monitor.py"

# The pages' controls, top to bottom in one column: centres 60 px apart from (280, 122).
MAIN_CONTROLS = {name: (280, 122 + 60 * row) for row, name in enumerate(
    ["enlace", "open", "enlace-lento", "emergente", "informe", "lento"])}
POPUP_CONTROLS = {name: (280, 122 + 60 * row) for row, name in enumerate(
    ["y-cerrar", "lento", "atributo-y-cerrar"])}
SLOW = "informe largo.pdf"
PARTIAL_SUFFIX = ".wkdownload"
# How long closing the main window may take to end the program, downloads running.
PROMPT_EXIT_SECONDS = 5


def content(name):
    return (SITE / "files" / name).read_bytes()


def listing(s):
    return sorted(p.name for p in s.downloads.iterdir()) if s.downloads.exists() else []


def saved_whole(s, name, what):
    """Waits for `name` to be in Downloads with the site's bytes, and nothing in progress."""
    path = s.downloads / name
    expected = content(name)

    def whole():
        return (path.is_file() and path.read_bytes() == expected
                and not any(n.endswith(PARTIAL_SUFFIX) for n in listing(s)))

    try:
        s.wait_for(f"{what}: '{name}' saved whole", whole, timeout=15)
    except Failure as failure:
        raise Failure(f"{failure}; Downloads holds {listing(s)}") from None
    return path


def opened(s, path):
    return [c for c in s.handler_calls() if c["path"] == str(path)]


def opened_once(s, rows, path, what):
    """The recorded opener got `path` once, whole."""
    try:
        s.wait_for(f"{what}: '{path.name}' opened", lambda: opened(s, path), timeout=10)
    except Failure:
        pass  # the row below says what was seen
    calls = opened(s, path)
    return rows.expect(len(calls) == 1 and calls[0]["size"] == len(content(path.name)),
                       f"{what}: '{path.name}' handed to the opener {calls}, not once whole")


def on_clipboard(s, rows, path, what):
    def staged():
        uris = s.clipboard_uris() or []
        return [file_uri_path(uri) or uri for uri in uris] == [str(path)]

    try:
        s.wait_for(f"{what}: '{path.name}' on the clipboard", staged, timeout=10)
    except Failure:
        return rows.expect(False, f"{what}: the clipboard holds {s.clipboard_uris()}, not "
                                  f"'{path.name}'")
    return rows.expect(not opened(s, path), f"{what}: '{path.name}' was opened as well")


def only_main_window(s, rows, what, timeout=10):
    try:
        s.wait_for(f"{what}: only the main window on screen", lambda: not s.popups(),
                   timeout=timeout)
    except Failure:
        shown = [(w, name, s.geometry(w)) for w, name in s.windows() if w != s.main_window]
        return rows.expect(False, f"{what}: windows left on screen: {shown}")
    return True


def running(s, name):
    """The partial file of a download of `name` that has received bytes, if any."""
    partial = s.downloads / (name + PARTIAL_SUFFIX)
    return partial.is_file() and partial.stat().st_size > 0


def launcher_records(log):
    return [json.loads(line) for line in log.read_text().split("\n")[:-1]]


def progress_cleared(s, rows, log, what):
    def cleared():
        records = launcher_records(log)
        return records and records[-1]["properties"] == {"progress-visible": False}

    try:
        s.wait_for(f"{what}: the launcher progress cleared", cleared, timeout=5)
    except Failure:
        records = launcher_records(log)
        return rows.expect(False, f"{what}: the last launcher signal is "
                                  f"{records[-1] if records else 'none'}")
    return True


# A window whose only content is a download -> its control, the file, where the file must go.
DOWNLOAD_ONLY = [
    ("target=_blank link to a download", "enlace", "informe.pdf", "opened"),
    ("window.open of a download", "open", "Para la IA - resumen.txt", "clipboard"),
    ("target=_blank link to a download sent slowly", "enlace-lento", SLOW, "opened"),
]


@scenario
def download_only_popups(s):
    """A pop-up whose only content became a download leaves no window: the file is saved,
    routed like any other, and the progress is cleared."""
    log = s.work / "launcher.jsonl"
    log.touch()
    s.start(services=[[sys.executable, MONITOR, log]])
    rows = Rows("pop-ups whose only content is a download")
    for what, control, name, route in DOWNLOAD_ONLY:
        s.click(s.main_window, MAIN_CONTROLS[control])
        path = saved_whole(s, name, what)
        routed = (opened_once(s, rows, path, what) if route == "opened"
                  else on_clipboard(s, rows, path, what))
        gone = only_main_window(s, rows, what)
        cleared = progress_cleared(s, rows, log, what)
        if routed and gone and cleared:
            ok(f"{what}: '{name}' saved and {route}, no window left, progress cleared")
        # A window left over would cover the next control's clicks.
        if not gone:
            s.close_popups()
    rows.done()
    check(listing(s) == sorted(name for _, _, name, _ in DOWNLOAD_ONLY),
          f"Downloads holds {listing(s)}")


def open_download_popup(s):
    before = set(s.popups())
    mark = len(s.reports())
    s.click(s.main_window, MAIN_CONTROLS["emergente"])
    s.wait_report(lambda r: r.get("page") == "cierre_emergente", mark, "the pop-up's page")
    return s.wait_for("the pop-up's window",
                      lambda: next((p for p in s.popups() if p not in before), None))


# A pop-up's page that starts a download and calls window.close() at once -> its control, the
# file, where the file must go.
CLOSED_AT_ONCE = [
    ("a navigation to a download, then window.close()", "y-cerrar", "informe.pdf", "opened"),
    ("an <a download> click, then window.close()", "atributo-y-cerrar",
     "Para la IA - resumen.txt", "clipboard"),
]


@scenario
def popup_closed_while_downloading(s):
    """A pop-up closed by its page at once after starting a download, or by the user while its
    download runs, is gone for the user at once; its download is saved whole and routed."""
    s.start()
    rows = Rows("pop-ups closed with their downloads")
    for what, control, name, route in CLOSED_AT_ONCE:
        popup = open_download_popup(s)
        s.click(popup, POPUP_CONTROLS[control])
        if not only_main_window(s, rows, what, timeout=3):
            s.close_popups()
            continue
        try:
            path = saved_whole(s, name, what)
        except Failure as failure:
            rows.expect(False, str(failure))
            continue
        if (opened_once(s, rows, path, what) if route == "opened"
                else on_clipboard(s, rows, path, what)):
            ok(f"{what}: the pop-up is gone, '{name}' saved and {route}")

    popup = open_download_popup(s)
    what = "closed by the user while its download runs"
    s.click(popup, POPUP_CONTROLS["lento"])
    s.wait_for(f"{what}: the slow download to run", lambda: running(s, SLOW))
    s.close_windows(popup)
    # Gone while the download still runs, not once it has ended.
    gone = only_main_window(s, rows, what, timeout=2)
    rows.expect(not gone or running(s, SLOW),
                f"{what}: the download had ended before the window went; Downloads holds "
                f"{listing(s)}")
    path = saved_whole(s, SLOW, what)
    if opened_once(s, rows, path, what) and gone:
        ok(f"{what}: the pop-up is gone at once, '{SLOW}' goes on, saved whole and opened")
    rows.done()


@scenario
def main_window_closed_while_downloading(s):
    """Closing the main window while downloads run, its own and its pop-ups', ends the program
    promptly and leaves nothing half-written; a file finished before is untouched."""
    s.start()
    s.click(s.main_window, MAIN_CONTROLS["informe"])
    finished = saved_whole(s, "informe.pdf", "a download before the close")
    s.wait_for("informe.pdf to be opened", lambda: opened(s, finished))
    opened_before = len(s.handler_calls())

    # Three at once: the main window's, a download-only pop-up's, and a pop-up page's.
    s.click(s.main_window, MAIN_CONTROLS["lento"])
    s.wait_for("the main window's slow download to run", lambda: running(s, SLOW))
    s.click(s.main_window, MAIN_CONTROLS["enlace-lento"])
    s.wait_for("the download-only pop-up's slow download to run",
               lambda: running(s, "informe largo (2).pdf"))
    popup = open_download_popup(s)
    s.click(popup, POPUP_CONTROLS["lento"])
    s.wait_for("the pop-up page's slow download to run",
               lambda: running(s, "informe largo (3).pdf"))
    ok(f"three downloads running: {listing(s)}")

    started = time.monotonic()
    s.close_windows(s.main_window)
    status = s.wait_exit(timeout=20)
    took = time.monotonic() - started
    check(status == 0, f"closing the main window ended the program with status {status}")
    check(took <= PROMPT_EXIT_SECONDS,
          f"closing the main window took {took:.1f} s to end the program")
    ok(f"closing the main window ended the program in {took:.1f} s, status 0")

    check(listing(s) == ["informe.pdf"], f"after the close, Downloads holds {listing(s)}")
    check(finished.read_bytes() == content("informe.pdf"), "the finished informe.pdf changed")
    late = s.handler_calls()[opened_before:]
    check(not late, f"cancelled downloads were handed to the opener: {late}")
    ok("nothing under the slow downloads' names or beside them; informe.pdf untouched")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
