"""The bridge through WebView2's web messages: what each call is answered, who may call (the
document that sent a message, as the runtime names it), page events that must not reach a document
they were not meant for, and the old fetch path gone.

The page plays its side of the wire: a call is the string
"orvante-ipc TOKEN ID PATH BODY" posted on a document's channel; the answer is a JSON message
{"orvante-ipc": {"token", "id", "status", "body"}} posted back on the same channel, and an event
{"orvante-ipc": {"token", "event": {"event", "id", "payload"}}} to the top document."""

import json
import sys
from pathlib import Path
from urllib.parse import quote

from harness import (APP_IDENTIFIER, APP_VERSION, DELIVERED, DISCARDED, FRONTEND, FRONTEND_ORIGIN, Scenarios,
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


GRANT = json.loads((Path(__file__).resolve().parents[2] / "config" / "capabilities" /
                    "principal.json").read_text(encoding="utf-8"))


def unavailable(key, where="on this platform"):
    return 501, {"error": f"{key} is not available {where}"}


def is_monitor(value):
    return (isinstance(value, dict) and set(value) == {"name", "position", "size", "scaleFactor"}
            and value["size"]["width"] > 0 and value["size"]["height"] > 0)


def is_absolute_folder(ending):
    def check(value):
        return isinstance(value, str) and value[1:3] == ":\\" and value.endswith(ending)
    check.__name__ = f"a folder ending in {ending!r}"
    return check


def command_rows(s):
    """(key, arguments, status, answer or a predicate on it): every command README documents,
    with its answer on Windows, under wine's display at the prefix's DPI (72: a scale of 0.75)."""
    size = {"width": 960, "height": 615}  # 1280 x 820 logical pixels
    return [
        ("plugin:app|version", {}, 200, APP_VERSION),
        ("plugin:app|name", {}, 200, "ORVANTE"),
        ("plugin:app|shell_version", {}, 200, APP_VERSION),
        ("plugin:app|identifier", {}, 200, APP_IDENTIFIER),
        ("plugin:app|bundle_type", {}, 200, None),
        ("plugin:app|supports_multiple_windows", {}, 200, True),
        ("plugin:window|get_all_windows", {}, 200, ["principal"]),
        ("plugin:window|title", {}, 200, "ORVANTE"),
        ("plugin:window|title", {"label": "principal"}, 200, "ORVANTE"),
        ("plugin:window|inner_size", {}, 200, size),
        ("plugin:window|outer_size", {}, 200,
         lambda v: v["width"] >= size["width"] and v["height"] > size["height"]),
        ("plugin:window|inner_position", {}, 200, lambda v: set(v) == {"x", "y"}),
        ("plugin:window|outer_position", {}, 200, lambda v: set(v) == {"x", "y"}),
        ("plugin:window|scale_factor", {}, 200, 0.75),
        *[(f"plugin:window|{flag}", {}, 200, value) for flag, value in (
            ("is_fullscreen", False), ("is_maximized", False), ("is_minimized", False),
            ("is_decorated", True), ("is_resizable", True), ("is_maximizable", True),
            ("is_minimizable", True), ("is_closable", True), ("is_visible", True),
            ("is_enabled", True), ("is_always_on_top", False))],
        ("plugin:window|is_focused", {}, 200, lambda v: isinstance(v, bool)),
        ("plugin:window|theme", {}, 200, "dark"),  # the prefix's apps' mode
        ("plugin:window|current_monitor", {}, 200, is_monitor),
        ("plugin:window|primary_monitor", {}, 200, is_monitor),
        ("plugin:window|available_monitors", {}, 200,
         lambda v: isinstance(v, list) and v and all(is_monitor(m) for m in v)),
        ("plugin:window|monitor_from_point", {"x": 10, "y": 10}, 200, is_monitor),
        ("plugin:window|monitor_from_point", {"x": -99999, "y": -99999}, 200, None),
        ("plugin:window|cursor_position", {}, 200, lambda v: set(v) == {"x", "y"}),
        ("plugin:webview|get_all_webviews", {}, 200,
         [{"label": "principal", "windowLabel": "principal"}]),
        ("plugin:webview|webview_size", {}, 200, size),
        ("plugin:webview|webview_position", {}, 200, {"x": 0, "y": 0}),
        ("plugin:path|normalize", {"path": "C:\\a\\.\\b\\..\\c"}, 200, "C:\\a\\c"),
        ("plugin:path|join", {"paths": ["a", "b"]}, 200, "a\\b"),
        ("plugin:path|resolve", {"paths": ["C:\\x", "a"]}, 200, "C:\\x\\a"),
        ("plugin:path|dirname", {"path": "C:\\a\\b\\c.txt"}, 200, "C:\\a\\b"),
        ("plugin:path|basename", {"path": "C:\\a\\c.txt", "ext": ".txt"}, 200, "c"),
        ("plugin:path|extname", {"path": "C:\\a\\c.txt"}, 200, "txt"),
        ("plugin:path|extname", {"path": ".bashrc"}, 500,
         {"error": "plugin:path|extname: '.bashrc' has no extension"}),
        ("plugin:path|is_absolute", {"path": "C:\\a"}, 200, True),
        ("plugin:path|is_absolute", {"path": "a"}, 200, False),
        ("plugin:path|resolve_directory", {"directory": "download"}, 200,
         lambda v: v.lower() == s.in_downloads("x").rsplit("\\", 1)[0].lower()),
        ("plugin:path|resolve_directory", {"directory": "appData", "path": "x.json"}, 200,
         is_absolute_folder(f"\\{APP_IDENTIFIER}\\x.json")),
        ("plugin:path|resolve_directory", {"directory": "sotano"}, 500,
         {"error": "plugin:path|resolve_directory: unknown folder 'sotano'"}),
        ("plugin:event|listen", {"event": "guardado"}, 200, 1),
        ("plugin:event|unlisten", {"event": "guardado", "eventId": 1}, 200, None),
        ("plugin:event|emit", {"event": "guardado", "payload": {"n": 1}}, 200, None),
        ("plugin:event|emit_to", {"target": "principal", "event": "guardado", "payload": 1},
         200, None),
        # Last: it changes the window the rows above look at.
        ("plugin:window|internal_toggle_maximize", {}, 200, None),
        *[(key, {}, *unavailable(key)) for key in (
            "plugin:app|register_listener", "plugin:app|remove_listener",
            "plugin:window|activity_name", "plugin:window|scene_identifier")],
        ("plugin:webview|internal_toggle_devtools", {},
         *unavailable("plugin:webview|internal_toggle_devtools", "in this shell")),
        *[(f"plugin:{area}|{c}", {}, *unavailable(f"plugin:{area}|{c}", "in this shell"))
          for area in ("menu", "tray", "image", "resources") for c in GRANT["commands"][area]],
        ("plugin:window|set_title", {"title": "otro"}, 403, refused("plugin:window|set_title")),
        ("plugin:window|title", {"label": "otra"}, 500,
         {"error": "plugin:window|title: only the calling window 'principal' can be asked, "
                   "not 'otra'"}),
    ]


@SCENARIOS
def bridge_commands(s):
    """Every documented command from the main window's own page, with its documented answer."""
    rows = command_rows(s)
    lines = [call(key, json.dumps(arguments), tok=T1, id=i,
                  **({"after_event": PAGE_UP} if i == 1 else {}))
             for i, (key, arguments, _, _) in enumerate(rows, 1)]
    out = s.run(lines + [step("close", after_event=DELIVERED, count=len(rows))])
    s.expect_equal(out.status, 0, "exit status")
    granted = {f"plugin:{area}|{c}" for area, commands in GRANT["commands"].items()
               for c in commands}
    s.expect_equal(granted - {key for key, *_ in rows}, set(), "granted commands not called")
    for i, (key, arguments, status, expected) in enumerate(rows, 1):
        got = answers_to(out, T1, i)
        if not s.expect(len(got) == 1, f"{i} {key} {arguments}: answers {got}"):
            continue
        answer = got[0][1]
        body = answer.get("body")
        matches = expected(body) if callable(expected) else body == expected
        s.expect(answer.get("status") == status and matches,
                 f"{i} {key} {arguments}: {answer.get('status')} {body!r}, expected {status} "
                 f"{expected.__name__ if callable(expected) else repr(expected)}")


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
