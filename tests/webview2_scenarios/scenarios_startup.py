"""Start-up: the environment, the flags script before the first page, the window and its web
view."""

import sys

from harness import FLAGS_SCRIPT, FRONTEND, Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


@SCENARIOS
def start_up(s):
    out = s.run([step("close", after_event=PAGE_UP)])
    s.expect_equal(out.status, 0, "exit status")

    created = out.calls("CreateCoreWebView2EnvironmentWithOptions")
    if s.expect_equal(len(created), 1, "environments created"):
        s.expect_equal(created[0]["args"][1], s.user_data_folder, "user data folder")
    # No scheme of the program's: the page reaches the shell on the web message channel.
    s.expect_equal(created and created[0]["args"][2], None, "environment options")

    added = out.calls("AddScriptToExecuteOnDocumentCreated")
    navigations = out.page_navigations()
    s.expect_equal([n["args"] for n in navigations], [[FRONTEND]], "navigations")
    if s.expect_equal(len(added), 2, "scripts added") and navigations:
        flags, bridge = (c["args"][0] for c in added)
        # The flags sit inside a test that only the top-level document passes; the bridge's
        # script runs in every document.
        guard = flags.find("window.top")
        s.expect(0 <= guard < flags.find(FLAGS_SCRIPT),
                 f"the flags script is not guarded to the main frame: {flags!r}")
        s.expect("orvanteInvoke" in bridge and FLAGS_SCRIPT not in bridge,
                 f"the second script is not the bridge's: {bridge[:200]!r}")
        s.expect(out.in_or_after_callback(navigations[0],
                                          "AddScriptToExecuteOnDocumentCreatedCompleted"),
                 "Navigate came before the scripts' completion")
        first = out.events(PAGE_UP)[0]
        ran = [out.scripts_of(first["object"]).get(i) for i in first["scripts"]]
        s.expect_equal(ran, [flags, bridge], "the scripts the first document ran")


def _rect_size(rect):
    return rect["right"] - rect["left"], rect["bottom"] - rect["top"]


def _bounds_before(out, seq):
    bounds = [c for c in out.calls("put_Bounds") if c["seq"] < seq]
    return bounds[-1]["args"][0] if bounds else None


@SCENARIOS
def window_geometry(s):
    out = s.run([
        step("geometry", after_event=PAGE_UP),
        step("resize", width=300, height=200),  # below the minimum
        step("geometry"),
        step("resize", width=900, height=700),
        step("geometry"),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    shots = out.events("geometry")
    if not s.expect_equal(len(shots), 3, "geometry events"):
        return
    first, shrunk, grown = shots
    scale = first["dpi"] / 96
    client = _rect_size(first["client"])
    s.expect_equal(client, (round(1280 * scale), round(820 * scale)), "content size at start")
    window = first["window"]
    area = first["work_area"]
    width, height = _rect_size(window)
    # Centred, give or take the rounding of an odd difference.
    for axis, start, end, size in (("x", "left", "right", width), ("y", "top", "bottom", height)):
        centre = area[start] + (area[end] - area[start] - size) / 2
        s.expect(abs(window[start] - centre) <= 1,
                 f"not centred on {axis}: window {window}, work area {area}")
    frame_x, frame_y = width - client[0], height - client[1]
    minimum = (round(800 * scale), round(600 * scale))
    s.expect_equal((first["min_track_size"]["x"], first["min_track_size"]["y"]),
                   (minimum[0] + frame_x, minimum[1] + frame_y), "minimum track size")
    s.expect_equal(_rect_size(shrunk["client"]), minimum, "content size after a resize below it")
    s.expect_equal(_rect_size(grown["client"]), (900 - frame_x, 700 - frame_y),
                   "content size after a resize")
    for shot in shots:
        s.expect_equal(_bounds_before(out, shot["seq"]), shot["client"],
                       f"web view bounds at geometry #{shot['seq']}")


@SCENARIOS
def developer_tools_off(s):
    out = s.run([step("close", after_event=PAGE_UP)])
    s.expect_equal(out.status, 0, "exit status")
    put = out.calls("put_AreDevToolsEnabled")
    navigations = out.calls("Navigate")
    s.expect(put and put[-1]["args"] == [False], f"developer tools not turned off: {put}")
    s.expect(put and navigations and put[0]["seq"] < navigations[0]["seq"],
             "developer tools turned off only after the page was asked for")


@SCENARIOS
def focus_on_open_and_activate(s):
    out = s.run([
        step("activate", after_event=PAGE_UP),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    focus = [f["seq"] for f in out.calls("MoveFocus")]
    activated = out.step_started(1)["seq"]
    s.expect(any(seq < activated for seq in focus),
             f"no focus given to the page when the window opened: {focus}")
    s.expect(any(seq > activated for seq in focus),
             f"no focus given to the page after the window was activated again: {focus}")


# How long the program waits for the runtime to make its web view before it gives up.
START_BOUND_S = 30
# A completion that never comes (a runtime left broken by an update): the setup and steps, the
# call withheld, what the reason says. Each run waits the whole bound, so two: the first start,
# and a web view made again after its browser process ended.
NEVER_CASES = [
    ("environment", [setup("fail", call="CreateCoreWebView2EnvironmentWithOptions", never=True)],
     "CreateCoreWebView2EnvironmentWithOptions", "environment did not start"),
    ("remade controller",
     [setup("fail", call="CreateCoreWebView2Controller", never=True, attempt=2),
      step("process_failed", kind="BROWSER_PROCESS_EXITED", after_event=PAGE_UP)],
     "CreateCoreWebView2Controller", "web view was not created"),
]


@SCENARIOS
def start_that_never_completes_ends_101(s):
    for label, lines, call, what in NEVER_CASES:
        out = s.run(lines, timeout=START_BOUND_S + 20, label=label.replace(" ", "-"))
        s.expect_equal(out.status, 101, f"{label}: exit status")
        s.expect_equal([e.get("call") for e in out.events("completion_withheld")], [call],
                       f"{label}: completions withheld")
        lines_out = out.stderr.splitlines()
        s.expect(len(lines_out) == 1 and what in lines_out[0] and
                 f"within {START_BOUND_S} s" in lines_out[0],
                 f"{label}: standard error: {out.stderr!r}")
        exits = out.events("exit")
        # Given up at the bound, not before it.
        s.expect(exits and exits[-1]["ms"] >= START_BOUND_S * 1000,
                 f"{label}: ended at {exits[-1]['ms'] if exits else None} ms")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
