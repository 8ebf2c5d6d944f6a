#!/usr/bin/env python3
"""End-to-end scenarios: the real program against tests/fixtures/site, one program start each.

Usage: scenarios.py --program PATH --port PORT [--list] [SCENARIO...]
PROGRAM must load http://127.0.0.1:PORT/ (the orvante_e2e build does); the site is also served
on PORT + 1 as another origin. Without SCENARIO every scenario runs, each in its own session.
Prints one line per check and exits non-zero at the first one that fails.
"""

import shutil
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import (  # noqa: E402
    POPUP_CONTROLS, POPUP_TITLE, SITE, Failure, Rows, Scenarios, Session, check, file_uri_path,
    ok, run_scenarios)

FIXTURE_FILES = SITE / "files"
SCENARIOS = Scenarios()
scenario = SCENARIOS


def expect_flags(report, where):
    check(report.get("escritorio") == "true" and report.get("pegarIA") == "true",
          f"{where}: the flags are not both true before the page's first script: {report}")


@scenario
def flags(s):
    first = s.start()
    expect_flags(first, "first page")
    check(first.get("nav") == "navigate" and first.get("origin") == s.origin,
          f"first page: {first}")
    frame = s.wait_report(lambda r: r.get("page") == "marco", since=0, what="the inner frame")
    check(frame.get("escritorio") == "false" and frame.get("pegarIA") == "false",
          f"an inner frame sees the flags, which are for the top document only: {frame}")
    ok("flags true before the first script of the page, absent in its inner frame")

    reloads = [
        ("F5", lambda: s.key(s.main_window, "F5")),
        ("location.reload()", lambda: s.click_index("reload")),
    ]
    for name, reload in reloads:
        mark = len(s.reports())
        reload()
        again = s.wait_report(lambda r: r.get("page") == "index", mark, f"the page after {name}")
        check(again.get("nav") == "reload", f"{name} did not reload the page: {again}")
        expect_flags(again, f"after {name}")
        ok(f"flags true after a reload with {name}")

    mark = len(s.reports())
    s.click_index("other-host")
    other = s.wait_report(lambda r: r.get("page") == "index", mark, "the page of another host")
    expected_origin = f"http://localhost:{s.other_port}"
    check(other.get("origin") == expected_origin,
          f"the window did not navigate to {expected_origin}: {other}")
    expect_flags(other, f"on {expected_origin}")
    ok(f"flags true on a page of another host and port ({expected_origin})")


@scenario
def min_size(s):
    first = s.start()
    check(first.get("size") == "1280x820", f"the first content size is not 1280x820: {first}")
    ok("content area 1280x820 at start")
    # Each request changes the size, so the page always gets a resize to report.
    requests = [((1000, 700), "1000x700"), ((400, 300), "800x600"), ((1000, 300), "1000x600"),
                ((500, 700), "800x700"), ((799, 599), "800x600")]
    for (width, height), expected in requests:
        mark = len(s.reports())
        s.resize(s.main_window, width, height)

        def seen():
            return [r["resize"] for r in s.reports()[mark:] if "resize" in r]

        try:
            s.wait_for(f"content {expected}", lambda: expected in seen(), timeout=10)
        except Failure as failure:
            raise Failure(f"asked for {width}x{height}: {failure}; the page saw {seen()}") from None
        sizes = seen()
        too_small = [size for size in sizes
                     if int(size.split("x")[0]) < 800 or int(size.split("x")[1]) < 600]
        check(not too_small, f"asked for {width}x{height}, the page saw {sizes}")
        ok(f"asked for {width}x{height}: content {expected}")


def fixture(name):
    return (FIXTURE_FILES / name).read_bytes()


def complete(path, content):
    return path.is_file() and path.read_bytes() == content


@scenario
def downloads(s):
    own = b"el informe propio del usuario\n"
    s.downloads.mkdir()
    (s.downloads / "informe.pdf").write_bytes(own)
    s.start()

    sizes = {}  # name -> size of every file saved so far

    def download(control, source, *names):
        content = fixture(source)
        s.click_index(control)
        for name in names:
            try:
                s.wait_for(f"'{name}'", lambda: complete(s.downloads / name, content), timeout=10)
            except Failure as failure:
                folder = sorted(p.name for p in s.downloads.iterdir())
                raise Failure(f"{failure} to be saved whole; Downloads holds {folder}") from None
            sizes[name] = len(content)

    download("informe", "informe.pdf", "informe (2).pdf")
    download("informe", "informe.pdf", "informe (3).pdf")
    check((s.downloads / "informe.pdf").read_bytes() == own, "the user's informe.pdf was replaced")
    ok("an existing informe.pdf is kept; downloads become 'informe (2).pdf', 'informe (3).pdf'")

    # Both requests of a pair reach the program together: neither may take the other's name.
    # Whether the second is decided before the first file exists is up to WebKit's timing, so
    # a few pairs make a lost file show reliably.
    pairs = [("informe (4).pdf", "informe (5).pdf"), ("informe (6).pdf", "informe (7).pdf"),
             ("informe (8).pdf", "informe (9).pdf")]
    for pair in pairs:
        download("pair", "informe.pdf", *pair)
    ok(f"two downloads of informe.pdf at once, {len(pairs)} times: both kept each time")

    # Half the file, a pause, the rest: it may be opened only once it is whole.
    download("slow", "informe largo.pdf", "informe largo.pdf")
    download("script", "instalar.sh", "instalar.sh")

    def viewer_calls():
        return sorted((c["path"], c["size"]) for c in s.handler_calls() if c["handler"] == "visor")

    def expect_opened(names):
        expected = sorted((str(s.downloads / name), sizes[name]) for name in names)
        try:
            s.wait_for("every finished informe to be opened",
                       lambda: len(viewer_calls()) >= len(expected))
        except Failure:
            pass  # the comparison below says what is missing
        check(viewer_calls() == expected,
              f"opened with the PDF viewer (path, size then): {viewer_calls()}, "
              f"expected {expected}")

    opened = [f"informe ({n}).pdf" for n in range(2, 10)] + ["informe largo.pdf"]
    expect_opened(opened)
    ok("each informe handed to the PDF viewer once finished and whole")

    # A Downloads folder that is gone is made again.
    shutil.rmtree(s.downloads)
    download("informe", "informe.pdf", "informe.pdf")
    expect_opened(opened + ["informe.pdf"])
    check(sorted(p.name for p in s.downloads.iterdir()) == ["informe.pdf"],
          f"Downloads holds {sorted(p.name for p in s.downloads.iterdir())}")
    ok("a missing Downloads folder is created for the next download")
    # By now instalar.sh, finished long before, would have reached the editor.
    others = [c for c in s.handler_calls() if c["handler"] != "visor"]
    check(not others, f"other handlers were called: {others}")
    ok("instalar.sh saved, never opened")


def pasted_as_file_managers_read_it(s, paths):
    """Every form of the clipboard's file list names exactly `paths`, in order."""
    targets = (s.clipboard_target("TARGETS") or "").split()
    for target in ("text/uri-list", "x-special/gnome-copied-files", "UTF8_STRING"):
        check(target in targets, f"{target} is not offered; the targets are {targets}")
    uri_list = s.clipboard_target("text/uri-list") or ""
    check(uri_list.endswith("\r\n") and
          [file_uri_path(uri) for uri in uri_list[:-2].split("\r\n")] == paths,
          f"text/uri-list: {uri_list!r}")
    # GNOME Files and Thunar paste only from this one: "copy", then a URI a line.
    copied = s.clipboard_target("x-special/gnome-copied-files") or ""
    check(copied.startswith("copy\n") and not copied.endswith("\n") and
          [file_uri_path(uri) for uri in copied[5:].split("\n")] == paths,
          f"x-special/gnome-copied-files: {copied!r}")
    text = s.clipboard_target("UTF8_STRING")
    check(text == "\n".join(paths), f"the clipboard's text: {text!r}")
    ok("the files offered as text/uri-list, x-special/gnome-copied-files and their paths as text")


@scenario
def clipboard(s):
    s.start()
    content = fixture("Para la IA - resumen.txt")
    names = ["Para la IA - resumen.txt", "Para la IA - resumen (2).txt",
             "Para la IA - resumen (3).txt"]
    paths = [str(s.downloads / name) for name in names]

    def clipboard_paths():
        uris = s.clipboard_uris()
        if uris is None:
            return None
        return [file_uri_path(uri) or uri for uri in uris]

    s.click_index("ia")
    s.wait_for(f"'{names[0]}'", lambda: complete(s.downloads / names[0], content))
    s.wait_for(f"{paths[:1]} on the clipboard", lambda: clipboard_paths() == paths[:1])
    check(all(uri.startswith("file://") for uri in s.clipboard_uris()),
          f"clipboard: {s.clipboard_uris()}")
    ok(f"'{names[0]}' on the clipboard as a text/uri-list file URI")
    pasted_as_file_managers_read_it(s, paths[:1])

    # Two more finishing within 1.5 s go out together, with the first one of the last 20 s.
    seen = []

    def watch(condition):
        def step():
            state = clipboard_paths()
            if state and (not seen or seen[-1] != state):
                seen.append(state)
            return condition()
        return step

    s.click_index("ia")
    s.wait_for(f"'{names[1]}'", watch(lambda: complete(s.downloads / names[1], content)),
               interval=0.05)
    s.click_index("ia")
    s.wait_for(f"'{names[2]}'", watch(lambda: complete(s.downloads / names[2], content)),
               interval=0.05)
    s.wait_for(f"{paths} on the clipboard", watch(lambda: seen and seen[-1] == paths),
               interval=0.05)
    check(seen == [paths[:1], paths],
          f"the clipboard went through {seen}; the two files within 1.5 s must go out together")
    ok("two 'Para la IA' files within 1.5 s published together, oldest first, with the earlier one")

    # An ordinary download afterwards is opened and leaves the clipboard alone.
    s.click_index("informe")
    s.wait_for("informe.pdf to be opened",
               lambda: any(c["handler"] == "visor" for c in s.handler_calls()))
    check(clipboard_paths() == paths, f"the clipboard changed to {clipboard_paths()}")
    opened = [c for c in s.handler_calls() if c["handler"] != "visor"]
    check(not opened, f"'Para la IA' files were opened: {opened}")
    ok("'Para la IA' files never opened; an ordinary download does not touch the clipboard")


@scenario
def new_windows(s):
    s.start()

    def calls():
        return [(c["handler"], c["argument"]) for c in s.handler_calls()]

    handed = [
        ("outside", ("navegador", "https://example.com/")),
        ("mailto", ("correo", "mailto:alguien@example.com")),
        ("blank-target", ("navegador", "https://example.org/otra")),
    ]
    for control, call in handed:
        s.click_index(control)
        s.wait_for(f"{call} to be recorded", lambda: call in calls())
    for control in ("blank", "data"):
        s.click_index(control)

    # A pop-up of our own is the marker: whatever the clicks above opened has shown by then.
    mark = len(s.reports())
    s.click_index("same-host")
    s.wait_report(lambda r: r.get("page") == "popup", mark, "the marker pop-up")
    s.wait_for("the marker pop-up's window", lambda: len(s.popups()) == 1)
    time.sleep(0.5)
    check(len(s.popups()) == 1, f"windows: {s.windows()}")
    check(calls() == [call for _, call in handed], f"handlers were given {calls()}")
    ok("other https hosts, mailto: and target=_blank to another host go to their handlers "
       "without a window; about:blank and data: open nothing")

    # The pop-up has the window's hooks: flags, policy and downloads.
    popup = s.popups()[0]
    report = s.reports()[mark:]
    expect_flags(next(r for r in report if r.get("page") == "popup"), "pop-up")
    s.click(popup, POPUP_CONTROLS["outside"])
    s.wait_for("the pop-up's https://example.net/ to be recorded",
               lambda: ("navegador", "https://example.net/") in calls())
    s.click(popup, POPUP_CONTROLS["informe"])
    s.wait_for("informe.pdf from the pop-up", lambda: (s.downloads / "informe.pdf").is_file())
    mark = len(s.reports())
    s.click(popup, POPUP_CONTROLS["nested"])
    s.wait_report(lambda r: r.get("page") == "popup?anidada", mark, "a pop-up from the pop-up")
    nested = s.wait_for("the second pop-up's window", lambda: [p for p in s.popups() if p != popup])
    check(len(nested) == 1, f"windows: {s.windows()}")
    # Pop-ups open at 0,0 with no window manager: the newest one is on top.
    s.click(nested[0], POPUP_CONTROLS["close"])
    s.wait_for("window.close() to close the pop-up", lambda: s.popups() == [popup])
    s.close_popups()
    ok("a pop-up has the flags, hands outside hosts over, downloads, opens its own pop-ups and "
       "closes on window.close()")

    handed_over = calls()
    kept = [
        ("same-target", "popup?enlace", "target=_blank to the service host"),
        ("localhost", "popup?localhost", "window.open to localhost"),
        ("late", "popup?tarde", "window.open 2 s after the click, with no user gesture"),
        ("sized", "popup?medida", "window.open with width=500,height=400"),
    ]
    for control, page, what in kept:
        mark = len(s.reports())
        s.click_index(control)
        report = s.wait_report(lambda r: r.get("page") == page, mark, f"the pop-up of {what}")
        expect_flags(report, f"pop-up of {what}")
        popups = s.wait_for(f"a pop-up window for {what}", s.popups)
        check(len(popups) == 1, f"{what}: windows {s.windows()}")
        if control == "sized":
            # The pop-up takes its size once its page has its title.
            s.wait_for("the sized pop-up's title", lambda: s.window_titled(POPUP_TITLE))
            check(s.geometry(popups[0]) == (500, 400),
                  f"{what}: pop-up of {s.geometry(popups[0])}")
        s.close_popups()
        ok(f"{what}: kept in the program as a pop-up")
    check(calls() == handed_over, f"pop-ups of the service were handed over: {calls()}")


@scenario
def start_and_end(s):
    unused = next(n for n in range(500, 1000) if not Path(f"/tmp/.X11-unix/X{n}").exists()
                  and not Path(f"/tmp/.X{n}-lock").exists())
    missing = [
        ("no DISPLAY nor WAYLAND_DISPLAY", {}),
        ("DISPLAY of no server", {"DISPLAY": f":{unused}"}),
        ("WAYLAND_DISPLAY of no compositor", {"WAYLAND_DISPLAY": "orvante-no-hay"}),
    ]
    rows = Rows("without a display")
    for what, extra in missing:
        env = {k: v for k, v in s.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(extra)
        status, _, err = s.run_alone(env=env)
        ended = rows.expect(status == 101, f"{what}: exit status {status}, stderr: {err}")
        said = rows.expect(err.startswith("no se pudo abrir ORVANTE: "),
                           f"{what}: stderr says: {err!r}")
        if ended and said:
            ok(f"{what}: exit status 101, {err.strip()}")
    rows.done()

    arguments = ["--help", "--version", "--display=:9999", "https://example.com/otra",
                 "--gapplication-service"]
    first = s.start(*arguments)
    check(first.get("origin") == s.origin, f"with arguments the window loaded {first}")
    check(not s.handler_calls(), f"handlers were given {s.handler_calls()}")
    ok("command-line arguments are ignored: the window opens its page on this display")

    s.close_windows(s.main_window)
    status = s.wait_exit()
    check(status == 0, f"closing the window ended the program with status {status}")
    ok("closing the window ends the program with status 0")


@scenario
def close_with_popups(s):
    s.start()
    mark = len(s.reports())
    s.click_index("same-host")
    s.wait_report(lambda r: r.get("page") == "popup", mark, "the pop-up")
    opener = s.wait_for("the pop-up's window", lambda: next(iter(s.popups()), None))
    mark = len(s.reports())
    s.click(opener, POPUP_CONTROLS["nested"])
    s.wait_report(lambda r: r.get("page") == "popup?anidada", mark, "a pop-up from the pop-up")
    nested = s.wait_for("the second pop-up's window",
                        lambda: next((p for p in s.popups() if p != opener), None))

    # The pop-up that opened the other one goes alone: its own pop-up and the main window stay.
    s.close_windows(opener)
    s.wait_for("the first pop-up to close", lambda: opener not in s.popups())
    # The remaining pop-up answers a key sent after the close, so the close has been handled
    # in full by then (pop-ups open over the main window: the pointer cannot reach it).
    mark = len(s.reports())
    s._xdotool("mousemove", "--window", nested, 200, 300, "key", "F5")
    s.wait_report(lambda r: r.get("page") == "popup?anidada", mark, "the second pop-up to reload")
    check(s.popups() == [nested] and s.main_window in dict(s.windows()),
          f"closing a pop-up left the windows {s.windows()}")
    ok("closing a pop-up closes only that one: the main window and the pop-up it opened stay")

    s.close_windows(s.main_window)
    status = s.wait_exit(timeout=10)
    check(status == 0, f"closing the main window ended the program with status {status}")
    ok("closing the main window while a pop-up is open ends the program with status 0")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
