#!/usr/bin/env python3
"""End-to-end scenarios of the page-to-shell bridge: every command README documents, called from
the real page with its documented answer, and who may call it (the caller table).

Usage: scenarios_bridge.py --program PATH --port PORT [--list] [SCENARIO...]
The program starts on puente.html, which runs the plan this file writes (its calls, then its
callers: frames and pop-ups) and reports every answer to the site server. Prints one line per
check and exits non-zero at the first scenario that fails.
"""

import json
import os
import sys
import urllib.request
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import (  # noqa: E402
    APP_VERSION, MAIN_TITLE, Rows, Scenarios, Session, check, ok, run_scenarios)

SCENARIOS = Scenarios()
scenario = SCENARIOS

GRANT = json.loads((Path(__file__).resolve().parents[2] / "config" / "capabilities" /
                    "principal.json").read_text(encoding="utf-8"))
IDENTIFIER = "com.orvante.pruebas"  # the e2e build's own, so its data folder is apart
NOT_ALLOWED = '{{"error":"Command {} not allowed by ACL"}}'


class BridgeSession(Session):
    """A session whose site serves the plan written to plan.json as /puente/plan."""

    def _start_server(self):
        self.plan = self.work / "plan.json"
        os.environ["ORVANTE_PUENTE"] = str(self.plan)
        super()._start_server()

    def run_plan(self, plan, rows):
        """Starts the program on `plan` and waits for the reports of `rows` ((caller, row)
        pairs); answers them as {(caller, row): (status, body)}."""
        self.plan.write_text(json.dumps(plan), encoding="utf-8")
        self.start(page=False)

        def answers():
            seen = {(r["caller"], r["row"]): (int(r["status"]), r["body"])
                    for r in self.reports() if r.get("page") == "puente"}
            return seen if all(row in seen for row in rows) else None

        return self.wait_for(f"the answers of {len(rows)} calls", answers, timeout=30)


# --- predicates for answers that depend on the display --------------------------------------

def is_monitor(value):
    """The harness's one screen, 1600 x 1000 at the origin; its name is the X server's."""
    return isinstance(value, dict) and set(value) == {"name", "position", "size", "scaleFactor"} \
        and (value["name"] is None or isinstance(value["name"], str)) \
        and value["position"] == {"x": 0, "y": 0} \
        and value["size"] == {"width": 1600, "height": 1000} and value["scaleFactor"] == 1


def is_monitors(value):
    return isinstance(value, list) and len(value) == 1 and is_monitor(value[0])


def unavailable(key, where="on this platform"):
    return 501, f'{{"error":"{key} is not available {where}"}}'


def command_rows(home, current_folder):
    """(key, args, how, status, expected): expected is the answer as JSON text, or a predicate
    on the decoded answer."""
    data = home / ".local" / "share"
    rows = [
        ("plugin:app|version", {}, {}, 200, json.dumps(APP_VERSION)),
        ("plugin:app|name", {}, {}, 200, '"ORVANTE"'),
        ("plugin:app|shell_version", {}, {}, 200, json.dumps(APP_VERSION)),
        ("plugin:app|identifier", {}, {}, 200, json.dumps(IDENTIFIER)),
        ("plugin:app|bundle_type", {}, {}, 200, "null"),
        ("plugin:app|supports_multiple_windows", {}, {}, 200, "true"),
        ("plugin:window|get_all_windows", {}, {}, 200, '["principal"]'),
        ("plugin:window|title", {}, {}, 200, json.dumps(MAIN_TITLE)),
        ("plugin:window|title", {"label": "principal"}, {}, 200, json.dumps(MAIN_TITLE)),
        ("plugin:window|inner_size", {}, {}, 200, '{"width":1280,"height":820}'),
        ("plugin:window|scale_factor", {}, {}, 200, lambda v: v == 1),  # the harness's display
        ("plugin:window|is_fullscreen", {}, {}, 200, "false"),
        ("plugin:window|is_maximized", {}, {}, 200, "false"),
        ("plugin:window|is_minimized", {}, {}, 200, "false"),
        ("plugin:window|is_focused", {}, {}, 200, lambda v: isinstance(v, bool)),
        ("plugin:window|is_decorated", {}, {}, 200, "true"),
        ("plugin:window|is_resizable", {}, {}, 200, "true"),
        ("plugin:window|is_closable", {}, {}, 200, "true"),
        ("plugin:window|is_visible", {}, {}, 200, "true"),
        ("plugin:window|is_enabled", {}, {}, 200, "true"),
        ("plugin:window|theme", {}, {}, 200, lambda v: v in ("light", "dark")),
        ("plugin:window|current_monitor", {}, {}, 200, is_monitor),
        ("plugin:window|available_monitors", {}, {}, 200, is_monitors),
        ("plugin:window|monitor_from_point", {"x": 10, "y": 10}, {}, 200, is_monitor),
        ("plugin:window|monitor_from_point", {"x": -99999, "y": -99999}, {}, 200, "null"),
        ("plugin:webview|get_all_webviews", {}, {}, 200,
         '[{"label":"principal","windowLabel":"principal"}]'),
        ("plugin:webview|webview_size", {}, {}, 200, '{"width":1280,"height":820}'),
        ("plugin:webview|webview_position", {}, {}, 200, '{"x":0,"y":0}'),
        ("plugin:path|normalize", {"path": "/a/./b/../c"}, {}, 200, '"/a/c"'),
        ("plugin:path|join", {"paths": ["a", "b"]}, {}, 200, '"a/b"'),
        ("plugin:path|resolve", {"paths": ["a", "b"]}, {}, 200,
         json.dumps(str(current_folder / "a" / "b"))),
        ("plugin:path|dirname", {"path": "/a/b/c.txt"}, {}, 200, '"/a/b"'),
        ("plugin:path|basename", {"path": "/a/b/c.txt", "ext": ".txt"}, {}, 200, '"c"'),
        ("plugin:path|extname", {"path": "/a/b/c.txt"}, {}, 200, '"txt"'),
        ("plugin:path|extname", {"path": ".bashrc"}, {}, 500,
         '{"error":"plugin:path|extname: \'.bashrc\' has no extension"}'),
        ("plugin:path|is_absolute", {"path": "/a"}, {}, 200, "true"),
        ("plugin:path|is_absolute", {"path": "a"}, {}, 200, "false"),
        ("plugin:path|resolve_directory", {"directory": "home"}, {}, 200, json.dumps(str(home))),
        ("plugin:path|resolve_directory", {"directory": "download"}, {}, 200,
         json.dumps(str(home / "Descargas"))),
        ("plugin:path|resolve_directory", {"directory": "appData", "path": "x.json"}, {}, 200,
         json.dumps(str(data / IDENTIFIER / "x.json"))),
        ("plugin:path|resolve_directory", {"directory": "appLog"}, {}, 200,
         json.dumps(str(data / IDENTIFIER / "logs"))),
        ("plugin:path|resolve_directory", {"directory": "sotano"}, {}, 500,
         '{"error":"plugin:path|resolve_directory: unknown folder \'sotano\'"}'),
        ("plugin:event|listen", {"event": "guardado"}, {}, 200, "1"),
        ("plugin:event|unlisten", {"event": "guardado", "eventId": 1}, {}, 200, "null"),
        ("plugin:event|emit", {"event": "guardado", "payload": {"n": 1}}, {}, 200, "null"),
        ("plugin:event|emit_to", {"target": "principal", "event": "guardado", "payload": 1}, {},
         200, "null"),
        # Last: it changes the window the rows above look at.
        ("plugin:window|internal_toggle_maximize", {}, {}, 200, "null"),
        # Documented as not offered.
        *[(key, {}, {}, *unavailable(key)) for key in (
            "plugin:app|register_listener", "plugin:app|remove_listener",
            *(f"plugin:window|{c}" for c in (
                "outer_size", "inner_position", "outer_position", "is_maximizable",
                "is_minimizable", "is_always_on_top", "cursor_position", "primary_monitor",
                "activity_name", "scene_identifier")))],
        ("plugin:webview|internal_toggle_devtools", {}, {},
         *unavailable("plugin:webview|internal_toggle_devtools", "in this shell")),
        *[(f"plugin:{area}|{c}", {}, {}, *unavailable(f"plugin:{area}|{c}", "in this shell"))
          for area in ("menu", "tray", "image", "resources") for c in GRANT["commands"][area]],
        # Refused, and the errors of README's status table.
        ("plugin:opener|open_url", {"url": "https://example.com/"}, {}, 403,
         NOT_ALLOWED.format("plugin:opener|open_url")),
        ("plugin:window|set_title", {"title": "otro"}, {}, 403,
         NOT_ALLOWED.format("plugin:window|set_title")),
        ("plugin:window|title", {"label": "otra"}, {}, 500,
         '{"error":"plugin:window|title: only the calling window \'principal\' can be asked, '
         'not \'otra\'"}'),
        ("", {}, {}, 400, '{"error":"the message names no command: its path is \\"/\\" + '
         'encodeURIComponent(command key)"}'),
        ("plugin:path|join", {"paths": "a"}, {}, 400,
         '{"error":"plugin:path|join: the argument \'paths\' must be an array of strings"}'),
        ("plugin:app|version", [1], {}, 400,
         '{"error":"the arguments of plugin:app|version must be a JSON object"}'),
        ("plugin:app|version", None, {"pad": 1024 * 1024}, 400,
         '{"error":"the arguments of plugin:app|version are larger than 1 MiB"}'),
        # Refused by the page's own script: nothing is sent.
        ("plugin:app|version", None, {"cyclic": True}, 400,
         lambda v: v["error"].startswith(
             "plugin:app|version: the arguments are not JSON: TypeError")),
        # Requests any script of the page can still write by hand on the bridge's scheme.
        ("plugin:app|version", None, {"wire": {"raw": "no es JSON"}}, 400,
         '{"error":"the arguments of plugin:app|version are not JSON: invalid JSON at byte 0: '
         'invalid literal"}'),
        ("plugin:app|version", None, {"wire": {"form": True}}, 400,
         '{"error":"the arguments are form data, not a JSON object"}'),
        ("plugin:app|version", None, {"wire": {"method": "GET"}}, 405,
         '{"error":"the bridge takes POST requests"}'),
    ]
    return rows


def same_answer(body, expected):
    """Whether the answer's JSON text is the expected one (JSON text, or a predicate on the
    decoded answer): the page reports what orvanteInvoke resolved with, or {"error": message}
    of what it rejected with, as JSON of its own spelling."""
    try:
        seen = json.loads(body)
    except ValueError:
        return False
    if callable(expected):
        try:
            return bool(expected(seen))
        except (KeyError, TypeError, AttributeError):
            return False
    return seen == json.loads(expected)


def row_name(index, key, args, how):
    return f"{index} {key} {json.dumps(args) if args else ''}{json.dumps(how) if how else ''}"


@scenario
def bridge_commands(s):
    """Every documented command from the page, with its documented answer."""
    rows = command_rows(s.home, Path.cwd())  # the program's, which it inherits
    calls = [{"row": row_name(i, key, args, how), "key": key, "args": args, "how": how}
             for i, (key, args, how, _, _) in enumerate(rows)]
    answers = s.run_plan({"calls": calls}, [("top", call["row"]) for call in calls])
    table = Rows("answers that are not the documented ones")
    for call, (key, args, how, status, expected) in zip(calls, rows):
        seen_status, body = answers[("top", call["row"])]
        matches = same_answer(body, expected)
        table.expect(seen_status == status and matches,
                     f"{call['row']}: {seen_status} {body}, expected {status} "
                     f"{expected if not callable(expected) else expected.__name__}")
    table.done()
    ok(f"{len(rows)} calls answered as documented, every command of the grant among them")


# What a caller's two calls get: the version, and the title of the window it is taken for,
# asked by the label "principal".
ANSWERED = "answered"
REFUSED = "refused"


def callers(s):
    """(name, kind, src, sandbox, what it gets, the title it reads when answered, more of the
    plan's fields): who calls, from the own page the window starts on."""
    own = s.origin + "/puente.html"
    other = f"http://127.0.0.1:{s.other_port}/puente.html"
    other_site = f"http://localhost:{s.port}/puente.html"  # a host the window keeps inside
    return [
        ("marco-propio", "frame", own, None, ANSWERED, MAIN_TITLE, {}),
        ("marco-ajeno", "frame", other, None, REFUSED, None, {}),
        # Own content inside another site's frame, inside the own page.
        ("propio-en-ajeno", "nested", other, None, ANSWERED, MAIN_TITLE,
         {"inner": own + "?caller=propio-en-ajeno"}),
        # Opaque origin "null": whatever its address, it is nobody's content.
        ("aislado", "frame", own, "allow-scripts", REFUSED, None, {}),
        # Keeps its address's origin, and could lift its own sandbox: own content.
        ("aislado-mismo-origen", "frame", own, "allow-scripts allow-same-origin", ANSWERED,
         MAIN_TITLE, {}),
        # srcdoc and the empty document take the origin of the page that made them, which can
        # script them anyway; sandboxed, the origin is opaque again.
        ("srcdoc", "srcdoc", None, None, ANSWERED, MAIN_TITLE, {}),
        ("srcdoc-aislado", "srcdoc", None, "allow-scripts", REFUSED, None, {}),
        ("en-blanco", "blank", None, None, ANSWERED, MAIN_TITLE, {}),
        ("data", "data", None, None, REFUSED, None, {}),
        # A blob: document has the origin of the page that made it.
        ("blob-propio", "blob", own, None, ANSWERED, MAIN_TITLE, {}),
        ("blob-ajeno", "blob", other, None, REFUSED, None, {}),
        # A pop-up answers to its opener's window: it is taken for "principal", and the window
        # commands describe its own window.
        ("emergente", "popup", own, None, ANSWERED, "Puente", {}),
        # Another host the window keeps inside (as it does the www host), and another site.
        ("emergente-localhost", "popup", other_site, None, REFUSED, None, {}),
        ("emergente-ajena", "popup", other, None, REFUSED, None, {}),
        # Own content framed by another site's page cannot reach its top document, so it is
        # not taken for the application's own.
        ("enmarcado-en-ajena", "framing", other_site, None, REFUSED, None,
         {"inner": own + "?caller=enmarcado-en-ajena"}),
    ]


def expected_answers(what, title):
    if what == ANSWERED:
        return {"plugin:app|version": (200, json.dumps(APP_VERSION)),
                "plugin:window|title": (200, json.dumps(title))}
    # Readable by the caller: the answer allows its origin, "null" included.
    return {key: (403, NOT_ALLOWED.format(key)) for key in ("plugin:app|version",
                                                             "plugin:window|title")}


def check_callers(s, table, beside):
    """Runs the plan of `table`'s callers and checks what each got; the top document calls
    first, and with `beside` once more once every frame is in."""
    plan = {
        "calls": [{"key": "plugin:app|version", "args": {}}],
        "callers": [{"name": name, "kind": kind, "src": src, "sandbox": sandbox, **more}
                    for name, kind, src, sandbox, _, _, more in table],
    }
    version = (200, json.dumps(APP_VERSION))
    expected = {("top", "plugin:app|version"): version}
    if beside:
        expected[("top-beside", "plugin:app|version")] = version
    for name, _, _, _, what, title, _ in table:
        expected.update({(name, key): answer
                         for key, answer in expected_answers(what, title).items()})
    answers = s.run_plan(plan, list(expected))
    rows = Rows("callers that did not get what they should")
    for row, answer in expected.items():
        status, body = answers[row]
        rows.expect(status == answer[0] and same_answer(body, answer[1]),
                    f"{row}: {answers[row]}, expected {answer}")
    errors = [body for (caller, row), (_, body) in answers.items() if row == "error"]
    rows.expect(not errors, f"script errors on the pages: {errors}")
    rows.done()


@scenario
def bridge_callers(s):
    """Who may call: what each caller of the table sees, the top document alone and beside
    them."""
    table = callers(s)
    check_callers(s, table, beside=True)
    ok(f"{len(table) + 2} callers through orvanteInvoke: own content answered, alone, beside "
       "other sites' frames, in its own frames (inside another site's too), srcdoc, empty and "
       "blob: documents and a pop-up; opaque origins, other hosts and sites, and own content "
       "framed by another site's page refused with a readable 403")


@scenario
def bridge_navigation_under_way(s):
    """While the own page's navigation to another site is under way the view reports that
    site's address, but the page shown is still the own one: its calls are never refused. The
    engine itself fails them (a network error, status 0) until the navigation ends; once it
    has turned out a download, they are answered again."""
    held = f"http://127.0.0.1:{s.other_port}/files/informe.pdf?par=navegando"
    s.plan.write_text(json.dumps({"navigate": held}), encoding="utf-8")
    s.start(page=False)
    s.wait_for("the navigation held by the site",
               lambda: "HELD navegando" in s.server_log.read_text(), timeout=20)

    def calls():
        title = next((t for _, t in s.windows() if t.startswith("navegando ")), None)
        return json.loads(title[len("navegando "):]) if title else None

    def more(than, status=None):
        def enough():
            seen = calls()
            made = seen and (seen.get(status, 0) if status else sum(seen.values()))
            return seen if made and made >= than + 5 else None
        return enough

    during = s.wait_for("calls while the navigation is held", more(0), timeout=20)
    urllib.request.urlopen(held, timeout=10).read()  # its second request: both are answered
    s.wait_for("the download of the navigation", lambda: (s.home / "Descargas" /
                                                          "informe.pdf").exists(), timeout=20)
    after = s.wait_for("answers after the navigation",
                       more(during.get("200", 0), "200"), timeout=20)
    check("403" not in after and set(after) <= {"0", "200"},
          f"calls of the page that stays: {during} while its navigation was held, then {after}")
    ok(f"the own page's calls never refused: {during} while its navigation elsewhere was held "
       f"(0: failed by the engine), {after} once it turned out a download")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__, BridgeSession))
