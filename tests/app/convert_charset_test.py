#!/usr/bin/python3
"""zentaril-convert's --charset from outside, against a real zentaril-server.

Usage: convert_charset_test.py PATH-TO-zentaril-convert PATH-TO-zentaril-server

A character set the test makes by rule stands in for the C64's ROM (no ROM
is ever used here). For each character format, --charset with the set's
rules as --set keys must give the bytes the server's export gives when the
page reads the same file ("read_charset") and sets chars.set; a ROM image,
a set file with a load address and a picture of glyphs are each read as the
same set; a file of the wrong size, a set of too few glyphs and a picture
that doesn't cut into 8 x 8 cells are refused in a sentence, with status 2
and nothing written. The PETSCII editor's file of a ROM picture, converted
again with the ROM, gives the same screen; without a ROM it is refused.
"""

import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measured_server import MeasuredServer  # noqa: E402

from PIL import Image  # noqa: E402

PHOTOS = "/usr/local/share/zentaril/photos"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


class Server(MeasuredServer):
    def ok(self, cmd, args=None, body=b""):
        reply, data = self.call(cmd, args, body)
        if "error" in reply:
            raise SystemExit("%s failed: %s" % (cmd, reply["error"]))
        return reply, data


def rule_rom():
    rng = random.Random(7)
    # Sparse glyphs, as a font's are, so the picture of them reads back.
    return bytes(rng.getrandbits(8) & rng.getrandbits(8) & 0x7E for _ in range(4096))


def glyph_sheet(glyphs, path):
    """The 256 glyphs as a 16 x 16 sheet of 8 x 8 cells, light on dark."""
    im = Image.new("RGB", (128, 128), (20, 30, 90))
    for g in range(256):
        for r in range(8):
            for x in range(8):
                if glyphs[g * 8 + r] >> (7 - x) & 1:
                    im.putpixel(((g % 16) * 8 + x, (g // 16) * 8 + r), (240, 240, 200))
    im.save(path)


def main():
    converter, server_binary = sys.argv[1], sys.argv[2]
    timeout = 120
    work = tempfile.mkdtemp(prefix="zentaril-charset-")
    os.environ["LOCALAPPDATA"] = os.path.join(work, "data")
    os.environ["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)

    def run(*args):
        done = subprocess.run([converter, "-q", "--quality", "fast", *args], capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    photo = os.path.join(work, "photo.png")
    Image.open(os.path.join(PHOTOS, "chelsea.png")).convert("RGB").resize((160, 100)).save(photo)
    rom = rule_rom()
    files = {"rom": rom, "set.prg": bytes([0x00, 0x30]) + rom[2048:], "short.rom": rom[:4000],
             "few.chr": rom[:800]}
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    glyph_sheet(rom[2048:], os.path.join(work, "sheet.png"))
    Image.new("RGB", (100, 64)).save(os.path.join(work, "ragged.png"))

    server = Server(server_binary, timeout)
    try:
        state, _ = server.ok("open_file", {"path": photo})
        base = state["settings"]
        read_rom, _ = server.ok("read_charset", {"path": os.path.join(work, "rom")})
        check(read_rom["source"] == "rom" and read_rom["count"] == 256, "a 4 KB file is a ROM: %r" % read_rom)
        cases = [("hireschars", {}), ("mcchars", {"lower": True}),
                 ("ecmchars", {"reverse": False, "omit": "1-26"}), ("hireschars", {"reverse": False, "omit": "1-26,65-90"})]
        for n, (fmt, rules) in enumerate(cases):
            settings = json.loads(json.dumps(base))
            settings.update(format=fmt, w=0, h=0, quality="fast")
            settings, _ = server.ok("set_settings", {"settings": settings})
            settings = settings["settings"]
            settings["chars"]["set"] = dict({"glyphs": read_rom["glyphs"]}, **rules)
            server.ok("set_settings", {"settings": settings})
            _, want = server.ok("export", {"target": "bin", "opts": {"scale": 3, "aspect": "pal", "border": None,
                                                                    "asm": "kickass"}, "stem": "photo"})
            out = os.path.join(work, "out%d" % n)
            sets = sum((["--set", "chars.set.%s=%s" % (k, json.dumps(v) if not isinstance(v, str) else v)]
                        for k, v in rules.items()), [])
            status, _, err = run("--format", fmt, "--charset", os.path.join(work, "rom"), *sets, "--to", "bin",
                                 "-o", out, photo)
            got = [f for f in os.listdir(out)] if os.path.isdir(out) else []
            check(status == 0 and len(got) == 1, "%s %r: converted (%d, %r)" % (fmt, rules, status, err))
            if got:
                with open(os.path.join(out, got[0]), "rb") as f:
                    check(f.read() == want, "%s %r: the server's bytes" % (fmt, rules))

        # The PETSCII editor's file of the ROM picture opens again, with the
        # ROM, as the same screen; without a ROM it is refused.
        for n, lower in enumerate((False, True)):
            first, again = os.path.join(work, "json%d" % n), os.path.join(work, "json%d-again" % n)
            sets = ["--set", "chars.set.lower=true"] if lower else []
            status, _, err = run("--format", "hireschars", "--charset", os.path.join(work, "rom"), *sets,
                                 "--to", "petscii-json", "--to", "seq", "-o", first, photo)
            written = sorted(os.listdir(first)) if os.path.isdir(first) else []
            check(status == 0 and written == ["photo.json", "photo.seq"],
                  "petscii-json and seq written (%d, %r, %r)" % (status, err, written))
            exported = os.path.join(first, "photo.json")
            with open(exported) as f:
                screen = json.load(f)["framebufs"][0]
            check(screen["charset"] == ("lower" if lower else "upper") and screen["name"] == "photo"
                  and len(screen["screencodes"]) == 1000, "the file's screen: %r" % screen.get("charset"))
            status, _, err = run("--charset", os.path.join(work, "rom"), "--to", "petscii-json", "-o", again,
                                 exported)
            check(status == 0, "the file reopens (%d, %r)" % (status, err))
            if status == 0:
                with open(os.path.join(again, "photo.json")) as f:
                    check(json.load(f)["framebufs"][0] == screen, "reopened, the same screen (lower %r)" % lower)
        for given in ([], ["--charset", os.path.join(work, "set.prg")]):
            out = os.path.join(work, "json-refused%d" % len(given))
            status, _, err = run(*given, "--to", "png", "-o", out, exported)
            written = os.listdir(out) if os.path.isdir(out) else []
            check(status != 0 and "character ROM" in err and not written,
                  "a PETSCII file without a ROM refused (%r): (%d, %r)" % (given, status, err))
        status, _, err = run("--format", "mcchars", "--charset", os.path.join(work, "rom"), "--to", "petscii-json",
                             "-o", os.path.join(work, "json-mc"), photo)
        check(status != 0 and "no export petscii-json" in err, "multicolor has no PETSCII file: (%d, %r)" % (status, err))

        # The same set from a set file with a load address and from a picture.
        lower = os.path.join(work, "set.prg")
        for name, source in (("set.prg", "set"), ("sheet.png", "picture")):
            reply, _ = server.ok("read_charset", {"path": os.path.join(work, name)})
            check(reply["source"] == source and reply["count"] == 256, "%s: %r" % (name, reply["source"]))
            check(reply["glyphs"] == read_charset_b64(rom[2048:]), "%s holds the ROM's second half" % name)
        del lower

        refusals = [("short.rom", "4000 bytes"), ("few.chr", "holds 100 glyphs, fewer than"),
                    ("ragged.png", "must divide into 8 \u00d7 8 cells")]
        for name, says in refusals:
            out = os.path.join(work, "refused-" + name)
            status, _, err = run("--format", "hireschars", "--charset", os.path.join(work, name), "-o", out, photo)
            check(status == 2 and says in err and name in err, "--charset %s refused: (%d, %r)" % (name, status, err))
            check(not os.path.exists(out), "--charset %s: nothing written" % name)
            reply, _ = server.call("read_charset", {"path": os.path.join(work, name)})
            check(says in reply.get("error", ""), "read_charset %s refused: %r" % (name, reply))
        # The page's settings are untouched by a refused set.
        after, _ = server.ok("set_settings", {"settings": settings})
        check(after["settings"]["chars"]["set"]["omit"] == "1-26,65-90", "the settings keep their set")
    finally:
        server.proc.kill()
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("ok")


def read_charset_b64(data):
    import base64
    return base64.b64encode(data).decode()


if __name__ == "__main__":
    main()
