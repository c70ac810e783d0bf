"""Picture files for the tests of large pictures, made in the test: a GIF
whose few bytes declare a canvas of any size, and a small PNG."""

import struct
import zlib


def gif_on_a_huge_canvas(w, h):
    """A GIF of one black pixel on a see-through canvas of w x h."""
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"\x21\xf9\x04\x00\x00\x00\x00\x00"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00\x3b")


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def grey_png(w, h):
    """A grey PNG of w x h whose columns are a gradient."""
    rows = b"".join(b"\0" + bytes([(x * 255) // w for x in range(w)]) for _ in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr)
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
