"""The main window as the user changes it: minimized and restored (what its page sees of that),
and an element of the page in fullscreen, from a normal and from a maximized window."""

import json
import sys

from harness import Scenarios, bridge_messages, call, main, setup, step, token

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
# The states a window is in before the user acts: the steps that put it there.
STATES = [("normal", []), ("maximized", [step("maximize")])]


_ids = iter(range(1, 1_000_000))


def ask_is_fullscreen():
    return call("plugin:window|is_fullscreen", tok=token(1), id=next(_ids))


def step_seq(out, kind):
    """Where the (only) step of `kind` began in the log."""
    return next(e["seq"] for e in out.events("step") if e.get("kind") == kind)


def between(out, name, start, end):
    return [e for e in out.events(name) if start < e["seq"] < end]


def bounds_before(out, seq):
    """The web view's bounds as the program last set them before log line `seq`."""
    placed = [c for c in out.calls("put_Bounds") if c["seq"] < seq]
    return placed[-1]["args"][0] if placed else None


def size_of(rect):
    return (rect["right"] - rect["left"], rect["bottom"] - rect["top"])


@SCENARIOS
def minimize_hides_the_page(s):
    for state, before in STATES:
        out = s.run([step("geometry", after_event=PAGE_UP), *before, step("geometry"),
                     step("minimize"), step("geometry"), step("restore"), step("geometry"),
                     step("close")], label=state)
        s.expect_equal(out.status, 0, f"{state}: exit status")
        shown, minimized, restored = out.events("geometry")[-3:]
        if not s.expect(minimized["minimized"], f"{state}: the window did not minimize"):
            continue
        minimize, restore = step_seq(out, "minimize"), step_seq(out, "restore")
        end = out.events("exit")[0]["seq"]
        # Hidden while minimized, without a reflow on either side.
        s.expect_equal([e["state"] for e in between(out, "page_visibility", minimize, restore)],
                       ["hidden"], f"{state}: visibilitychange on minimize")
        s.expect_equal([e["state"] for e in between(out, "page_visibility", restore, end)],
                       ["visible"], f"{state}: visibilitychange on restore")
        s.expect_equal(between(out, "page_resize", minimize, end), [],
                       f"{state}: resize events of the page from minimizing on")
        s.expect_equal((restored["window"], restored["maximized"]),
                       (shown["window"], shown["maximized"]), f"{state}: the restored window")
        s.expect_equal(bounds_before(out, restored["seq"]), restored["client"],
                       f"{state}: the web view's bounds once restored")


@SCENARIOS
def page_fullscreen_covers_the_monitor(s):
    for state, before in STATES:
        out = s.run([step("geometry", after_event=PAGE_UP), *before, step("geometry"),
                     step("fullscreen", element=True), step("geometry"), ask_is_fullscreen(),
                     # The monitor's scale changes meanwhile.
                     step("dpi_changed", dpi=144), step("geometry"),
                     step("fullscreen", element=False), step("geometry"), ask_is_fullscreen(),
                     step("close")], label=state)
        s.expect_equal(out.status, 0, f"{state}: exit status")
        shown, full, rescaled, back = out.events("geometry")[-4:]
        s.expect_equal(rescaled["window"], rescaled["monitor"],
                       f"{state}: the fullscreen window once the monitor's scale changed")
        s.expect_equal((full["window"], full["caption"]), (full["monitor"], False),
                       f"{state}: the fullscreen window (rectangle, caption)")
        s.expect_equal(size_of(full["client"]), size_of(full["monitor"]),
                       f"{state}: the fullscreen window's content")
        s.expect_equal(bounds_before(out, full["seq"]), full["client"],
                       f"{state}: the web view in fullscreen")
        answers = [answer.get("body") for _, answer in bridge_messages(out)]
        s.expect_equal(answers, [True, False], f"{state}: is_fullscreen in and after fullscreen")
        s.expect_equal((back["window"], back["maximized"], back["caption"]),
                       (shown["window"], shown["maximized"], True),
                       f"{state}: the window after fullscreen (rectangle, maximized, caption)")
        s.expect_equal(bounds_before(out, back["seq"]), back["client"],
                       f"{state}: the web view after fullscreen")


# A page in fullscreen gone with its process, announced or not: the window comes back all the same.
ENDS = [
    ("browser exit", [], "BROWSER_PROCESS_EXITED"),
    ("renderer exit unannounced", [], "RENDER_PROCESS_EXITED"),
    ("renderer exit announced", [setup("fullscreen_end", raised=True)], "RENDER_PROCESS_EXITED"),
]


@SCENARIOS
def fullscreen_ends_with_its_page(s):
    for label, setups, kind in ENDS:
        out = s.run([*setups, step("geometry", after_event=PAGE_UP),
                     step("fullscreen", element=True), step("process_failed", kind=kind),
                     step("geometry", after_event=PAGE_UP, count=2), step("close")],
                    label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        shown, back = out.events("geometry")
        s.expect_equal((back["window"], back["caption"]), (shown["window"], True),
                       f"{label}: the window once the page is back (rectangle, caption)")
        s.expect_equal(bounds_before(out, back["seq"]), back["client"],
                       f"{label}: the web view once the page is back")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
