"""Downloads over a bad network or a slow server: resumed as often as the connection comes back,
never cut by the silence bounds while bytes come, and nothing left behind when given up. The
`clock` step runs the program's clock fast, so bounds of minutes pass in a moment."""

import sys

from harness import Scenarios, main, setup, step
from scenarios_downloads import (RESUME_ATTEMPTS, clock, completed, download, expect_never_run,
                                 expect_no_partials, expect_program_saved, expect_saved,
                                 recording_program)
from scenarios_progress import run_recorded, shown

SCENARIOS = Scenarios()


def drop(download_id, reason="NETWORK_FAILED", **fields):
    return step("download_state", id=download_id, state="interrupted", reason=reason, **fields)


def progress(download_id, size, **fields):
    return step("download_progress", id=download_id, bytes=size, **fields)


def opened(out, s, name):
    target = s.in_downloads(name)
    return len([r for r in out.records if r.arguments == [target]])


@SCENARIOS
def flaky_connection_resumed_at_every_drop(s):
    """A long download that drops more times than the program's tries, and comes back each
    time at the first Resume: each recovery earns the next drop its own tries."""
    drops = RESUME_ATTEMPTS + 2
    lines = [clock(20), download("inestable.pdf", "flaky", 1000 * (drops + 2)),
             progress("flaky", 1000)]
    for k in range(1, drops + 1):
        lines += [drop("flaky"),
                  progress("flaky", 1000 * (k + 1), wait_for={"method": "Resume", "count": k})]
    out = s.run(lines + [completed("flaky"), step("close")])
    s.expect_equal(out.status, 0, "exit status")
    expect_saved(s, "inestable.pdf", 1000 * (drops + 2))
    expect_no_partials(s)
    s.expect_equal(len(out.calls("Resume")), drops, "Resume calls, one per drop")
    s.expect_equal(out.calls("Cancel"), [], "downloads cancelled")
    s.expect_equal(opened(out, s, "inestable.pdf"), 1, "times inestable.pdf was opened")


def steady(download_id, start, end, every_ms, chunk):
    """Bytes every `every_ms` of the program's clock, from `start` bytes to `end`."""
    return [progress(download_id, size, delay_ms=every_ms)
            for size in range(start + chunk, end + 1, chunk)]


@SCENARIOS
def long_downloads_outlast_the_silence_bounds(s):
    """A server that pauses for a minute, a download that runs for minutes and an installer that
    runs on long after its security check: each is the user's file, whole."""
    installer = "instalador.exe"
    lines = [
        clock(100),
        # Silent for half the longest silence allowed.
        download("pausa.pdf", "pause", 3000),
        progress("pause", 1000),
        progress("pause", 2000, delay_ms=60_000),
        completed("pause"),
        # 150 s of bytes every 10 s, past the longest silence.
        download("larga.pdf", "long", 16_000),
        progress("long", 1000),
        *steady("long", 1000, 16_000, 10_000, 1000),
        completed("long"),
        # After the check of a dangerous type the bound is 10 s: 30 s of bytes every 2 s.
        # Slower, so that a step's delay stays well apart from the bound on a busy machine.
        step("clock", rate=20),
        recording_program(s, installer, "setup", security_check="passes"),
        progress("setup", 100),
        *steady("setup", 100, 1600, 2_000, 100),
        completed("setup"),
        step("close"),
    ]
    out = s.run(lines)
    s.expect_equal(out.status, 0, "exit status")
    s.expect_equal(out.calls("Cancel"), [], "downloads cancelled")
    expect_saved(s, "pausa.pdf", 3000)
    expect_saved(s, "larga.pdf", 16_000)
    expect_program_saved(s, installer)
    expect_never_run(s, out, installer)
    expect_no_partials(s)
    s.expect_equal(sorted(out.openings), [s.in_downloads("larga.pdf"), s.in_downloads("pausa.pdf")],
                   "files opened")


# What a runtime leaves of a download ended by Cancel: its documentation says nothing.
CANCEL_RUNTIMES = ["removed", "kept"]


@SCENARIOS
def given_up_downloads_leave_nothing(s):
    """Given up, by either bound or behind a warning that cannot show: nothing of the download
    stays in Downloads, whatever the runtime leaves, and the taskbar shows the failure."""
    given_up = ["caida.pdf", "muda.pdf", "aviso.exe"]
    for partial in CANCEL_RUNTIMES:
        out, records = run_recorded(s, [
            setup("cancel", partial=partial),
            clock(100),
            # Never back: every Resume is interrupted again.
            download(given_up[0], "gone", 5000),
            progress("gone", 2000),
            drop("gone", "NETWORK_DISCONNECTED", on_resume="interrupted"),
            # Silent past the longest silence allowed.
            download(given_up[1], "mute", 5000),
            progress("mute", 1000),
            # Held by the security check's warning, which cannot show.
            download(given_up[2], "held", 800, security_check="warns"),
            step("close", wait_for={"method": "Cancel", "count": len(given_up)}),
        ], f"partial-{partial}")
        s.expect_equal(out.status, 0, f"{partial}: exit status")
        s.expect_equal(sorted(p.name for p in s.downloads.iterdir()), [],
                       f"{partial}: files in Downloads")
        s.expect_equal(out.openings, [], f"{partial}: files opened")
        states = [call[1] for call in shown(records) if call[0] == "state"]
        s.expect("ERROR" in states, f"{partial}: the taskbar never showed the failure: {states}")


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
