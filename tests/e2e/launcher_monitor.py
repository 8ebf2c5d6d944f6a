#!/usr/bin/env python3
"""Records the launcher-entry signals on the session bus it runs on: every
com.canonical.Unity.LauncherEntry.Update, as one JSON line in LOG with its sender, path, time,
application and properties. Prints "ready" once it is watching the bus.

Usage: launcher_monitor.py LOG
"""

import json
import re
import subprocess
import sys

HEADER = re.compile(r"^signal time=(?P<time>[0-9.]+) sender=(?P<sender>\S+) .*"
                    r"path=(?P<path>[^;]+); interface=(?P<interface>[^;]+); member=(?P<member>\S+)")
STRING = re.compile(r'^\s+string "(?P<text>.*)"$')
VALUE = re.compile(r"^\s+variant\s+(?P<type>\w+) (?P<value>.+)$")


def value_of(kind, text):
    if kind == "double":
        return float(text)
    if kind == "boolean":
        return text == "true"
    if kind == "string":
        return text.strip('"')
    return text


def main():
    log = open(sys.argv[1], "a", encoding="utf-8")
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session", "type=signal,interface=com.canonical.Unity.LauncherEntry"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    record, key = None, None
    for line in monitor.stdout:
        line = line.rstrip("\n")
        header = HEADER.match(line)
        if header:
            if header["member"] == "NameLost":  # it has become a monitor of the bus
                print("ready", flush=True)
            record, key = None, None
            if header["member"] == "Update":
                record = {"time": float(header["time"]), "sender": header["sender"],
                          "path": header["path"], "app": None, "properties": {}}
            continue
        if record is None:
            continue
        text = STRING.match(line)
        value = VALUE.match(line)
        if text and record["app"] is None:
            record["app"] = text["text"]
        elif text:
            key = text["text"]
        elif key is not None and value:
            record["properties"][key] = value_of(value["type"], value["value"])
            key = None
        elif line == "   ]":  # the end of the properties: the signal is complete
            log.write(json.dumps(record) + "\n")
            log.flush()
            record = None
    return monitor.wait()


if __name__ == "__main__":
    sys.exit(main())
