#!/usr/bin/python3
"""Resident memory of the real program through a long practice: the real
server and the real `velorin` in the headless session, driven through the
accessibility tree as a learner would. One sentence is said into the pipe
microphone again and again ("Try again" after each result); the program's
VmRSS is printed after the first attempt, after 20 and after every 20 more.

    scripts/session.sh bench/practice_memory.py <velorin> <velorin-server> [attempts]

Prints figures; never judges."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import journey  # noqa: E402
from journey import find, named, press, rawinput, run, sign_up, speak_into_microphone, \
    the_application, wait_for  # noqa: E402

ATTEMPTS = int(sys.argv.pop(3)) if len(sys.argv) > 3 else 60


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def practice(program, server_url, app_tmp):
    velorin = journey.processes[-1].pid
    application = the_application(program)
    home = sign_up(application, server_url, "Memory Bench", "memory@example.com")
    press(wait_for("the first topic", lambda: find(
        home, lambda n: n.roleName == "filler" and n.name.startswith("Daily Life."))))
    sheet = wait_for("the style sheet",
                     lambda: find(application, named("How do you want to sound?", None, True)))
    press(wait_for("the friendly style", lambda: find(
        sheet, lambda n: n.name.startswith("Friendly,") and n.showing)))
    page = wait_for("the practice page", lambda: find(application, named("Daily Life", "panel")))
    sentence = wait_for("the sentence", lambda: find(
        page, lambda n: n.roleName == "filler" and n.showing and n.name.endswith(".")
        and n.name != "What to learn")).name
    print("sentence:", sentence, flush=True)
    print("before the first attempt: %.1f MB" % resident_mb(velorin), flush=True)
    for attempt in range(1, ATTEMPTS + 1):
        wait_for("the microphone", lambda: find(page, named("Record", "push button", True)))
        rawinput.pressKey("space")
        wait_for("the recording", lambda: find(page, named("Stop recording", "push button", True)))
        speak_into_microphone(sentence)
        rawinput.pressKey("space")
        wait_for("the result", lambda: find(
            page, lambda n: n.roleName == "progress bar" and n.showing
            and n.name.startswith("Accuracy: ")), 60)
        if attempt == 1 or attempt % 20 == 0:
            print("after %d attempts: %.1f MB" % (attempt, resident_mb(velorin)), flush=True)
        press(wait_for("try again", lambda: find(page, named("Try again", "push button", True))))


run(practice)
