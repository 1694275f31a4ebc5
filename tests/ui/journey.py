"""What the end-to-end journeys share: the headless session's checks, the
real server on a free port, waiting on the accessibility tree, the pipe
microphone, and onboarding a new learner."""
import os
import re
import subprocess
import sys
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

shots = os.environ.get("VELORIN_JOURNEY_SHOTS")
processes = []
work = None  # set by run()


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


def start_server(server_program, extra_args=()):
    server = subprocess.Popen(
        [server_program, "--port", "0", "--db", os.path.join(work, "velorin.sqlite"),
         *extra_args],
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




def the_application(program):
    return wait_for("the program on the accessibility bus", lambda: next(
        (a for a in tree.root.children if a.name.lower() in ("velorin", os.path.basename(program))),
        None), 60)


def sign_up(application, server_url, name, email, level="Beginner, Short everyday sentences"):
    """Points the program at the server through its own dialog, registers a
    new learner and dismisses the recovery code; returns the dashboard."""
    welcome = wait_for("the welcome page", lambda: find(application, named("Welcome to Velorin")))
    press(welcome.child(name="Server", roleName="push button"))
    dialog = wait_for("the server dialog",
                      lambda: find(application, named("Connect to a server", "dialog")))
    type_into(dialog.child(roleName="text"), server_url)
    press(dialog.child(name="Save", roleName="push button"))
    wait_for("the connection notice",
             lambda: find(application, named("Connected to the server ✓", "alert")))

    type_into(welcome.child(name="Your name", roleName="text"), name)
    type_into(welcome.child(name="Email", roleName="text"), email)
    type_into(welcome.child(description="Password (6+ characters)", roleName="password text"),
              "correct horse")
    press(welcome.child(name=level))
    shot("01-onboarding")
    press(welcome.child(name="Start speaking"))

    saved = wait_for("the recovery code dialog",
                     lambda: find(application, named("Save your recovery code", "dialog")))
    code = wait_for("the recovery code", lambda: find(
        saved, lambda n: re.fullmatch(r"[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}", n.name)))
    print("recovery code shown:", code.name)
    shot("02-recovery-code")
    press(saved.child(name="I saved it"))
    return wait_for("the dashboard", lambda: find(application, named("Home", "panel", True)))


def run(journey, server_args=()):
    """Starts the real server (with `server_args` added to its command line)
    and the real program (fresh profile, private TMPDIR) and runs
    journey(program, server_url, app_tmp); exits with its outcome, having
    ended every process it started."""
    global work
    import shutil
    import tempfile
    program, server_program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="velorin-journey-")
    try:
        server_url = start_server(server_program, server_args)
        app_tmp = os.path.join(work, "tmp")
        os.makedirs(app_tmp)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), TMPDIR=app_tmp,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QUICK_BACKEND="software")
        processes.append(subprocess.Popen([program], env=env))
        journey(program, server_url, app_tmp)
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
