#!/usr/bin/python3
"""Runs the program with its own page under a real X server (Xvfb) and
checks the system clipboard from outside with xclip: a PNG written by Pillow
and put on the clipboard is pasted with Ctrl+V, and Ctrl+C puts the floating
piece back on the clipboard as a PNG, one pixel a format pixel, that Pillow
reads with the same colours.

Usage: page_clipboard_test.py ZENTARIL
Exits 77 (skipped) only when there is no Xvfb or no xclip.
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr, flush=True)
    return condition


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout).stdout.split()


def wait_window(name, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = xdotool("search", "--onlyvisible", "--name", name)
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def clipboard_png():
    """The clipboard's image/png, or None."""
    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True, timeout=10)
    return r.stdout if r.returncode == 0 and r.stdout.startswith(b"\x89PNG") else None


def offer(data, mime):
    """Puts data on the clipboard; xclip keeps serving it in the background."""
    p = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", mime, "-i"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(data)
    p.stdin.close()
    p.wait(10)


def main():
    if shutil.which("Xvfb") is None or shutil.which("xclip") is None:
        print("no Xvfb or no xclip here: the test is skipped")
        return 77
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zentaril-page-clipboard-")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            print("FAIL: Xvfb did not start", file=sys.stderr)
            return 1
        number += chunk
    os.close(read_end)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    env = {k: v for k, v in os.environ.items() if k not in ("LOCALAPPDATA", "WAYLAND_DISPLAY")}
    env.update({
        "HOME": os.path.join(work, "home"), "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_RUNTIME_DIR": work, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "GDK_BACKEND": "x11",
        "ZENTARIL_NO_WINDOW_STATE": "1", "ASAN_OPTIONS": "detect_leaks=0",
    })
    app = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = wait_window("^Untitled — Zentaril$", timeout=240)
        if not check(wid is not None, "the page titles the window \"Untitled — Zentaril\""):
            return 1
        # Black and white are the same in every C64 palette: the left half
        # black, the right half white, 8 x 2.
        img = Image.new("RGB", (8, 2), (255, 255, 255))
        for x in range(4):
            for y in range(2):
                img.putpixel((x, y), (0, 0, 0))
        buf = io.BytesIO()
        img.save(buf, "PNG")
        offer(buf.getvalue(), "image/png")
        xdotool("windowactivate", "--sync", wid)
        xdotool("windowfocus", "--sync", wid)
        time.sleep(0.5)
        # The welcome card of an empty start goes first: nothing pastes
        # under a dialog.
        xdotool("key", "Escape")
        time.sleep(0.5)
        xdotool("key", "ctrl+v")
        time.sleep(2)
        # The clipboard now holds text, so a PNG read afterwards is the copy.
        offer(b"not a picture", "text/plain")
        xdotool("key", "ctrl+c")
        png = None
        end = time.monotonic() + 20
        while png is None and time.monotonic() < end:
            time.sleep(0.3)
            png = clipboard_png()
        if check(png is not None, "Ctrl+C puts the floating piece on the clipboard as a PNG"):
            got = Image.open(io.BytesIO(png)).convert("RGBA")
            check(got.size in ((8, 2), (4, 2)), "the copy is one pixel a format pixel (got %s)" % (got.size,))
            w = got.size[0]
            left = [got.getpixel((x, y)) for x in range(w // 2) for y in range(2)]
            right = [got.getpixel((x, y)) for x in range(w // 2, w) for y in range(2)]
            check(all(p[:3] == (0, 0, 0) and p[3] == 255 for p in left), "the left half pasted black")
            check(all(p[:3] == (255, 255, 255) and p[3] == 255 for p in right), "the right half pasted white")
        check(app.poll() is None, "the program still runs")
    finally:
        app.kill()
        app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("ok: a PNG pasted from the system clipboard and the floating piece copied back to it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
