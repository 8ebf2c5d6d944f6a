"""Runs the real orvante.exe under wine against the WebView2 test double and reads what it did.

The double (tests/webview2_double/PROTOCOL.md) plays the runtime from a scenario file and logs
every call the program makes. Each run gets a fresh folder with a copy of the program and the
double's WebView2Loader.dll, its own Downloads folder and its own record file; the wine prefix is
shared and prepared once: the Downloads known folder, recording handlers for the schemes and file
types the program opens, a recording powershell.exe, and a DPI at which the window fits wine's
headless 1024 x 768 screen.
"""

import argparse
import fcntl
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path
from urllib.parse import quote

POLL_SECONDS = 0.02
FRONTEND = "https://orvante.com/"
FRONTEND_ORIGIN = "https://orvante.com"
APP_IDENTIFIER = "com.orvante.escritorio"
# Where a closing window's page is sent first, so that its beforeunload handler runs.
AWAY = "about:blank"
# The project's one version source.
APP_VERSION = json.loads((Path(__file__).resolve().parents[2] / "config" / "app.json")
                         .read_text(encoding="utf-8"))["app_version"]
FLAGS_SCRIPT = "window.orvanteEscritorio = true; window.orvantePegarIA = true;"
SETUP_PREFIX = "error while running the setup hook: "
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
# wine's null display is 1024 x 768 and wine keeps windows within the screen: at 72 DPI the
# 1280 x 820 logical content (960 x 615) fits, so its size and centring can be seen.
PREFIX_DPI = 72
# Opened through the recording handler: what the program opens, and types it must never open
# that wine would otherwise hand to a program of its own.
RECORDED_SCHEMES = ("https", "http", "mailto", "tel")
RECORDED_TYPES = (".pdf", ".txt", ".msi", ".ps1", ".js")
TASKBAR_LIST = "{56FDF344-FD6D-11d0-958A-006097C9A090}"


def download_bytes(count):
    """What the double writes into a download of `count` bytes."""
    return bytes(i % 251 for i in range(count))


def step(kind, /, *, after_event=None, after_method=None, count=1, delay_ms=0, **fields):
    """One scenario step, run once the double logged `count` events `after_event` (or calls of
    `after_method`) and is idle, then after a delay."""
    line = {"step": kind, **fields}
    if after_event:
        line["wait_for"] = {"event": after_event, "count": count}
    elif after_method:
        line["wait_for"] = {"method": after_method, "count": count}
    if delay_ms:
        line["delay_ms"] = delay_ms
    return line


def setup(kind, **fields):
    return {"setup": kind, **fields}


# The bridge, as the page's script speaks it on WebView2's web messages. What encodeURIComponent leaves as it is, besides what quote always keeps.
URI_COMPONENT_SAFE = "!*'()"
# What the page sees of each document's answers and of its own iframes' (the double logs the
# runtime's deliveries, and what it discarded because a new document came first).
DELIVERED, DISCARDED = "web_message_delivered", "web_message_discarded"


def token(number):
    """The token a document draws for itself: 32 lower-case hex digits."""
    return f"{number:032x}"


def call(key="plugin:app|version", body="{}", *, tok, id, **fields):
    """A call as the page's script posts it, on the top document's channel or (`frame`) on an
    iframe's."""
    path = "/" + quote(key, safe=URI_COMPONENT_SAFE)
    return step("web_message", text=f"orvante-ipc {tok} {id} {path} {body}", **fields)


def bridge_messages(out, kind=DELIVERED):
    """The bridge's messages the runtime delivered (or discarded): (record, its orvante-ipc
    member), in the order posted."""
    found = []
    for record in out.events(kind):
        message = record.get("json")
        if isinstance(message, dict) and isinstance(message.get("orvante-ipc"), dict):
            found.append((record, message["orvante-ipc"]))
    return found


def answers_to(out, tok, id, kind=DELIVERED):
    """The answers to call `id` of the document of `tok`: [(record, answer)]."""
    return [(record, answer) for record, answer in bridge_messages(out, kind)
            if answer.get("token") == tok and answer.get("id") == id and "event" not in answer]


def events_of(out, kind=DELIVERED):
    return [(record, message) for record, message in bridge_messages(out, kind)
            if "event" in message]


class Failure(Exception):
    """A check that did not hold; the message says what was seen."""


class Skip(Exception):
    """wine cannot run here."""


def windows_path(path):
    """The Windows name wine gives a unix path (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


def _reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Prefix:
    """The shared wine prefix of the scenarios and what is installed in it."""

    def __init__(self, state, wine_run, recorder, taskbar=None):
        self.state = Path(state).resolve()
        self.wine_run = Path(wine_run).resolve()
        self.recorder = Path(recorder).resolve()
        # The recording ITaskbarList3 server; it records only when ORVANTE_TASKBAR_LOG is set.
        self.taskbar = Path(taskbar).resolve() if taskbar else None
        self.root = self.state / "prefix"
        # The Downloads known folder, a link each run points at its own folder.
        self.downloads_link = self.state / "downloads"
        self.opener = self.state / "bin" / "opener.exe"
        self.powershell = (self.root / "drive_c" / "windows" / "system32" / "WindowsPowerShell" /
                           "v1.0" / "powershell.exe")

    def _registry(self):
        command = _reg_string(f'"{windows_path(self.opener)}" "%1"')
        lines = [
            "Windows Registry Editor Version 5.00",
            "",
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]",
            '"{374DE290-123F-4565-9164-39C4925E467B}"=' + _reg_string(
                windows_path(self.downloads_link)),
            "",
            r"[HKEY_CURRENT_USER\Control Panel\Desktop]",
            f'"LogPixels"=dword:{PREFIX_DPI:08x}',
            "",
            # The apps' dark mode, as Settings > Personalization > Colors sets it.
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\"
            "Personalize]",
            '"AppsUseLightTheme"=dword:00000000',
            "",
        ]
        for scheme in RECORDED_SCHEMES:
            lines += [f"[HKEY_CLASSES_ROOT\\{scheme}]", f'@="URL:{scheme}"', '"URL Protocol"=""',
                      "", f"[HKEY_CLASSES_ROOT\\{scheme}\\shell\\open\\command]",
                      f"@={command}", ""]
        for extension in RECORDED_TYPES:
            lines += [f"[HKEY_CLASSES_ROOT\\{extension}]", '@="orvante.recorded"', ""]
        lines += [r"[HKEY_CLASSES_ROOT\orvante.recorded\shell\open\command]", f"@={command}", ""]
        if self.taskbar:
            lines += [f"[HKEY_CLASSES_ROOT\\CLSID\\{TASKBAR_LIST}\\InprocServer32]",
                      "@=" + _reg_string(windows_path(self.taskbar)),
                      '"ThreadingModel"="Apartment"', ""]
        return "\r\n".join(lines)

    def wine(self, *arguments, **options):
        return subprocess.run([str(self.wine_run), str(self.state), *map(str, arguments)],
                              stdin=subprocess.DEVNULL, **options)

    def prepare(self):
        """Installs the registry and the recorders once; again only when they changed."""
        self.state.mkdir(parents=True, exist_ok=True)
        registry = self._registry()
        recorder = self.recorder.read_bytes()
        stamp = hashlib.sha256(registry.encode() + recorder).hexdigest()
        # Inside the prefix: a prefix made again has none of this.
        ready = self.root / ".scenarios-ready"
        with open(self.state / "scenarios.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if (ready.exists() and ready.read_text() == stamp and
                    self.powershell.exists() and self.powershell.read_bytes() == recorder):
                return
            ready.unlink(missing_ok=True)
            self.opener.parent.mkdir(exist_ok=True)
            shutil.copyfile(self.recorder, self.opener)
            reg_file = self.state / "scenarios.reg"
            reg_file.write_text(registry, encoding="utf-16")
            # Also makes the prefix on first use.
            done = self.wine("regedit", "/S", windows_path(reg_file), capture_output=True,
                             text=True)
            if done.returncode == 77:
                raise Skip(done.stderr.strip())
            if done.returncode != 0:
                raise Failure(f"regedit failed ({done.returncode}): {done.stderr.strip()}")
            # Over wine's stub, which exits 0 doing nothing.
            self.powershell.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(self.recorder, self.powershell)
            ready.write_text(stamp)

    def user_name(self):
        users = [p.name for p in (self.root / "drive_c" / "users").iterdir() if p.name != "Public"]
        if len(users) != 1:
            raise Failure(f"expected one user in the prefix, found {users}")
        return users[0]

    def unix_path(self, windows):
        """Where a C: or Z: path of this prefix is on the unix side."""
        drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/")
        if drive == "Z:":
            return Path(rest)
        if drive == "C:":
            return self.root / "drive_c" / rest.lstrip("/")
        raise Failure(f"no unix path for {windows!r}")

    def running_recorders(self, others=()):
        """Recorder processes of this prefix still running (they end within milliseconds);
        `others`: names of other copies of the recorder, such as a downloaded one."""
        names = (b"opener.exe", b"powershell.exe", *(name.lower().encode() for name in others))
        marker = b"WINEPREFIX=" + str(self.root).encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                command = Path(f"/proc/{entry}/cmdline").read_bytes().lower()
                if not any(name in command for name in names):
                    continue
                if marker in Path(f"/proc/{entry}/environ").read_bytes():
                    found.append(int(entry))
            except OSError:
                continue
        return found


class Record:
    """One start of a recorder: which one, its arguments, when the runner saw it (double ms)."""

    def __init__(self, program, arguments, seen):
        self.program = program
        self.arguments = arguments
        self.seen = seen
        self.ms = None

    @property
    def is_powershell(self):
        return self.program.lower() == POWERSHELL.lower()

    def __repr__(self):
        return f"Record({self.program!r}, {self.arguments!r}, ms={self.ms})"


class _Tail:
    """A file another process appends to, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.data = b""

    def read(self):
        try:
            with open(self.path, "rb") as file:
                file.seek(len(self.data))
                self.data += file.read()
        except FileNotFoundError:
            pass


def _parse_records(data, start):
    """Complete records from byte `start` on: [(program, arguments)], and where they end."""
    records = []
    at = start
    while True:
        if at + 4 > len(data):
            return records, at
        (count,) = struct.unpack_from("<I", data, at)
        cursor = at + 4
        fields = []
        for _ in range(count):
            if cursor + 4 > len(data):
                return records, at
            (length,) = struct.unpack_from("<I", data, cursor)
            cursor += 4
            if cursor + length > len(data):
                return records, at
            fields.append(data[cursor:cursor + length].decode("utf-8", "replace"))
            cursor += length
        records.append((fields[0] if fields else "", fields[1:]))
        at = cursor


class Outcome:
    """What one run did: exit status, standard error, the double's log, the recorders' records."""

    def __init__(self, status, stderr, lines, seen, records, folder):
        self.status = status
        self.stderr = stderr
        self.lines = lines
        self.folder = folder
        # The runner's clock against the double's: the line seen soonest after being written.
        offsets = [seen[i] - line.get("ms", 0) / 1000 for i, line in enumerate(lines)]
        self._offset = min(offsets) if offsets else 0.0
        self.records = records
        for record in records:
            record.ms = round((record.seen - self._offset) * 1000)

    def calls(self, method, object_kind=None):
        return [line for line in self.lines
                if line.get("method") == method and
                (object_kind is None or line.get("object", "").split("#")[0] == object_kind)]

    def pages(self):
        """The documents the web views showed, less the blank one of a closing window."""
        return [e for e in self.events("document_created") if e.get("uri") != AWAY]

    def page_navigations(self):
        """The program's Navigate calls, less the one that sends a closing window's page away."""
        return [c for c in self.calls("Navigate") if c.get("args") != [AWAY]]

    def events(self, name):
        return [line for line in self.lines if line.get("event") == name]

    def step_started(self, number):
        """The record of the scenario's step `number` (from 1) beginning, after its wait."""
        for event in self.events("step"):
            if event.get("step") == number:
                return event
        raise Failure(f"step {number} never ran")

    def scripts_of(self, webview):
        """The double's ids of the scripts added to a web view ("1", "2"... in call order)."""
        added = [c for c in self.calls("AddScriptToExecuteOnDocumentCreated")
                 if c.get("object") == webview]
        return {str(number): call["args"][0] for number, call in enumerate(added, 1)}

    def in_or_after_callback(self, call, name, of=None):
        """Whether `call` was made by the handler of callback `name` (about object `of`) or
        later: a callback's record is written when its handler returns, after the calls the
        handler made."""
        callbacks = self.events("callback")
        done = [e for e in callbacks
                if e.get("name") == name and (of is None or e.get("object") == of)]
        if not done:
            return False
        before = [e["seq"] for e in callbacks if e["seq"] < done[0]["seq"]]
        return call["seq"] > max(before, default=0)

    @property
    def openings(self):
        """What the recording handler was given, in the order the runner saw it."""
        return [r.arguments[0] if len(r.arguments) == 1 else r.arguments
                for r in self.records if not r.is_powershell]

    @property
    def publications(self):
        return [r for r in self.records if r.is_powershell]

    def download_started(self, download):
        for event in self.events("download_started"):
            if event.get("download") == download:
                return event
        raise Failure(f"no download_started for {download}")


class Session:
    """One scenario: its folder, its runs, the checks that failed."""

    def __init__(self, options, name):
        self.name = name
        self.prefix = Prefix(options.state, options.wine_run, options.recorder,
                             options.taskbar_recorder)
        self.program = Path(options.program).resolve()
        self.double = Path(options.double).resolve()
        self.folder = Path(options.work).resolve() / name
        self.failures = []
        self.runs = 0
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.prefix.prepare()
        self.downloads = self.folder / "Downloads"
        self.downloads.mkdir()
        self._point_downloads(self.downloads)
        self.user_data_folder = (f"C:\\users\\{self.prefix.user_name()}\\AppData\\Local\\"
                                 f"{APP_IDENTIFIER}")
        # The profile lives in the shared prefix: what an earlier scenario left there (its
        # download folder's files) is not this one's.
        shutil.rmtree(self.prefix.unix_path(self.user_data_folder), ignore_errors=True)
        # Copies of the recorder this scenario hands out by other names (a downloaded .exe).
        self.recorder_copies = []

    def _point_downloads(self, folder):
        link = self.prefix.downloads_link
        temporary = link.with_name(link.name + ".new")
        temporary.unlink(missing_ok=True)
        temporary.symlink_to(folder)
        os.replace(temporary, link)

    def in_downloads(self, name):
        """The Windows path the program gives a file of the Downloads folder."""
        return windows_path(self.prefix.downloads_link) + "\\" + name

    # --- checks -----------------------------------------------------------------------------

    def expect(self, condition, message):
        """A check that lets the scenario go on; every failed one is reported."""
        if not condition:
            self.failures.append(message)
        return bool(condition)

    def expect_equal(self, seen, wanted, what):
        return self.expect(seen == wanted, f"{what}: expected {wanted!r}, got {seen!r}")

    def expect_ended(self, out, after_step, bound_ms, label):
        """The process ended, status 0, within `bound_ms` of step `after_step` starting."""
        self.expect_equal(out.status, 0, f"{label}: exit status")
        exits = out.events("exit")
        took = exits[-1]["ms"] - out.step_started(after_step)["ms"] if exits else None
        if self.expect(took is not None and took < bound_ms,
                       f"{label}: the program did not end within {bound_ms} ms: {exits}"):
            print(f"ok: {label}: ended {took} ms after step {after_step}")

    # --- running ----------------------------------------------------------------------------

    def run(self, lines, timeout=40.0, label=None, on_poll=None):
        """Runs the program once on the scenario `lines`; checks what every run must hold.
        `on_poll`, when given, is called with the log's bytes so far each time it is read, so a
        scenario can act while the program runs."""
        self.runs += 1
        folder = self.folder / (label or f"run{self.runs}")
        program_folder = folder / "program"
        program_folder.mkdir(parents=True)
        program = program_folder / "orvante.exe"
        shutil.copyfile(self.program, program)
        shutil.copyfile(self.double, program_folder / "WebView2Loader.dll")
        scenario = folder / "scenario.jsonl"
        scenario.write_text("".join(json.dumps(line) + "\n" for line in lines), encoding="utf-8")
        log = folder / "calls.jsonl"
        record_file = folder / "records.bin"
        environment = dict(os.environ,
                           WEBVIEW2_DOUBLE_SCENARIO=windows_path(scenario),
                           WEBVIEW2_DOUBLE_LOG=windows_path(log),
                           ORVANTE_FAKE_RECORD=windows_path(record_file))
        stderr_path = folder / "stderr.txt"
        log_tail, record_tail = _Tail(log), _Tail(record_file)
        seen, records, parsed_to = [], [], 0
        # The recorders' records so far, for an `on_poll` that waits for one.
        self.live_records = records

        def poll():
            nonlocal parsed_to
            now = time.monotonic()
            log_tail.read()
            complete = log_tail.data.count(b"\n")
            seen.extend([now] * (complete - len(seen)))
            record_tail.read()
            new, parsed_to = _parse_records(record_tail.data, parsed_to)
            records.extend(Record(recorder, arguments, now) for recorder, arguments in new)
            if on_poll:
                on_poll(log_tail.data)

        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(
                [str(self.prefix.wine_run), str(self.prefix.state), str(program)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                env=environment, cwd=folder, start_new_session=True)
            deadline = time.monotonic() + timeout
            while process.poll() is None:
                poll()
                if time.monotonic() > deadline:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    raise Failure(f"the program still ran after {timeout:g} s ({folder})")
                time.sleep(POLL_SECONDS)
        # Handlers started by the program may still be writing their records.
        settle = time.monotonic() + 15
        while (self.prefix.running_recorders(self.recorder_copies) and
               time.monotonic() < settle):
            poll()
            time.sleep(POLL_SECONDS)
        poll()
        if process.returncode == 77 and not log_tail.data:
            raise Skip(stderr_path.read_text(errors="replace").strip())
        # Whole lines only: a line the double was writing when it was killed is not one.
        try:
            parsed = [json.loads(line) for line in log_tail.data.split(b"\n")[:-1]]
        except ValueError as error:
            raise Failure(f"the call log {log} does not read: {error}") from error
        outcome = Outcome(process.returncode, stderr_path.read_text(errors="replace"), parsed,
                          seen, records, folder)
        self._every_run(outcome)
        return outcome

    def _every_run(self, outcome):
        where = outcome.folder.name
        # The double's own complaints: a scenario it could not read, or the program misusing
        # its objects.
        for name in ("scenario_error", "double_error", "download_error", "over_release",
                     "released_object_called", "deferral_released_incomplete",
                     # a message loop inside one of the double's handlers
                     "reentrant_callback",
                     "new_window_refused", "new_window_misuse"):
            self.expect(not outcome.events(name), f"{where}: {outcome.events(name)}")
        self.expect(not outcome.events("wrong_thread"),
                    f"{where}: calls from another thread: {outcome.events('wrong_thread')}")
        self.expect(not outcome.events("scenario_timeout"),
                    f"{where}: a step waited in vain: {outcome.events('scenario_timeout')}")
        if outcome.status == 0:
            exits = outcome.events("exit")
            if self.expect(exits, f"{where}: no exit event in the log"):
                self.expect_equal(exits[-1].get("live_objects"), [],
                                  f"{where}: objects still referenced at exit")
        for line in outcome.calls("not_implemented"):
            print(f"note: {where}: the double lacks {line.get('object')} slot {line.get('args')}")


class Scenarios(dict):
    """A scenario file's scenarios by name; as a decorator it adds one."""

    def __call__(self, function):
        self[function.__name__] = function
        return function


def main(scenarios):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("--program", help="orvante.exe")
    parser.add_argument("--double", help="the double's WebView2Loader.dll")
    parser.add_argument("--recorder", help="the recording program (fake_powershell.exe)")
    parser.add_argument("--taskbar-recorder", help="the recording taskbar (taskbar_recorder.dll)")
    parser.add_argument("--wine-run", help="scripts/wine-run.sh")
    parser.add_argument("--state", help="the scenarios' wine state folder")
    parser.add_argument("--work", help="where each scenario's folder is made")
    parser.add_argument("--prepare", action="store_true", help="only prepare the prefix")
    parser.add_argument("--stop", action="store_true", help="end the prefix's wine processes")
    parser.add_argument("scenario", nargs="?")
    options = parser.parse_args()
    if options.list:
        print(";".join(scenarios))
        return 0
    if options.prepare or options.stop:
        prefix = Prefix(options.state, options.wine_run, options.recorder,
                        options.taskbar_recorder)
        if options.stop:
            return prefix.wine("--stop").returncode
        try:
            prefix.prepare()
        except Skip as skip:
            print(f"skipped: {skip}")
            return 77
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
        return 0
    if options.scenario not in scenarios:
        parser.error(f"unknown scenario {options.scenario!r}; known: {', '.join(scenarios)}")

    def run():
        session = Session(options, options.scenario)
        scenarios[options.scenario](session)
        return session

    return verdict(run)


def verdict(run, most=40):
    """Runs `run`, which returns the session it checked, and prints the verdict: its first `most`
    failed checks, or a skip. Returns the exit status CTest reads (77: skipped)."""
    started = time.monotonic()
    try:
        session = run()
    except Skip as skip:
        print(f"skipped: {skip}")
        return 77
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    took = time.monotonic() - started
    if session.failures:
        for failure in session.failures[:most]:
            print(f"FAILED: {failure}")
        print(f"{len(session.failures)} failed check(s) in {took:.1f} s; runs in {session.folder}")
        return 1
    print(f"passed in {took:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit("run a scenarios_*.py file")
