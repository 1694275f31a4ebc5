#!/usr/bin/python3
"""How well velorin-server hears how a sentence was said.

Starts velorin-server twice on fresh databases, once as it is and once with
VELORIN_PROSODY=off, signs a learner up on each and reads sentences to them
with espeak-ng voices made here and now (through libespeak-ng, so that the
voice's own word events are known), saying each one in known ways:

  - contour: a yes/no question and a statement read with "?" (the voice
    rises) and with "." (it falls), always sent with the sentence as written;
  - flat: the same readings with the voice's pitch range set to 0;
  - stress: a word of two or more syllables read from its own phonemes with
    the primary stress moved to another syllable, and read as written;
  - pauses: an SSML <break> of 300 or 450 ms planted inside a phrase (after
    an article or a preposition), and the correct reading, whose word starts
    are compared with the voice's word events.

Voices and sentences are split: the tuning set (which the server's
thresholds were set on) and a held-out set (other voices, rates and
sentences), reported apart. Prints, per set:
  - contour judged right; a wrong contour flagged; a right one flagged;
  - stress moved flagged on the right word; correct readings with any stress
    flag;
  - planted pauses found (on the right word, in a phrase); word starts
    against the voice's events (median and p90 of the difference);
  - flat readings flagged, lively ones flagged;
  - the time a transcription takes (Server-Timing) with prosody and without,
    p50 each and the difference, one upload at a time, alternating servers.

    bench/prosody_bench.py [--server build/bin/velorin-server] [--json out.json]
        [--sets tuning,held-out] [--voices 3] [--verbose]

One upload at a time; the whole run is about 900 uploads (some 40 minutes on a
loaded two-core machine). --verbose prints every reading with its verdict.
"""
import argparse
import array
import ctypes
import io
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recognition_bench import Server  # noqa: E402

SETS = {
    "tuning": {
        "voices": [("en-us", 160), ("en-us+f3", 160), ("en-gb", 150)],
        "questions": ["Is it raining outside?", "Do you like green tea?",
                      "Can you help me with this?", "Are you ready to go?",
                      "Did she call you yesterday?", "Have you seen my keys?"],
        "statements": ["It is raining outside.", "You like green tea.",
                       "She called you yesterday.", "We are ready to go."],
        "stress": [("I saw the photograph today.", "photograph"),
                   ("She bought a banana for lunch.", "banana"),
                   ("My computer is very slow.", "computer"),
                   ("The hotel was near the beach.", "hotel"),
                   ("This is an important meeting.", "important"),
                   ("We met an elephant at the zoo.", "elephant")],
        "pauses": ["I would like a cup of tea.", "She put the book on the table.",
                   "We walked to the station together.", "He gave me a small present."],
    },
    "held-out": {
        "voices": [("en-gb-x-rp", 175), ("en-029", 150), ("en-us+f2", 190)],
        "questions": ["Will they arrive before dinner?", "Is the museum open today?",
                      "Does he work at the hospital?", "Could you open the window?"],
        "statements": ["They will arrive before dinner.", "The museum is open today.",
                       "He works at the hospital."],
        "stress": [("We planned a holiday in June.", "holiday"),
                   ("He cooked a potato for dinner.", "potato"),
                   ("I forgot my umbrella again.", "umbrella"),
                   ("The museum opens at ten.", "museum"),
                   ("It was a lovely afternoon.", "afternoon")],
        "pauses": ["They sat in the garden all day.", "I left my phone in the car.",
                   "She wrote a letter to her friend."],
    },
}

ARTICLES = {"a", "an", "the", "my", "her", "his", "your"}
PREPOSITIONS = {"in", "on", "at", "to", "of", "for", "with"}

# espeak-ng's vowel names, longest first (as the server's letter-to-sound
# table reads them).
VOWELS = ["aI@", "aI3", "aU@", "aU3", "i@3", "aa", "aI", "aU", "eI", "oU", "OI", "e@", "i@", "U@",
          "A@", "o@", "O@", "A:", "O:", "3:", "i:", "u:", "a#", "I#", "I2", "@L", "@2", "@5",
          "@", "3", "a", "0", "E", "I", "i", "U", "u", "V", "e", "o", "A", "O"]


class Espeak:
    """libespeak-ng, synchronous: samples at its own rate and word events."""

    class Event(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                    ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                    ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                    ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]

    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                                    ctypes.POINTER(Espeak.Event))
        self.rate = self.lib.espeak_Initialize(2, 0, None, 0x8000)  # synchronous
        self.samples = array.array("h")
        self.words = []

        def collect(wav, n, events):
            if wav and n > 0:
                self.samples.extend(wav[:n])
            i = 0
            while events[i].type != 0:
                if events[i].type == 1:  # a word
                    self.words.append((events[i].text_position - 1, events[i].audio_position))
                i += 1
            return 0
        self.callback = callback(collect)
        self.lib.espeak_SetSynthCallback(self.callback)
        self.lib.espeak_TextToPhonemes.restype = ctypes.c_char_p

    def names(self, word):
        self.lib.espeak_SetVoiceByName(b"en-us")
        text = ctypes.c_char_p(word.encode())
        ptr = ctypes.pointer(text)
        return self.lib.espeak_TextToPhonemes(ptr, 1, 0).decode().strip()

    def say(self, text, voice, rate, pitch_range=50, ssml=False):
        """16 kHz samples and each word's start (ms) by its character position."""
        self.lib.espeak_SetVoiceByName(voice.encode())
        self.lib.espeak_SetParameter(1, rate, 0)           # espeakRATE
        self.lib.espeak_SetParameter(4, pitch_range, 0)    # espeakRANGE
        del self.samples[:]
        self.words = []
        data = text.encode()
        flags = 1 | 0x100 | (0x10 if ssml else 0)  # UTF-8, [[phonemes]], SSML
        self.lib.espeak_Synth(data, len(data) + 1, 0, 1, 0, flags, None, None)
        self.lib.espeak_Synchronize()
        raw = io.BytesIO()
        with wave.open(raw, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(self.rate)
            w.writeframes(self.samples.tobytes())
        # Half a second of room either side, as a microphone has.
        out = subprocess.run(["sox", "-t", "wav", "-", "-t", "wav", "-r", "16000", "-c", "1",
                              "-b", "16", "-", "pad", "0.5", "0.5"], input=raw.getvalue(),
                             capture_output=True, check=True).stdout
        return out, [(pos, ms + 500) for pos, ms in self.words]


def syllables(names):
    """Positions in `names` where each vowel starts."""
    out, at = [], 0
    while at < len(names):
        for v in VOWELS:
            if names.startswith(v, at):
                out.append(at)
                at += len(v)
                break
        else:
            at += 1
    return out


def moved_stress(names):
    """(syllable, names) with the primary stress moved to each other syllable."""
    if names.count("'") != 1:
        return []
    mark = names.index("'")
    plain = names.replace("'", "")
    starts = syllables(plain)
    stressed = next((i for i, s in enumerate(starts) if s >= mark), None)
    out = []
    for i, s in enumerate(starts):
        if i == stressed:
            continue
        # A secondary mark on the new syllable gives way to the primary.
        before = plain[:s]
        if before.endswith(","):
            before = before[:-1]
        out.append((i, before + "'" + plain[s:]))
    return out


def word_index(text, position):
    """The index of the white-space token of `text` holding character `position`."""
    for i, m in enumerate(re.finditer(r"\S+", text)):
        if m.start() <= position < m.end():
            return i
    return -1


def pct(part, whole):
    return round(100.0 * part / whole, 1) if whole else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default="build/bin/velorin-server")
    ap.add_argument("--sets", default="tuning,held-out")
    ap.add_argument("--json")
    ap.add_argument("--voices", type=int, default=3,
                    help="voices per set (fewer for a quicker, rougher run)")
    ap.add_argument("--verbose", action="store_true", help="every reading and its verdict")
    args = ap.parse_args()
    speaker = Espeak()
    work = tempfile.mkdtemp(prefix="prosody-bench-")
    os.makedirs(os.path.join(work, "on"))
    os.makedirs(os.path.join(work, "off"))
    on = Server(args.server, os.path.join(work, "on"))
    off = Server(args.server, os.path.join(work, "off"), env={"VELORIN_PROSODY": "off"})
    tokens = {}
    for label, server in (("on", on), ("off", off)):
        reg = server.call("POST", "/auth/register",
                          {"email": "bench@example.org", "password": "bench-password-1",
                           "name": "Bench", "level": "intermediate"})
        tokens[label] = reg["token"]
    times = {"on": [], "off": []}

    def send(wav, target, timed=False):
        reply, ms = on.transcribe(wav, tokens["on"], target)
        if timed:
            times["on"].append(ms)
            _, ms_off = off.transcribe(wav, tokens["off"], target)
            times["off"].append(ms_off)
        return reply.get("prosody") or {}

    def log(*what):
        if args.verbose:
            print(*what, file=sys.stderr)

    summary = {}
    try:
        for set_name in args.sets.split(","):
            spec = SETS[set_name]
            m = {k: 0 for k in ["contour_n", "contour_right", "wrong_n", "wrong_flagged",
                                "right_n", "right_flagged", "unjudged", "flat_n",
                                "flat_flagged", "lively_n", "lively_flagged", "stress_n",
                                "stress_found", "stress_clean_n", "stress_clean_flagged",
                                "pause_n", "pause_found"]}
            boundary = []
            for n_voice, (voice, rate) in enumerate(spec["voices"][:args.voices]):
                # Contour and flatness.
                for written in spec["questions"] + spec["statements"]:
                    for said_as in ("?", "."):
                        said = written[:-1] + said_as
                        heard_should = "rise" if said_as == "?" else "fall"
                        wav, _ = speaker.say(said, voice, rate)
                        # Timed beside the server without prosody on the first
                        # voice of each set (enough readings for a median).
                        p = send(wav, written, timed=n_voice == 0)
                        contour = p.get("contour") or {}
                        m["contour_n"] += 1
                        if not p.get("judged"):
                            m["unjudged"] += 1
                        m["contour_right"] += contour.get("heard") == heard_should
                        matched = said_as == written[-1]
                        key = "right" if matched else "wrong"
                        m[key + "_n"] += 1
                        m[key + "_flagged"] += contour.get("ok") is False
                        m["lively_n"] += 1
                        m["lively_flagged"] += bool((p.get("flat") or {}).get("flat"))
                        log(set_name, voice, said, "->", contour.get("heard"), contour.get("ok"),
                            (p.get("flat") or {}).get("rangeSt"), p.get("reason", ""))
                        wav, _ = speaker.say(said, voice, rate, pitch_range=0)
                        p = send(wav, written)
                        m["flat_n"] += 1
                        m["flat_flagged"] += bool((p.get("flat") or {}).get("flat"))
                        log("   flat ->", (p.get("flat") or {}).get("rangeSt"))
                # Lexical stress.
                for sentence, word in spec["stress"]:
                    tokens_ = sentence.split()
                    index = next(i for i, t in enumerate(tokens_) if t.strip(".,?!") == word)
                    wav, _ = speaker.say(sentence, voice, rate)
                    p = send(wav, sentence)
                    m["stress_clean_n"] += 1
                    m["stress_clean_flagged"] += bool(p.get("stressSlips"))
                    log(set_name, voice, sentence, "slips", p.get("stressSlips"))
                    names = speaker.names(word)
                    for syllable, moved in moved_stress(names):
                        said = " ".join(tokens_[:index] + ["[[" + moved + "]]"] +
                                        tokens_[index + 1:])
                        if tokens_[index][-1] in ".,?!":
                            said += tokens_[index][-1]
                        wav, _ = speaker.say(said, voice, rate)
                        p = send(wav, sentence)
                        m["stress_n"] += 1
                        slips = p.get("stressSlips") or []
                        m["stress_found"] += any(s["index"] == index for s in slips)
                        log("   moved", moved, "->", slips)
                # Pauses and word boundaries.
                for sentence in spec["pauses"]:
                    tokens_ = sentence.split()
                    wav, events = speaker.say(sentence, voice, rate)
                    p = send(wav, sentence)
                    starts = {w["index"]: w["startMs"] for w in p.get("words") or []}
                    for position, ms in events:
                        i = word_index(sentence, position)
                        if i in starts:
                            boundary.append(abs(starts[i] - ms))
                    for i, t in enumerate(tokens_[:-1]):
                        if t.lower() not in ARTICLES | PREPOSITIONS:
                            continue
                        for ms in (300, 450):
                            said = " ".join(tokens_[:i + 1]) + f' <break time="{ms}ms"/> ' + \
                                " ".join(tokens_[i + 1:])
                            wav, _ = speaker.say("<speak>" + said + "</speak>", voice, rate,
                                                 ssml=True)
                            p = send(wav, sentence)
                            m["pause_n"] += 1
                            hit = [x for x in p.get("pauses") or []
                                   if x["afterIndex"] == i and x["inPhrase"]]
                            m["pause_found"] += bool(hit)
                            log(set_name, voice, said, "->", p.get("pauses"))
                        break
            boundary.sort()
            summary[set_name] = {
                "contour judged right %": pct(m["contour_right"], m["contour_n"]),
                "wrong contour flagged %": pct(m["wrong_flagged"], m["wrong_n"]),
                "right contour flagged %": pct(m["right_flagged"], m["right_n"]),
                "readings not judged %": pct(m["unjudged"], m["contour_n"]),
                "moved stress flagged on the word %": pct(m["stress_found"], m["stress_n"]),
                "correct readings with a stress flag %": pct(m["stress_clean_flagged"],
                                                             m["stress_clean_n"]),
                "planted pauses found %": pct(m["pause_found"], m["pause_n"]),
                "word start vs voice, median ms": boundary[len(boundary) // 2] if boundary else None,
                "word start vs voice, p90 ms": boundary[len(boundary) * 9 // 10] if boundary else None,
                "flat readings flagged %": pct(m["flat_flagged"], m["flat_n"]),
                "lively readings flagged %": pct(m["lively_flagged"], m["lively_n"]),
                "readings": {k: v for k, v in m.items() if k.endswith("_n")},
            }
        on_ms = [t for t in times["on"] if t is not None]
        off_ms = [t for t in times["off"] if t is not None]
        summary["transcription time"] = {
            "with prosody p50 ms": round(statistics.median(on_ms), 1) if on_ms else None,
            "without p50 ms": round(statistics.median(off_ms), 1) if off_ms else None,
            "added p50 ms": round(statistics.median(on_ms) - statistics.median(off_ms), 1)
            if on_ms and off_ms else None,
            "uploads each": len(on_ms),
            "load": os.getloadavg()[0],
        }
    finally:
        on.stop()
        off.stop()
    print(json.dumps(summary, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(summary, f, indent=2)


if __name__ == "__main__":
    main()
