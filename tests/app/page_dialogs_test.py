#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and checks
from outside, with X tools, what the page asks of the window: the native
title that follows the document, the native file dialogs that the page's
keys open, each with its title, cancelled again with Escape, and the close
request with unsaved work: the page's own Close button, File > Exit and a
window manager's close each ask whether to save; Cancel keeps the window;
"Don't save" closes it and takes this run's recovery copy away. A clean
document's window closes at once.

Usage: page_dialogs_test.py ZENTARIL
Exits 77 (skipped) only when there is no Xvfb.
"""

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

    # The page's own Close button (the undecorated window's top right corner).
    geometry = xdotool("getwindowgeometry", wid)
    x, y = (int(v) for v in geometry[geometry.index("Position:") + 1].split(","))
    width = int(geometry[geometry.index("Geometry:") + 1].split("x")[0])
    focus(wid)
    xdotool("mousemove", "--sync", str(x + width - 23), str(y + 16))
    time.sleep(0.3)
    before = brightness(wid)
    xdotool("click", "1")
    if not question_shows(wid, before, "the Close button"):
        return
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
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
