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
handed sentences are read by espeak-ng from phonemes, once correctly and once
with one sound of one word planted wrong ("s" for the "th" of "think", "b" for
the "v" of "very", "ee" for the "i" of "ship"); flite's voices read them
correctly and with the word respelled ("sink"). It prints the share of
planted sounds flagged on the right word, the share of correct readings with
no sound flagged, and the time the assessment adds to a transcription (the
same readings on a second server started with --no-pronunciation).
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
few both while because until""".split())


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
    def __init__(self, binary, workdir, extra=()):
        name = "bench%s" % "".join(extra).replace("-", "")
        self.log = open(os.path.join(workdir, name + ".log"), "w+")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--db", os.path.join(workdir, name + ".sqlite"),
             "--registration-burst", "100", *extra],
            stderr=self.log, stdout=subprocess.DEVNULL)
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

    def transcribe(self, wav_bytes, token):
        boundary = uuid.uuid4().hex
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; "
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


# A planted mistake: the dictionary's phone, espeak-ng's mnemonic for it (a
# pattern) and what replaces it.
PLANTS = [
    ("TH", r"T", "s"),
    ("V", r"v", "b"),
    ("IH", r"(?<![aeoOAUV])I[2#]?(?![@3])", "i:"),
]
ESPEAK_VOICES = [("espeak en-us", "en-us"), ("espeak en-gb", "en-gb"),
                 ("espeak en-us female", "en-us+f3")]
FLITE_VOICES = [("flite slt", "slt"), ("flite kal", "kal16")]


def cmu_dictionary():
    path = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] not in out:
                out[parts[0]] = parts[1:]
    return out


def espeak_phonemes(token, voice):
    return subprocess.run(["espeak-ng", "-q", "-x", "-v", voice, token], check=True,
                          capture_output=True, text=True).stdout.strip()


def plants(sentence, cmu, voice):
    """For each kind of planted mistake a word of the sentence allows: the
    sentence said correctly and with that sound of the word planted wrong
    (the word given as espeak-ng phonemes in both), the word's index and the
    dictionary's phone."""
    tokens = sentence.split()
    out = []
    for phone, pattern, instead in PLANTS:
        for i, t in enumerate(tokens):
            w = words(t)
            if len(w) != 1 or w[0] in STOP or phone not in cmu.get(w[0], []):
                continue
            phonemes = espeak_phonemes(t, voice)
            wrong, n = re.subn(pattern, instead, phonemes, count=1)
            if n == 0:
                continue
            lead, trail = re.match(r"^(\W*).*?(\W*)$", t).groups()

            def said(p):
                return " ".join(tokens[:i] + [f"{lead}[[{p}]]{trail}"] + tokens[i + 1:])
            out.append((said(phonemes), said(wrong), i, phone))
            break
    return out


def report(summary, results, json_path):
    width = max(len(k) for k in summary)
    for k, v in summary.items():
        print(f"{k:<{width}}  {v}")
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"summary": summary, "results": results}, f, indent=1)


def flite_phones(text, voice):
    out = subprocess.run(["flite", "-voice", voice, "-t", text, "-ps", "-o", "/dev/null"],
                         capture_output=True, text=True, check=True).stdout.split()
    return [p.upper() for p in out if p != "pau"]


# flite reads no phonemes: its plants are respellings ("sink" for "think"),
# kept only when flite says exactly the dictionary's phones with the one
# sound swapped.
RESPELL = {"TH": [("th", "s")], "V": [("v", "b")], "IH": [("i", "ee"), ("e", "ee"), ("i", "ea")]}
SWAPPED = {"TH": "S", "V": "B", "IH": "IY"}


def flite_plants(sentence, cmu, voice):
    tokens = sentence.split()
    out = []
    for phone, _, _ in PLANTS:
        found = None
        for i, t in enumerate(tokens):
            w = words(t)
            if found or len(w) != 1 or w[0] in STOP or phone not in cmu.get(w[0], []):
                continue
            want = list(cmu[w[0]])
            want[want.index(phone)] = SWAPPED[phone]
            for a, b in RESPELL[phone]:
                for m in re.finditer(a, t, flags=re.I):
                    respelled = t[:m.start()] + b + t[m.end():]
                    if not found and flite_phones(respelled, voice) == want:
                        found = (" ".join(tokens[:i] + [respelled] + tokens[i + 1:]), i, phone)
        if found:
            out.append(found)
    return out


def pronunciation_bench(args, work):
    cmu = cmu_dictionary()
    servers = {"assessed": Server(args.server, work),
               "not assessed": Server(args.server, work, ("--no-pronunciation",))}
    try:
        accounts = {}
        handed = []
        for label, server in servers.items():
            reg = server.call("POST", "/auth/register",
                              {"email": "bench@example.org", "password": "bench-password-1",
                               "name": "Bench", "level": "intermediate"})
            accounts[label] = (reg["token"], reg["user"]["id"])
            token, uid = accounts[label]
            # The level check hands the same sentences on every server, so
            # both have them in the learner's context.
            mine = []
            for level in ("beginner", "intermediate", "advanced"):
                server.call("PUT", f"/users/{uid}",
                            {"name": "Bench", "level": level, "dailyGoal": 10}, token=token)
                got = server.call("GET", f"/levelcheck/{uid}", token=token)
                mine += [(0, s) for s in got["sentences"][: args.per_level]]
            if handed and mine != handed:
                sys.exit("the two servers handed different sentences")
            handed = mine
        jobs = []
        for k, (tid, sentence) in enumerate(handed):
            for name, voice in ESPEAK_VOICES:
                for good, bad, index, phone in plants(sentence, cmu, voice):
                    jobs.append(("correct", tid, sentence, good, name, voice, index, phone))
                    jobs.append(("planted", tid, sentence, bad, name, voice, index, phone))
            # Voices nearer to natural speech, for sounds flagged where none
            # was wrong.
            for name, voice in FLITE_VOICES:
                jobs.append(("correct", tid, sentence, sentence, name, voice, -1, None))
                for bad, index, phone in flite_plants(sentence, cmu, voice):
                    jobs.append(("planted", tid, sentence, bad, name, voice, index, phone))
        paths = []
        for i, job in enumerate(jobs):
            raw = os.path.join(work, f"p{i:04d}.raw.wav")
            path = os.path.join(work, f"p{i:04d}.wav")
            if job[4].startswith("flite"):
                subprocess.run(["flite", "-voice", job[5], "-t", job[3], "-o", raw], check=True)
            else:
                subprocess.run(["espeak-ng", "-v", job[5], "-w", raw, job[3]], check=True)
            subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True,
                           stderr=subprocess.DEVNULL)
            paths.append(path)

        def run(label, i_job):
            i, job = i_job
            kind, tid, target, _, name, _, index, phone = job
            server = servers[label]
            token, uid = accounts[label]
            rate16, pcm = read_pcm(paths[i])
            reply, ms = server.transcribe(wav_bytes(rate16, pcm), token)
            # The sounds come with the transcription; only those of the
            # handed sentence count (not a single word said again).
            sounds = reply.get("pronunciation")
            if sounds and sounds.get("target") != target:
                sounds = None
            return {"kind": kind, "target": target, "voice": name, "index": index,
                    "phone": phone, "text": reply.get("text", ""), "ms": ms,
                    "seconds": len(pcm) / rate16, "pronunciation": sounds}

        results = {}
        for label in servers:
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                results[label] = list(pool.map(lambda ij: run(label, ij), enumerate(jobs)))
    finally:
        for server in servers.values():
            server.stop()

    rows = results["assessed"]

    def weak_words(r):
        p = r["pronunciation"] or {}
        return {w["index"]: w for w in p.get("words", []) if w.get("weak")}

    planted = [r for r in rows if r["kind"] == "planted"]
    correct = [r for r in rows if r["kind"] == "correct"]
    on_word = [r for r in planted if r["index"] in weak_words(r)]
    right_sound = [r for r in on_word
                   if any(s.get("weak") and s["phone"] == r["phone"]
                          for s in weak_words(r)[r["index"]].get("sounds", []))]
    clean = [r for r in correct if not weak_words(r)]
    assessed = [r for r in rows if r["pronunciation"]]

    def share_flagged(engine):
        mine = [r for r in planted if r["voice"].startswith(engine)]
        return round(100 * sum(r in on_word for r in mine) / max(1, len(mine)), 1)

    def share_clean(engine):
        mine = [r for r in correct if r["voice"].startswith(engine) and r["pronunciation"]]
        return round(100 * sum(not weak_words(r) for r in mine) / max(1, len(mine)), 1)

    def p50(rs):
        xs = sorted(r["ms"] for r in rs if r["ms"] is not None)
        return xs[len(xs) // 2] if xs else float("nan")

    summary = {
        "sentences handed": len(handed),
        "readings (correct + planted)": len(rows),
        "readings assessed %": round(100 * len(assessed) / max(1, len(rows)), 1),
        "planted flagged on the word %": round(100 * len(on_word) / max(1, len(planted)), 1),
        "planted flagged on the sound %": round(100 * len(right_sound) / max(1, len(planted)),
                                                1),
        "planted, espeak-ng: flagged on the word %": share_flagged("espeak"),
        "planted, flite: flagged on the word %": share_flagged("flite"),
        "correct with nothing flagged %": round(100 * len(clean) / max(1, len(correct)), 1),
        "correct, espeak-ng: nothing flagged %": share_clean("espeak"),
        "correct, flite: nothing flagged %": share_clean("flite"),
        "transcription p50 ms, assessed": round(p50(rows)),
        "transcription p50 ms, not assessed": round(p50(results["not assessed"])),
        "mean seconds of speech": round(statistics.mean(r["seconds"] for r in rows), 2),
    }
    for phone in [p for p, _, _ in PLANTS]:
        mine = [r for r in planted if r["phone"] == phone]
        if mine:
            summary[f"planted {phone} flagged on the word %"] = round(
                100 * sum(r in on_word for r in mine) / len(mine), 1)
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
