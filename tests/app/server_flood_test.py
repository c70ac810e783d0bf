#!/usr/bin/python3
"""Floods a running zentaril-server with connections and slow bodies, as a
client without the token (or with it) could.

Usage: server_flood_test.py PATH-TO-zentaril-server

Checked, through real sockets:
- A flood of a few seconds from another process, idle connections opened
  as fast as it can (6,000 kept, the oldest reset), past the server's cap
  of 4,096 several times over: `state` and `GET /` keep answering within a
  second.
The rest with a server that may open 144 files, which puts its cap at 48,
fewer than it takes from its listener in one turn:
- HEAD / and HEAD of the page's script announce the length GET sends, and
  send no body.
- Connections that send nothing, queued on both sides of the page's own
  `state` and `GET /` while the server is held still (SIGSTOP), past the
  cap many times over: once it goes on, both are answered, never closed
  unread to make room for the idle ones behind them.
- Requests queued past the cap while every connection in hand has a
  request waiting to be read: each client gets its answer or the 503
  refusal in its sentence, never a reset.
- 48 connections with the token that announce 2 GiB bodies and send a byte
  a second fill the cap: `state` and `GET /` still answer (the slowest body
  makes room), and the rest are refused with a 408 once their bytes fall
  behind 10 s + their size at 1 MiB a second, about 10 s after their heads.
"""

import multiprocessing
import os
import re
import resource
import select
import signal
import socket
import sys
import time
from collections import deque

from measured_server import MeasuredServer

SERVER_FILES = 144
CAP = SERVER_FILES - 96
BODY_GRACE_S = 10
ANSWER_WITHIN_S = 1.0
AT_CAP_SENTENCE = b"The server couldn't take this request: it is serving as many requests as it can."
SLOW_BODY_SENTENCE = b"The server couldn't take this request: the request's body came at less than 1 MiB a second."

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def read_until_closed(sock, seconds):
    """What the server sends until it closes, and how it ended: "closed",
    "reset" or "timeout"."""
    sock.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                return data, "closed"
            data += chunk
    except socket.timeout:
        return data, "timeout"
    except ConnectionResetError:
        return data, "reset"


def answer_of(data):
    """The status, headers and body of the one answer in `data`, or None
    when it is not one answer whole."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    head = data[:end].decode("latin-1")
    m = re.search(r"\r\nContent-Length: (\d+)\r\n", head + "\r\n")
    if not m or len(data) != end + 4 + int(m.group(1)):
        return None
    return int(head.split(" ")[1]), head, data[end + 4:]


class Server(MeasuredServer):
    def __init__(self, binary, files=SERVER_FILES):
        super().__init__(binary, timeout=10, files=files)
        self.host = "127.0.0.1:%d" % self.port

    def get(self, path, method="GET"):
        return ("%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (method, path, self.host)).encode()

    def call_request(self, cmd, length=0, close=True):
        return ("POST /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\nx-cmd: %s\r\nContent-Length: %d\r\n%s\r\n"
                % (self.host, self.token, cmd, length, "Connection: close\r\n" if close else "")).encode()

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def ask(self, request, timeout=10):
        """Sends the request on a connection of its own: the answer, how the
        connection ended, and the seconds it took."""
        started = time.monotonic()
        try:
            with self.connect(timeout) as sock:
                sock.sendall(request)
                data, end = read_until_closed(sock, timeout)
        except (socket.timeout, OSError) as error:
            data, end = b"", "failed to connect (%s)" % error
        return data, end, time.monotonic() - started


def page_answers(server, what):
    """`state` and `GET /`, each on a connection of its own, answered whole
    within a second; the longer time. An answer that is late is asked for
    again at once, and it is the second that must come within the second: a
    server the flood keeps from the page is late every time while the flood
    lasts, where a machine busy with other work holds this side back now and
    then for a moment (once the two took 1.155 s)."""
    worst = 0.0
    for kind, request in (("state", server.call_request("state")), ("GET /", server.get("/"))):
        for tries in (1, 2):
            data, end, took = server.ask(request, ANSWER_WITHIN_S + 1)
            answer = answer_of(data)
            if answer is not None and answer[0] == 200 and took < ANSWER_WITHIN_S:
                break
            if answer is not None and answer[0] == 200 and tries == 1:
                print("%s: %s was answered after %.3f s, asked again" % (what, kind, took))
        worst = max(worst, took)
        check(answer is not None and answer[0] == 200 and took < ANSWER_WITHIN_S,
              "%s: %s is answered within %.0f s (%r, %s after %.3f s)"
              % (what, kind, ANSWER_WITHIN_S, data[:40], end, took))
    return worst


def hold_still(pid):
    """Stops the server and waits until each of its threads has stopped:
    the signal is only asked for by kill(), and on a loaded machine the
    server's loop may go on for a while, taking and answering connections
    one by one as they come, so that none queue."""
    os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
        if states and all(state in ("T", "t") for state in states):
            return
        time.sleep(0.001)
    check(False, "the server stops on SIGSTOP within 10 s")


def settled(server, files, seconds=10):
    """Waits until the server has taken every connection queued on its
    listener and is back to the `files` it held before the last phase
    opened its connections: on a loaded machine
    the idle connections of one phase, closed on this side, may still wait
    in the listener's queue when the next phase queues its own behind them,
    and the server, closing those for room, would never reach its cap."""
    port = "%04X" % server.port
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        queued = None
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":" + port) and fields[3] == "0A":
                    queued = int(fields[4].split(":")[1], 16)
        open_files = len(os.listdir("/proc/%d/fd" % server.proc.pid))
        if queued == 0 and open_files <= files:
            return
        time.sleep(0.01)
    check(False, "the server takes and closes the last phase's connections within %d s" % seconds)


def head_lengths(server):
    """HEAD gives the length GET sends, and no body."""
    data, _, _ = server.ask(server.get("/"))
    page = answer_of(data)
    if not check(page is not None and page[0] == 200, "GET / is answered: %r" % data[:80]):
        return
    scripts = re.findall(rb'src="(/assets/index-[^"]+\.js)"', page[2])
    check(len(scripts) == 1, "the page names its script")
    for path in ["/"] + [s.decode() for s in scripts]:
        _, _, body = answer_of(server.ask(server.get(path))[0])
        # HEAD and then GET on one connection: a body sent after the HEAD's
        # head would be read as the start of the GET's answer.
        with server.connect() as sock:
            sock.sendall(server.get(path, "HEAD").replace(b"Connection: close\r\n", b"") + server.get(path))
            data, _ = read_until_closed(sock, 10)
        m = re.match(rb"HTTP/1\.1 200 [^\r]*\r\n(?:[^\r]*\r\n)*?Content-Length: (\d+)\r\n(?:[^\r]*\r\n)*?\r\n", data)
        check(m is not None and int(m.group(1)) == len(body),
              "HEAD %s announces the GET's %d bytes: %r" % (path, len(body), data[:200]))
        if m:
            after = answer_of(data[m.end():])
            check(after is not None and after[0] == 200 and after[2] == body,
                  "HEAD %s sends no body: the GET's answer follows its head (%r)" % (path, data[m.end():m.end() + 40]))


def open_idle(port, count):
    """Connections that send nothing; the connects complete in the system's
    queue whether or not the server takes them."""
    socks = []
    for _ in range(count):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        socks.append(sock)
    return socks


def close_all(socks):
    for sock in socks:
        sock.close()


def queued_past_the_cap(server):
    """The page's calls queued between hundreds of idle connections while
    the server is held still."""
    hold_still(server.proc.pid)
    try:
        before = open_idle(server.port, 10 * CAP)
        page = []
        for request in (server.call_request("state"), server.get("/")):
            sock = server.connect()
            sock.sendall(request)
            page.append(sock)
        after = open_idle(server.port, 10 * CAP)
    finally:
        os.kill(server.proc.pid, signal.SIGCONT)
    for kind, sock in zip(("state", "GET /"), page):
        data, end = read_until_closed(sock, 5)
        answer = answer_of(data)
        check(answer is not None and answer[0] == 200,
              "%s queued between %d idle connections is answered: %r, %s" % (kind, 20 * CAP, data[:40], end))
        sock.close()
    close_all(before + after)


def flood(port, seconds, kept, least, opened):
    """Opens idle connections as fast as it can, keeping `kept` of them and
    resetting the oldest, for `seconds` and until it has opened `least`
    (on a slow machine, for three times `seconds` at most)."""
    socks = deque()
    started = time.monotonic()
    reset = b"\x01\x00\x00\x00\x00\x00\x00\x00"
    count = 0
    while time.monotonic() - started < (seconds if count >= least else 3 * seconds):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        socks.append(sock)
        count += 1
        if len(socks) > kept:
            old = socks.popleft()
            old.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
            old.close()
    close_all(socks)
    opened.value = count


def flooded(server, seconds=3.0):
    """A flood past the server's own cap of 4,096 connections."""
    opened = multiprocessing.Value("l", 0)
    flooder = multiprocessing.Process(target=flood, args=(server.port, seconds, 6000, 3 * 4096, opened))
    started = time.monotonic()
    flooder.start()
    time.sleep(0.3)
    worst = 0.0
    rounds = 0
    while flooder.is_alive():
        worst = max(worst, page_answers(server, "during a flood of idle connections"))
        rounds += 1
        time.sleep(0.05)
    flooder.join()
    print("a flood of %d connections in %.1f s: state and GET / answered %d times, within %.3f s at most"
          % (opened.value, time.monotonic() - started, rounds, worst))
    check(opened.value >= 3 * 4096, "the flood passed the cap several times over (%d connections)" % opened.value)


def refused_at_the_cap(server):
    """More requests than the cap queued at once while the server is held
    still: the first the server takes all have a request waiting, so the
    ones after them can't have room made for them."""
    count = CAP + 24
    hold_still(server.proc.pid)
    try:
        socks = []
        for _ in range(count):
            sock = server.connect()
            sock.sendall(server.get("/"))
            socks.append(sock)
    finally:
        os.kill(server.proc.pid, signal.SIGCONT)
    answered = refused = 0
    for sock in socks:
        data, end = read_until_closed(sock, 5)
        sock.close()
        answer = answer_of(data)
        if answer and answer[0] == 200:
            answered += 1
        elif answer and answer[0] == 503 and AT_CAP_SENTENCE in answer[2]:
            refused += 1
        else:
            check(False, "a request past the cap gets its answer or the refusal's sentence: %r, %s" % (data[:60], end))
    print("%d requests at once: %d answered, %d refused in a sentence" % (count, answered, refused))
    check(refused > 0, "the requests past the cap are refused (%d answered, %d refused)" % (answered, refused))


def slow_bodies(server):
    """Bodies announced as 2 GiB, sent a byte a second, as many as the cap."""
    socks = []
    started = time.monotonic()
    for _ in range(CAP):
        sock = server.connect()
        sock.sendall(server.call_request("state", 1 << 31, close=False))
        socks.append(sock)
    time.sleep(0.5)
    page_answers(server, "beside %d slow bodies at the cap" % CAP)
    ends = {}
    last_byte = 0.0
    while len(ends) < len(socks) and time.monotonic() - started < BODY_GRACE_S + 5:
        if time.monotonic() - last_byte >= 1:
            last_byte = time.monotonic()
            for sock in socks:
                if sock not in ends:
                    try:
                        sock.send(b"x")
                    except OSError:
                        pass
        readable, _, _ = select.select([s for s in socks if s not in ends], [], [], 0.1)
        for sock in readable:
            data, end = read_until_closed(sock, 2)
            ends[sock] = (time.monotonic() - started, data, end)
    by_rule = [e for e in ends.values() if e[1]]
    made_room = [e for e in ends.values() if not e[1]]
    for took, data, end in by_rule:
        answer = answer_of(data)
        check(answer is not None and answer[0] == 408 and SLOW_BODY_SENTENCE in answer[2],
              "a slow body is refused in its sentence: %r" % data[:120])
        check(BODY_GRACE_S - 0.5 < took < BODY_GRACE_S + 3, "a slow body is refused after %.1f s" % took)
    check(len(ends) == len(socks), "%d of %d slow bodies are dropped within %d s"
          % (len(ends), len(socks), BODY_GRACE_S + 5))
    print("%d slow bodies: %d refused by their rule, %d closed to make room" % (len(socks), len(by_rule), len(made_room)))
    close_all(socks)
    page_answers(server, "after the slow bodies")


def main():
    binary = sys.argv[1]
    # This side holds some thousands of connections at once.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # The live flood meets the server's own cap: a cap of 48, which the
    # flood passes in a few milliseconds, would leave a connection taken
    # a turn or two before it is closed for room.
    server = Server(binary, files=None)
    try:
        page_answers(server, "alone")
        flooded(server)
        check(server.proc.poll() is None, "the server is still running")
    finally:
        server.stop()
    server = Server(binary)
    try:
        head_lengths(server)
        files = len(os.listdir("/proc/%d/fd" % server.proc.pid))
        queued_past_the_cap(server)
        settled(server, files)
        refused_at_the_cap(server)
        slow_bodies(server)
        check(server.proc.poll() is None, "the server is still running")
    finally:
        server.stop()
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
