"""The engine's processes ending under the program: the web view remade or reloaded, downloads
that will never end given up, and a remake that fails ending the program with the reason."""

import sys

from harness import (APP_VERSION, FLAGS_SCRIPT, FRONTEND, Scenarios, bridge_messages, call,
                     download_bytes, main, setup, step, token)

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


def _of(out, method, environment_number):
    """Calls of `method` on objects made by the given environment (1 for the first)."""
    calls = out.page_navigations() if method == "Navigate" else out.calls(method)
    return [c for c in calls if c.get("object", "").endswith(f"#{environment_number}")]


@SCENARIOS
def browser_exit_remakes_web_view(s):
    out = s.run([
        step("process_failed", kind="BROWSER_PROCESS_EXITED", after_event=PAGE_UP),
        # In the new web view, once its page is up: the bridge, a download, new windows.
        call(tok=token(1), id=1, after_event=PAGE_UP, count=2),
        step("download", id="d1", uri="https://orvante.com/f/d1", name="informe.pdf",
             total=1500),
        step("download_state", id="d1", state="completed"),
        step("new_window", uri="https://ejemplo.org/", user_initiated=True),
        step("new_window", uri="https://orvante.com/x", user_initiated=True),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    answers = [(record.get("object"), answer.get("status"), answer.get("body"))
               for record, answer in bridge_messages(out)]
    s.expect(len(answers) == 1 and answers[0][1:] == (200, APP_VERSION) and
             answers[0][0] != "webview#1",
             f"the bridge of the new web view answered {answers}, "
             f"unheard: {out.events('web_message_unheard')}")
    target = s.in_downloads("informe.pdf")
    started = out.download_started("d1")
    s.expect_equal((started.get("handled"), started.get("result_path")), (True, target),
                   "the new web view's download: handled, destination")
    saved = s.downloads / "informe.pdf"
    s.expect(saved.is_file() and saved.read_bytes() == download_bytes(1500),
             "the new web view's download is not in Downloads as informe.pdf")
    results = {e.get("uri"): e for e in out.events("new_window_result")}
    s.expect(results.get("https://ejemplo.org/", {}).get("handled") is True,
             f"another site's window in the new web view: {results}")
    own = results.get("https://orvante.com/x", {}).get("new_window")
    s.expect(isinstance(own, str) and own.startswith("webview#"),
             f"the service's own window from the new web view is not one of the program's: {results}")
    s.expect_equal(out.events("popup_opened"), [], "WebView2's own pop-ups")
    s.expect_equal(sorted(out.openings), sorted([target, "https://ejemplo.org/"]),
                   "opened from the new web view")
    environments = out.calls("CreateCoreWebView2EnvironmentWithOptions")
    # The main window's twice, then the pop-up's.
    controllers = out.calls("CreateCoreWebView2Controller")
    if not (s.expect_equal(len(environments), 2, "environments created") and
            s.expect_equal(len(controllers), 3, "controllers created")):
        return
    s.expect_equal(environments[1]["args"][1], environments[0]["args"][1],
                   "user data folder of the second environment")
    s.expect_equal(controllers[1]["args"][0], controllers[0]["args"][0],
                   "window of the second controller")
    added = _of(out, "AddScriptToExecuteOnDocumentCreated", 2)
    navigations = _of(out, "Navigate", 2)
    s.expect(added and FLAGS_SCRIPT in added[0]["args"][0],
             f"the flags script was not added to the new web view: {added}")
    s.expect_equal([n["args"] for n in navigations], [[FRONTEND]],
                   "navigations of the new web view")
    if added and navigations:
        s.expect(out.in_or_after_callback(navigations[0],
                                          "AddScriptToExecuteOnDocumentCreatedCompleted",
                                          of=added[0]["object"]),
                 "the new web view navigated before its script's completion")
    # The main window's documents, before and after the remake; the pop-up's comes last.
    documents = out.pages()
    if s.expect_equal(len(documents), 3, "documents"):
        scripts = out.scripts_of(documents[1]["object"])
        s.expect(any(FLAGS_SCRIPT in scripts.get(i, "") for i in documents[1]["scripts"]),
                 f"the new web view's first document ran without the flags script: {documents[1]}")
    s.expect(_of(out, "put_Bounds", 2), "the new web view was never placed in the window")


@SCENARIOS
def renderer_exit_reloads(s):
    out = s.run([
        step("process_failed", kind="RENDER_PROCESS_EXITED", after_event=PAGE_UP),
        step("close", after_event=PAGE_UP, count=2),
    ])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(len(out.calls("Reload")), 1, "reloads")
    s.expect_equal(len(out.calls("CreateCoreWebView2EnvironmentWithOptions")), 1,
                   "environments created")


# A remade environment failing: the program ends as a start-up failure would.
@SCENARIOS
def failed_remake_ends_101(s):
    out = s.run([
        setup("fail", call="CreateCoreWebView2EnvironmentWithOptions", hresult="0x80070005",
              attempt=2, sync=False),
        step("process_failed", kind="BROWSER_PROCESS_EXITED", after_event=PAGE_UP),
        # Only reached by a program that carries on.
        step("close", delay_ms=5000),
    ])
    s.expect_equal(out.status, 101, "exit status")
    lines = out.stderr.splitlines()
    s.expect(len(lines) == 1 and "0x80070005" in lines[0] and
             "environment could not be created" in lines[0],
             f"standard error: {out.stderr!r}")


@SCENARIOS
def downloads_given_up_with_the_browser(s):
    out = s.run([
        step("download", id="blocked", uri="https://orvante.com/f/1", name="bloqueado.pdf",
             total=1000, after_event=PAGE_UP),
        step("download_progress", id="blocked", bytes=200),
        step("download_block", id="blocked"),
        step("download", id="stuck", uri="https://orvante.com/f/2", name="colgado.pdf",
             total=1000),
        step("download_progress", id="stuck", bytes=300),
        step("process_failed", kind="BROWSER_PROCESS_EXITED"),
        # In the new web view, the same names again.
        step("download", id="b2", uri="https://orvante.com/f/3", name="bloqueado.pdf", total=10,
             after_event=PAGE_UP, count=2),
        step("download_state", id="b2", state="completed"),
        step("download", id="s2", uri="https://orvante.com/f/4", name="colgado.pdf", total=20),
        step("download_state", id="s2", state="completed"),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    for download_id, name in (("b2", "bloqueado.pdf"), ("s2", "colgado.pdf")):
        s.expect_equal(out.download_started(download_id).get("result_path"), s.in_downloads(name),
                       f"{name} after the first one was given up")
    s.expect_equal(sorted(out.openings),
                   sorted([s.in_downloads("bloqueado.pdf"), s.in_downloads("colgado.pdf")]),
                   "files opened")


BROWSER, RENDERER = "BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED"
HUNG = "RENDER_PROCESS_UNRESPONSIVE"
# How often the runtime repeats its report of a hung renderer in these scenarios (it is every
# few seconds).
REPORT_MS = 200


def process_failed(kind, **fields):
    if kind == HUNG:
        fields["every_ms"] = REPORT_MS
    return step("process_failed", kind=kind, **fields)


# A renderer that stops answering: after how many reports it answers by itself (None: never),
# and how many reports the program lets go by before it reloads the page (None: it does not).
HANG_CASES = [
    ("a brief hang", 1, None),
    ("a hang of two reports", 2, None),
    ("a hang that does not end", None, 3),
]


@SCENARIOS
def unresponsive_renderer_reloaded(s):
    for label, reports, reloaded_after in HANG_CASES:
        hang = process_failed(HUNG, after_event=PAGE_UP, **({"reports": reports} if reports else {}))
        end = (step("close", after_event=PAGE_UP, count=2) if reloaded_after
               else step("close", after_event="renderer_responsive"))
        out = s.run([hang, end], label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        reloads = out.calls("Reload")
        recovered = [e.get("after") for e in out.events("renderer_responsive")]
        if reloaded_after is None:
            s.expect_equal(len(reloads), 0, f"{label}: reloads")
            s.expect_equal(recovered, ["by_itself"], f"{label}: the renderer answered")
            continue
        s.expect_equal(len(reloads), 1, f"{label}: reloads")
        s.expect_equal(recovered, ["reload"], f"{label}: the renderer answered")
        # Counted by the double as it raised them: the program has more than one handler.
        s.expect_equal([e.get("reports") for e in out.events("renderer_responsive")],
                       [reloaded_after], f"{label}: reports before the reload")
        s.expect_equal(len(out.pages()), 2, f"{label}: pages shown")
# A renderer that ends after two reports of a hang: the reloaded page's own brief hang is a new
# one, not the third report of the old.
@SCENARIOS
def hang_ends_with_its_renderer(s):
    out = s.run([process_failed(HUNG, reports=2, after_event=PAGE_UP),
                 process_failed(RENDERER, after_event="renderer_responsive"),
                 process_failed(HUNG, reports=1, after_event=PAGE_UP, count=2),
                 step("close", after_event="renderer_responsive", count=2)])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(len(out.calls("Reload")), 1, "reloads (the renderer's exit only)")


# The engine's processes ending one after another, each once the page is back: the exit status,
# and what the reason on standard error names. Three ends of one kind within a minute end the
# program; the two kinds are counted apart, and a hang the page is reloaded from counts as a
# renderer's end.
BOUND_CASES = [
    ("two browser exits", [BROWSER, BROWSER], 0, None),
    ("three browser exits", [BROWSER, BROWSER, BROWSER], 101, "browser process ended 3 times"),
    ("two renderer exits", [RENDERER, RENDERER], 0, None),
    ("three renderer exits", [RENDERER, RENDERER, RENDERER], 101, "renderer process ended 3 times"),
    ("two of each", [BROWSER, RENDERER, BROWSER, RENDERER], 0, None),
    ("two hangs", [HUNG, HUNG], 0, None),
    ("a hang between renderer exits", [RENDERER, HUNG, RENDERER], 101,
     "renderer process ended 3 times"),
]


@SCENARIOS
def process_exit_bounds(s):
    for label, kinds, status, reason in BOUND_CASES:
        lines = [process_failed(kind, after_event=PAGE_UP, count=i + 1)
                 for i, kind in enumerate(kinds)]
        # Reached once the page is back after the last one, by a program that carries on.
        lines.append(step("close", after_event=PAGE_UP, count=len(kinds) + 1))
        out = s.run(lines, label=label.replace(" ", "-"))
        s.expect_equal(out.status, status, f"{label}: exit status")
        pages = len(out.pages())
        if status == 0:
            s.expect_equal(pages, len(kinds) + 1, f"{label}: pages shown")
            s.expect_equal(out.stderr, "", f"{label}: standard error")
        else:
            s.expect_equal(pages, len(kinds), f"{label}: pages shown")
            lines_out = out.stderr.splitlines()
            s.expect(len(lines_out) == 1 and reason in lines_out[0],
                     f"{label}: standard error: {out.stderr!r}")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
