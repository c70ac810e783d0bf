#!/usr/bin/python3
"""zentaril-convert --sid from outside: a tune ACME assembles, in the viewer.

Usage: convert_sid_test.py PATH-TO-zentaril-convert

The tune is a small player that counts its calls and writes the SID. The
program must hold its bytes where it loads and start with the same BASIC
line; --json must give the play's worst call beside the time the viewer
leaves on both standards; a tune over the picture, a file that is no tune,
a song the tune lacks and --song without --sid are refused in sentences.
"""

import json
import os
import subprocess
import sys
import tempfile

PHOTO = "/usr/local/share/zentaril/photos/coffee.png"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


# The player the VICE suite's tunes are made of.
PLAYER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "tests", "vice", "player.a")


def tune(folder, load, songs=2, name="tune.sid", heavy=0):
    """A PSID version 2 file (PAL, raster speed) of the player at `load`."""
    binary = os.path.join(folder, "player.bin")
    subprocess.run(["acme", "-f", "plain", "-DLOAD=%d" % load, "-DHEAVY=%d" % heavy, "-o", binary, PLAYER], check=True)
    with open(binary, "rb") as f:
        code = f.read()
    header = bytearray(0x7C)
    header[0:4] = b"PSID"
    for at, value in ((4, 2), (6, 0x7C), (8, load), (10, load), (12, load + 3), (14, songs), (16, 1),
                      (0x76, 1 << 2)):
        header[at:at + 2] = value.to_bytes(2, "big")
    header[0x16:0x16 + 7] = b"Counter"
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(bytes(header) + code)
    return path, code


def convert(exe, folder, *args):
    out = os.path.join(folder, "out")
    # Unpacked, so that the tune's bytes can be read where they load.
    return subprocess.run([exe, "--format", "koala", "--quality", "fast", "-q", "--json", "--force", "--no-pack",
                           "-o", out, *args, PHOTO], capture_output=True, text=True, timeout=120)


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path, code = tune(folder, 0x1000)
        done = convert(exe, folder, "--sid", path, "--song", "2")
        check(done.returncode == 0, "a koala picture with a tune converts: %s" % done.stderr)
        prg = open(os.path.join(folder, "out", "coffee.prg"), "rb").read()
        at = 2 + 0x1000 - 0x0801
        check(prg[at:at + len(code)] == code, "the tune's bytes lie at $1000 in the program")
        check(prg[2:14] == bytes([0x0B, 0x08, 0x0A, 0x00, 0x9E]) + b"2061" + bytes([0, 0, 0]),
              "the BASIC line still starts the viewer at 2061")
        check(bytes([0xA9, 0x01, 0x20, 0x00, 0x10]) in prg, "the init is called with song 2 (A = 1)")
        report = json.loads(done.stdout.splitlines()[0])
        figures = report.get("usage", {}).get("tune", {})
        for side in ("pal", "ntsc"):
            got = figures.get(side, {})
            # jsr, jmp, inc, bne (not taken), inc, lda, sta, lda, sta, lda, sta, rts
            check(got.get("worst") == 6 + 3 + 6 + 2 + 6 + 4 + 4 + 4 + 4 + 2 + 4 + 6,
                  "the %s worst call is the player's: %s" % (side, got))
            check(got.get("left", 0) > 15000, "the %s free time is reported: %s" % (side, got))

        # A tune where the code would go: the code moves behind it, and the
        # viewer source ACME assembles is the same program.
        low, _ = tune(folder, 0x0900, name="low.sid")
        done = convert(exe, folder, "--format", "mcchars", "--sid", low, "--to", "prg", "--to", "viewer-asm", "--asm", "acme")
        check(done.returncode == 0, "a character picture with a tune at $0900 converts: %s" % done.stdout)
        source = os.path.join(folder, "out", "coffee.viewer.asm")
        built = os.path.join(folder, "built.prg")
        subprocess.run(["acme", "-f", "cbm", "-o", built, "--strict-segments", source], check=True)
        prg = open(os.path.join(folder, "out", "coffee.prg"), "rb").read()
        check(open(built, "rb").read() == prg, "ACME builds the viewer source into the same program")
        check(prg[2:14] == bytes([0x0B, 0x08, 0x0A, 0x00, 0x9E]) + b"2061" + bytes([0, 0, 0]),
              "the BASIC line starts a viewer whose code moved at 2061 still")
        jump_to = prg[15] | prg[16] << 8
        check(prg[14] == 0x4C and jump_to >= 0x0900 + len(_), "a jmp at $080D leads to the code behind the tune: $%04X" % jump_to)

        over, over_code = tune(folder, 0x5FF0, name="over.sid")
        refused = convert(exe, folder, "--sid", over)
        check(refused.returncode == 1, "a tune over the bitmap fails the picture")
        last = 0x5FF0 + len(over_code) - 1
        check("the tune occupies $5FF0\u2013$%04X; the koala viewer needs $6000\u2013$7F3F for the "
              "bitmap; formats that fit: hireschars, mcchars, ecmchars" % last in refused.stdout, "the refusal names both ranges: %s" % refused.stdout)

        junk = os.path.join(folder, "junk.sid")
        with open(junk, "wb") as f:
            f.write(b"not a tune at all")
        refused = convert(exe, folder, "--sid", junk)
        check("it does not begin with PSID or RSID" in refused.stdout, "a file that is no tune: %s" % refused.stdout)
        refused = convert(exe, folder, "--sid", path, "--song", "3")
        check("the tune has 2 songs; there is no song 3" in refused.stdout,
              "a song the tune lacks: %s" % refused.stdout)
        refused = convert(exe, folder, "--song", "2")
        check(refused.returncode == 2 and "give --sid too" in refused.stderr, "--song alone: %s" % refused.stderr)
        refused = convert(exe, folder, "--format", "ecm", "--sid", path)
        check("music in the" in refused.stdout and "is not built yet" in refused.stdout,
              "a format without music says so: %s" % refused.stdout)

        # The FLI viewer plays the tune in the time its kernel leaves below
        # the picture, its code moved behind the tune; a play longer than
        # that time on NTSC (three rounds of the delay, some 3,900 cycles)
        # is refused with both figures.
        done = convert(exe, folder, "--format", "fli", "--sid", path)
        check(done.returncode == 0, "an FLI picture with a tune converts: %s" % done.stdout)
        if done.returncode == 0:
            figures = json.loads(done.stdout.splitlines()[0]).get("usage", {}).get("tune", {})
            check(figures.get("pal", {}).get("left") == 6003 and figures.get("ntsc", {}).get("left") == 3009,
                  "the FLI viewer's free time is its lower border's: %s" % figures)
            prg = open(os.path.join(folder, "out", "coffee.prg"), "rb").read()
            jump_to = prg[15] | prg[16] << 8
            check(prg[14] == 0x4C and jump_to >= 0x1000 + len(code), "the FLI viewer's code starts behind the tune: $%04X" % jump_to)
        heavy, _ = tune(folder, 0x1000, name="heavy.sid", heavy=3)
        refused = convert(exe, folder, "--format", "fli", "--sid", heavy)
        check(refused.returncode == 1 and "a call on NTSC" in refused.stdout and
              "and the FLI viewer leaves 3,009 a frame" in refused.stdout,
              "a play too long for the FLI viewer's border is refused with both figures: %s" % refused.stdout)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
