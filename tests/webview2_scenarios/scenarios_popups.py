"""Windows the new-window policy allowed: the program hosts them like its main window, with the same
downloads, policy, scripts, title and icon; their page or the user closes one, the main window
closes them all."""

import sys

from harness import (APP_VERSION, FLAGS_SCRIPT, POWERSHELL, Scenarios, answers_to, call,
                     download_bytes, main, setup, step, token)
from scenarios_downloads import set_clipboard

SCENARIOS = Scenarios()
POPUP_TOKEN = token(2)
PAGE_UP = "document_created"
POPUP_PAGE = "https://orvante.com/informe"
OTHER_PAGE = "https://orvante.com/otra"
# The main window's title (src/app/main_window.cpp).
TITLE = "ORVANTE"


def hosted(result):
    """Whether the program answered a new-window request with a web view of its own."""
    window = result.get("new_window")
    return bool(result.get("new_window_set")) and isinstance(window, str) and \
        window.startswith("webview#")


# Where WebView2's own pop-up sends its downloads: nowhere the program hears of (the default), or
# back to the opener, where they never finish (runtime regressions).
POPUP_DOWNLOAD_CASES = [
    ("popup", "informe.pdf", "Para la IA resumen.txt"),
    ("opener", "acta.pdf", "Para la IA acta.txt"),
]


@SCENARIOS
def download_in_popup(s):
    profile = s.prefix.unix_path(s.user_data_folder)
    for reach, name, for_clipboard in POPUP_DOWNLOAD_CASES:
        # The user's own file of that name: the download gets the next free one.
        (s.downloads / name).write_bytes(b"the user's own")
        out = s.run([
            setup("popup_downloads", reach=reach),
            step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
            # In the pop-up, the newest web view, once its page is up.
            step("download", id="d1", uri=f"https://orvante.com/f/{name}", name=name, total=1500,
                 after_event=PAGE_UP, count=2),
            step("download_state", id="d1", state="completed"),
            step("download", id="d2", uri="https://orvante.com/f/resumen", name=for_clipboard,
                 total=700),
            step("download_state", id="d2", state="completed"),
            # After the clipboard publication, due 1.5 s after the last file.
            step("close", delay_ms=3000),
        ], label=reach)
        s.expect_equal(out.status, 0, f"{reach}: exit status")
        stem, extension = name.rsplit(".", 1)
        free = f"{stem} (2).{extension}"
        saved = s.downloads / free
        s.expect(saved.is_file() and saved.read_bytes() == download_bytes(1500),
                 f"{reach}: {free} is not the 1500 bytes downloaded in the pop-up")
        staged = s.downloads / for_clipboard
        s.expect(staged.is_file() and staged.read_bytes() == download_bytes(700),
                 f"{reach}: {for_clipboard} is not the 700 bytes downloaded in the pop-up")
        s.expect_equal((s.downloads / name).read_bytes(), b"the user's own",
                       f"{reach}: the user's {name}")
        s.expect_equal(out.openings, [s.in_downloads(free)], f"{reach}: files opened")
        s.expect_equal([p.arguments for p in out.publications],
                       [set_clipboard([s.in_downloads(for_clipboard)])],
                       f"{reach}: clipboard publications")
        s.expect(all(p.program == POWERSHELL for p in out.publications),
                 f"{reach}: started: {out.publications}")
        landed = [p for p in profile.rglob("*")
                  if p.is_file() and p.name.startswith((stem, "Para la IA"))]
        s.expect_equal(sorted(p.name for p in landed), [],
                       f"{reach}: downloads in the program's data folder")
        # Out of the way of the next scenarios, which share this profile.
        for path in landed:
            path.unlink()
        s.expect_equal(out.events("popup_opened"), [], f"{reach}: WebView2's own pop-ups")


def window_of(windows_event, webview):
    for window in windows_event.get("windows", []):
        if window.get("webview") == webview:
            return window
    return None


def client_size(window):
    client = window.get("client", {})
    return (client.get("right", 0) - client.get("left", 0),
            client.get("bottom", 0) - client.get("top", 0))


@SCENARIOS
def popup_windows(s):
    out = s.run([
        # window.open(url, "", "width=500,height=400"), then the pop-up opens two windows itself.
        step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP,
             features={"width": 500, "height": 400}),
        step("new_window", uri="https://ejemplo.org/", after_event=PAGE_UP, count=2),
        step("new_window", uri=OTHER_PAGE),
        # The bridge answers the pop-up's page as it does the main window's.
        call(tok=POPUP_TOKEN, id=1, webview="webview#2", after_event=PAGE_UP, count=3),
        step("windows"),
        # window.close() in the first pop-up; the user closes the second.
        step("window_close", webview="webview#2"),
        step("close", webview="webview#3", after_method="Close"),
        step("windows", after_method="Close", count=2),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    results = {e.get("uri"): e for e in out.events("new_window_result")}
    for uri in (POPUP_PAGE, OTHER_PAGE):
        s.expect(hosted(results.get(uri, {})),
                 f"{uri} is not in a web view of the program's: {results.get(uri)}")
    s.expect_equal(out.events("popup_opened"), [], "WebView2's own pop-ups")
    answers = answers_to(out, POPUP_TOKEN, 1)
    s.expect([(record.get("object"), answer.get("status"), answer.get("body"))
              for record, answer in answers] == [("webview#2", 200, APP_VERSION)],
             f"the bridge's answer to the pop-up: {answers}")
    # The pop-up's own request went through the same policy.
    s.expect_equal(out.openings, ["https://ejemplo.org/"], "addresses given to the system")

    documents = out.events(PAGE_UP)
    for document in documents[1:]:
        scripts = out.scripts_of(document["object"])
        s.expect(any(FLAGS_SCRIPT in scripts.get(i, "") for i in document["scripts"]),
                 f"a pop-up's document ran without the flags script: {document}")

    shown = out.events("windows")
    if not s.expect_equal(len(shown), 2, "windows steps"):
        return
    main_window = window_of(shown[0], "webview#1")
    first, second = window_of(shown[0], "webview#2"), window_of(shown[0], "webview#3")
    if not s.expect(main_window and first and second,
                    f"the main window and two pop-ups, each with its web view: {shown[0]}"):
        return
    scale = first.get("dpi", 96) / 96
    # The page's size; none given: 800 x 600, as on Linux.
    s.expect_equal(client_size(first), (round(500 * scale), round(400 * scale)),
                   "content size of the pop-up that asked for 500 x 400")
    s.expect_equal(client_size(second), (round(800 * scale), round(600 * scale)),
                   "content size of the pop-up that asked for none")
    for label, window in (("main window", main_window), ("first pop-up", first),
                          ("second pop-up", second)):
        s.expect_equal(window.get("title"), TITLE, f"title of the {label}")
        s.expect(window.get("icon") and window.get("small_icon"), f"the {label} has no icon")
        s.expect_equal((window.get("icon"), window.get("small_icon")),
                       (main_window.get("icon"), main_window.get("small_icon")),
                       f"icons of the {label}")
    s.expect_equal([w.get("webview") for w in shown[1].get("windows", [])], ["webview#1"],
                   "windows left once both pop-ups were closed")


@SCENARIOS
def popups_end_with_main_window(s):
    out = s.run([
        step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
        step("new_window", uri=OTHER_PAGE, after_event=PAGE_UP, count=2),
        step("windows", after_event=PAGE_UP, count=3),
        # The browser process ends: every web view goes, the main one is made again.
        step("process_failed", kind="BROWSER_PROCESS_EXITED", webview="webview#1"),
        step("windows", after_event=PAGE_UP, count=4),
        step("new_window", uri=POPUP_PAGE, user_initiated=True),
        step("windows", after_event=PAGE_UP, count=5),
        # Closing the main window ends the program, its pop-up with it.
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    results = out.events("new_window_result")
    s.expect(len(results) == 3 and all(hosted(r) for r in results),
             f"pop-ups not in web views of the program's: {results}")
    shown = [len(e.get("windows", [])) for e in out.events("windows")]
    s.expect_equal(shown, [3, 1, 2], "windows before the browser exit, after it, and after a "
                   "new pop-up")
    controllers = out.calls("CreateCoreWebView2Controller")
    closed = {c["object"] for c in out.calls("Close", "controller")}
    s.expect_equal(len(closed), len(controllers), f"controllers closed: {sorted(closed)}")


@SCENARIOS
def popup_renderer_ending_closes_only_it(s):
    # A pop-up's page that keeps crashing is the pop-up's trouble, not the application's.
    out = s.run([
        step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=PAGE_UP),
        *[step("process_failed", kind="RENDER_PROCESS_EXITED", webview="webview#2",
               after_event=PAGE_UP, count=2 + i) for i in range(3)],
        step("windows", delay_ms=500),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(out.stderr, "", "standard error")
    shown = [len(e.get("windows", [])) for e in out.events("windows")]
    s.expect_equal(shown, [1], "windows after the pop-up's third renderer end")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
