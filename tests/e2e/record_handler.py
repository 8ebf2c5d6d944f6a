#!/usr/bin/env python3
"""A fake default application: appends what it was given to a log, one JSON object a line.

Usage: record_handler.py LOG NAME ARGUMENT
For a file it also records the file's size at that moment, to show whether it was complete.
"""

import json
import os
import sys
import urllib.parse


def main():
    log, name, argument = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None
    path = None
    if argument and argument.startswith("file://"):
        path = urllib.parse.unquote(urllib.parse.urlsplit(argument).path)
    elif argument and argument.startswith("/"):
        path = argument
    try:
        size = os.path.getsize(path) if path else None
    except OSError:
        size = None
    line = json.dumps({"handler": name, "argument": argument, "path": path, "size": size})
    # One write of a short line with O_APPEND: calls that overlap do not mix their lines.
    with open(log, "a") as out:
        out.write(line + "\n")


if __name__ == "__main__":
    main()
