#!/usr/bin/env python3
"""End-to-end scenario of the Windows form of the page's bridge script, in a real engine: the
WebView2 test double runs no JavaScript, so the frame logic of src/shell/bridge_invoke.js
called with "webview2" is tried here, against a stand-in for window.chrome.webview in every
document (tests/fixtures/site/puente_windows.js).

Usage: scenarios_bridge_windows.py --program PATH --port PORT [--list] [SCENARIO...]
"""

import json
import os
import re
import sys

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Rows, Scenarios, ok, run_scenarios  # noqa: E402
from scenarios_bridge import BridgeSession  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS

HOST_VERSION = "0.0.0-anfitrion"  # what the stand-in host answers, puente_windows.js
KEYS = ("plugin:app|version", "plugin:opener|open_url")
THROUGH_TOP = "through the top document"
REFUSED = "refused at once"
CALL = re.compile(r"orvante-ipc ([0-9a-f]{32}) ([1-9][0-9]*) (/\S*) (.*)", re.S)


class WindowsFormSession(BridgeSession):
    """Starts on puente_windows.html, with the plan at /puente/plan."""

    def _start_server(self):
        os.environ["ORVANTE_PUENTE_WINDOWS"] = "1"
        super()._start_server()


def callers(s):
    """(name, kind, src, sandbox, inner, how its calls go)."""
    own = s.origin + "/puente_windows.html"
    other = f"http://127.0.0.1:{s.other_port}/puente_windows.html"
    return [
        ("marco-propio", "frame", own, None, None, THROUGH_TOP),
        ("marco-ajeno", "frame", other, None, None, REFUSED),
        ("propio-en-ajeno", "nested", other, None, own + "?caller=propio-en-ajeno", THROUGH_TOP),
        ("aislado", "frame", own, "allow-scripts", None, REFUSED),
        ("aislado-mismo-origen", "frame", own, "allow-scripts allow-same-origin", None,
         THROUGH_TOP),
        ("srcdoc", "srcdoc", None, None, None, THROUGH_TOP),
        ("srcdoc-aislado", "srcdoc", None, "allow-scripts", None, REFUSED),
        ("en-blanco", "blank", None, None, None, THROUGH_TOP),
        ("data", "data", None, None, None, REFUSED),
        ("blob-propio", "blob", own, None, None, THROUGH_TOP),
        ("blob-ajeno", "blob", other, None, None, REFUSED),
    ]


def expected_results(how):
    """What the caller's orvanteInvoke resolves or rejects with, by key."""
    refusal = {"error": "Command plugin:opener|open_url not allowed by ACL"}
    if how == THROUGH_TOP:
        return {"plugin:app|version": (200, HOST_VERSION), "plugin:opener|open_url": (403, refusal)}
    return {key: (403, {"error": f"Command {key} not allowed by ACL"}) for key in KEYS}


def decoded(text):
    """The JSON a page reported, or its text when it reported no JSON (a script's failure)."""
    try:
        return json.loads(text)
    except ValueError:
        return text


def seen_results(reports):
    return {(r["caller"], r["row"]): (int(r["status"]), decoded(r["body"]))
            for r in reports if r["row"] in KEYS}


def read_posts(reports, top_href, rows):
    """The calls posted, as {(caller, key): (token, id)}; every one from the top document, in
    exactly the channel's format."""
    posts = {}
    for report in reports:
        if report["row"] != "post":
            continue
        post = json.loads(report["body"])
        rows.expect(report["caller"] == "top" and post["href"] == top_href,
                    f"posted by {report['caller']} at {post['href']}, not the top document")
        call = CALL.fullmatch(post["text"])
        if not call:
            rows.expect(False, f"not a call of the channel: {post['text']!r}")
            continue
        token, call_id, path, body = call.groups()
        args = json.loads(body)
        key = next((k for k in KEYS if "/" + k.replace(":", "%3A").replace("|", "%7C") == path),
                   None)
        rows.expect(key is not None, f"a path that names no key it was given: {path}")
        rows.expect((args.get("caller"), key) not in posts, f"posted twice: {post['text']}")
        posts[(args.get("caller"), key)] = (token, int(call_id))
    return posts


@scenario
def bridge_windows_form(s):
    """The top document posts every call, its own and those of the frames that may script it,
    as "orvante-ipc TOKEN ID PATH BODY"; frames of other origins are refused without a post; a
    call's promise takes only its own answer, and events only the document's own."""
    table = callers(s)
    s.plan.write_text(json.dumps({"callers": [
        {"name": name, "kind": kind, "src": src, "sandbox": sandbox, "inner": inner}
        for name, kind, src, sandbox, inner, _ in table]}), encoding="utf-8")
    expected = {("top", key): answer for key, answer in expected_results(THROUGH_TOP).items()}
    for name, _, _, _, _, how in table:
        expected.update({(name, key): answer for key, answer in expected_results(how).items()})
    s.start(page=False)

    def results():
        reports = [r for r in s.reports() if r.get("page") == "puente-windows"]
        seen = seen_results(reports)
        return reports if all(row in seen for row in expected) else None

    reports = s.wait_for(f"the results of {len(expected)} calls", results, timeout=30)
    seen = seen_results(reports)
    rows = Rows("what the Windows form of the page script did that it should not")
    for row, answer in expected.items():
        rows.expect(seen[row] == answer, f"{row}: {seen[row]}, expected {answer}")

    top_href = s.origin + "/"
    posts = read_posts(reports, top_href, rows)
    posting = {"top"} | {name for name, *_, how in table if how == THROUGH_TOP}
    wanted = {(name, key) for name in posting for key in KEYS}
    rows.expect(set(posts) == wanted,
                f"posts for {sorted(set(posts) - wanted)} and none for "
                f"{sorted(wanted - set(posts))}")
    tokens = {token for token, _ in posts.values()}
    ids = sorted(call_id for _, call_id in posts.values())
    rows.expect(len(tokens) == 1, f"the top document posted under {len(tokens)} tokens")
    rows.expect(ids == list(range(1, len(ids) + 1)), f"call ids {ids}, not 1 to {len(ids)}")

    # The stand-in host sends every answer after one and an event of another document's.
    events = [json.loads(r["body"]) for r in reports if r["row"] == "event"]
    rows.expect(all(e["payload"] != "de otro" for e in events),
                f"an event of another token was taken: {events}")
    rows.expect(sorted(e["payload"]["caller"] for e in events if isinstance(e["payload"], dict))
                == sorted(name for name, _ in posts),
                f"the top document's events {events}, not one for each call it posted")
    errors = [r["body"] for r in reports if r["row"] == "error"]
    rows.expect(not errors, f"script errors on the pages: {errors}")
    rows.done()
    ok(f"{len(posting)} documents' calls posted by the top document in the channel's format, "
       f"{len(table) + 1 - len(posting)} refused with a readable 403 and nothing posted; "
       "answers and events of another token ignored")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__, WindowsFormSession))
