#!/usr/bin/env python3
"""End-to-end scenarios of links the page follows in ways of its own: addresses of other programs
(mail, telephone, unknown schemes), the middle button, and Ctrl with the mouse wheel.

Usage: scenarios_links.py --program PATH --port PORT [--list] [SCENARIO...]
The program starts on enlaces.html, which reports its address, its text field and its frame to the
site server when its "Informar" button is clicked. Prints one line per check and exits non-zero at
the first one that fails.
"""

import os
import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Rows, Scenarios, check, ok, run_scenarios  # noqa: E402

os.environ["ORVANTE_ENLACES"] = "1"

SCENARIOS = Scenarios()
scenario = SCENARIOS

# Centres of enlaces.html's controls (the grid of index.html).
FIELD = (280, 122)
CONTROLS = {
    "correo": (280, 182),
    "telefono": (280, 242),
    "script": (280, 302),
    "sms": (280, 362),
    "foo": (280, 422),
    "ajustes": (280, 482),
    "formulario": (280, 542),
    "ventana": (280, 602),
    "propio": (280, 662),
    "ajeno": (280, 722),
    "marco": (620, 182),  # the mail link inside the frame
}
INFORM = (820, 122)
WHEEL_PAGE = (820, 242)
OPEN_AS_POPUP = (820, 302)
TYPED = "borrador sin enviar"
# Schemes nobody may hand to the system: a handler is registered for each, so an open would show.
UNOPENABLE = {"sms": "x-scheme-handler/sms", "foo": "x-scheme-handler/foo",
              "ajustes": "x-scheme-handler/ms-settings"}


def start_with_draft(s):
    """Starts on enlaces.html with text typed into its field, as a user mid-way through a form."""
    s.add_default_application("telefono", ["x-scheme-handler/tel"])
    for name, mime in UNOPENABLE.items():
        s.add_default_application(name, [mime])
    s.start()
    mark = len(s.reports())
    s.type_at(s.main_window, FIELD, TYPED)
    # The keys reach the page through the input method, after a click sent later would.
    s.wait_report(lambda r: r.get("escrito") == TYPED, mark, "the typed text in the field")
    page_intact(s, "after typing")


def page_intact(s, when, window=None, href="/", typed=TYPED):
    """Fails unless `window` (the main one by default) still shows the service's page at `href`
    with the `typed` text and its frame."""
    mark = len(s.reports())
    s.click(window or s.main_window, INFORM)
    state = s.wait_report(lambda r: r.get("page") == "enlaces" and "href" in r, mark,
                          f"the page to report its state {when}", timeout=8)
    expected = {"href": s.origin + href, "campo": typed, "marco": "intacto"}
    seen = {key: state.get(key) for key in expected}
    check(seen == expected, f"{when} the page shows {seen}, not {expected}")


def visible_windows(s):
    return set(s._xdotool("search", "--onlyvisible", "--class", "").split())


def use(s, gesture, control, window=None):
    """Follows a control as a user would: "left" or "middle" button, or an entry of the context
    menu, counted from its top ("menu 1" is "Open Link")."""
    window = window or s.main_window
    if gesture in ("left", "middle"):
        s._xdotool("mousemove", "--window", window, *CONTROLS[control],
                   "click", "1" if gesture == "left" else "2")
        return
    before = visible_windows(s)
    s._xdotool("mousemove", "--window", window, *CONTROLS[control], "click", "3")
    s.wait_for("the context menu", lambda: visible_windows(s) - before, timeout=8)
    # The menu opens with its first entry selected.
    entry = int(gesture.split()[1])
    s._xdotool(*["key", "Down"] * (entry - 1), "key", "Return")
    s.wait_for("the context menu to close", lambda: not visible_windows(s) - before, timeout=8)


def calls(s):
    return [(c["handler"], c["argument"]) for c in s.handler_calls()]


def follow(s, rows, window=None, **page):
    """Follows each row's control with its gesture; a row that names a handler call waits for it.
    Then the page must be as it was, and every call must have been made exactly once."""
    expected = calls(s)
    for gesture, control, call in rows:
        use(s, gesture, control, window)
        if call:
            expected.append(call)
            s.wait_for(f"{call} to be recorded", lambda n=len(expected): len(calls(s)) >= n,
                       timeout=8)
        page_intact(s, f"after {control} ({gesture})", window, **page)
    check(calls(s) == expected, f"the handlers were given {calls(s)}, not {expected}")


@scenario
def links_to_other_programs(s):
    start_with_draft(s)
    rows = [
        ("left", "correo", ("correo", "mailto:alguien@example.com?subject=Hola")),
        ("left", "telefono", ("telefono", "tel:+34910000000")),
        ("left", "script", ("correo", "mailto:script@example.com")),
        ("left", "sms", None),
        ("left", "foo", None),
        ("left", "ajustes", None),
        ("left", "formulario", ("correo", "mailto:formulario@example.com?asunto=pedido")),
        ("left", "marco", ("correo", "mailto:marco@example.com")),
        ("left", "ventana", ("correo", "mailto:ventana@example.com")),
        # "Open Link" and "Open Link in New Window".
        ("menu 1", "correo", ("correo", "mailto:alguien@example.com?subject=Hola")),
        ("menu 2", "telefono", ("telefono", "tel:+34910000000")),
        ("menu 1", "sms", None),
        ("left", "telefono", ("telefono", "tel:+34910000000")),
    ]
    follow(s, rows)
    check(not s.popups(), f"windows: {s.windows()}")
    ok("mail and telephone links, location.href, a form, a frame's link and the context menu's "
       "entries go to their handlers once and the page keeps its text; sms:, foo: and "
       "ms-settings: open nothing and change nothing; window.open(mailto:) leaves no pop-up")

    # The same page in a pop-up of the program.
    mark = len(s.reports())
    s.click(s.main_window, OPEN_AS_POPUP)
    s.wait_report(lambda r: r.get("enlaces") == "1" and r.get("search") == "?emergente", mark,
                  "the page in a pop-up")
    popup = s.wait_for("the pop-up's window", lambda: next(iter(s.popups()), None))
    follow(s, [("left", "correo", ("correo", "mailto:alguien@example.com?subject=Hola")),
               ("left", "foo", None)],
           popup, href="/enlaces.html?emergente", typed="")
    ok("in a pop-up too, a mail link goes to its handler once and foo: changes nothing")


@scenario
def middle_click(s):
    start_with_draft(s)
    mark = len(s.reports())
    use(s, "middle", "propio")
    s.wait_report(lambda r: r.get("page") == "popup?medio", mark, "the service's page in a pop-up")
    s.wait_for("the pop-up's window", lambda: len(s.popups()) == 1)
    # Without a window manager the pop-up covers the window's controls.
    s.close_popups()
    s.wait_for("the pop-up to close", lambda: not s.popups())
    page_intact(s, "after the middle button on the service's link")
    follow(s, [
        ("middle", "ajeno", ("navegador", "https://example.com/medio")),
        ("middle", "correo", ("correo", "mailto:alguien@example.com?subject=Hola")),
    ])
    check(not s.popups(), f"windows: {s.windows()}")
    ok("the middle button opens the service's link in a pop-up and hands an outside or mail "
       "link to its handler once; the page keeps its text")


@scenario
def ctrl_wheel_zoom(s):
    s.start()
    window = s.main_window
    mark = len(s.reports())
    s.click(window, WHEEL_PAGE)
    loaded = s.wait_report(lambda r: r.get("page") == "rueda" and r.get("cargada") == "1", mark,
                           "rueda.html")
    width = int(loaded["ancho"])
    blank, map_area = (200, 600), (800, 250)

    def wheel(position, button, ctrl):
        keys = (["keydown", "ctrl"], ["keyup", "ctrl"]) if ctrl else ([], [])
        s._xdotool("mousemove", "--window", window, *position, *keys[0], "click", str(button),
                   *keys[1])

    # Each step, as the page's width in CSS pixels shows it: the zoom levels of Ctrl + and
    # Ctrl -. The map's own turn and a plain scroll must leave the zoom where it is: the last
    # step back to 100 % shows that nothing in between zoomed.
    steps = [
        ("Ctrl + wheel up", blank, 4, True, ("ancho", 1.1)),
        ("Ctrl + wheel up again", blank, 4, True, ("ancho", 1.25)),
        ("Ctrl + wheel down", blank, 5, True, ("ancho", 1.1)),
        ("Ctrl + wheel on the map", map_area, 4, True, ("mapa", "1")),
        ("the wheel without Ctrl", blank, 5, False, ("desplazada", None)),
        ("Ctrl + wheel down to 100 %", blank, 5, True, ("ancho", 1.0)),
    ]
    rows = Rows("Ctrl + wheel")
    for what, position, button, ctrl, (key, value) in steps:
        mark = len(s.reports())
        wheel(position, button, ctrl)
        report = s.wait_report(lambda r, k=key: r.get("page") == "rueda" and k in r, mark,
                               f"the page's {key} after {what}", timeout=8)
        if key == "ancho":
            seen = int(report[key])
            rows.expect(abs(seen - width / value) < 1,
                        f"after {what} the page is {seen} px wide, not {width / value:.0f} "
                        f"(zoom {value})")
        elif key == "desplazada":
            rows.expect(int(report[key]) > 0, f"{what} did not scroll: {report}")
        else:
            rows.expect(report[key] == value, f"after {what} the map saw {report}")
    rows.done()
    ok("Ctrl + wheel zooms in the steps of Ctrl + and Ctrl -, a map that takes it keeps it, and "
       "the wheel alone scrolls")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
