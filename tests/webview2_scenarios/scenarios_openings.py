"""Openings (a downloaded file, another site's window) handed to the system only after the
WebView2 handler that asked has returned, whether or not the shell runs a message loop."""

import sys

from harness import Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
SITE = "https://ejemplo.org/"


@SCENARIOS
def openings_after_the_handler(s):
    for pumps in (True, False):
        label = "shell with a loop" if pumps else "shell without one"
        # The runs share the scenario's Downloads folder: a name of each run's own.
        name = f"informe-{int(pumps)}.pdf"
        out = s.run([
            setup("shell_execute", pumps=pumps),
            step("download", id="d1", uri="https://orvante.com/f/d1", name=name,
                 total=100, after_event=PAGE_UP),
            step("download_state", id="d1", state="completed"),
            step("new_window", uri=SITE, user_initiated=True),
            step("close"),
        ], label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        target = s.in_downloads(name)
        calls = out.events("shell_execute")
        s.expect_equal([(c.get("file"), c.get("in_callback")) for c in calls],
                       [(target, None), (SITE, None)], f"{label}: the shell asked, from inside")
        s.expect_equal(sorted(out.openings), sorted([target, SITE]), f"{label}: opened")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
