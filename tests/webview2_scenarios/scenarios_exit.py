"""How the program ends: 101 and a one-line reason for each start-up failure, 0 on closing."""

import re
import sys

from harness import SETUP_PREFIX, Scenarios, main, setup, step

SCENARIOS = Scenarios()

INVALID_STATE, ACCESS_DENIED, DISK_FULL = "0x8007139F", "0x80070005", "0x80070070"
ENVIRONMENT = "CreateCoreWebView2EnvironmentWithOptions"
CONTROLLER = "CreateCoreWebView2Controller"


def failing(call, hresult, sync):
    return setup("fail", call=call, hresult=hresult, attempt=1, sync=sync)


OLD_RUNTIME = "100.0.1185.36"


def _version(text):
    return tuple(int(part) for part in text.split("."))


def names_a_newer_version(line):
    """The installed 100.0.1185.36 and a later one it needs."""
    versions = [_version(v) for v in re.findall(r"\b\d+\.\d+\.\d+\.\d+\b", line)]
    return _version(OLD_RUNTIME) in versions and any(v > _version(OLD_RUNTIME) for v in versions)


# The setup lines, and what the one line on standard error must hold.
STARTUP_FAILURES = [
    ("no runtime", [setup("runtime", version=None)],
     ["the Microsoft Edge WebView2 Runtime is not installed"]),
    ("an old runtime", [setup("runtime", version=OLD_RUNTIME), setup("interfaces", webview=3)],
     [names_a_newer_version]),
] + [
    (f"environment {hresult} {'sync' if sync else 'async'}", [failing(ENVIRONMENT, hresult, sync)],
     ["environment could not be created", f"(HRESULT {hresult})"])
    for hresult in (INVALID_STATE, ACCESS_DENIED, DISK_FULL) for sync in (True, False)
] + [
    (f"controller {'sync' if sync else 'async'}", [failing(CONTROLLER, ACCESS_DENIED, sync)],
     ["web view could not be created", f"(HRESULT {ACCESS_DENIED})"])
    for sync in (True, False)
]


@SCENARIOS
def startup_failures_end_101(s):
    for number, (what, lines, wanted) in enumerate(STARTUP_FAILURES):
        # Only reached by a program that carries on.
        out = s.run(lines + [step("close", delay_ms=3000)], label=f"case{number}")
        s.expect_equal(out.status, 101, f"{what}: exit status")
        reason = out.stderr.splitlines()
        shown = [part.__doc__ if callable(part) else part for part in wanted]
        s.expect(len(reason) == 1 and reason[0].startswith(SETUP_PREFIX) and
                 all(part(reason[0]) if callable(part) else part in reason[0]
                     for part in wanted),
                 f"{what}: standard error {out.stderr!r} should be one line with {shown}")
        s.expect(not out.calls("Navigate"), f"{what}: a page was asked for")


@SCENARIOS
def close_ends_0(s):
    out = s.run([step("close", after_event="document_created")])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(out.stderr, "", "standard error")
    closed = out.calls("Close", "controller")
    exits = out.events("exit")
    s.expect(closed and exits and closed[0]["seq"] < exits[-1]["seq"],
             f"the controller's Close: {closed}")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
