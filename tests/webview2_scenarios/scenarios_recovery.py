"""The engine's processes ending under the program: the web view remade or reloaded, downloads
that will never end given up, and a remake that fails ending the program with the reason."""

import sys

from harness import FLAGS_SCRIPT, FRONTEND, Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


def _of(out, method, environment_number):
    """Calls of `method` on objects made by the given environment (1 for the first)."""
    return [c for c in out.calls(method) if c.get("object", "").endswith(f"#{environment_number}")]


@SCENARIOS
def browser_exit_remakes_web_view(s):
    out = s.run([
        step("process_failed", kind="BROWSER_PROCESS_EXITED", after_event=PAGE_UP),
        # The new web view's page is up: its first document.
        step("close", after_event=PAGE_UP, count=2),
    ])
    s.expect_equal(out.status, 0, "exit status")
    environments = out.calls("CreateCoreWebView2EnvironmentWithOptions")
    controllers = out.calls("CreateCoreWebView2Controller")
    if not (s.expect_equal(len(environments), 2, "environments created") and
            s.expect_equal(len(controllers), 2, "controllers created")):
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
    documents = out.events(PAGE_UP)
    if s.expect_equal(len(documents), 2, "documents"):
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


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
