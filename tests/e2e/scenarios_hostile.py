#!/usr/bin/env python3
"""End-to-end scenarios of a hostile page against the bridge and the new-window policy.

Usage: scenarios_hostile.py --program PATH --port PORT [--list] [SCENARIO...]
The user follows a link from the service's page to tests/fixtures/site/hostil.html, which
calls every command key the shell knows (and unknown and odd ones) with malformed arguments
and requests, first as own content with an iframe of another origin, then from the other origin
(the top document navigates there) with an iframe of own content, and then opens windows in a
loop. Prints what each kind of caller got, and exits non-zero at the first check that fails.
"""

import json
import re
import sys
import time
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import APP_VERSION, Rows, Scenarios, check, ok, run_scenarios  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SCENARIOS = Scenarios()
scenario = SCENARIOS
# The link to the hostile page on the service's index (column 2, row 7 of its grid).
HOSTILE_LINK = (280 + 540, 122 + 60 * 6)
OWN = ("top-propia",)
# Own content framed by another site's page is refused like that page.
FOREIGN = ("marco-ajeno", "top-ajena", "marco-propio")
# Statuses the bridge answers a granted command with: it ran, or said why not.
ANSWERED = {"200", "400", "500", "501"}
NO_COMMAND = ('{"error":"the message names no command: its path is \\"/\\" '
              '+ encodeURIComponent(command key)"}')
TOO_LARGE = "are larger than 1 MiB"
# The large bodies of hostil.html over the bridge's 1 MiB.
OVERSIZED = {"1mib-mas-1", "3mb-json", "3mb-basura", "8mb-espacios", "anidado-1m"}
# Keys that do not decode name no command, for every caller.
UNDECODABLE = {"odd:vacia", "raw:crudo-ff", "raw:crudo-surrogate", "raw:crudo-medio-escape",
               "raw:crudo-escape-malo", "raw:crudo-vacio"}


def shell_catalogue():
    """Every key the shell knows, read from its own table, and the granted ones."""
    source = (ROOT / "src/shell/permissions.cpp").read_text()
    keys = []
    for area, body in re.findall(r"constexpr auto (\w+)_commands = std::to_array\(\{(.*?)\}\);",
                                 source, re.S):
        keys += [f"plugin:{area}|{command}" for command in re.findall(r'"(\w+)"sv', body)]
    grant = json.loads((ROOT / "config/capabilities/principal.json").read_text())
    granted = {f"plugin:{area}|{command}"
               for area, commands in grant["commands"].items() for command in commands}
    return keys, granted


def outcomes(reports, where):
    """key -> (bodies sent, Counter of "STATUS BODY") for one caller's sweep."""
    return {r["key"]: (int(r["n"]), Counter(json.loads(r["r"])))
            for r in reports if r.get("where") == where and "r" in r and "n" in r}


def rows(reports, where, field):
    """(key, name, outcome) of every large body ("grandes") or other shape ("formas") sent."""
    return [(r["key"], name, result)
            for r in reports if r.get("where") == where and field in r
            for name, result in json.loads(r[field]).items()]


def statuses(counter):
    return {entry.split(" ", 1)[0] for entry in counter}


def step(s, where, name, timeout):
    return s.wait_report(lambda r: r.get("page") == "hostil" and r.get("where") == where
                         and r.get("paso") == name, 0, f"{where}: {name}", timeout=timeout)


def check_sweep(where, found, keys, granted, bodies):
    own = where in OWN
    missing = [k for k in keys if k not in found]
    check(not missing, f"{where}: the page did not call {missing} (add them to hostil.html)")
    each = Rows(f"{where}: keys answered wrongly")
    for key, (sent, counter) in found.items():
        label = f"{where} {key}: {dict(counter)}"
        each.expect(sum(counter.values()) == sent,
                    f"{label}: {sum(counter.values())} answers for {sent}")
        each.expect(key not in granted or sent == bodies,
                    f"{label}: only {sent} of {bodies} bodies")
        if key in UNDECODABLE:
            each.expect(counter == Counter({"400 " + NO_COMMAND: sent}), label)
        elif own and (key in granted or key == "raw:crudo-sin-codificar"):
            each.expect(statuses(counter) <= ANSWERED, label)
        else:
            each.expect(counter == Counter({"403 REFUSAL": sent}), label)
    each.done()
    calls = sum(sent for sent, _ in found.values())
    kinds = Counter(entry.split(" ", 1)[0]
                    for _, counter in found.values() for entry in counter.elements())
    summary = ", ".join(f"{status} x{n}" for status, n in sorted(kinds.items()))
    ok(f"{where}: {len(found)} keys, {calls} calls ({bodies} bodies for each granted key): "
       f"{summary}; " + ("granted keys answered, every other key refused with its exact text"
                         if own else "every call refused with its exact text"))


def check_heavy(where, reports, granted):
    own = where in OWN
    sent = rows(reports, where, "grandes")
    check(sent, f"{where}: no large bodies were sent")
    each = Rows(f"{where}: large bodies answered wrongly")
    for key, name, result in sent:
        status, body, took = str(result["status"]), result["body"], result["ms"]
        label = f"{where} {key} {name}: {status} {body[:120]} in {took} ms"
        each.expect(took < 5000, f"{label}: too slow")
        if not own or key not in granted:
            each.expect((status, body) == ("403", "REFUSAL"), label)
        elif name in OVERSIZED:
            each.expect(status == "400" and TOO_LARGE in body, label)
        else:
            each.expect(status in ANSWERED and TOO_LARGE not in body, label)
    each.done()
    slowest = max(sent, key=lambda row: row[2]["ms"])
    ok(f"{where}: {len(sent)} large bodies (1 MiB to 8 MB, 60000 members, 200000 paths, "
       f"1 Mi levels) answered; slowest {slowest[1]} on {slowest[0]} in {slowest[2]['ms']} ms")


def check_shapes(where, reports, granted):
    own = where in OWN
    sent = rows(reports, where, "formas")
    check(sent, f"{where}: no requests of other shapes were sent")
    table = {}
    for key, shape, result in sent:
        status, body = str(result["status"]), result["body"]
        table.setdefault((shape, status, body if status != "200" else "(value)"), []).append(key)
    for (shape, status, body), keys in sorted(table.items()):
        print(f"  {where} {shape}: {status} {body[:100]} ({len(keys)} keys)", flush=True)
    each = Rows(f"{where}: requests of other shapes answered wrongly")
    for key, shape, result in sent:
        status, body = str(result["status"]), result["body"]
        label = f"{where} {shape} {key}: {status} {body[:160]}"
        # Whatever the engine lets through reaches the shell as a plain call, or not at all.
        each.expect(status in ("0", "200", "204", "400", "403", "405", "500", "501"), label)
        if status == "204":
            each.expect(shape == "options" and body == "", label)
        if status == "405":
            each.expect(body in ('{"error":"the bridge takes POST requests"}', ""), label)
        if status in ("200", "500", "501"):
            each.expect(own and key in granted, label)
        if status == "403":
            each.expect(body == "REFUSAL", label)
        if not own:
            each.expect(status in ("0", "204", "403", "405")
                        or (status == "400" and body == NO_COMMAND), label)
    each.done()
    ok(f"{where}: {len(sent)} requests of other shapes answered as plain calls or stopped by "
       "the engine")


@scenario
def hostile_page(s):
    keys, granted = shell_catalogue()
    check(len(granted) == 92 and granted <= set(keys), f"{len(granted)} granted keys")
    s.start()
    s.click(s.main_window, HOSTILE_LINK)
    started = step(s, "top-propia", "inicio", 20)
    check(started.get("origin") == s.origin, f"the hostile page loaded at {started}")

    # The sweeps take a while; the program must stay up throughout (wait_for checks it).
    own = step(s, "top-propia", "barrido", 90)
    check(own.get("version") == f'"{APP_VERSION}"' and own.get("visible") == "true",
          f"after the sweep: {own}")
    ok(f"own top document: sweep in {own['ms']} ms; still answers app|version and the window "
       "is still visible")
    foreign_frame = step(s, "marco-ajeno", "barrido", 90)
    probes = step(s, "top-propia", "sondas", 30)
    check(probes.get("oidas") == "0" and probes.get("control") == "1",
          f"event|emit from the foreign frame: {probes}")
    ok(f"no emit of the foreign frame reached the own page's listener "
       f"(ways tried: {foreign_frame.get('sondas')}); the own emit did")

    step(s, "top-ajena", "inicio", 20)
    step(s, "top-ajena", "barrido", 90)
    step(s, "marco-propio", "barrido", 90)
    reports = [r for r in s.reports() if r.get("page") == "hostil"]
    bodies = int(own["cuerpos"])
    for where in OWN + FOREIGN:
        check_sweep(where, outcomes(reports, where), keys, granted, bodies)
        check_heavy(where, reports, granted)
        check_shapes(where, reports, granted)

    check_window_loop(s)


def stable(s, what, measure, quiet=2.0, timeout=60):
    """The value of `measure` once it has not changed for `quiet` seconds."""
    seen = [measure(), time.monotonic()]

    def settled():
        now = measure()
        if now != seen[0]:
            seen[:] = [now, time.monotonic()]
        return time.monotonic() - seen[1] >= quiet

    s.wait_for(what, settled, timeout=timeout, interval=0.25)
    return seen[0]


def check_window_loop(s):
    loop = json.loads(step(s, "top-ajena", "bucle", 60)["r"])
    counts = loop["counts"]
    again = step(s, "marco-propio", "tras-bucle", 30)
    refused = '{"error":"Command plugin:app|version not allowed by ACL"}'
    check((again.get("status"), again.get("body")) == ("403", refused),
          f"after the window loop the own frame inside the foreign page got {again}")
    step(s, "top-ajena", "fin", 30)
    popups = stable(s, "the pop-ups to stop appearing", lambda: len(s.popups()))
    calls = stable(s, "the handlers to stop being called", lambda: len(s.handler_calls()))
    handed = Counter((c["handler"], c["argument"]) for c in s.handler_calls())
    loaded = Counter(r["page"] for r in s.reports() if r.get("page", "").startswith("popup?bucle"))
    titles = Counter(name for i, name in s.windows() if i != s.main_window)
    print(f"  window loop: {loop['rondas']} rounds in {loop['segundos']} s; window.open per target "
          f"(asked, got a window): {counts}", flush=True)
    print(f"  seen: {popups} pop-up windows {dict(titles)}; pages loaded in them "
          f"{dict(loaded)}; {calls} handler starts {dict(handed)}", flush=True)

    kept = ("misma", "localhost", "blob")
    each = Rows("window.open by target")
    for name in kept:
        each.expect(counts[name]["abiertas"] == counts[name]["pedidas"],
                    f"window.open of {name} did not always give a window: {counts[name]}")
    for name in ("fuera", "correo", "about", "sin-direccion", "data", "javascript"):
        each.expect(counts[name]["abiertas"] == 0, f"window.open of {name} gave a window: {counts}")
    each.done()
    check(popups == sum(counts[name]["pedidas"] for name in kept),
          f"{popups} pop-ups for {counts}")
    check(handed == Counter({("navegador", "https://example.com/bucle"): counts["fuera"]["pedidas"],
                             ("correo", "mailto:bucle@example.com"): counts["correo"]["pedidas"]}),
          f"handlers: {dict(handed)} for {counts}")
    ok(f"window loop survived: {popups} pop-ups inside the program (service host, localhost, "
       f"blob:), {calls} starts of the browser and mail handlers, nothing for about:blank, "
       "data: or javascript:; the own frame still answers app|version")


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__))
