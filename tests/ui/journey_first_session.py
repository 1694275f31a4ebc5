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
import shutil
import subprocess
import sys
import tempfile
import time

for needed in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "VELORIN_TEST_MIC_FIFO"):
    if not os.environ.get(needed):
        print("needs the headless session (scripts/session.sh): %s is not set" % needed)
        sys.exit(1)

from dogtail import rawinput, tree  # noqa: E402
from dogtail.config import config  # noqa: E402

config.searchCutoffCount = 5
config.defaultDelay = 0.1
config.logDebugToStdOut = False
config.logDebugToFile = False

program, server_program = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="velorin-journey-")
shots = os.environ.get("VELORIN_JOURNEY_SHOTS")
processes = []


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=30):
    """Polls probe() until it returns something truthy; the accessibility
    tree follows the program's state with a delay."""
    deadline = time.time() + timeout
    last_error = None
    while time.time() < deadline:
        try:
            found = probe()
            if found:
                return found
        except Exception as error:  # nodes vanish while pages change
            last_error = error
        time.sleep(0.25)
    raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))


def find(root, predicate):
    return root.findChild(predicate, retry=False, requireResult=False)


def named(name, role=None, showing=None):
    def predicate(node):
        if node.name != name or (role and node.roleName != role):
            return False
        return showing is None or node.showing == showing
    return predicate


def press(node):
    node.doActionNamed("Press")


def type_into(node, text):
    node.grabFocus()
    time.sleep(0.2)
    rawinput.typeText(text)
    wait_for("%r typed" % text, lambda: node.queryText().getText(0, -1) == text, 10)


def shot(name):
    if shots:
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")],
                       check=False)


def start_server():
    server = subprocess.Popen(
        [server_program, "--port", "0", "--db", os.path.join(work, "velorin.sqlite")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    processes.append(server)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = server.stdout.readline()
        if not line:
            break
        match = re.search(r"listening on (http://\S+)/api", line)
        if match:
            # Keep draining the request log so the server never blocks on it.
            drain = subprocess.Popen(["cat"], stdin=server.stdout, stdout=subprocess.DEVNULL)
            processes.append(drain)
            return match.group(1)
    raise Failure("the server did not start")


def speak_into_microphone(sentence):
    """Synthesises the sentence and writes it, as the pipe source expects
    (16 kHz mono s16le), framed by silence."""
    wav = os.path.join(work, "say.wav")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "120", "-w", wav, sentence], check=True)
    pcm = subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed",
                          "-t", "raw", "-"], check=True, capture_output=True).stdout
    with open(os.environ["VELORIN_TEST_MIC_FIFO"], "wb") as fifo:
        fifo.write(bytes(16000) + pcm + bytes(16000))
    # The microphone delivers in real time; wait until it has all of it.
    time.sleep(len(pcm) / 32000 + 1.5)


def recordings(tmp):
    return [f for f in os.listdir(tmp) if re.fullmatch(r"velorin-\d+\.wav", f)]


def journey(app_tmp):
    application = wait_for("the program on the accessibility bus", lambda: next(
        (a for a in tree.root.children if a.name.lower() in ("velorin", os.path.basename(program))),
        None), 60)
    welcome = wait_for("the welcome page", lambda: find(application, named("Welcome to Velorin")))

    # Point the program at this test's server through its own dialog.
    press(welcome.child(name="Server", roleName="push button"))
    dialog = wait_for("the server dialog",
                      lambda: find(application, named("Connect to a server", "dialog")))
    type_into(dialog.child(roleName="text"), server_url)
    press(dialog.child(name="Save", roleName="push button"))
    wait_for("the connection notice",
             lambda: find(application, named("Connected to the server ✓", "alert")))

    type_into(welcome.child(name="Your name", roleName="text"), "Ada Lovelace")
    type_into(welcome.child(name="Email", roleName="text"), "ada@example.com")
    type_into(welcome.child(description="Password (6+ characters)", roleName="password text"),
              "correct horse")
    press(welcome.child(name="Beginner, Short everyday sentences"))
    shot("01-onboarding")
    press(welcome.child(name="Start speaking"))

    saved = wait_for("the recovery code dialog",
                     lambda: find(application, named("Save your recovery code", "dialog")))
    code = wait_for("the recovery code", lambda: find(
        saved, lambda n: re.fullmatch(r"[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}", n.name)))
    print("recovery code shown:", code.name)
    shot("02-recovery-code")
    press(saved.child(name="I saved it"))

    home = wait_for("the dashboard", lambda: find(application, named("Home", "panel", True)))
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
        page, lambda n: n.roleName == "filler" and n.showing and n.name.endswith(".")
        and n.name != "What to learn"))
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
        page, lambda n: n.roleName == "filler" and n.showing and n.name.endswith(".")
        and n.name not in (sentence, "What to learn")))
    wait_for("the recording to be deleted", lambda: not recordings(app_tmp), 10)

    rawinput.pressKey("Escape")
    home = wait_for("the dashboard again", lambda: find(application, named("Home", "panel", True)))
    wait_for("one sentence more today",
             lambda: find(home, named("Today's goal, 1 / 10 sentences")), 30)
    wait_for("the sentence count", lambda: find(home, named("1 sentences"))
             or find(home, named("1 sentence")))
    shot("08-dashboard-after")


try:
    server_url = start_server()
    profile = os.path.join(work, "config")
    app_tmp = os.path.join(work, "tmp")
    os.makedirs(app_tmp)
    env = dict(os.environ, XDG_CONFIG_HOME=profile, TMPDIR=app_tmp,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QUICK_BACKEND="software")
    app = subprocess.Popen([program], env=env)
    processes.append(app)
    journey(app_tmp)
    print("journey complete")
    status = 0
except Failure as failure:
    print("FAIL:", failure)
    shot("failure")
    status = 1
finally:
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
    shutil.rmtree(work, ignore_errors=True)
sys.exit(status)
