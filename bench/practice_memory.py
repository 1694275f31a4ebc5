#!/usr/bin/python3
"""Resident memory of the real program through a long practice: the real
server and the real `velorin` in the headless session, driven through the
accessibility tree as a learner would. One sentence is said into the pipe
microphone again and again ("Try again" after each result); the program's
VmRSS is printed after the first attempt, after 20 and after every 20 more.
With `conversation` instead, the learner types turn after turn in the coffee
shop, answered by a scripted language model endpoint.

    scripts/session.sh bench/practice_memory.py <velorin> <velorin-server> [attempts] \
        [conversation]

Prints figures; never judges."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
import journey  # noqa: E402
import scripted_model  # noqa: E402
from journey import find, named, press, rawinput, run, sign_up, speak_into_microphone, \
    the_application, type_into, wait_for  # noqa: E402

CONVERSATION = sys.argv[-1] == "conversation"
if CONVERSATION:
    sys.argv.pop()
ATTEMPTS = int(sys.argv.pop(3)) if len(sys.argv) > 3 else 60


def answer(messages):
    if scripted_model.is_opening(messages):
        return {"reply": "Hi there! What can I get you today?", "correction": "", "upgrade": ""}
    said = messages[-1]["content"]
    return {"reply": "Noted: " + said, "correction": said, "upgrade": "Could I get " + said}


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
    if CONVERSATION:
        return converse(application, home, velorin)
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


def converse(application, home, velorin):
    press(wait_for("the conversation card", lambda: find(
        home, lambda n: n.name.startswith("Conversation.") and n.showing)))
    press(wait_for("the coffee shop", lambda: find(application, named("Coffee shop", None, True))))
    wait_for("the opening line", lambda: find(
        application, lambda n: n.name.startswith("Partner: Hi there") and n.showing), 60)
    field = wait_for("the typing line", lambda: find(application, lambda n: n.roleName == "text"
                     and n.description == "Or type your answer and press Enter" and n.showing))
    print("before the first turn: %.1f MB" % resident_mb(velorin), flush=True)
    program_process = journey.processes[-1]
    for turn in range(1, ATTEMPTS + 1):
        if program_process.poll() is not None:
            raise journey.Failure("the program ended with %s" % program_process.returncode)
        said = "a coffee number %d" % turn
        type_into(field, said)
        rawinput.pressKey("Return")
        wait_for("the reply", lambda: find(application, named("Partner: Noted: " + said, None,
                                                               True)), 60)
        if turn == 1 or turn % 20 == 0:
            print("after %d turns: %.1f MB" % (turn, resident_mb(velorin)), flush=True)


run(practice, ("--llm-url", scripted_model.start(answer), "--llm-model", "scripted")
    if CONVERSATION else ())
