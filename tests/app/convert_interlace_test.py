#!/usr/bin/python3
"""The interlace formats through zentaril-convert, as a user drives it.

Usage: convert_interlace_test.py PATH-TO-zentaril-convert

A photograph converted with many colours left out keeps its picture; the
paint program's file and the PNG, converted again, give the same file.
"""

import os
import subprocess
import sys
import tempfile

failures = []

PHOTO = "/usr/local/share/zentaril/photos/chelsea.png"

# Where each part of the paint programs' files lies after the load address.
LAYOUTS = {
    "drazlace": {"colour": 0x0000, "screens": (0x0400, 0x0400), "bitmaps": (0x0800, 0x2800), "bg": 0x2740},
    "mci": {"colour": 0x4800, "screens": (0x0000, 0x4400), "bitmaps": (0x0400, 0x2400), "bg": 0x03E8},
}


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(convert, *args):
    return subprocess.run([convert, *args], capture_output=True, text=True, timeout=120)


def frames(kind, data):
    """Both frames' 160 x 200 colour numbers of a file's bytes without the load address."""
    lay = LAYOUTS[kind]
    bg = data[lay["bg"]] & 15
    out = []
    for f in range(2):
        screen, bitmap = lay["screens"][f], lay["bitmaps"][f]
        pixels = []
        for y in range(200):
            for x in range(160):
                cell = (y // 8) * 40 + x // 4
                byte = data[bitmap + cell * 8 + y % 8]
                bits = byte >> (6 - 2 * (x % 4)) & 3
                s = data[screen + cell]
                pixels.append([bg, s >> 4, s & 15, data[lay["colour"] + cell] & 15][bits])
        out.append(pixels)
    return out, bg


def colour_left_out(convert, work):
    """With 2, 8-12 and 15 left out, black mixes with no colour under the
    default flicker limit: the picture was all black in both formats."""
    allowed = [c not in (2, 8, 9, 10, 11, 12, 15) for c in range(16)]
    for kind in ("drazlace", "mci"):
        out = os.path.join(work, kind)
        r = run(convert, PHOTO, "--format", kind, "--set",
                "allowed=" + str(allowed).lower(), "--to", "bin", "--out", out)
        check(r.returncode == 0, f"{kind}: the conversion failed: {r.stderr}")
        if r.returncode != 0:
            continue
        data = open(os.path.join(out, f"chelsea.{kind}.bin"), "rb").read()
        (a, b), bg = frames(kind, data)
        shown = set(a) | set(b)
        check(shown - {bg}, f"{kind}: the picture shows only its background {bg}")
        check(all(allowed[c] for c in shown), f"{kind}: colours left out are shown: {sorted(shown)}")
        # The eye's pairs: frame A's wide pixel and frame B's one hires
        # pixel right; the first of each row pairs with the background.
        mixed = sum(1 for y in range(200) for x in range(1, 320)
                    if a[y * 160 + x // 2] != b[y * 160 + (x - 1) // 2])
        check(mixed > 10000, f"{kind}: only {mixed} pixels mix two colours")


def reopened(convert, work):
    """The file and the PNG of a photograph, each converted again to the
    file: the same bytes."""
    for kind, ext in (("drazlace", "drl"), ("mci", "mci")):
        first = os.path.join(work, "first-" + kind)
        r = run(convert, PHOTO, "--format", kind, "--to", kind, "--to", "png", "--out", first)
        check(r.returncode == 0, f"{kind}: the conversion failed: {r.stderr}")
        if r.returncode != 0:
            continue
        made = open(os.path.join(first, f"chelsea.{ext}"), "rb").read()
        for name in (f"chelsea.{ext}", "chelsea.c64.png"):
            again = os.path.join(work, f"again-{kind}-{name}")
            r = run(convert, os.path.join(first, name), "--to", kind, "--out", again)
            check(r.returncode == 0, f"{kind}: {name} didn't convert again: {r.stdout} {r.stderr}")
            if r.returncode != 0:
                continue
            files = [f for f in os.listdir(again) if f.endswith("." + ext)]
            check(len(files) == 1, f"{kind}: {name} gave {files}")
            if len(files) == 1:
                back = open(os.path.join(again, files[0]), "rb").read()
                check(back == made, f"{kind}: {name} converted again differs in "
                      f"{sum(1 for a, b in zip(back, made) if a != b)} bytes")


def main():
    convert = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        colour_left_out(convert, work)
        reopened(convert, work)
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
