#!/usr/bin/python3
"""Treats a running zentaril-server as an attacker or a careless client would.

Usage: server_hostile_test.py PATH-TO-zentaril-server

Checks that a request refused for its headers is refused before its body is
read (the server's peak memory, VmHWM, hardly grows while 300 MB are offered),
that the number of connections served at once is capped, and that a client
which does not speak HTTP/1.x, or ends its lines in a bare line feed, is
answered and closed at once, and one whose head stops coming after ten
seconds.
"""

import re
import signal
import socket
import subprocess
import sys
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


def main():
    binary = sys.argv[1]
    proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE)
    try:
        line = proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=\d+&token=([0-9a-f]{32})", line)
        if not m:
            raise SystemExit("unexpected first line: %r" % line)
        port, token = int(m.group(1)), m.group(2)
        host = "127.0.0.1:%d" % port
        run_checks(proc.pid, port, token, host)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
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
    grown = status_field(pid, "VmHWM") - before
    check(grown < 8 * 1024, "the refused bodies grew the server's peak memory by %d kB" % grown)

    # Lines ending in a bare line feed, and clients that speak something
    # else, are answered and closed at once rather than after the idle time.
    strangers = {
        "a bare LF": ("GET / HTTP/1.1\nHost: %s\n\n" % host).encode(),
        "a bare LF before the headers end": ("GET / HTTP/1.1\r\nHost: %s\n" % host).encode(),
        "a TLS handshake": bytes([0x16, 0x03, 0x01, 0x00, 0xa5, 0x01, 0x00, 0x00]),
        "SSH": b"SSH-2.0-OpenSSH_9.2\r\n",
        "HTTP/2": b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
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

    # The connections served at once are capped: past the cap a connection
    # is answered 503 and closed, and the threads stay bounded.
    threads_before = status_field(pid, "Threads")
    idle = []
    for _ in range(100):
        idle.append(connect(port))
    time.sleep(0.5)
    threads = status_field(pid, "Threads")
    check(threads - threads_before <= 64, "100 idle connections take %d threads" % (threads - threads_before))
    turned_away = 0
    for sock in idle:
        sock.setblocking(False)
        try:
            data = sock.recv(4096)
            if data.startswith(b"HTTP/1.1 503 "):
                turned_away += 1
        except BlockingIOError:
            pass
    check(turned_away == 100 - 64, "%d of 100 idle connections were turned away" % turned_away)
    for sock in idle:
        sock.close()
    # Once they are gone the server answers again.
    time.sleep(0.5)
    sock = connect(port)
    sock.sendall(("GET /nothing HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % host).encode())
    answer, _ = read_until_closed(sock, 10)
    sock.close()
    check(answer.startswith(b"HTTP/1.1 404 "), "a request after the idle ones is answered: %r" % answer[:40])


if __name__ == "__main__":
    sys.exit(main())
