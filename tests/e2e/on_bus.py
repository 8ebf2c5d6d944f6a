#!/usr/bin/env python3
"""Starts services on the session bus it runs on, waits until each prints "ready", then
becomes PROGRAM (same process), so the services are there before the program's first call.

Usage: on_bus.py SERVICES_JSON PROGRAM [ARGUMENT...]   (SERVICES_JSON: a list of argv lists)
"""

import json
import os
import subprocess
import sys

services = json.loads(sys.argv[1])
for argv in services:
    started = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = started.stdout.readline().strip()
    if line != "ready":
        sys.exit(f"{argv[0]} did not start: {line!r}")
os.execv(sys.argv[2], sys.argv[2:])
