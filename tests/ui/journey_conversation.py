#!/usr/bin/python3
"""A conversation turn, end to end: the real server with a scripted language
model endpoint, the real program in the headless session, driven through the
accessibility tree. A new learner opens the conversation from the dashboard,
picks the coffee shop, hears the partner open, answers through the pipe
microphone, and sees the partner's reply and the correction under their own
message.

    journey_conversation.py <velorin> <velorin-server>

With VELORIN_JOURNEY_SHOTS=<dir> a screenshot of each step lands there."""
import scripted_model
from journey import Failure, find, named, press, run, shot, sign_up, speak_into_microphone, \
    the_application, wait_for
from scripted_model import conversation_chats

OPENING = "Hi there! What can I get you today?"
REPLY = "Coming right up. Anything to eat?"
CORRECTION = "I would like a coffee, please."
UPGRADE = "Could I get a coffee, please?"


def answer(messages):
    """The opening line while the learner has not spoken, else a reply with a
    correction and a more natural phrasing."""
    if scripted_model.is_opening(messages):
        return {"reply": OPENING, "correction": "", "upgrade": ""}
    return {"reply": REPLY, "correction": CORRECTION, "upgrade": UPGRADE}


MODEL_URL = scripted_model.start(answer)


def journey(program, server_url, app_tmp):
    application = the_application(program)
    home = sign_up(application, server_url, "Ada Lovelace", "ada@example.com")
    press(wait_for("the conversation card", lambda: find(
        home, lambda n: n.name.startswith("Conversation.") and n.showing)))

    # The page opened over the shell; the shell's own Conversation pane is hidden.
    scene = wait_for("the scene picker",
                     lambda: find(application, named("Coffee shop", None, True)))
    page = application
    shot("03-conversation-picker")
    press(scene)

    wait_for("the partner's opening line",
             lambda: find(page, named("Partner: " + OPENING, None, True)), 60)
    if not any("New York coffee shop" in c[0]["content"] for c in conversation_chats()):
        raise Failure("the scene's prompt did not reach the model: %r" % scripted_model.chats)
    press(wait_for("the microphone", lambda: find(page, named("Record", "push button", True))))
    wait_for("the recording to start",
             lambda: find(page, named("Stop recording", "push button", True)))
    speak_into_microphone("I want a coffee please")
    shot("04-conversation-recording")
    press(find(page, named("Stop recording", "push button", True)))

    mine = wait_for("the learner's message", lambda: find(
        page, lambda n: n.name.startswith("You: ") and n.showing), 90)
    print("heard:", mine.name)
    wait_for("the partner's reply", lambda: find(page, named("Partner: " + REPLY, None, True)), 60)
    wait_for("the correction", lambda: find(page, named("✏️ Correction: " + CORRECTION, None, True)))
    wait_for("the natural phrasing",
             lambda: find(page, named("✨ More natural: “%s”" % UPGRADE, None, True)))
    sent = conversation_chats()[-1]
    if sent[-1]["role"] != "user" or sent[-1]["content"] != mine.name[len("You: "):]:
        raise Failure("the learner's message was not the last one sent: %r" % sent[-1])
    if [m["role"] for m in sent[1:-1]] != ["assistant"]:
        raise Failure("the history was not the one opening line: %r" % sent)
    shot("05-conversation-corrected")


run(journey, ("--llm-url", MODEL_URL, "--llm-model", "scripted"))
