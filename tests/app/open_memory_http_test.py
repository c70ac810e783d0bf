#!/usr/bin/python3
"""Opens pictures that need most of the picture memory in a running
zentaril-server, through every door a picture comes in by, and watches the
server's peak memory (VmHWM) and its answers.

Usage: open_memory_http_test.py PATH-TO-zentaril-server

- A picture opened while another one is open counts against the one budget
  of 512 MiB together with it: the old picture stays until the new one has
  replaced it (a failed open keeps the document), so an opening that would
  need both past the budget is refused before it decodes, in a sentence.
- A source preview is no larger than the page's, whatever a caller asks.
- Where the system has not the memory a picture needs, the answer says so
  with the picture's size, and the open document stays as it is.

The fixtures are GIFs of 43 bytes that declare a screen of 11000 x 11000,
and a run-length TGA of that size, whose buffer the TGA reader makes itself.
"""

import json
import os
import resource
import struct
import sys
import tempfile
import zlib

from measured_server import MeasuredServer

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def gif_on_a_huge_canvas(w, h):
    """A GIF of one black pixel on a see-through canvas of w x h."""
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"\x21\xf9\x04\x00\x00\x00\x00\x00"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00\x3b")


def tga_of_one_colour(w, h):
    """A run-length TGA of w x h in one colour: packets of 128 pixels."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, w, h, 24, 0)
    whole, rest = divmod(w * h, 128)
    packets = b"\xff\x40\x80\xc0" * whole
    if rest:
        packets += bytes([0x80 | (rest - 1)]) + b"\x40\x80\xc0"
    return header + packets


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def grey_png(w, h):
    rows = b"".join(b"\0" + bytes([(x * 255) // w for x in range(w)]) for _ in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


class Server(MeasuredServer):
    def __init__(self, binary):
        super().__init__(binary, timeout=120)

    def growth_mb(self, cmd, args=None, body=b""):
        """The answer of one call and how far it raised the resident peak."""
        self.reset_peak()
        before = self.status_kb("VmRSS")
        reply, data = self.call(cmd, args, body)
        return reply, data, (self.status_kb("VmHWM") - before) / 1024

    def source(self):
        state, _ = self.call("state")
        return state.get("source")


# Every door a picture comes in by, as (command, arguments, body) for a file
# of that name in the folder.
def doors(folder, name, data):
    path = os.path.join(folder, name)
    return [
        ("open_file_bytes", {"name": name}, data),
        ("open_file_bytes", {"name": name, "keep": True}, data),
        ("open_source_bytes", {"name": name}, data),
        ("open_file", {"path": path}, b""),
        ("open_file", {"path": path, "keep": True}, b""),
        ("open_source", {"path": path}, b""),
    ]


def second_picture_and_preview(binary, folder, giant):
    server = Server(binary)
    try:
        opened, _, grown = server.growth_mb("open_file_bytes", {"name": "first.gif"}, giant)
        check("error" not in opened, "the first 11000 x 11000 GIF opens: %r" % opened.get("error"))
        print("the first 11000 x 11000 GIF: the peak grew by %.0f MB" % grown)

        refused = ("second.gif is 11000 × 11000 pixels and needs 462 MiB to open, but the open "
                   "document's pictures take 462 MiB of the 512 MiB Zentaril gives pictures: "
                   "start a new picture (File ▸ New picture…) to let them go, then open "
                   "second.gif again.")
        for cmd, args, body in doors(folder, "second.gif", giant):
            what = "%s %s" % (cmd, json.dumps(args))
            reply, _, grown = server.growth_mb(cmd, args, body)
            print("a second 11000 x 11000 GIF by %s: the peak grew by %.0f MB" % (what, grown))
            check(reply.get("error") == refused, "%s answers %r" % (what, reply.get("error")))
            check(grown < 100, "%s: the peak memory grew by %.0f MB" % (what, grown))
            source = server.source()
            check(source is not None and source.get("name") == "first.gif",
                  "%s: the document's source is %r" % (what, source))

        for asked in (2048, 11000, 20000, 4294967295):
            reply, pixels, grown = server.growth_mb("source_preview", {"max": asked})
            print("the preview asked for at %d: %r, the peak grew by %.0f MB" % (asked, reply, grown))
            check(reply == {"full": [11000, 11000], "h": 2048, "w": 2048},
                  "the preview asked for at %d: %r" % (asked, reply))
            check(len(pixels) == 2048 * 2048 * 4, "the preview asked for at %d: %d bytes" % (asked, len(pixels)))
            check(grown < 100, "the preview asked for at %d: the peak memory grew by %.0f MB" % (asked, grown))

        # Without the first picture the second opens.
        server.call("new", {"format": "koala"})
        opened, _ = server.call("open_source_bytes", {"name": "second.gif"}, giant)
        check("error" not in opened, "after new, the second GIF opens: %r" % opened.get("error"))
    finally:
        server.stop()


def without_the_memory(binary, folder, fixtures):
    server = Server(binary)
    try:
        opened, _ = server.call("open_file_bytes", {"name": "small.png"}, grey_png(64, 48))
        check("error" not in opened, "the small PNG opens: %r" % opened.get("error"))
        # The first render starts the thread pool, whose stacks take address
        # space of their own.
        rendered, _ = server.call("render")
        check("error" not in rendered, "the small PNG renders: %r" % rendered.get("error"))
        # Room for the calls themselves, far from the 462 MiB the GIF needs.
        room = server.status_kb("VmSize") * 1024 + (200 << 20)
        resource.prlimit(server.proc.pid, resource.RLIMIT_AS, (room, room))

        for name, data in fixtures.items():
            not_free = ("%s is 11000 × 11000 pixels and needs 462 MiB to open, more memory than "
                        "is free: close other programs, or open a smaller picture." % name)
            for cmd, args, body in doors(folder, name, data):
                what = "%s %s" % (cmd, json.dumps(args))
                reply, _ = server.call(cmd, args, body)
                check(reply.get("error") == not_free, "%s answers %r" % (what, reply.get("error")))
                source = server.source()
                check(source == {"alpha": False, "h": 48, "name": "small.png", "path": None, "w": 64},
                      "%s: the document's source is %r" % (what, source))
        rendered, _ = server.call("render")
        check("error" not in rendered, "the small PNG renders after the refusals: %r" % rendered.get("error"))
    finally:
        server.stop()


def main():
    binary = sys.argv[1]
    with open(binary, "rb") as f:
        asan = b"__asan_init" in f.read()
    giant = gif_on_a_huge_canvas(11000, 11000)
    fixtures = {"giant.gif": giant, "giant.tga": tga_of_one_colour(11000, 11000)}
    with tempfile.TemporaryDirectory() as folder:
        for name, data in dict(fixtures, **{"second.gif": giant}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        second_picture_and_preview(binary, folder, giant)
        # The sanitizers' shadow memory takes more address space than any
        # limit that would let the server run.
        if not asan:
            without_the_memory(binary, folder, fixtures)
    if failures:
        raise SystemExit("%d failure(s)" % len(failures))


if __name__ == "__main__":
    main()
