#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb), as a
user starts it from a terminal or a file manager: `zentaril FILE` opens the
file (the window's title names it), a second start with another file
hands it to the running window and ends at once, and the window opens
that one too, asking first about the unsaved work of the one before; a
start with a file that isn't there says so in the window. A clean exit
leaves neither the hand-over socket nor a recovery lock file behind, and
the start after it opens a window of its own.

Usage: command_line_open_test.py ZENTARIL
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


def picture(path, colour):
    subprocess.run(["convert", "-size", "48x32", "xc:" + colour, path], check=True, timeout=30)


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb here: the test is skipped")
        return 77
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="zentaril-command-line-")
    xvfb = start_xvfb()
    if xvfb is None:
        return 1
    env = app_env(work)
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    first, second = os.path.join(pictures, "first red.png"), os.path.join(pictures, "second.png")
    picture(first, "#c80a0a")
    picture(second, "#0a0ac8")
    data = os.path.join(work, "data", "Zentaril")
    socket = os.path.join(data, ".window.socket")
    log = open(os.path.join(work, "stderr.txt"), "w")
    app = None
    try:
        # A relative name, from the folder it is in, as a terminal gives it.
        app = subprocess.Popen([binary, "first red.png"], cwd=pictures, env=env, stdout=subprocess.DEVNULL,
                               stderr=log)
        # A web view's first start can take minutes on a loaded machine.
        wid = wait_window("^first red.png — Zentaril$", timeout=240)
        if not check(wid is not None, "zentaril FILE opens the file: the window is titled \"first red.png — Zentaril\""):
            return 1
        check(os.path.exists(socket) and oct(os.stat(socket).st_mode & 0o777) == "0o600",
              "the hand-over socket is the user's alone: %r" %
              (oct(os.stat(socket).st_mode) if os.path.exists(socket) else None))

        # Unsaved work, then a second start with another file: it ends at
        # once, and the window asks about the work before it opens the file.
        xdotool("windowactivate", "--sync", wid)
        xdotool("windowfocus", "--sync", wid)
        time.sleep(0.3)
        xdotool("key", "ctrl+a")
        xdotool("key", "alt+BackSpace")
        check(wait_window("^first red.png • — Zentaril$", timeout=30) is not None, "the filled picture is unsaved")
        started = time.monotonic()
        handed = subprocess.run([binary, second], env=env, capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
        check(handed.returncode == 0 and took < 20,
              "the second start hands its file over and ends with 0 (%r after %.1f s: %r)" %
              (handed.returncode, took, handed.stderr[-400:]))
        visible = xdotool("search", "--onlyvisible", "--name", "Zentaril")
        check(len([w for w in visible if w != wid]) <= 1, "the second start opens no window of its own: %r" % visible)
        # The page's question about the unsaved work: "Don't save" opens the file.
        time.sleep(2)
        xdotool("windowfocus", "--sync", wid)
        xdotool("key", "shift+Tab")
        xdotool("key", "Return")
        check(wait_window("^second.png — Zentaril$", timeout=60) is not None,
              "the running window opens the handed-over file after its question: %r" %
              [xdotool("getwindowname", w) for w in xdotool("search", "--name", "Zentaril")])

        # A file that isn't there: the window says so, the start still ends.
        missing = subprocess.run([binary, os.path.join(pictures, "gone.png")], env=env, capture_output=True,
                                 timeout=60)
        check(missing.returncode == 0, "a start with a missing file hands it over too (%r)" % missing.returncode)
        time.sleep(2)
        check(app.poll() is None and wait_window("^second.png — Zentaril$", timeout=10) is not None,
              "a missing file leaves the window and its picture as they were")

        # A clean exit: the window manager's close of a clean document.
        check(ask_to_close(wid), "the close message was sent")
        try:
            code = app.wait(30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the window closes and the program ends with 0 (%r)" % code)
        check(not os.path.exists(socket), "the clean exit removes the hand-over socket")
        recovery = os.path.join(data, "recovery")
        locks = [n for n in os.listdir(recovery) if n.endswith(".lock")] if os.path.isdir(recovery) else []
        check(locks == [], "the clean exit leaves no recovery lock file: %r" % locks)

        # A start after a crash (the socket left behind) opens its own window.
        app = subprocess.Popen([binary, first], env=env, stdout=subprocess.DEVNULL, stderr=log)
        wid = wait_window("^first red.png — Zentaril$", timeout=240)
        check(wid is not None, "a start after the window closed opens a window of its own")
        app.kill()
        app.wait(10)
        check(os.path.exists(socket), "a killed program leaves its socket")
        app = subprocess.Popen([binary, second], env=env, stdout=subprocess.DEVNULL, stderr=log)
        check(wait_window("^second.png — Zentaril$", timeout=240) is not None,
              "a start after a crash takes the stale socket over and opens its own window")
    finally:
        if app:
            app.kill()
            app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        log.close()
        if failures:
            sys.stderr.write(open(os.path.join(work, "stderr.txt")).read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("ok: files given on the command line open, a second start hands its files over")
    return 0


if __name__ == "__main__":
    sys.exit(main())
