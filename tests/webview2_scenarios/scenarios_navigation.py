"""Page events across navigations in the orders the runtime sends their events: a navigation
superseded by another before it completed, and a failed one that shows an error page. A listener
ends with its document; events meant for it never reach the next one."""

import json
import sys

from harness import FRONTEND_ORIGIN, Scenarios, main, step

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


def bridge(key, arguments):
    return step("request", uri="orvante-ipc://localhost/" + key.replace(":", "%3A").replace(
        "|", "%7C"), method="POST", body=json.dumps(arguments), source="document",
        headers={"Origin": FRONTEND_ORIGIN, "Content-Type": "text/plain;charset=UTF-8"})


def emit(payload):
    return bridge("plugin:event|emit", {"event": "aviso", "payload": payload})


# The steps after the first page listened and got event 1; the payloads each document gets (the
# first page's, then the others' in order).
CASES = [
    ("superseded, the second loads a document", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_start", uri="https://orvante.com/b"),
        emit(3),
        step("navigation_commit"),
        step("navigation_complete", success=True),
        emit(4),
    ], [[1], []]),
    ("superseded, the second becomes a download", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_start", uri="https://orvante.com/f/informe.pdf"),
        emit(3),
        step("navigation_complete", success=False, error="CONNECTION_ABORTED"),
        emit(4),
    ], [[1, 2, 3, 4]]),
    ("an error page", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_complete", success=False, error="CONNECTION_ABORTED", error_page=True),
        emit(3),
    ], [[1], []]),
]


def _payloads(out, document):
    found = []
    for event in out.events("script_run"):
        script = event.get("script", "")
        if event.get("document") == document and "orvante-event" in script:
            found.append(json.loads(script[script.index('"payload":') + 10:].split("}")[0]))
    return found


@SCENARIOS
def events_across_overlapping_navigations(s):
    for label, steps, wanted in CASES:
        listen = bridge("plugin:event|listen", {"event": "aviso"})
        listen["wait_for"] = {"event": PAGE_UP, "count": 1}
        out = s.run([listen, emit(1), *steps, step("close")], label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        s.expect(all(a.get("status") == 200 for a in out.events("response")),
                 f"{label}: bridge answers {[a.get('status') for a in out.events('response')]}")
        documents = [e["document"] for e in out.pages()]
        s.expect_equal([_payloads(out, d) for d in documents], wanted,
                       f"{label}: events each document got")
        if label.startswith("superseded"):
            # The runtime's order: the second navigation starts before the first completes.
            order = [(e["event"], e.get("navigation")) for e in out.lines
                     if e.get("event") in ("navigation_started", "navigation_completed")]
            first, second = [n for kind, n in order if kind == "navigation_started"][1:3]
            s.expect_equal(order[2:5], [("navigation_started", first),
                                        ("navigation_started", second),
                                        ("navigation_completed", first)],
                           f"{label}: navigation events")

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
