#!/usr/bin/python3
"""What the streamed take costs velorin-server, beside the upload.

    bench/stream_bench.py latency [--server build/bin/velorin-server] [--takes 10]
        The cost at the end of a take: a ~3 s espeak-ng sentence is sent in
        100 ms messages at real time over /api/transcribe/stream, and the time
        from "end" to the result (and to the sounds) is measured; the same
        recording uploaded to /transcribe with its target, from the last byte
        sent to the reply. Prints p50/p95 of each.

    bench/stream_bench.py class [--server ...] [--learners 2,8,16,30] [--seconds 60]
        A class practising at once, as the app does it: each learner streams
        a take (~3 s, at real time, with its target), falls back to the
        upload when the stream is refused or breaks (after speaking, as the
        app records anyway), then reads the result for 6-10 s before the
        next take, so about a quarter of the class speaks at any moment. A
        reader beside them times a plain REST call every 200 ms. Prints, per
        class size (a fresh server each): takes, streamed, fell back to
        upload, failed, end of speech -> transcript p50/p95, REST p99, the
        server's peak RSS and the load average.

    bench/stream_bench.py memory [--server ...] [--more 1000]
        velorin-server's resident memory after start, after 20 transcriptions,
        and along `--more` further takes: uploads, streams, takes abandoned
        or hung up half-way, and targets with names no dictionary has.
"""
import argparse
import base64
import json
import os
import random
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recognition_bench import Server, read_pcm, synthesize, wav_bytes  # noqa: E402

SENTENCES = [
    "We usually spend Sunday evenings planning the week ahead.",
    "My brother works nights at the hospital.",
    "Thanks so much for dinner, the chicken was perfect.",
    "I think so.",
]


class Socket:
    """A minimal WebSocket client: enough for the take protocol."""

    def __init__(self, base, token):
        url = urllib.parse.urlparse(base)
        self.sock = socket.create_connection((url.hostname, url.port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /api/transcribe/stream HTTP/1.1\r\nHost: {url.hostname}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"Authorization: Bearer {token}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("no upgrade")
            head += chunk
        head, self.rest = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError(head.split(b"\r\n")[0].decode())

    def send(self, payload, opcode):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + body)

    def text(self, obj):
        self.send(json.dumps(obj).encode(), 1)

    def audio(self, pcm_bytes):
        self.send(pcm_bytes, 2)

    def _read(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def receive(self):
        """The next text message as JSON, or None once the server closed."""
        try:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
        except (EOFError, ConnectionError):
            return None
        if b0 & 0x0F == 8:
            return None
        return json.loads(payload)

    def close(self):
        self.sock.close()


def pcm_of(path):
    rate, samples = read_pcm(path)
    assert rate == 16000
    return samples.tobytes()


def stream_take(server, token, pcm, target, real_time=True, stop_after=None):
    """Streams one take; returns (result, ms from "end" to the result, ms to
    the sounds). With `stop_after` seconds, abandons ("abandon") or hangs up
    (stop_after < 0) half-way instead."""
    ws = Socket(server.base, token)
    ws.text({"type": "start", "format": "s16le", "sampleRate": 16000, "channels": 1,
             "target": target})
    chunk = 3200
    started = time.monotonic()
    for i, at in enumerate(range(0, len(pcm), chunk)):
        if stop_after is not None and at >= abs(stop_after) * 32000:
            if stop_after < 0:
                ws.close()
            else:
                ws.text({"type": "abandon"})
                while ws.receive() is not None:
                    pass
                ws.close()
            return None, None, None
        if real_time:
            delay = started + i * 0.1 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        ws.audio(pcm[at:at + chunk])
    end = time.monotonic()
    ws.text({"type": "end"})
    result = sounds = None
    result_ms = sounds_ms = None
    while True:
        msg = ws.receive()
        if msg is None:
            break
        if msg["type"] == "result":
            result, result_ms = msg, (time.monotonic() - end) * 1000
            if not msg.get("pronunciationPending"):
                break
        elif msg["type"] == "pronunciation":
            sounds, sounds_ms = msg, (time.monotonic() - end) * 1000
        elif msg["type"] == "error":
            raise RuntimeError(msg)
    ws.close()
    return result, result_ms, sounds_ms


def upload(server, token, wav, target, hang_up=False):
    boundary = "b0undary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"target\"\r\n\r\n{target}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; "
            f"filename=\"a.wav\"\r\nContent-Type: audio/wav\r\n\r\n").encode() + wav + \
        f"\r\n--{boundary}--\r\n".encode()
    url = urllib.parse.urlparse(server.base)
    sock = socket.create_connection((url.hostname, url.port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall((f"POST /api/transcribe HTTP/1.1\r\nHost: {url.hostname}\r\n"
                  f"Authorization: Bearer {token}\r\nConnection: close\r\n"
                  f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                  f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
    sent = time.monotonic()
    if hang_up:
        time.sleep(0.05)
        sock.close()
        return None, None
    reply = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        reply += chunk
    sock.close()
    ms = (time.monotonic() - sent) * 1000
    return json.loads(reply.split(b"\r\n\r\n", 1)[1]), ms


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))] if xs else float("nan")


def register(server):
    reg = server.call("POST", "/auth/register",
                      {"email": "stream@example.org", "password": "bench-password-1",
                       "name": "Bench", "level": "intermediate"})
    return reg["token"]


def recordings(work):
    out = []
    for i, s in enumerate(SENTENCES):
        path = os.path.join(work, f"s{i}.wav")
        synthesize(s, "espeak", "en-us", 150, path)
        out.append((s, path))
    return out


def latency(args, work):
    server = Server(args.server, work)
    try:
        token = register(server)
        takes = recordings(work)[:1]
        for _ in range(2):  # the decoders are built and warm
            upload(server, token, open(takes[0][1], "rb").read(), takes[0][0])
        rows = {"stream result": [], "stream sounds": [], "upload": []}
        for i in range(args.takes):
            target, path = takes[i % len(takes)]
            pcm = pcm_of(path)
            result, ms, sounds_ms = stream_take(server, token, pcm, target)
            rows["stream result"].append(ms)
            if sounds_ms is not None:
                rows["stream sounds"].append(sounds_ms)
            reply, up_ms = upload(server, token, open(path, "rb").read(), target)
            rows["upload"].append(up_ms)
            if i == 0:
                print(f"heard (stream): {result['text']!r}; (upload): {reply['text']!r}")
        seconds = len(pcm_of(takes[0][1])) / 32000
        print(f"sentence: {seconds:.2f} s, {args.takes} takes each")
        for k, xs in rows.items():
            print(f"{k:<16} p50 {pct(xs, 50):7.0f} ms   p95 {pct(xs, 95):7.0f} ms")
    finally:
        server.stop()


def memory(args, work):
    server = Server(args.server, work)
    try:
        pid = server.proc.pid
        token = register(server)
        takes = recordings(work)
        # Until the decoders are built (warm-up) the figure climbs.
        last = 0
        while abs(rss_mb(pid) - last) > 0.5:
            last = rss_mb(pid)
            time.sleep(2)
        print(f"after start          {rss_mb(pid):7.1f} MB")
        for i in range(20):
            target, path = takes[i % len(takes)]
            upload(server, token, open(path, "rb").read(), target)
        base = rss_mb(pid)
        print(f"after 20             {base:7.1f} MB")
        rng = random.Random(7)
        fallbacks = 0
        syllables = ["zor", "vel", "quin", "tash", "mor", "bex", "dra", "lun", "kip", "sav"]
        for i in range(1, args.more + 1):
            target, path = takes[i % len(takes)]
            if i % 3 == 0:  # a name no dictionary has
                name = "".join(rng.choice(syllables) for _ in range(3)).capitalize()
                target = f"I think {name} is here."
            kind = i % 5
            wav = open(path, "rb").read()
            try:
                if kind == 0:
                    upload(server, token, wav, target, hang_up=True)
                elif kind == 1:
                    stream_take(server, token, pcm_of(path), target, real_time=False,
                                stop_after=rng.choice([0.5, -0.5]))
                elif kind == 2:
                    stream_take(server, token, pcm_of(path), target, real_time=False)
                else:
                    upload(server, token, wav, target)
            except RuntimeError as e:
                # No decoder free (one still finishing a hung-up upload): the
                # app falls back to the upload, and so does this.
                if "503" not in str(e):
                    raise
                fallbacks += 1
                upload(server, token, wav, target)
            if i % 100 == 0:
                print(f"after 20 + {i:<5}     {rss_mb(pid):7.1f} MB", flush=True)
        print(f"growth over {args.more}: {rss_mb(pid) - base:+.1f} MB "
              f"({fallbacks} streams found no free decoder and were uploaded)")
    finally:
        server.stop()


class Learner:
    """One learner of a class: takes, each streamed (or uploaded when the
    stream is refused or breaks), with a pause to read each result."""

    def __init__(self, server, token, takes, seed, until, out, lock):
        self.server, self.token, self.takes = server, token, takes
        self.rng = random.Random(seed)
        self.until, self.out, self.lock = until, out, lock

    def run(self):
        time.sleep(self.rng.uniform(0, 8))  # the class does not start in step
        while time.monotonic() < self.until:
            target, path, pcm = self.rng.choice(self.takes)
            row = self.take(target, path, pcm)
            with self.lock:
                self.out.append(row)
            time.sleep(self.rng.uniform(6, 10))

    def take(self, target, path, pcm):
        seconds = len(pcm) / 32000
        try:
            result, ms, _ = stream_take(self.server, self.token, pcm, target)
            if result is not None:
                return ("streamed", ms)
            spoken_already = True
        except (RuntimeError, OSError) as e:
            # Refused at the upgrade: the app records anyway and uploads at
            # the end; or broken mid-take, after the learner spoke.
            spoken_already = not str(e).startswith("HTTP/")
        if not spoken_already:
            time.sleep(seconds)
        try:
            reply, ms = upload(self.server, self.token, open(path, "rb").read(), target)
            if reply is None or "text" not in reply:
                return ("failed", None)
            return ("uploaded", ms)
        except (OSError, ValueError, IndexError):
            return ("failed", None)


def rest_reader(server, token, until, out):
    while time.monotonic() < until:
        started = time.monotonic()
        try:
            server.call("GET", "/health")
            out.append((time.monotonic() - started) * 1000)
        except OSError:
            out.append(float("inf"))
        time.sleep(0.2)


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def a_class(args, work):
    import threading
    takes = [(t, p, pcm_of(p)) for t, p in recordings(work)]
    print(f"server: {args.server}; {args.seconds} s per class size")
    print("| learners | takes | streamed | fell back to upload | failed | p50 | p95 "
          "| REST p99 | peak RSS | load (1 min) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for n in [int(x) for x in args.learners.split(",")]:
        data = os.path.join(work, f"class{n}")  # a fresh database for each size
        os.makedirs(data, exist_ok=True)
        server = Server(args.server, data, extra=("--quiet",))
        try:
            token = register(server)
            for _ in range(2):  # the decoders are built and warm
                upload(server, token, open(takes[0][1], "rb").read(), takes[0][0])
            until = time.monotonic() + args.seconds
            rows, rest, lock = [], [], threading.Lock()
            threads = [threading.Thread(target=Learner(server, token, takes, 100 * n + i, until,
                                                       rows, lock).run) for i in range(n)]
            threads.append(threading.Thread(target=rest_reader,
                                            args=(server, token, until, rest)))
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            load = os.getloadavg()[0]
            kinds = [k for k, _ in rows]
            ms = [m for k, m in rows if m is not None]
            print(f"| {n} | {len(rows)} | {kinds.count('streamed')} | {kinds.count('uploaded')} "
                  f"| {kinds.count('failed')} | {pct(ms, 50):,.0f} ms | {pct(ms, 95):,.0f} ms "
                  f"| {pct(rest, 99):,.0f} ms | {peak_rss_mb(server.proc.pid):.0f} MB "
                  f"| {load:.1f} |", flush=True)
        finally:
            server.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["latency", "memory", "class"])
    ap.add_argument("--learners", default="2,8,16,30")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--server", default="build/bin/velorin-server")
    ap.add_argument("--takes", type=int, default=10)
    ap.add_argument("--more", type=int, default=1000)
    args = ap.parse_args()
    for tool in ("espeak-ng", "sox"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="stream-bench-")
    try:
        {"latency": latency, "memory": memory, "class": a_class}[args.what](args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
