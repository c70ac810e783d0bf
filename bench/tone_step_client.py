#!/usr/bin/python3
"""Times the brightness step of some formats through a running
zentaril-server, as the page makes it: over one kept-alive connection,
set_settings (merged into the drag) then render, the document warm.

Usage: tone_step_client.py [--digest] PATH-TO-zentaril-server [FORMAT ...]
       (default formats: koala hiresspr koalaspr)

For each format, each of the three photographs is opened, converted once
and stepped twice before six timed steps; a format's figure is the median
of its eighteen steps, with their range and each photograph's median.
Pin the server to the cores to measure on with taskset: the server's pool
takes the cores it is given. With --digest each format's line ends with a
digest of every rendered answer, to compare two builds' pictures by.
"""

import hashlib
import http.client
import json
import os
import statistics
import struct
import sys
import time
import urllib.parse

PHOTOS = "/usr/local/share/zentaril/photos"
NAMES = ("astronaut.png", "chelsea.png", "coffee.png")
WARM_STEPS = 2
TIMED_STEPS = 6

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from measured_server import MeasuredServer  # noqa: E402


class Server(MeasuredServer):
    """The server with every call over one kept-alive connection."""

    def __init__(self, binary):
        super().__init__(binary, 120)
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)

    def call(self, cmd, args=None, body=b"", digest=None):
        self.conn.putrequest("POST", "/call", skip_host=True, skip_accept_encoding=True)
        self.conn.putheader("Host", "127.0.0.1:%d" % self.port)
        self.conn.putheader("x-cmd", cmd)
        self.conn.putheader("x-token", self.token)
        if args is not None:
            self.conn.putheader("x-args", urllib.parse.quote(json.dumps(args), safe=""))
        self.conn.putheader("Content-Length", str(len(body)))
        self.conn.endheaders(body)
        data = self.conn.getresponse().read()
        (n,) = struct.unpack("<I", data[:4])
        reply = json.loads(data[4:4 + n])
        if digest is not None:
            # The answer less its own timing.
            kept = {k: v for k, v in reply.items() if k != "ms"} if isinstance(reply, dict) else reply
            digest.update(json.dumps(kept, sort_keys=True).encode())
            digest.update(data[4 + n:])
        if isinstance(reply, dict) and "error" in reply:
            raise SystemExit("%s failed: %s" % (cmd, reply["error"]))
        return reply

    def stop(self):
        self.conn.close()
        super().stop()


def photo_steps(server, name, fmt, digest):
    """The times in ms of the timed steps of one photograph in one format."""
    with open(os.path.join(PHOTOS, name), "rb") as f:
        server.call("open_file_bytes", {"name": name}, f.read())
    settings = server.call("state")["settings"]
    settings["format"] = fmt
    server.call("set_settings", {"settings": settings, "label": "Format", "merge": False})
    server.call("render")
    times = []
    for step in range(WARM_STEPS + TIMED_STEPS):
        settings["tone"]["brightness"] = 0.01 * (step + 1)
        start = time.perf_counter()
        server.call("set_settings", {"settings": settings, "label": "Brightness", "merge": True})
        server.call("render", digest=digest)
        if step >= WARM_STEPS:
            times.append(1000 * (time.perf_counter() - start))
    return times


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    args = sys.argv[1:]
    with_digest = args[0] == "--digest"
    if with_digest:
        args = args[1:]
    if not args:
        raise SystemExit(__doc__)
    formats = args[1:] or ["koala", "hiresspr", "koalaspr"]
    server = Server(args[0])
    try:
        for fmt in formats:
            every, medians = [], []
            digest = hashlib.sha256()
            for name in NAMES:
                times = photo_steps(server, name, fmt, digest)
                every += times
                medians.append("%s %.1f" % (name.split(".")[0], statistics.median(times)))
            print("%-9s %6.1f ms  (%.1f-%.1f; %s)%s" % (fmt, statistics.median(every), min(every), max(every),
                                                      ", ".join(medians),
                                                      "  " + digest.hexdigest()[:16] if with_digest else ""))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
