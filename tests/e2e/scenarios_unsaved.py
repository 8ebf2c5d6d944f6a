#!/usr/bin/env python3
"""End-to-end scenarios of windows closed by the user while their page holds unsaved input: the
page's own question before it goes, and the windows that must close at once or within a bound.

Usage: scenarios_unsaved.py --program PATH --port PORT [--list] [SCENARIO...]
The site starts on tests/fixtures/site/sin_guardar.html, whose page asks before it goes while
its field holds text and reports the field's text as it changes. Prints one line per check and
exits non-zero at the first one that fails.
"""

import contextlib
import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import (  # noqa: E402
    Failure, Rows, Scenarios, _descendants, _process_table, ok, run_scenarios)
from scenarios_window import (  # noqa: E402
    ATSPI_READER, SYSTEM_PYTHON, accessible_action, accessible_tree, find_node)

# The server answers / with sin_guardar.html while this is set; "?lento" files come in 20 parts
# a quarter of a second apart, about 5 s in all, long enough to close a page while it loads.
os.environ["ORVANTE_SIN_GUARDAR"] = "1"
os.environ["ORVANTE_GOTEO"] = "20"
SCENARIOS = Scenarios()
scenario = SCENARIOS

# The page's controls, top to bottom in one column: centres 60 px apart from (280, 122).
CONTROLS = {name: (280, 122 + 60 * row) for row, name in enumerate(
    ["texto", "sin-aviso", "cuelga", "emergente", "despacio"])}
DRAFT = "borrador sin guardar"
MORE = " y algo mas"
# The engine's question, as a screen reader reads it.
QUESTION = "Are you sure you want to leave this page?"
STAY, LEAVE = "Stay on Page Stay on Page", "Leave Page Leave Page"
# A page that does not ask must let its window go at once: well before the bound a page that
# does not answer is given.
AT_ONCE_SECONDS = 3
# The bound a page that does not answer is given, plus what "at once" allows for the rest.
BOUND_SECONDS = 4 + AT_ONCE_SECONDS


def type_draft(s, window, text, page):
    """Types `text` into the field of `window`'s page as a user does; the page reports it."""
    mark = len(s.reports())
    s.type_at(window, CONTROLS["texto"], text)
    return s.wait_report(lambda r: r.get("page") == page and r.get("borrador", "").endswith(text),
                         mark, f"'{text}' in the field of {page}")


def questions(s):
    """The engine's questions on screen, as a screen reader finds them; None while the tree
    changes under the reader (a question going away takes its nodes with it)."""
    done = subprocess.run([SYSTEM_PYTHON, ATSPI_READER, str(s._app_pid), "tree"], env=s.env,
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        return None
    return [n for n in map(json.loads, done.stdout.splitlines())
            if n["role"] == "label" and n["text"] == QUESTION]


def wait_question(s, what):
    s.wait_for(f"{what}: the page's question", lambda: questions(s), timeout=10, interval=0.3)
    tree = accessible_tree(s)
    for button in (STAY, LEAVE):
        if find_node(tree, "push button", button) is None:
            raise Failure(f"{what}: the question has no button {button!r}")


def closed_within(s, window, seconds, what):
    """Closes `window` as the window manager does; the program must end, status 0, in time."""
    started = time.monotonic()
    s.close_windows(window)
    try:
        status = s.wait_exit(timeout=seconds + 10)
    except Failure:
        questions_up = questions(s)
        raise Failure(f"{what}: the program still runs {seconds + 10} s after the close"
                      + (" with the page's question on screen" if questions_up else "")) from None
    took = time.monotonic() - started
    if status != 0:
        raise Failure(f"{what}: the program ended with status {status}")
    if took > seconds:
        raise Failure(f"{what}: the program took {took:.1f} s to end, more than {seconds} s")
    return took


def web_processes(s):
    def program(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                return cmdline.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            return ""

    return [pid for pid in _descendants(s._app_pid, _process_table())
            if program(pid).endswith("WebKitWebProcess")]


def end_program(s):
    """Ends a program a failed row left running, so that the next row starts its own."""
    with contextlib.suppress(ProcessLookupError):
        os.kill(s._app_pid, signal.SIGKILL)
    s.wait_exit()


@scenario
def main_window_asks_before_losing_a_draft(s):
    """Closing the main window with a draft typed in its page shows the page's question; a
    second close leaves the one question up; "stay" keeps the window and the draft, "leave"
    ends the program."""
    s.start()
    type_draft(s, s.main_window, DRAFT, "index")
    s.close_windows(s.main_window)
    wait_question(s, "closing with a draft")
    ok("closing with a draft: the page's question is on screen")

    s.close_windows(s.main_window)
    accessible_action(s, "push button", STAY, "click")
    s.wait_for("the question to go", lambda: questions(s) == [], timeout=10, interval=0.3)
    # The draft is still there, and the page takes more of it: no question came back over it.
    field = type_draft(s, s.main_window, MORE, "index")["borrador"]
    if field != DRAFT + MORE:
        raise Failure(f"after 'stay', the field holds {field!r}")
    if questions(s) != []:
        raise Failure("after 'stay', a question came back, or the screen could not be read")
    if s.window_titled("ORVANTE") != s.main_window:
        raise Failure("after 'stay', the main window is gone")
    ok("'stay' keeps the window and the draft; a second close asked nothing more")

    s.close_windows(s.main_window)
    wait_question(s, "closing again")
    started = time.monotonic()
    accessible_action(s, "push button", LEAVE, "click")
    status = s.wait_exit(timeout=AT_ONCE_SECONDS + 10)
    took = time.monotonic() - started
    if status != 0 or took > AT_ONCE_SECONDS:
        raise Failure(f"'leave' ended the program with status {status} in {took:.1f} s")
    ok(f"'leave' ends the program in {took:.1f} s, status 0")


def no_draft(s):
    pass


def click_reported(s, control, what):
    """Clicks one of the main page's controls; the page reports what it did."""
    mark = len(s.reports())
    s.click(s.main_window, CONTROLS[control])
    s.wait_report(lambda r: r.get(control.replace("-", "_")) == "1", mark, what)


def draft_without_handler(s):
    click_reported(s, "sin-aviso", "the page's handler removed")
    type_draft(s, s.main_window, DRAFT, "index")


def page_still_loading(s):
    mark = len(s.reports())
    s.click(s.main_window, CONTROLS["despacio"])
    s.wait_report(lambda r: r.get("page") == "sin_guardar_despacio", mark, "the slow page")
    return mark


def draft_then_page_gone(s):
    type_draft(s, s.main_window, DRAFT, "index")
    gone = web_processes(s)
    if not gone:
        raise Failure("the page's web process was not found")
    for pid in gone:
        os.kill(pid, signal.SIGKILL)
    s.wait_for("the web process to be gone", lambda: not web_processes(s), timeout=5)


def draft_then_page_hangs(s):
    type_draft(s, s.main_window, DRAFT, "index")
    click_reported(s, "cuelga", "the page's handler set to loop")


# A page that cannot or need not ask -> what the user does first, how long the close may take.
UNASKED = [
    ("a page whose field is empty", no_draft, AT_ONCE_SECONDS),
    ("a draft in a page without a beforeunload handler", draft_without_handler, AT_ONCE_SECONDS),
    ("a page still loading", page_still_loading, AT_ONCE_SECONDS),
    ("a draft whose page's process is gone", draft_then_page_gone, AT_ONCE_SECONDS),
    ("a draft whose page loops in its beforeunload handler", draft_then_page_hangs,
     BOUND_SECONDS),
]


@scenario
def main_window_closes_without_a_question(s):
    """A page that has nothing to ask, or cannot answer, never keeps the main window: the
    program ends at once, or within the bound for a page that hangs in its handler."""
    rows = Rows("closes without a question")
    for what, before, seconds in UNASKED:
        s.start()
        mark = len(s.reports())
        before(s)
        try:
            took = closed_within(s, s.main_window, seconds, what)
        except Failure as failure:
            rows.expect(False, str(failure))
            end_program(s)
            continue
        if what == "a page still loading" and any(r.get("cargada") for r in s.reports()[mark:]):
            rows.expect(False, f"{what}: the page had finished loading before the close")
        else:
            ok(f"{what}: the program ended in {took:.1f} s")
    rows.done()


@scenario
def popup_asks_for_its_own_draft(s):
    """A pop-up's close asks its own page: "stay" keeps it and its draft, "leave" takes it away
    and leaves the main window. Closing the main window asks the main page only."""
    s.start()
    mark = len(s.reports())
    s.click(s.main_window, CONTROLS["emergente"])
    s.wait_report(lambda r: r.get("page") == "sin_guardar_emergente", mark, "the pop-up's page")
    popup = s.wait_for("the pop-up's window", lambda: next(iter(s.popups()), None))
    type_draft(s, popup, DRAFT, "sin_guardar_emergente")

    s.close_windows(popup)
    wait_question(s, "closing the pop-up with a draft")
    accessible_action(s, "push button", STAY, "click")
    s.wait_for("the question to go", lambda: questions(s) == [], timeout=10, interval=0.3)
    field = type_draft(s, popup, MORE, "sin_guardar_emergente")["borrador"]
    if field != DRAFT + MORE:
        raise Failure(f"after 'stay', the pop-up's field holds {field!r}")
    if popup not in s.popups():
        raise Failure("after 'stay', the pop-up is gone")
    ok("closing the pop-up asks its page; 'stay' keeps it and its draft")

    s.close_windows(popup)
    wait_question(s, "closing the pop-up again")
    accessible_action(s, "push button", LEAVE, "click")
    s.wait_for("the pop-up to go", lambda: not s.popups(), timeout=AT_ONCE_SECONDS)
    if s.window_titled("ORVANTE") != s.main_window:
        raise Failure("leaving the pop-up's page took the main window too")
    ok("'leave' takes the pop-up away; the main window stays")

    # A second pop-up with a draft: the main page has none, so the program ends at once.
    mark = len(s.reports())
    s.click(s.main_window, CONTROLS["emergente"])
    s.wait_report(lambda r: r.get("page") == "sin_guardar_emergente", mark, "a second pop-up")
    popup = s.wait_for("the second pop-up's window", lambda: next(iter(s.popups()), None))
    type_draft(s, popup, DRAFT, "sin_guardar_emergente")
    took = closed_within(s, s.main_window, AT_ONCE_SECONDS,
                         "closing the main window with a pop-up's draft")
    ok(f"closing the main window asks only its own page: the program ended in {took:.1f} s")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
