#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and checks
from outside, with X tools, what the page asks of the window: the native
title that follows the document, the native file dialogs that the page's
keys open, each with its title, cancelled again with Escape, and the close
request with unsaved work: the page's own Close button, File > Exit and a
window manager's close each ask whether to save; Cancel keeps the window;
"Don't save" closes it and takes this run's recovery copy and its lock
file away; each Tab
in the question shows the ring moving to the next button. The Format
drop-down's pop-up list shows its headings as written ("Logos & sprites")
with no GTK warning, and takes a choice from the keys. A clean document's
window closes at once.

Usage: page_dialogs_test.py ZENTARIL
Exits 77 (skipped) only when there is no Xvfb.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x_app import app_env, ask_to_close, check, failures, start_xvfb, wait_window, xdotool  # noqa: E402



def wait_gone(wid, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout.find("IsViewable") < 0:
            return True
        time.sleep(0.2)
    return False


def focus(wid):
    xdotool("windowactivate", "--sync", wid)
    xdotool("windowfocus", "--sync", wid)
    time.sleep(0.3)


def brightness(wid):
    """The window's mean brightness, from every 31st byte of its pixels."""
    data = subprocess.run(["import", "-silent", "-window", wid, "rgb:-"], capture_output=True, timeout=30).stdout
    sample = data[::31]
    return sum(sample) / max(1, len(sample))


def question_shows(wid, before, what, timeout=30):
    """Waits until the page's question is up: its backdrop darkens the whole
    window to half of what it was before it was asked (`before`). Keys sent
    sooner would reach the page under it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if brightness(wid) < 0.8 * before:
            return True
        time.sleep(0.2)
    return check(False, "%s asks whether to save (the window did not darken)" % what)


def shot(wid, middle=False):
    """The window's pixels, 8-bit RGB; with `middle`, only its middle, where
    a question shows (the marching ants of a selection round the picture
    stay outside it)."""
    crop = []
    if middle:
        (_, _), width = window_place(wid)
        height = int(xdotool("getwindowgeometry", wid)[-1].split("x")[1])
        crop = ["-crop", "%dx%d+%d+%d" % (width * 46 // 100, height * 26 // 100, width * 27 // 100, height * 37 // 100)]
    return subprocess.run(["import", "-silent", "-window", wid, *crop, "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=30).stdout


def differing(a, b):
    """How many pixels differ between two shots of the same place."""
    if len(a) != len(b):
        return max(len(a), len(b)) // 3
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


def settled_shot(wid, middle=False, timeout=10):
    """The window's pixels once two shots a quarter of a second apart agree."""
    last = shot(wid, middle)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        time.sleep(0.25)
        now = shot(wid, middle)
        if now == last:
            return now
        last = now
    return last


def focus_ring_moves(wid, what):
    """In the open question, each Tab moves the focus to the next of its
    three buttons and back round to the first: each of the three must look
    focused, so the three shots differ from each other, each by more than a
    stray pixel (a ring round a button is a few hundred). Asked after a
    click, WebKit drew no ring for the focus the question opened with nor
    for the one Tab wrapped round to."""
    shots = [settled_shot(wid, True)]
    for _ in range(3):
        xdotool("key", "Tab")
        time.sleep(0.3)
        shots.append(settled_shot(wid, True))
    pairs = [(0, 1), (1, 2), (2, 0)]
    counts = [differing(shots[i], shots[j]) for i, j in pairs]
    check(all(n >= 100 for n in counts),
          "%s: each Tab shows the focus on the next button (pixels changed between the focus on buttons "
          "1 and 2, 2 and 3, 3 and 1: %r)" % (what, counts))
    back = differing(shots[3], shots[0])
    check(back < 100, "%s: three Tabs bring the focus back to where it started (%d pixels differ)" % (what, back))


def format_list_as_written(wid, log_path):
    """Opens the Format drop-down with the mouse: its pop-up list names its
    third heading "Logos & sprites", says nothing of markup on standard
    error, and Down and Enter choose the next format."""
    (x, y), width = window_place(wid)
    focus(wid)
    box = (x + width - 160, y + 118)
    before = settled_shot(wid)
    seen = len(open(log_path, errors="replace").read())
    xdotool("mousemove", "--sync", str(box[0]), str(box[1]))
    time.sleep(0.2)
    xdotool("click", "1")
    rows = None
    end = time.monotonic() + 20
    while rows is None and time.monotonic() < end:
        time.sleep(0.2)
        for line in open(log_path, errors="replace").read()[seen:].splitlines():
            if line.startswith("zentaril: option menu: "):
                rows = json.loads(line[len("zentaril: option menu: "):])
    said = open(log_path, errors="replace").read()[seen:]
    check("markup" not in said, "opening the list warns of nothing: %r" % said[-400:])
    if not check(rows is not None, "the Format drop-down opens the shell's list, which names its rows"):
        xdotool("key", "Escape")
        return
    headings = [r["heading"] for r in rows if isinstance(r, dict)]
    check(headings[:3] == ["Standard (any C64)", "Enhanced (any C64, sprites and FLI)", "Logos & sprites"],
          "the list's headings as written: %r" % headings)
    time.sleep(0.5)
    xdotool("key", "Down")
    xdotool("key", "Return")
    end = time.monotonic() + 20
    while time.monotonic() < end and differing(settled_shot(wid), before) < 100:
        time.sleep(0.3)
    check(differing(settled_shot(wid), before) >= 100, "Down and Enter in the list choose another format")


def window_place(wid):
    geometry = xdotool("getwindowgeometry", wid)
    x, y = (int(v) for v in geometry[geometry.index("Position:") + 1].split(","))
    width = int(geometry[geometry.index("Geometry:") + 1].split("x")[0])
    return (x, y), width


def recovery_copies(folder):
    try:
        return [n for n in os.listdir(folder) if n.endswith(".zentaril")]
    except FileNotFoundError:
        return []


def save_dialog_answers(what):
    """The question's first button is "Save…": Enter on it opens the native
    save dialog, which is seen and cancelled. True when it showed."""
    xdotool("key", "Return")
    dialog = wait_window("^Save the project$", timeout=30)
    if not check(dialog is not None, "%s asks first, offering Save…" % what):
        return False
    xdotool("windowfocus", "--sync", dialog)
    xdotool("key", "Escape")
    check(wait_gone(dialog), "Escape cancels the save dialog of %s" % what)
    return True


def close_with_unsaved_work(app, wid, recovery):
    # Select all, then fill it with the primary color: the picture has unsaved work.
    focus(wid)
    xdotool("key", "ctrl+a")
    xdotool("key", "alt+BackSpace")
    if not check(wait_window("^Untitled • — Zentaril$", timeout=30) is not None, "the filled picture is unsaved"):
        return
    end = time.monotonic() + 90
    while not recovery_copies(recovery) and time.monotonic() < end:
        time.sleep(0.5)
    if not check(recovery_copies(recovery), "the unsaved work is autosaved as a recovery copy"):
        return

    # The page's own Close button (the undecorated window's top right corner),
    # after a click on the Pencil's tool button, the one in use, as a user
    # clicks on the page's controls: WebKit then draws no ring for the focus
    # the page moves itself.
    (x, y), width = window_place(wid)
    focus(wid)
    xdotool("mousemove", "--sync", str(x + 26), str(y + 300))
    time.sleep(0.3)
    xdotool("click", "1")
    time.sleep(0.3)
    xdotool("mousemove", "--sync", str(x + width - 23), str(y + 16))
    time.sleep(0.3)
    before = brightness(wid)
    xdotool("click", "1")
    if not question_shows(wid, before, "the Close button"):
        return
    focus_ring_moves(wid, "the Close button")
    save_dialog_answers("the Close button")
    if not check(app.poll() is None, "a cancelled save keeps the window"):
        return

    # File > Exit from the keyboard: Alt+F opens File at its first row, Up wraps to Exit.
    focus(wid)
    before = brightness(wid)
    xdotool("key", "alt+f")
    time.sleep(0.3)
    xdotool("key", "Up")
    xdotool("key", "Return")
    if not question_shows(wid, before, "File > Exit"):
        return
    focus_ring_moves(wid, "File > Exit")
    save_dialog_answers("File > Exit")
    if not check(app.poll() is None, "File > Exit with a cancelled save keeps the window"):
        return

    # A window manager's close: Cancel keeps the window, which still answers its keys.
    before = brightness(wid)
    check(ask_to_close(wid), "the close message was sent")
    if not question_shows(wid, before, "A window manager's close"):
        return
    focus(wid)
    xdotool("key", "Escape")
    time.sleep(0.3)
    if not check(app.poll() is None, "Cancel keeps the window"):
        return
    xdotool("key", "ctrl+s")
    dialog = wait_window("^Save the project$", timeout=30)
    if check(dialog is not None, "the window kept by Cancel still works"):
        xdotool("windowfocus", "--sync", dialog)
        xdotool("key", "Escape")
        wait_gone(dialog)

    # Again, and "Don't save": the window closes and the recovery copy goes.
    before = brightness(wid)
    check(ask_to_close(wid), "the close message was sent again")
    if not question_shows(wid, before, "A second close"):
        return
    focus(wid)
    xdotool("key", "shift+Tab")
    xdotool("key", "Return")
    try:
        code = app.wait(30)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "Don't save closes the window and ends the program with 0 (%r)" % code)
    check(recovery_copies(recovery) == [], "Don't save takes the recovery copy away: %r" % recovery_copies(recovery))
    locks = [n for n in os.listdir(recovery) if n.endswith(".lock")] if os.path.isdir(recovery) else []
    check(locks == [], "the clean exit leaves no recovery lock file: %r" % locks)


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb here: the test is skipped")
        return 77
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zentaril-page-dialogs-")
    xvfb = start_xvfb()
    if xvfb is None:
        return 1
    env = app_env(work)
    env["ZENTARIL_SHELL_MENUS"] = "1"
    log_path = os.path.join(work, "stderr.txt")
    log = open(log_path, "w")
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        # The page names the native window after the document once it runs;
        # a web view's first start can take minutes on a loaded machine.
        wid = wait_window("^Untitled — Zentaril$", timeout=240)
        if not check(wid is not None, "the page titles the window \"Untitled — Zentaril\""):
            return 1
        for keys, title in (("ctrl+o", "Open a picture"), ("ctrl+shift+o", "Open a project"), ("ctrl+s", "Save the project")):
            xdotool("windowactivate", "--sync", wid)
            xdotool("windowfocus", "--sync", wid)
            time.sleep(0.3)
            xdotool("key", keys)
            dialog = wait_window("^%s$" % title, timeout=30)
            if not check(dialog is not None, "%s opens the native dialog \"%s\"" % (keys, title)):
                continue
            xdotool("windowfocus", "--sync", dialog)
            xdotool("key", "Escape")
            check(wait_gone(dialog), "Escape cancels \"%s\"" % title)
        check(app.poll() is None, "the program still runs after the cancelled dialogs")
        format_list_as_written(wid, log_path)
        close_with_unsaved_work(app, wid, os.path.join(work, "data", "Zentaril", "recovery"))

        # A clean document: the window manager's close closes at once.
        app.kill()
        app.wait(10)
        app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = wait_window("^Untitled — Zentaril$", timeout=240)
        if check(wid is not None, "the second run titles its window"):
            check(ask_to_close(wid), "the close message to the clean window was sent")
            try:
                code = app.wait(30)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "a clean document's window closes at once, ending the program with 0 (%r)" % code)
    finally:
        app.kill()
        app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("ok: the window's title and the native dialogs of Open picture, Open project and Save project")
    return 0


if __name__ == "__main__":
    sys.exit(main())
