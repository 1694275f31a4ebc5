#!/usr/bin/python3
"""A daily reminder, end to end: the real server and the real program in the
headless session, driven through the accessibility tree and the keyboard. A
new learner opens the notification settings, sets the daily practice time to
two minutes from now on the time picker, and the reminder reaches the
session's notification server (a small one of ours that logs every Notify).

    journey_reminder.py <velorin> <velorin-server>

With VELORIN_JOURNEY_SHOTS=<dir> a screenshot of each step lands there."""
import datetime
import json
import os
import re
import subprocess

import journey
from journey import Failure, find, named, press, rawinput, run, shot, sign_up, \
    the_application, wait_for

TITLE = "Time to speak English!"


def start_notification_server(log):
    server = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_server.py"),
         log], stdout=subprocess.PIPE, text=True)
    journey.processes.append(server)
    if server.stdout.readline().strip() != "ready":
        raise Failure("the notification server could not own its name")


def turn_to(wheel, wanted):
    """Presses Down on the focused tumbler until its accessible name ends in
    `wanted` (a full turn at most)."""
    for _ in range(61):
        if wheel.name.endswith(" " + wanted):
            return
        rawinput.pressKey("Down")
        wait_for("the tumbler to turn", lambda: wheel.name, 5)
    raise Failure("%s never showed %s" % (wheel.name, wanted))


def received(log):
    if not os.path.exists(log):
        return []
    with open(log) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def journey_steps(program, server_url, app_tmp):
    log = os.path.join(app_tmp, "..", "notifications.jsonl")
    start_notification_server(log)
    application = the_application(program)
    home = sign_up(application, server_url, "Ada Lovelace", "ada@example.com")
    print("signed up:", home.name)
    press(wait_for("the Notifications section", lambda: find(
        application, named("Notifications", None, True))))
    page = wait_for("the notification settings",
                    lambda: find(application, named("Notifications", "panel", True)))
    time_button = wait_for("the daily practice time", lambda: find(
        page, lambda n: n.name.startswith("Daily practice time, ") and n.showing))
    print("before:", time_button.name)
    shot("03-notifications")

    # Two whole minutes ahead at least a minute away: the reminder is due soon
    # but never in the past by the time OK is pressed.
    at = (datetime.datetime.now() + datetime.timedelta(seconds=120)).replace(second=0,
                                                                              microsecond=0)
    press(time_button)
    dialog = wait_for("the time picker", lambda: find(application, named("Daily practice time",
                                                                         "dialog")))
    hours = wait_for("the hours", lambda: find(dialog, lambda n: n.name.startswith("Hours ")))
    minutes = find(dialog, lambda n: n.name.startswith("Minutes "))
    half = find(dialog, lambda n: n.name.startswith("AM or PM ") and n.showing)
    twelve_hour = half is not None
    hour_text = str((at.hour % 12) or 12) if twelve_hour else "%02d" % at.hour
    turn_to(hours, hour_text)
    rawinput.pressKey("Tab")
    turn_to(minutes, "%02d" % at.minute)
    if twelve_hour:
        rawinput.pressKey("Tab")
        turn_to(half, "PM" if at.hour >= 12 else "AM")
    shot("04-time-picker")
    rawinput.pressKey("Return")

    shown = wait_for("the new time on the row", lambda: find(
        page, lambda n: n.name.startswith("Daily practice time, ")
        and re.search(r"\b%s:%02d\b" % (hour_text, at.minute), n.name)))
    print("after:", shown.name)
    switch = wait_for("the daily practice switch", lambda: find(
        page, lambda n: n.name == "Daily practice" and n.roleName != "label" and n.showing))
    if not switch.checked:
        raise Failure("the daily reminder did not switch on (%s)" % switch.roleName)
    print("switch:", switch.roleName, "checked")
    shot("05-reminder-set")

    wait_seconds = (at - datetime.datetime.now()).total_seconds() + 60
    print("waiting %.0f s for the reminder due at %s" % (wait_seconds, at.strftime("%H:%M")))
    notes = wait_for("the reminder at the notification server", lambda: [
        n for n in received(log) if n["summary"] == TITLE], wait_seconds)
    print("notification received:", notes[0])


run(journey_steps)
