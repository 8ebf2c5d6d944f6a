#!/usr/bin/env python3
"""End-to-end scenario of a sign-in kept across starts of the program on one profile.

Usage: scenarios_cookies.py --program PATH --port PORT [--list] [SCENARIO...]
galletas.html reports the cookies its first request carried and its localStorage mark, then gets
a cookie for a day and one for the session. Prints one line per check and exits non-zero at the
first one that fails.
"""

import os
import secrets
import stat
import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

# The persistent cookie's value, new every run, so that a file holding it is found by content.
TOKEN = secrets.token_hex(12)
os.environ["ORVANTE_GALLETAS"] = TOKEN

from harness import Rows, Scenarios, check, ok, run_scenarios  # noqa: E402

# The e2e build's identifier (src/CMakeLists.txt), which names its data folder.
APP_IDENTIFIER = "com.orvante.pruebas"

SCENARIOS = Scenarios()
scenario = SCENARIOS


def cookies_of(report):
    pairs = (part.strip().split("=", 1) for part in report.get("galletas", "").split(";"))
    return {pair[0]: pair[1] for pair in pairs if len(pair) == 2}


def signed_in(s, since):
    """Waits for this start's page to have got its cookies; returns its first report."""
    first = s.wait_report(lambda r: r.get("page") == "index", since, "the page's first request")
    s.wait_report(lambda r: r.get("page") == "dentro" and "sid" in cookies_of(r), since,
                  "the page to carry the cookies it was given")
    return first


def files_holding(root, data):
    """Every file under `root` whose bytes hold `data`."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as file:
                    if data in file.read():
                        found.append(path)
            except OSError:
                continue
    return found


def kept_across_starts(s):
    mark = len(s.reports())
    s.start()
    first = signed_in(s, mark)
    check(cookies_of(first) == {} and first.get("almacen") == "",
          f"a new profile's first request already had state: {first}")
    s.finish()
    ok("a new profile signs in: a cookie for a day, one for the session, a localStorage mark")

    mark = len(s.reports())
    s.start()
    again = signed_in(s, mark)
    cookies = cookies_of(again)
    rows = Rows("after closing the window and starting again on the same profile")
    rows.expect(cookies.get("sid") == TOKEN,
                f"the day-long cookie did not come back to the server: {again.get('galletas')!r}")
    rows.expect("visita" not in cookies,
                f"the session cookie outlived the session: {again.get('galletas')!r}")
    rows.expect(again.get("almacen") == "guardada",
                f"localStorage lost its mark: {again.get('almacen')!r}")
    rows.done()
    ok("after a restart the day-long cookie comes back, the session cookie does not, "
       "localStorage is kept")

    s.finish()
    data_folder = s.home / ".local" / "share" / APP_IDENTIFIER
    holders = files_holding(s.home, TOKEN.encode())
    check(holders, "no file holds the day-long cookie")
    outside = [h for h in holders if not h.startswith(str(data_folder) + os.sep)]
    check(not outside, f"the cookie is stored outside {data_folder}: {outside}")
    folder_private = stat.S_IMODE(os.stat(data_folder).st_mode) & 0o077 == 0
    readable = [f"{h} ({stat.S_IMODE(os.stat(h).st_mode):o})" for h in holders
                if stat.S_IMODE(os.stat(h).st_mode) & 0o077]
    check(folder_private or not readable,
          f"cookie files others may read, in a folder of mode "
          f"{stat.S_IMODE(os.stat(data_folder).st_mode):o}: {readable}")
    ok(f"the cookie is stored only in the program's data folder, out of others' reach: "
       f"{[os.path.relpath(h, data_folder) for h in holders]}")


@scenario
def cookies_kept_across_starts(s):
    kept_across_starts(s)


@scenario
def cookies_kept_in_folder_left_open(s):
    # Earlier versions let WebKit make the data folder, readable by everyone.
    folder = s.home / ".local" / "share" / APP_IDENTIFIER
    folder.mkdir(parents=True)
    folder.chmod(0o755)
    kept_across_starts(s)


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
