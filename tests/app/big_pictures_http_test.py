#!/usr/bin/python3
"""Opens large pictures in a running zentaril-server and asks for the page's
preview of each, unturned and turned, and its first renders, watching the
server's peak memory (VmHWM), its page faults and the processor time it
spends.

Usage: big_pictures_http_test.py PATH-TO-zentaril-server

The preview of a picture the opener accepts is made from the decoded bytes a
band at a time: it must add little to what opening took, whether the frame
is turned or not, and a turned preview must cost about what the unturned
one does, as both show the same 2048 x 2048 pixels. The times on the clock
are printed, not judged: on a loaded machine they follow the load (the
benchmarks measure them).
"""

import json
import math
import struct
import sys
import time
import zlib

from big_picture_files import gif_on_a_huge_canvas, png_chunk
from measured_server import MeasuredServer, built_with_sanitizers

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def grey_png(w, h):
    """A grey picture of w x h whose rows are a slow gradient."""
    packer = zlib.compressobj(9)
    parts = []
    for y in range(h):
        parts.append(packer.compress(b"\0" + bytes([(y * 255) // h]) * w))
    parts.append(packer.flush())
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", b"".join(parts)) + png_chunk(b"IEND", b""))


class Server(MeasuredServer):
    def __init__(self, binary):
        super().__init__(binary, timeout=300)


def rotate_steps(server, asan):
    """Steps of the Rotate slider with a 12-megapixel picture open. Each step
    turns the picture shrunk for the frame, 2000 x 1500 floats (36 MB) here;
    after the first, a step takes the memory of the step before rather than
    fresh pages, whose faults cost more than the turn itself (some 10,000 a
    step when every turn had a new buffer)."""
    opened, _ = server.call("open_file_bytes", {"name": "photo.png"}, grey_png(4000, 3000))
    check("error" not in opened, "the 4000 x 3000 PNG opens: %r" % opened.get("error"))
    rendered, _ = server.call("render")
    check("error" not in rendered, "the 4000 x 3000 PNG renders: %r" % rendered.get("error"))
    state, _ = server.call("state")
    faults, times = [], []
    for step in range(5):
        settings = json.loads(json.dumps(state["settings"]))
        settings["frame"]["rotate"] = 3.0 if step % 2 == 0 else 2.0
        before = server.minor_faults()
        started = time.monotonic()
        changed, _ = server.call("set_settings", {"settings": settings, "label": "Rotate", "merge": True})
        rendered, _ = server.call("render")
        times.append(time.monotonic() - started)
        faults.append(server.minor_faults() - before)
        check("error" not in changed, "Rotate step %d: %r" % (step, changed.get("error")))
        check("error" not in rendered, "Rotate step %d renders: %r" % (step, rendered.get("error")))
    print("a 4000 x 3000 PNG, Rotate steps: %s ms, %s page faults"
          % (" ".join("%.0f" % (t * 1000) for t in times), " ".join(str(f) for f in faults)))
    # The sanitizers' allocator keeps memory its own way.
    if not asan:
        later = sum(faults[1:])
        check(later < 3000, "the Rotate steps after the first took %d page faults" % later)


def turned_settings(state, rotate, flip_h):
    settings = json.loads(json.dumps(state["settings"]))
    settings["frame"].update(rotate=rotate, flip_h=flip_h)
    return settings


def timed_preview(server):
    """The page's preview, the seconds it took on the clock and the
    processor seconds the server spent on it."""
    started, spent = time.monotonic(), server.cpu_seconds()
    reply, pixels = server.call("source_preview", {"max": 2048})
    return reply, pixels, time.monotonic() - started, server.cpu_seconds() - spent


def turned_size(w, h, degrees):
    """The size of a w x h picture turned by `degrees`, as the turn makes it."""
    t = degrees * math.pi / 180
    c, s = abs(math.cos(t)), abs(math.sin(t))
    return [math.ceil(c * w + s * h), math.ceil(s * w + c * h)]


def previews(server, what, state, w, h):
    """The preview unturned, then turned 33 degrees and mirrored: each adds
    little to the memory, and the turned one takes at most twice the
    unturned one's processor time (it made the whole turned picture from
    the source, some ten times as much, before it was made from the source
    averaged down)."""
    spent = {}
    for label, rotate, flip_h in [("unturned", 0.0, False), ("turned 33 degrees, mirrored", 33.0, True)]:
        changed, _ = server.call("set_settings", {"settings": turned_settings(state, rotate, flip_h),
                                                  "label": "Rotate", "merge": True})
        check("error" not in changed, "%s, %s: %r" % (what, label, changed.get("error")))
        server.reset_peak()
        before = server.status_kb("VmRSS")
        reply, pixels, seconds, cpu = timed_preview(server)
        grown_mb = (server.peak_kb() - before) / 1024
        print("%s, %s: preview in %.2f s (%.2f s of processor time), peak memory grew by %.0f MB"
              % (what, label, seconds, cpu, grown_mb))
        full = turned_size(w, h, rotate)
        check(reply.get("full") == full, "%s, %s: full size %r, not %r" % (what, label, reply.get("full"), full))
        check(reply.get("w") == 2048 and reply.get("h") == 2048,
              "%s, %s: preview size %r" % (what, label, reply))
        check(len(pixels) == 2048 * 2048 * 4, "%s, %s: %d bytes of pixels" % (what, label, len(pixels)))
        check(grown_mb < 100, "%s, %s: the peak memory grew by %.0f MB" % (what, label, grown_mb))
        spent[label] = cpu
    check(spent["turned 33 degrees, mirrored"] <= 2 * spent["unturned"],
          "%s: the turned preview took %.2f s of processor time, the unturned one %.2f s"
          % (what, spent["turned 33 degrees, mirrored"], spent["unturned"]))
    # The frame as it was, for the renders that follow.
    changed, _ = server.call("set_settings", {"settings": state["settings"], "label": "Rotate", "merge": True})
    check("error" not in changed, "%s, unturned again: %r" % (what, changed.get("error")))


def main():
    asan = built_with_sanitizers(sys.argv[1])
    factor_one_renders = [
        ("filter nearest", {"frame": {"filter": "nearest"}}),
        ("filter majority", {"frame": {"filter": "majority"}}),
        ("the sprite sheet", {"format": "sprites"}),
        ("the charset logo", {"format": "ecm"}),
        ("a frame zoomed in eightfold", {"frame": {"zoom": 8}}),
    ]
    server = Server(sys.argv[1])
    try:
        cases = [("an 8000 x 8000 PNG", "big.png", grey_png(8000, 8000), 8000, 8000),
                 ("a GIF of an 11000 x 11000 canvas", "canvas.gif",
                  gif_on_a_huge_canvas(11000, 11000), 11000, 11000)]
        for what, name, data, w, h in cases:
            # The picture before is let go first: an open picture counts
            # against the picture memory with the one that replaces it, and
            # the two together need more.
            server.call("new", {"format": "koala"})
            opened, _ = server.call("open_file_bytes", {"name": name}, data)
            check("error" not in opened, "%s opens: %r" % (what, opened.get("error")))
            state, _ = server.call("state")
            previews(server, what, state, w, h)

            # The first picture: the source is shrunk for the frame straight
            # from the decoded bytes, so it too adds little.
            before = server.peak_kb()
            started = time.monotonic()
            rendered, _ = server.call("render")
            seconds = time.monotonic() - started
            grown_mb = (server.peak_kb() - before) / 1024
            print("%s: first render in %.2f s, peak memory grew by %.0f MB" % (what, seconds, grown_mb))
            check("error" not in rendered, "%s renders: %r" % (what, rendered.get("error")))
            check(rendered.get("src_size") is not None, "%s: no source size in %r" % (what, rendered))
            check(grown_mb < 100, "%s: the first render grew the peak memory by %.0f MB" % (what, grown_mb))

            # Where the source is read at its own size (filters that take
            # single pixels or count votes, the formats that read every
            # source pixel, a frame zoomed in closely), the conversion reads
            # the decoded bytes as it goes rather than a float copy of the
            # whole picture (12 bytes a pixel, 12 more for the alpha). The
            # bound counts from what the process held after the first render,
            # so a copy kept from one render to the next counts too.
            base_kb = server.status_kb("VmRSS")
            for label, change in factor_one_renders:
                settings = json.loads(json.dumps(state["settings"]))
                for key, value in change.items():
                    if isinstance(value, dict):
                        settings.setdefault(key, {}).update(value)
                    else:
                        settings[key] = value
                server.reset_peak()
                started = time.monotonic()
                changed, _ = server.call("set_settings", {"settings": settings, "label": label, "merge": False})
                rendered, _ = server.call("render")
                seconds = time.monotonic() - started
                grown_mb = (server.peak_kb() - base_kb) / 1024
                print("%s, %s: rendered in %.2f s, peak memory %.0f MB over the first render's"
                      % (what, label, seconds, grown_mb))
                check("error" not in changed, "%s, %s: %r" % (what, label, changed.get("error")))
                check("error" not in rendered, "%s, %s renders: %r" % (what, label, rendered.get("error")))
                check(grown_mb < 100, "%s, %s: the peak memory grew by %.0f MB" % (what, label, grown_mb))
    finally:
        server.stop()
    # A server of its own, so that no earlier picture has left it memory to spare.
    server = Server(sys.argv[1])
    try:
        rotate_steps(server, asan)
    finally:
        server.stop()
    if failures:
        raise SystemExit("%d failure(s)" % len(failures))


if __name__ == "__main__":
    main()
