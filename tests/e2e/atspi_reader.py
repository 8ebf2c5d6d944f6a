#!/usr/bin/python3
"""Reads the program's windows over the accessibility bus as a screen reader does, and acts on
them the same way. Needs Debian's Python with gir1.2-atspi-2.0.

Usage: atspi_reader.py PID tree                 prints the visible nodes as JSON lines
       atspi_reader.py PID do ROLE NAME ACTION  performs ACTION on the visible node ROLE NAME
The bus is the one the session's accessibility launcher publishes on the display (AT_SPI_BUS).
"""

import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The interface getters are deprecated in newer releases, and Debian 12 has only those.
warnings.simplefilter("ignore", DeprecationWarning)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text is not None else None


def nodes(node, depth=0):
    """The visible nodes under `node` (a hidden bar's controls are not there for a reader).
    Visible, not showing: without a window manager GTK marks only the window as showing."""
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is None:
            continue
        states = child.get_state_set()
        if not states.contains(Atspi.StateType.VISIBLE):
            continue
        yield depth, child
        yield from nodes(child, depth + 1)


def action_names(action):
    # A menu's items can change under the reader: an item may count actions it no longer has.
    try:
        return [action.get_action_name(i) for i in range(action.get_n_actions())]
    except GLib.Error:
        return []


def describe(depth, node):
    states = node.get_state_set()
    action = node.get_action_iface()
    return {
        "depth": depth,
        "role": node.get_role_name(),
        "name": node.get_name(),
        "description": node.get_description(),
        "text": text_of(node),
        "states": sorted(Atspi.StateType(s).value_nick for s in states.get_states()),
        "actions": action_names(action) if action is not None else [],
    }


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if app is None:
        sys.exit(f"no application of process {pid} on the accessibility bus")
    if command == "tree":
        for depth, node in nodes(app):
            print(json.dumps(describe(depth, node), ensure_ascii=False))
        return
    role, name, wanted = sys.argv[3:6]
    for _, node in nodes(app):
        if node.get_role_name() == role and node.get_name() == name:
            action = node.get_action_iface()
            names = [action.get_action_name(i) for i in range(action.get_n_actions())] \
                if action is not None else []
            if wanted not in names:
                sys.exit(f"{role} {name!r} offers the actions {names}, not {wanted!r}")
            action.do_action(names.index(wanted))
            print("done")
            return
    sys.exit(f"no visible {role} named {name!r}")


if __name__ == "__main__":
    main()
