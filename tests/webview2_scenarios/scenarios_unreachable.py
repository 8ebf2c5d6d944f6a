"""The main window's navigations that fail: the program's own Spanish page in place of the
runtime's for the failures a user can do something about, left alone for navigations that were
cancelled or became downloads, and its automatic try spaced out while failures follow each other."""

import re
import sys

from harness import FRONTEND, Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
NO_CONNECTION = "No hay conexión con ORVANTE"
NO_NAME = "No se encuentra el servidor de ORVANTE"
NO_ANSWER = "El servidor de ORVANTE no responde"
BAD_CERTIFICATE = "La conexión con ORVANTE no es segura"
# Quotes and an ampersand, which the page must show as text and keep inside its script's string.
QUOTED = "https://orvante.com/buscar?q=a&b='x'"


def failed(uri, error, **answer):
    """A navigation of the main page that fails, the runtime showing its own error page."""
    return [step("navigation_start", uri=uri),
            step("navigation_complete", success=False, error=error, error_page=True, **answer)]


# Each navigation in turn, and the error page it must bring: (heading, address, seconds to the
# automatic try), or None for the runtime's own outcome. The backoff doubles while failures
# follow each other and starts over once a page loads.
CASES = [
    ("service unreachable", failed(FRONTEND, "CANNOT_CONNECT"), (NO_CONNECTION, FRONTEND, 10)),
    ("the error page's retry fails again", failed(FRONTEND, "SERVER_UNREACHABLE"),
     (NO_CONNECTION, FRONTEND, 20)),
    ("replaced by another navigation", failed("https://orvante.com/a", "OPERATION_CANCELED"),
     None),
    ("became a download", failed("https://orvante.com/f/a.pdf", "CONNECTION_ABORTED"), None),
    # The server answered with an error page of its own: whichever status the runtime gives it.
    ("the server's 404", failed("https://orvante.com/b", "UNKNOWN", http_status=404), None),
    ("the server's 500", failed("https://orvante.com/c", "ERROR_HTTP_INVALID_SERVER_RESPONSE",
                                http_status=500), None),
    ("name not resolved", failed("https://orvante.invalid/", "HOST_NAME_NOT_RESOLVED"),
     (NO_NAME, "https://orvante.invalid/", 40)),
    ("an answer that cannot be read", failed("https://orvante.com/d",
                                             "ERROR_HTTP_INVALID_SERVER_RESPONSE"),
     (NO_ANSWER, "https://orvante.com/d", 60)),
    ("the service is back", [step("load", uri=FRONTEND)], None),
    ("certificate not valid", failed(QUOTED, "CERTIFICATE_IS_INVALID"),
     (BAD_CERTIFICATE, QUOTED.replace("&", "&amp;").replace("'", "&#39;"), 10)),
]


def page_of(html):
    heading = re.search(r"<h1>(.*?)</h1>", html)
    address = re.search(r"Dirección: <code>(.*?)</code>", html)
    seconds = re.search(r'<span id="segundos">(\d+)</span>', html)
    return (heading and heading.group(1), address and address.group(1),
            seconds and int(seconds.group(1)))


@SCENARIOS
def failed_navigations_show_error_page(s):
    steps = [line for _, navigation, _ in CASES for line in navigation]
    # The first once the start page is up.
    steps[0] = dict(steps[0], wait_for={"event": PAGE_UP, "count": 1})
    out = s.run([*steps, step("close")])
    s.expect_equal(out.status, 0, "exit status")
    pages = [c["args"][0] for c in out.calls("NavigateToString")]
    s.expect_equal([page_of(html) for html in pages],
                   [wanted for _, _, wanted in CASES if wanted],
                   "the error pages shown (heading, address, seconds), in order")
    for html in pages:
        s.expect("Reintentar" in html and "Continuar" not in html,
                 f"a page without its one button, trying again: {html[:400]}")
        s.expect("default-src 'none'" in html, "a page that may load what it names")
    certificate = next((html for html in pages if BAD_CERTIFICATE in html), "")
    s.expect('"https://orvante.com/buscar?q=a\\u0026b=\\u0027x\\u0027"' in certificate,
             f"the address in the page's script is not one quoted string: "
             f"{re.findall(r'var address = .*', certificate)}")


@SCENARIOS
def unreachable_at_start_comes_back(s):
    # The service is unreachable for the program's first navigation and the error page's first
    # retry (the page's script navigates to the address, as a load step does here).
    out = s.run([
        setup("navigation_failure", uri=FRONTEND, error="CANNOT_CONNECT", times=2),
        step("load", uri=FRONTEND, after_method="NavigateToString"),
        step("load", uri=FRONTEND, after_method="NavigateToString", count=2),
        step("close", after_event=PAGE_UP, count=5),
    ])
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal([page_of(c["args"][0]) for c in out.calls("NavigateToString")],
                   [(NO_CONNECTION, FRONTEND, 10), (NO_CONNECTION, FRONTEND, 20)],
                   "the error pages shown (heading, address, seconds)")
    # The last document is the service's. pages() leaves out the blank ones: the double's
    # NavigateToString documents and the page a closing window is sent to.
    documents = [(e.get("uri"), bool(e.get("error_page"))) for e in out.pages()]
    s.expect_equal(documents[-1], (FRONTEND, False), "the last document shown")
    s.expect(not out.events("reentrant_callback"),
             f"a callback inside another: {out.events('reentrant_callback')}")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
