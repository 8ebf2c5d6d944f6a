#!/usr/bin/env python3
"""End-to-end scenarios of the rendering path: the program draws without GL where the machine
has no GPU, and pages look the same as with the toolkit's and the engine's GL rendering.

Usage: scenarios_rendering.py --program PATH --port PORT [--list] [SCENARIO...]
The site is one page, tests/fixtures/site/dibujo.html, served as its index: CSS transforms, a
canvas, a video with its poster, and 4000 px of height. Each scenario starts the program twice,
as the machine has it and with GL forced (GSK_RENDERER=gl, which leaves the choice to the
user), takes a screenshot of the window each time, compares them and scrolls the page.
Prints one line per check and exits non-zero at the first one that fails.
"""

import glob
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree

import harness  # noqa: E402
from harness import Failure, Scenarios, check, ok  # noqa: E402

SCENARIOS = Scenarios()
scenario = SCENARIOS

PAGE = harness.SITE / "dibujo.html"
# Where the pointer rests for the keys and the wheel: on the page, off every box.
REST = (1100, 600)
# Pixels whose colour differs by more than FUZZ between the two pictures, as a share of all:
# anti-aliased edges of text and shapes may differ a little between renderers, the drawing not.
FUZZ = "12%"
MOST_DIFFERENT = 0.005
# The box with a perspective transform, as drawn on either path (x0, y0, x1, y1). Without GL
# the engine does not composite and draws 3D transforms flattened, without foreshortening: the
# one known difference between the paths, left out of the comparison and checked on its own.
PERSPECTIVE_BOX = (600, 80, 840, 245)
# Mesa's software GL driver starts its worker threads, named so, for each GL screen it opens.
LLVMPIPE_THREAD = "llvmpipe-"
# Screenshots are kept here when ORVANTE_E2E_SHOTS names a folder, to look at them.
SHOTS = os.environ.get("ORVANTE_E2E_SHOTS")


class DrawingSession(harness.Session):
    """A session whose site is dibujo.html alone, served as the index by the fixture server."""

    def _start_server(self):
        site = self.work / "site"
        site.mkdir()
        shutil.copy(harness.SITE / "serve.py", site / "serve.py")
        shutil.copy(PAGE, site / "index.html")
        self.server_log = self.work / "server.log"
        with open(self.server_log, "w") as out, open(self.work / "server.err", "w") as err:
            self._server = subprocess.Popen(
                [sys.executable, site / "serve.py", str(self.port), str(self.other_port)],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        harness.wait_for("the site server", lambda: "serving" in self.server_log.read_text(),
                         timeout=10)


def machine_has_render_node():
    return bool(glob.glob("/dev/dri/renderD*"))


def processes_of(s):
    """pid -> command name of the program and everything it started (the engine's processes)."""
    table = harness._process_table()
    found = {}
    for pid in [s._app_pid, *harness._descendants(s._app_pid, table)]:
        try:
            found[pid] = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            pass
    return found


def llvmpipe_threads(pid):
    """How many of the process's threads are llvmpipe's."""
    count = 0
    for comm in Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            count += comm.read_text().startswith(LLVMPIPE_THREAD)
        except OSError:
            pass
    return count


def web_process(s):
    for pid, name in processes_of(s).items():
        if name.startswith("WebKitWebProces"):
            return pid
    raise Failure("no web process among the program's processes")


def web_process_environment(s):
    entries = Path(f"/proc/{web_process(s)}/environ").read_bytes().split(b"\0")
    return dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


def gl_threads(s):
    """llvmpipe's threads in the program's process and in its web process."""
    return llvmpipe_threads(s._app_pid), llvmpipe_threads(web_process(s))


def start_drawn(s, environment):
    """Starts the program with `environment` added and waits for the page's first picture."""
    s.env = {k: v for k, v in s.env.items() if k != "GSK_RENDERER"}
    s.env.update(environment)
    mark = len(s.reports())
    s.start()
    s.wait_report(lambda r: r.get("dibujada") == "1", mark, "the page's first picture")
    # Rendering is asynchronous after the frame callback: let the compositor catch up.
    time.sleep(1.0)


def screenshot(s, name):
    path = s.work / f"{name}.png"
    done = subprocess.run(["import", "-window", str(s.main_window), str(path)], env=s.env,
                          capture_output=True, text=True, timeout=20)
    check(done.returncode == 0 and path.exists(), f"import could not take {name}: {done.stderr}")
    if SHOTS:
        Path(SHOTS).mkdir(parents=True, exist_ok=True)
        shutil.copy(path, Path(SHOTS) / path.name)
    return path


def different_share(a, b, masked=None):
    """The share of pixels of two pictures that differ by more than FUZZ, with the rectangle
    `masked` painted out of both, or of that rectangle alone when `masked` is ("only", box)."""
    pictures = []
    for picture in (a, b):
        out = picture.with_name(picture.stem + "-compared.png")
        if masked is None:
            shutil.copy(picture, out)
        elif masked[0] == "only":
            x0, y0, x1, y1 = masked[1]
            subprocess.run(["convert", str(picture), "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}",
                            "+repage", str(out)], check=True, timeout=30)
        else:
            subprocess.run(["convert", str(picture), "-fill", "black", "-draw",
                            "rectangle {},{} {},{}".format(*masked), str(out)],
                           check=True, timeout=30)
        pictures.append(out)
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", FUZZ, *map(str, pictures),
                           "null:"], capture_output=True, text=True, timeout=30)
    # compare exits 1 when the pictures differ, 2 on trouble; the count is on stderr.
    check(done.returncode in (0, 1), f"compare failed: {done.stderr}")
    size = subprocess.run(["identify", "-format", "%w %h", str(pictures[0])], capture_output=True,
                          text=True, timeout=30, check=True).stdout.split()
    return float(done.stderr.split()[0]) / (int(size[0]) * int(size[1]))


def scroll_and_check(s, label):
    """PageDown then the wheel must each move the page down; the page reports scrollY."""
    positions = [0]
    for what, action in (("PageDown", ["key", "Page_Down"]), ("the wheel", ["click", "5"])):
        mark = len(s.reports())
        s._xdotool("mousemove", "--window", s.main_window, *REST, *action)
        report = s.wait_report(lambda r, low=positions[-1]: int(r.get("scroll", "-1")) > low,
                               mark, f"{what} to scroll the page ({label})", timeout=10)
        positions.append(int(report["scroll"]))
        ok(f"{label}: {what} scrolled the page to scrollY {positions[-1]}")


@scenario
def rendering_paths_draw_alike(s):
    software_expected = not machine_has_render_node()
    start_drawn(s, {})
    chosen = web_process_environment(s).get("GSK_RENDERER")
    if software_expected:
        check(chosen == "cairo",
              f"without a render node the engine's processes got GSK_RENDERER={chosen!r}")
        check(gl_threads(s) == (0, 0),
              f"without a GPU llvmpipe still runs (threads in the program and its web process: "
              f"{gl_threads(s)})")
        ok("no render node: the program and its web process draw without GL (no llvmpipe)")
    else:
        check(chosen is None, f"with a render node the program chose GSK_RENDERER={chosen!r}")
        ok("a render node: the program keeps the GL defaults")
    chosen_picture = screenshot(s, "chosen")
    scroll_and_check(s, "chosen path")
    s.finish()

    start_drawn(s, {"GSK_RENDERER": "gl"})
    check(web_process_environment(s).get("GSK_RENDERER") == "gl",
          "the user's GSK_RENDERER did not reach the engine unchanged")
    if software_expected:
        ui, web = gl_threads(s)
        check(ui > 0 and web > 0, f"with GSK_RENDERER=gl llvmpipe does not run in both processes"
              f" (threads: {ui}, {web}): the GL path was not taken")
        ok("GSK_RENDERER=gl: the user's choice is kept, both processes draw with GL (llvmpipe)")
    gl_picture = screenshot(s, "gl")
    scroll_and_check(s, "GL forced")

    share = different_share(chosen_picture, gl_picture, PERSPECTIVE_BOX)
    check(share <= MOST_DIFFERENT,
          f"{share:.2%} of the pixels differ by more than {FUZZ} between the two paths")
    ok(f"the two paths draw the page alike: {share:.3%} of the pixels differ by more than {FUZZ}"
       " (the perspective box left out)")
    if software_expected:
        # Both draw the box; only its foreshortening differs.
        box = different_share(chosen_picture, gl_picture, ("only", PERSPECTIVE_BOX))
        print(f"note: the perspective box: {box:.1%} of its pixels differ (drawn flattened without"
              " GL)", flush=True)


if __name__ == "__main__":
    sys.exit(harness.run_scenarios(SCENARIOS, __doc__, DrawingSession))
