"""Links to other programs: the service's mail and telephone addresses go to the system's handler
without the runtime's "open this app?" dialog, in the main window and in its pop-ups, and the page
stays; other schemes, and addresses another site's page asks for, keep the runtime's dialog."""

import sys

from harness import DELIVERED, FRONTEND, Scenarios, main, setup, step
from scenarios_navigation import _payloads, bridge, emit

SCENARIOS = Scenarios()
POPUP_PAGE = FRONTEND + "ventana"
OTHER_SITE = "https://ejemplo.org/"
# Each window's addresses are its own, so that what one window opened is not taken for another's.
MAIL = "mailto:ana@ejemplo.org?subject=Hola%20desde%20{w}"
TELEPHONE = "tel:+3460000000{w}"

# What the user sees: the address handed to the system, and whether the runtime's dialog shows.
OPENED, DIALOG, NOTHING = "opened by the system", "the runtime's dialog", "nothing"
SERVICE_CASES = [
    ("a plain link to a mail address", dict(uri=MAIL, user_initiated=True), OPENED),
    ("location.href set to a telephone number", dict(uri=TELEPHONE, user_initiated=False), OPENED),
    ("another program's registered scheme", dict(uri="webcal://ejemplo.org/agenda-{w}.ics"), DIALOG),
    ("a scheme no program takes", dict(uri="desconocido:abc{w}", registered=False), NOTHING),
]
# The runtime names who asked: a page the user did not choose to trust keeps the prompt.
FOREIGN_CASES = [
    ("a mail link in another site's iframe",
     dict(uri="mailto:premio@anuncios.example", frame="anuncio", origin="https://anuncios.example"),
     DIALOG),
]
RUNTIMES = [
    ("runtime with LaunchingExternalUriScheme", []),
    ("runtime without it", [setup("interfaces", webview=17)]),
    ("runtime without it, cancelled navigations completed",
     [setup("interfaces", webview=17), setup("cancelled_navigations", completed=True)]),
]


def for_window(cases, tag):
    return [(label, dict(fields, uri=fields["uri"].format(w=tag)), wanted)
            for label, fields, wanted in cases]


def outcome_seen(out, uri):
    dialogs = len([e for e in out.events("external_uri_dialog") if e.get("uri") == uri])
    asked = len([e for e in out.events("shell_execute") if e.get("file") == uri])
    seen = {(0, 0): NOTHING, (1, 0): OPENED, (0, 1): DIALOG}
    return seen.get((asked, dialogs), f"opened {asked} times, {dialogs} dialogs")


def check_cases(s, out, cases, where, page):
    results = {e.get("uri"): e for e in out.events("external_uri_result")
               if e.get("webview") == where}
    s.expect_equal(len(results), len(cases), f"{where}: addresses the runtime finished")
    for label, fields, wanted in cases:
        uri = fields["uri"]
        s.expect_equal(outcome_seen(out, uri), wanted, f"{where}: {label}")
        result = results.get(uri)
        if s.expect(result, f"{where}: {label}: the runtime never finished it"):
            s.expect_equal(result.get("source"), page, f"{where}: {label}: the page's address")
    new_documents = [e.get("uri") for e in out.pages()
                     if e.get("object") == where and e.get("uri") != page]
    s.expect_equal(new_documents, [], f"{where}: documents other than the page")


def external_steps(cases, first_wait, webview=None):
    """Each case's step, one after the other's result."""
    lines = []
    for i, (_, fields, _) in enumerate(cases):
        extra = {"webview": webview} if webview else {}
        wait = dict(after_event="external_uri_result", count=i) if i else first_wait
        lines.append(step("external_uri", **fields, **extra, **wait))
    return lines


@SCENARIOS
def links_to_other_programs(s):
    for name, lines in RUNTIMES:
        label = name.replace(" ", "-")
        in_main, in_popup = for_window(SERVICE_CASES, 1), for_window(SERVICE_CASES, 2)
        main_steps = external_steps(in_main, dict(after_event="document_created"))
        popup_steps = external_steps(
            in_popup, dict(after_event="document_created", count=2), webview="webview#2")
        # The pop-up's results follow the main window's.
        for line in popup_steps[1:]:
            line["wait_for"]["count"] += len(SERVICE_CASES)
        frame = step("frame", name="anuncio", uri="https://anuncios.example/", webview="webview#1",
                     after_event="external_uri_result", count=2 * len(SERVICE_CASES))
        out = s.run(lines + main_steps + [
            step("new_window", uri=POPUP_PAGE, user_initiated=True,
                 after_event="external_uri_result", count=len(SERVICE_CASES)),
            *popup_steps,
            frame,
            *external_steps(FOREIGN_CASES, dict(after_event="frame_created"), webview="webview#1"),
            step("close", after_event="external_uri_result",
                 count=2 * len(SERVICE_CASES) + len(FOREIGN_CASES)),
        ], label=label)
        s.expect_equal(out.status, 0, f"{name}: exit status")
        check_cases(s, out, in_main + FOREIGN_CASES, "webview#1", FRONTEND)
        check_cases(s, out, in_popup, "webview#2", POPUP_PAGE)
        # Once each, exactly as the page gave it; the handlers the system starts run side by side.
        wanted = [fields["uri"] for _, fields, seen in in_main + in_popup if seen == OPENED]
        s.expect_equal(sorted(out.openings), sorted(wanted),
                       f"{name}: addresses the mail and telephone programs got")
        s.expect_equal([e.get("file") for e in out.events("shell_execute")], wanted,
                       f"{name}: order of the openings")


@SCENARIOS
def links_from_another_site(s):
    # The window may be taken anywhere: that site's mail link is the runtime's to ask about.
    for name, lines in RUNTIMES:
        out = s.run(lines + [
            step("load", uri=OTHER_SITE, user_initiated=True, after_event="document_created"),
            step("external_uri", uri=MAIL.format(w="otro"), user_initiated=True,
                 after_event="document_created", count=2),
            step("close", after_event="external_uri_result"),
        ], label=name.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{name}: exit status")
        s.expect_equal(outcome_seen(out, MAIL.format(w="otro")), DIALOG, f"{name}: another site's mail link")
        s.expect_equal(out.openings, [], f"{name}: addresses given to the system")
        results = out.events("external_uri_result")
        s.expect_equal([r.get("source") for r in results], [OTHER_SITE],
                       f"{name}: the page's address")


@SCENARIOS
def page_goes_on_after_a_mail_link(s):
    # The link leaves the page as it was: its events still reach it, and its pop-up, closed,
    # goes as soon as one without the link would (a closed pop-up waits 0.5 s for a late
    # download, and at most 10 s for a navigation under way).
    for name, lines in RUNTIMES:
        listen = bridge("plugin:event|listen", {"event": "aviso"})
        listen["wait_for"] = {"event": "document_created", "count": 1}
        out = s.run(lines + [
            listen, emit(1),
            # Each call's answer and each event delivered: the listen, event 1 and its emit.
            step("external_uri", uri=MAIL.format(w=1), after_event=DELIVERED, count=3),
            emit(2) | {"wait_for": {"event": "external_uri_result", "count": 1}},
            step("new_window", uri=POPUP_PAGE, user_initiated=True, after_event=DELIVERED,
                 count=5),
            step("external_uri", uri=MAIL.format(w=2), webview="webview#2",
                 after_event="document_created", count=2),
            step("window_close", webview="webview#2", after_event="external_uri_result",
                 count=2),
            step("close", after_method="Close"),
        ], label=name.replace(" ", "-"))
        s.expect_equal(out.status, 0, f"{name}: exit status")
        page = out.events("document_created")[0]["document"]
        s.expect_equal(_payloads(out, page), [1, 2], f"{name}: events the page got")
        asked = out.step_started(7)["ms"]
        closed = [c["ms"] for c in out.calls("Close", "controller") if c["object"] == "controller#2"]
        s.expect(closed and closed[0] - asked < 5000,
                 f"{name}: the closed pop-up went after {closed[0] - asked if closed else None} ms")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
