#!/usr/bin/env python3
"""End-to-end scenarios of files dragged from a file manager and dropped on the page.

Usage: scenarios_drops.py --program PATH --port PORT [--list] [SCENARIO...]
The site starts on tests/fixtures/site/soltar.html: a text field, a button that reports the
page's address and the field's text, and a drop zone that reports the name, size and text of
every file it receives. drag_source.py is the file manager: a real XDND drag from another
process, driven with the pointer. Prints one line per check and exits non-zero at the first one
that fails.
"""

import json
import os
import subprocess
import sys
import threading
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Rows, Scenarios, check, ok, run_scenarios  # noqa: E402

os.environ["ORVANTE_SOLTAR"] = "1"
SCENARIOS = Scenarios()
scenario = SCENARIOS

DRAG_SOURCE = Path(__file__).resolve().parent / "drag_source.py"
SOURCE_TITLE = "Origen del arrastre"
# Debian's own Python, which python3-gi installs into.
SYSTEM_PYTHON = "/usr/bin/python3"
# Page points of soltar.html; the main window's page starts at the screen's top left corner.
FIELD, CHECK, POPUP, ZONE, BLANK = (280, 42), (710, 42), (1030, 42), (270, 250), (700, 500)
# The source window sits right of and below the 1280 x 820 main window, over the bare screen.
SOURCE_AT, SOURCE_GRIP = (1350, 860), (1450, 910)

# What each kind of file manager offers for the same files.
SENDERS = {
    "uri-list": "an X11 file manager of GTK 3 (text/uri-list)",
    "file-list": "a GTK 4 file manager (GdkFileList, text/uri-list and the portal's types)",
}


class DragSource:
    """drag_source.py offering `paths`, its window placed beside the program's."""

    def __init__(self, s, kind, paths):
        self.s = s
        self.lines = []
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, DRAG_SOURCE, kind, *map(str, paths)], env=s.env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.s.wait_for("the drag source's window", lambda: "ready" in self.lines)
        self.window = self.s.wait_for("the drag source's window on screen", lambda: (
            self.s._xdotool("search", "--onlyvisible", "--name", SOURCE_TITLE).split() or [None])[0])
        self.s._xdotool("windowmove", self.window, *SOURCE_AT)
        self.s.wait_for("the drag source's window in place", lambda: f"Position: {SOURCE_AT[0]},"
                        f"{SOURCE_AT[1]}" in self.s._xdotool("getwindowgeometry", self.window))

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def _seen_since(self, mark, wanted):
        return next((line for line in self.lines[mark:] if wanted(line)), None)

    def drop_on(self, window, point):
        """Drags from the source onto `point` of `window`'s page, waits for the page to have the
        drag, drops, and returns how the drag ended for the source."""
        mark = len(self.lines)
        reports = len(self.s.reports())
        self.s._xdotool("mousemove", *SOURCE_GRIP, "mousedown", "1")
        self.s._xdotool("mousemove", SOURCE_GRIP[0] - 20, SOURCE_GRIP[1] - 20)
        self.s.wait_for("the drag to begin", lambda: self._seen_since(mark, lambda l: l == "begun"))
        self.s._xdotool("mousemove", "--window", window, *point)
        self.s.wait_report(lambda r: r.get("page") == "arrastre", since=reports,
                           what="the page to see the drag come in")
        # One more step, so that the answer the source holds is the page's to a drag over it.
        self.s._xdotool("mousemove", "--window", window, point[0] + 2, point[1] + 2)
        self.s.wait_for("the window to take the drag", lambda: self._seen_since(
            mark, lambda l: l.startswith("action ")) and self.lines[-1] != "action none")
        self.s._xdotool("mouseup", "1")
        return self.s.wait_for("the drag to end", lambda: self._seen_since(
            mark, lambda l: l == "dropped" or l.startswith("cancelled")))

    def close(self):
        self.process.terminate()
        self.process.wait(5)


def dragged(s, kind, paths, point, window=None):
    source = DragSource(s, kind, paths)
    try:
        return source.drop_on(window or s.main_window, point)
    finally:
        source.close()


def make_files(s):
    """Two files of a user's: a name with a space and a letter beyond ASCII, text of several lines."""
    folder = s.home / "Documentos"
    folder.mkdir()
    files = {
        "nota de reunión.txt": "Acta: 1) presupuesto\n2) calendario ñandú\n",
        "datos.csv": "nombre;total\nAna;12\nLuis;7\n",
    }
    for name, text in files.items():
        (folder / name).write_text(text, encoding="utf-8")
    return [folder / name for name in files], files


def service_still_shown(s, typed, window=None, path="/"):
    """Asks the page of `window` for its address and the field's text; fails if a page was
    left."""
    mark = len(s.reports())
    s.click(window or s.main_window, CHECK)

    def answered():
        left = next((r for r in s.reports() if r.get("page") == "salida"), None)
        return left or next((r for r in s.reports()[mark:] if r.get("page") == "estado"), None)

    seen = s.wait_for("the page to answer its button", answered)
    check(seen.get("page") == "estado",
          f"the page was left for another address, with {seen.get('campo')!r} in its field")
    rows = Rows("the service page after the drop")
    rows.expect(seen.get("href") == s.origin + path,
                f"the page's address is {seen.get('href')!r}, not the service's")
    rows.expect(seen.get("campo") == typed, f"the field holds {seen.get('campo')!r}, not {typed!r}")
    rows.done()


@scenario
def files_reach_the_drop_zone(s):
    s.start()
    paths, contents = make_files(s)
    rows = Rows("files dropped on the drop zone")
    for kind, sender in SENDERS.items():
        mark = len(s.reports())
        ended = dragged(s, kind, paths, ZONE)
        report = s.wait_report(lambda r: r.get("page") == "zona", since=mark,
                               what=f"the drop zone to report the files of {sender}")
        got = {f["name"]: f for f in json.loads(report["archivos"])}
        rows.expect(set(got) == set(contents),
                    f"{sender}: the zone got files {sorted(got)} (types {report.get('tipos')!r}), "
                    f"not {sorted(contents)}; the drag {ended}")
        for name, text in contents.items():
            if name not in got:
                continue
            size = len(text.encode("utf-8"))
            rows.expect(got[name]["size"] == size,
                        f"{sender}: {name} has {got[name]['size']} bytes, not {size}")
            rows.expect(got[name]["text"] == text and got[name]["read"] == text,
                        f"{sender}: {name} reads {got[name]['text']!r} with file.text() and "
                        f"{got[name]['read']!r} with FileReader, not {text!r}")
        rows.expect(ended == "dropped", f"{sender}: the drag {ended}, not dropped")
    rows.done()
    ok("files a file manager drags onto a drop zone arrive there with their names, sizes and "
       "bytes, from GTK 3 and GTK 4 senders")
    service_still_shown(s, "")
    ok("the service page stays after the drops")


def type_in_field(s, window, text):
    s.type_at(window, FIELD, text)


@scenario
def a_drop_elsewhere_keeps_the_service(s):
    s.start()
    paths, _ = make_files(s)
    link = "http://127.0.0.1:%d/index.html?soltado" % s.port
    type_in_field(s, s.main_window, "borrador")
    for kind, what in (*((k, [paths[0]]) for k in SENDERS), ("link", [link])):
        dragged(s, kind, what, BLANK)
        service_still_shown(s, "borrador")
    ok("a file or a link dropped beside the drop zone leaves the service page, its address and "
       "the typed text in place")

    mark = len(s.reports())
    s.click(s.main_window, POPUP)
    s.wait_report(lambda r: r.get("page") == "index" and r.get("href", "").endswith("?emergente"),
                  since=mark, what="the pop-up's page")
    popup = s.wait_for("the pop-up window", lambda: (s.popups() or [None])[0])
    type_in_field(s, popup, "en la emergente")
    for kind, what in (("uri-list", [paths[0]]), ("link", [link])):
        dragged(s, kind, what, BLANK, popup)
        service_still_shown(s, "en la emergente", popup, "/soltar.html?emergente")
    ok("in a pop-up too, a file or a link dropped beside the drop zone leaves its page in place")


@scenario
def a_dropped_link_is_text_for_a_field(s):
    s.start()
    link = "https://ejemplo.org/informe?id=7"
    dragged(s, "link", [link], FIELD)
    service_still_shown(s, link)
    ok("a link dropped on the text field is inserted there, as the engine does; the drag of "
       "files does not take it")

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
