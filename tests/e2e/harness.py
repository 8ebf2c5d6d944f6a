"""Runs the real program against tests/fixtures/site under a private Xvfb and reads what it did.

Each Session gets its own HOME with XDG folders, a Downloads folder named in user-dirs.dirs,
recording .desktop handlers set as defaults in mimeapps.list, a session bus from
dbus-run-session, and its own display. Everything it starts is ended when it closes, the
program first so that its bus can take the portals down with it.
"""

import argparse
import contextlib
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

SITE = Path(__file__).resolve().parent.parent / "fixtures" / "site"
# The project's one version source.
APP_VERSION = json.loads((Path(__file__).resolve().parents[2] / "config" / "app.json")
                         .read_text(encoding="utf-8"))["app_version"]
RECORDER = Path(__file__).resolve().parent / "record_handler.py"
ON_BUS = Path(__file__).resolve().parent / "on_bus.py"
DOWNLOADS_NAME = "Descargas"
MAIN_TITLE = "ORVANTE"
POPUP_TITLE = "Ventana emergente"

# Fake default applications: name -> MIME types it is the default for.
HANDLERS = {
    "navegador": ["x-scheme-handler/https", "x-scheme-handler/http"],
    "correo": ["x-scheme-handler/mailto"],
    "visor": ["application/pdf"],
    # A text editor also takes scripts: if the program opened one, it would be recorded.
    "editor": ["text/plain", "application/x-shellscript"],
}

# Centres of the fixture pages' controls: two columns of 520 px from x = 20 and x = 560, rows of
# 44 px every 60 px from y = 100 (see index.html and popup.html).
def _control(column, row):
    return (280 + 540 * (column - 1), 122 + 60 * (row - 1))


INDEX_CONTROLS = {
    "informe": _control(1, 1),
    "ia": _control(1, 2),
    "same-host": _control(1, 3),
    "outside": _control(1, 4),
    "mailto": _control(1, 5),
    "blank": _control(1, 6),
    "blank-target": _control(1, 7),
    "late": _control(1, 8),
    "script": _control(1, 9),
    "same-target": _control(1, 10),
    "sized": _control(1, 11),
    "reload": _control(2, 1),
    "other-host": _control(2, 2),
    "data": _control(2, 3),
    "pair": _control(2, 4),
    "localhost": _control(2, 5),
    "slow": _control(2, 6),
    "ventana": _control(2, 8),
    "detalles": _control(2, 9),
}
POPUP_CONTROLS = {
    "nested": _control(1, 1),
    "outside": _control(1, 2),
    "informe": _control(1, 3),
    "close": _control(1, 4),
}

PR_SET_CHILD_SUBREAPER = 36


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


def ok(message):
    print("ok:", message, flush=True)


class Scenarios(dict):
    """A scenario file's scenarios by name; as a decorator it adds one."""

    def __call__(self, function):
        self[function.__name__] = function
        return function


def check(condition, message):
    if not condition:
        raise Failure(message)


class Rows:
    """The checks of a table's rows: every row is looked at, then done() fails once with each
    row that went wrong."""

    def __init__(self, what):
        self.what = what
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return bool(condition)

    def done(self):
        check(not self.failures, f"{self.what}:\n  " + "\n  ".join(self.failures))


def wait_for(what, condition, timeout=20.0, interval=0.1):
    """Polls `condition` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"waited {timeout:g} s for {what}")
        time.sleep(interval)


def file_uri_path(uri):
    """The local path of a file:// URI, or None for anything else."""
    parts = urllib.parse.urlsplit(uri)
    if parts.scheme != "file" or parts.netloc not in ("", "localhost"):
        return None
    return urllib.parse.unquote(parts.path)


def _complete_lines(path):
    """The lines of a file another process is appending to, without a last one it is writing."""
    return path.read_text(errors="replace").split("\n")[:-1]


def _desktop_quote(argument):
    escaped = "".join("\\" + c if c in '"`$\\' else c for c in argument)
    return f'"{escaped}"'


def _process_table():
    """pid -> (parent pid, state) of every process visible in /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces: fields follow the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), fields[0])
    return table


def _descendants(root, table):
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, (ppid, _) in table.items() if ppid == parent]
        found += children
        frontier += children
    return found


class Session:
    def __init__(self, program, port):
        self.program = Path(program).resolve()
        self.port = port
        self.other_port = port + 1
        self.origin = f"http://127.0.0.1:{port}"
        self.app = None
        self._app_pid = None
        self._server = None
        self._xvfb = None
        self.work = None

    # --- setting up -------------------------------------------------------------------------

    def __enter__(self):
        # Bus-activated services (portals, the accessibility bus) outlive their parents; as a
        # subreaper this process inherits them and can end them by id.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.work = Path(tempfile.mkdtemp(prefix="orvante-e2e-"))
        try:
            self._make_home()
            self._start_server()
            self._start_display()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _make_home(self):
        self.home = self.work / "home"
        config = self.home / ".config"
        data = self.home / ".local" / "share"
        runtime = self.work / "runtime"
        for folder in (config, data / "applications", self.home / ".cache"):
            folder.mkdir(parents=True)
        runtime.mkdir(mode=0o700)
        self.downloads = self.home / DOWNLOADS_NAME
        (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="$HOME/{DOWNLOADS_NAME}"\n')

        self.handler_log = self.work / "handlers.jsonl"
        self.handler_log.touch()
        (config / "mimeapps.list").write_text("[Default Applications]\n")
        for name, types in HANDLERS.items():
            self.add_default_application(name, types)

        env = {
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "GIO_"))
            and k not in ("DISPLAY", "XAUTHORITY", "DESKTOP_SESSION")
        }
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(config),
            XDG_DATA_HOME=str(data),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_RUNTIME_DIR=str(runtime),
        )
        self.env = env

    def add_default_application(self, name, types):
        """Makes a recording fake the default application for each MIME type of `types`."""
        desktop = f"orvante-prueba-{name}.desktop"
        command = " ".join(
            _desktop_quote(str(a)) for a in (sys.executable, RECORDER, self.handler_log, name)
        )
        (self.home / ".local" / "share" / "applications" / desktop).write_text(
            "[Desktop Entry]\nType=Application\n"
            f"Name=Prueba {name}\nExec={command} %u\n"
            f"MimeType={';'.join(types)};\nNoDisplay=true\n"
        )
        with open(self.home / ".config" / "mimeapps.list", "a") as defaults:
            defaults.writelines(f"{t}={desktop}\n" for t in types)

    def _start_server(self):
        self.server_log = self.work / "server.log"
        with open(self.server_log, "w") as out, open(self.work / "server.err", "w") as err:
            self._server = subprocess.Popen(
                [sys.executable, SITE / "serve.py", str(self.port), str(self.other_port)],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL,
            )

        def serving():
            check(self._server.poll() is None,
                  "the site server ended: " + (self.work / "server.err").read_text()[-600:])
            return "serving" in self.server_log.read_text()

        wait_for("the site server", serving, timeout=10)

    def _start_display(self):
        read_end, write_end = os.pipe()
        with open(self.work / "xvfb.log", "w") as err:
            # -noreset: a server that resets when its last client leaves refuses the next start
            # of the program for a moment.
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                 "1600x1000x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=err,
                stdin=subprocess.DEVNULL,
            )
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        check(number.isdigit(), "Xvfb gave no display: " + (self.work / "xvfb.log").read_text())
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    # --- the program ------------------------------------------------------------------------

    def start(self, *arguments, services=(), page=True):
        """Starts the program on the session bus and waits for its window and, unless `page` is
        false, its page. `services` (argv lists, each printing "ready" when it is) are started on
        that bus first."""
        self.app_log = self.work / "app.log"
        # A session may start the program more than once: only this start's page counts.
        mark = len(self.reports())
        command = [self.program, *arguments]
        if services:
            command = [sys.executable, ON_BUS, json.dumps([list(map(str, a)) for a in services]),
                       *command]
        with open(self.app_log, "w") as log:
            self.app = subprocess.Popen(
                ["dbus-run-session", "--", *command],
                env=self.env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            )

        def program_pid():
            check(self.app.poll() is None, f"the program ended with status {self.app.returncode}")
            table = _process_table()
            for pid in _descendants(self.app.pid, table):
                with contextlib.suppress(OSError):
                    if Path(os.readlink(f"/proc/{pid}/exe")) == self.program:
                        return pid
            return None

        self._app_pid = wait_for("the program to start", program_pid, timeout=10)
        self.main_window = self.wait_for("the main window",
                                         lambda: self.window_titled(MAIN_TITLE))
        if not page:
            return None
        return self.wait_report(lambda r: r.get("page") == "index", since=mark, what="the page")

    def run_alone(self, arguments=(), env=None, timeout=30):
        """Runs the program to its end outside the session bus: (status, stdout, stderr)."""
        done = subprocess.run([self.program, *arguments], env=env if env is not None else self.env,
                              capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout, done.stderr

    def wait_for(self, what, condition, timeout=20.0, interval=0.1):
        """wait_for that gives up at once when the program has ended (a crash, a sanitizer)."""
        def step():
            if self.app is not None:
                check(self.app.poll() is None,
                      f"the program ended with status {self.app.returncode} "
                      f"while waiting for {what}")
            return condition()
        return wait_for(what, step, timeout, interval)

    def finish(self):
        """Closes every window as a user would; the program must then end with status 0."""
        if self.app is None or self.app.poll() is not None:
            return False
        self.close_popups()
        self.close_windows(self.main_window)
        status = self.wait_exit()
        check(status == 0, f"closing every window ended the program with status {status}")
        return True

    def wait_exit(self, timeout=20):
        try:
            status = self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s") from None
        self._app_pid = None
        return status

    # --- the display ------------------------------------------------------------------------

    def _xdotool(self, *arguments):
        done = subprocess.run(["xdotool", *map(str, arguments)], env=self.env,
                              capture_output=True, text=True, timeout=10)
        return done.stdout if done.returncode == 0 else ""

    def windows(self):
        """(id, title) of the program's visible windows."""
        if self._app_pid is None:
            return []
        ids = self._xdotool("search", "--onlyvisible", "--pid", self._app_pid).split()
        return [(int(i), self._xdotool("getwindowname", i).rstrip("\n")) for i in ids]

    def window_titled(self, title):
        return next((i for i, name in self.windows() if name == title), None)

    def popups(self):
        return [i for i, name in self.windows() if i != self.main_window]

    def geometry(self, window):
        for line in self._xdotool("getwindowgeometry", window).splitlines():
            if "Geometry:" in line:
                width, height = line.split()[-1].split("x")
                return int(width), int(height)
        raise Failure(f"window {window} has no geometry")

    def click(self, window, position):
        x, y = position
        self._xdotool("mousemove", "--window", window, x, y, "click", "1")

    def type_at(self, window, position, text, click=True):
        """Types `text` at `position` of `window` (clicking there first) as a user does. The keys
        go to the window under the pointer, as real input does: told a window to type into,
        xdotool sends them as events of its own, which a window without the focus yet (a slow
        program: the sanitizer build) loses."""
        x, y = position
        self._xdotool("mousemove", "--window", window, x, y, *(["click", "1"] if click else []),
                      "type", "--delay", "20", text)

    def click_index(self, control):
        self.click(self.main_window, INDEX_CONTROLS[control])

    def key(self, window, key):
        # No window manager: the keyboard follows the pointer, so point at the window first.
        self._xdotool("mousemove", "--window", window, 1200, 60, "key", key)

    def resize(self, window, width, height):
        self._xdotool("windowsize", window, width, height)

    def close_windows(self, *windows):
        """Sends what a window manager sends when the user closes a window."""
        subprocess.run([sys.executable, SITE / "close_window.py", *map(str, windows)],
                       env=self.env, check=True, timeout=10)

    def close_popups(self):
        popups = self.popups()
        if popups:
            self.close_windows(*popups)
        self.wait_for("the pop-ups to close", lambda: not self.popups())

    def clipboard_target(self, target):
        """What a program asking the clipboard for `target` gets, as text, or None for nothing."""
        try:
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                                  env=self.env, capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode != 0:
            return None
        return done.stdout.decode("utf-8", "replace")

    def clipboard_uris(self):
        """The clipboard's text/uri-list as a list, or None when it offers none."""
        text = self.clipboard_target("text/uri-list")
        if text is None:
            return None
        lines = [line.strip() for line in text.splitlines()]
        return [line for line in lines if line and not line.startswith("#")]

    # --- what the pages and handlers saw ----------------------------------------------------

    def reports(self):
        """Every report of the pages so far, in order, as dicts."""
        lines = _complete_lines(self.server_log)
        return [dict(urllib.parse.parse_qsl(line[len("REPORT "):], keep_blank_values=True))
                for line in lines if line.startswith("REPORT ")]

    def wait_report(self, matches, since, what, timeout=20):
        """The first report from index `since` on that `matches`; `since` is a len(reports())."""
        return self.wait_for(what, lambda: next((r for r in self.reports()[since:] if matches(r)),
                                                None), timeout=timeout)

    def handler_calls(self):
        """What the fake default applications were given: dicts of handler, argument, size."""
        return [json.loads(line) for line in _complete_lines(self.handler_log) if line]

    # --- ending -----------------------------------------------------------------------------

    def diagnostics(self):
        parts = []
        for name in ("app.log", "server.err", "handlers.jsonl"):
            path = self.work / name if self.work else None
            if path and path.exists():
                parts.append(f"--- {name} (end)\n{path.read_text(errors='replace')[-3000:]}")
        server_log = getattr(self, "server_log", None)
        if server_log and server_log.exists():
            reports = [line for line in server_log.read_text().splitlines()
                       if line.startswith("REPORT ")]
            parts.append("--- reports\n" + "\n".join(reports[-30:]))
        if self._app_pid is not None:
            parts.append(f"--- windows\n{self.windows()}")
        return "\n".join(parts)

    def close(self):
        if self.app is not None and self.app.poll() is None:
            # Ending the program, not dbus-run-session, lets the latter take its bus down.
            if self._app_pid is not None:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self._app_pid, signal.SIGTERM)
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                for pid in _descendants(self.app.pid, _process_table()) + [self.app.pid]:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGKILL)
                self.app.wait()
        self._app_pid = None
        kept = {p.pid for p in (self._server, self._xvfb) if p is not None}
        self._end_descendants(kept)
        for process in (self._server, self._xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._end_descendants(set())
        if self.work is not None:
            self._unmount_leftovers()
            shutil.rmtree(self.work, ignore_errors=True)

    def _end_descendants(self, kept):
        """Ends what this process started and still runs, apart from `kept`, by process id."""
        me = os.getpid()

        def alive():
            table = _process_table()
            return [pid for pid in _descendants(me, table)
                    if pid not in kept and table.get(pid, (0, "Z"))[1] != "Z"]

        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 2.0)):
            for pid in alive():
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                self._reap_orphans(kept)
                if not alive():
                    break
                time.sleep(0.05)
        self._reap_orphans(kept)

    def _reap_orphans(self, kept):
        # Popen objects wait for their own children; the rest were inherited as subreaper.
        owned = kept | {p.pid for p in (self.app, self._server, self._xvfb) if p is not None}
        table = _process_table()
        for pid, (ppid, state) in table.items():
            if ppid == os.getpid() and pid not in owned and state == "Z":
                with contextlib.suppress(ChildProcessError):
                    os.waitpid(pid, os.WNOHANG)

    def _unmount_leftovers(self):
        # The document portal mounts a FUSE folder in the runtime folder; it normally goes away
        # with the portal.
        prefix = str(self.work)
        with open("/proc/self/mounts") as mounts:
            points = [line.split()[1] for line in mounts if line.split()[1].startswith(prefix)]
        for point in points:
            for command in (["fusermount3", "-u", "-z", point], ["umount", "-l", point]):
                if shutil.which(command[0]) and subprocess.run(
                        command, capture_output=True, timeout=10).returncode == 0:
                    break


def run_scenarios(scenarios, doc, session_class=None):
    """The command line of every scenario file: --list, or --program PATH --port PORT [NAME...].

    Each scenario gets its own session (a Session, or `session_class`); the first failure ends
    the run with its diagnostics.
    """
    session_class = session_class or Session
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--port", type=int)
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("scenario", nargs="*")
    options = parser.parse_args()
    if options.list:
        print(";".join(scenarios))
        return 0
    if not options.program or not options.port:
        parser.error("--program and --port are needed")
    unknown = [name for name in options.scenario if name not in scenarios]
    if unknown:
        parser.error(f"unknown scenario {unknown}; there are {list(scenarios)}")
    for name in options.scenario or scenarios:
        started = time.monotonic()
        with session_class(options.program, options.port) as session:
            try:
                scenarios[name](session)
                if session.finish():
                    print("ok: closing every window ends the program with status 0", flush=True)
            except Failure as failure:
                print(f"FAIL: {name}: {failure}\n{session.diagnostics()}", file=sys.stderr)
                return 1
        print(f"{name}: passed in {time.monotonic() - started:.1f} s", flush=True)
    return 0
