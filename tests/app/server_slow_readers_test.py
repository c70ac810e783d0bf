#!/usr/bin/python3
"""Clients that read their answers slowly, or not at all, against a running
zentaril-server: they hold none of its threads and shut nobody out.

Usage: server_slow_readers_test.py PATH-TO-zentaril-server

- 64 connections each pipeline 40 requests for the page's script and read
  nothing: `state` and `GET /` answer within a second, every time, and the
  server keeps one copy of the script for all of them. The connections that
  read on get every answer whole; those that never read are dropped once
  their answer's time is up, their last answer short of its length.
- 32 clients ask for a 16 MiB answer (the whole-source preview of a picture
  of 2048 x 2048) and read it at 4 KiB a second: `state` and `GET /` answer
  within a second, every time. The answers that would pass the memory the
  server keeps for waiting answers are refused in a sentence; of those it
  keeps, the ones whose readers read on arrive whole, and the ones still
  read slowly are dropped once their time is up, the connection closed
  short of the answer's length. The server's peak memory meanwhile stays
  within that memory and the answer being made.

The rules and limits, from src/app/server/http_server.h: an answer of N bytes must
be taken within 10 s + N / (1 MiB/s) of its start; the answers waiting for
their readers hold at most 64 MiB, and small answers 16 MiB more.
"""

import os
import re
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
import json

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_picture_files import gif_on_a_huge_canvas  # noqa: E402
from measured_server import MeasuredServer, built_with_sanitizers  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


SEND_GRACE_S = 10
MIN_SEND_RATE = 1 << 20
ANSWER_MEMORY = 64 << 20
SMALL_ROOM = 16 << 20
# The issue's own measure of a page that still answers.
ANSWER_WITHIN_S = 1.0
MIB = 1 << 20


def send_limit_s(size):
    return SEND_GRACE_S + size / MIN_SEND_RATE


def answers_end(data, count):
    """Where the first `count` answers in `data` end, or None while they
    are not all there whole."""
    at = 0
    for _ in range(count):
        end = data.find(b"\r\n\r\n", at)
        if end < 0:
            return None
        m = re.search(rb"\r\nContent-Length: (\d+)\r\n", bytes(data[at:end + 2]))
        if not m:
            raise AssertionError("an answer without a Content-Length: %r" % bytes(data[at:at + 200]))
        at = end + 4 + int(m.group(1))
        if at > len(data):
            return None
    return at


def parse_answers(data):
    """The whole answers at the start of `data` as (status, body), and the
    bytes after them, which are not an answer whole."""
    answers = []
    data = bytes(data)
    while True:
        end = answers_end(data, 1)
        if end is None:
            return answers, data
        head = data[:data.find(b"\r\n\r\n")]
        answers.append((int(head.split(b" ")[1]), data[len(head) + 4:end]))
        data = data[end:]


def framed(body):
    (n,) = struct.unpack("<I", body[:4])
    return json.loads(body[4:4 + n]), body[4 + n:]


class Reader:
    """One connection that sends its requests and reads when told."""

    def __init__(self, port, requests):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(requests)
        self.data = bytearray()
        self.closed = False
        self.first_bytes_at = None

    def take(self, most):
        """Reads what is there, up to `most` bytes, without waiting."""
        if self.closed:
            return
        self.sock.setblocking(False)
        try:
            chunk = self.sock.recv(most)
        except BlockingIOError:
            return
        except ConnectionResetError:
            self.closed = True
            return
        if not chunk:
            self.closed = True
            return
        if self.first_bytes_at is None:
            self.first_bytes_at = time.monotonic()
        self.data += chunk

    def read_on(self, count, seconds):
        """Reads at full speed until it holds `count` answers whole, the
        server closes, or the time is up."""
        deadline = time.monotonic() + seconds
        self.sock.settimeout(1)
        while not self.closed and answers_end(self.data, count) is None and time.monotonic() < deadline:
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except ConnectionResetError:
                self.closed = True
                break
            if not chunk:
                self.closed = True
                break
            self.data += chunk

    def close(self):
        self.sock.close()


def get(port, path, timeout):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode())
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    answers, rest = parse_answers(data)
    return answers[0] if len(answers) == 1 and rest == b"" else (None, data)


def call_request(server, cmd, args=None, close=True):
    head = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nx-token: %s\r\nx-cmd: %s\r\n" % (
        server.port, server.token, cmd)
    if args is not None:
        head += "x-args: %s\r\n" % urllib.parse.quote(json.dumps(args), safe="")
    head += "Content-Length: 0\r\n"
    if close:
        head += "Connection: close\r\n"
    return (head + "\r\n").encode()


def page_answers(server, what, rounds=10):
    """`state` and `GET /` on connections of their own, `rounds` times:
    each must be answered whole within a second."""
    times = []
    for _ in range(rounds):
        for kind in ("state", "GET /"):
            started = time.monotonic()
            try:
                if kind == "state":
                    with socket.create_connection(("127.0.0.1", server.port), timeout=ANSWER_WITHIN_S) as s:
                        s.sendall(call_request(server, "state"))
                        data = b""
                        while True:
                            chunk = s.recv(1 << 16)
                            if not chunk:
                                break
                            data += chunk
                    answers, _ = parse_answers(data)
                    good = len(answers) == 1 and answers[0][0] == 200 and "can_undo" in framed(answers[0][1])[0]
                else:
                    status, body = get(server.port, "/", ANSWER_WITHIN_S)
                    good = status == 200 and b'<div id="root">' in body
            except (socket.timeout, OSError):
                good = False
            took = time.monotonic() - started
            times.append(took)
            check(good and took < ANSWER_WITHIN_S,
                  "%s: %s is answered within %.0f s (%s after %.3f s)" %
                  (what, kind, ANSWER_WITHIN_S, "answered" if good else "no answer", took))
        time.sleep(0.1)
    print("%s: state and GET / took %.3f s at most, %.3f s at the median" %
          (what, max(times), sorted(times)[len(times) // 2]))


def pipelined_script(server, measured):
    """64 connections that each ask 40 times for the page's script and read
    nothing."""
    status, index = get(server.port, "/", 30)
    scripts = re.findall(rb'src="(/assets/index-[^"]+\.js)"', index or b"")
    if not check(status == 200 and len(scripts) == 1, "the page names its script: %r" % (index or b"")[:300]):
        return
    script_path = scripts[0].decode()
    status, script = get(server.port, script_path, 30)
    check(status == 200 and len(script) > 100_000, "the page's script is served: %r" % status)
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (script_path, server.port)).encode()
    server.reset_peak()
    before = server.status_kb("VmRSS")
    sent_at = time.monotonic()
    readers = [Reader(server.port, request * 40) for _ in range(64)]
    page_answers(server, "beside 64 connections that pipeline the script and read nothing")
    grown = (server.peak_kb() - before) * 1024
    print("64 readers of the script: the peak memory grew by %.1f MiB" % (grown / MIB))
    # One copy of the script serves them all, not one a reader.
    if measured:
        check(grown < 8 * len(script), "64 readers of the %d-byte script grew the peak memory by %.1f MiB" %
              (len(script), grown / MIB))
    # Half of them read on: every answer arrives whole, unless the answer
    # waiting when they read on was already past its time.
    for reader in readers[:32]:
        reading_from = time.monotonic() - sent_at
        reader.read_on(40, 120)
        answers, rest = parse_answers(reader.data)
        check(all(a == (200, script) for a in answers), "every answer is the script whole")
        if reading_from < send_limit_s(len(script)):
            check(len(answers) == 40 and rest == b"", "a reader that read on after %.1f s got %d of 40 answers "
                  "and %d bytes more" % (reading_from, len(answers), len(rest)))
        else:
            check(len(answers) == 40 or (reader.closed and len(rest) < len(script)),
                  "a reader that read on after %.1f s got every answer or was dropped" % reading_from)
        reader.close()
    # The other half never read: once an answer's time is up the connection
    # is dropped, the answer short of its length.
    time.sleep(max(0.0, sent_at + send_limit_s(len(script)) + 5 - time.monotonic()))
    for reader in readers[32:]:
        reader.read_on(40, 30)
        answers, rest = parse_answers(reader.data)
        check(reader.closed and len(answers) < 40, "a connection that never read was dropped (%d answers, %s)" %
              (len(answers), "closed" if reader.closed else "open"))
        check(all(a == (200, script) for a in answers), "the answers it got whole are the script")
        check(rest == b"" or rest.startswith(b"HTTP/1.1 200 OK\r\n"), "what follows them is the start of one")
        reader.close()


def slow_readers_of_a_preview(server, measured):
    """32 clients read a 16 MiB answer at 4 KiB a second."""
    opened, _ = server.call("open_file_bytes", {"name": "big.gif"}, gif_on_a_huge_canvas(2048, 2048))
    check("error" not in opened, "the 2048 x 2048 GIF opens: %r" % opened.get("error"))
    preview, pixels = server.call("source_preview", {"max": 2048})
    size = len(pixels)
    check(preview.get("w") == 2048 and size == 2048 * 2048 * 4, "the preview is 16 MiB: %r" % preview)
    request = call_request(server, "source_preview", {"max": 2048}, close=False)
    server.reset_peak()
    before = server.status_kb("VmRSS")
    readers = [Reader(server.port, request) for _ in range(32)]
    stop = threading.Event()
    slow = list(readers)
    slow_lock = threading.Lock()

    def read_slowly():
        while not stop.wait(1.0):
            with slow_lock:
                for reader in slow:
                    reader.take(4096)

    trickle = threading.Thread(target=read_slowly)
    trickle.start()
    try:
        # The answers are made one after another (each command has the
        # document to itself); a `state` meanwhile waits its turn. Once
        # all are made, the page must be answered at once.
        last = time.monotonic()
        while time.monotonic() - last < 30:
            done = sum(r.first_bytes_at is not None for r in readers)
            if done == len(readers):
                break
            time.sleep(0.1)
            if sum(r.first_bytes_at is not None for r in readers) > done:
                last = time.monotonic()
        made = sum(r.first_bytes_at is not None for r in readers)
        check(made == len(readers), "%d of the 32 readers got the start of an answer" % made)
        page_answers(server, "beside 32 readers of a 16 MiB answer at 4 KiB a second")
        grown = (server.peak_kb() - before) * 1024
        print("32 slow readers of 16 MiB: the peak memory grew by %.1f MiB" % (grown / MIB))
        # What the waiting answers may hold, the answer being made and the
        # preview's own working memory.
        if measured:
            check(grown < ANSWER_MEMORY + SMALL_ROOM + 2 * size,
                  "32 slow readers of a 16 MiB answer grew the peak memory by %.1f MiB" % (grown / MIB))
        kept = [r for r in readers if r.data.startswith(b"HTTP/1.1 200 ")]
        refused = [r for r in readers if r.data.startswith(b"HTTP/1.1 503 ")]
        check(len(kept) + len(refused) == len(readers), "every reader got an answer or a refusal")
        # Those past the memory for waiting answers, at least, are refused.
        check(0 < len(kept) <= ANSWER_MEMORY // size, "%d answers of 16 MiB wait for their readers" % len(kept))
        # Half of the kept ones read on now and get their answer whole,
        # unless their time was already up.
        with slow_lock:
            slow[:] = [r for r in readers if r not in kept[: len(kept) // 2]]
        for reader in kept[: len(kept) // 2]:
            reading_from = time.monotonic() - reader.first_bytes_at
            reader.read_on(1, 120)
            answers, rest = parse_answers(reader.data)
            if reading_from < send_limit_s(size):
                if check(len(answers) == 1 and answers[0][0] == 200 and rest == b"",
                         "a slow reader that read on after %.1f s got its answer whole" % reading_from):
                    reply, data = framed(answers[0][1])
                    check(reply == preview and data == pixels, "the answer read on is the preview")
            else:
                check(len(answers) == 1 or reader.closed, "a reader that read on late got its answer or was dropped")
        # The rest are still read at 4 KiB a second: the refusals end at
        # once, the kept answers when their time is up.
        deadline = time.monotonic() + send_limit_s(size) + 30
        while time.monotonic() < deadline and not all(r.closed for r in slow):
            time.sleep(0.5)
        for reader in kept[len(kept) // 2:]:
            answers, rest = parse_answers(reader.data)
            check(reader.closed and answers == [] and len(rest) < size,
                  "a reader of 4 KiB a second is dropped when its answer's time is up (%s, %d bytes)" %
                  ("closed" if reader.closed else "open", len(reader.data)))
        for reader in refused:
            answers, rest = parse_answers(reader.data)
            ok = reader.closed and len(answers) == 1 and rest == b""
            if check(ok, "a refusal is whole and its connection closed"):
                error = framed(answers[0][1])[0].get("error", "")
                check(re.fullmatch(r"The server couldn't take this request: it has no room for an answer of "
                                   r"16\.0 MiB while answers not yet taken by their readers hold \d+\.\d MiB of "
                                   r"the 64 MiB it keeps for them: ask again once they are read\.", error),
                      "the refusal says why: %r" % error)
    finally:
        stop.set()
        trickle.join()
        for reader in readers:
            reader.close()
    # Once they are gone, the preview is answered again.
    again, data = server.call("source_preview", {"max": 2048})
    check(again == preview and data == pixels, "the preview is answered after the slow readers")


def main():
    binary = sys.argv[1]
    measured = not built_with_sanitizers(binary)
    server = MeasuredServer(binary, timeout=60)
    try:
        state, _ = server.call("state")
        check("can_undo" in state, "state answers: %r" % state)
        status, _ = get(server.port, "/", 30)
        if status == 200:
            pipelined_script(server, measured)
        else:
            print("this build has no page inside it: the page's script is not tried")
        slow_readers_of_a_preview(server, measured)
        check(server.proc.poll() is None, "the server is still running")
    finally:
        server.proc.send_signal(signal.SIGTERM)
        try:
            server.proc.wait(timeout=30)
        except Exception:
            server.proc.kill()
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
