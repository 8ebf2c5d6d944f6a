"""New windows: the service's own pages open in a pop-up window of the program's own, web, mail
and telephone addresses go to the system's handler, anything else opens nothing."""

import sys

from harness import Scenarios, main, step

SCENARIOS = Scenarios()

POPUP, SYSTEM, NOTHING = "the program's pop-up", "the system's handler", "nothing"
CASES = [
    ("https://orvante.com/x", POPUP),
    ("https://www.orvante.com/x", POPUP),
    ("http://localhost:5173/", POPUP),
    ("blob:https://orvante.com/6f1c2a9e-7d3b-4e2a-9c1f-0b8d5e4a3c21", POPUP),
    ("https://ejemplo.org/", SYSTEM),
    ("http://ejemplo.org/a?b=c&d=e", SYSTEM),
    # A look-alike of the service's host is someone else's.
    ("https://orvante.com.ejemplo.org/", SYSTEM),
    ("mailto:ana@ejemplo.org", SYSTEM),
    ("tel:+34600000000", SYSTEM),
    ("about:blank", NOTHING),
    ("data:text/html,hola", NOTHING),
    ("file:///C:/x.txt", NOTHING),
    ("javascript:alert(1)", NOTHING),
]


@SCENARIOS
def new_windows(s):
    lines = [step("new_window", uri=uri, user_initiated=True,
                  **({"after_event": "document_created"} if i == 0 else {}))
             for i, (uri, _) in enumerate(CASES)]
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    results = out.events("new_window_result")
    if not s.expect_equal(len(results), len(CASES), "new-window results"):
        return
    for (uri, wanted), result in zip(CASES, results):
        window = result.get("new_window")
        if isinstance(window, str) and window.startswith("webview#"):
            seen = POPUP
        elif not result.get("handled"):
            seen = "WebView2's own pop-up, out of the program's reach"
        elif result.get("new_window_set"):
            seen = f"a window the double did not make: {window}"
        else:
            seen = SYSTEM if uri in out.openings else NOTHING
        s.expect_equal(seen, wanted, f"{uri} opened")
    s.expect_equal(out.events("popup_opened"), [], "WebView2's own pop-ups")
    wanted_openings = sorted(uri for uri, wanted in CASES if wanted == SYSTEM)
    s.expect_equal(sorted(out.openings), wanted_openings, "addresses given to the system")
    # Deferred to the message loop, the openings keep the order the page asked in.
    s.expect_equal([e.get("file") for e in out.events("shell_execute")],
                   [uri for uri, wanted in CASES if wanted == SYSTEM], "order of the openings")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
