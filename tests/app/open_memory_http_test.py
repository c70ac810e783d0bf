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
import struct
import sys
import tempfile

from big_picture_files import gif_on_a_huge_canvas, grey_png
from measured_server import MeasuredServer, built_with_sanitizers

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def tga_of_one_colour(w, h):
    """A run-length TGA of w x h in one colour: packets of 128 pixels."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, w, h, 24, 0)
    whole, rest = divmod(w * h, 128)
    packets = b"\xff\x40\x80\xc0" * whole
    if rest:
        packets += bytes([0x80 | (rest - 1)]) + b"\x40\x80\xc0"
    return header + packets


class Server(MeasuredServer):
    def __init__(self, binary):
        super().__init__(binary, timeout=120)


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
        # A render before the limit takes what rendering the small picture
        # needs, so that the room is all for the calls after it.
        rendered, _ = server.call("render")
        check("error" not in rendered, "the small PNG renders: %r" % rendered.get("error"))
        # Room for the calls themselves, far from the 462 MiB the GIF needs.
        server.limit_address_space(200 << 20)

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
    asan = built_with_sanitizers(binary)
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
