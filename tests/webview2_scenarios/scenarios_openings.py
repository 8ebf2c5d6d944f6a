"""Openings (a downloaded file, another site's window) handed to the system only after the
WebView2 handler that asked has returned, whether or not the shell runs a message loop."""

import sys

from harness import Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
SITE = "https://ejemplo.org/"


@SCENARIOS
def openings_after_the_handler(s):
    """Two files finishing in one moment open in the order they finished; a link asked for in the
    moment the last window is closed still opens."""
    for pumps in (True, False):
        label = "shell with a loop" if pumps else "shell without one"
        # The runs share the scenario's Downloads folder: names of each run's own.
        names = [f"informe-{int(pumps)}.pdf", f"anexo-{int(pumps)}.pdf"]
        started = [step("download", id=f"d{i}", uri=f"https://orvante.com/f/d{i}", name=name,
                        total=100, after_event=PAGE_UP) for i, name in enumerate(names)]
        out = s.run([
            setup("shell_execute", pumps=pumps),
            *started,
            step("download_state", id="d0", state="completed", with_next=True),
            step("download_state", id="d1", state="completed"),
            step("close", with_next=True),
            step("new_window", uri=SITE, user_initiated=True),
        ], label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        targets = [s.in_downloads(name) for name in names]
        calls = out.events("shell_execute")
        s.expect_equal([(c.get("file"), c.get("in_callback")) for c in calls],
                       [(targets[0], None), (targets[1], None), (SITE, None)],
                       f"{label}: the shell asked, in order, from inside no handler")
        s.expect_equal(sorted(out.openings), sorted([*targets, SITE]), f"{label}: opened")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
