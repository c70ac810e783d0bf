#!/usr/bin/python3
"""A batch of photos to Koala programs: zentaril-convert at -j 1 and at -j
every core, against the same conversions one at a time through
zentaril-server, each given 1, 2, 4 and 8 cores with taskset.

Usage: bench/convert_batch.py BUILD-DIR [PICTURES] [CORES...]

BUILD-DIR holds src/app/zentaril-convert and src/app/zentaril-server;
PICTURES (default 48) is the batch's size, made of the test photographs
under their own names; CORES (default 1 2 4 8) the core counts to give,
from core 0 or ZENTARIL_BENCH_FIRST_CORE.
Prints pictures a second for each, and the converter's start-up time (a
batch of none) and one picture's time.
"""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import http.client

PHOTOS = "/usr/local/share/zentaril/photos"


# The first core given; ZENTARIL_BENCH_FIRST_CORE moves the cores off the
# ones a shared machine's other work holds.
FIRST_CORE = int(os.environ.get("ZENTARIL_BENCH_FIRST_CORE", "0"))


def cores_list(n):
    return "%d-%d" % (FIRST_CORE, FIRST_CORE + n - 1) if n > 1 else str(FIRST_CORE)


def timed(args):
    started = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def through_server(server, pictures, out, cores):
    """Seconds to convert and export every picture one at a time through
    the server's commands, as the page would: open the file, export the
    program to a path."""
    proc = subprocess.Popen(["taskset", "-c", cores_list(cores), server, "--port", "0"], stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode().strip()
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=\d+&token=([0-9a-f]{32})", line)
    port, token = int(m.group(1)), m.group(2)

    def call(cmd, args):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        conn.putrequest("POST", "/call", skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", "127.0.0.1:%d" % port)
        conn.putheader("x-cmd", cmd)
        conn.putheader("x-token", token)
        conn.putheader("x-args", urllib.parse.quote(json.dumps(args), safe=""))
        conn.putheader("Content-Length", "0")
        conn.endheaders(b"")
        data = conn.getresponse().read()
        conn.close()
        (n,) = struct.unpack("<I", data[:4])
        reply = json.loads(data[4:4 + n])
        if "error" in reply:
            raise SystemExit("%s: %s" % (cmd, reply["error"]))
        return reply

    try:
        started = time.monotonic()
        for picture in pictures:
            call("open_file", {"path": picture})
            # The refinement the page asks for once the user pauses, which
            # the converter makes too.
            call("refine", {})
            stem = os.path.splitext(os.path.basename(picture))[0]
            call("export", {"target": "prg", "stem": stem, "path": os.path.join(out, stem + ".prg"),
                            "opts": {"scale": 3, "aspect": "pal", "border": None, "asm": "kickass"}})
        return time.monotonic() - started
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 48
    core_counts = [int(c) for c in sys.argv[3:]] or [1, 2, 4, 8]
    converter = os.path.join(build, "src/app/zentaril-convert")
    server = os.path.join(build, "src/app/zentaril-server")
    work = tempfile.mkdtemp(prefix="zentaril-convert-bench-")
    os.environ["LOCALAPPDATA"] = os.path.join(work, "data")
    try:
        photos = sorted(os.listdir(PHOTOS))
        batch = os.path.join(work, "batch")
        os.makedirs(batch)
        pictures = []
        for i in range(count):
            photo = photos[i % len(photos)]
            path = os.path.join(batch, "%03d-%s" % (i, photo))
            shutil.copy(os.path.join(PHOTOS, photo), path)
            pictures.append(path)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)

        start_up = min(timed([converter, "-q", empty]) for _ in range(5))
        one = min(timed([converter, "-q", "-f", "-o", os.path.join(work, "one"), pictures[0]]) for _ in range(3))
        print("start-up (a batch of none): %.1f ms; one picture: %.1f ms" % (start_up * 1e3, one * 1e3))
        print("%d photos to Koala programs, pictures a second:" % count)
        print("%6s %12s %12s %12s" % ("cores", "-j 1", "-j cores", "server"))
        for cores in core_counts:
            row = []
            for jobs in (1, cores):
                out = os.path.join(work, "out-%d-%d" % (cores, jobs))
                seconds = timed(["taskset", "-c", cores_list(cores), converter, "-q", "-j", str(jobs),
                                 "-o", out, batch])
                row.append(count / seconds)
                shutil.rmtree(out)
            out = os.path.join(work, "server-%d" % cores)
            os.makedirs(out)
            row.append(count / through_server(server, pictures, out, cores))
            shutil.rmtree(out)
            print("%6d %12.1f %12.1f %12.1f" % (cores, *row), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
