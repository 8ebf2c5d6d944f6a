"""The bridge through WebResourceRequested: who may call, what each refusal answers, the headers,
and page events that must not reach a document they were not meant for.

Every scenario runs twice: once with the runtime exposing the Origin header the engine sends, and
once without it (WebView2 does not say it is among the request headers a handler sees)."""

import json
import sys
from urllib.parse import quote

from harness import APP_VERSION, FRONTEND, FRONTEND_ORIGIN, Scenarios, main, setup, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
FOREIGN = "https://ejemplo.org"
WWW = "https://www.orvante.com"
PLAIN_HTTP = "http://orvante.com"
MIB = 1024 * 1024
EXPOSURES = (("Origin exposed", True), ("Origin not exposed", False))


def address(key):
    return "orvante-ipc://localhost/" + quote(key, safe="")


def request(key="plugin:app|version", method="POST", origin=FRONTEND_ORIGIN, body="{}",
            content_type="text/plain;charset=UTF-8", source="document", **fields):
    """A fetch of the bridge by a document of `origin` (the engine sends it as Origin)."""
    return step("request", uri=address(key), method=method, body=body, source=source,
                headers={"Content-Type": content_type}, **{"from": origin}, **fields)


def both_ways(s, lines):
    """Runs the scenario with and without the Origin header; yields (label, outcome)."""
    for label, exposed in EXPOSURES:
        out = s.run([setup("origin_header", exposed=exposed)] + lines)
        s.expect_equal(out.status, 0, f"{label}: exit status")
        yield label, out


def padded(size):
    """A JSON object of exactly `size` bytes."""
    return '{"a":"' + "x" * (size - 8) + '"}'


REFUSED = {"error": "Command plugin:app|version not allowed by ACL"}
FORM = "multipart/form-data; boundary=orvante"
FORM_BODY = '--orvante\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--orvante--\r\n'
# What the own page asks, the status and the JSON body of the answer.
CASES = [
    ("own content", {}, 200, APP_VERSION),
    ("GET", {"method": "GET", "body": ""}, 405, {"error": "the bridge takes POST requests"}),
    ("exactly 1 MiB", {"body": padded(MIB)}, 200, APP_VERSION),
    ("1 MiB and a byte", {"body": padded(MIB + 1)}, 400,
     {"error": "the arguments of plugin:app|version are larger than 1 MiB"}),
    ("form data", {"content_type": FORM, "body": FORM_BODY}, 400,
     {"error": "the arguments are form data, not a JSON object"}),
]
REASONS = {200: "OK", 204: "No Content", 400: "Bad Request", 403: "Forbidden",
           405: "Method Not Allowed"}


def _headers(response):
    return {name.lower(): value for name, value in (response.get("headers") or {}).items()}


def _body(answer):
    try:
        return json.loads(answer.get("body", ""))
    except ValueError:
        return answer.get("body")


@SCENARIOS
def bridge_answers(s):
    lines = [request(**asked, id=f"c{i}", **({"after_event": PAGE_UP} if i == 0 else {}))
             for i, (_, asked, _, _) in enumerate(CASES)]
    lines.append(step("request", id="preflight", uri=address("plugin:app|version"),
                      method="OPTIONS", headers={"Access-Control-Request-Method": "POST"},
                      source="document", **{"from": FRONTEND_ORIGIN}))
    # Not the bridge's scheme, or not from a document: the program must not see them.
    lines.append(step("request", uri="https://orvante.com/api/x", method="GET",
                      source="document", **{"from": FRONTEND_ORIGIN}))
    lines.append(request(source="service_worker"))
    for label, out in both_ways(s, lines + [step("close")]):
        answers = {a.get("request"): a for a in out.events("response")}
        for i, (what, _, status, body) in enumerate(CASES):
            answer = answers.get(f"c{i}")
            if not s.expect(answer, f"{label}, {what}: no answer"):
                continue
            s.expect_equal((answer.get("status"), answer.get("reason")),
                           (status, REASONS[status]), f"{label}, {what}: status")
            s.expect_equal(_body(answer), body, f"{label}, {what}: body")
            headers = _headers(answer)
            s.expect_equal((headers.get("content-type"), headers.get("cache-control"),
                            headers.get("access-control-allow-origin"), headers.get("vary")),
                           ("application/json", "no-store", FRONTEND_ORIGIN, "Origin"),
                           f"{label}, {what}: Content-Type, Cache-Control, CORS")
        preflight = answers.get("preflight")
        if s.expect(preflight, f"{label}: the preflight got no answer"):
            s.expect_equal(preflight.get("status"), 204, f"{label}: preflight status")
            headers = _headers(preflight)
            s.expect_equal((headers.get("access-control-allow-methods"),
                            headers.get("access-control-allow-headers"),
                            headers.get("access-control-allow-origin")),
                           ("POST", "Content-Type", FRONTEND_ORIGIN), f"{label}: preflight headers")
        s.expect_equal([e.get("uri") for e in out.events("request_unfiltered")],
                       ["https://orvante.com/api/x", address("plugin:app|version")],
                       f"{label}: requests left to the engine")


ANSWERED = "answered"
REFUSED_TEXT = "refused with the text"
UNREADABLE = "no answer the page can read"
BLOCKED = "blocked by the engine"
# Who asks, from which page, and what the page sees with Origin exposed and without it. Each
# situation's steps make the documents it names; `frames` are the iframes it adds.
SITUATIONS = [
    ("own page", FRONTEND, [], [("own", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
    ("own page with an own iframe", None,
     [("f1", "", "https://orvante.com/marco")],
     [("own iframe", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
    # From here on the page holds a frame of another site: without the Origin header no call
    # can be told from that frame's.
    ("own page with another site's iframe", None,
     [("f2", "", "https://ejemplo.org/anuncio"), ("f3", "", "https://orvante.com/caja")],
     [("foreign iframe", FOREIGN, REFUSED_TEXT, UNREADABLE),
      ("own page beside it", FRONTEND_ORIGIN, ANSWERED, UNREADABLE),
      ("sandboxed iframe", "null", BLOCKED, BLOCKED)]),
    ("own page once that iframe is gone", "frame_destroyed:f2", [],
     [("own", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
    # An about:blank iframe has its creator's origin; an opaque one the engine keeps away.
    ("own page with about:blank and data: iframes", None,
     [("f5", "", "about:blank"), ("f6", "", "data:text/html,<p>hola</p>")],
     [("own", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
    ("another site inside an own iframe", None,
     [("f4", "f1", "https://ejemplo.org/dentro")],
     [("nested foreign iframe", FOREIGN, REFUSED_TEXT, UNREADABLE)]),
    ("the www host", WWW + "/", [],
     [("www page", WWW, REFUSED_TEXT, REFUSED_TEXT),
      # A refusal comes before anything about the body.
      ("www page, too large", WWW, REFUSED_TEXT, REFUSED_TEXT, {"body": padded(MIB + 1)}),
      ("www page, form data", WWW, REFUSED_TEXT, REFUSED_TEXT,
       {"content_type": FORM, "body": FORM_BODY})]),
    ("plain http", PLAIN_HTTP + "/", [],
     [("plain http page", PLAIN_HTTP, REFUSED_TEXT, REFUSED_TEXT)]),
    ("another site", FOREIGN + "/", [], [("other site", FOREIGN, REFUSED_TEXT, REFUSED_TEXT)]),
    ("a file page", "file:///C:/pagina.html", [], [("file page", "null", BLOCKED, BLOCKED)]),
    ("an own iframe in a file page", None, [("f7", "", "https://orvante.com/marco")],
     [("own iframe", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
    ("own page again", FRONTEND + "otra", [], [("own", FRONTEND_ORIGIN, ANSWERED, ANSWERED)]),
]


def _situation_lines():
    lines, callers, loads = [], [], 1  # the program's own Navigate is the first document
    for situation, page, frames, calls in SITUATIONS:
        wait = {}
        if page and page.startswith("frame_destroyed:"):
            lines.append(step("frame_destroyed", name=page.split(":", 1)[1]))
        elif page and lines:
            lines.append(step("load", uri=page))
            loads += 1
            wait = {"after_event": PAGE_UP, "count": loads}
        elif not lines:
            wait = {"after_event": PAGE_UP}
        for name, parent, uri in frames:
            lines.append(step("frame", name=name, parent=parent, uri=uri, **wait))
            wait = {}
        for call in calls:
            what, origin = call[0], call[1]
            extra = call[4] if len(call) > 4 else {}
            rid = f"r{len(callers)}"
            lines.append(request(origin=origin, id=rid, **{**wait, **extra}))
            wait = {}
            callers.append((f"{situation}: {what}", rid, origin, call[2], call[3]))
    return lines, callers


def _seen(out, rid, origin):
    """What the page sees of request `rid`."""
    if any(e.get("request") == rid for e in out.events("request_blocked")):
        return BLOCKED
    answers = [a for a in out.events("response") if a.get("request") == rid]
    if not answers:
        return "nothing at all"
    answer = answers[0]
    allowed = _headers(answer).get("access-control-allow-origin")
    if allowed not in (origin, "*"):
        # CORS: the engine keeps the answer from a page it does not name.
        return UNREADABLE if answer.get("status") != 200 else f"unreadable but run: {answer}"
    if answer.get("status") == 200 and _body(answer) == APP_VERSION:
        return ANSWERED
    if answer.get("status") == 403 and _body(answer) == REFUSED:
        return REFUSED_TEXT
    return f"{answer.get('status')} {answer.get('body')}"


@SCENARIOS
def bridge_callers(s):
    lines, callers = _situation_lines()
    for label, out in both_ways(s, lines + [step("close")]):
        exposed = label == EXPOSURES[0][0]
        for what, rid, origin, with_origin, without_origin in callers:
            s.expect_equal(_seen(out, rid, origin), with_origin if exposed else without_origin,
                           f"{label}, {what}")


@SCENARIOS
def bridge_callers_older_runtime(s):
    """A runtime whose iframes do not report their navigations (before ICoreWebView2Frame2) or
    their own iframes (before ICoreWebView2Frame7): without Origin, a page with an iframe can no
    longer be told from it."""
    calls = [
        ("own page", request(id="alone", after_event=PAGE_UP), ANSWERED, ANSWERED),
        ("own page with an own iframe",
         [step("frame", name="f1", uri="https://orvante.com/marco"), request(id="framed")],
         ANSWERED, UNREADABLE),
        ("own page once the iframe is gone",
         [step("frame_destroyed", name="f1"), request(id="again")], ANSWERED, ANSWERED),
    ]
    lines = []
    for _, line, _, _ in calls:
        lines += line if isinstance(line, list) else [line]
    for highest in (1, 6):
        for label, out in both_ways(s, [setup("interfaces", frame=highest)] + lines +
                                    [step("close")]):
            exposed = label == EXPOSURES[0][0]
            for what, line, with_origin, without_origin in calls:
                rid = (line[-1] if isinstance(line, list) else line)["id"]
                s.expect_equal(_seen(out, rid, FRONTEND_ORIGIN),
                               with_origin if exposed else without_origin,
                               f"ICoreWebView2Frame{highest}, {label}, {what}")


def _deliveries(out, document):
    return [e for e in out.events("script_run")
            if e.get("document") == document and "orvante-event" in e.get("script", "")]


@SCENARIOS
def event_not_delivered_across_navigation(s):
    listen = request("plugin:event|listen", body=json.dumps({"event": "aviso"}),
                     after_event=PAGE_UP)

    def emit(payload, **wait):
        return request("plugin:event|emit",
                       body=json.dumps({"event": "aviso", "payload": payload}), **wait)

    lines = [
        listen,
        emit(1),
        step("navigation_start", uri="https://orvante.com/otra", delay_ms=100),
        # The old document asks while the new one is pending.
        emit(2),
        step("navigation_commit", delay_ms=100),
        step("navigation_complete", success=True),
        emit(3),
        step("close"),
    ]
    for label, out in both_ways(s, lines):
        answers = out.events("response")
        s.expect_equal([a.get("status") for a in answers], [200] * 4, f"{label}: bridge answers")
        documents = [e["document"] for e in out.pages()]
        if not s.expect_equal(len(documents), 2, f"{label}: documents"):
            continue
        first, second = documents
        delivered = _deliveries(out, first)
        s.expect(len(delivered) == 1 and '"payload":1' in delivered[0].get("script", ""),
                 f"{label}: the listening document got {delivered}")
        s.expect_equal(_deliveries(out, second), [], f"{label}: events run in the next document")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
