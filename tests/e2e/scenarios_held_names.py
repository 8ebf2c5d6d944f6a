#!/usr/bin/env python3
"""End-to-end scenarios of the empty file that holds a download's name while it runs: it never
outlives its download.

Usage: scenarios_held_names.py --program PATH --port PORT [--list] [SCENARIO...]
"""

import os
import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Scenarios, check, ok, run_scenarios  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS
# The site server these scenarios start inherits this: "?lento" files drip in this many parts, a
# quarter of a second apart, so that a download still runs when the window is closed.
os.environ["ORVANTE_GOTEO"] = "40"
SLOW_FILE = "informe largo.pdf"


@scenario
def closed_while_downloading(s):
    """Closing the window while a download runs leaves nothing at the name held for it, even when
    the download never reports its end."""
    s.downloads.mkdir()
    s.start()
    s.click_index("slow")
    partial = s.downloads / (SLOW_FILE + ".wkdownload")
    s.wait_for("the slow download to be under way", partial.exists)
    s.close_windows(s.main_window)
    s.wait_exit()
    # WebKit's partial file is the business of closing with downloads running.
    check(not os.path.lexists(s.downloads / SLOW_FILE),
          f"'{SLOW_FILE}' is left in Downloads after the close")
    ok("nothing is left at the name held for the download")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
