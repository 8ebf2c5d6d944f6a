"""Several files from one click: the runtime asks for the "download multiple files" permission
before the second. The service's own bursts are saved without a prompt, whatever the profile kept
from earlier runs; what other sites get is left to the runtime's prompt, the user's protection."""

import sys

from harness import Scenarios, main, setup, step
from scenarios_downloads import completed, download, expect_saved, set_clipboard

SCENARIOS = Scenarios()
PAGE_UP = "document_created"
SERVICE = "https://orvante.com"
OTHER_SITE = "https://anuncios.example"
BURST = [("Para la IA uno.txt", "b1", 300), ("Para la IA dos.txt", "b2", 400),
         ("Para la IA tres.txt", "b3", 500)]
# After the clipboard publication, due 1.5 s after the last file.
PUBLISHED_MS = 3000


def burst(files, **first):
    """The page's one click: the first download, then the others without a new gesture."""
    lines = []
    for number, (name, download_id, size) in enumerate(files):
        fields = dict(first) if number == 0 else {"automatic": True, "navigation": False}
        lines += [download(name, download_id, size, **fields), completed(download_id)]
    return lines


# What the profile and the runtime bring to the service's burst: a user who would block it, a
# Block kept from an earlier run (announced or not), and an older runtime whose arguments lack
# SavesInProfile and whose profile lacks SetPermissionState.
SERVICE_CASES = [
    ("prompt-would-block", [setup("permission_prompt", answer="block")]),
    ("block-kept", [setup("saved_permission", permission="MULTIPLE_AUTOMATIC_DOWNLOADS",
                          origin=SERVICE, state="deny")]),
    ("block-kept-announced", [setup("saved_permission", permission="MULTIPLE_AUTOMATIC_DOWNLOADS",
                                    origin=SERVICE, state="deny"),
                              setup("saved_permission_events", raised=True),
                              setup("permission_prompt", answer="block")]),
    ("older-runtime", [setup("permission_prompt", answer="block"),
                       setup("interfaces", permission_requested_args=1, profile=3)]),
]


@SCENARIOS
def service_burst_saved_without_prompt(s):
    names = [name for name, _, _ in BURST]
    for label, lines in SERVICE_CASES:
        for stale in s.downloads.iterdir():
            stale.unlink()
        out = s.run([
            *lines,
            *burst(BURST, after_event=PAGE_UP),
            step("close", delay_ms=PUBLISHED_MS),
        ], label=label)
        s.expect_equal(out.status, 0, f"{label}: exit status")
        for name, _, size in BURST:
            expect_saved(s, name, size)
        s.expect_equal([p.arguments for p in out.publications],
                       [set_clipboard([s.in_downloads(name) for name in names])],
                       f"{label}: clipboard publications")
        s.expect_equal(out.events("permission_prompt"), [], f"{label}: prompts shown")
        s.expect_equal(out.events("download_refused"), [], f"{label}: downloads refused")


@SCENARIOS
def other_site_burst_left_to_the_prompt(s):
    # An iframe of another site starts a burst in the service's page; the user blocks it. The
    # service's own burst afterwards is not affected.
    out = s.run([
        setup("permission_prompt", answer="block"),
        download("anuncio.pdf", "o1", 200, after_event=PAGE_UP),
        completed("o1"),
        download("anuncio2.pdf", "o2", 200, navigation=False, automatic=True, origin=OTHER_SITE),
        *burst(BURST[:2], delay_ms=200),
        step("close", delay_ms=PUBLISHED_MS),
    ])
    s.expect_equal(out.status, 0, "exit status")
    prompts = [(e.get("origin"), e.get("answer")) for e in out.events("permission_prompt")]
    s.expect_equal(prompts, [(OTHER_SITE, "block")], "prompts shown")
    s.expect(not (s.downloads / "anuncio2.pdf").exists(),
             "the other site's second file was saved though the user blocked it")
    for name, _, size in BURST[:2]:
        expect_saved(s, name, size)


if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
