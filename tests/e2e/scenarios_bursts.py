#!/usr/bin/env python3
"""End-to-end scenarios of downloads a page starts in bursts, of responses the engine cannot show,
and of the PDF viewer's save.

Usage: scenarios_bursts.py --program PATH --port PORT [--list] [SCENARIO...]
The site starts on tests/fixtures/site/rafagas.html (rafagas.py answers its endpoints). Every file
must be saved whole under its free name and routed: opened once, or for "Para la IA" names put on
the clipboard together. Prints one line per check and exits non-zero at the first one that fails.
"""

import os
import subprocess
import sys
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
# The site server inherits this: it serves rafagas.html as its start page, and the endpoints.
os.environ["ORVANTE_RAFAGAS"] = "1"

from harness import (  # noqa: E402
    Failure, Rows, Scenarios, check, file_uri_path, ok, run_scenarios)

SCENARIOS = Scenarios()
scenario = SCENARIOS


def control(row):
    """rafagas.html's controls: one column from x = 20, rows of 44 px every 60 px from y = 100."""
    return (280, 122 + 60 * (row - 1))


(LINKS_BURST, SAME_NAME_BURST, BLOB_BURST, WINDOW_BURST, PAGE_LINK, NEXT_RESPONSE, BLANK_TARGET,
 FRAME, DATA_BURST, SHADOW_BURST, DISPATCH_BURST) = (control(n) for n in range(1, 12))
# Inside the frames right of controls 2 and 3: of another origin, and of the service's.
FOREIGN_FRAME_BURST, OWN_FRAME_BURST = (820, 182), (820, 242)
# The PDF viewer's save button, at the right of its toolbar across the top of the window.
VIEWER_SAVE = (1228, 15)
# Where the viewer draws the first line of rafagas.py's one-page PDF, as a crop geometry.
DOCUMENT_TEXT = "400x40+170+140"

DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"


def dato(name):
    return f"dato {name}\n".encode()


def inline(path, content_type, **query):
    """A route of rafagas.py's /rafagas/en-linea/, and the body it sends."""
    query = {"tipo": content_type, **query}
    route = f"/rafagas/en-linea/{urllib.parse.quote(path)}?{urllib.parse.urlencode(query)}"
    return route, f"en-linea {path}\n".encode()


def listing(s):
    return {p.name: p.read_bytes() for p in s.downloads.iterdir()} if s.downloads.exists() else {}


def wait_saved(s, expected, what):
    """Waits until every name -> content of `expected` is in Downloads, whole, and no file of the
    engine's in progress is left."""
    def saved():
        files = listing(s)
        return (all(files.get(name) == body for name, body in expected.items())
                and not any(name.endswith(".wkdownload") for name in files))

    try:
        s.wait_for(f"{what}: {sorted(expected)} saved whole", saved, timeout=15)
    except Failure as failure:
        raise Failure(f"{failure}; Downloads holds {sorted(listing(s))}") from None


def opened(s):
    """path -> how many times the fake default applications were given it."""
    counts = {}
    for call in s.handler_calls():
        counts[call["path"]] = counts.get(call["path"], 0) + 1
    return counts


def wait_opened_once(s, names, what):
    paths = {str(s.downloads / name) for name in names}
    s.wait_for(f"{what}: each file opened", lambda: paths <= set(opened(s)))
    twice = {path: n for path, n in opened(s).items() if path in paths and n != 1}
    check(not twice, f"{what}: opened more than once: {twice}")


def clipboard_paths(s):
    return {file_uri_path(uri) for uri in s.clipboard_uris() or []}


def wait_on_clipboard(s, names, what):
    paths = {str(s.downloads / name) for name in names}
    try:
        s.wait_for(f"{what}: {sorted(names)} on the clipboard together",
                   lambda: clipboard_paths(s) == paths)
    except Failure as failure:
        raise Failure(f"{failure}; it holds {sorted(clipboard_paths(s))}") from None
    shown = paths & set(opened(s))
    check(not shown, f"{what}: files for the clipboard were opened: {sorted(shown)}")


# Each burst: its control, the files it must leave (name -> content) and where they go.
BURSTS = [
    ("five <a download> clicks in one handler", LINKS_BURST,
     {n: dato(n) for n in ("uno.txt", "dos.txt", "tres.txt", "cuatro.txt", "cinco.txt")}, "open"),
    ("one name five times in one handler", SAME_NAME_BURST,
     {n: dato("a.pdf") for n in ("a.pdf", "a (2).pdf", "a (3).pdf", "a (4).pdf", "a (5).pdf")},
     "open"),
    ("five fetched blobs clicked in one go, each address revoked at once", BLOB_BURST,
     {f"Para la IA - {n}.txt": dato(f"Para la IA - {n}.txt") for n in range(1, 6)}, "clipboard"),
    ("three links in a component's shadow tree clicked in one handler", SHADOW_BURST,
     {f"sombra-{n}.txt": dato(f"sombra-{n}.txt") for n in range(1, 4)}, "open"),
    ("three data: links clicked in one handler", DATA_BURST,
     {f"datos-{n}.csv": f"fila,{n}\n".encode() for n in range(1, 4)}, "open"),
    ("three blob links clicked by click events made without cancelable", DISPATCH_BURST,
     {f"despacho-{n}.txt": f"despacho {n}\n".encode() for n in range(1, 4)}, "open"),
    ("five window.open of attachments in one handler", WINDOW_BURST,
     {f"ventana-{n}.txt": f"adjunto ventana-{n}.txt\n".encode() for n in range(1, 6)}, "open"),
    ("the user's click on a download link of the page", PAGE_LINK,
     {"propio.txt": dato("propio")}, "open"),
    ("three <a download> clicks in a frame of the service", OWN_FRAME_BURST,
     {f"propio-{n}.txt": dato(f"propio-{n}.txt") for n in range(1, 4)}, "open"),
    # Another site's frame gets the engine's way: each link cancels the one before, so it cannot
    # fill the folder from one click.
    ("three <a download> clicks in a frame of another origin", FOREIGN_FRAME_BURST,
     {"ajeno-3.txt": dato("ajeno-3.txt")}, "open"),
]


@scenario
def bursts(s):
    """Every file of a burst from the service's own page is saved, named and routed; a foreign
    frame's burst is left to the engine."""
    s.downloads.mkdir()
    s.start()
    for name in ("propio", "ajeno"):
        s.wait_report(lambda r, n=name: r.get("page") == "marco" and r.get("nombre") == n, 0,
                      f"the frame '{name}'")
    for what, position, files, route in BURSTS:
        before = listing(s)
        s.click(s.main_window, position)
        wait_saved(s, files, what)
        new = set(listing(s)) - set(before)
        check(new == set(files), f"{what}: Downloads gained {sorted(new)}, not {sorted(files)}")
        if route == "open":
            wait_opened_once(s, files, what)
        else:
            wait_on_clipboard(s, files, what)
        ok(f"{what}: {', '.join(files)} saved whole and "
           f"{'opened once each' if route == 'open' else 'put on the clipboard together'}")
        # A pop-up left open would take the next click.
        s.close_popups()


def queue(s, route):
    urllib.request.urlopen(f"{s.origin}/rafagas/encargar?ruta={urllib.parse.quote(route)}",
                           timeout=5).read()


def back_to_index(s, what):
    """Alt+Left: the page comes back only if the window had gone on to show the response."""
    mark = len(s.reports())
    s.key(s.main_window, "alt+Left")
    s.wait_report(lambda r: r.get("page") == "index", mark, f"{what}: the page after going back")


# A response served without attachment, the control that reaches it and what the user must get:
# a file (name, content) or the response shown in the window (None).
RESPONSES = [
    ("a zip", NEXT_RESPONSE, inline("datos.zip", "application/zip"), "datos.zip"),
    ("a docx with a space in its address", NEXT_RESPONSE, inline("informe final.docx", DOCX),
     "informe final.docx"),
    ("an xls", NEXT_RESPONSE, inline("tabla.xls", "application/vnd.ms-excel"), "tabla.xls"),
    ("application/octet-stream", NEXT_RESPONSE, inline("volcado", "application/octet-stream"),
     "volcado"),
    ("an inline Content-Disposition naming it", NEXT_RESPONSE,
     inline("x.bin", "application/octet-stream", nombre="Para la IA - notas.bin"),
     "Para la IA - notas.bin"),
    # WebKit's own choice then: the segment before, with the type's extension.
    ("a zip at an address ending in '/'", NEXT_RESPONSE, inline("", "application/zip"),
     "en-linea.zip"),
    ("a zip through a target=_blank link", BLANK_TARGET, inline("emergente.zip", "application/zip"),
     "emergente.zip"),
    ("an xls in an inner frame", FRAME, inline("marco.xls", "application/vnd.ms-excel"),
     "marco.xls"),
    ("a page of the service", NEXT_RESPONSE, ("/marco.html", None), None),
    ("plain text", NEXT_RESPONSE, inline("notas.txt", "text/plain"), None),
    ("an image", NEXT_RESPONSE, inline("rojo.png", "image/png"), None),
    ("JSON", NEXT_RESPONSE, inline("datos.json", "application/json"), None),
]


@scenario
def inline_responses(s):
    """What the engine cannot show is saved; what it can show keeps showing."""
    s.downloads.mkdir()
    s.add_default_application("oficina", ["application/zip", DOCX, "application/vnd.ms-excel"])
    s.start()
    for what, position, (route, body), name in RESPONSES:
        before = listing(s)
        if position == NEXT_RESPONSE:
            queue(s, route)
        s.click(s.main_window, position)
        if name is None:
            back_to_index(s, what)
            ok(f"{what}: shown in the window")
            continue
        wait_saved(s, {name: body}, what)
        new = set(listing(s)) - set(before)
        check(new == {name}, f"{what}: Downloads gained {sorted(new)}, not {name}")
        if name.startswith("Para la IA"):
            wait_on_clipboard(s, [name], what)
        else:
            wait_opened_once(s, [name], what)
        ok(f"{what}: saved as '{name}' and routed")
        s.close_popups()
    # The shown responses came last: had one become a download, it would be there by now, since
    # the window had gone on to it and back.
    names = {name for *_, name in RESPONSES if name is not None}
    check(set(listing(s)) == names, f"responses shown were saved too: {sorted(listing(s))}")
    ok("nothing shown was saved")


@scenario
def not_downloads(s):
    """A main-frame navigation that has nothing to show leaves the page as it was: no file."""
    s.downloads.mkdir()
    s.start()
    for what, route in [("a 204", inline("nada.zip", "application/zip", estado=204)[0]),
                        ("a zip sent with 404", inline("falta.zip", "application/zip",
                                                       estado=404)[0])]:
        queue(s, route)
        mark = len(s.reports())
        s.click(s.main_window, NEXT_RESPONSE)
        s.wait_for(f"{what}: the server's answer", lambda: f'"GET {route} HTTP' in
                   (s.work / "server.err").read_text())
        # The engine decides on that answer before it starts a download asked for after it: the
        # page's own download link is then the sign that the page is still there to be used.
        s.click(s.main_window, PAGE_LINK)
        wait_saved(s, {"propio.txt": dato("propio")}, f"after {what}")
        check(set(listing(s)) == {"propio.txt"}, f"{what}: Downloads holds {sorted(listing(s))}")
        check(not [r for r in s.reports()[mark:] if r.get("page") == "index"],
              f"{what}: the page was loaded again")
        (s.downloads / "propio.txt").unlink()
        ok(f"{what}: nothing saved, the page stays")


def viewer_ready(s):
    """True once the PDF viewer shows its save button and the document's text, drawn after the
    viewer has set up its toolbar (dark pixels where the page was white)."""
    shot = s.work / "visor.png"
    subprocess.run(["import", "-window", str(s.main_window), str(shot)], env=s.env, check=True,
                   timeout=10)
    x, y = VIEWER_SAVE

    def dark(box):
        pixels = subprocess.run(["convert", str(shot), "-crop", box, "+repage", "-depth", "8",
                                 "gray:-"], capture_output=True, check=True, timeout=10).stdout
        return any(value < 128 for value in pixels)

    return dark(f"16x16+{x - 8}+{y - 8}") and dark(DOCUMENT_TEXT)


# A PDF shown in the viewer, what the user already has in Downloads and the name the viewer's
# save must give.
PDF_SAVES = [
    ("a PDF named by its address", "informe anual.pdf", {}, [], "informe anual.pdf"),
    ("a PDF named by its Content-Disposition", "ver", {"nombre": "Resumen 2026.pdf"}, [],
     "Resumen 2026.pdf"),
    ("a PDF whose name is taken", "acta.pdf", {}, ["acta.pdf"], "acta (2).pdf"),
]


@scenario
def pdf_viewer_save(s):
    """Saving from the built-in PDF viewer keeps the document's own name."""
    s.downloads.mkdir()
    for *_, taken, _ in PDF_SAVES:
        for name in taken:
            (s.downloads / name).write_bytes(b"del usuario\n")
    s.start()
    rows = Rows("the viewer's save")
    for what, path, query, _, name in PDF_SAVES:
        route, _ = inline(path, "application/pdf", **query)
        queue(s, route)
        before = listing(s)
        s.click(s.main_window, NEXT_RESPONSE)
        s.wait_for(f"{what}: the PDF viewer", lambda: viewer_ready(s))
        s.click(s.main_window, VIEWER_SAVE)
        s.wait_for(f"{what}: a file saved",
                   lambda: set(listing(s)) - set(before)
                   and not any(n.endswith(".wkdownload") for n in listing(s)))
        new = sorted(set(listing(s)) - set(before))
        if rows.expect(new == [name], f"{what}: saved as {new}, not '{name}'"):
            rows.expect(listing(s)[name].startswith(b"%PDF-"), f"{what}: '{name}' is no PDF")
            ok(f"{what}: saved as '{name}'")
        back_to_index(s, what)
    rows.done()
    check((s.downloads / "acta.pdf").read_bytes() == b"del usuario\n", "the user's file changed")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
