"""Closing a window whose page holds unsaved input: the page's beforeunload handler gets its say
through the runtime's own question. "Stay" keeps the window and its page; "leave", a page with
no handler, a handler that hangs and a page whose renderer is gone all let the window go within
a bound."""

import sys

from harness import AWAY, FRONTEND, Scenarios, main, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
POPUP_PAGE = "https://orvante.com/informe"
# From the moment the page lets go (or is found gone) to the end of the process: the close
# sequence's own 3 s bound for downloads, and wine's slowness, fit in it.
EXIT_BOUND_MS = 5000
# Longer than any bound of the program's own: a question on screen is never timed out.
USER_THINKS_MS = 3500


def shown(out):
    """For each `windows` step, what the user sees: each window's web view and its address."""
    return [sorted((w.get("webview"), w.get("address")) for w in e.get("windows", []))
            for e in out.events("windows")]


def navigations_away(out, webview):
    return [c for c in out.calls("Navigate") if c.get("object") == webview and
            c.get("args") == [AWAY]]


def expect_asked_before_closed(s, out, webview, label):
    """The page was sent away, so its beforeunload ran, before its web view was closed."""
    away = navigations_away(out, webview)
    closes = [c for c in out.calls("Close") if c.get("object") == "controller" +
              webview.removeprefix("webview")]
    s.expect(away and closes and away[0]["seq"] < closes[0]["seq"],
             f"{label}: {webview} was closed without its page being asked: "
             f"navigations away {away}, closes {closes}")


# What the runtime does where the documentation is silent: whether the question comes before
# NavigationStarting (as WebView2Feedback #635 says of beforeunload) or after it, and which
# WebErrorStatus the navigation the user stayed from completes with.
QUESTION_ORDERS = [
    ("question-first", {"order": "question_first", "stay_error": "OPERATION_CANCELED"}),
    ("starting-first", {"order": "starting_first", "stay_error": "CONNECTION_ABORTED"}),
]


@SCENARIOS
def main_window_with_unsaved_input(s):
    for label, runtime in QUESTION_ORDERS:
        lines = [
            step("beforeunload", after_event=PAGE_UP, **runtime),
            step("close"),
            # A second click while the question is up neither ends the program nor asks again.
            step("close", after_event="unload_question"),
            step("windows"),
            step("unload_answer", answer="stay", delay_ms=USER_THINKS_MS),
            step("windows", after_event="navigation_completed", count=2),
            step("close"),
            step("unload_answer", answer="leave", after_event="unload_question", count=2),
        ]
        out = s.run(lines, label=label)
        page = [("webview#1", FRONTEND)]
        s.expect_equal(shown(out), [page, page],
                       f"{label}: windows while the question was up, and once the user stayed")
        s.expect_equal(len(out.events("unload_question")), 2,
                       f"{label}: questions, one for each close after the user stayed")
        s.expect_equal(len(navigations_away(out, "webview#1")), 2,
                       f"{label}: the page sent away once for each question")
        expect_asked_before_closed(s, out, "webview#1", label)
        s.expect_ended(out, len(lines), EXIT_BOUND_MS, label)


# Pages that cannot keep the window: no handler, a handler that loops (the runtime says the
# renderer is unresponsive, or stops waiting for it, the documentation naming the first only),
# and a renderer or runtime that is gone while the page is asked.
LETTING_GO = [
    ("no-handler", [], []),
    ("hangs-unresponsive", [step("beforeunload", handler="hangs")],
     [step("process_failed", kind="RENDER_PROCESS_UNRESPONSIVE",
           after_event="unload_handler_hangs", delay_ms=500)]),
    ("hangs-runtime-gives-up", [step("beforeunload", handler="hangs", order="starting_first")],
     [step("unload_timeout", after_event="unload_handler_hangs", delay_ms=500)]),
    ("renderer-gone", [step("beforeunload")],
     [step("process_failed", kind="RENDER_PROCESS_EXITED", after_event="unload_question")]),
    ("runtime-gone", [step("beforeunload")],
     [step("process_failed", kind="BROWSER_PROCESS_EXITED", after_event="unload_question")]),
]


@SCENARIOS
def main_window_whose_page_lets_go(s):
    for label, page, then in LETTING_GO:
        lines = [step("windows", after_event=PAGE_UP), *page, step("close"), *then]
        out = s.run(lines, label=label)
        expect_asked_before_closed(s, out, "webview#1", label)
        s.expect_ended(out, len(lines), EXIT_BOUND_MS, label)


@SCENARIOS
def popup_with_unsaved_input(s):
    popup = [("webview#1", FRONTEND), ("webview#2", POPUP_PAGE)]
    lines = [
        step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
        step("beforeunload", webview="webview#2", after_event=PAGE_UP, count=2),
        # The user closes the pop-up and stays, then closes it again and leaves.
        step("close", webview="webview#2"),
        step("unload_answer", webview="webview#2", answer="stay", after_event="unload_question"),
        step("windows", after_event="navigation_completed", count=3),
        step("close", webview="webview#2"),
        step("unload_answer", webview="webview#2", answer="leave", after_event="unload_question",
             count=2),
        step("windows", after_method="Close"),
        # Closing the main window asks a pop-up's page too, before the main window's.
        step("new_window", uri=POPUP_PAGE, user_initiated=True),
        step("beforeunload", webview="webview#3", after_event=PAGE_UP, count=4),
        step("close"),
        step("windows", after_event="unload_question", count=3),
        step("unload_answer", webview="webview#3", answer="stay"),
        step("windows", after_event="navigation_completed", count=6),
        step("close"),
        step("unload_answer", webview="webview#3", answer="leave", after_event="unload_question",
             count=4),
    ]
    out = s.run(lines)
    s.expect_equal(shown(out), [
        popup,
        [("webview#1", FRONTEND)],
        [("webview#1", FRONTEND), ("webview#3", POPUP_PAGE)],
        [("webview#1", FRONTEND), ("webview#3", POPUP_PAGE)],
    ], "windows: the pop-up kept, gone, and a second one kept while its question is up and after")
    for webview in ("webview#2", "webview#3"):
        expect_asked_before_closed(s, out, webview, webview)
    s.expect_ended(out, len(lines), EXIT_BOUND_MS, "main window with a pop-up's unsaved input")


@SCENARIOS
def closed_popup_is_not_asked_again(s):
    # The user closes a pop-up while its link to a file is under way: hidden, it waits for the
    # download. Closing the main window meanwhile must not put a question in that hidden window.
    link = "https://orvante.com/f/tarde.pdf"
    lines = [
        step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
        step("beforeunload", webview="webview#2", after_event=PAGE_UP, count=2),
        step("navigation_start", webview="webview#2", uri=link, user_initiated=True),
        step("close", webview="webview#2"),
        step("navigation_complete", webview="webview#2", success=False),
        step("download", webview="webview#2", id="d1", uri=link, name="tarde.pdf", total=700),
        step("close", after_event="download_started"),
    ]
    out = s.run(lines)
    s.expect_equal(out.events("unload_question"), [], "questions")
    s.expect_ended(out, len(lines), EXIT_BOUND_MS, "main window closed after its pop-up")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
