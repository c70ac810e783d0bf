#!/usr/bin/python3
"""zentaril-convert from outside, against a real zentaril-server over HTTP.

Usage: convert_cli_test.py PATH-TO-zentaril-convert PATH-TO-zentaril-server [sanitizers]

With "sanitizers" (the sanitizers' tree, several times slower) the formats
are one of each family rather than all twenty-one; everything else is the same.

The converter's files must be the bytes the server's "export" gives for the
same settings, made the way the page's controls make them: every format,
every export of one format, --preset, --settings (a project and a PNG's
note), --set, the preset for new pictures and a project's hand edits. Then
the batch: the same bytes at -j 1 and -j 4, a sentence and the status for
every bad input with the other pictures converted and nothing half written,
the progress line on a terminal only, and an interrupt that leaves only
whole files.
"""

import concurrent.futures
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_picture_files import gif_on_a_huge_canvas  # noqa: E402
from measured_server import MeasuredServer  # noqa: E402

PHOTOS = "/usr/local/share/zentaril/photos"
FORMATS = ["hires", "koala", "hiresspr", "koalaspr", "hiresfli", "koalafli", "afli", "fli", "ecm",
           "hireschars", "mcchars", "ecmchars", "sprites", "hires16", "mixed", "chunky160", "chunky80",
           "hires240", "koalascpu", "drazlace", "mci"]
# One format of each kind of solver and viewer.
SANITIZERS_FORMATS = ["koala", "hiresspr", "koalafli", "ecm", "mcchars", "sprites", "mixed", "koalascpu",
                      "mci"]
ALL_GROUPS = ["adjust", "dither", "colors", "framing", "format"]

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


def dialog_options(settings):
    """The options the Export dialog sends with its defaults."""
    aspect = settings.get("frame", {}).get("aspect")
    return {"scale": 3, "aspect": aspect if aspect in ("pal", "ntsc") else "pal", "border": None,
            "asm": "kickass"}


def with_changes(settings, **changes):
    out = json.loads(json.dumps(settings))
    for key, value in changes.items():
        at = out
        parts = key.split("__")
        for part in parts[:-1]:
            at = at.setdefault(part, {})
        at[parts[-1]] = value
    return out


def refined_as_the_window_does(server, settings):
    """The page's automatic refinement once the user pauses (the command
    declines for the formats that have none)."""
    if settings.get("quality") != "best":
        server.ok("refine")


def exported(server, settings, target="prg", stem="photo", refined=False):
    """The export after the settings, refined as the window's Auto quality
    does, or else the fast conversion (a change and back lets a refined
    result go)."""
    if not refined:
        server.ok("set_settings", {"settings": with_changes(settings, dither__strength=0.123)})
    server.ok("set_settings", {"settings": settings})
    if refined:
        refined_as_the_window_does(server, settings)
    reply, data = server.ok("export", {"target": target, "opts": dialog_options(settings), "stem": stem})
    return reply["name"], data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    converter, server_binary = sys.argv[1], sys.argv[2]
    formats = SANITIZERS_FORMATS if sys.argv[3:] == ["sanitizers"] else FORMATS
    timeout = 120
    work = tempfile.mkdtemp(prefix="zentaril-convert-")
    os.environ["LOCALAPPDATA"] = os.path.join(work, "data")
    os.environ["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)

    def run(*args, **kw):
        done = subprocess.run([converter, *args], capture_output=True, timeout=timeout, **kw)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    photo = os.path.join(work, "photo.png")
    shutil.copy(os.path.join(PHOTOS, "chelsea.png"), photo)
    a = Server(server_binary, timeout)
    b = Server(server_binary, timeout)
    try:
        state, _ = a.ok("open_file", {"path": photo})
        base = state["settings"]

        # Every format, one target each: the format chosen as the Format
        # panel chooses it, with its size back at the format's own.
        expected = {}
        for f in formats:
            name, data = exported(a, with_changes(base, format=f, w=0, h=0), refined=True)
            check(name == "photo.prg", "%s: the server names the program photo.prg, not %s" % (f, name))
            expected[f] = data
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = dict(zip(formats, pool.map(
                lambda f: run("-q", "--format", f, "--to", "prg", "-o", os.path.join(work, "fmt", f), photo),
                formats)))
        for f in formats:
            status, _, err = runs[f]
            out = os.path.join(work, "fmt", f, "photo.prg")
            check(status == 0 and err == "", "--format %s: status 0, nothing said (%d, %r)" % (f, status, err))
            check(os.path.exists(out) and read(out) == expected[f], "--format %s: the server's bytes" % f)
        check(len(set(expected.values())) == len(formats), "every format is a program of its own")

        # Every export of one format, each named as the Export dialog names
        # it (the PNG takes ".c64" before its extension: its name is the
        # photo's own).
        a.ok("set_settings", {"settings": base})
        refined_as_the_window_does(a, base)
        targets, _ = a.ok("export_targets")
        ids = [t["id"] for t in targets["targets"]]
        check(len(ids) >= 8, "a Koala picture has its exports: %r" % ids)
        every_target = sum((["--to", t] for t in ids), [])
        status, _, err = run("-q", "--format", "koala", "-o", os.path.join(work, "all"), *every_target, photo)
        check(status == 0, "every Koala export: status 0 (%d, %r)" % (status, err))
        for t in ids:
            reply, data = a.ok("export", {"target": t, "opts": dialog_options(base), "stem": "photo"})
            name = reply["name"]
            file = name[:-4] + ".c64.png" if name == "photo.png" else name
            out = os.path.join(work, "all", file)
            check(os.path.exists(out) and read(out) == data, "--to %s: the server's bytes as %s" % (t, file))
        _, refined_prg = a.ok("export", {"target": "prg", "opts": dialog_options(base), "stem": "photo"})
        _, plain = exported(a, base)

        def same_as_server(what, args, settings_then=None, apply=None, project=None):
            """The converter's photo.prg with these arguments against the
            server's export after the same changes; both must differ from
            the plain conversion."""
            if apply:
                a.ok("set_settings", {"settings": base})
                a.ok("apply_preset", {"name": apply})
                reply, data = a.ok("export", {"target": "prg", "opts": dialog_options(base), "stem": "photo"})
            else:
                _, data = exported(a, settings_then)
            out_dir = os.path.join(work, what)
            status, _, err = run("-q", "--quality", "fast", "-o", out_dir, *args, project or photo)
            out = os.path.join(out_dir, "photo.prg")
            check(status == 0, "%s: status 0 (%d, %r)" % (what, status, err))
            check(os.path.exists(out) and read(out) == data, "%s: the server's bytes" % what)
            check(data != plain, "%s changes the picture" % what)

        same_as_server("set", ["--set", "dither.method=floyd", "--set", "dither.strength=0.5"],
                       with_changes(base, dither__method="floyd", dither__strength=0.5))
        same_as_server("format-quality-palette", ["--format", "hires", "--quality", "best", "--palette", "pepto"],
                       a.ok("set_settings", {"settings": with_changes(base, format="hires", w=0, h=0,
                                                                      quality="best", palette="pepto")})[0]["settings"])

        # Fast by choice: the conversion as it is, never refined. The
        # checks after this one choose it too, which spares them the
        # refinement's time.
        status, _, err = run("-q", "--quality", "fast", "-o", os.path.join(work, "fast"), photo)
        out = os.path.join(work, "fast", "photo.prg")
        check(status == 0 and os.path.exists(out) and read(out) == plain and plain != refined_prg,
              "--quality fast: the fast conversion, unrefined (%d, %r)" % (status, err))

        a.ok("set_settings", {"settings": with_changes(base, dither__method="atkinson")})
        a.ok("save_preset", {"name": "Atkinson", "groups": ["dither"]})
        same_as_server("preset", ["--preset", "atkinson"], apply="Atkinson")

        # A project with settings of its own and hand edits: a line of white
        # across the picture.
        b.ok("open_file", {"path": photo})
        b.ok("set_settings", {"settings": with_changes(base, dither__method="stucki", palette="pepto")})
        row = b"".join(struct.pack("<IB", 20 * 160 + x, 1) for x in range(160))
        b.ok("paint", {"w": 160, "h": 200}, row)
        project = os.path.join(work, "edited.zentaril")
        b.ok("save_project", {"path": project})
        _, edited = b.ok("export", {"target": "prg", "opts": dialog_options(base), "stem": "edited"})
        status, _, err = run("-q", "-o", os.path.join(work, "project"), project)
        out = os.path.join(work, "project", "edited.prg")
        check(status == 0 and os.path.exists(out) and read(out) == edited,
              "a project comes out with its settings and hand edits (%d, %r)" % (status, err))
        b.ok("save_preset", {"name": "From project", "groups": ALL_GROUPS})
        same_as_server("settings-project", ["--settings", project], apply="From project")

        # The note of a PNG the program exported: a hires picture.
        note = os.path.join(work, "note.png")
        a.ok("set_settings", {"settings": with_changes(base, format="hires", w=0, h=0)})
        a.ok("export", {"target": "png", "opts": dialog_options(base), "stem": "photo", "path": note})
        b.ok("open_file", {"path": note})
        b.ok("save_preset", {"name": "From note", "groups": ALL_GROUPS})
        same_as_server("settings-note", ["--settings", note], apply="From note")

        # The preset new pictures start from, as a server started now opens
        # the photo with it.
        b.ok("preset_for_new", {"name": "Atkinson"})
        c = Server(server_binary, timeout)
        try:
            c.ok("open_file", {"path": photo})
            reply, data = c.ok("export", {"target": "prg", "opts": dialog_options(base), "stem": "photo"})
        finally:
            c.stop()
        status, _, err = run("-q", "--quality", "fast", "-o", os.path.join(work, "for-new"), photo)
        out = os.path.join(work, "for-new", "photo.prg")
        check(status == 0 and os.path.exists(out) and read(out) == data and data != plain,
              "the preset for new pictures comes first (%d, %r)" % (status, err))
        b.ok("preset_for_new", {"name": None})

        # A project in FLI format has no Koala file to export; a project
        # whose source picture is gone has nothing to convert.
        b.ok("open_file", {"path": photo})
        b.ok("set_settings", {"settings": with_changes(base, format="fli", w=0, h=0)})
        fli_project = os.path.join(work, "bad", "fli.zentaril")
        os.makedirs(os.path.dirname(fli_project))
        b.ok("save_project", {"path": fli_project})
        lost = os.path.join(work, "bad", "lost.png")
        shutil.copy(photo, lost)
        b.ok("open_file", {"path": lost})
        lost_project = os.path.join(work, "bad", "lost.zentaril")
        b.ok("save_project", {"path": lost_project})
        os.remove(lost)
        _, koala_file = exported(a, base, "koala")

        # --no-pack: the program as it lies in memory, as the Export dialog
        # writes it with packing off; --pack is the default spelt out.
        for flag, packed in (("--no-pack", False), ("--pack", True)):
            out = os.path.join(work, "pack" + flag)
            status, lines, err = run("--json", "-q", "--quality", "fast", "--to", "prg", "--to", "png", flag,
                                     "-o", out, photo)
            record = json.loads(lines)
            data = read(os.path.join(out, "photo.prg"))
            exported(a, base)
            reply, served = a.ok("export", {"target": "prg", "stem": "photo",
                                            "opts": dict(dialog_options(base), pack=packed)})
            check(status == 0 and data == served and record["program"]["packed"] is packed
                  and (len(data) == 30529) is not packed and reply["program"]["size"] == len(data),
                  "%s: the server's program, %s (%d, %r, %r)" % (flag, "packed" if packed else "unpacked",
                                                                status, err, record.get("program")))
    finally:
        a.stop()
        b.stop()

    # The same bytes at any number of jobs, and one JSON line a picture.
    batch = os.path.join(work, "batch")
    os.makedirs(batch)
    for name in ("chelsea.png", "coffee.png", "astronaut.png"):
        shutil.copy(os.path.join(PHOTOS, name), batch)
    outs = {}
    for jobs in ("1", "4"):
        out = os.path.join(work, "j" + jobs)
        status, lines, err = run("-j", jobs, "--json", "-q", "--format", "koala", "--to", "prg", "--to", "png", "-o", out, batch)
        check(status == 0 and err == "", "-j %s: status 0 and nothing said (%d, %r)" % (jobs, status, err))
        outs[jobs] = {name: read(os.path.join(out, name)) for name in sorted(os.listdir(out))}
        records = [json.loads(line) for line in lines.splitlines()]
        check(sorted(os.path.basename(r["input"]) for r in records) == ["astronaut.png", "chelsea.png", "coffee.png"],
              "-j %s: a JSON line for each picture" % jobs)
        for r in records:
            check(r["status"] == "converted" and r["format"] == "koala" and len(r["outputs"]) == 2
                  and isinstance(r["clash"], int) and r["ms"] > 0 and "frame" in r["usage"],
                  "-j %s: the JSON line of a picture: %r" % (jobs, r))
            # The program packed by default: its size and its unpacking time.
            prg = [o for o in r["outputs"] if o.endswith(".prg")][0]
            p = r["program"]
            check(p["packed"] is True and p["size"] == len(read(prg)) and p["size"] < 30529 // 3
                  and p["unpack_frames"] == (p["unpack_cycles"] + 19655) // 19656
                  and 0 < p["unpack_frames"] <= 100,
                  "-j %s: the program's size and unpacking frames: %r" % (jobs, p))
    check(len(outs["1"]) == 6 and outs["1"] == outs["4"], "-j 1 and -j 4 write the same files and bytes")

    # Bad input: a sentence naming each file, the others converted.
    bad = os.path.join(work, "bad")
    shutil.copy(photo, os.path.join(bad, "good.png"))
    with open(os.path.join(bad, "broken.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\nno picture here")
    with open(os.path.join(bad, "huge.gif"), "wb") as f:
        f.write(gif_on_a_huge_canvas(65535, 65535))
    missing = os.path.join(work, "nowhere.png")
    out = os.path.join(work, "bad-out")
    status, _, err = run("-j", "2", "--quality", "fast", "--to", "koala", "-o", out, bad, missing)
    check(status == 1, "bad input: status 1 (%d)" % status)
    for name in ("broken.png", "huge.gif", "fli.zentaril", "lost.zentaril", "nowhere.png"):
        check(any(line.startswith(os.path.join(bad, name) if name != "nowhere.png" else missing)
                  for line in err.splitlines()), "bad input: a sentence names %s: %r" % (name, err))
    check("a fli picture has no export koala" in err, "the FLI project is refused its Koala file: %r" % err)
    check("1 converted, 5 failed, 0 skipped" in err, "bad input: the summary: %r" % err)
    check(sorted(os.listdir(out)) == ["good.koa"] and read(os.path.join(out, "good.koa")) == koala_file,
          "bad input: the good picture's file alone, whole: %r" % os.listdir(out))

    # An output folder that can't be written: told once, before any picture.
    blocker = os.path.join(work, "a-file")
    with open(blocker, "wb") as f:
        f.write(b"x")
    status, _, err = run("--quality", "fast", "-o", os.path.join(blocker, "sub"), photo,
                         os.path.join(bad, "good.png"))
    check(status == 2 and err.count("can't be made") == 1 and "converted" not in err,
          "an unwritable folder: one sentence at the start (%d, %r)" % (status, err))

    # An existing file stays unless --force; then it is replaced whole.
    kept = os.path.join(out, "good.koa")
    with open(kept, "wb") as f:
        f.write(b"old")
    status, _, err = run("--quality", "fast", "--format", "koala", "--to", "koala", "-o", out,
                         os.path.join(bad, "good.png"))
    check(status == 3 and "is there already: --force replaces it" in err and "0 skipped" not in err
          and read(kept) == b"old", "an existing file stays (%d, %r)" % (status, err))
    status, _, err = run("--force", "--quality", "fast", "--format", "koala", "--to", "koala", "-o", out,
                         os.path.join(bad, "good.png"))
    check(status == 0 and read(kept) == koala_file, "--force replaces it (%d, %r)" % (status, err))

    # A command line that can't run: status 2, the valid choices, nothing written.
    garbage = os.path.join(work, "garbage.json")
    with open(garbage, "wb") as f:
        f.write(b"{not json")
    usage_out = os.path.join(work, "usage-out")
    for args, said in [
        (["--bogus"], "There's no option --bogus. The options: --preset"),
        (["--format", "nope"], "--format \"nope\" is none of the ones there are: hires, koala,"),
        (["--to", "nope"], "--to nope: no format has such an export; the exports there are: "),
        (["--format", "fli", "--to", "koala"], "--to koala: a fli picture has no such export; it has fli, bml"),
        (["--set", "dither.nope=1"], "--set dither.nope: the settings have no dither.nope; the keys of dither: method,"),
        (["--settings", os.path.join(work, "none.json")], "--settings %s: " % os.path.join(work, "none.json")),
        (["--settings", garbage], "--settings %s: this is no project" % garbage),
        (["--pack", "--no-pack"], "--pack and --no-pack can't both be given."),
        (["--no-pack", "--to", "png"], "--no-pack applies to the C64 program exports only (prg, d64, --disk), and none is asked for."),
        (["--pack=1"], "--pack takes no value."),
        (["--set", "dither.method=swirl"], "--set dither.method=swirl: settings: unknown variant `swirl`"),
    ]:
        status, _, err = run("-o", usage_out, *args, photo)
        check(status == 2 and said in err, "%r: status 2 and %r (%d, %r)" % (args, said, status, err))
        check(not os.path.exists(usage_out), "%r: nothing written" % args)

    # The progress line: on a terminal, not on a pipe.
    status, _, err = run("--quality", "fast", "-o", os.path.join(work, "pipe"), batch)
    check(status == 0 and "\r" not in err and "\x1b[K" not in err and err.startswith("3 converted, 0 failed"),
          "on a pipe, the summary alone: %r" % err)
    master, slave = pty.openpty()
    proc = subprocess.Popen([converter, "--quality", "fast", "-o", os.path.join(work, "tty"), batch], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    check(proc.wait(timeout=timeout) == 0, "on a terminal: status 0")
    text = shown.decode(errors="replace")
    check(re.search(r"\r\x1b\[K[0-3]/3", text) and "pictures/s" in text and " left" in text and "3 converted" in text,
          "on a terminal, the progress line: %r" % text)

    # Ctrl+C in the middle of a batch: the pictures under way are finished,
    # no more are started, and every file there is whole.
    many = os.path.join(work, "many")
    os.makedirs(many)
    for i in range(200):
        os.symlink(photo, os.path.join(many, "p%03d.png" % i))
    out = os.path.join(work, "stopped")
    proc = subprocess.Popen([converter, "-j", "2", "-q", "--quality", "fast", "-o", out, many], stderr=subprocess.PIPE)
    deadline = time.monotonic() + timeout
    while not (os.path.isdir(out) and os.listdir(out)) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.005)
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=timeout)
    written = sorted(os.listdir(out))
    check(proc.returncode == 130, "an interrupt: status 130 (%d, %r)" % (proc.returncode, err))
    check(0 < len(written) < 200 and all(n.endswith(".prg") for n in written),
          "an interrupt: some programs and nothing else: %r" % written)
    check(all(read(os.path.join(out, n)) == plain for n in written), "an interrupt: every file is whole")

    if failures:
        print("%d failure(s)" % len(failures), file=sys.stderr)
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
