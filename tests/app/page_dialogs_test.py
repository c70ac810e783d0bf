#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and checks
from outside, with X tools, what the page asks of the window: the native
title that follows the document, and the native file dialogs that the
page's keys open, each with its title, cancelled again with Escape.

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
from x_app import app_env, check, failures, start_xvfb, wait_window, xdotool  # noqa: E402



def wait_gone(wid, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout.find("IsViewable") < 0:
            return True
        time.sleep(0.2)
    return False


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
