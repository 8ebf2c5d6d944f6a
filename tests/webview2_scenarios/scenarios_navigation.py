"""Page events across navigations in the orders the runtime sends their events: a navigation
superseded by another before it completed, and a failed one that shows an error page. A listener
ends with its document; events meant for it never reach the next one."""

import json
import sys

from harness import Scenarios, bridge_messages, call, events_of, main, step, token

SCENARIOS = Scenarios()
PAGE_UP = "document_created"


FIRST, SECOND = token(1), token(2)
_ids = iter(range(1, 1_000_000))


def bridge(key, arguments, tok=FIRST, **fields):
    return call(key, json.dumps(arguments), tok=tok, id=next(_ids), **fields)


def emit(payload, tok=FIRST):
    return bridge("plugin:event|emit", {"event": "aviso", "payload": payload}, tok)


# The steps after the first page listened and got event 1, and for each document (the first
# page's, then the others' in order) the payloads it must get and those it may get: an event sent
# while a navigation is under way reaches the page, or is dropped by the runtime if the new
# document comes first; none ever reaches another document.
CASES = [
    ("superseded, the second loads a document", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_start", uri="https://orvante.com/b"),
        emit(3),
        step("navigation_commit"),
        step("navigation_complete", success=True),
        emit(4, SECOND),
    ], [([1], {2, 3}), ([], set())]),
    ("superseded, the second becomes a download", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_start", uri="https://orvante.com/f/informe.pdf"),
        emit(3),
        step("navigation_complete", success=False, error="CONNECTION_ABORTED"),
        emit(4),
    ], [([1, 4], {2, 3})]),
    ("an error page", [
        step("navigation_start", uri="https://orvante.com/a"),
        emit(2),
        step("navigation_complete", success=False, error="CONNECTION_ABORTED", error_page=True),
        emit(3, SECOND),
    ], [([1], {2}), ([], set())]),
]


def _payloads(out, document):
    return [event["event"]["payload"] for record, event in events_of(out)
            if record.get("document") == document]


def _as_wanted(got, required, optional):
    """Whether `got` is `required` in order, with only some of `optional` among them."""
    return (sorted(got) == got and [p for p in got if p not in optional] == required
            and len(set(got)) == len(got))


@SCENARIOS
def events_across_overlapping_navigations(s):
    for label, steps, wanted in CASES:
        listen = bridge("plugin:event|listen", {"event": "aviso"})
        listen["wait_for"] = {"event": PAGE_UP, "count": 1}
        out = s.run([listen, emit(1), *steps, step("close")], label=label.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{label}: exit status")
        statuses = [answer.get("status") for _, answer in bridge_messages(out)
                     if "event" not in answer]
        s.expect(statuses and all(status == 200 for status in statuses),
                 f"{label}: bridge answers {statuses}")
        documents = [e["document"] for e in out.pages()]
        got = [_payloads(out, d) for d in documents]
        s.expect(len(got) == len(wanted) and all(
            _as_wanted(g, required, optional) for g, (required, optional) in zip(got, wanted)),
            f"{label}: events each document got: {got}, wanted {wanted} (required, optional)")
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
