#!/usr/bin/python3
"""A reader of FLI picture files written from their published layouts.

Usage: fli_file_peer.py KIND FILE OUT
  KIND is afl (AFLI, loads at $4000), fli (FLI Designer, $3C00) or bml
  (Blackmail FLI, $3B00). Writes to OUT the picture right of the FLI bug's
  columns, one colour number a byte, row by row: 296 x 200 for AFLI, 148 x
  200 wide pixels for the other two.

The layouts, as C64 memory after loading:
  $3B00 (bml only)  a $D021 value for each of the 200 lines
  $3C00 (fli, bml)  colour RAM, 1,000 bytes, a byte a 4 x 8 cell
  $4000 + $400 k    screen k (k = 0-7): shown on every line y with y mod 8 = k,
                    upper nybble the colour of hires bit 1 / multicolor %01,
                    lower nybble hires bit 0 / multicolor %10
  $6000             the bitmap, 8 bytes a cell, cells row by row
FLI Designer has no background: it shows black. The reader keeps one
background, the colour most lines of a Blackmail file name (the lower colour
on equal counts), and, as Zentaril's viewer does, shows lines 197-199 with
line 196's screen. Missing bytes of a short file count as 0.
"""
import sys

import numpy as np

LOADS = {"afl": 0x4000, "fli": 0x3C00, "bml": 0x3B00}


def memory(kind, data):
    mem = np.zeros(0x10000, dtype=np.uint8)
    load = LOADS[kind]
    assert data[0] | (data[1] << 8) == load, "wrong load address"
    body = np.frombuffer(data[2:], dtype=np.uint8)[: 0x8000 - load]
    mem[load:load + len(body)] = body
    return mem


def read(kind, data):
    mem = memory(kind, data)
    multicolor = kind != "afl"
    if kind == "bml":
        votes = np.bincount(mem[0x3B00:0x3B00 + 200] & 15, minlength=16)
        background = int(np.argmax(votes))
    else:
        background = 0
    width = 148 if multicolor else 296
    band = 12 if multicolor else 24
    out = np.zeros((200, width), dtype=np.uint8)
    for y in range(200):
        line = min(y, 196)
        screen = 0x4000 + 0x400 * (line % 8) + 40 * (line // 8)
        for px in range(width):
            x = px + band
            cell = x // 4 if multicolor else x // 8
            byte = mem[0x6000 + 320 * (y // 8) + 8 * cell + y % 8]
            s = int(mem[screen + cell])
            if multicolor:
                bits = (byte >> (6 - 2 * (x % 4))) & 3
                colour = [background, s >> 4, s & 15,
                          int(mem[0x3C00 + 40 * (y // 8) + cell]) & 15][bits]
            else:
                colour = s >> 4 if (byte >> (7 - x % 8)) & 1 else s & 15
            out[y, px] = colour
    return out


def main():
    kind, path, out = sys.argv[1:4]
    with open(path, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(read(kind, data).tobytes())


if __name__ == "__main__":
    main()
