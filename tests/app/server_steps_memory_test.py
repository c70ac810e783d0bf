#!/usr/bin/python3
"""Drags a tone slider in a running zentaril-server and counts the server's
page faults a step.

Usage: server_steps_memory_test.py PATH-TO-zentaril-server

A slider step frees and asks again for the same buffers. The server keeps
them from one step to the next, so once the first steps have run a step
takes hardly any page faults, whichever of the server's threads runs it.
Before, each step's buffers went back to the system and came again, some
4,500 faults a step of this picture on one core. The server runs on one
core, where its threads take turns and every step lands on other threads
than the one before.
"""

import os
import random
import statistics
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import big_pictures_http_test as big  # noqa: E402


def noisy_png(w, h):
    """A colourful w x h RGB PNG, the same every run."""
    rng = random.Random(68)
    rows = b"".join(b"\0" + bytes(rng.randrange(256) for _ in range(3 * w)) for _ in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + big.png_chunk(b"IHDR", ihdr)
            + big.png_chunk(b"IDAT", zlib.compress(rows, 6)) + big.png_chunk(b"IEND", b""))


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def main():
    with open(sys.argv[1], "rb") as f:
        if b"__asan_init" in f.read():
            # AddressSanitizer brings its own allocator, which keeps freed
            # memory in its own way: there is nothing of ours to count.
            print("skipped: the sanitizers' allocator is not the program's")
            return
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    server = big.Server(sys.argv[1])
    try:
        opened, _ = server.call("open_file_bytes", {"name": "noise.png"}, noisy_png(640, 400))
        big.check("error" not in opened, "the picture opens: %r" % opened.get("error"))
        state, _ = server.call("state")
        settings = state["settings"]
        settings["format"] = "koala"
        server.call("set_settings", {"settings": settings, "label": "Format", "merge": False})
        server.call("render")
        faults = []
        for step in range(12):
            settings["tone"]["brightness"] = 0.01 * (step + 1)
            before = minor_faults(server.proc.pid)
            changed, _ = server.call("set_settings", {"settings": settings, "label": "Brightness", "merge": True})
            rendered, _ = server.call("render")
            faults.append(minor_faults(server.proc.pid) - before)
            big.check("error" not in changed and "error" not in rendered, "step %d: %r %r" % (step, changed, rendered))
        later = statistics.median(faults[4:])
        print("page faults a step: %s (median after the first four: %d)" % (faults, later))
        big.check(later < 500, "a step after the first four takes %d page faults" % later)
    finally:
        server.stop()
    if big.failures:
        raise SystemExit("%d failure(s)" % len(big.failures))


if __name__ == "__main__":
    main()
