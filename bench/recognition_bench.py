#!/usr/bin/python3
"""How well velorin-server hears a learner.

Starts velorin-server on a fresh database, signs a learner up, takes the
sentences the server hands out (the level check's, which are the same on every
run, at three levels; or practice sentences of several topics) and reads them with
synthetic voices made here and now (espeak-ng and flite, two speaking rates).
Prints:
  - correct readings: word error rate and the mean score an attempt gets;
  - wrong readings (one content word swapped for another real word): the
    share in which the word diff flags that word;
  - robustness: the same readings 12 dB quieter and with white noise at
    20 dB SNR, the share whose score stays within 5 points of the clean one;
  - free speech (sentences never handed out): word error rate;
  - transcription time (the server's own Server-Timing) p50/p95 for readings
    of 2-4 s, and the real-time factor.

    bench/recognition_bench.py [--server build/bin/velorin-server]
        [--source levelcheck|topics] [--per-level 3] [--topics 4] [--per-topic 1]
        [--free 4] [--jobs 2] [--json out.json]

With --pronunciation it measures the sound-by-sound assessment instead: the
handed sentences are read correctly by seven voices at two rates, and with one
sound of one word planted wrong, for each of fifteen substitutions learners
make ("s" for the "th" of "think", "w" for the "v" of "very", a dropped "h"...):
espeak-ng says the word from phonemes, flite a respelling ("sink"); a plant is
kept only when the voice's own phones for the sentence show exactly that one
change. It prints, per substitution and per voice, the share of planted sounds
flagged on the right word (and with the right sound named), the share of
correct readings with no sound flagged, the evidence of the swaps checked (from
the server's "velorin.sounds" debug lines), and the time the assessment adds
to a transcription (the correct readings again on a second server started with
--no-pronunciation; --no-added-time skips it), one transcription at a time, and
per substitution the share of correct readings in which it was checked that
stayed silent about it. --voices held-out reads with voices, rates and level-check
sentences the bars were not set on (--voices tuned, the default, is the set
they were set on).
"""
import argparse
import array
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid
import wave

VOICES = [
    # (name, engine, voice, rates)
    ("espeak en-us", "espeak", "en-us", [150, 185]),
    ("espeak en-gb", "espeak", "en-gb", [150, 185]),
    ("espeak en-us female", "espeak", "en-us+f3", [150, 185]),
    ("flite slt", "flite", "slt", [1.0, 0.85]),
    ("flite kal", "flite", "kal16", [1.0, 0.85]),
]

FREE_SPEECH = [
    "My brother fixed the old bicycle in the garage last weekend.",
    "The museum opens at ten and closes early on Sundays.",
    "Please send me the report before the meeting tomorrow.",
    "We walked along the beach until the sun went down.",
    "She keeps her keys in a small box next to the door.",
    "The train was late because of the snow on the tracks.",
    "I would like a table for two near the window.",
    "He forgot his umbrella and got wet on the way home.",
    "Our neighbours are painting their fence bright green.",
    "Could you tell me where the nearest pharmacy is?",
]

# Real words that replace one content word of a sentence in a wrong reading.
SWAPS = ["garden", "yellow", "window", "doctor", "money", "river", "teacher", "kitchen",
         "pencil", "bottle", "ticket", "basket", "monkey", "summer", "orange", "letter",
         "village", "carpet", "engine", "button"]

STOP = set("""a an the and or but if of to in on at by for with from as is are was were be been
am do does did have has had i you he she it we they me him her us them my your his its our
their this that these those there here not no so very too just can could will would should
shall may might must what when where who why how which than then into out up down over
about after before again all any some more most much many such only own same other each
few both while because until i'm i've i'd i'll it's don't""".split())


def words(text):
    return [w for w in re.sub(r"[^a-z0-9' ]", " ", text.lower().replace("-", " ")).split()]


def align(ref, hyp):
    """Levenshtein alignment; returns (edits, matched ref indices)."""
    n, m = len(ref), len(hyp)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    matched = set()
    i, j = n, m
    while i > 0 and j > 0:
        if ref[i - 1] == hyp[j - 1] and d[i][j] == d[i - 1][j - 1]:
            matched.add(i - 1)
            i, j = i - 1, j - 1
        elif d[i][j] == d[i - 1][j - 1] + 1:
            i, j = i - 1, j - 1
        elif d[i][j] == d[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    return d[n][m], matched


class Server:
    def __init__(self, binary, workdir, extra=(), env=None):
        name = "bench%s" % "".join(extra).replace("-", "")
        self.log = open(os.path.join(workdir, name + ".log"), "w+")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--db", os.path.join(workdir, name + ".sqlite"),
             "--registration-burst", "100", *extra],
            stderr=self.log, stdout=subprocess.DEVNULL, env={**os.environ, **(env or {})})
        deadline = time.time() + 30
        self.base = None
        while time.time() < deadline and self.base is None:
            self.log.seek(0)
            found = re.search(r"listening on (http://\S+/api)", self.log.read())
            if found:
                self.base = found.group(1)
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.1)
        if not self.base:
            self.stop()
            sys.exit("velorin-server did not start")

    def call(self, method, path, body=None, token=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def transcribe(self, wav_bytes, token, target=None):
        boundary = uuid.uuid4().hex
        # The sentence said goes with the recording, as the app sends it.
        field = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n"
                 f"{target}\r\n").encode() if target else b""
        body = field + (f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; "
                f"filename=\"a.wav\"\r\nContent-Type: audio/wav\r\n\r\n").encode() + wav_bytes + \
            f"\r\n--{boundary}--\r\n".encode()
        req = urllib.request.Request(self.base + "/transcribe", data=body, method="POST")
        req.add_header("Content-Type", "multipart/form-data; boundary=" + boundary)
        req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=300) as r:
            timing = r.headers.get("Server-Timing", "")
            ms = float(re.search(r"dur=([0-9.]+)", timing).group(1)) if "dur=" in timing else None
            return json.loads(r.read()), ms

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def synthesize(text, engine, voice, rate, path):
    raw = path + ".raw.wav"
    if engine == "espeak":
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(rate), "-w", raw, text], check=True)
    else:
        subprocess.run(["flite", "-voice", voice, "--setf", f"duration_stretch={1 / rate:.3f}",
                        "-t", text, "-o", raw], check=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True,
                   stderr=subprocess.DEVNULL)
    os.remove(raw)


def read_pcm(path):
    with wave.open(path, "rb") as w:
        return w.getframerate(), array.array("h", w.readframes(w.getnframes()))


def wav_bytes(rate, samples):
    import io
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())
    return out.getvalue()


def quieter(samples, db):
    g = 10 ** (db / 20)
    return array.array("h", (int(s * g) for s in samples))


def noisy(samples, snr_db, seed):
    rng = random.Random(seed)
    rms = math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))
    sigma = rms / (10 ** (snr_db / 20))
    return array.array("h", (max(-32768, min(32767, int(s + rng.gauss(0, sigma))))
                             for s in samples))


def swap_word(sentence, k):
    tokens = sentence.split()
    candidates = [i for i, t in enumerate(tokens)
                  if len(words(t)) == 1 and words(t)[0] not in STOP and len(words(t)[0]) >= 4]
    if not candidates:
        return None
    i = candidates[len(candidates) // 2]
    present = set(words(sentence))
    new = next(w for w in SWAPS[k % len(SWAPS):] + SWAPS if w not in present)
    original = words(tokens[i])[0]
    tokens[i] = re.sub(re.escape(original), new, tokens[i], flags=re.I)
    # The swapped word's position among the sentence's words.
    return " ".join(tokens), len(words(" ".join(sentence.split()[:i])))


def report(summary, results, json_path):
    width = max(len(k) for k in summary)
    for k, v in summary.items():
        print(f"{k:<{width}}  {v}")
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"summary": summary, "results": results}, f, indent=1)



# The substitutions learners make most: (name, the dictionary's phone, the
# phone said instead or "" for one left out, espeak-ng's mnemonic for the
# phone (a pattern over the word's phonemes), what replaces it there, and
# respellings that make flite say it).
PAIRS = [
    ("TH>S", "TH", "S", r"T", "s", [("th", "s")]),
    ("TH>T", "TH", "T", r"T", "t", [("th", "t")]),
    ("TH>F", "TH", "F", r"T", "f", [("th", "f")]),
    ("DH>Z", "DH", "Z", r"D", "z", [("th", "z")]),
    ("DH>D", "DH", "D", r"D", "d", [("th", "d")]),
    ("V>W", "V", "W", r"v", "w", [("v", "w")]),
    ("W>V", "W", "V", r"w", "v", [("wh", "v"), ("w", "v")]),
    ("R>L", "R", "L", r"r(?![-])", "l", [("rr", "l"), ("r", "l")]),
    ("L>R", "L", "R", r"l(?![-])", "r", [("ll", "r"), ("l", "r")]),
    ("IH>IY", "IH", "IY", r"(?<![aeoOAUV])I[2#]?(?![@3])", "i:",
     [("i", "ee"), ("e", "ee"), ("i", "ea")]),
    ("IY>IH", "IY", "IH", r"i:", "I", [("ee", "i"), ("ea", "i"), ("e", "i")]),
    ("AE>EH", "AE", "EH", r"a(?![IU#@])", "E", [("a", "e")]),
    ("Z>S final", "Z", "S", r"z$", "s", [("s$", "ss"), ("se$", "ce"), ("z$", "s")]),
    ("NG>N", "NG", "N", r"N", "n", [("ng", "n")]),
    ("HH dropped", "HH", "", r"h", "", [("wh", "w"), ("h", "")]),
]
# Two sets, fixed before any figure was seen: the bars per swap are set on
# the tuned set only; the held-out set has other voices, other rates and
# other sentences of the level check (its 4th to 6th of each level), so its
# figures say what a voice the bars never met gets.
VOICE_SETS = {
    "tuned": {
        "espeak": [("espeak en-us", "en-us"), ("espeak en-gb", "en-gb"),
                   ("espeak en-us female", "en-us+f3")],
        "flite": [("flite slt", "slt"), ("flite kal", "kal16")],
        # Voices that only read correctly: more voices for the false alarms.
        "more correct": [("espeak en-us m3", "en-us+m3"), ("espeak en-us f4", "en-us+f4")],
        "espeak rates": [150, 185],
        "flite rates": [1.0, 0.85],
        "first sentence": 0,
    },
    "held-out": {
        "espeak": [("espeak en-gb-x-rp", "en-gb-x-rp"), ("espeak en-029", "en-029"),
                   ("espeak en-us female 2", "en-us+f2")],
        "flite": [("flite rms", "rms"), ("flite awb", "awb")],
        "more correct": [("espeak en-us-nyc", "en-us-nyc")],
        "espeak rates": [135, 170],
        "flite rates": [1.1, 0.92],
        "first sentence": 3,
    },
}


def cmu_dictionary():
    """Every pronunciation of each word ("read(2)" is a second one)."""
    path = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if parts:
                out.setdefault(re.sub(r"\(\d+\)$", "", parts[0]), []).append(parts[1:])
    return out


# espeak-ng's phoneme names in the dictionary's phones, longest first (as the
# server's own letter-to-sound table).
ESPEAK_TABLE = sorted({
    "aI@": "AY ER", "aI3": "AY ER", "aU@": "AW ER", "aU3": "AW ER", "i@3": "IH R", "aI": "AY",
    "aU": "AW", "eI": "EY", "oU": "OW", "OI": "OY", "e@": "EH R", "i@": "IH R", "U@": "UH R",
    "A@": "AA R", "o@": "AO R", "O@": "AO R", "A:": "AA", "O:": "AO", "3:": "ER", "i:": "IY",
    "u:": "UW", "a#": "AH", "I#": "IH", "I2": "IH", "t#": "T", "@L": "AH L", "@2": "AH",
    "@5": "AH", "n-": "AH N", "l-": "AH L", "m-": "AH M", "r-": "R", "tS": "CH", "dZ": "JH",
    "@": "AH", "3": "ER", "a": "AE", "0": "AA", "E": "EH", "I": "IH", "i": "IY", "U": "UH",
    "u": "UW", "V": "AH", "e": "EH", "o": "OW", "A": "AA", "O": "AO", "L": "AH L", "?": "T",
    "b": "B", "d": "D", "f": "F", "g": "G", "h": "HH", "j": "Y", "k": "K", "l": "L", "m": "M",
    "n": "N", "N": "NG", "p": "P", "r": "R", "s": "S", "S": "SH", "t": "T", "T": "TH", "D": "DH",
    "v": "V", "w": "W", "z": "Z", "Z": "ZH", "x": "K", "O2": "AO", "02": "AA"}.items(),
    key=lambda kv: -len(kv[0]))


def espeak_to_phones(names):
    out, at = [], 0
    while at < len(names):
        if names[at] in "',%=_:!|;-. \n":
            at += 1
            continue
        for name, phones in ESPEAK_TABLE:
            if names.startswith(name, at):
                out += phones.split()
                at += len(name)
                break
        else:
            out.append("?" + names[at])
            at += 1
    return out


def espeak_phonemes(text, voice):
    return subprocess.run(["espeak-ng", "-q", "-x", "-v", voice, text], check=True,
                          capture_output=True, text=True).stdout.strip()


def flite_phones(text, voice):
    out = subprocess.run(["flite", "-voice", voice, "-t", text, "-ps", "-o", "/dev/null"],
                         capture_output=True, text=True, check=True).stdout.split()
    return [{"AX": "AH", "AXR": "ER"}.get(p.upper(), p.upper()) for p in out if p != "pau"]


def one_change(good, bad, phone, said):
    """Whether `bad` is `good` with exactly one `phone` said as `said` (or
    left out when `said` is empty)."""
    if said:
        if len(good) != len(bad):
            return False
        diff = [i for i in range(len(good)) if good[i] != bad[i]]
        return len(diff) == 1 and good[diff[0]] == phone and bad[diff[0]] == said
    return any(good[i] == phone and good[:i] + good[i + 1:] == bad for i in range(len(good)))


def eligible(token, cmu, phone, final):
    w = words(token)
    if len(w) != 1 or w[0] in STOP:
        return False
    prons = cmu.get(w[0], [])
    return any((p[-1] == phone) if final else (phone in p) for p in prons)


def espeak_plant(sentence, cmu, voice, pair):
    """The sentence with one word given as espeak-ng phonemes with the pair's
    sound swapped, and that word's index; kept only when espeak-ng's phones for
    the whole sentence show exactly that one change."""
    name, phone, said, pattern, instead, _ = pair
    tokens = sentence.split()
    good = espeak_to_phones(espeak_phonemes(sentence, voice))
    for i, t in enumerate(tokens):
        if not eligible(t, cmu, phone, name.endswith("final")):
            continue
        phonemes = espeak_phonemes(t, voice)
        wrong, n = re.subn(pattern, instead, phonemes, count=1)
        if n == 0:
            continue
        lead, trail = re.match(r"^(\W*).*?(\W*)$", t).groups()
        text = " ".join(tokens[:i] + [f"{lead}[[{wrong}]]{trail}"] + tokens[i + 1:])
        if one_change(good, espeak_to_phones(espeak_phonemes(text, voice)), phone, said):
            return text, i
    return None


def flite_plant(sentence, cmu, voice, pair):
    """The sentence with one word respelled so that flite says exactly the
    pair's one change, and that word's index."""
    name, phone, said, _, _, respell = pair
    tokens = sentence.split()
    good = flite_phones(sentence, voice)
    for i, t in enumerate(tokens):
        if not eligible(t, cmu, phone, name.endswith("final")):
            continue
        for a, b in respell:
            for m in re.finditer(a, t.rstrip(".,!?;:"), flags=re.I):
                text = " ".join(tokens[:i] + [t[:m.start()] + b + t[m.end():]] + tokens[i + 1:])
                if one_change(good, flite_phones(text, voice), phone, said):
                    return text, i
    return None


def percentile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))] if xs else float("nan")


def pronunciation_bench(args, work):
    cmu = cmu_dictionary()
    audio = args.audio or work
    os.makedirs(audio, exist_ok=True)
    servers = {"assessed": Server(args.server, work, env={"QT_LOGGING_RULES":
                                                          "velorin.sounds.debug=true"})}
    if not args.no_added_time:
        servers["not assessed"] = Server(args.server, work, ("--no-pronunciation",))
    try:
        accounts = {}
        handed = []
        for label, server in servers.items():
            reg = server.call("POST", "/auth/register",
                              {"email": "bench@example.org", "password": "bench-password-1",
                               "name": "Bench", "level": "intermediate"})
            accounts[label] = (reg["token"], reg["user"]["id"])
            token, uid = accounts[label]
            # Both servers hand the level check's sentences, so both have
            # them in the learner's context.
            mine = []
            if args.source == "levelcheck":
                for level in ("beginner", "intermediate", "advanced"):
                    server.call("PUT", f"/users/{uid}",
                                {"name": "Bench", "level": level, "dailyGoal": 10}, token=token)
                    got = server.call("GET", f"/levelcheck/{uid}", token=token)
                    first = VOICE_SETS[args.voices]["first sentence"]
                    mine += [s for s in got["sentences"][first: first + args.per_level]]
            elif not handed:
                # Handed at random: the first server's are sent with each
                # recording as its target to both.
                topics = server.call("GET", "/topics", token=token)
                for tid in [t["id"] for t in topics][: args.topics]:
                    got = server.call("POST", "/practice/generate",
                                      {"userId": uid, "topicId": tid, "count": args.per_topic},
                                      token=token)
                    mine += [s["sentence"] for s in got["sentences"]]
            else:
                mine = handed
            if handed and mine != handed:
                sys.exit("the two servers handed different sentences")
            handed = mine

        # (kind, target, text said, voice name, engine, voice, rate, word index, pair)
        jobs = []
        chosen = VOICE_SETS[args.voices]
        espeak_voices, flite_voices = chosen["espeak"], chosen["flite"]
        espeak_rates, flite_rates = chosen["espeak rates"], chosen["flite rates"]
        for k, sentence in enumerate(handed):
            for name, voice in espeak_voices + chosen["more correct"]:
                for rate in espeak_rates:
                    jobs.append(("correct", sentence, sentence, name, "espeak", voice, rate, -1,
                                 None))
            for name, voice in flite_voices:
                for rate in flite_rates:
                    jobs.append(("correct", sentence, sentence, name, "flite", voice, rate, -1,
                                 None))
            # One planted reading per pair and voice; the rate alternates.
            for p, pair in enumerate(PAIRS):
                for v, (name, voice) in enumerate(espeak_voices):
                    found = espeak_plant(sentence, cmu, voice, pair)
                    if found:
                        jobs.append(("planted", sentence, found[0], name, "espeak", voice,
                                     espeak_rates[(k + p + v) % 2], found[1], pair[0]))
                for v, (name, voice) in enumerate(flite_voices):
                    found = flite_plant(sentence, cmu, voice, pair)
                    if found:
                        jobs.append(("planted", sentence, found[0], name, "flite", voice,
                                     flite_rates[(k + p + v) % 2], found[1], pair[0]))

        def synth(job):
            _, _, text, _, engine, voice, rate, _, _ = job
            key = uuid.uuid5(uuid.NAMESPACE_URL, repr((text, engine, voice, rate))).hex
            path = os.path.join(audio, key + ".wav")
            if not os.path.exists(path):
                synthesize(text, engine, voice, rate, path)
            return path

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            paths = list(pool.map(synth, jobs))

        def run(label, i):
            kind, target, _, name, _, _, rate, index, pair = jobs[i]
            server = servers[label]
            token, _ = accounts[label]
            rate16, pcm = read_pcm(paths[i])
            server.log.seek(0, os.SEEK_END)
            start = server.log.tell()
            reply, ms = server.transcribe(wav_bytes(rate16, pcm), token,
                                          target if args.source == "topics" else None)
            server.log.seek(start)
            checks = [dict(kv.split("=", 1) for kv in line.split(" checked ", 1)[1].split())
                      for line in server.log.read().splitlines()
                      if line.startswith("velorin.sounds: checked ")]
            # The sounds come with the transcription; only those of the
            # handed sentence count (not a single word said again).
            sounds = reply.get("pronunciation")
            if sounds and sounds.get("target") != target:
                sounds = None
            return {"kind": kind, "target": target, "said": jobs[i][2], "voice": name, "rate": rate,
                    "index": index, "pair": pair, "text": reply.get("text", ""), "ms": ms,
                    "seconds": len(pcm) / rate16, "pronunciation": sounds, "checks": checks}

        # One transcription at a time: the log's lines belong to the one
        # running, and the times are not each other's. A correct reading
        # goes to both servers one right after the other, so that the added
        # time is measured under the same load.
        results = {"assessed": [], "not assessed": []}
        # Each reading as it is heard, one JSON line each: a run stopped
        # early still leaves what it measured.
        partial = open(args.json + ".partial", "w") if args.json else None
        for i in range(len(jobs)):
            results["assessed"].append(run("assessed", i))
            if partial:
                partial.write(json.dumps(results["assessed"][-1]) + "\n")
                partial.flush()
            results["not assessed"].append(run("not assessed", i) if jobs[i][0] == "correct"
                                           and not args.no_added_time else None)
    finally:
        for server in servers.values():
            server.stop()

    rows = results["assessed"]
    by_pair = {p[0]: p for p in PAIRS}

    def weak_words(r):
        p = r["pronunciation"] or {}
        return {w["index"]: w for w in p.get("words", []) if w.get("weak")}

    def on_word(r):
        return r["index"] in weak_words(r)

    def named(r):
        _, phone, said, _, _, _ = by_pair[r["pair"]]
        return on_word(r) and any(s.get("weak") and s["phone"] == phone and
                                  s.get("heard", "") == said
                                  for s in weak_words(r)[r["index"]].get("sounds", []))

    def share(rs, test):
        return f"{100 * sum(map(test, rs)) / max(1, len(rs)):.1f} % ({sum(map(test, rs))} of " \
               f"{len(rs)})"

    planted = [r for r in rows if r["kind"] == "planted"]
    correct = [r for r in rows if r["kind"] == "correct"]
    added = [a["ms"] - b["ms"] for a, b in zip(rows, results.get("not assessed", []))
             if b and a["ms"] is not None and b["ms"] is not None]
    summary = {
        "sentences handed": len(handed),
        "readings: correct / planted": f"{len(correct)} / {len(planted)}",
        "readings assessed": share(rows, lambda r: bool(r["pronunciation"])),
        "planted flagged on the word": share(planted, on_word),
        "planted flagged, right sound named": share(planted, named),
        "correct with nothing flagged": share(correct, lambda r: not weak_words(r)),
        "added ms per transcription p50 / p95": f"{percentile(added, 50):.0f} / "
                                                f"{percentile(added, 95):.0f}",
        "transcription ms p50, not assessed": f"""{percentile(
            [r["ms"] for r in results.get("not assessed", []) if r], 50):.0f}""",
        "mean seconds of speech": round(statistics.mean(r["seconds"] for r in rows), 2),
    }
    def silent_on(r, phone, heard):
        """Whether a correct reading in which the swap was checked had no
        word flagged for it."""
        return not any(s.get("weak") and s["phone"] == phone and s.get("heard", "") == heard
                       for w in weak_words(r).values() for s in w.get("sounds", []))

    for pair in PAIRS:
        mine = [r for r in planted if r["pair"] == pair[0]]
        _, phone, said, _, _, _ = pair
        checked = [r for r in correct
                   if any(c["phone"] == phone and c["heard"] == said for c in r["checks"])]
        summary[f"pair {pair[0]}: on the word / named; correct checked, silent"] = \
            f"{share(mine, on_word)} / {share(mine, named).split(' (')[0]}; " \
            f"{share(checked, lambda r: silent_on(r, phone, said))}"
    for voice in sorted({r["voice"] for r in rows}):
        mine = [r for r in planted if r["voice"] == voice]
        clean = [r for r in correct if r["voice"] == voice]
        summary[f"voice {voice}: planted on the word / correct silent"] = \
            f"{share(mine, on_word).split(' (')[0]} / {share(clean, lambda r: not weak_words(r))}"
    # The evidence of every swap checked, by pair: on correct readings (any
    # word) against the planted word, for the thresholds.
    margins = {}
    for r in rows:
        for c in r["checks"]:
            key = f"{c['phone']}>{c['heard'] or '-'}"
            planted_here = (r["kind"] == "planted" and int(c["word"]) == r["index"])
            if r["kind"] == "correct" or planted_here:
                margins.setdefault(key, {"correct": [], "planted": []})[
                    "planted" if planted_here else "correct"].append(float(c["margin"]))
    for key in sorted(margins):
        m = margins[key]
        q = [f"{percentile(m['correct'], p):.0f}" for p in (50, 90, 100)]
        summary[f"margin {key}: correct n, p50/p90/max; planted n, p50"] = \
            f"{len(m['correct'])}, {q}; {len(m['planted'])}, " \
            f"{percentile(m['planted'], 50):.0f}"
    report(summary, results, args.json)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", default="build/bin/velorin-server")
    ap.add_argument("--source", choices=["levelcheck", "topics"], default="levelcheck",
                    help="the level check's fixed sentences, or practice sentences the server "
                         "picks at random from --topics topics")
    ap.add_argument("--per-level", type=int, default=3)
    ap.add_argument("--topics", type=int, default=4)
    ap.add_argument("--per-topic", type=int, default=1)
    ap.add_argument("--free", type=int, default=4, help="free-speech sentences")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--json")
    ap.add_argument("--keep", action="store_true", help="keep the audio folder")
    ap.add_argument("--pronunciation", action="store_true",
                    help="measure the sound-by-sound assessment instead")
    ap.add_argument("--voices", choices=list(VOICE_SETS), default="tuned",
                    help="with --pronunciation: the voices, rates and level-check sentences the "
                         "bars are set on, or the held-out ones")
    ap.add_argument("--no-added-time", action="store_true",
                    help="with --pronunciation: skip the second server that measures the time "
                         "the assessment adds")
    ap.add_argument("--audio", help="with --pronunciation: keep the readings here and use them "
                                    "again on the next run")
    args = ap.parse_args()
    for tool in ("espeak-ng", "flite", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/install-deps.sh installs it)")

    work = tempfile.mkdtemp(prefix="recognition-bench-")
    if args.pronunciation:
        try:
            pronunciation_bench(args, work)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        return
    server = Server(args.server, work)
    try:
        reg = server.call("POST", "/auth/register",
                          {"email": "bench@example.org", "password": "bench-password-1",
                           "name": "Bench", "level": "intermediate"})
        token, uid = reg["token"], reg["user"]["id"]
        handed = []
        if args.source == "levelcheck":
            # The level check hands the same sentences every time: runs compare.
            for level in ("beginner", "intermediate", "advanced"):
                server.call("PUT", f"/users/{uid}",
                            {"name": "Bench", "level": level, "dailyGoal": 10}, token=token)
                got = server.call("GET", f"/levelcheck/{uid}", token=token)
                handed += [(0, s) for s in got["sentences"][: args.per_level]]
        else:
            topics = server.call("GET", "/topics", token=token)
            for tid in [t["id"] for t in topics][: args.topics]:
                got = server.call("POST", "/practice/generate",
                                  {"userId": uid, "topicId": tid, "count": args.per_topic},
                                  token=token)
                handed += [(tid, s["sentence"]) for s in got["sentences"]]

        jobs = []  # (kind, topic, target, spoken text, voice, rate, extra)
        for k, (tid, sentence) in enumerate(handed):
            for name, engine, voice, rates in VOICES:
                for ri, rate in enumerate(rates):
                    jobs.append(("correct", tid, sentence, sentence, (name, engine, voice), rate,
                                 ri, None))
                swapped = swap_word(sentence, k)
                if swapped:
                    jobs.append(("wrong", tid, sentence, swapped[0], (name, engine, voice),
                                 rates[0], 0, swapped[1]))
        for sentence in FREE_SPEECH[: args.free]:
            for name, engine, voice, rates in VOICES:
                jobs.append(("free", 0, sentence, sentence, (name, engine, voice), rates[0], 0,
                             None))

        def synth(i_job):
            i, job = i_job
            kind, tid, target, spoken, (name, engine, voice), rate, ri, pos = job
            path = os.path.join(work, f"{i:04d}.wav")
            synthesize(spoken, engine, voice, rate, path)
            return path

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            paths = list(pool.map(synth, enumerate(jobs)))

        def attempt_score(tid, target, text, duration_ms, pauses):
            return server.call("POST", "/practice/attempt",
                               {"userId": uid, "topicId": tid or 1, "targetSentence": target,
                                "spokenTranscript": text or "", "durationMs": duration_ms,
                                "pauseCount": pauses}, token=token)["score"]

        def run(i_job):
            i, job = i_job
            kind, tid, target, spoken, voice, rate, ri, pos = job
            rate16, pcm = read_pcm(paths[i])
            variants = {"clean": pcm}
            if kind == "correct" and ri == 0:
                variants["-12 dB"] = quieter(pcm, -12)
                variants["noise 20 dB"] = noisy(pcm, 20, i)
            out = {"kind": kind, "target": target, "spoken": spoken, "voice": voice[0],
                   "rate": rate, "seconds": len(pcm) / rate16, "pos": pos}
            for label, samples in variants.items():
                reply, ms = server.transcribe(wav_bytes(rate16, samples), token)
                text = reply.get("text", "")
                entry = {"text": text, "ms": ms}
                if kind != "free":
                    entry["score"] = attempt_score(tid, target, text, reply.get("durationMs"),
                                                   reply.get("pauseCount", 0))
                out[label] = entry
            return out

        started = time.time()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(run, enumerate(jobs)))
        wall = time.time() - started
    finally:
        server.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    def wer(rows, key="clean"):
        errors = sum(align(words(r["spoken"]), words(r[key]["text"]))[0] for r in rows)
        total = sum(len(words(r["spoken"])) for r in rows)
        return 100.0 * errors / max(1, total)

    correct = [r for r in results if r["kind"] == "correct"]
    wrong = [r for r in results if r["kind"] == "wrong"]
    free = [r for r in results if r["kind"] == "free"]
    degraded = [r for r in correct if "-12 dB" in r]
    flagged = [r for r in wrong
               if r["pos"] not in align(words(r["target"]), words(r["clean"]["text"]))[1]]
    within = {k: sum(abs(r[k]["score"] - r["clean"]["score"]) <= 5 for r in degraded)
              for k in ("-12 dB", "noise 20 dB")}
    timed = [(r["clean"]["ms"], r["seconds"]) for r in correct if 2.0 <= r["seconds"] <= 4.0]
    all_timed = [(r[k]["ms"], r["seconds"]) for r in results for k in ("clean", "-12 dB",
                                                                      "noise 20 dB") if k in r]
    ms = sorted(t for t, _ in timed)

    def pct(xs, p):
        return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))] if xs else float("nan")

    summary = {
        "sentences handed": len(handed),
        "correct readings": len(correct),
        "correct WER %": round(wer(correct), 1),
        "correct mean score": round(statistics.mean(r["clean"]["score"] for r in correct), 1),
        "correct perfect (100) %": round(100 * sum(r["clean"]["score"] >= 100 for r in correct)
                                         / len(correct), 1),
        "wrong readings": len(wrong),
        "wrong flagged %": round(100 * len(flagged) / max(1, len(wrong)), 1),
        "-12 dB within 5 points %": round(100 * within["-12 dB"] / max(1, len(degraded)), 1),
        "noise 20 dB within 5 points %": round(100 * within["noise 20 dB"] / max(1,
                                                                                 len(degraded)),
                                               1),
        "-12 dB WER %": round(wer(degraded, "-12 dB"), 1),
        "noise 20 dB WER %": round(wer(degraded, "noise 20 dB"), 1),
        "free speech WER %": round(wer(free), 1),
        "transcription p50 ms (2-4 s)": round(pct(ms, 50)),
        "transcription p95 ms (2-4 s)": round(pct(ms, 95)),
        "real-time factor": round(sum(t for t, _ in all_timed) / 1000
                                  / sum(s for _, s in all_timed), 3),
        "jobs": args.jobs,
        "wall s": round(wall),
    }
    for voice in sorted({r["voice"] for r in correct}):
        mine = [r for r in correct if r["voice"] == voice]
        summary[f"WER % {voice}"] = round(wer(mine), 1)
    report(summary, results, args.json)


if __name__ == "__main__":
    main()
