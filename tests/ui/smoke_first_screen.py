#!/usr/bin/python3
"""Starts the real program with a fresh profile in the headless session and
finds its first screen through the accessibility tree."""
import os
import subprocess
import sys
import tempfile
import time

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("DISPLAY"):
    print("needs the headless session (scripts/session.sh)")
    sys.exit(1)

from dogtail import tree  # noqa: E402
from dogtail.config import config  # noqa: E402

config.searchCutoffCount = 20
config.defaultDelay = 0.2

program = sys.argv[1]
profile = tempfile.mkdtemp(prefix="velorin-smoke-")
env = dict(os.environ, XDG_CONFIG_HOME=profile, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
           QT_QUICK_BACKEND="software")
app = subprocess.Popen([program], env=env)
try:
    deadline = time.time() + 60
    found = None
    application = None
    while time.time() < deadline and found is None:
        try:
            desktop = tree.root
            for candidate in desktop.children:
                if candidate.name.lower() in ("velorin", os.path.basename(program)):
                    found = candidate.findChild(
                        lambda n: n.name == "Welcome to Velorin", retry=False, requireResult=False)
                    if found:
                        application = candidate
                        break
        except Exception as error:  # the bus may still be settling
            print("waiting:", error)
        if found is None:
            time.sleep(1)
    if found is None:
        print("first screen not found in the accessibility tree")
        sys.exit(1)
    print("found:", found.roleName, repr(found.name))
    # A fresh profile must not land in the signed-in shell.
    shell = application.findChild(lambda n: n.name == "Sections", retry=False, requireResult=False)
    if shell is not None:
        print("unexpected shell on a fresh profile")
        sys.exit(1)
finally:
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
