#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and checks
the preview's own window from outside, with X tools: Shift+F3 in the main
window opens it, centred on the screen; it shows the picture it loaded from
the back end inside the border; a Pencil stroke in the main window shows in
it, Ctrl+Z pressed in it undoes the stroke in the main window, and Escape
closes it. The CRT view, and the preview's CRT TV, draw their first frame
without waiting for input.

Usage: preview_window_test.py ZENTARIL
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



def geometry(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return values.get("Absolute upper-left X", 0), values.get("Absolute upper-left Y", 0), values.get("Width", 0), values.get("Height", 0)


def shot(wid):
    """The window's pixels as RGB bytes, with its width and height."""
    data = subprocess.run(["import", "-silent", "-window", wid, "rgb:-"], capture_output=True, timeout=30).stdout
    _, _, w, h = geometry(wid)
    return data, w, h


def white_pixels(wid):
    """How many of the window's pixels are white (the Pencil's first colour)."""
    data, _, _ = shot(wid)
    return sum(1 for r, g, b in zip(data[0::3], data[1::3], data[2::3]) if r > 200 and g > 200 and b > 200)


def settled_white_pixels(wid, timeout=20):
    """The white count once two readings half a second apart agree: the
    preview follows the main window a frame at a time, and on a loaded
    machine it may still be catching up with what the main window showed."""
    last = white_pixels(wid)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        time.sleep(0.5)
        now = white_pixels(wid)
        if now == last:
            return now
        last = now
    return last


def wait_for(test, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.3)
    return False


def bluish(wid, left, top, right, bottom):
    """The share of the light blue of the blank picture's border among the
    pixels of a part of the window (given in hundredths of its size)."""
    _, _, w, h = geometry(wid)
    crop = "%dx%d+%d+%d" % (w * (right - left) // 100, h * (bottom - top) // 100, w * left // 100, h * top // 100)
    data = subprocess.run(["import", "-silent", "-window", wid, "-crop", crop, "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=30).stdout
    n = len(data) // 3
    blue = sum(1 for r, g, b in zip(data[0::3], data[1::3], data[2::3]) if b > 150 and r < 160 and g < 160)
    return blue / max(1, n)


def crt_first_frames(main_id):
    """The CRT view, and the preview's CRT TV, draw their first frame by
    themselves: the blank picture's black inside its light blue border shows
    without a wheel notch or a double-click on the tube. The pointer waits on
    the menu bar, away from both."""
    mx, my, mw, mh = geometry(main_id)
    xdotool("windowfocus", "--sync", main_id)
    xdotool("mousemove", str(mx + mw // 2), str(my + 14))
    time.sleep(0.3)
    xdotool("key", "alt+4")
    started = time.monotonic()
    shown = wait_for(lambda: bluish(main_id, 5, 10, 73, 90) > 0.1, 60)
    check(shown, "the CRT view draws its first frame without input (%.2f of the tube light blue after %.0f s)" %
          (bluish(main_id, 5, 10, 73, 90), time.monotonic() - started))
    xdotool("key", "shift+F3")
    preview = wait_window("^Zentaril preview$", timeout=120)
    if not check(preview is not None, "Shift+F3 opens the preview again"):
        return
    time.sleep(1)
    # "CRT TV", the third of the modes at the top left of the preview.
    px, py, _, _ = geometry(preview)
    xdotool("mousemove", str(px + 280), str(py + 22))
    time.sleep(0.3)
    xdotool("click", "1")
    xdotool("mousemove", str(mx + mw // 2), str(my + 14))
    started = time.monotonic()
    shown = wait_for(lambda: bluish(preview, 2, 12, 98, 98) > 0.1, 60)
    check(shown, "the preview's CRT TV draws its first frame without input (%.2f of it light blue after %.0f s)" %
          (bluish(preview, 2, 12, 98, 98), time.monotonic() - started))


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb here: the test is skipped")
        return 77
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zentaril-preview-window-")
    xvfb = start_xvfb()
    if xvfb is None:
        return 1
    env = app_env(work)
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main_id = wait_window("^Untitled — Zentaril$", timeout=240)
        if not check(main_id is not None, "the main window runs"):
            return 1
        xdotool("windowactivate", "--sync", main_id)
        time.sleep(1)
        xdotool("key", "shift+F3")
        preview = wait_window("^Zentaril preview$", timeout=120)
        if not check(preview is not None, "Shift+F3 opens the window \"Zentaril preview\""):
            return 1
        x, y, w, h = geometry(preview)
        check(w >= 560 and abs(x + w / 2 - 960) < 60 and abs(y + h / 2 - 540) < 60, "the preview is centred: %r" % ((x, y, w, h),))
        # The preview draws the picture it asked the back end for: the
        # blank picture's black inside the light blue border.
        def drawn():
            data, pw, ph = shot(preview)
            if len(data) < pw * ph * 3 or pw == 0:
                return False
            mid = ((ph // 2) * pw + pw // 2) * 3
            column = [data[(y * pw + pw // 2) * 3:(y * pw + pw // 2) * 3 + 3] for y in range(ph)]
            blue = any(p[2] > 150 and p[0] < 160 for p in column)
            return max(data[mid:mid + 3]) < 40 and blue
        check(wait_for(drawn, 60), "the preview shows the picture inside its border")

        # A stroke in the main window, with the preview moved aside so that
        # it covers none of the picture there. The welcome card over a blank
        # picture takes the pointer until "Just paint" (the card's third
        # button, at its place in the 1440 x 900 window) puts it away.
        xdotool("windowmove", "--sync", preview, str(1920 - w), "0")
        mx, my, mw, mh = geometry(main_id)
        xdotool("windowfocus", "--sync", main_id)
        xdotool("mousemove", str(mx + mw * 730 // 1440), str(my + mh * 494 // 900))
        time.sleep(0.3)
        xdotool("click", "1")
        time.sleep(1)
        # The preview without the stroke, as it shows once the moves and the
        # click above have reached it.
        before = settled_white_pixels(preview)
        sx, sy = mx + mw * 14 // 100, my + mh * 28 // 100
        xdotool("mousemove", str(sx), str(sy))
        time.sleep(0.3)
        xdotool("mousedown", "1")
        for k in range(1, 21):
            xdotool("mousemove", str(sx + 8 * k), str(sy + 3 * k))
            time.sleep(0.03)
        xdotool("mouseup", "1")
        check(wait_for(lambda: white_pixels(preview) > before, 20),
              "the stroke in the main window shows in the preview (%d white pixels before it)" % before)
        # Keys pressed in the preview: Ctrl+Z undoes in the main window (the
        # preview shows the picture without the stroke again), Escape closes
        # the window.
        xdotool("windowfocus", "--sync", preview)
        xdotool("key", "ctrl+z")
        check(wait_for(lambda: white_pixels(preview) == before, 20),
              "Ctrl+Z in the preview undoes the stroke (%d white pixels now)" % white_pixels(preview))
        xdotool("key", "Escape")
        check(wait_for(lambda: not xdotool("search", "--onlyvisible", "--name", "^Zentaril preview$"), 10),
              "Escape closes the preview")
        crt_first_frames(main_id)
        check(app.poll() is None, "the program still runs")
    finally:
        app.kill()
        app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("ok: the preview window opens centred, shows the picture and the strokes, and takes Ctrl+Z and Escape; "
          "the CRT view and the preview's CRT TV draw their first frames")
    return 0


if __name__ == "__main__":
    sys.exit(main())
