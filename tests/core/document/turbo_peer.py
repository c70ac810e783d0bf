"""The turbo formats' data read from their layout rules alone, and the source
pictures their tests convert.

usage:
  turbo_peer.py source OUT.png WIDTH HEIGHT
      a picture with gradients, hard edges and fine stripes, drawn by Pillow
  turbo_peer.py read DATA LAYOUT OUT
      the data of a "bin" export named NAME.LAYOUT.bin as one colour number a
      pixel, row by row; prints "WIDTH HEIGHT"

Hires band + chunky (LAYOUT mixed-hH-yY0-Y1-KIND[-48]): the parts are the
chunky blocks above the band, the band, the chunky blocks below. Each part's
data rows (one a block row, one a band line) are cut into chunks of at most
128 rows; a chunk whose rows are not a power of two is halved to the power
of two below when padding it to the next power would waste more bytes than
the part's limit: its line routine's byte allowance (band 52c or 40c at
48 MHz; blocks 2 wide 44c or 32c + s; blocks 4 wide 36c + s or 34c + s, with
c = width / 8 and s = 7c / 2) plus 30, rounded up to 256. Byte i of row r of
a chunk is at the chunk's offset + r + i * stride (stride: the power of two
at or above its rows, 1 for one row); a chunk takes row bytes * stride
rounded up to 256. Two pixels a byte, the even one low. A chunky pixel is a
block; at 48 MHz the band's pixels are Hires 240's, 1, 1 and 2 columns wide.
The width is the one of 320 and 384 whose layout the data fills.

Hires 240 (LAYOUT hires240-WxH): the narrow picture of W - W/4 pixels a line,
column pair after column pair, each pair top to bottom, the even pixel low;
pixels 1, 1 and 2 hires columns wide in turn.
"""
import sys

import numpy as np


def source(path, width, height):
    from PIL import Image, ImageDraw

    x = np.linspace(0, 1, width)[None, :]
    y = np.linspace(0, 1, height)[:, None]
    rgb = np.zeros((height, width, 3))
    rgb[..., 0] = 255 * x * (1 - 0.5 * y)
    rgb[..., 1] = 255 * (0.5 + 0.5 * np.sin(6 * x + 4 * y))
    rgb[..., 2] = 255 * y
    image = Image.fromarray(rgb.round().clip(0, 255).astype(np.uint8), "RGB")
    draw = ImageDraw.Draw(image)
    draw.ellipse([width // 5, height // 4, width // 2, 3 * height // 4], fill=(250, 240, 30))
    draw.rectangle([3 * width // 5, height // 8, 4 * width // 5, height // 3], fill=(20, 20, 160))
    for i in range(0, width, 3):
        draw.line([(i, 7 * height // 8), (i, height - 1)], fill=(255, 255, 255))
    image.save(path)


def unpack(nybbles_data, width, height):
    # Two pixels a byte, column pair by column pair, each pair top to bottom.
    out = np.zeros((height, width), np.uint8)
    for x in range(width):
        at = (x // 2) * height + np.arange(height)
        byte = np.where(at < len(nybbles_data), nybbles_data[np.minimum(at, len(nybbles_data) - 1)], 0)
        out[:, x] = byte & 15 if x % 2 == 0 else byte >> 4
    return out


def narrow_columns(width):
    # The hires columns of each Hires 240 pixel.
    spans = []
    for k in range(width - width // 4):
        start = 4 * (k // 3) + k % 3
        spans.append(range(start, min(start + (2 if k % 3 == 2 else 1), width)))
    return spans


def round256(n):
    return (n + 255) // 256 * 256


def mixed_total_and_picture(data, width, h, y0, y1, bw, bh, at48):
    c, s = width // 8, 7 * (width // 8) // 2
    parts = []
    if y0 > 0:
        parts.append((0, y0, True))
    if y1 > y0:
        parts.append((y0, y1 - y0, False))
    if h > y1:
        parts.append((y1, h - y1, True))
    out = np.zeros((h, width), np.uint8)
    offset = 0
    pending = []
    for start, count, chunky in parts:
        pw, ph = (bw, bh) if chunky else (1, 1)
        if chunky:
            pixels = width // bw
            allowance = {2: (44 * c, 32 * c + s), 4: (36 * c + s, 34 * c + s)}[bw][at48]
        else:
            pixels = width - width // 4 if at48 else width
            allowance = 40 * c if at48 else 52 * c
        limit = round256(allowance + 30)
        row_bytes = (pixels + 1) // 2
        rows = -(-count // ph)
        done = 0
        while done < rows:
            left = rows - done
            take = min(left, 128)
            power = 1
            while power < take:
                power *= 2
            if left > 1 and power != take and (power - take) * row_bytes > limit:
                take = power // 2
            stride = 1
            while stride < take:
                stride *= 2
            pending.append((offset, start, count, done, take, stride, row_bytes, pw, ph, chunky))
            offset += round256(row_bytes * stride)
            done += take
    if offset != len(data):
        return offset, None
    narrow = narrow_columns(width)
    for base, start, count, done, take, stride, row_bytes, pw, ph, chunky in pending:
        for r in range(take):
            for i in range(row_bytes):
                byte = data[base + r + i * stride]
                for k, value in ((2 * i, byte & 15), (2 * i + 1, byte >> 4)):
                    if not chunky and at48:
                        cols = narrow[k] if k < len(narrow) else range(0)
                    else:
                        cols = range(k * pw, min((k + 1) * pw, width))
                    first = start + (done + r) * ph
                    for line in range(first, min(first + ph, start + count)):
                        for col in cols:
                            out[line, col] = value
    return offset, out


def read(data_path, layout, out_path):
    data = np.fromfile(data_path, np.uint8)
    if layout.startswith("hires240-"):
        w, h = (int(v) for v in layout[9:].split("x"))
        narrow = unpack(data, w - w // 4, h)
        out = np.zeros((h, w), np.uint8)
        for k, cols in enumerate(narrow_columns(w)):
            for col in cols:
                out[:, col] = narrow[:, k]
    elif layout.startswith("mixed-h"):
        fields = layout[7:].split("-")
        h = int(fields[0])
        y0, y1 = int(fields[1][1:]), int(fields[2])
        bw, bh = {"2x1": (2, 1), "2x2": (2, 2), "4x4": (4, 4)}[fields[3]]
        at48 = len(fields) > 4 and fields[4] == "48"
        out = None
        for width in (320, 384):
            _, out = mixed_total_and_picture(data, width, h, y0, y1, bw, bh, at48)
            if out is not None:
                break
        if out is None:
            raise SystemExit("no width fits the data")
    else:
        raise SystemExit("not a turbo layout: " + layout)
    out.astype(np.uint8).tofile(out_path)
    print(out.shape[1], out.shape[0])


if sys.argv[1] == "source":
    source(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    read(sys.argv[2], sys.argv[3], sys.argv[4])
