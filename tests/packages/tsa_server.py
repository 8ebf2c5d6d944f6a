#!/usr/bin/env python3
"""A local RFC 3161 time-stamp server for tests/packages/signing_check.sh: it answers each
time-stamp query POSTed to it with `openssl ts -reply`, signed by the given TSA certificate.

  tsa_server.py --port-file FILE --signer TSA.pem --key TSA.key --chain CA.pem

Listens on a free port of 127.0.0.1 and writes the port to FILE once it accepts connections.
A query POSTed to /fail-after/N is answered for the first N queries to that address and refused
(HTTP 503) after that, as a server that goes down in the middle of a release would be.
"""

from __future__ import annotations

import argparse
import http.server
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

TSA_CONFIG = """\
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--signer", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--chain", required=True)
    options = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="tsa-"))
    (work / "serial").write_text("01\n")
    config = work / "tsa.cnf"
    config.write_text(TSA_CONFIG.format(serial=work / "serial"))
    answered: dict[str, int] = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self) -> None:  # noqa: N802 (the name http.server calls)
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with lock:
                count = answered.get(self.path, 0)
                answered[self.path] = count + 1
            if self.path.startswith("/fail-after/") and count >= int(self.path.split("/")[2]):
                try:
                    self.send_error(503, "the time-stamp server is down")
                except ConnectionError:  # the client may hang up once it has read the status
                    pass
                return
            with lock:  # openssl ts keeps the serial number in a file
                query_file = work / "query.tsq"
                query_file.write_bytes(query)
                done = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", str(config), "-queryfile",
                     str(query_file), "-signer", options.signer, "-inkey", options.key,
                     "-chain", options.chain], capture_output=True, check=False)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(done.stdout)))
            self.end_headers()
            self.wfile.write(done.stdout)

        def log_message(self, format: str, *args: object) -> None:  # noqa: A002
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port_file = Path(options.port_file)
    port_file.with_suffix(".tmp").write_text(str(server.server_address[1]))
    port_file.with_suffix(".tmp").replace(port_file)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
