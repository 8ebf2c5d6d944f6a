#!/usr/bin/env python3
"""End-to-end scenarios of download names that a file system would refuse.

Usage: scenarios_names.py --program PATH --port PORT [--list] [SCENARIO...]
The site starts on tests/fixtures/site/nombres.html, whose one link downloads the attachment
the trial queued at the server, with the Content-Disposition bytes of each case. Each case says
what name the program must save it under; every file already in the Downloads folder must be
left as it was. Prints one line per case and exits non-zero at the first one that fails.
"""

import os
import sys
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import (  # noqa: E402
    Failure, Rows, Scenarios, check, file_uri_path, ok, run_scenarios)

# The server answers / with nombres.html while this is set.
os.environ["ORVANTE_NOMBRES"] = "1"
# nombres.html's link, where index.html has its first control.
NEXT_LINK = (280, 122)
NAME_MAX = 255
SCENARIOS = Scenarios()
scenario = SCENARIOS


def star(text):
    """A filename* value: UTF-8, percent-encoded."""
    return b"UTF-8''" + urllib.parse.quote(text, safe="").encode()


def shown(name):
    return name if len(name) <= 40 else f"{name[:20]}...{name[-8:]} ({len(name.encode())} bytes)"


def listing(s):
    """Each entry's bytes, or a link's target: a link is the user's too, broken or not."""
    def content(p):
        return ("link", os.readlink(p)) if p.is_symlink() else p.read_bytes()
    return {p.name: content(p) for p in s.downloads.iterdir()} if s.downloads.exists() else {}


def download(s, expected, raw=None, starred=None, what=None):
    """Queues one attachment, clicks the page's link and waits until it is saved as `expected`
    (a str; the file name's bytes must be its UTF-8), checking that nothing else changed."""
    query = {}
    if raw is not None:
        query["raw"] = raw.hex()
    if starred is not None:
        query["star"] = starred.hex()
    body = f"nombrado {query.get('raw', '')} {query.get('star', '')}\n".encode()
    before = listing(s)
    urllib.request.urlopen(f"{s.origin}/nombrado/encargar?{urllib.parse.urlencode(query)}",
                           timeout=5).close()
    s.click(s.main_window, NEXT_LINK)
    target = s.downloads / expected
    what = what or repr(raw if raw is not None else starred)

    def saved():
        return target.is_file() and target.read_bytes() == body

    try:
        s.wait_for(f"{what} to be saved as '{shown(expected)}'", saved, timeout=10)
    except Failure as failure:
        now = sorted(shown(name) for name in set(listing(s)) - set(before))
        raise Failure(f"{failure}; new in Downloads: {now}") from None
    after = listing(s)
    check({k: v for k, v in after.items() if k != expected} == before,
          f"{what}: files already in Downloads changed: before {sorted(before)}, "
          f"after {sorted(after)}")
    ok(f"{what} saved as '{shown(expected)}'")
    return target


@scenario
def engine_names(s):
    """What WebKit makes of names no file system takes, and what the program saves then."""
    s.downloads.mkdir()
    s.start()
    # WebKit keeps the last part of a name with '/'; a NUL or UTF-8 that does not decode in
    # filename* makes it fall back on the address (/nombrado/siguiente).
    download(s, "b.pdf", raw=b"a/b.pdf")
    download(s, "c.pdf", starred=b"UTF-8''a%2Fc.pdf")
    download(s, "siguiente", starred=b"UTF-8''x%00y.pdf")
    download(s, "siguiente (2)", starred=b"UTF-8''%C3%28.pdf")
    # Raw Latin-1 bytes reach the program as U+FFFD: the name is valid text and kept.
    download(s, "caf\ufffd.pdf", raw=b"caf\xe9.pdf")
    # Bad filename* beside a good filename: WebKit proposes no name, the program "ORVANTE".
    download(s, "ORVANTE", raw=b"respaldo.pdf", starred=b"UTF-8''%FF.pdf")
    # Names of dots only, or of dots and spaces: no name either.
    for number, raw in enumerate((b".", b"..", b"...", b" . "), start=2):
        download(s, f"ORVANTE ({number})", raw=raw)
    # What Windows refuses WebKit replaces on every platform; what Linux takes stays.
    download(s, "a_b_c______.pdf", starred=b"UTF-8''a%5Cb%3Ac%2A%3F%22%3C%3E%7C.pdf")
    download(s, "con_trol_.pdf", raw=b"con\x01trol\x7f.pdf")
    download(s, "informe.pdf", raw=b"informe.pdf. ")
    download(s, "CON.txt", raw=b"CON.txt")
    download(s, "NUL", raw=b"NUL")


@scenario
def long_names(s):
    """Names longer than the folder takes are cut to fit, numbered within it, and never replace
    a file."""
    s.downloads.mkdir()
    # WebKit writes NAME.wkdownload until the download has finished: that name must fit too.
    longest = os.pathconf(s.downloads, "PC_NAME_MAX") - len(".wkdownload")
    user_file = "a" * (longest - 4) + ".pdf"  # the user's, of the longest name there
    (s.downloads / user_file).write_bytes(b"del usuario\n")
    s.start()

    long_pdf = ("a" * 300 + ".pdf").encode()
    second = download(s, "a" * (longest - 8) + " (2).pdf", raw=long_pdf,
                      what="'a' x 300 + '.pdf'")
    download(s, "a" * (longest - 8) + " (3).pdf", raw=long_pdf, what="'a' x 300 + '.pdf' again")
    exact = "b" * (longest - 4) + ".pdf"
    download(s, exact, raw=exact.encode(), what=f"a name of exactly {longest} bytes")
    download(s, "b" * (longest - 8) + " (2).pdf",
             raw=("b" * 251 + ".pdf").encode(), what="a name of 255 bytes, too long for WebKit")
    download(s, "\u00f1" * ((longest - 4) // 2) + ".pdf", starred=star("\u00f1" * 200 + ".pdf"),
             what="'ñ' x 200 + '.pdf' (404 bytes)")
    download(s, "\U0001f600" * ((longest - 4) // 4) + ".txt",
             starred=star("\U0001f600" * 200 + ".txt"), what="an emoji x 200 + '.txt' (804 bytes)")
    download(s, "x." + "e" * (longest // 2 - 1), raw=("x." + "e" * 300).encode(),
             what="an extension of 300 bytes")
    ia = "Para la IA " + "x" * (longest - 15) + ".txt"
    ia_path = download(s, ia, raw=("Para la IA " + "x" * 400 + ".txt").encode(),
                       what="'Para la IA ' + 'x' x 400 + '.txt'")
    rows = Rows("names in Downloads")
    for name in listing(s):
        rows.expect(len(name.encode()) <= longest,
                    f"'{shown(name)}' is longer than {longest} bytes")
    rows.done()
    ok(f"every name in Downloads fits in {longest} bytes")
    check((s.downloads / user_file).read_bytes() == b"del usuario\n", "the user's file changed")

    def clipboard():
        uris = s.clipboard_uris() or []
        return [file_uri_path(uri) for uri in uris]

    s.wait_for("the cut 'Para la IA' name on the clipboard", lambda: clipboard() == [str(ia_path)])
    ok("the cut 'Para la IA' name still goes to the clipboard")
    s.wait_for("the cut PDF to reach the PDF viewer",
               lambda: str(second) in {c["path"] for c in s.handler_calls()})
    opened = {c["path"] for c in s.handler_calls()}
    check(str(s.downloads / user_file) not in opened, "the user's own file was opened")
    check(str(ia_path) not in opened, "the 'Para la IA' file was opened")
    ok("cut names are opened like any other; the user's file and the 'Para la IA' one are not")


@scenario
def deep_folder(s):
    """Deep down, names are cut so that the whole path stays within PATH_MAX."""
    path_max = os.pathconf(s.home, "PC_PATH_MAX")
    deep = s.home
    while len(os.fsencode(deep)) < path_max - 200:
        deep = deep / ("c" * 50)
    s.downloads = deep / "Descargas"
    s.downloads.mkdir(parents=True)
    (s.home / ".config" / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{s.downloads}"\n')
    # The name, the separator before it and the terminating NUL, in WebKit's name in progress.
    longest = min(os.pathconf(s.downloads, "PC_NAME_MAX"),
                  path_max - len(os.fsencode(s.downloads)) - 2) - len(".wkdownload")
    check(longest < NAME_MAX - len(".wkdownload"), f"the folder leaves {longest} bytes")
    s.start()

    name = ("d" * 300 + ".pdf").encode()
    first = download(s, "d" * (longest - 4) + ".pdf", raw=name,
                     what=f"'d' x 300 + '.pdf' where {longest} bytes are left")
    second = download(s, "d" * (longest - 8) + " (2).pdf", raw=name,
                      what="the same name again")
    rows = Rows("whole paths")
    for path in (first, second):
        rows.expect(len(os.fsencode(path)) < path_max,
                    f"'{shown(path.name)}': {len(os.fsencode(path))} bytes of path")
    rows.done()
    ok(f"whole paths of {len(os.fsencode(first))} bytes, below PATH_MAX ({path_max})")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
