#!/usr/bin/python3
"""Disk images from outside: the server's "d64" export and zentaril-convert's
--disk, read back by Debian's cbmconvert (which takes the files off a disk)
and cc1541 (which lists its directory), readers that share nothing with
the writer.

Usage: convert_disk_test.py PATH-TO-zentaril-convert PATH-TO-zentaril-server

The programs taken off the disks must be the bytes the prg export gives,
through the server and through the converter; the directory names the
pictures' names in the letters a C64 shows, clashing ones numbered; a
batch too large for one disk has the pictures that no longer fit refused
in a sentence that names each and the blocks left, and the disk written
holds the others whole; the disk is the same at any number of jobs, and
--force rules as for the other files.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measured_server import MeasuredServer  # noqa: E402

PHOTOS = "/usr/local/share/zentaril/photos"
DISK_BLOCKS, DIRECTORY_ENTRIES = 664, 144

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def blocks(size):
    return max(1, -(-size // 254))


def files_on(disk, work):
    """The files cbmconvert takes off the disk, by their names as it writes
    them (the PETSCII letters in lower case, ".prg" after them)."""
    out = tempfile.mkdtemp(dir=work)
    done = subprocess.run(["cbmconvert", "-v1", "-N", "-d", os.path.abspath(disk)], cwd=out,
                          capture_output=True, timeout=60)
    check(done.returncode == 0, "cbmconvert read %s: %s" % (disk, done.stderr.decode()))
    return {name: read(os.path.join(out, name)) for name in os.listdir(out)}


def listing(disk, work):
    """cc1541's listing of the disk (of a copy: cc1541 writes the image
    back), as lines."""
    copy = os.path.join(tempfile.mkdtemp(dir=work), "listed.d64")
    shutil.copy(disk, copy)
    done = subprocess.run(["cc1541", "-V", copy], capture_output=True, timeout=60)
    check(done.returncode == 0, "cc1541 listed %s: %s" % (disk, done.stderr.decode()))
    return [line.strip() for line in done.stdout.decode("latin-1").splitlines() if line.strip()]


def main():
    converter, server_binary = sys.argv[1], sys.argv[2]
    timeout = 120
    work = tempfile.mkdtemp(prefix="zentaril-disk-")
    os.environ["LOCALAPPDATA"] = os.path.join(work, "data")
    os.environ["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)

    def run(*args):
        done = subprocess.run([converter, *args], capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    server = MeasuredServer(server_binary, timeout)
    try:
        # The server's export: the prg export's program alone on a disk
        # under the picture's name, the disk named so too.
        photo = os.path.join(work, "Café au lait.png")
        shutil.copy(os.path.join(PHOTOS, "coffee.png"), photo)
        state, _ = server.call("open_file", {"path": photo})
        check("error" not in state, "the server opened the photo: %s" % state.get("error"))
        settings = dict(state["settings"], format="hires", w=0, h=0)
        server.call("set_settings", {"settings": settings})
        stem = "Café au lait"
        reply, prg = server.call("export", {"target": "prg", "stem": stem})
        reply, d64 = server.call("export", {"target": "d64", "stem": stem})
        check("error" not in reply, "the d64 export: %s" % reply.get("error"))
        check(reply.get("name") == "Café au lait.d64", "the d64 export's name is %r" % reply.get("name"))
        named, _ = server.call("export", {"target": "d64", "stem": stem, "name_only": True})
        check(named.get("name") == "Café au lait.d64", "the d64 export's suggested name is %r" % named.get("name"))
        check(len(d64) == 174848, "the disk image is %d bytes" % len(d64))
        disk = os.path.join(work, "server.d64")
        with open(disk, "wb") as f:
            f.write(d64)
        check(files_on(disk, work) == {"cafe au lait.prg": prg}, "the server's disk holds the prg export as CAFE AU LAIT")
        lines = listing(disk, work)
        check(any('"cafe au lait    "' in line for line in lines), "the disk's name in %s" % lines)
        check(any(line.startswith("%d " % blocks(len(prg))) and '"cafe au lait"' in line and "prg" in line
                  for line in lines), "the file's entry in %s" % lines)
        check("%d blocks free." % (DISK_BLOCKS - blocks(len(prg))) in lines, "the blocks free in %s" % lines)

        # The converter's disk: the three photos, one of them twice from
        # another folder, at one job and at four.
        pictures = os.path.join(work, "pictures")
        os.makedirs(os.path.join(pictures, "more"))
        names = {"astronaut": "Astronaut_on_the_moon_2024.png", "chelsea": "chelsea.png", "coffee": "coffee.png"}
        inputs = []
        for photo_name, name in names.items():
            shutil.copy(os.path.join(PHOTOS, photo_name + ".png"), os.path.join(pictures, name))
            inputs.append(os.path.join(pictures, name))
        shutil.copy(os.path.join(PHOTOS, "chelsea.png"), os.path.join(pictures, "more", "chelsea.png"))
        inputs.append(os.path.join(pictures, "more", "chelsea.png"))
        programs = os.path.join(work, "programs")
        status, _, err = run("-q", "--format", "koala", "--to", "prg", "-o", programs, *inputs[:3])
        check(status == 0, "the programs were made: %s" % err)
        program_of = {name: read(os.path.join(programs, os.path.splitext(name)[0] + ".prg")) for name in names.values()}
        expected = {"astronaut on the.prg": program_of[names["astronaut"]], "chelsea.prg": program_of["chelsea.png"],
                    "coffee.prg": program_of["coffee.png"], "chelsea 2.prg": program_of["chelsea.png"]}
        disks = {}
        for jobs in ("1", "4"):
            disk = os.path.join(work, "out-%s" % jobs, "Gallery.d64")
            status, out, err = run("-q", "--json", "-j", jobs, "--format", "koala", "--disk", disk, *inputs)
            check(status == 0, "-j %s: the disk batch succeeded: %s" % (jobs, err))
            lines = [json.loads(line) for line in out.splitlines()]
            check([line["input"] for line in lines] == inputs, "-j %s: the lines are in the batch's order" % jobs)
            check([line.get("disk") for line in lines] ==
                  [{"name": n, "blocks": blocks(len(p))} for n, p in
                   (("ASTRONAUT ON THE", expected["astronaut on the.prg"]), ("CHELSEA", expected["chelsea.prg"]),
                    ("COFFEE", expected["coffee.prg"]), ("CHELSEA 2", expected["chelsea 2.prg"]))],
                  "-j %s: the lines say where each program went: %s" % (jobs, [line.get("disk") for line in lines]))
            check(all(line["outputs"] == [disk] for line in lines), "-j %s: each line names the disk" % jobs)
            check(sorted(os.listdir(os.path.dirname(disk))) == ["Gallery.d64"], "-j %s: only the disk is written" % jobs)
            check(files_on(disk, work) == expected, "-j %s: the disk holds the prg exports under their names" % jobs)
            disks[jobs] = read(disk)
        check(disks["1"] == disks["4"], "the disk is the same at -j 1 and -j 4")
        lines = listing(os.path.join(work, "out-1", "Gallery.d64"), work)
        check(any('"gallery         "' in line for line in lines), "the disk is named after its file: %s" % lines)
        entries = [line for line in lines if line.endswith("prg")]
        check([line.split('"')[1] for line in entries] == ["astronaut on the", "chelsea", "coffee", "chelsea 2"],
              "the directory's order: %s" % entries)

        # The server's program of the same picture is the converter's.
        state, _ = server.call("open_file", {"path": inputs[1]})
        server.call("set_settings", {"settings": dict(state["settings"], format="koala", w=0, h=0)})
        server.call("refine")
        _, served = server.call("export", {"target": "prg", "stem": "chelsea"})
        check(served == expected["chelsea.prg"], "the server's chelsea program is the one on the disk")

        # A disk there already is kept without --force and replaced with it.
        disk = os.path.join(work, "out-1", "Gallery.d64")
        status, _, err = run("-q", "--format", "hires", "--disk", disk, inputs[0])
        check(status == 1 and "Gallery.d64 is there already: --force replaces it." in err,
              "a disk there already is refused: %d %s" % (status, err))
        check(read(disk) == disks["1"], "the disk there already is unchanged")
        status, _, err = run("-q", "-f", "--format", "hires", "--disk", disk, inputs[0])
        check(status == 0, "--force replaces the disk: %s" % err)
        check(list(files_on(disk, work)) == ["astronaut on the.prg"], "the replaced disk holds the one program")
        status, _, err = run("--disk", os.path.join(work, "x.prg"), inputs[0])
        check(status == 2 and '--disk needs a file name ending in .d64, not "' in err, "a disk's name: %d %s" % (status, err))

        # More than one disk holds: copies of the three photos in folders of
        # their own until their programs are more than the disk's blocks
        # (or its directory's entries), whatever size the programs have.
        sizes = [blocks(len(program_of[name])) for name in names.values()]
        copies = -(-(DISK_BLOCKS + 1) // sum(sizes)) + 1
        copies = min(copies, -(-(DIRECTORY_ENTRIES + 1) // 3))
        batch = []
        for k in range(copies):
            folder = os.path.join(work, "many", "copy%02d" % k)
            os.makedirs(folder)
            for name in names.values():
                shutil.copy(os.path.join(pictures, name), os.path.join(folder, name))
                batch.append((os.path.join(folder, name), program_of[name]))
        disk = os.path.join(work, "full.d64")
        status, out, err = run("-q", "--json", "-j", "4", "--format", "koala", "--disk", disk,
                               *[path for path, _ in batch])
        check(status == 1, "a batch too large for the disk fails: %d" % status)
        lines = [json.loads(line) for line in out.splitlines()]
        left, entries_left, placed, refused = DISK_BLOCKS, DIRECTORY_ENTRIES, [], 0
        for (path, program), line in zip(batch, lines):
            b = blocks(len(program))
            if entries_left == 0:
                sentence = "%s: the disk's directory holds 144 files, as many as it can, so it isn't on %s." % (path, disk)
            elif b > left:
                sentence = "%s: the program takes %d blocks and the disk has %d %s free, so it isn't on %s." % (
                    path, b, left, "block" if left == 1 else "blocks", disk)
            else:
                left, entries_left = left - b, entries_left - 1
                placed.append(program)
                check(line["status"] == "converted" and line["disk"]["blocks"] == b, "%s is on the disk: %s" % (path, line))
                continue
            refused += 1
            check(line["status"] == "failed" and line.get("error") == sentence and line["disk"] is None,
                  "%s is refused: %s" % (path, line))
            check(sentence in err, "the refusal of %s is said: %s" % (path, err))
        check(refused > 0, "the batch was too large for the disk")
        read_back = files_on(disk, work)
        check(sorted(read_back.values()) == sorted(placed), "the full disk holds the programs that fit, whole")
        full = listing(disk, work)
        check("%d blocks free." % left in full, "the full disk has %d blocks free: %s" % (left, full[-1:]))
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
