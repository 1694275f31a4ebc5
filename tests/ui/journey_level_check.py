#!/usr/bin/python3
"""A level check, end to end: the real server and the real program in the
headless session, driven through the accessibility tree and the keyboard. A
new learner opens the level check from the dashboard, says every benchmark
sentence into the session's pipe microphone (espeak-ng speech made now),
and ends on the result ring and the baseline line; "Done" goes back home.

    journey_level_check.py <velorin> <velorin-server>

With VELORIN_JOURNEY_SHOTS=<dir> a screenshot of each step lands there."""
import re

from journey import Failure, find, named, press, rawinput, run, shot, sign_up, \
    speak_into_microphone, the_application, wait_for

BASELINE = ("This is your baseline. Come back in a few weeks — same sentences, "
            "and the difference will be real proof.")


def journey(program, server_url, app_tmp):
    application = the_application(program)
    home = sign_up(application, server_url, "Grace Hopper", "grace@example.com")
    card = wait_for("the level check card", lambda: find(
        home, lambda n: n.name.startswith("Level Check.") and n.showing))
    press(card)

    page = wait_for("the level check", lambda: find(application, named("Level Check", "panel")))
    wait_for("the intro", lambda: find(page, named("Your beginner benchmark", None, True)))
    intro = wait_for("the intro text", lambda: find(
        page, lambda n: n.name.startswith("You'll say the same ") and n.showing))
    count = int(re.search(r"the same (\d+) sentences", intro.name).group(1))
    shot("03-level-check-intro")
    press(wait_for("the start button", lambda: find(page, named("Start the check", "push button"))))

    for index in range(1, count + 1):
        progress = "Sentence %d of %d" % (index, count)
        wait_for(progress, lambda: find(page, named(progress, None, True)))
        sentence = wait_for("the sentence", lambda: find(
            page, lambda n: n.roleName == "filler" and n.showing and n.name
            and n.name != progress)).name
        print("%s: %s" % (progress, sentence))
        wait_for("the microphone", lambda: find(page, named("Record", "push button", True)))
        rawinput.pressKey("space")
        wait_for("the recording to start",
                 lambda: find(page, named("Stop recording", "push button", True)))
        speak_into_microphone(sentence)
        if index == 1:
            shot("04-level-check-recording")
        rawinput.pressKey("space")

    ring = wait_for("the benchmark score", lambda: find(
        page, lambda n: n.roleName == "progress bar" and n.showing
        and n.name.startswith("Benchmark score: ")), 90)
    print("result:", ring.name)
    if not re.fullmatch(r"Benchmark score: \d{1,3}%", ring.name):
        raise Failure("unexpected score text %r" % ring.name)
    wait_for("the baseline line", lambda: find(page, named(BASELINE, None, True)))
    shot("05-level-check-result")
    rawinput.pressKey("Return")  # "Done"
    wait_for("the dashboard again", lambda: find(application, named("Home", "panel", True)))


run(journey)
