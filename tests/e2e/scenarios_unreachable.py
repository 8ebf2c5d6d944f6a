#!/usr/bin/env python3
"""End-to-end scenarios of a service the program cannot reach: the page it shows instead, its
button, and its way back by itself.

Usage: scenarios_unreachable.py --program PATH --port PORT [--list] [SCENARIO...]
The site is not served when the program starts: its port is closed, or a stand-in server sends
the page to a host name that does not resolve or to a server whose certificate was made for the
occasion. The page's text is read back as a user copies it, and its button is found on screen. Prints
one line per check and exits non-zero at the first one that fails.
"""

import http.server
import shutil
import ssl
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

from harness import Failure, Rows, Scenarios, Session, check, ok, run_scenarios  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS

# What the page must say for each failure, and what no page of it may offer.
NO_CONNECTION = "No hay conexión con ORVANTE"
NO_NAME = "No se encuentra el servidor de ORVANTE"
BAD_CERTIFICATE = "La conexión con ORVANTE no es segura"
RETRY = "Reintentar"
# The first automatic try comes this long after the first failure; the page counts it down.
FIRST_RETRY_SECONDS = 10
UNRESOLVABLE = "orvante-no-existe.invalid"
# The colour of the page's button, by which the test finds it on screen.
BUTTON_RGB = bytes((0x15, 0x58, 0xD6))
# A point of the page with nothing on it.
BLANK = (1200, 760)


class Unserved(Session):
    """A session whose site is not served until serve() is called."""

    def _start_server(self):
        self.server_log = self.work / "server.log"
        self.server_log.touch()

    def serve(self):
        Session._start_server(self)


def page_text(s):
    """The text of the page in the main window, as a user copies it: select all, copy."""
    s.key(s.main_window, "ctrl+a")
    s.key(s.main_window, "ctrl+c")
    return s.clipboard_target("UTF8_STRING") or ""


def error_page(s, heading, timeout=20):
    """Waits for the program's error page with `heading`; its text."""
    try:
        return s.wait_for(f"the error page '{heading}'",
                          lambda: (lambda text: text if heading in text else None)(page_text(s)),
                          timeout=timeout, interval=0.5)
    except Failure:
        raise Failure(f"the page shows, instead of '{heading}':\n{page_text(s)[:1500]}") from None


def screen_pixels(s):
    """The main window as shown: (width, height, RGB bytes)."""
    shot = subprocess.run(["import", "-window", str(s.main_window), "-depth", "8", "ppm:-"], env=s.env,
                          capture_output=True, timeout=20, check=True).stdout
    # P6, width, height, maximum value, then the pixels.
    fields, position = [], 0
    while len(fields) < 4:
        while shot[position:position + 1].isspace():
            position += 1
        end = position
        while not shot[end:end + 1].isspace():
            end += 1
        fields.append(shot[position:end])
        position = end
    return int(fields[1]), int(fields[2]), shot[position + 1:]


def click_retry(s):
    """Clicks the middle of the page's button, found on screen by its colour."""
    s.click(s.main_window, BLANK)  # a selection left by page_text would tint the button
    width, height, pixels = screen_pixels(s)
    inside = [(i // 3 % width, i // 3 // width) for i in range(0, len(pixels), 3)
              if pixels[i:i + 3] == BUTTON_RGB]
    check(len(inside) > 400, f"no {RETRY} button on screen ({len(inside)} pixels of its colour)")
    xs, ys = [x for x, _ in inside], [y for _, y in inside]
    s.click(s.main_window, ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2))


def expect_error_page(text, heading, address):
    """The page says what happened, at which address, and offers one way on: trying again."""
    rows = Rows(f"the error page '{heading}'")
    rows.expect(address in text, f"the address {address} is not shown: {text[:800]}")
    rows.expect(RETRY in text, f"no {RETRY} button: {text[:800]}")
    rows.expect("Se volverá a intentar automáticamente" in text,
                f"no word of trying again by itself: {text[:800]}")
    unwanted = [w for w in ("Could not connect", "Error resolving", "Unacceptable TLS",
                            "Continuar", "continue") if w in text]
    rows.expect(not unwanted, f"the page offers or says {unwanted}")
    rows.done()
    ok(f"'{heading}' with the address {address} and a {RETRY} button only")


def seconds_left(text):
    """The countdown to the automatic try, as the page shows it."""
    marker = "automáticamente en "
    check(marker in text, f"no countdown on the page: {text[:800]}")
    return int(text.split(marker, 1)[1].split()[0])


def index_back(s, since, timeout):
    return s.wait_report(lambda r: r.get("page") == "index", since, "the service's page",
                         timeout=timeout)


class StandIn:
    """A server on a port that answers every request with a redirection to `location`, or,
    with `certificate`, serves the site's start page over TLS with that certificate."""

    def __init__(self, port, location=None, certificate=None):
        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302 if location else 200)
                if location:
                    self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Answer)
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def self_signed(s):
    """A certificate for 127.0.0.1 that no authority signed: (certificate, key) paths."""
    if shutil.which("openssl") is None:
        print("skip: openssl is not installed", flush=True)
        sys.exit(77)
    certificate, key = s.work / "cert.pem", s.work / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", certificate], check=True, capture_output=True,
                   timeout=30)
    return certificate, key


@scenario
def unreachable_comes_back_by_itself(s):
    s.start(page=False)
    expect_error_page(error_page(s, NO_CONNECTION), NO_CONNECTION, f"{s.origin}/")
    s.serve()
    started = time.monotonic()
    index_back(s, 0, timeout=FIRST_RETRY_SECONDS + 10)
    ok(f"the service's page came back by itself {time.monotonic() - started:.1f} s after the "
       f"service did")


def retried_by_the_user(way, act):
    def retried(s):
        s.start(page=False)
        check(seconds_left(error_page(s, NO_CONNECTION)) <= FIRST_RETRY_SECONDS,
              "the first countdown is longer than the first automatic try's delay")
        # Still unreachable: the try fails again, and the next automatic one is further off.
        act(s)
        left = s.wait_for("the next error page's longer countdown",
                          lambda: (lambda n: n if n > FIRST_RETRY_SECONDS else None)(
                              seconds_left(error_page(s, NO_CONNECTION))),
                          timeout=FIRST_RETRY_SECONDS, interval=0.2)
        ok(f"{way} tried again while the service was down: the next automatic try in {left} s")
        asked = time.monotonic()
        left = seconds_left(error_page(s, NO_CONNECTION))
        # The countdown read then was at most `left` s: the automatic try is no sooner than this.
        automatic = asked + left - 1
        s.serve()
        act(s)
        acted = time.monotonic()
        index_back(s, 0, timeout=max(automatic - acted, 0.5))
        ok(f"{way} brought the service's page back {time.monotonic() - acted:.1f} s later, "
           f"before the automatic try")

    retried.__name__ = f"unreachable_retried_by_{way.replace(' ', '_')}"
    return retried


# The ways a user tries again: the page's button, and the browser's reload key.
for way, act in (("its button", click_retry),
                 ("F5", lambda s: s.key(s.main_window, "F5"))):
    scenario(retried_by_the_user(way, act))


@scenario
def name_that_does_not_resolve(s):
    address = f"http://{UNRESOLVABLE}:{s.port}/"
    stand_in = StandIn(s.port, location=address)
    try:
        s.start(page=False)
        text = error_page(s, NO_NAME)
    finally:
        stand_in.stop()
    expect_error_page(text, NO_NAME, address)


@scenario
def certificate_that_is_not_valid(s):
    address = f"https://127.0.0.1:{s.other_port}/"
    secure = StandIn(s.other_port, certificate=self_signed(s))
    plain = StandIn(s.port, location=address)
    try:
        s.start(page=False)
        expect_error_page(error_page(s, BAD_CERTIFICATE), BAD_CERTIFICATE, address)
    finally:
        plain.stop()
        secure.stop()


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS, __doc__, session_class=Unserved))
