#!/usr/bin/env python3
"""End-to-end scenarios of the window's details: the size a pop-up opens at, the keys the page
may keep for itself, the GTK Inspector kept away, and the engine's own texts in Spanish.

Usage: scenarios_window_details.py --program PATH --port PORT [--list] [SCENARIO...]
Each scenario follows index.html's link to detalles.html, which reports the keys it gets and
its height to the site server. Every session runs under the Spanish locale the program's users
have (LANG=es_ES.UTF-8), which the machine must provide (scripts/install-deps.sh makes it).
Prints one line per check and exits non-zero at the first one that fails.
"""

import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Failure, Rows, Scenarios, Session, check, ok, run_scenarios  # noqa: E402
from scenarios_window import accessible_action, accessible_tree, find_node, keys  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS

# Centres of detalles.html's controls (the grid of index.html).
LINK, IMAGE, NO_SIZE, HUNDRED, ALERT, FIELD, KEEPS_KEYS = (
    (280, 122 + 60 * row) for row in range(7))
LOCALE = "es_ES.UTF-8"


class SpanishSession(Session):
    def _make_home(self):
        super()._make_home()
        self.env.update(LANG=LOCALE)
        self.env.pop("LC_ALL", None)
        self.env.pop("LANGUAGE", None)


def open_details(s, link="detalles", control=None):
    s.start()
    mark = len(s.reports())
    s.click_index(link)
    s.wait_report(lambda r: r.get("page") == "detalles" and r.get("cargada") == "1", mark,
                  "detalles.html")
    if control is not None:
        mark = len(s.reports())
        s.click(s.main_window, control)
        s.wait_report(lambda r: r.get("page") == "detalles" and r.get("cargada") == "1", mark,
                      "detalles.html?propias")


def menu_item(s, control, name):
    """Opens the page's context menu on `control` and picks `name` through AT-SPI, as a screen
    reader user would (the menu opens where the pointer is, so its place is not fixed)."""
    s._xdotool("mousemove", "--window", s.main_window, *control, "click", "3")
    s.wait_for(f"the context menu's {name!r}",
               lambda: find_node(accessible_tree(s), "menu item", name), timeout=10, interval=0.3)
    accessible_action(s, "menu item", name, "click")


# How a pop-up is opened -> what does it, and whether the page asked for a size (None: it asked
# for none, so the pop-up takes its opener's size).
POPUP_OPENINGS = [
    ("a target=_blank link", lambda s: s.click(s.main_window, LINK), None),
    ("the link's 'Abrir enlace en una ventana nueva'",
     lambda s: menu_item(s, LINK, "Abrir enlace en una ventana nueva"), None),
    ("the image's 'Abrir imagen en una ventana nueva'",
     lambda s: menu_item(s, IMAGE, "Abrir imagen en una ventana nueva"), None),
    ("window.open with no size", lambda s: s.click(s.main_window, NO_SIZE), None),
    # The engine's own size for a request that asks for none: a page may still ask for it.
    ("window.open asking for 100x100", lambda s: s.click(s.main_window, HUNDRED), (100, 100)),
]


@scenario
def popup_sizes(s):
    """The real size of each pop-up on screen, once its page has loaded."""
    rows = Rows("pop-up sizes")
    open_details(s)
    opener = s.geometry(s.main_window)
    for what, opening, asked in POPUP_OPENINGS:
        opening(s)
        popup = s.wait_for(f"the pop-up of {what}", lambda: next(iter(s.popups()), None))
        expected = asked or opener
        try:
            # The pop-up takes its size when the engine shows it.
            s.wait_for(f"the pop-up of {what} at {expected}",
                       lambda: s.geometry(popup) == expected, timeout=5)
            ok(f"{what}: the pop-up is {expected[0]}x{expected[1]} on screen")
        except Failure:
            rows.expect(False, f"{what}: the pop-up is {s.geometry(popup)} on screen, expected "
                               f"{expected}")
        s.close_popups()
    rows.done()


def key_report(s, since, name):
    return s.wait_report(lambda r: r.get("tecla") == name, since, f"the page to get {name}",
                         timeout=10)


def page_height(s):
    return int(next(r["alto"] for r in reversed(s.reports()) if "alto" in r))


def expect_keyboard_on_page(s, rows, what):
    """Types x: it reaches the page only if nothing of the shell's (the find bar, a dialog) took
    the keyboard. The engine hands the page a key only after the shell has dealt with the one
    before, so this also waits for the shell's answer to that one."""
    mark = len(s.reports())
    keys(s, s.main_window, "x")
    try:
        key_report(s, mark, "x")
    except Failure:
        rows.expect(False, f"{what}: the next key, x, did not reach the page")
        return False
    return True


def find_bar_opened(s, rows, what, height):
    try:
        s.wait_report(lambda r: "alto" in r and int(r["alto"]) < height, 0,
                      f"{what}: the find bar to open", timeout=5)
    except Failure:
        return rows.expect(False, f"{what}: the find bar did not open")
    keys(s, s.main_window, "Escape")
    s.wait_for("the find bar to close", lambda: page_height(s) == height)
    return True


def print_dialog_opened(s, rows, what):
    try:
        dialog = s.wait_for(f"{what}: the print dialog", lambda: next(iter(s.popups()), None),
                            timeout=5)
    except Failure:
        return rows.expect(False, f"{what}: no print dialog opened")
    s.close_windows(dialog)
    s.wait_for("the print dialog to close", lambda: not s.popups())
    return True


# A browser key the shell answers -> how xdotool types it, the name the page reports it by,
# and what the shell does when the page leaves it alone.
SHELL_KEYS = [
    ("ctrl+f", "ctrl-f", "find"),
    ("ctrl+g", "ctrl-g", "find"),
    ("F3", "F3", "find"),
    ("ctrl+p", "ctrl-p", "print"),
]


@scenario
def keys_the_page_handles(s):
    """Find and print keys reach the page first: one it keeps (preventDefault) stays the page's,
    one it leaves still opens the find bar or the print dialog."""
    rows = Rows("keys the page handles")
    for keeps in (False, True):
        open_details(s, control=KEEPS_KEYS if keeps else None)
        height = page_height(s)
        for key, name, action in SHELL_KEYS:
            what = f"{key} on a page that {'keeps' if keeps else 'leaves'} it"
            mark = len(s.reports())
            keys(s, s.main_window, key)
            try:
                report = key_report(s, mark, name)
            except Failure:
                rows.expect(False, f"{what}: the page never got it")
                continue
            rows.expect(report.get("retenida") == ("1" if keeps else "0"),
                        f"{what}: the page reports {report}")
            if keeps:
                if expect_keyboard_on_page(s, rows, what):
                    rows.expect(not s.popups(), f"{what}: a window opened: {s.windows()}")
                    ok(f"{what}: the page got it and the shell did nothing")
            elif (find_bar_opened(s, rows, what, height) if action == "find"
                  else print_dialog_opened(s, rows, what)):
                ok(f"{what}: the page got it, then the shell's {action} opened")
        s.finish()
    rows.done()


# The GTK Inspector's keys (GTK's enable-inspector-keybinding defaults to true).
INSPECTOR_KEYS = [("ctrl+shift+i", "ctrl-shift-I"), ("ctrl+shift+d", "ctrl-shift-D")]


@scenario
def no_gtk_inspector(s):
    """Ctrl+Shift+I and Ctrl+Shift+D open no window that edits the program's widgets, and a
    page that listens still gets them."""
    rows = Rows("the GTK Inspector's keys")
    open_details(s)
    for key, name in INSPECTOR_KEYS:
        before = set(s.popups())
        mark = len(s.reports())
        keys(s, s.main_window, key)
        try:
            key_report(s, mark, name)
        except Failure:
            rows.expect(False, f"{key}: the page never got it")
        on_page = expect_keyboard_on_page(s, rows, key)
        opened = [w for w in s.windows() if w[0] not in before and w[0] != s.main_window]
        if rows.expect(not opened, f"{key} opened windows: {opened}") and on_page:
            ok(f"{key}: the page got it and no window opened")
    rows.done()


def expect_names(s, rows, where, role, names):
    """Each of `names` must be the name, or a word of the name, of a `role` node: GTK 4.8 names
    a button with a mnemonic by its raw label and its text ("_Cerrar Cerrar")."""
    try:
        s.wait_for(f"{where}: {role}s on the accessibility bus",
                   lambda: find_node(accessible_tree(s), role), timeout=10, interval=0.3)
    except Failure:
        pass
    shown = [n["name"] for n in accessible_tree(s) if n["role"] == role]
    for name in names:
        if rows.expect(any(name == shown_name or name in shown_name.split() for shown_name in shown),
                       f"{where}: no {role} {name!r}; there are {shown}"):
            ok(f"{where}: {role} {name!r}")


@scenario
def engine_texts_in_spanish(s):
    """Under a Spanish locale, the engine's own controls read in Spanish to a screen reader:
    the alert's button, a link's context menu and a text field's."""
    rows = Rows("the engine's texts in Spanish")
    open_details(s)
    s.click(s.main_window, ALERT)
    expect_names(s, rows, "the page's alert", "push button", ["Cerrar"])
    keys(s, s.main_window, "Return")
    s._xdotool("mousemove", "--window", s.main_window, *LINK, "click", "3")
    expect_names(s, rows, "a link's context menu", "menu item",
                 ["Abrir enlace", "Abrir enlace en una ventana nueva",
                  "Descargar el archivo enlazado"])
    keys(s, s.main_window, "Escape")
    s._xdotool("mousemove", "--window", s.main_window, *FIELD, "click", "3")
    expect_names(s, rows, "a text field's context menu", "menu item", ["Insertar emoticono"])
    keys(s, s.main_window, "Escape")
    rows.done()


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__, SpanishSession))
