"""The page the trial package loads: it asks the program for its identity through the bridge and
reports what it saw back here, where it is written to a file as one JSON line.

    python3 deb_site.py PORT REPORT_FILE
"""

import http.server
import json
import sys
import urllib.parse

PAGE = """<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Paquete de prueba</title>
<style>
  html, body { margin: 0; height: 100%; background: #1b7f5e; color: #ffffff; }
  p { margin: 0; padding: 40px; font: 32px sans-serif; }
</style>
</head>
<body>
<p id="estado">Cargando...</p>
<script>
async function invoke(key) {
  const response = await fetch("orvante-ipc://localhost/" + encodeURIComponent(key),
                               {method: "POST", body: "{}"});
  return [response.status, await response.json()];
}
// Read before anything awaits: the flags must be there before the page's own script.
const seen = {
  escritorio: window.orvanteEscritorio === true,
  pegar_ia: window.orvantePegarIA === true,
};
(async () => {
  for (const key of ["plugin:app|version", "plugin:app|identifier", "plugin:app|name"]) {
    try {
      seen[key] = await invoke(key);
    } catch (error) {
      seen[key] = String(error);
    }
  }
  await fetch("/informe", {method: "POST", body: JSON.stringify(seen)});
  document.getElementById("estado").textContent = "Página de prueba del paquete: cargada";
})();
</script>
</body>
</html>
""".encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path != "/":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        if self.path != "/informe":
            self.send_error(404)
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        report = json.loads(body)
        with open(sys.argv[2], "a", encoding="utf-8") as out:
            out.write(json.dumps(report, ensure_ascii=False) + "\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("deb_site: " + (format % args) + "\n")


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.serve_forever()
