#!/usr/bin/python3
"""What answers that are not read cost a running zentaril-server, in the
system's socket buffers and in its own memory, and what clients that ask
again for an answer it has no room for cost the page.

Usage: server_answer_memory_test.py PATH-TO-zentaril-server

- 64 connections without the token pipeline requests for the page's script
  (or for a missing file, in a build without the page) and read nothing:
  the system holds at most 256 KiB for each of the server's sockets, to
  send and received.
- Three readers that never read hold 48 MiB of the 64 MiB the server keeps
  for waiting answers; 32 clients then ask again and again for the same
  16 MiB preview (of a 4096 x 4096 picture) and are refused: `state` and
  `GET /` are answered within a second, every time.
- 1,000 connections ask for a 254 KiB preview and never read it: the
  server's peak memory stays within the 80 MiB it states for waiting
  answers, and once they close it is back near where it was.

The limits, from src/app/server/http_server.h: 32 KiB socket buffers each way
(which the system books twice over, plus a segment), 64 MiB for waiting
answers and 16 MiB more for answers of up to 256 KiB.
"""

import os
import re
import resource
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_picture_files import gif_on_a_huge_canvas  # noqa: E402
from measured_server import MeasuredServer, built_with_sanitizers  # noqa: E402
from server_slow_readers_test import (  # noqa: E402
    call_request, check, failures, framed, get, page_answers, parse_answers)


MIB = 1 << 20
KERNEL_BYTES_A_CONNECTION = 256 << 10
ANSWER_MEMORY = 64 << 20
SMALL_ROOM = 16 << 20


def tcp_sockets():
    """Every TCP socket of the machine as (local port, remote port, bytes
    received and not read, bytes queued to send), from the kernel's socket
    diagnostics over netlink, as `ss -tm` reads them."""
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 4)  # NETLINK_SOCK_DIAG
    try:
        # inet_diag_req_v2: IPv4, TCP, the memory of each socket, every state.
        request = struct.pack("=BBBxI48x", socket.AF_INET, socket.IPPROTO_TCP, 1 << (7 - 1), 0xFFFFFFFF)
        # SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP.
        sock.send(struct.pack("=IHHII", 16 + len(request), 20, 0x301, 1, 0) + request)
        found = []
        while True:
            data = sock.recv(1 << 20)
            at = 0
            while at + 16 <= len(data):
                length, kind = struct.unpack_from("=IH", data, at)
                if kind == 3:  # NLMSG_DONE
                    return found
                if kind == 2:  # NLMSG_ERROR
                    raise OSError("socket diagnostics refused")
                msg = data[at + 16:at + length]
                sport, dport = struct.unpack_from(">HH", msg, 4)
                memory = None
                attr = 72
                while attr + 4 <= len(msg):
                    attr_len, attr_kind = struct.unpack_from("=HH", msg, attr)
                    if attr_kind == 7 and attr_len >= 4 + 6 * 4:  # INET_DIAG_SKMEMINFO
                        memory = struct.unpack_from("=6I", msg, attr + 4)
                    attr += (attr_len + 3) & ~3
                if memory:
                    found.append((sport, dport, memory[0], memory[5]))
                at += (length + 3) & ~3
    finally:
        sock.close()


def kernel_memory_of_strangers(server):
    """64 connections without the token ask for many answers and read none."""
    status, index = get(server.port, "/", 30)
    scripts = re.findall(rb'src="(/assets/index-[^"]+\.js)"', index or b"")
    if status == 200 and scripts:
        what, request = "the page's script", ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (
            scripts[0].decode(), server.port)).encode() * 40
    else:
        what, request = "a missing file", ("GET /none HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port).encode() * 4000
    readers = [socket.create_connection(("127.0.0.1", server.port), timeout=30) for _ in range(64)]
    try:
        for reader in readers:
            reader.sendall(request)
        # Until the server has sent what the sockets take.
        held, last = [], None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            time.sleep(0.3)
            held = [r + w for sport, _, r, w in tcp_sockets() if sport == server.port]
            if len(held) >= 64 and sum(held) == last:
                break
            last = sum(held)
        check(len(held) >= 64, "the server's 64 sockets are seen (%d)" % len(held))
        print("64 readers of %s that read nothing: the server's sockets hold %.0f KiB each at most, %.1f MiB in all" %
              (what, max(held, default=0) / 1024, sum(held) / MIB))
        check(max(held, default=0) <= KERNEL_BYTES_A_CONNECTION,
              "a stranger's socket that reads nothing holds %.0f KiB of the system's memory" % (max(held) / 1024))
    finally:
        for reader in readers:
            reader.close()


def askers_of_a_refused_answer(server):
    """32 clients ask again and again for an answer the server has no room
    for."""
    # A preview of 2048 x 2048 made from a picture twice as wide and high
    # takes a good part of a second on a loaded machine.
    opened, _ = server.call("open_file_bytes", {"name": "big.gif"}, gif_on_a_huge_canvas(4096, 4096))
    check("error" not in opened, "the 4096 x 4096 GIF opens: %r" % opened.get("error"))
    request = call_request(server, "source_preview", {"max": 2048}, close=False)
    stalled = [socket.create_connection(("127.0.0.1", server.port), timeout=30) for _ in range(3)]
    stop = threading.Event()
    refusals = []

    def ask_again():
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
                    s.sendall(request)
                    head = s.recv(1 << 16)
            except OSError:
                continue
            refusals.append(head)

    askers = []
    try:
        for reader in stalled:
            reader.sendall(request)
            # Its answer is made and waits for it.
            check(reader.recv(64).startswith(b"HTTP/1.1 200 "), "a 16 MiB answer waits for its reader")
        askers = [threading.Thread(target=ask_again) for _ in range(32)]
        for asker in askers:
            asker.start()
        time.sleep(0.5)
        page_answers(server, "beside 32 clients that ask again for a refused 16 MiB answer")
    finally:
        stop.set()
        for asker in askers:
            asker.join()
        for reader in stalled:
            reader.close()
    refused = [head for head in refusals if head.startswith(b"HTTP/1.1 503 ")]
    check(refusals and len(refused) == len(refusals),
          "every one asking again is refused (%d of %d)" % (len(refused), len(refusals)))
    answers, _ = parse_answers(refused[-1] if refused else b"")
    error = framed(answers[0][1])[0].get("error", "") if answers else ""
    check(re.fullmatch(r"The server couldn't take this request: it has no room for an answer of 16\.0 MiB while "
                       r"answers not yet taken by their readers hold 48\.0 MiB of the 64 MiB it keeps for them: "
                       r"ask again once they are read\.", error), "the refusal says why: %r" % error)
    # With its readers gone, the answer is made again.
    preview, pixels = server.call("source_preview", {"max": 2048})
    check(preview.get("w") == 2048 and len(pixels) == 2048 * 2048 * 4, "the preview is answered: %r" % preview)


def stalled_small_answers(server, measured):
    """1,000 connections ask for an answer of 254 KiB and never read."""
    opened, _ = server.call("open_file_bytes", {"name": "small.gif"}, gif_on_a_huge_canvas(256, 256))
    check("error" not in opened, "the 256 x 256 GIF opens: %r" % opened.get("error"))
    preview, pixels = server.call("source_preview", {"max": 255})
    check(len(pixels) == 255 * 255 * 4, "the preview is 254 KiB: %r" % preview)
    count = min(1000, (resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 200) // 2)
    request = call_request(server, "source_preview", {"max": 255}, close=False)
    server.reset_peak()
    before = server.status_kb("VmRSS") * 1024
    readers = []
    try:
        for _ in range(count):
            reader = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            reader.sendall(request)
            readers.append(reader)
        # Until every answer is with its reader's socket.
        deadline = time.monotonic() + 60
        answered = 0
        while time.monotonic() < deadline:
            answered = sum(1 for _, dport, r, _ in tcp_sockets() if dport == server.port and r > 0)
            if answered >= count:
                break
            time.sleep(0.2)
        check(answered >= count, "%d of %d answers reached their readers" % (answered, count))
        grown = server.peak_kb() * 1024 - before
    finally:
        for reader in readers:
            reader.close()
    time.sleep(1)
    kept = server.status_kb("VmRSS") * 1024 - before
    print("%d stalled answers of 254 KiB: the peak memory grew by %.1f MiB, %.1f MiB kept after they closed" %
          (count, grown / MIB, kept / MIB))
    if measured:
        check(grown < ANSWER_MEMORY + SMALL_ROOM,
              "%d stalled answers of 254 KiB grew the peak memory by %.1f MiB" % (count, grown / MIB))
        check(kept < 16 * MIB, "%d stalled answers of 254 KiB left %.1f MiB behind" % (count, kept / MIB))


def main():
    binary = sys.argv[1]
    measured = not built_with_sanitizers(binary)
    # Both sides hold a thousand connections at once.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server = MeasuredServer(binary, timeout=60)
    try:
        kernel_memory_of_strangers(server)
        askers_of_a_refused_answer(server)
        stalled_small_answers(server, measured)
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
