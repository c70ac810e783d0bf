#!/usr/bin/python3
"""Brings pictures that need most of the picture memory into a running
zentaril-server by the roads other than opening a picture: opening a
project, restoring unsaved work, and the commands that work on an open
picture; it watches the server's peak memory (VmHWM) and its answers.

Usage: memory_roads_http_test.py PATH-TO-zentaril-server [PART]

PART is one of the parts named at the end (PARTS), which ctest runs as
tests of their own, side by side; without it every part runs, one after
the other.

- A project's or a restored copy's source counts against the one budget of
  512 MiB with the pictures the open document holds, which stay until the
  new document replaces them: an open that would need both past the budget
  is refused before it decodes, in a sentence that says what to do, and the
  document is kept.
- The copies a render makes of a giant picture's turned frame are not kept
  past what the picture leaves of the budget, and no render changes for it.
- Where the system has not the memory a command needs, the answer is a
  sentence that says what needed it (with the picture's size where it is
  known) and what to do, never an internal error, and the document is kept:
  a project or a copy whose source the system has no room for, and the
  picture and preview of a giant picture that opened with little to spare,
  wherever the memory runs out (a preview's pixels may be made and their
  framed copy in the reply find no room).
- Unsaved work refused for memory stays as it was kept, and the next run
  offers it again, as the page does only at start-up, and restores it.

The fixture is a GIF of 43 bytes that declares a screen of 11000 x 11000.
"""

import json
import os
import signal
import sys
import tempfile

from big_picture_files import gif_on_a_huge_canvas, grey_png
from measured_server import MeasuredServer, built_with_sanitizers

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


SMALL_SOURCE = {"alpha": False, "h": 48, "name": "small.png", "path": None, "w": 64}

# The page offers unsaved work only at start-up.
RESTART = "restart Zentaril, which keeps the unsaved work and offers it again when it starts"


class Server(MeasuredServer):
    def __init__(self, binary):
        super().__init__(binary, timeout=120)

    def source_name(self):
        source = self.source()
        return source and source.get("name")

    def change_and_keep(self):
        """A change, kept as unsaved work by the page's autosave."""
        state, _ = self.call("state")
        settings = dict(state["settings"], format="hires")
        changed, _ = self.call("set_settings", {"settings": settings, "label": "Format"})
        check("error" not in changed, "the change: %r" % changed.get("error"))
        kept, _ = self.call("autosave", {})
        check(kept == {"saved": True}, "the autosave: %r" % kept)

    def copy_offered(self):
        """The id of the one copy of another run's unsaved work offered."""
        listed, _ = self.call("recovery")
        copies = listed.get("copies") or []
        check(len(copies) == 1, "one copy is offered: %r" % listed)
        return copies[0]["id"] if copies else ""


def kept_copy(copy_id):
    """The bytes and the last-write time of a copy of unsaved work."""
    path = os.path.join(os.environ["XDG_DATA_HOME"], "Zentaril", "recovery", copy_id + ".zentaril")
    with open(path, "rb") as f:
        return f.read(), os.stat(path).st_mtime_ns


def left_behind_copy(binary, giant_path):
    """A run that opened the giant picture from its file, changed it, kept
    the change and stopped without a word."""
    server = Server(binary)
    opened, _ = server.call("open_file", {"path": giant_path})
    check("error" not in opened, "the giant GIF opens: %r" % opened.get("error"))
    server.change_and_keep()
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait(timeout=30)


def saved_project(binary, giant_path, project):
    server = Server(binary)
    try:
        opened, _ = server.call("open_file", {"path": giant_path})
        check("error" not in opened, "the giant GIF opens: %r" % opened.get("error"))
        saved, _ = server.call("save_project", {"path": project})
        check("error" not in saved, "the project is saved: %r" % saved.get("error"))
        # The copy of this run's work goes with the saved project.
        server.call("new", {"format": "koala"})
    finally:
        server.stop()


def beside_a_giant(binary, folder, giant, project):
    """A project or a copy with a giant source while a giant picture is open."""
    crowded = ("The source picture giant.gif of {what} is 11000 × 11000 pixels and needs 462 MiB "
               "to open, but the open document's pictures take 462 MiB of the 512 MiB Zentaril "
               "gives pictures: start a new picture (File ▸ New picture…) to let them go, then {again}.")
    server = Server(binary)
    try:
        opened, _ = server.call("open_file_bytes", {"name": "first.gif"}, giant)
        check("error" not in opened, "the first 11000 x 11000 GIF opens: %r" % opened.get("error"))
        roads = [
            ("open_project", {"path": project},
             crowded.format(what="A.zentaril", again="open A.zentaril again")),
            ("recover", {"id": server.copy_offered()},
             crowded.format(what="the unsaved work", again=RESTART)),
        ]
        for cmd, args, refused in roads:
            before = kept_copy(args["id"]) if cmd == "recover" else None
            reply, _, grown = server.growth_mb(cmd, args)
            check(before is None or kept_copy(args["id"]) == before, "%s: the copy is kept as it was" % cmd)
            print("%s beside a giant picture: the peak grew by %.0f MB" % (cmd, grown))
            check(reply.get("error") == refused, "%s answers %r" % (cmd, reply.get("error")))
            check(grown < 100, "%s: the peak memory grew by %.0f MB" % (cmd, grown))
            check(server.source_name() == "first.gif", "%s: the document's source is %r" % (cmd, server.source()))
        # Once the first picture is let go, each opens whole.
        for cmd, args, _ in roads:
            server.call("new", {"format": "koala"})
            reply, _ = server.call(cmd, args)
            check("error" not in reply, "%s after new: %r" % (cmd, reply.get("error")))
            check(server.source_name() == "giant.gif", "%s after new: the source is %r" % (cmd, server.source()))
        # The restored work, now this run's own, goes with a new document.
        server.call("new", {"format": "koala"})
    finally:
        server.stop()


def limit_memory(server):
    """Room for the calls themselves, far from the 462 MiB the GIF needs."""
    # A render before the limit takes what rendering the small picture
    # needs, so that the room is all for the calls after it.
    rendered, _ = server.call("render")
    check("error" not in rendered, "the open picture renders: %r" % rendered.get("error"))
    server.limit_address_space(200 << 20)


def without_the_memory(binary, folder, project):
    not_free = ("The source picture giant.gif of {what} is 11000 × 11000 pixels and needs 462 MiB "
                "to open, more memory than is free: close other programs, then {again}.")
    server = Server(binary)
    try:
        opened, _ = server.call("open_file_bytes", {"name": "small.png"}, grey_png(64, 48))
        check("error" not in opened, "the small PNG opens: %r" % opened.get("error"))
        roads = [
            ("open_project", {"path": project},
             not_free.format(what="A.zentaril", again="open A.zentaril again")),
            ("recover", {"id": server.copy_offered()},
             not_free.format(what="the unsaved work", again=RESTART)),
        ]
        copy_id = roads[1][1]["id"]
        before = kept_copy(copy_id)
        limit_memory(server)
        for cmd, args, refused in roads:
            reply, _ = server.call(cmd, args)
            check(reply.get("error") == refused, "%s answers %r" % (cmd, reply.get("error")))
            check(server.source() == SMALL_SOURCE, "%s: the document's source is %r" % (cmd, server.source()))
        rendered, _ = server.call("render")
        check("error" not in rendered, "the small PNG renders after the refusals: %r" % rendered.get("error"))
        check(kept_copy(copy_id) == before, "the refused copy is kept as it was")
    finally:
        server.stop()
    # The next run, with the memory, offers the same work and restores it.
    server = Server(binary)
    try:
        check(server.copy_offered() == copy_id, "the next run offers the refused copy")
        restored, _ = server.call("recover", {"id": copy_id})
        check("error" not in restored, "the next run restores it: %r" % restored.get("error"))
        check(server.source_name() == "giant.gif", "the next run's source is %r" % server.source())
        server.call("new", {"format": "koala"})
    finally:
        server.stop()


def after_an_opening_that_fitted(binary, giant):
    """The giant picture opens with little room to spare; the commands that
    work on it need more and say so."""
    server = Server(binary)
    try:
        opened, _ = server.call("open_file_bytes", {"name": "small.png"}, grey_png(64, 48))
        check("error" not in opened, "the small PNG opens: %r" % opened.get("error"))
        rendered, _ = server.call("render")
        check("error" not in rendered, "the small PNG renders: %r" % rendered.get("error"))
        # The GIF's 11000 x 11000 pixels of four bytes and a little more.
        server.limit_address_space(11000 * 11000 * 4 + (4 << 20))
        opened, _ = server.call("open_file_bytes", {"name": "giant.gif"}, giant)
        check("error" not in opened, "the giant GIF opens with room to spare: %r" % opened.get("error"))
        short = ("{doing} needs more memory than is free, with giant.gif (11000 × 11000 pixels) open: "
                 "close other programs, or open a smaller picture.")
        for cmd, args, doing in [("render", {}, "Making the C64 picture"),
                                 ("source_preview", {"max": 2048}, "Showing the whole source picture")]:
            reply, _ = server.call(cmd, args)
            check(reply.get("error") == short.format(doing=doing), "%s answers %r" % (cmd, reply.get("error")))
            check(server.source_name() == "giant.gif", "%s: the document's source is %r" % (cmd, server.source()))
    finally:
        server.stop()


def short_of_room_after_opening(binary, giant_path, part=0, parts=1):
    """The giant picture opened from its file, then room from none to more
    than the commands on it need: each answers, or says what needed the
    memory, whether it ran out making the answer or framing it (a preview's
    16 MiB of pixels, and as much again for their copy in the reply). Each
    room has a server of its own, which opens the picture afresh; `part` of
    `parts` takes every parts-th room from the part-th on, so that each part
    reaches rooms from none to the most."""
    short = ("{doing} needs more memory than is free, with giant.gif (11000 × 11000 pixels) open: "
             "close other programs, or open a smaller picture.")
    commands = [("source_preview", {"max": 20000}, "Showing the whole source picture"),
                ("render", {}, "Making the C64 picture"),
                ("framed_preview", {}, "Showing the framed source"),
                ("transparent_mask", {}, "Marking the pixels the frame leaves uncovered"),
                ("crt_signal", {}, "Making the CRT view")]
    previews = 0
    for room_mb in range(0, 80, 2)[part::parts]:
        what = "%d MiB of room" % room_mb
        server = Server(binary)
        try:
            opened, _ = server.call("open_file", {"path": giant_path})
            check("error" not in opened, "%s: the giant GIF opens: %r" % (what, opened.get("error")))
            server.limit_address_space(room_mb << 20)
            for cmd, args, doing in commands:
                reply, data = server.call(cmd, args)
                check(reply.get("error") in (None, short.format(doing=doing)),
                      "%s: %s answers %r" % (what, cmd, reply.get("error")))
                previews += cmd == "source_preview" and "error" not in reply
            check(server.source_name() == "giant.gif", "%s: the document's source is %r" % (what, server.source()))
        except OSError as failure:
            check(False, "%s: the server stopped answering (%s)" % (what, failure))
        finally:
            server.stop()
    # The room reaches what a preview needs.
    check(previews > 0, "no room made the preview")


def from_the_start(binary, giant):
    """A server limited before its first command, at room from somewhat
    under to well over what the giant picture needs: whatever the room, the
    open and the render that follows answer in a sentence and the server
    goes on."""
    not_free = ("giant.gif is 11000 × 11000 pixels and needs 462 MiB to open, more memory than is "
                "free: close other programs, or open a smaller picture.")
    short = ("Making the C64 picture needs more memory than is free, with giant.gif (11000 × 11000 "
             "pixels) open: close other programs, or open a smaller picture.")
    for extra_mb in range(0, 240, 10):
        what = "%d MiB over the picture" % extra_mb
        server = Server(binary)
        try:
            server.limit_address_space(11000 * 11000 * 4 + (extra_mb << 20))
            opened, _ = server.call("open_file_bytes", {"name": "giant.gif"}, giant)
            check(opened.get("error") in (None, not_free), "%s: the open answers %r" % (what, opened.get("error")))
            if "error" not in opened:
                rendered, _ = server.call("render")
                check(rendered.get("error") in (None, short),
                      "%s: the render answers %r" % (what, rendered.get("error")))
            state, _ = server.call("state")
            check("settings" in state, "%s: the server answers after: %r" % (what, state.get("error")))
        except OSError as failure:
            check(False, "%s: the server stopped answering (%s)" % (what, failure))
        finally:
            server.stop()


def turned(server, state, rotate):
    settings = json.loads(json.dumps(state["settings"]))
    settings["frame"].update(rotate=rotate, flip_h=True)
    changed, _ = server.call("set_settings", {"settings": settings, "label": "Rotate", "merge": True})
    check("error" not in changed, "turning to %r: %r" % (rotate, changed.get("error")))


def turned_frames(binary, giant, measured):
    """The frame of a giant picture turned and mirrored, then turned a
    quarter: the renders' copies of the turned picture are not kept past
    what the picture leaves of the budget once they are done, and every
    render gives the picture that a render of the same frame from the start
    gives."""
    steps = [33.0, 90.0, 33.0, 90.0]
    server = Server(binary)
    try:
        opened, _ = server.call("open_file_bytes", {"name": "giant.gif"}, giant)
        check("error" not in opened, "the giant GIF opens: %r" % opened.get("error"))
        state, _ = server.call("state")
        after_open = server.status_kb("VmRSS") / 1024
        pictures = []
        for rotate in steps:
            turned(server, state, rotate)
            preview, _ = server.call("source_preview", {"max": 2048})
            check("error" not in preview, "the preview at %r: %r" % (rotate, preview.get("error")))
            rendered, picture = server.call("render")
            check("error" not in rendered, "the render at %r: %r" % (rotate, rendered.get("error")))
            pictures.append(picture)
            kept = server.status_kb("VmRSS") / 1024 - after_open
            print("turned to %r: %.0f MB kept beside the picture" % (rotate, kept))
            # What the picture's 462 MiB leave of 512 MiB may stay for the
            # next step, and a little for the conversion and the answers.
            if measured:
                check(kept < 50 + 16, "turned to %r: %.0f MB are kept beside the picture" % (rotate, kept))
    finally:
        server.stop()
    # Each frame rendered from the start: a new document, the picture opened
    # again and turned at once. A frame the steps come back to is compared
    # with the same first render.
    server = Server(binary)
    try:
        for rotate in sorted(set(steps)):
            server.call("new", {"format": "koala"})
            server.call("open_file_bytes", {"name": "giant.gif"}, giant)
            state, _ = server.call("state")
            turned(server, state, rotate)
            _, first = server.call("render")
            for i, step in enumerate(steps):
                if step == rotate:
                    check(first == pictures[i], "the render at %r, step %d, is the one a first render gives"
                          % (rotate, i))
    finally:
        server.stop()


def opening_beside_a_render(binary, measured):
    """A picture opened beside one whose turned frame was rendered: the
    render's copies are let go before the new picture decodes, so the two
    pictures and the copies never pass the budget together."""
    server = Server(binary)
    try:
        server.call("new", {"format": "hires"})
        opened, _ = server.call("open_file_bytes", {"name": "first.gif", "keep": True},
                                gif_on_a_huge_canvas(7000, 7000))
        check("error" not in opened, "the 7000 x 7000 GIF opens: %r" % opened.get("error"))
        state, _ = server.call("state")
        turned(server, state, 90.0)
        rendered, _ = server.call("render")
        check("error" not in rendered, "the 7000 x 7000 GIF renders: %r" % rendered.get("error"))
        # 187 MiB of the first picture leave room for the second's 244 MiB.
        server.reset_peak()
        opened, _ = server.call("open_source_bytes", {"name": "second.gif"}, gif_on_a_huge_canvas(8000, 8000))
        check("error" not in opened, "the 8000 x 8000 GIF opens beside it: %r" % opened.get("error"))
        peak = server.peak_kb() / 1024
        print("a second picture beside a rendered one: a peak of %.0f MiB" % peak)
        # The budget and what the server takes without a picture.
        check(not measured or peak < 512 + 40, "a second picture beside a rendered one: a peak of %.0f MiB" % peak)
    finally:
        server.stop()


class Files:
    """The fixture and the project the parts make, in the test's folder."""

    def __init__(self, folder):
        self.folder = folder
        self.giant = gif_on_a_huge_canvas(11000, 11000)
        self.giant_path = os.path.join(folder, "giant.gif")
        with open(self.giant_path, "wb") as f:
            f.write(self.giant)
        self.project = os.path.join(folder, "A.zentaril")


def roads(binary, asan, files):
    """A project and a copy of unsaved work with a giant source, the
    renders' copies of a turned giant, a picture opened beside a rendered
    one, and the roads refused for want of memory."""
    saved_project(binary, files.giant_path, files.project)
    left_behind_copy(binary, files.giant_path)
    beside_a_giant(binary, files.folder, files.giant, files.project)
    # AddressSanitizer's allocator keeps freed memory of its own, and
    # its shadow grows with what was touched: what stays resident is
    # measured in the optimised build only.
    turned_frames(binary, files.giant, not asan)
    opening_beside_a_render(binary, not asan)
    if not asan:
        left_behind_copy(binary, files.giant_path)
        without_the_memory(binary, files.folder, files.project)
        after_an_opening_that_fitted(binary, files.giant)


def short_of_room(part, parts):
    return lambda binary, asan, files: short_of_room_after_opening(binary, files.giant_path, part, parts)


# The parts, each with whether it runs under the sanitizers: their shadow
# memory takes more address space than any limit that would let the server
# run, so the parts that limit it from the first command on run in the
# optimised build only.
PARTS = {
    "roads": (True, roads),
    "short_of_room_1_of_2": (False, short_of_room(0, 2)),
    "short_of_room_2_of_2": (False, short_of_room(1, 2)),
    "from_the_start": (False, lambda binary, asan, files: from_the_start(binary, files.giant)),
}


def main():
    binary = sys.argv[1]
    chosen = sys.argv[2:] or list(PARTS)
    unknown = [name for name in chosen if name not in PARTS]
    if unknown:
        raise SystemExit("no part %s (the parts: %s)" % (", ".join(unknown), ", ".join(PARTS)))
    asan = built_with_sanitizers(binary)
    runs = [name for name in chosen if PARTS[name][0] or not asan]
    if not runs:
        print("%s: not under the sanitizers" % ", ".join(chosen))
        # What ctest counts as a test left out.
        sys.exit(77)
    with tempfile.TemporaryDirectory() as folder:
        # The runs' data folder (and so their recovery copies) is the test's own.
        os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
        files = Files(folder)
        for name in runs:
            PARTS[name][1](binary, asan, files)
    if failures:
        raise SystemExit("%d failure(s)" % len(failures))


if __name__ == "__main__":
    main()
