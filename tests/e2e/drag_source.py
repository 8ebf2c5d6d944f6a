#!/usr/bin/python3
"""A file manager's drag source, for the drop scenarios: a small GTK 4 window whose whole area
drags what a file manager offers for the files given.

Usage: drag_source.py KIND PATH...
KIND is "uri-list" (only text/uri-list, as an X11 file manager of GTK 3 offers it), "file-list"
(a GdkFileList, as a GTK 4 file manager offers it: GTK adds text/uri-list and the portal's
types) or "link" (each PATH an address, as text/uri-list and text, as a browser drags a link). Prints "ready" once its window is shown, "begun" when a drag starts, "action NAME" each time the drop target changes
what it would do with the drop, then "dropped" or "cancelled REASON" when the drag ends.
"""

import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GLib, GObject, Gtk  # noqa: E402

TITLE = "Origen del arrastre"


def say(line):
    print(line, flush=True)


def content(kind, paths):
    if kind == "link":
        uris, text = "".join(p + "\r\n" for p in paths).encode(), "\n".join(paths).encode()
        return Gdk.ContentProvider.new_union([
            Gdk.ContentProvider.new_for_bytes("text/uri-list", GLib.Bytes(uris)),
            Gdk.ContentProvider.new_for_bytes("text/plain;charset=utf-8", GLib.Bytes(text))])
    files = [Gio.File.new_for_path(path) for path in paths]
    if kind == "uri-list":
        uris = "".join(file.get_uri() + "\r\n" for file in files)
        return Gdk.ContentProvider.new_for_bytes("text/uri-list", GLib.Bytes(uris.encode()))
    if kind == "file-list":
        value = GObject.Value(Gdk.FileList, Gdk.FileList.new_from_list(files))
        return Gdk.ContentProvider.new_for_value(value)
    raise SystemExit(f"unknown kind {kind!r}")


def action_name(action):
    names = [name for flag, name in ((Gdk.DragAction.COPY, "copy"), (Gdk.DragAction.MOVE, "move"),
                                     (Gdk.DragAction.LINK, "link")) if action & flag]
    return "+".join(names) or "none"


def on_drag_begin(_source, drag):
    say("begun")
    drag.connect("notify::selected-action",
                 lambda d, _spec: say("action " + action_name(d.get_selected_action())))
    drag.connect("drop-performed", lambda _d: say("dropped"))
    drag.connect("cancel", lambda _d, reason: say(f"cancelled {reason.value_nick}"))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    kind, paths = sys.argv[1], sys.argv[2:]
    application = Gtk.Application(application_id=None, flags=Gio.ApplicationFlags.NON_UNIQUE)

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title=TITLE)
        window.set_default_size(200, 100)
        label = Gtk.Label(label="\n".join(paths))
        source = Gtk.DragSource(actions=Gdk.DragAction.COPY | Gdk.DragAction.MOVE |
                                Gdk.DragAction.LINK)
        source.set_content(content(kind, paths))
        source.connect("drag-begin", on_drag_begin)
        label.add_controller(source)
        window.set_child(label)
        window.connect("map", lambda _w: say("ready"))
        window.present()

    application.connect("activate", activate)
    application.run([sys.argv[0]])


if __name__ == "__main__":
    main()
