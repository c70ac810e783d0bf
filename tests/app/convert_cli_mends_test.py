#!/usr/bin/python3
"""zentaril-convert from outside, as scripting users drive it: the faults
they met, each through the built program.

Usage: convert_cli_mends_test.py PATH-TO-zentaril-convert PATH-TO-zentaril-server

Deep JSON under a small stack, projects whose source can't be read, a
folder converted twice, left-over temporary files, file-size limits, a PNG
whose data inflates far past its size, the checks made once at the start,
the help's own examples, and what a PNG export carries back.
"""

import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib
import struct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measured_server import MeasuredServer  # noqa: E402

from PIL import Image  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(width, height, raw, colour=0):
    """A grey (or other colour type) 8-bit PNG whose IDAT is `raw` deflated."""
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw, 9)) +
            png_chunk(b"IEND", b""))


def inflating_png(pieces):
    """A 1 x 1 grey PNG whose one stream inflates to `pieces` times 16 MiB:
    the same fully flushed block of zeros over and over, made once."""
    stream = zlib.compressobj(9)
    head = stream.compress(b"\0\x80") + stream.flush(zlib.Z_FULL_FLUSH)
    zeros = b"\0" * (16 << 20)
    piece = stream.compress(zeros) + stream.flush(zlib.Z_FULL_FLUSH)
    check_sum = zlib.adler32(b"\0\x80")
    for _ in range(pieces):
        check_sum = zlib.adler32(zeros, check_sum)
    # A closing empty block of fixed codes, then the check sum.
    data = head + piece * pieces + b"\x03\x00" + struct.pack(">I", check_sum)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", data) +
            png_chunk(b"IEND", b""))


def small_photo(path, seed=0):
    """A small picture with detail, so that dithers differ."""
    img = Image.new("RGB", (96, 64))
    img.putdata([((x * 7 + seed * 31) % 256, (y * 11 + x * 3) % 256, (x * y + seed) % 256)
                 for y in range(64) for x in range(96)])
    img.save(path)


def main():
    converter, server_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    timeout = 60
    work = tempfile.mkdtemp(prefix="zentaril-convert-mends-")
    os.environ["LOCALAPPDATA"] = os.path.join(work, "data")
    os.environ["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)

    def run(*args, stack_kb=None, limit_bytes=None, stdin=None, cwd=None):
        def limits():
            import resource
            if stack_kb:
                resource.setrlimit(resource.RLIMIT_STACK, (stack_kb * 1024, stack_kb * 1024))
            if limit_bytes is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))
        started = time.monotonic()
        done = subprocess.run([converter, *args], capture_output=True, timeout=timeout, preexec_fn=limits,
                              input=stdin, cwd=cwd)
        run.seconds = time.monotonic() - started
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def fresh(name):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        return folder

    photo = os.path.join(work, "photo.png")
    small_photo(photo)
    server = MeasuredServer(server_binary, timeout)
    try:
        # A settings object nested 100,000 deep, under a 1 MiB stack: a
        # sentence and the usage status, not a crash; the same through --set.
        deep = os.path.join(work, "deep.json")
        write(deep, '{"a":' * 100000 + "1" + "}" * 100000)
        status, _, err = run("-q", "--settings", deep, "-o", fresh("deep"), photo, stack_kb=1024)
        check(status == 2 and "deep.json" in err, "a deep --settings is refused (%d, %r)" % (status, err[-300:]))
        status, _, err = run("-q", "--set", "dither=" + "[" * 60000 + "]" * 60000, "-o", fresh("deep-set"),
                             photo, stack_kb=1024)
        check(status == 2 and "--set dither" in err, "a deep --set value is refused (%d, %r)" % (status, err[-300:]))

        # Projects whose source picture is there but can't be read fail with
        # what opening that source says, and write nothing.
        server.ok("open_file", {"path": photo})
        sources = fresh("sources")
        base = os.path.join(sources, "base.zentaril")
        server.ok("save_project", {"path": base})
        template = json.loads(read(base))
        bad_sources = {
            "short.png": read(photo)[:200],
            "garbage.png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4,
            "empty.png": b"",
            "bomb.png": png_file(60000, 60000, b"\0" * 1000),
            "folder.png": None,
        }
        for name, data in bad_sources.items():
            if data is None:
                os.makedirs(os.path.join(sources, name))
            else:
                write(os.path.join(sources, name), data)
        cases = {name: name for name in bad_sources}
        cases["zero"] = "/dev/zero"
        cases["itself"] = "itself.zentaril"
        cases["ping"] = "pong.zentaril"
        cases["pong"] = "ping.zentaril"
        for project, source in cases.items():
            record = dict(template)
            record["source"] = source
            record.pop("source_abs", None)
            write(os.path.join(sources, project.split(".")[0] + ".zentaril"), json.dumps(record))
        for project in cases:
            stem = project.split(".")[0]
            out = fresh("sources-" + stem)
            status, _, err = run("-q", "-o", out, os.path.join(sources, stem + ".zentaril"))
            check(status == 1 and "its source picture" in err and not os.listdir(out),
                  "a project whose source is %s fails with a sentence (%d, %r)" % (project, status, err[-300:]))

        # A folder converted twice: its own exports are not inputs the
        # second time, with or without --force.
        pics = fresh("pics")
        for i in range(3):
            small_photo(os.path.join(pics, "p%d.png" % i), i)
        first = run("--json", "-q", "--quality", "fast", "--to", "prg", "--to", "png", "--to", "png-screen", pics)
        # An exported PNG of no picture of the folder is a picture of its own.
        shutil.copy(os.path.join(pics, "p0.c64.png"), os.path.join(pics, "solo.png"))
        second = run("--json", "-q", "--quality", "fast", "--force", pics)
        third = run("--json", "-q", "--quality", "fast", pics)
        check(first[0] == 0 and second[0] == 0, "a folder converted again with --force converts the same pictures "
              "(%d %d, %r)" % (first[0], second[0], second[2][-300:]))
        inputs = sorted(json.loads(line)["input"] for line in second[1].splitlines())
        check(inputs == sorted([os.path.join(pics, "p%d.png" % i) for i in range(3)] +
                               [os.path.join(pics, "solo.png")]),
              "the second run's inputs are the four pictures: %r" % inputs)
        check(third[0] == 3 and len(third[1].splitlines()) == 4 and
              all(json.loads(line)["status"] == "skipped" for line in third[1].splitlines()),
              "a third run without --force skips the four (%d, %r)" % (third[0], third[1][-300:]))

        # A temporary file of a run that was killed is removed by the next
        # run that writes into the folder; one of a live process is kept.
        stale = fresh("stale")
        dead = subprocess.Popen(["true"])
        dead.wait()
        left = os.path.join(stale, ".zentaril-%d-1-4242.tmp" % dead.pid)
        alive = os.path.join(stale, ".zentaril-%d-1-4243.tmp" % os.getpid())
        foreign = os.path.join(stale, ".zentaril-%d-notes.tmp" % dead.pid)
        for path in (left, alive, foreign):
            write(path, b"half")
        status, _, err = run("-q", "-o", stale, photo)
        check(status == 0 and not os.path.exists(left) and os.path.exists(alive) and os.path.exists(foreign),
              "a dead run's temporary file is removed, a live one's kept (%d, %r, %r)" %
              (status, err, sorted(os.listdir(stale))))

        # Under a file-size limit the write fails with a sentence, and the
        # picture leaves none of this run's exports of it.
        limited = fresh("limited")
        status, _, err = run("-q", "--to", "png", "--to", "prg", "--scale", "8", "-o", limited, photo,
                             limit_bytes=20000)
        check(status == 1 and "photo" in err and "size of files" in err and os.listdir(limited) == [],
              "a file-size limit is a failure with a sentence and leaves nothing (%d, %r, %r)" %
              (status, err, os.listdir(limited)))

        # A 1 x 1 PNG whose picture data inflates to 2 GiB: refused or
        # converted within a second, on the picture road and the --settings
        # road.
        inflating = os.path.join(work, "inflating.png")
        write(inflating, inflating_png(128))
        for road in (["-o", fresh("inflating")], ["--settings", inflating, "-o", fresh("inflating-settings")]):
            status, _, err = run("-q", *road, inflating)
            check(run.seconds < 1.0 and status in (1, 2) and "inflating.png" in err,
                  "the inflating PNG is refused within a second on %s (%d, %.2f s, %r)" %
                  (road[0], status, run.seconds, err[-200:]))
        started = time.monotonic()
        reply, _ = server.call("open_file", {"path": inflating})
        check(time.monotonic() - started < 1.0 and "error" in reply,
              "the page's open refuses the inflating PNG within a second (%r)" % reply)

        # Each uneven check is made once, at the start, with status 2.
        uneven = fresh("uneven")
        two = [photo, os.path.join(uneven, "second.png")]
        small_photo(two[1], 5)
        write(os.path.join(work, "unknown.json"), '{"dither": {"method": "floyd"}, "nosuch": 1}')
        write(os.path.join(work, "nothing.json"), "{}")
        for what, args in [("a bad --set value", ["--set", "dither.method=nosuch"]),
                           ("an unknown --preset", ["--preset", "Nobody's"]),
                           ("--set palette nosuch", ["--set", 'palette="nosuch"']),
                           ("an unknown key of a settings file",
                            ["--settings", os.path.join(work, "unknown.json")])]:
            status, _, err = run("-q", "-o", fresh("uneven-%d" % len(os.listdir(work))), *args, *two)
            check(status == 2 and err.count("zentaril-convert:") == 1,
                  "%s is refused once with status 2 (%d, %r)" % (what, status, err[-300:]))
        server.ok("open_file", {"path": photo})
        server.ok("set_settings", {"settings": dict(server.ok("state")[0]["settings"],
                                                    dither={"method": "atkinson"})})
        server.ok("save_preset", {"name": "Atkinson", "groups": ["dither"]})
        alone, over = fresh("preset-alone"), fresh("preset-over")
        run("-q", "--quality", "fast", "--preset", "Atkinson", "-o", alone, photo)
        run("-q", "--quality", "fast", "--preset", "Atkinson", "--settings", os.path.join(work, "nothing.json"), "-o",
            over, photo)
        check(read(os.path.join(alone, "photo.prg")) == read(os.path.join(over, "photo.prg")),
              "--settings {} changes nothing laid over a preset")

        # An output folder that can't be written is found before any picture.
        blocker = os.path.join(work, "a-file")
        write(blocker, b"x")
        for out in (blocker, os.path.join(blocker, "below")):
            status, _, err = run("-q", "-o", out, *two)
            check(status == 2 and err.count("zentaril-convert:") == 1 and run.seconds < 2,
                  "an unwritable --out %s is refused at the start (%d, %.2f s, %r)" %
                  (out, status, run.seconds, err[-300:]))

        # The help's examples run as written, in a folder with the files
        # they name, and the preset they name saved as the window saves it.
        status, helptext, _ = run("--help")
        examples = [line.strip() for line in helptext.split("Examples:")[1].splitlines()
                    if line.strip().startswith("zentaril-convert ")]
        check(len(examples) >= 5, "the help has its examples: %r" % examples)
        here = fresh("examples")
        Image.open(photo).save(os.path.join(here, "photo.jpg"))
        small_photo(os.path.join(here, "shot.png"), 3)
        small_photo(os.path.join(here, "other.png"), 4)
        for folder in ("shots", "frames", "pics"):
            os.makedirs(os.path.join(here, folder))
            small_photo(os.path.join(here, folder, "f.png"), 6)
        for i, name in enumerate(("a.png", "b.png", "c.png")):
            small_photo(os.path.join(here, name), 7 + i)
        # The character ROM example reads the user's own ROM where VICE keeps
        # it: a 4 KB set drawn by rule stands for it (no ROM is kept here).
        rom_folder = os.path.join(here, ".local", "share", "vice", "C64")
        os.makedirs(rom_folder)
        with open(os.path.join(rom_folder, "chargen"), "wb") as f:
            f.write(bytes(0 if (i >> 3) % 256 == 32 else ((i * 37) ^ (i >> 3)) & 0xFF for i in range(4096)))
        example_env = dict(os.environ, HOME=here)
        server.ok("open_file", {"path": photo})
        server.ok("save_preset", {"name": "Soft photo", "groups": ["dither", "adjust"]})
        server.ok("save_project", {"path": os.path.join(here, "tuned.zentaril")})
        for example in examples:
            command = example.replace("zentaril-convert", shlex.quote(converter), 1)
            done = subprocess.run(["bash", "-c", command], cwd=here, env=example_env, capture_output=True, timeout=timeout)
            check(done.returncode == 0, "the help's example runs: %s (%d, %r)" %
                  (example, done.returncode, done.stderr.decode()[-300:]))
        check("--to kla" not in helptext and "presets.json" in helptext and "cells.bg=0" in helptext,
              "the help says where presets are kept and the FLI file's background rule")
        status, _, err = run("-q", "--format", "fli", "--to", "fli", "-o", fresh("fli"), photo)
        check(status != 0 and "background" in err, "--to fli on a picture whose background isn't black says "
              "why (%d, %r)" % (status, err))

        # An exported PNG carries its whole look beside its note: --settings
        # and the page's open bring back its dither, the note is unchanged.
        note = os.path.join(work, "note.png")
        server.ok("open_file", {"path": photo})
        base_settings = server.ok("state")[0]["settings"]
        server.ok("set_settings", {"settings": dict(base_settings, format="hires", w=0, h=0,
                                                    dither=dict(base_settings["dither"], method="atkinson"))})
        server.ok("export", {"target": "png", "opts": {"scale": 1, "aspect": "square", "border": None,
                                                        "asm": "kickass"}, "stem": "note", "path": note})
        status, out, err = run("--print-settings", "--settings", note, photo)
        brought = json.loads(out)["settings"] if status == 0 else {}
        defaults = json.loads(run("--print-settings", photo)[1])["settings"]
        check(brought.get("format") == "hires" and brought.get("dither", {}).get("method") == "atkinson" and
              defaults["dither"]["method"] != "atkinson",
              "--settings of a PNG brings its format and its dither (%r, %r)" % (brought.get("dither"), err))
        opened, _ = MeasuredServer.ok(server, "open_file", {"path": note})
        check(opened["settings"]["dither"]["method"] == "atkinson", "the page's open of the PNG brings its dither")
        image = Image.open(note)
        check(set(image.text) == {"Zentaril", "Zentaril-settings"} and
              json.loads(image.text["Zentaril-settings"])["dither"]["method"] == "atkinson" and
              "dither" not in json.loads(image.text["Zentaril"]),
              "the PNG has the note as before and the settings beside it: %r" % sorted(image.text))
        styled = fresh("styled")
        run("-q", "--quality", "fast", "--settings", note, "--to", "png", "-o", styled, photo)
        again = fresh("styled-again")
        run("-q", "--quality", "fast", "--settings", os.path.join(styled, "photo.c64.png"), "--to", "png", "-o",
            again, photo)
        check(read(os.path.join(styled, "photo.c64.png")) == read(os.path.join(again, "photo.c64.png")),
              "a PNG converted with a PNG's settings carries them on")

        # A hostile string of megabytes is quoted as a short piece, in the
        # sentence and in the JSON line.
        hostile = os.path.join(work, "hostile.zentaril")
        record = dict(template)
        record["source"] = "x" * 10_000_000 + ".png"
        record.pop("source_abs", None)
        write(hostile, json.dumps(record))
        status, out, err = run("--json", "-q", "-o", fresh("hostile"), hostile)
        check(status == 1 and len(err) < 1000 and len(out) < 2000 and "bytes)" in err,
              "a 10 MB source name is quoted as a piece (%d, %d, %d)" % (status, len(err), len(out)))

        # A new folder on a read-only file system: the system's reason, in a
        # mount namespace of the test's own with a read-only tmpfs.
        readonly = fresh("readonly")
        script = 'mount -t tmpfs -o ro none "$1" && shift && exec "$@"'
        done = subprocess.run(["unshare", "--mount", "--map-root-user", "sh", "-c", script, "sh", readonly,
                               converter, "-q", "-o", os.path.join(readonly, "new"), photo],
                              capture_output=True, timeout=timeout)
        err = done.stderr.decode()
        if err.startswith(("unshare:", "mount:")):
            print("the read-only file system is left out: this machine gives no mount namespace (%r)" % err)
        else:
            check(done.returncode == 2 and "Read-only file system" in err and "isn't there" not in err,
                  "a new folder on a read-only file system is told so (%d, %r)" % (done.returncode, err))

        # True sentences for a path that never was.
        status, _, err = run("-q", os.path.join(work, "never", "was.png"))
        check(status == 1 and "moved or deleted" not in err and "no file or folder of that name" in err,
              "a path that never existed is told so (%d, %r)" % (status, err))
        # What scripts asked for.
        status, out, _ = run("--version")
        check(status == 0 and re.fullmatch(r"zentaril-convert \d+\.\d+\.\d+\n", out), "--version: %r" % out)
        status, out, _ = run("--list", "formats")
        check(status == 0 and out.split()[:2] == ["hires", "koala"] and len(out.split()) == 21, "--list formats: %r" % out)
        status, out, _ = run("--list", "targets", "--format", "fli")
        check(status == 0 and "fli" in out.split() and "koala" not in out.split(), "--list targets: %r" % out)
        status, out, _ = run("--list", "presets")
        check(status == 0 and "Soft photo" in out.splitlines() and "Atkinson" in out.splitlines(),
              "--list presets: %r" % out)
        status, out, _ = run("--print-settings", "--preset", "Atkinson", "--set", "palette=pepto", photo)
        printed = json.loads(out)
        check(status == 0 and printed["settings"]["dither"]["method"] == "atkinson" and
              printed["settings"]["palette"] == "pepto", "--print-settings: %r" % out[:300])
        dry = fresh("dry")
        status, out, _ = run("-q", "--quality", "fast", "--dry-run", "--to", "png", "-o", dry, photo)
        check(status == 0 and out.splitlines() == [os.path.join(dry, "photo.c64.png")] and not os.listdir(dry),
              "--dry-run names the files and writes none: %r %r" % (out, os.listdir(dry)))
        newer = fresh("newer")
        shutil.copy(photo, os.path.join(newer, "n.png"))
        first = run("-q", "--quality", "fast", "--newer", os.path.join(newer, "n.png"))
        again = run("--json", "-q", "--quality", "fast", "--newer", os.path.join(newer, "n.png"))
        os.utime(os.path.join(newer, "n.png"), (time.time() + 5, time.time() + 5))
        touched = run("-q", "--quality", "fast", "--newer", "--force", os.path.join(newer, "n.png"))
        broken = os.path.join(newer, "broken.png")
        write(broken, b"not a picture")
        failed = run("-q", "--newer", broken)
        check(first[0] == 0 and again[0] == 3 and json.loads(again[1])["up_to_date"] and touched[0] == 0 and
              failed[0] == 1, "--newer: converted 0, up to date 3, newer again 0, failed 1 (%d %d %d %d)" %
              (first[0], again[0], touched[0], failed[0]))
        piped = fresh("piped")
        status, out, err = run("-q", "--quality", "fast", "-", "-o", piped, stdin=read(photo))
        check(status == 0 and os.listdir(piped) == ["stdin.prg"], "- reads standard input (%d, %r, %r)" %
              (status, err, os.listdir(piped)))
        done = subprocess.run([converter, "-q", "--quality", "fast", "--to", "koala", "--format", "koala", "-o", "-",
                               photo],
                              capture_output=True, timeout=timeout)
        check(done.returncode == 0 and len(done.stdout) == 10003, "--out - writes the export to standard output")
        listed = fresh("listed")
        names = []
        for i in range(2):
            names.append(os.path.join(listed, "l%d.png" % i))
            small_photo(names[-1], i)
        status, _, err = run("-q", "--quality", "fast", "--files-from", "-", stdin=("\n".join(names) + "\n").encode())
        check(status == 0 and sorted(os.listdir(listed)) == ["l0.png", "l0.prg", "l1.png", "l1.prg"],
              "--files-from - (%d, %r)" % (status, err))

        # An interrupt: every picture it left out still gets its JSON line.
        many = fresh("many")
        for i in range(16):
            small_photo(os.path.join(many, "m%02d.png" % i), i)
        proc = subprocess.Popen([converter, "--json", "-q", "-j", "1", "--quality", "best", many],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first_line = proc.stdout.readline()
        proc.send_signal(signal.SIGINT)
        rest, _ = proc.communicate(timeout=timeout)
        lines = [json.loads(line) for line in (first_line + rest).splitlines()]
        statuses = [line["status"] for line in lines]
        check(proc.returncode == 130 and len(lines) == 16 and "not converted" in statuses and
              len({line["input"] for line in lines}) == 16,
              "an interrupt leaves a line for each picture (%d, %r)" % (proc.returncode, statuses))

    finally:
        server.proc.kill()
        server.proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
