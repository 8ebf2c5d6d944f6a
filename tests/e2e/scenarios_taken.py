#!/usr/bin/env python3
"""End-to-end scenarios of names something in the Downloads folder already holds.

Usage: scenarios_taken.py --program PATH --port PORT [--list] [SCENARIO...]
Downloads go through nombres.html, as in scenarios_names.py. Whatever is at a name, a broken
link included, takes it, and is left as it was.
"""

import os
import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Scenarios, check, ok, run_scenarios  # noqa: E402
from scenarios_names import download  # noqa: E402  (serves nombres.html)

SCENARIOS = Scenarios()
scenario = SCENARIOS


@scenario
def broken_link(s):
    """A link to nothing holds its name: the download is numbered and the link stays."""
    s.downloads.mkdir()
    link = s.downloads / "informe.pdf"
    target = s.home / "se fue.pdf"
    os.symlink(target, link)
    s.start()
    download(s, "informe (2).pdf", raw=b"informe.pdf", what="a name a broken link holds")
    check(link.is_symlink() and os.readlink(link) == str(target),
          "the user's broken link is gone or changed")
    ok("the broken link is left as it was")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
