#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and types
into a slider's value box as a user does, with a click of the mouse: the
click takes the whole value, so what is typed replaces it, and a value the
slider can't take is marked in the box with a sentence under it, which
Escape takes away again.

The box is found from outside: Tab moves the focus through the page, and
each focus ring is told from a shot of the window without it. The first
narrow field right of a wider one on its row is the first slider's value
box. What it shows is compared with what the same value shows when typed
after a Tab, which selects the whole value in every engine.

Usage: value_box_window_test.py ZENTARIL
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
    words = xdotool("getwindowgeometry", wid)
    width, height = (int(v) for v in words[words.index("Geometry:") + 1].split("x"))
    return width, height


def shot(wid, box):
    """The pixels of `box` (x, y, w, h) of the window, 8-bit RGB rows."""
    x, y, w, h = box
    data = subprocess.run(["import", "-silent", "-window", wid, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "rgb:-"],
                          capture_output=True, timeout=30).stdout
    return data if len(data) == w * h * 3 else b"\0" * (w * h * 3)


def settled(wid, box, timeout=10):
    last = shot(wid, box)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        time.sleep(0.2)
        now = shot(wid, box)
        if now == last:
            return now
        last = now
    return last


def changed_box(a, b, width, outside=None):
    """The bounding box (x0, y0, x1, y1) of the pixels that differ, leaving
    out those within `outside` (the ring that went), or None."""
    xs, ys = [], []
    for i in range(0, min(len(a), len(b)), 3):
        if a[i:i + 3] != b[i:i + 3]:
            p = i // 3
            x, y = p % width, p // width
            if outside and outside[0] - 4 <= x <= outside[2] + 4 and outside[1] - 4 <= y <= outside[3] + 4:
                continue
            xs.append(x)
            ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def differing(a, b):
    return sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3])


def find_value_box(wid, column):
    """Tabs through the page until the focus is on a slider's value box;
    its bounding box in window pixels, or None. Each Tab's ring is what
    changed since the last shot, apart from the last ring, which went."""
    last = settled(wid, column)
    previous = None
    for _ in range(120):
        xdotool("key", "Tab")
        time.sleep(0.15)
        now = settled(wid, column, timeout=3)
        found = changed_box(last, now, column[2], previous)
        last = now
        if found is None:
            previous = None
            continue
        x0, y0, x1, y1 = found
        w, h = x1 - x0 + 1, y1 - y0 + 1
        if previous is not None and 36 <= w <= 90 and 14 <= h <= 40:
            px0, py0, px1, py1 = previous
            if px1 < x0 and px1 - px0 > 80 and py0 < y1 and y0 < py1:
                return (column[0] + x0, column[1] + y0, w, h)
        previous = found if h <= 40 else None
    return None


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb here: the test is skipped")
        return 77
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zentaril-value-box-")
    xvfb = start_xvfb()
    if xvfb is None:
        return 1
    app = subprocess.Popen([binary], env=app_env(work), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = wait_window("^Untitled — Zentaril$", timeout=240)
        if not check(wid is not None, "the page titles the window \"Untitled — Zentaril\""):
            return 1
        xdotool("windowactivate", "--sync", wid)
        xdotool("windowfocus", "--sync", wid)
        # A picture to convert, opened as a user opens one: the welcome
        # card's first button, then its path typed into the native dialog.
        picture = os.path.join(work, "gradient.png")
        subprocess.run(["convert", "-size", "320x200", "gradient:#203080-#e0c040", picture], check=True, timeout=60)
        time.sleep(1.0)
        xdotool("key", "Return")
        dialog = wait_window("^Open a picture$", timeout=30)
        if not check(dialog is not None, "the welcome card's first button opens the native dialog"):
            return 1
        xdotool("windowfocus", "--sync", dialog)
        time.sleep(0.5)
        # Ctrl+L shows the dialog's location field; keys typed before it
        # shows are lost.
        xdotool("key", "ctrl+l")
        time.sleep(0.8)
        xdotool("type", "--delay", "30", picture)
        time.sleep(0.5)
        xdotool("key", "Return")
        opened = wait_window("^gradient", timeout=60)
        if not check(opened is not None, "the picture opens"):
            return 1
        wid = wait_window("^gradient", timeout=5)
        xdotool("windowactivate", "--sync", wid)
        xdotool("windowfocus", "--sync", wid)
        # The pointer rests on the window's title row, where it shows no tip.
        xdotool("mousemove", "--window", wid, "300", "8")
        time.sleep(3.0)
        width, height = geometry(wid)
        column = (width - 360, 40, 360, height - 80)
        box = find_value_box(wid, column)
        if not check(box is not None, "Tab reaches a slider's value box in the side column"):
            return 1
        # The frame's Scale, the first slider, shows two more sliders below
        # it once it isn't 1: the value is changed first, and the box looked
        # for again in the column as it then stands.
        xdotool("type", "--delay", "60", "1.5")
        xdotool("key", "Return")
        time.sleep(1.5)
        box = find_value_box(wid, column)
        if not check(box is not None, "Tab reaches a second slider's value box"):
            return 1
        x, y, w, h = box
        # The box's row and the line under it, where a refusal is said.
        row = (x - 300, y - 4, 300 + w + 8, h + 8)
        below = (x - 300, y + h + 2, 300 + w + 8, 40)

        # Each step below starts and ends with the focus on the slider,
        # where Enter and Escape in the box send it.
        xdotool("key", "shift+Tab")
        time.sleep(0.3)

        def type_and_enter(text):
            xdotool("mousemove", "--window", wid, "300", "8")
            xdotool("type", "--delay", "60", text)
            xdotool("key", "Return")
            time.sleep(0.8)
            return settled(wid, row)

        def typed_after_tab(text):
            """The box's pixels once `text`, typed after a Tab into the box
            (which takes the whole value), was taken with Enter."""
            xdotool("key", "Tab")
            time.sleep(0.3)
            return type_and_enter(text)

        def click_box():
            """A click in the middle of the box, where the caret would go
            (its right end is near the column's scroll bar)."""
            xdotool("mousemove", "--window", wid, str(x + w // 2), str(y + h // 2))
            time.sleep(0.2)
            # Held as a hand holds it, a tenth of a second or so.
            xdotool("mousedown", "1")
            time.sleep(0.15)
            xdotool("mouseup", "1")
            time.sleep(0.4)

        quiet = settled(wid, below)
        half = typed_after_tab("0.25")
        click_box()
        by_click = type_and_enter("0.75")
        by_tab = typed_after_tab("0.75")
        check(differing(half, by_tab) > 20, "the box shows another value after 0.75 is typed (%d pixels)" % differing(half, by_tab))
        check(differing(by_click, by_tab) < 10,
              "a click into the box takes the whole value: 0.75 typed after the click shows as 0.75 typed after a Tab "
              "(%d pixels differ; with the caret at the click it reads 0.750.25 or so and is lost)" % differing(by_click, by_tab))

        # Values it can't take: the box keeps the text, marked, selected to
        # be typed over, and the line under it says the range; Escape takes
        # both away.
        click_box()
        sentences = []
        for text in ("abc", "99"):
            marked = type_and_enter(text)
            said = settled(wid, below)
            sentences.append(said)
            check(differing(marked, by_tab) > 20, "%s: the box is marked (%d pixels)" % (text, differing(marked, by_tab)))
            check(differing(said, quiet) > 40, "%s: a sentence shows under the box (%d pixels)" % (text, differing(said, quiet)))
        check(differing(sentences[0], sentences[1]) > 20, "the sentence of 99 is another than that of abc: typed over the selection")
        xdotool("key", "Escape")
        time.sleep(0.8)
        check(differing(settled(wid, below), quiet) < 10, "Escape takes the sentence away")
        check(differing(settled(wid, row), by_tab) < 10, "Escape shows the value again, unmarked")
    finally:
        app.kill()
        app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("ok: a click into a value box takes the whole value, and a value it can't take is marked and said")
    return 0


if __name__ == "__main__":
    sys.exit(main())
