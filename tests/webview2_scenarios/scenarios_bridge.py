"""The bridge through WebResourceRequested: who may call, what each refusal answers, the headers,
and page events that must not reach a document they were not meant for."""

import json
import sys
from urllib.parse import quote

from harness import APP_VERSION, FRONTEND_ORIGIN, Scenarios, main, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
FOREIGN = "https://ejemplo.org"
MIB = 1024 * 1024


def address(key):
    return "orvante-ipc://localhost/" + quote(key, safe="")


def request(key="plugin:app|version", method="POST", origin=FRONTEND_ORIGIN, body="{}",
            content_type="text/plain;charset=UTF-8", **wait):
    headers = {"Content-Type": content_type}
    if origin is not None:
        headers["Origin"] = origin
    return step("request", uri=address(key), method=method, headers=headers, body=body,
                source="document", **wait)


def padded(size):
    """A JSON object of exactly `size` bytes."""
    return '{"a":"' + "x" * (size - 8) + '"}'


REFUSED = {"error": "Command plugin:app|version not allowed by ACL"}
FORM = "multipart/form-data; boundary=orvante"
FORM_BODY = '--orvante\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--orvante--\r\n'
# What is asked, the status, the JSON body (None: no body), the origin the answer names.
CASES = [
    ("own content", {}, 200, APP_VERSION, FRONTEND_ORIGIN),
    ("another site", {"origin": FOREIGN}, 403, REFUSED, FOREIGN),
    ("no Origin", {"origin": None}, 403, REFUSED, None),
    ("opaque origin", {"origin": "null"}, 403, REFUSED, "null"),
    ("GET", {"method": "GET", "body": ""}, 405, {"error": "the bridge takes POST requests"},
     FRONTEND_ORIGIN),
    ("exactly 1 MiB", {"body": padded(MIB)}, 200, APP_VERSION, FRONTEND_ORIGIN),
    ("1 MiB and a byte", {"body": padded(MIB + 1)}, 400,
     {"error": "the arguments of plugin:app|version are larger than 1 MiB"}, FRONTEND_ORIGIN),
    ("form data", {"content_type": FORM, "body": FORM_BODY}, 400,
     {"error": "the arguments are form data, not a JSON object"}, FRONTEND_ORIGIN),
    # A refusal comes before anything about the body.
    ("another site, too large", {"origin": FOREIGN, "body": padded(MIB + 1)}, 403, REFUSED,
     FOREIGN),
    ("another site, form data", {"origin": FOREIGN, "content_type": FORM, "body": FORM_BODY}, 403,
     REFUSED, FOREIGN),
]
REASONS = {200: "OK", 204: "No Content", 400: "Bad Request", 403: "Forbidden",
           405: "Method Not Allowed"}


def _headers(response):
    return {name.lower(): value for name, value in (response.get("headers") or {}).items()}


@SCENARIOS
def bridge_answers(s):
    lines = [request(**asked, **({"after_event": PAGE_UP} if i == 0 else {}))
             for i, (_, asked, _, _, _) in enumerate(CASES)]
    lines.append(step("request", uri=address("plugin:app|version"), method="OPTIONS",
                      headers={"Origin": FRONTEND_ORIGIN,
                               "Access-Control-Request-Method": "POST"}, source="document"))
    # Not the bridge's scheme, or not from a document: the program must not see them.
    lines.append(step("request", uri="https://orvante.com/api/x", method="GET",
                      headers={"Origin": FRONTEND_ORIGIN}, source="document"))
    lines.append(step("request", uri=address("plugin:app|version"), method="POST",
                      headers={"Origin": FRONTEND_ORIGIN}, body="{}", source="service_worker"))
    out = s.run(lines + [step("close")])
    s.expect_equal(out.status, 0, "exit status")
    answers = out.events("response")
    if not s.expect_equal(len(answers), len(CASES) + 1, "answers"):
        return
    for (what, _, status, body, origin), answer in zip(CASES, answers):
        s.expect_equal((answer.get("status"), answer.get("reason")), (status, REASONS[status]),
                       f"{what}: status")
        try:
            got = json.loads(answer.get("body", ""))
        except ValueError:
            got = answer.get("body")
        s.expect_equal(got, body, f"{what}: body")
        headers = _headers(answer)
        s.expect_equal(headers.get("content-type"), "application/json", f"{what}: Content-Type")
        s.expect_equal(headers.get("cache-control"), "no-store", f"{what}: Cache-Control")
        s.expect_equal(headers.get("access-control-allow-origin"), origin,
                       f"{what}: Access-Control-Allow-Origin")
        if origin is not None:
            s.expect_equal(headers.get("vary"), "Origin", f"{what}: Vary")
    preflight = answers[-1]
    s.expect_equal(preflight.get("status"), 204, "preflight status")
    headers = _headers(preflight)
    s.expect_equal((headers.get("access-control-allow-methods"),
                    headers.get("access-control-allow-headers"),
                    headers.get("access-control-allow-origin")),
                   ("POST", "Content-Type", FRONTEND_ORIGIN), "preflight headers")
    s.expect_equal([e.get("uri") for e in out.events("request_unfiltered")],
                   ["https://orvante.com/api/x", address("plugin:app|version")],
                   "requests left to the engine")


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

    out = s.run([
        listen,
        emit(1),
        step("navigation_start", uri="https://orvante.com/otra", delay_ms=100),
        # The old document asks while the new one is pending.
        emit(2),
        step("navigation_commit", delay_ms=100),
        step("navigation_complete", success=True),
        emit(3),
        step("close"),
    ])
    s.expect_equal(out.status, 0, "exit status")
    answers = out.events("response")
    s.expect_equal([a.get("status") for a in answers], [200] * 4, "bridge answers")
    documents = [e["document"] for e in out.events(PAGE_UP)]
    if not s.expect_equal(len(documents), 2, "documents"):
        return
    first, second = documents
    delivered = _deliveries(out, first)
    s.expect(len(delivered) == 1 and '"payload":1' in delivered[0].get("script", ""),
             f"the listening document got {delivered}")
    s.expect_equal(_deliveries(out, second), [], "events run in the next document")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
