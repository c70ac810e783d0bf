#!/usr/bin/python3
"""Treats a running zentaril-server as an attacker or a careless client would.

Usage: server_hostile_test.py PATH-TO-zentaril-server

Checks that a request refused for its headers, its path or its method is
refused before its body is read (the server's peak memory, VmHWM, hardly
grows while 300 MB are offered), that a length announced is not reserved
before the body comes, that a thousand idle or slow connections neither shut
the page out nor take a thread each, that a client which does not speak
HTTP/1.x, or ends its lines in a bare line feed, or names two hosts, is
answered and closed at once, and one whose head stops coming after ten
seconds, and that the temporary files killed saves left in the data folder
are gone once the server has started.
"""

import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise SystemExit("no %s in /proc/%d/status" % (name, pid))


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def page_call_times(port, host, token, slow):
    """The times of 20 of the page's calls, each made after a byte from
    each of the last 100 `slow` connections; the first call, which also
    waits for the server to take the connections opened before it, is made
    and left out."""
    times = []
    for call in range(21):
        for sock in slow[-100:]:
            try:
                sock.send(b"a")
            except OSError:
                pass
        started = time.monotonic()
        sock = connect(port)
        sock.sendall(("POST /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\nx-cmd: state\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n" % (host, token)).encode())
        answer, _ = read_until_closed(sock, 10)
        sock.close()
        if call > 0:
            times.append(time.monotonic() - started)
        check(answer.startswith(b"HTTP/1.1 200 "), "the page's call beside %d others is answered: %r"
              % (2 * len(slow), answer[:40]))
    return times


def read_until_closed(sock, seconds):
    """What the server sends until it closes, and whether it closed in time."""
    sock.settimeout(seconds)
    data = b""
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False
    except ConnectionResetError:
        return data, True
    return data, False


def offer_body(port, head, total):
    """Sends the head and then up to `total` body bytes; gives how many went."""
    sock = connect(port)
    sock.sendall(head)
    chunk = b"x" * (1 << 20)
    sent = 0
    try:
        while sent < total:
            sock.sendall(chunk[: min(len(chunk), total - sent)])
            sent += min(len(chunk), total - sent)
    except (BrokenPipeError, ConnectionResetError):
        pass
    answer, _ = read_until_closed(sock, 5)
    sock.close()
    return sent, answer


# The server may open this many files: few enough that the connections of
# this test pass the server's cap, so that it must make room for new ones.
SERVER_FILES = 400


def age(path, seconds):
    then = time.time() - seconds
    os.utime(path, (then, then))


def leave_killed_saves(data):
    """Temporary files of saves killed in an earlier run, with files that
    are not ours or are too young to be taken for a killed save's."""
    recovery = os.path.join(data, "Zentaril", "recovery")
    os.makedirs(recovery, mode=0o700)
    stale = [os.path.join(data, "Zentaril", ".zentaril-4242-3-77.tmp"),
             os.path.join(recovery, ".zentaril-4242-4-78.tmp"),
             os.path.join(recovery, ".1-2-3.zentaril.tmp-4242-5-79")]
    kept = [os.path.join(data, "Zentaril", "presets.json"),
            os.path.join(recovery, ".zentaril-4242-6-80.tmp"),
            os.path.join(recovery, "notes.zentaril-1-2-3.tmp")]
    for path in stale + kept:
        with open(path, "w") as f:
            f.write("left")
    for path in stale + kept[:1] + kept[2:]:
        age(path, 120)
    return stale, kept


def main():
    binary = sys.argv[1]
    # This side holds two thousand connections at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    data = tempfile.mkdtemp(prefix="zentaril-hostile-")
    stale, kept = leave_killed_saves(data)
    env = dict(os.environ, LOCALAPPDATA=data)

    def few_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (SERVER_FILES, SERVER_FILES))

    proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, env=env, preexec_fn=few_files)
    try:
        line = proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=\d+&token=([0-9a-f]{32})", line)
        if not m:
            raise SystemExit("unexpected first line: %r" % line)
        for path in stale:
            check(not os.path.exists(path), "a killed save's temporary file is swept at start: %s" % path)
        for path in kept:
            check(os.path.exists(path), "a file that is no killed save's stays: %s" % path)
        port, token = int(m.group(1)), m.group(2)
        host = "127.0.0.1:%d" % port
        run_checks(proc.pid, port, token, host)
        check(proc.poll() is None, "the server is still running after all of this")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


def run_checks(pid, port, token, host):
    # One sound command first, so that what the first answer costs is in
    # the starting figure.
    sock = connect(port)
    sock.sendall(("POST /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\nx-cmd: state\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n" % (host, token)).encode())
    answer, closed = read_until_closed(sock, 10)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 200 "), "a sound command is answered")

    # Refused on the headers: the body is never read.
    body_size = 300 * 1000 * 1000
    before = status_field(pid, "VmHWM")
    refused_heads = {
        "a wrong token": [("Host", host), ("x-token", "0" * 32)],
        "no token": [("Host", host)],
        "a foreign Host": [("Host", "evil.example:%d" % port), ("x-token", token)],
        "a foreign Origin": [("Host", host), ("Origin", "http://evil.example"), ("x-token", token)],
    }
    for what, headers in refused_heads.items():
        head = "POST /call HTTP/1.1\r\n" + "".join("%s: %s\r\n" % h for h in headers)
        head += "x-cmd: state\r\nContent-Length: %d\r\n\r\n" % body_size
        started = time.monotonic()
        sent, answer = offer_body(port, head.encode(), body_size)
        check(answer.startswith(b"HTTP/1.1 403 "), "%s is answered 403: %r" % (what, answer[:40]))
        check(sent < body_size, "%s: the server stopped taking the body (%d bytes went)" % (what, sent))
        check(time.monotonic() - started < 10, "%s is refused at once" % what)
    # Paths and methods that take no body are refused on the head too, with
    # or without the token.
    refused_routes = {
        "POST to the page": ("POST / HTTP/1.1\r\nHost: %s\r\n" % host, b"HTTP/1.1 405 "),
        "PUT with the token": ("PUT /index.html HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\n" % (host, token),
                               b"HTTP/1.1 405 "),
        "GET of /call": ("GET /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\n" % (host, token), b"HTTP/1.1 405 "),
        "a GET with a body": ("GET / HTTP/1.1\r\nHost: %s\r\n" % host, b"HTTP/1.1 413 "),
    }
    for what, (head, status) in refused_routes.items():
        head += "Content-Length: %d\r\n\r\n" % body_size
        started = time.monotonic()
        sent, answer = offer_body(port, head.encode(), body_size)
        check(answer.startswith(status), "%s is refused with %r: %r" % (what, status, answer[:40]))
        check(sent < body_size, "%s: the server stopped taking the body (%d bytes went)" % (what, sent))
        check(time.monotonic() - started < 10, "%s is refused at once" % what)
    grown = status_field(pid, "VmHWM") - before
    check(grown < 8 * 1024, "the refused bodies grew the server's peak memory by %d kB" % grown)

    # A length is a claim: a command that announces 2 GiB and sends 1 MB
    # costs what came, not what was announced, and two at once leave the
    # server running.
    before = status_field(pid, "VmPeak")
    claims = []
    for _ in range(2):
        sock = connect(port)
        sock.sendall(("POST /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\nx-cmd: state\r\n"
                      "Content-Length: 2147483648\r\n\r\n" % (host, token)).encode())
        sock.sendall(b"x" * (1 << 20))
        claims.append(sock)
    time.sleep(0.5)
    grown = status_field(pid, "VmPeak") - before
    check(grown < 512 * 1024, "two bodies announced as 2 GiB grew the server by %d kB before they came" % grown)
    for sock in claims:
        sock.close()
    sock = connect(port)
    sock.sendall(("POST /call HTTP/1.1\r\nHost: %s\r\nx-token: %s\r\nx-cmd: state\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n" % (host, token)).encode())
    answer, _ = read_until_closed(sock, 10)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 200 "), "the server answers after the announced bodies: %r" % answer[:40])

    # Lines ending in a bare line feed, and clients that speak something
    # else, are answered and closed at once rather than after the idle time.
    strangers = {
        "a bare LF": ("GET / HTTP/1.1\nHost: %s\n\n" % host).encode(),
        "a bare LF before the headers end": ("GET / HTTP/1.1\r\nHost: %s\n" % host).encode(),
        "a TLS handshake": bytes([0x16, 0x03, 0x01, 0x00, 0xa5, 0x01, 0x00, 0x00]),
        "SSH": b"SSH-2.0-OpenSSH_9.2\r\n",
        "HTTP/2": b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
        "two Host headers": ("GET / HTTP/1.1\r\nHost: %s\r\nHost: evil.example\r\n\r\n" % host).encode(),
    }
    for what, data in strangers.items():
        sock = connect(port)
        started = time.monotonic()
        sock.sendall(data)
        answer, closed = read_until_closed(sock, 5)
        sock.close()
        check(closed and time.monotonic() - started < 3, "%s: the connection is closed at once" % what)
        check(re.match(rb"HTTP/1\.1 (400|505) ", answer) is not None, "%s is refused: %r" % (what, answer[:40]))

    # A head sent a byte at a time is read as it comes; a head that stops
    # coming is answered 408 after 10 seconds, not left open for a minute.
    sock = connect(port)
    for byte in ("GET /nothing HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host).encode():
        sock.send(bytes([byte]))
    answer, _ = read_until_closed(sock, 10)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 404 "), "a head sent a byte at a time is answered: %r" % answer[:40])
    sock = connect(port)
    started = time.monotonic()
    sock.sendall(("GET / HTTP/1.1\r\nHost: %s\r\n" % host).encode())
    answer, closed = read_until_closed(sock, 20)
    sock.close()
    check(closed and answer.startswith(b"HTTP/1.1 408 ") and 9 < time.monotonic() - started < 15,
          "a head that stops coming is answered 408 after 10 s: %r" % answer[:40])

    # A thousand idle connections and a thousand that send their heads a
    # byte now and then: the page's calls still answer at once, no
    # connection takes a thread of its own, and where the connections pass
    # what the server may keep open, the ones idle longest make room. The
    # calls are judged against the same calls made before the connections
    # came, on the same machine under the same load: a server that made a
    # call wait behind the slow connections would hold it for seconds, up
    # to their ten seconds' time-out.
    alone = page_call_times(port, host, token, [])
    threads_before = status_field(pid, "Threads")
    idle = [connect(port) for _ in range(1000)]
    slow = []
    for _ in range(1000):
        sock = connect(port)
        sock.sendall(("GET /nothing HTTP/1.1\r\nHost: %s\r\nX-Slow: " % host).encode())
        slow.append(sock)
    beside = page_call_times(port, host, token, slow)
    times = "%s s beside 2,000 others, %s s before they came" % (
        ", ".join("%.3f" % t for t in beside), ", ".join("%.3f" % t for t in alone))
    check(statistics.median(beside) <= 5 * statistics.median(alone) + 0.02 and max(beside) < 2.0,
          "the page's calls take " + times)
    threads = status_field(pid, "Threads")
    check(threads - threads_before <= 2, "2,000 idle and slow connections take %d threads" % (threads - threads_before))
    # The oldest idle ones were closed to make room.
    closed_first = 0
    for sock in idle[:500]:
        sock.setblocking(False)
        try:
            if sock.recv(4096) == b"":
                closed_first += 1
        except BlockingIOError:
            pass
        except ConnectionResetError:
            closed_first += 1
    check(closed_first == 500, "%d of the 500 oldest idle connections made room" % closed_first)
    for sock in idle + slow:
        sock.close()
    # Once they are gone the server answers as before.
    sock = connect(port)
    sock.sendall(("GET /nothing HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host).encode())
    answer, _ = read_until_closed(sock, 10)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 404 "), "a request after the idle ones is answered: %r" % answer[:40])


if __name__ == "__main__":
    sys.exit(main())
