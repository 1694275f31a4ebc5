#!/usr/bin/python3
"""A new learner's first session, end to end: the real server and the real
program in the headless session, driven through the accessibility tree. The
learner registers, opens a topic, says the sentence into the microphone
(speech synthesised now and fed into the session's pipe microphone), gets a
result card, moves on, leaves, and the dashboard counts one more sentence.

    journey_first_session.py <velorin> <velorin-server>

With VELORIN_JOURNEY_SHOTS=<dir> a screenshot of each step lands there."""
import os
import re

from journey import Failure, find, named, press, rawinput, run, shot, sign_up, \
    speak_into_microphone, the_application, wait_for


def recordings(tmp):
    return [f for f in os.listdir(tmp) if re.fullmatch(r"velorin-\d+\.wav", f)]


def is_sentence(node):
    # Built-in sentences include questions and exclamations.
    return node.roleName == "filler" and node.showing and node.name[-1:] in ".?!"


def journey(program, server_url, app_tmp):
    application = the_application(program)
    home = sign_up(application, server_url, "Ada Lovelace", "ada@example.com")
    wait_for("the greeting", lambda: find(home, named("Hello, Ada 👋", "heading")))
    wait_for("an empty daily goal",
             lambda: find(home, named("Today's goal, 0 / 10 sentences")))
    shot("03-dashboard")

    topic = wait_for("the first topic", lambda: find(
        home, lambda n: n.roleName == "filler" and n.name.startswith("Daily Life.")))
    press(topic)
    sheet = wait_for("the style sheet",
                     lambda: find(application, named("How do you want to sound?", None, True)))
    friendly = wait_for("the friendly style", lambda: find(
        sheet, lambda n: n.name.startswith("Friendly,") and n.showing))
    shot("04-style-sheet")
    press(friendly)

    page = wait_for("the practice page", lambda: find(application, named("Daily Life", "panel")))
    card = wait_for("the first sentence", lambda: find(
        page, lambda n: is_sentence(n) and n.name != "What to learn"))
    sentence = card.name
    print("sentence:", sentence)
    shot("05-ready")

    # The keyboard drives the page: Space starts and stops the microphone.
    wait_for("the microphone", lambda: find(page, named("Record", "push button", True)))
    rawinput.pressKey("space")
    wait_for("the recording to start",
             lambda: find(page, named("Stop recording", "push button", True)))
    speak_into_microphone(sentence)
    shot("06-listening")
    rawinput.pressKey("space")

    accuracy = wait_for("the result card", lambda: find(
        page, lambda n: n.roleName == "progress bar" and n.showing
        and n.name.startswith("Accuracy: ")), 60)
    print("result:", accuracy.name)
    if not re.fullmatch(r"Accuracy: \d{1,3}%", accuracy.name):
        raise Failure("unexpected accuracy text %r" % accuracy.name)
    wait_for("hear yourself", lambda: find(page, named("Hear yourself", "push button", True)))
    shot("07-result")
    if len(recordings(app_tmp)) != 1:
        raise Failure("expected the attempt's recording to be kept while the result shows, "
                      "found %r" % recordings(app_tmp))

    wait_for("next", lambda: find(page, named("Next", "push button")))
    rawinput.pressKey("Return")
    wait_for("the second sentence", lambda: find(
        page, lambda n: is_sentence(n) and n.name not in (sentence, "What to learn")))
    wait_for("the recording to be deleted", lambda: not recordings(app_tmp), 10)

    rawinput.pressKey("Escape")
    home = wait_for("the dashboard again", lambda: find(application, named("Home", "panel", True)))
    wait_for("one sentence more today",
             lambda: find(home, named("Today's goal, 1 / 10 sentences")), 30)
    wait_for("the sentence count", lambda: find(home, named("1 sentences"))
             or find(home, named("1 sentence")))
    shot("08-dashboard-after")



run(journey)
