"""The bridge through WebView2's web messages: what each call is answered, who may call (the
document that sent a message, as the runtime names it), page events that must not reach a document
they were not meant for, and the old fetch path gone.

The page plays its side of the wire: a call is the string
"orvante-ipc TOKEN ID PATH BODY" posted on a document's channel; the answer is a JSON message
{"orvante-ipc": {"token", "id", "status", "body"}} posted back on the same channel, and an event
{"orvante-ipc": {"token", "event": {"event", "id", "payload"}}} to the top document."""

import json
import sys
from urllib.parse import quote

from harness import (APP_VERSION, DELIVERED, DISCARDED, FRONTEND, FRONTEND_ORIGIN, Scenarios,
                     answers_to, bridge_messages, call, events_of, main, setup, step, token)

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
MAIN = "webview#1"
FOREIGN = "https://ejemplo.org"
MIB = 1024 * 1024
VERSION = "plugin:app|version"
def padded(size):
    """A JSON object of exactly `size` bytes."""
    return '{"a":"' + "x" * (size - 8) + '"}'


def refused(key=VERSION):
    return {"error": f"Command {key} not allowed by ACL"}


T1 = token(0x1F)
# (what, key, body, status, answer body): every status and every malformed call the own page can
# make, answered on its channel.
ANSWER_CASES = [
    ("own content", VERSION, "{}", 200, APP_VERSION),
    ("no arguments", VERSION, "", 200, APP_VERSION),
    ("exactly 1 MiB", VERSION, padded(MIB), 200, APP_VERSION),
    ("a command that fails", "plugin:path|extname", '{"path":".bashrc"}', 500,
     {"error": "plugin:path|extname: '.bashrc' has no extension"}),
    ("a command not offered", "plugin:webview|internal_toggle_devtools", "{}", 501,
     {"error": "plugin:webview|internal_toggle_devtools is not available in this shell"}),
    ("a command not granted", "plugin:opener|open_url", '{"url":"https://example.com/"}', 403,
     refused("plugin:opener|open_url")),
    ("no key", "", "{}", 400,
     {"error": 'the message names no command: its path is "/" + '
               "encodeURIComponent(command key)"}),
    ("arguments that are not JSON", VERSION, "no es JSON", 400,
     {"error": "the arguments of plugin:app|version are not JSON: invalid JSON at byte 0: "
               "invalid literal"}),
    ("arguments that are not an object", VERSION, "[1]", 400,
     {"error": "the arguments of plugin:app|version must be a JSON object"}),
    ("1 MiB and a byte", VERSION, padded(MIB + 1), 400,
     {"error": "the arguments of plugin:app|version are larger than 1 MiB"}),
    ("a wrong argument", "plugin:path|join", '{"paths":"a"}', 400,
     {"error": "plugin:path|join: the argument 'paths' must be an array of strings"}),
]
# Messages not of the call's form: ignored, never answered. Their ids are not used above.
IGNORED = [
    ("a JSON object", {"json": {"orvante-ipc": T1, "id": 90}}),
    ("another prefix", {"text": f"orvante-ipx {T1} 91 /plugin%3Aapp%7Cversion {{}}"}),
    ("a short token", {"text": f"orvante-ipc {T1[1:]} 92 /plugin%3Aapp%7Cversion {{}}"}),
    ("an upper-case token", {"text": f"orvante-ipc {T1.upper()} 93 /plugin%3Aapp%7Cversion {{}}"}),
    ("id 0", {"text": f"orvante-ipc {T1} 0 /plugin%3Aapp%7Cversion {{}}"}),
    ("an id that is not a number", {"text": f"orvante-ipc {T1} x94 /plugin%3Aapp%7Cversion {{}}"}),
    ("two spaces", {"text": f"orvante-ipc  {T1} 95 /plugin%3Aapp%7Cversion {{}}"}),
    ("no path", {"text": f"orvante-ipc {T1} 96"}),
]


@SCENARIOS
def bridge_answers(s):
    lines = [call(key, body, tok=T1, id=i, **({"after_event": PAGE_UP} if i == 1 else {}))
             for i, (_, key, body, _, _) in enumerate(ANSWER_CASES, 1)]
    lines += [step("web_message", **message) for _, message in IGNORED]
    # The last call shows that the ignored messages stopped nothing.
    last = len(ANSWER_CASES) + 1
    lines += [call(tok=T1, id=last), step("close")]
    out = s.run(lines)
    s.expect_equal(out.status, 0, "exit status")
    pages = out.pages()
    document = pages[0].get("document") if pages else None
    for i, (what, _, _, status, body) in enumerate(ANSWER_CASES + [
            ("after the ignored messages", VERSION, "{}", 200, APP_VERSION)], 1):
        got = answers_to(out, T1, i)
        if not s.expect(len(got) == 1, f"{what}: answers {got}"):
            continue
        record, answer = got[0]
        s.expect_equal((record.get("object"), record.get("document")), (MAIN, document),
                       f"{what}: delivered to")
        s.expect_equal((answer.get("status"), answer.get("body")), (status, body), f"{what}")
    s.expect_equal(len(bridge_messages(out)), last, "answers in all (none to ignored messages)")
    s.expect_equal(out.events(DISCARDED), [], "messages discarded")


# Who calls, and what the page is answered. A situation loads its top document (None: the one
# already there), adds the iframes it names, then its calls post; each call is (what, frame or
# None for the top document, expected status, the channel the answer comes on).
ANSWERED, REFUSED = 200, 403
SITUATIONS = [
    ("own page", None, [], [("top", None, ANSWERED)]),
    ("own page beside iframes of other sites", None,
     [("f1", "https://ejemplo.org/anuncio"), ("f2", "https://orvante.com/marco"),
      ("f3", "https://orvante.com/caja")],
     [("top", None, ANSWERED),
      ("another site's iframe, on its channel", "f1", REFUSED),
      ("an own iframe, on its channel", "f2", REFUSED),
      # <iframe sandbox src="https://orvante.com/caja">: an opaque origin at an own address.
      ("a sandboxed own iframe, on its channel", "f3", REFUSED),
      ("top, after them", None, ANSWERED)]),
    ("own page, another path", FRONTEND + "otra/ruta?x=1", [], [("top", None, ANSWERED)]),
    ("the www host", "https://www.orvante.com/", [], [("top", None, REFUSED)]),
    ("plain http", "http://orvante.com/", [], [("top", None, REFUSED)]),
    ("another site", FOREIGN + "/", [], [("top", None, REFUSED)]),
    ("an own iframe in another site's page", None, [("f4", "https://orvante.com/marco")],
     [("the iframe, on its channel", "f4", REFUSED), ("top", None, REFUSED)]),
    ("about:blank", "about:blank", [], [("top", None, REFUSED)]),
    ("a data: page", "data:text/html,<p>hola</p>", [], [("top", None, REFUSED)]),
    ("own page again", FRONTEND, [], [("top", None, ANSWERED)]),
]


def _caller_lines():
    """The scenario's lines and, per call: (label, token, id, frame, status, page address)."""
    lines, calls, loads, page = [], [], 1, FRONTEND
    for number, (situation, load, frames, posts) in enumerate(SITUATIONS, 1):
        wait = {"after_event": PAGE_UP, "count": loads}
        if load is not None and lines:
            lines.append(step("load", uri=load, **wait))
            loads += 1
            page = load
            wait = {"after_event": PAGE_UP, "count": loads}
        for name, uri in frames:
            lines.append(step("frame", name=name, uri=uri, **wait))
            wait = {}
        tok = token(number)
        for id, (what, frame, status) in enumerate(posts, 1):
            # An iframe's page draws its own token.
            own = token(0x100 * number + id) if frame else tok
            lines.append(call(tok=own, id=id, **({"frame": frame} if frame else {}), **wait))
            wait = {}
            calls.append((f"{situation}: {what}", own, id, frame, status, page))
    return lines, calls


def _check_answer(s, out, label, tok, id, frame, status, page):
    got = answers_to(out, tok, id)
    if not s.expect(len(got) == 1, f"{label}: answers {got}"):
        return
    record, answer = got[0]
    where = f"frame#{frame}" if frame else MAIN
    s.expect_equal(record.get("object"), where, f"{label}: the channel answered on")
    if not frame:
        s.expect_equal(record.get("uri"), page, f"{label}: the document answered")
    body = APP_VERSION if status == ANSWERED else refused()
    s.expect_equal((answer.get("status"), answer.get("body")), (status, body), label)


@SCENARIOS
def bridge_callers(s):
    lines, calls = _caller_lines()
    # The program answers an iframe's call on that iframe's channel, so what an iframe the host
    # did not subscribe to meets does not matter here; both are run.
    for option in ("unheard", "unsent"):
        out = s.run([setup("frame_web_messages", unsubscribed=option)] + lines +
                    [step("close")])
        s.expect_equal(out.status, 0, f"{option}: exit status")
        for label, tok, id, frame, status, page in calls:
            _check_answer(s, out, f"{option}: {label}", tok, id, frame, status, page)
        s.expect_equal(len(bridge_messages(out)), len(calls), f"{option}: answers in all")


@SCENARIOS
def bridge_callers_popup_and_older_runtime(s):
    """A pop-up of own content is answered as the main window is; a runtime before
    ICoreWebView2Frame2 has no web messages in iframes, so the top document is still answered
    and an iframe's script finds nothing to post with."""
    top, framed, popup = token(1), token(2), token(3)
    lines = [
        step("frame", name="f1", uri="https://orvante.com/marco", after_event=PAGE_UP),
        call(tok=top, id=1),
        call(tok=framed, id=1, frame="f1"),
        step("new_window", uri=FRONTEND + "informe", user_initiated=True),
        call(tok=popup, id=1, webview="webview#2", after_event=PAGE_UP, count=2),
        step("close"),
    ]
    out = s.run([setup("interfaces", frame=1)] + lines)
    s.expect_equal(out.status, 0, "exit status")
    _check_answer(s, out, "own page", top, 1, None, ANSWERED, FRONTEND)
    s.expect_equal(answers_to(out, framed, 1), [], "the iframe's call")
    s.expect_equal([e.get("object") for e in out.events("web_message_unsent")], ["frame#f1"],
                   "messages the pages could not post")
    got = answers_to(out, popup, 1)
    if s.expect(len(got) == 1, f"the pop-up's call: answers {got}"):
        record, answer = got[0]
        s.expect_equal((record.get("object"), record.get("uri"), answer.get("status"),
                        answer.get("body")),
                       ("webview#2", FRONTEND + "informe", 200, APP_VERSION), "the pop-up's answer")


@SCENARIOS
def bridge_events(s):
    """Events go to the document that listens, with its token; a new document has no listeners;
    an event posted just before a navigation commits is discarded, never shown to the next
    document."""
    first, second, third = token(0xA1), token(0xA2), token(0xA3)

    def listen(tok, id, **wait):
        return call("plugin:event|listen", json.dumps({"event": "aviso"}), tok=tok, id=id, **wait)

    def emit(tok, id, payload, **wait):
        return call("plugin:event|emit", json.dumps({"event": "aviso", "payload": payload}),
                    tok=tok, id=id, **wait)

    lines = [
        listen(first, 1, after_event=PAGE_UP),
        emit(first, 2, 1),
        step("navigation_start", uri=FRONTEND + "otra"),
        # The old document is still the one shown while the new one is pending.
        emit(first, 3, 2),
        step("navigation_commit"),
        step("navigation_complete", success=True),
        # The new document: the old one's listeners ended with it.
        emit(second, 1, 3),
        listen(second, 2),
        step("navigation_start", uri=FRONTEND + "tercera"),
        # Answered and its event posted, and the next document comes before they arrive.
        emit(second, 3, 4, with_next=True),
        step("navigation_commit"),
        step("navigation_complete", success=True),
        emit(third, 1, 5),
        step("close"),
    ]
    out = s.run(lines)
    s.expect_equal(out.status, 0, "exit status")
    documents = [e.get("document") for e in out.pages()]
    if not s.expect_equal(len(documents), 3, "documents"):
        return
    listener = answers_to(out, first, 1)
    s.expect(len(listener) == 1 and listener[0][1].get("status") == 200,
             f"the first document's listen: {listener}")
    listener_id = listener[0][1].get("body") if listener else None
    s.expect_equal(
        [(record.get("document"), message) for record, message in events_of(out)],
        [(documents[0], {"token": first,
                         "event": {"event": "aviso", "id": listener_id, "payload": payload}})
         for payload in (1, 2)],
        "events delivered")
    # Posted to the second document as the third came: discarded, or (a program that let the
    # listener go with its document first) never posted.
    discarded = [(record.get("document"), message.get("token"), message["event"].get("payload"))
                 for record, message in events_of(out, DISCARDED)]
    s.expect(set(discarded) <= {(documents[1], second, 4)}, f"events discarded: {discarded}")
    for tok, id in ((first, 2), (first, 3), (second, 1), (second, 2), (third, 1)):
        got = answers_to(out, tok, id)
        s.expect(len(got) == 1 and got[0][1].get("status") == 200,
                 f"call {id} of the document of {tok[-2:]}: {got}")
    # Its document went before the answer to that last call of the second document came.
    s.expect_equal(answers_to(out, second, 3), [], "answers delivered to the third document")


@SCENARIOS
def bridge_fetch_gone(s):
    """The old fetch of orvante-ipc:// reaches nothing of the program's, whether the runtime hands
    over Origin or not, and from an opaque origin."""
    uri = "orvante-ipc://localhost/" + quote(VERSION, safe="")
    headers = {"Content-Type": "text/plain;charset=UTF-8"}
    lines = [step("request", id="own", uri=uri, method="POST", body="{}", headers=headers,
                  after_event=PAGE_UP, **{"from": FRONTEND_ORIGIN}),
             step("request", id="opaque", uri=uri, method="POST", body="{}", headers=headers,
                  **{"from": "null"}),
             step("request", id="no_origin", uri=uri, method="POST", body="{}", headers=headers),
             step("close")]
    for exposed in (True, False):
        out = s.run([setup("origin_header", exposed=exposed)] + lines)
        s.expect_equal(out.status, 0, f"Origin exposed {exposed}: exit status")
        for rid in ("own", "opaque", "no_origin"):
            answered = [e for e in out.events("response")
                        if e.get("request") == rid and "status" in e]
            s.expect_equal(answered, [], f"Origin exposed {exposed}: {rid} answered")
            ended = [e for name in ("request_unfiltered", "request_blocked")
                     for e in out.events(name) if e.get("request") == rid]
            responses = [e for e in out.events("response") if e.get("request") == rid]
            s.expect(ended or responses, f"Origin exposed {exposed}: {rid} never ran")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
