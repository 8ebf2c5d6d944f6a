"""Windows that close while their downloads run: a pop-up closed by its page or the user, a pop-up
whose only content became a download, and the main window closed mid-download. The user sees the
window go at once; a pop-up's downloads are saved and opened all the same; the main window's end
leaves nothing half-written."""

import sys

from harness import Scenarios, download_bytes, main, setup, step
from scenarios_downloads import expect_no_partials
from scenarios_progress import run_recorded, shown

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
POPUP_PAGE = "https://orvante.com/informe"


def visible_webviews(out):
    """For each `windows` step, the web views of the windows the user sees."""
    return [[w.get("webview") for w in e.get("windows", [])] for e in out.events("windows")]


def expect_routed(s, out, records, name, size, label):
    """The file whole in Downloads, opened once, and the taskbar button cleared."""
    saved = s.downloads / name
    s.expect(saved.is_file() and saved.read_bytes() == download_bytes(size),
             f"{label}: {name} is not the {size} bytes downloaded")
    s.expect_equal(out.openings, [s.in_downloads(name)], f"{label}: files opened")
    calls = shown(records)
    s.expect(calls and calls[-1] == ("state", "NOPROGRESS"),
             f"{label}: the taskbar button still shows progress: {calls[-3:]}")
    expect_no_partials(s)


# How the pop-up goes, and what the runtime does with the handlers of a download whose web view's
# controller was closed: let go of (Close's documentation), or kept and never called (#5339).
CLOSED_DURING_DOWNLOAD = [
    ("page", "released", step("window_close", webview="webview#2")),
    ("user", "silent", step("close", webview="webview#2")),
]


@SCENARIOS
def popup_closed_while_downloading(s):
    for closer, handlers, closing in CLOSED_DURING_DOWNLOAD:
        label = f"{closer}-{handlers}"
        name = f"cierre-{closer}.pdf"
        out, records = run_recorded(s, [
            setup("closed_webview_downloads", handlers=handlers),
            step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
            step("download", id="d1", uri=f"https://orvante.com/f/{name}", name=name, total=900,
                 after_event=PAGE_UP, count=2),
            closing,
            step("windows"),
            step("download_progress", id="d1", bytes=400),
            step("download_state", id="d1", state="completed"),
            # The pop-up's web view goes once its download has ended.
            step("windows", after_method="Close"),
            step("close"),
        ], label)
        s.expect_equal(out.status, 0, f"{label}: exit status")
        s.expect_equal(visible_webviews(out), [["webview#1"], ["webview#1"]],
                       f"{label}: windows once the pop-up was closed, and at the end")
        expect_routed(s, out, records, name, 900, label)


# A click on a link to a file and the pop-up's close, before the runtime announces the download:
# the page's window.close() right after the click, or the user closing it while the server has
# not answered yet (the link's navigation is under way for a second).
LATE_LINK = dict(id="d1", webview="webview#2", uri="https://orvante.com/f/tarde.pdf",
                 name="tarde.pdf", total=700)
CLOSED_BEFORE_DOWNLOAD = [
    ("page", [step("window_close", webview="webview#2", after_event=PAGE_UP, count=2),
              step("windows"),
              step("download", navigation=True, delay_ms=100, **LATE_LINK)]),
    ("user", [step("navigation_start", webview="webview#2", uri=LATE_LINK["uri"],
                   user_initiated=True, after_event=PAGE_UP, count=2),
              step("close", webview="webview#2"),
              step("windows"),
              step("navigation_complete", webview="webview#2", success=False, delay_ms=1000),
              step("download", **LATE_LINK)]),
]


@SCENARIOS
def popup_closed_before_its_download_starts(s):
    for closer, lines in CLOSED_BEFORE_DOWNLOAD:
        out, records = run_recorded(s, [
            step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
            *lines,
            step("download_state", id="d1", state="completed", after_event="download_started"),
            step("windows", after_method="Close"),
            step("close"),
        ], closer)
        s.expect_equal(out.status, 0, f"{closer}: exit status")
        s.expect_equal(out.events("download_unheard"), [],
                       f"{closer}: downloads the program never heard of")
        s.expect_equal(visible_webviews(out), [["webview#1"], ["webview#1"]],
                       f"{closer}: windows once the pop-up was closed, and at the end")
        expect_routed(s, out, records, "tarde.pdf", 700, closer)
        (s.downloads / "tarde.pdf").unlink(missing_ok=True)


@SCENARIOS
def download_only_popup_leaves_no_window(s):
    # A target=_blank link (or window.open) to a file: the pop-up's first navigation is the
    # download.
    out, records = run_recorded(s, [
        step("new_window", uri="https://orvante.com/f/acta.pdf", user_initiated=True,
             after_event=PAGE_UP, download={"id": "d1", "name": "acta.pdf", "total": 1200}),
        step("windows", after_event="download_started"),
        step("download_progress", id="d1", bytes=600),
        step("download_state", id="d1", state="completed"),
        step("windows", after_method="Close"),
        step("close"),
    ], "download-only")
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(visible_webviews(out), [["webview#1"], ["webview#1"]],
                   "windows once the download was handed over, and at the end")
    expect_routed(s, out, records, "acta.pdf", 1200, "download-only pop-up")


# What the runtime does with a running download's partial file when the process ends (the
# documentation is silent), and a download whose cancellation the runtime never confirms (one it
# blocked raises nothing more).
SHUTDOWN_CASES = [
    ("partial-kept", [setup("shutdown", partial="kept")], []),
    ("partial-removed", [setup("shutdown", partial="removed")], []),
    ("unconfirmed", [], [
        step("download", id="d4", uri="https://orvante.com/f/retenido.zip", name="retenido.zip",
             total=3000, webview="webview#1"),
        step("download_progress", id="d4", bytes=1000),
        step("download_block", id="d4"),
    ]),
]
# Closing with downloads running ends the program within this, the wait for the runtime's
# answers to the cancellations included.
EXIT_BOUND_MS = 5000


@SCENARIOS
def main_window_closed_while_downloading(s):
    for label, lines, more in SHUTDOWN_CASES:
        for stale in s.downloads.iterdir():
            stale.unlink()
        out = s.run([
            *lines,
            step("download", id="d0", uri="https://orvante.com/f/hecho.pdf", name="hecho.pdf",
                 total=500, after_event=PAGE_UP),
            step("download_state", id="d0", state="completed"),
            step("download", id="d1", uri="https://orvante.com/f/grande.zip", name="grande.zip",
                 total=9000),
            step("download_progress", id="d1", bytes=3000),
            # One that left a copy at its final name when its connection dropped.
            step("download", id="d2", uri="https://orvante.com/f/copia.zip", name="copia.zip",
                 total=4000),
            step("download_progress", id="d2", bytes=1000),
            step("download_state", id="d2", state="interrupted", reason="USER_PAUSED",
                 leftover=True),
            # And one in a pop-up, which goes with the main window.
            step("new_window", uri=POPUP_PAGE, user_initiated=True),
            step("download", id="d3", uri="https://orvante.com/f/otro.zip", name="otro.zip",
                 total=5000, after_event=PAGE_UP, count=2),
            step("download_progress", id="d3", bytes=2000),
            *more,
            step("close"),
        ], label=label)
        left = sorted(p.name for p in s.downloads.iterdir())
        s.expect_equal(left, ["hecho.pdf"], f"{label}: files in Downloads after the close")
        done = s.downloads / "hecho.pdf"
        s.expect(done.is_file() and done.read_bytes() == download_bytes(500),
                 f"{label}: the finished hecho.pdf was touched")
        s.expect_equal(out.openings, [s.in_downloads("hecho.pdf")], f"{label}: files opened")
        s.expect_ended(out, len(out.events("step")), EXIT_BOUND_MS, label)


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
