#!/usr/bin/env python3
"""End-to-end scenarios of what the window offers around the page: find, spell checking,
permission prompts and desktop notifications.

Usage: scenarios_window.py --program PATH --port PORT [--list] [SCENARIO...]
Each scenario starts on index.html and follows its link to ventana.html, which reports what it
sees (its selection, its text field, its height) to the site server. Prints one line per check
and exits non-zero at the first one that fails.
"""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Failure, Rows, Scenarios, check, ok, run_scenarios  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS

# Centres of ventana.html's controls (the grid of index.html).
FIELD = (280, 122)
EDITABLE = (820, 422)  # an editable paragraph (contenteditable)
OPEN_POPUP = (280, 422)
# ventana.html's text area: its box, and its lines of 26 px from y = 223.
TEXT_AREA = (560, 220, 520, 104)
TEXT_LINES_TOP, TEXT_LINE_HEIGHT = 223, 26
MICROPHONE, NOTIFICATION, LOCATION, QUERY = (280, 182), (280, 242), (280, 302), (280, 482)
FOREIGN_FRAME = (820, 362)
WIDTH, HEIGHT = 1280, 820
# The prompt's buttons are 130 px wide, 8 px apart, 12 px from the window's right edge.
ALLOW_X, DENY_X = WIDTH - 12 - 65, WIDTH - 12 - 130 - 8 - 65
NOTIFICATION_SERVER = Path(__file__).resolve().parent / "notification_server.py"
# Debian's own Python, which python3-dbus and python3-gi install into.
SYSTEM_PYTHON = "/usr/bin/python3"
# Where the pointer rests while keys are sent: blank page in both windows.
REST = (700, 560)


def open_features_page(s):
    s.start()
    mark = len(s.reports())
    s.click_index("ventana")
    s.wait_report(lambda r: r.get("page") == "ventana" and r.get("cargada") == "1", mark,
                  "ventana.html")


def keys(s, window, *sequence):
    # No window manager: the keyboard follows the pointer, so point at the window first.
    s._xdotool("mousemove", "--window", window, *REST, "key", "--delay", "40", *sequence)


def type_text(s, window, text):
    s.type_at(window, REST, text, click=False)


def selected(s, where, since, occurrence):
    """Waits for the page in `where` to report that find selected the given "girasol"."""
    return s.wait_report(
        lambda r: r.get("where") == where and r.get("en") == occurrence
        and r.get("seleccion", "").lower() == "girasol",
        since, f"find to select {occurrence} in the {where} window", timeout=10)


def walk_matches(s, window, where):
    """Opens the bar with Ctrl+F, searches a word the page holds three times in three cases,
    and steps through the matches in both directions, across the ends."""
    mark = len(s.reports())
    keys(s, window, "ctrl+f")
    type_text(s, window, "GIRASOL")
    selected(s, where, mark, "g1")
    steps = [("Return", "g2"), ("Return", "g3"), ("Return", "g1"), ("shift+Return", "g3"),
             ("F3", "g1"), ("shift+F3", "g3"), ("shift+F3", "g2")]
    for key, occurrence in steps:
        mark = len(s.reports())
        keys(s, window, key)
        selected(s, where, mark, occurrence)
    ok(f"{where} window: Ctrl+F finds the three matches whatever their case; Enter, F3, "
       "Shift+Enter and Shift+F3 step through them and wrap around")


@scenario
def find(s):
    open_features_page(s)
    mark = len(s.reports())
    s.click(s.main_window, FIELD)
    type_text(s, s.main_window, "ab")
    s.wait_report(lambda r: r.get("campo") == "ab", mark, "the page's text field to get keys")

    opened = len(s.reports())
    walk_matches(s, s.main_window, "principal")
    mark = len(s.reports())
    keys(s, s.main_window, "Escape")
    # The bar gives its room back: the page is as tall as before.
    s.wait_report(lambda r: r.get("alto") == "820", mark, "the page to get its height back")
    # Ctrl+F itself reaches the page before the bar opens, as in a browser.
    leaked = [r["tecla"] for r in s.reports()[opened:]
              if "tecla" in r and r["tecla"] not in ("Control", "Shift", "f")]
    check(not leaked, f"keys meant for the find bar reached the page: {leaked}")
    type_text(s, s.main_window, "cd")
    s.wait_report(lambda r: r.get("tecla") == "d", mark, "keys after Esc to reach the page")
    ok("while the bar is open the page gets no keys; Esc closes it and the page gets them again")

    # A click on blank page drops the last match's selection, so finding again shows.
    s.click(s.main_window, REST)
    mark = len(s.reports())
    keys(s, s.main_window, "F3")
    s.wait_report(lambda r: r.get("seleccion", "").lower() == "girasol", mark,
                  "F3 to find again after the bar was closed", timeout=10)
    ok("F3 reopens the bar on the last search and finds again")
    keys(s, s.main_window, "Escape")

    mark = len(s.reports())
    s.click(s.main_window, OPEN_POPUP)
    s.wait_report(lambda r: r.get("where") == "emergente" and r.get("cargada") == "1", mark,
                  "the pop-up")
    popup = s.wait_for("the pop-up window", lambda: next(iter(s.popups()), None))
    walk_matches(s, popup, "emergente")


# The find bar's close button, at the bar's right end.
FIND_CLOSE = (WIDTH - 20, 23)


def field_value(s, key="campo"):
    values = [r[key] for r in s.reports() if key in r]
    return values[-1] if values else ""


def type_after(s, rows, what, before, mark, at_end=False, key="campo"):
    """Types "mn" and expects the field's value to read `before` with it at its caret "|", or
    at its end where a click put the caret."""
    type_text(s, s.main_window, "mn")
    expected = before.replace("|", "") + "mn" if at_end else before.replace("|", "mn")
    try:
        s.wait_report(lambda r: r.get(key) == expected, mark, f"{what}: the field's text",
                      timeout=5)
    except Failure:
        return rows.expect(False, f"{what}: the {key} reads {field_value(s, key)!r}, expected "
                                  f"{expected!r}")
    return True


def page_offset(s):
    """How far an open bar has pushed the page down."""
    return HEIGHT - int(next(r["alto"] for r in reversed(s.reports()) if "alto" in r))


def caret_inside(s, control=FIELD, key="campo"):
    """Focuses a field and leaves its caret between two letters just typed: "...a|b"."""
    s.click(s.main_window, (control[0], control[1] + page_offset(s)))
    keys(s, s.main_window, "End")
    mark = len(s.reports())
    type_text(s, s.main_window, "ab")
    s.wait_report(lambda r: r.get(key, "").endswith("ab"), mark, f"the {key} to take ab")
    keys(s, s.main_window, "Left")
    return field_value(s, key)[:-1] + "|b"


def click_field_then_close(s):
    # The open bar pushes the page down; the caret goes to the end of the short text.
    s.click(s.main_window, (FIELD[0], FIELD[1] + page_offset(s)))
    s.click(s.main_window, FIND_CLOSE)


def escape(s):
    keys(s, s.main_window, "Escape")


# How the find bar gives the focus back -> what does it, whether the text then goes to the
# field's end, where a click put the caret while the bar was open, rather than back at its caret,
# and where the caret was: the text field, or an editable paragraph (a selection of the page's).
FIND_CLOSINGS = [
    ("closed by Esc", escape, False, (FIELD, "campo")),
    ("closed by its close button", lambda s: s.click(s.main_window, FIND_CLOSE), False, (FIELD, "campo")),
    ("left open, a click into the field, then its close button", click_field_then_close, True,
     (FIELD, "campo")),
    ("closed by Esc, from an editable paragraph", escape, False, (EDITABLE, "editable")),
    # Search field, the arrows, the close button, then the page; the bar stays open.
    ("left open, Tab through it into the page", lambda s: keys(s, s.main_window, *["Tab"] * 4), False,
     (FIELD, "campo")),
    # Backwards from the search field, nothing comes before it but the page.
    ("left open, Shift+Tab from it into the page", lambda s: keys(s, s.main_window, "shift+Tab"),
     False, (FIELD, "campo")),
]
# How the permission bar is answered -> what does it, given the bar's height.
PROMPT_ANSWERS = [
    ("a click on Permitir", lambda s, height: s.click(s.main_window, (ALLOW_X, height // 2))),
    ("Alt+N (No permitir) from the keyboard", lambda s, height: keys(s, s.main_window, "alt+n")),
    # F6 moves the focus from the page to the bar, onto No permitir; Tab goes on to Permitir.
    ("F6, Tab and Space (Permitir)",
     lambda s, height: keys(s, s.main_window, "F6", "Tab", "space")),
]


@scenario
def typing_after_bars(s):
    """Text typed after a bar of the program's goes where the caret was before the bar came:
    the field's value is read, since keys reaching the page does not mean text went in."""
    rows = Rows("typing after a bar")
    open_features_page(s)
    for what, closing, at_end, (control, key) in FIND_CLOSINGS:
        before = caret_inside(s, control, key)
        mark = len(s.reports())
        keys(s, s.main_window, "ctrl+f")
        type_text(s, s.main_window, "girasol")
        selected(s, "principal", mark, "g1")  # find has moved the page's selection
        keys(s, s.main_window, "Return")
        selected(s, "principal", mark, "g2")
        closing(s)
        if type_after(s, rows, f"after find {what}", before, mark, at_end, key):
            ok(f"find {what}: typing goes on at the caret the {key} had")
    s.finish()

    for what, answer in PROMPT_ANSWERS:
        open_features_page(s)
        before = caret_inside(s)
        mark = len(s.reports())
        keys(s, s.main_window, "Return")  # the field asks for notifications
        answer(s, prompt_shown(s, mark, "notifications"))
        answered(s, mark, "notificacion")
        if type_after(s, rows, f"after the prompt, answered by {what}", before, mark):
            ok(f"prompt answered by {what}: typing goes on in the field at its caret")
        s.finish()
    rows.done()



ATSPI_READER = Path(__file__).resolve().parent / "atspi_reader.py"


def accessible_tree(s):
    """The program's showing accessible nodes, as a screen reader reads them."""
    done = subprocess.run([SYSTEM_PYTHON, ATSPI_READER, str(s._app_pid), "tree"], env=s.env,
                          capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"the accessibility tree could not be read: {done.stderr[-600:]}")
    return [json.loads(line) for line in done.stdout.splitlines()]


def accessible_action(s, role, name, action):
    done = subprocess.run([SYSTEM_PYTHON, ATSPI_READER, str(s._app_pid), "do", role, name, action],
                          env=s.env, capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"{action} on {role} {name!r} through AT-SPI: {done.stderr[-600:]}")


def find_node(tree, role, name=None, text=None):
    return next((n for n in tree if n["role"] == role and (name is None or n["name"] == name)
                 and (text is None or n["text"] == text)), None)


# What a screen reader must find on each bar: role, name, text (None: any), a state it must have
# and the description it reads after the name (None: any).
QUESTION = "ORVANTE quiere mostrar notificaciones"
FIND_BAR_NODES = [
    ("entry", "Buscar en la página", "girasol", "focused", None),
    ("push button", "Anterior", None, "focusable", None),
    ("push button", "Siguiente", None, "focusable", None),
    ("push button", "Cerrar", None, "focusable", None),
    ("label", None, "3 coincidencias", None, None),
]
PROMPT_NODES = [
    ("alert", QUESTION, None, None, None),  # the bar itself
    ("push button", "Permitir", None, "focusable", QUESTION),
    ("push button", "No permitir", None, "focusable", QUESTION),
    ("label", None, QUESTION, None, None),
]


# In the open find bar at the first of three matches: a key -> the button it must leave the
# focus on (None: not a button) and the match it must select (None: none).
FIND_BAR_KEYS = [
    ("Tab", "Anterior", None),
    ("Tab", "Siguiente", None),
    ("Return", "Siguiente", "g2"),
    ("space", "Siguiente", "g3"),
    ("shift+Tab", "Anterior", None),
    ("space", "Anterior", "g2"),
    ("Tab", "Siguiente", None),
    ("Tab", "Cerrar", None),
    ("space", None, None),
]


# With the prompt shown and the page's field focused: a key -> where it leaves the focus.
PROMPT_KEYS = [
    ("F6", "push button", "No permitir"),
    ("Tab", "push button", "Permitir"),
    ("shift+Tab", "push button", "No permitir"),
    ("F6", "filler", "WebKitWebView"),
    ("F6", "push button", "No permitir"),
    ("F6", "filler", "WebKitWebView"),
]


def expect_focus(s, role, name, when):
    def focused():
        return next((n for n in accessible_tree(s) if "focused" in n["states"]), None)

    try:
        s.wait_for(f"{role} {name} to have the focus {when}",
                   lambda: (focused() or {}).get("name") == name, timeout=5, interval=0.3)
    except Failure:
        node = focused()
        raise Failure(f"{when}, the focus is on "
                      f"{(node['role'], node['name']) if node else 'nothing'}, not on {role} "
                      f"{name!r}") from None


def expect_nodes(s, rows, bar, wanted):
    def all_there():
        tree = accessible_tree(s)
        return all(find_node(tree, role, name, text) for role, name, text, *_ in wanted) and tree

    try:
        tree = s.wait_for(f"the {bar}'s controls on the accessibility bus", all_there, timeout=10,
                          interval=0.5)
    except Failure:
        tree = accessible_tree(s)
    missing = False
    for role, name, text, state, description in wanted:
        node = find_node(tree, role, name, text)
        what = f"{bar}: {role} {name or ''} {text or ''}".strip()
        missing = missing or node is None
        if rows.expect(node is not None, f"{what} is not on the accessibility bus"):
            rows.expect(state is None or state in node["states"],
                        f"{what} is not {state}: {node['states']}")
            rows.expect(description is None or node["description"] == description,
                        f"{what} is described as {node['description']!r}, not {description!r}")
    rows.expect(not missing, f"{bar}: what is there (role, name): "
                f"{[(n['role'], n['name']) for n in tree if n['depth'] > 0]}")
    return tree


@scenario
def bars_for_screen_readers(s):
    """The find bar and the permission bar as a screen reader meets them over AT-SPI: each
    control by role and name, the count and the question as text, the find bar's buttons
    reached and pressed from the keyboard, and the prompt answered by an action performed
    through the accessibility bus."""
    rows = Rows("the find bar on the accessibility bus")
    open_features_page(s)
    s.click(s.main_window, FIELD)
    mark = len(s.reports())
    keys(s, s.main_window, "ctrl+f")
    type_text(s, s.main_window, "girasol")
    selected(s, "principal", mark, "g1")
    expect_nodes(s, rows, "find bar", FIND_BAR_NODES)
    rows.done()
    for key, name, occurrence in FIND_BAR_KEYS:
        mark = len(s.reports())
        keys(s, s.main_window, key)
        if name is not None:
            expect_focus(s, "push button", name, f"after {key}")
        if occurrence is not None:
            selected(s, "principal", mark, occurrence)
    s.wait_report(lambda r: r.get("alto") == str(HEIGHT), mark, "Space on Cerrar to close the bar")
    expect_focus(s, "filler", "WebKitWebView", "after the bar was closed")
    ok("Tab and Shift+Tab go through the find bar's buttons, Enter and Space press them, and "
       "the page has the focus again when Space on Cerrar closes the bar")

    s.click(s.main_window, FIELD)
    mark = len(s.reports())
    keys(s, s.main_window, "Return")  # the field asks for notifications
    prompt_shown(s, mark, "notifications")
    rows = Rows("the permission bar on the accessibility bus")
    expect_nodes(s, rows, "permission bar", PROMPT_NODES)
    rows.done()
    for key, role, name in PROMPT_KEYS:
        keys(s, s.main_window, key)
        expect_focus(s, role, name, f"after {key} in the prompt")
    early = [r["notificacion"] for r in s.reports()[mark:] if "notificacion" in r]
    check(not early, f"moving the focus answered the prompt: {early}")
    accessible_action(s, "push button", "Permitir", "click")
    result = answered(s, mark, "notificacion")
    check(result == "granted", f"Permitir pressed through AT-SPI: the page got {result!r}")
    ok("both bars' controls are on the accessibility bus by role and name, the count and the "
       "question as text; F6 moves the focus between the page and the prompt, Tab within it; "
       "Permitir pressed through AT-SPI grants the page's request")
    s.finish()


def red_rows(s, window, box):
    """The rows of `box` (x, y, width, height in the window) holding the red of spelling marks."""
    x, y, width, height = box
    shot = s.work / "ventana.png"
    subprocess.run(["import", "-window", str(window), str(shot)], env=s.env, check=True,
                   timeout=10)
    pixels = subprocess.run(["convert", str(shot), "-crop", f"{width}x{height}+{x}+{y}",
                             "+repage", "-depth", "8", "rgb:-"],
                            capture_output=True, check=True, timeout=10).stdout
    rows = set()
    for index in range(0, len(pixels) - 2, 3):
        red, green, blue = pixels[index], pixels[index + 1], pixels[index + 2]
        # The mark is pure red, anti-aliased on white; GTK's cairo renderer (the software
        # path) draws it thinner than its GL one, with no pixel below 95 in green and blue.
        if red > 160 and green < 120 and blue < 120:
            rows.add(y + index // 3 // width)
    return rows


# The user's language -> which of the lines "esto", "hello", "ezto" get marked.
SPELLING_CASES = [
    ("es_ES.UTF-8", {1, 2}),  # Spanish only: the English word is a fault too
    ("en_US.UTF-8", {0, 2}),
    ("C", {2}),  # no language of the user's: Spanish and English
]


@scenario
def spelling(s):
    for language, expected in SPELLING_CASES:
        s.env["LANG"] = language
        open_features_page(s)
        mark = len(s.reports())
        s.click(s.main_window, (TEXT_AREA[0] + 200, TEXT_AREA[1] + 50))
        # Keys reach the page on a path of their own: sent before the click is taken, they would
        # land outside the field.
        s.wait_report(lambda r: r.get("foco") == "texto", mark, "the text area's caret")
        for word in ("esto", "hello"):
            type_text(s, s.main_window, word)
            keys(s, s.main_window, "Return")
        type_text(s, s.main_window, "ezto ")
        s.wait_report(lambda r: r.get("texto") == "esto|hello|ezto ", mark,
                      "the three lines typed, in the text area")

        seen = set()

        def marked_lines():
            seen.clear()
            seen.update((row - TEXT_LINES_TOP) // TEXT_LINE_HEIGHT
                        for row in red_rows(s, s.main_window, TEXT_AREA))
            return seen == expected

        try:
            s.wait_for("the spelling marks", marked_lines, timeout=10, interval=0.3)
        except Failure:
            raise Failure(f"LANG={language}: spelling marks on lines {sorted(seen)}, expected "
                          f"{sorted(expected)} (0 esto, 1 hello, 2 ezto)") from None
        ok(f"LANG={language}: the spelling marks are under lines {sorted(expected)}")
        s.finish()



def start_sound_server(s):
    """A private PulseAudio with one silent microphone, as a user's machine has a real one."""
    runtime = Path(s.env["XDG_RUNTIME_DIR"])
    log = open(s.work / "pulseaudio.log", "w")
    subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                      "--disable-shm=yes", "--load=module-native-protocol-unix",
                      "--load=module-null-source source_name=microfono"],
                     env=s.env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    log.close()
    s.wait_for("the sound server", lambda: (runtime / "pulse" / "native").exists(), timeout=10)


def prompt_shown(s, since, what):
    """Waits for the prompt bar to push the page down; its height."""
    report = s.wait_report(lambda r: "alto" in r and int(r["alto"]) < HEIGHT, since,
                           f"the prompt for {what}", timeout=10)
    return HEIGHT - int(report["alto"])


def prompts_since(s, since):
    return [r for r in s.reports()[since:] if "alto" in r and int(r["alto"]) < HEIGHT]


# What the page asks for -> its control, its report key and what it reports when allowed and
# when refused. The location has no provider here: allowed, it is unavailable (2), not denied (1).
REQUESTS = [
    ("notificaciones", NOTIFICATION, "notificacion", "granted", "denied"),
    ("el micrófono", MICROPHONE, "microfono", "granted", "NotAllowedError"),
    ("la ubicación", LOCATION, "ubicacion", "error2", "error1"),
]


def ask(s, control, key):
    mark = len(s.reports())
    s.click(s.main_window, control)
    return mark


def answered(s, since, key):
    return s.wait_report(lambda r: key in r, since, f"the page's {key} answer", timeout=15)[key]


def query_states(s):
    mark = len(s.reports())
    s.click(s.main_window, QUERY)
    report = s.wait_report(lambda r: "consulta" in r, mark, "the permission states")
    return report["consulta"], report["notificationPermission"]


def notification_log(s):
    log = s.work / "notifications.jsonl"
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


@scenario
def permissions(s):
    start_sound_server(s)
    for allow in (True, False):
        word = "allowed" if allow else "refused"
        s.start(services=[[SYSTEM_PYTHON, NOTIFICATION_SERVER, s.work / "notifications.jsonl"]])
        mark = len(s.reports())
        s.click_index("ventana")
        s.wait_report(lambda r: r.get("page") == "ajena" and r.get("cargada") == "1", mark,
                      "ventana.html and its foreign frame")
        if allow:
            mark = len(s.reports())
            s.click(s.main_window, FOREIGN_FRAME)
            foreign = s.wait_report(lambda r: r.get("page") == "ajena" and "microfono" in r, mark,
                                    "the foreign frame's answers", timeout=15)
            check(foreign.get("notificacion") == "denied"
                  and foreign.get("microfono") == "NotAllowedError",
                  f"a frame of another origin was not refused: {foreign}")
            check(not prompts_since(s, mark), "a frame of another origin got a prompt")
            ok("a frame of another origin is refused notifications and the microphone unasked")

        for what, control, key, granted, denied in REQUESTS:
            mark = ask(s, control, key)
            height = prompt_shown(s, mark, what)
            s.click(s.main_window, (ALLOW_X if allow else DENY_X, height // 2))
            result = answered(s, mark, key)
            check(result == (granted if allow else denied),
                  f"{what}, {word} in the prompt: the page got {result!r}")
        ok(f"own content is asked for each of {[r[0] for r in REQUESTS]}; {word}, the page "
           "gets what it was given")

        mark = len(s.reports())
        keys(s, s.main_window, "F5")
        s.wait_report(lambda r: r.get("cargada") == "1", mark, "the page after a reload")
        for what, control, key, granted, denied in REQUESTS:
            mark = ask(s, control, key)
            result = answered(s, mark, key)
            check(result == (granted if allow else denied),
                  f"{what} again after a reload: the page got {result!r}")
            check(not prompts_since(s, mark), f"{what} was asked a second time")
        states, notification_permission = query_states(s)
        state = "granted" if allow else "denied"
        expected = f"microphone:{state},notifications:{state},geolocation:{state}"
        check(states == expected and notification_permission == state,
              f"the Permissions API says {states} (Notification.permission "
              f"{notification_permission}), expected {expected}")
        ok(f"{word} once: the next page asks nothing, gets the same answer, and the "
           f"Permissions API says {state}")

        if allow:
            shown = s.wait_for("the notification on the desktop",
                               lambda: len(notification_log(s)) >= 2 and notification_log(s))
            rows = Rows("desktop notifications")
            for record in shown:
                rows.expect(record["app_name"] == "ORVANTE" and
                            record["hints"].get("desktop-entry", "").startswith("com.orvante.") and
                            record["summary"] == "Aviso de prueba" and
                            record["body"] == "Cuerpo del aviso" and "default" in record["actions"],
                            f"the desktop notification is not the page's: {record}")
            rows.done()
            ok(f"both notifications reached the desktop's notification server: {shown[-1]}")
            mark = len(s.reports())
            pid = int((s.work / "notifications.jsonl.pid").read_text())
            os.kill(pid, signal.SIGUSR1)
            s.wait_report(lambda r: r.get("clic") == "notificacion", mark,
                          "the page to hear the click on its notification")
            ok("a click on the desktop notification reaches the page")
        else:
            check(len(notification_log(s)) == 2,
                  f"a refused page showed notifications: {notification_log(s)[2:]}")
        s.finish()


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
