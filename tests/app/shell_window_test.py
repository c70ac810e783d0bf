#!/usr/bin/python3
"""Runs the desktop window under a real X server (Xvfb) with the real
WebKitGTK, as a user would, and checks it from outside with X tools.

Usage: shell_window_test.py ZENTARIL ZENTARIL-SERVER PAGE-DIR OUT-DIR DROP-SOURCE

The window shows the window's test page (PAGE-DIR, copied beside a
scenario.json), which works through numbered command files and prints each
result on its console, which the program writes to standard error. Checked: the window's size, minimum size and
frame, a screenshot (OUT-DIR/shell_window.png), `call` round trips whose
bytes are compared with the browser-mode server's, the content security
policy against a real HTTP server, events and storage between the main and
the preview window, the close request, file drops from another program (DROP-SOURCE) and
HTML drag and drop inside the page, the exit codes, and the window-state
file. Exits 77 (skipped) only when there is no Xvfb.
"""

import base64
import http.client
import http.server
import json
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_json import is_canonical  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_devices import DrippingDevice  # noqa: E402

failures = []
# The whole test ends by itself within this time, even on a loaded machine.
deadline = time.monotonic() + 420


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr, flush=True)
    return condition


def unframe(data):
    (n,) = struct.unpack("<I", data[:4])
    assert 4 + n <= len(data), "length field runs past the reply"
    text = data[4:4 + n]
    value = json.loads(text.decode("utf-8"))
    check(is_canonical(text), "reply JSON is compact and sorted: %r" % text[:200])
    return value, data[4 + n:]


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Window:
    """One run of the program with the test page."""

    def __init__(self, binary, page_src, work, env, name):
        self.page = os.path.join(work, "page-" + name)
        shutil.copytree(page_src, self.page)
        with open(os.path.join(self.page, "scenario.json"), "w") as f:
            json.dump({"name": name}, f)
        self.counters = {}
        self.seq = 0
        self.results = queue.Queue()
        self.events = []
        self.lines = []
        # The page's console messages come on standard error.
        self.proc = subprocess.Popen([binary, "--page-dir", self.page], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # A web view's first start can take many seconds on a busy machine.
        self.wait_event(lambda e: e.get("event") == "ready" and e["label"] == "main", timeout=90)
        self.wid = self._window_id()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace")
            self.lines.append(line)
            m = re.search(r"CONSOLE LOG ZT (\{.*\})\s*$", line)
            if not m:
                continue
            record = json.loads(m.group(1))
            if "seq" in record:
                self.results.put(record)
            else:
                self.events.append(record)

    def _window_id(self):
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zentaril$"],
                               capture_output=True, text=True, timeout=20).stdout.split()
        if not found:
            raise AssertionError("no window named Zentaril")
        return found[0]

    def wait_event(self, predicate, timeout=20):
        end = min(time.monotonic() + timeout, deadline)
        while time.monotonic() < end:
            for e in self.events:
                if predicate(e):
                    self.events.remove(e)
                    return e
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("event not seen; the program %s" %
                             ("ended with %s" % self.proc.returncode if self.proc.poll() is not None else "runs"))

    def post(self, action, args=None, label="main"):
        """Hands the page a command without waiting for its answer."""
        self.seq += 1
        n = self.counters.get(label, 0) + 1
        self.counters[label] = n
        path = os.path.join(self.page, "cmd-%s-%d.json" % (label, n))
        with open(path + ".tmp", "w") as f:
            json.dump({"seq": self.seq, "action": action, "args": args or {}}, f)
        os.rename(path + ".tmp", path)

    def cmd(self, action, args=None, label="main", timeout=20):
        self.post(action, args, label)
        end = min(time.monotonic() + timeout, deadline)
        while time.monotonic() < end:
            try:
                record = self.results.get(timeout=0.1)
            except queue.Empty:
                if self.proc.poll() is not None:
                    raise AssertionError("the program ended (%s) during %s" % (self.proc.returncode, action))
                continue
            if record["seq"] == self.seq:
                if not record["ok"]:
                    raise AssertionError("%s failed in the page: %s" % (action, record["result"]))
                return record["result"]
        raise AssertionError("no answer to " + action)

    def call(self, cmd, args=None):
        return base64.b64decode(self.cmd("call", {"cmd": cmd, "args": args if args is not None else {}}))

    def geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", self.wid], capture_output=True, text=True).stdout
        pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
        size = re.search(r"Geometry: (\d+)x(\d+)", out)
        return (int(pos.group(1)), int(pos.group(2))), (int(size.group(1)), int(size.group(2)))

    def wait_exit(self, timeout=15):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.reader.join(5)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class CountingServer(http.server.BaseHTTPRequestHandler):
    hits = 0

    def do_GET(self):
        CountingServer.hits += 1
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"reached")

    def log_message(self, *args):
        pass


def server_reply(server_binary, cmd, args_header):
    """The same request through the browser-mode server, over HTTP."""
    proc = subprocess.Popen([server_binary, "--port", "0"], stdout=subprocess.PIPE)
    try:
        line = proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=\d+&token=([0-9a-f]{32})", line)
        port, token = int(m.group(1)), m.group(2)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        conn.request("POST", "/call", body=b"", headers={
            "x-cmd": cmd, "x-args": args_header, "x-token": token, "Host": "127.0.0.1:%d" % port})
        return conn.getresponse().read()
    finally:
        proc.terminate()
        proc.wait(10)


def drag(x0, y0, x1, y1):
    """Presses the first button at one point of the screen, moves in steps to
    another and lets go there."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x0), str(y0)], check=True, timeout=10)
    time.sleep(0.1)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.2)
    for i in range(1, 11):
        x = x0 + (x1 - x0) * i // 10
        y = y0 + (y1 - y0) * i // 10
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.03)
    time.sleep(0.2)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.3)


def screenshot(wid, out_dir):
    path = os.path.join(out_dir, "shell_window.png")
    subprocess.run(["import", "-window", wid, path], check=True, timeout=30)
    info = subprocess.run(["identify", "-format", "%w %h %k", path], capture_output=True, text=True).stdout.split()
    return path, int(info[0]), int(info[1]), int(info[2])


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb here: the window's test is skipped")
        return 77
    binary, server_binary, page_src, out_dir, drop_source = sys.argv[1:6]
    for tool in ("xdotool", "xprop", "import", "identify", "convert", "xclip"):
        if shutil.which(tool) is None:
            print("FAIL: the test needs", tool, file=sys.stderr)
            return 1
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zentaril-shell-test-")
    xvfb = Xvfb()
    env = {k: v for k, v in os.environ.items() if k not in ("LOCALAPPDATA", "ZENTARIL_NO_WINDOW_STATE")}
    env.update({
        "DISPLAY": xvfb.display, "HOME": os.path.join(work, "home"), "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_RUNTIME_DIR": work, "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "ZENTARIL_SHELL_TIMING": "1",
        "GDK_BACKEND": "x11",
        # GTK and WebKit keep caches for the process's life; they are not leaks of ours.
        "ASAN_OPTIONS": "detect_leaks=0",
    })
    env.pop("WAYLAND_DISPLAY", None)
    # The X tools talk to the same server.
    os.environ["DISPLAY"] = xvfb.display
    state_file = os.path.join(work, "data", "Zentaril", ".window-state.json")
    http_server = http.server.HTTPServer(("127.0.0.1", 0), CountingServer)
    threading.Thread(target=http_server.serve_forever, daemon=True).start()
    runs = []
    try:
        # ---- first run: a fresh data folder, the window-state memory on
        w = Window(binary, page_src, work, env, "first")
        runs.append(w)
        hello = w.cmd("hello")
        check(hello["decorated"] is False and hello["is_decorated"] is False, "main is undecorated: %r" % hello)
        check(hello["inner_size"] == {"width": 1440, "height": 900}, "main opens at 1440 x 900: %r" % hello)
        check(hello["title"] == "Zentaril", "title Zentaril")
        check(hello["monitor"]["work_area"]["width"] == 1920, "the monitor's work area: %r" % hello["monitor"])
        check(w.geometry()[1] == (1440, 900), "X says 1440 x 900: %r" % (w.geometry(),))
        hints = subprocess.run(["xprop", "-id", w.wid, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"],
                               capture_output=True, text=True).stdout
        check("minimum size: 960 by 600" in hints, "minimum size 960 x 600 in the hints: %r" % hints)
        name = subprocess.run(["xdotool", "getwindowname", w.wid], capture_output=True, text=True).stdout.strip()
        check(name == "Zentaril", "the X window's name is Zentaril: %r" % name)

        time.sleep(0.5)
        path, width, height, colours = screenshot(w.wid, out_dir)
        check((width, height) == (1440, 900), "screenshot is 1440 x 900: %r" % ((width, height),))
        check(colours > 8, "the screenshot shows the page (%d colours)" % colours)
        print("screenshot:", path)

        # The command channel: exact bytes, and the same bytes as the server's.
        reply = w.call("nope")
        expected = b'{"error":"unknown command nope"}'
        check(reply == struct.pack("<I", len(expected)) + expected, "unknown command reply: %r" % reply)
        reply = w.call("", "")
        check(unframe(reply)[0] == {"error": "unknown command "}, "no x-cmd: %r" % reply)
        init = w.call("init")
        value, raw = unframe(init)
        check(raw == b"", "init has no raw bytes")
        check(init == server_reply(server_binary, "init", "%7B%7D"), "init: the window and the server give the same bytes")
        encoded = "%7B%22a%22%3A%22x%2By%22%2C%22p%22%3A%22caf%C3%A9%22%7D"
        for cmd in ("goto", "state", "nope"):
            shell_bytes = base64.b64decode(w.cmd("call", {"cmd": cmd, "args": encoded}))
            unframe(shell_bytes)
            if cmd != "state":
                check(shell_bytes == server_reply(server_binary, cmd, encoded),
                      "%s: the window and the server give the same bytes" % cmd)
        made = w.cmd("call_png", {"width": 10, "height": 8})
        state, _ = unframe(base64.b64decode(made["reply"]))
        check(isinstance(state, dict), "open_file_bytes answers a framed object")
        if "error" not in state:
            check(state["source"]["w"] == 10 and state["source"]["h"] == 8, "the PNG body arrived whole: %r" % state.get("source"))
        bench = w.cmd("bench", {"cmd": "state", "body_size": 1000000, "count": 3})
        check(bench["reply_size"] >= 4, "a 1 MB call is answered: %r" % bench)
        check(w.cmd("other_command") == "the shell has no command not_call", "only call is a command")

        # A device that takes its time holds up neither the window nor the
        # commands that run in turn, and its broken answer is a failure.
        device = DrippingDevice(6.0)
        w.cmd("start_call", {"name": "slow", "cmd": "run_ultimate", "args": {"host": "127.0.0.1:%d" % device.port}})
        check(device.request_read.wait(30), "the device got the program from the window")
        started = time.monotonic()
        state, _ = unframe(w.call("state"))
        took = time.monotonic() - started
        check("error" not in state and not device.finished.is_set(),
              "state answers while run_ultimate waits on the device (%.2f s, the device %s)" %
              (took, "had finished" if device.finished.is_set() else "still sending"))
        failed, _ = unframe(base64.b64decode(w.cmd("finish_call", {"name": "slow"}, timeout=60)))
        check(failed == {"error": "127.0.0.1 broke off its answer: the chunked body ends before its last chunk"},
              "run_ultimate fails with the reader's sentence: %r" % failed)

        # The system clipboard both ways, as the page's Copy and Paste use it:
        # a PNG the page writes is what another program reads, and a PNG
        # another program offers is what the page reads. A paste event
        # carries nothing from another program in this web view, which is
        # why the page reads the clipboard itself in the window.
        subprocess.run(["xdotool", "windowfocus", "--sync", w.wid], timeout=10)
        check(w.cmd("clip_write", {"width": 7, "height": 5}) == "written", "the page writes a PNG to the clipboard")
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "image/png"],
                             capture_output=True, timeout=10).stdout
        size = subprocess.run(["identify", "-format", "%w %h", "png:-"], input=out,
                              capture_output=True, timeout=10).stdout.decode()
        check(size == "7 5", "another program reads the page's PNG: %r" % size)
        offered = os.path.join(work, "offered.png")
        subprocess.run(["convert", "-size", "11x9", "xc:#c80a0a", offered], check=True, timeout=20)
        offering = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", offered])
        time.sleep(0.5)
        read = w.cmd("clip_read")
        check(any(e.get("size") == [11, 9] and "image/png" in e["types"] for e in read),
              "the page reads another program's PNG: %r" % read)
        offering.kill()

        # No network: the policy stops connections and pictures from outside.
        url = "http://127.0.0.1:%d/probe" % http_server.server_address[1]
        check(w.cmd("fetch", {"url": url})["fetched"] is False, "a fetch to the network fails")
        check(w.cmd("img", {"url": url + ".png"}) == "failed", "a picture from the network fails")
        check(w.cmd("fetch", {"url": "https://example.org/"})["fetched"] is False, "a fetch to the web fails")
        directives = {v["directive"] for v in w.cmd("violations")}
        check({"connect-src", "img-src"} <= directives, "the policy reported: %r" % directives)
        check(CountingServer.hits == 0, "nothing reached the HTTP server (%d requests)" % CountingServer.hits)
        check(w.cmd("open_url", {"url": "https://example.org/"}).startswith("refused"), "the opener refuses other sites")

        # The preview window: events to one and to all, shared storage.
        w.cmd("listen", {"event": "zentaril-test-ping"})
        w.cmd("watch")
        check(w.cmd("open_preview", {"width": 640, "height": 480, "x": 40, "y": 40}) is True, "the preview opens")
        w.wait_event(lambda e: e.get("event") == "ready" and e["label"] == "preview", timeout=60)
        ph = w.cmd("hello", label="preview")
        check(ph["preview"] is True and ph["is_decorated"] is True, "the preview is decorated: %r" % ph)
        check(w.cmd("window", {"op": "exists", "label": "preview"}) is True, "main sees the preview")
        check(w.cmd("open_preview") is False, "a second pop-out focuses the preview")
        check(w.cmd("create_window", {"label": "other"}).startswith("refused"), "no other windows")
        check(w.cmd("create_window", {"label": "preview", "url": "https://example.org/"}) is False,
              "an open preview is only focused")
        w.cmd("storage_set", {"key": "zentaril.test", "value": "from preview"}, label="preview")
        w.cmd("listen", {"event": "zentaril-test-all"}, label="preview")
        w.cmd("emit", {"event": "zentaril-test-ping", "payload": {"n": 1, "text": "é\u2028"}, "target": "main"},
              label="preview")
        ping = w.wait_event(lambda e: e.get("event") == "zentaril-test-ping")
        check(ping["payload"] == {"n": 1, "text": "é\u2028"} and ping["source"] == "preview", "ping to main: %r" % ping)
        check(w.cmd("storage_get", {"key": "zentaril.test"}) == "from preview", "the windows share their storage")
        w.cmd("emit", {"event": "zentaril-test-all", "payload": [1, 2]})
        got = w.wait_event(lambda e: e.get("event") == "zentaril-test-all")
        check(got["label"] == "preview" and got["payload"] == [1, 2], "an event to every window: %r" % got)
        check(w.cmd("emit", {"event": "zentaril://resize"}).startswith("refused"), "the shell's events are its own")
        w.cmd("unlisten", {"event": "zentaril-test-ping"})
        w.cmd("emit", {"event": "zentaril-test-ping", "payload": 2, "target": "main"}, label="preview")
        # The preview goes while a command of its own still waits on a device.
        device = DrippingDevice(2.0)
        w.cmd("start_call", {"name": "orphan", "cmd": "run_ultimate", "args": {"host": "127.0.0.1:%d" % device.port}},
              label="preview")
        check(device.request_read.wait(30), "the device got the preview's program")
        w.cmd("window", {"op": "destroy"}, label="preview")
        time.sleep(0.5)
        check(not any(e.get("event") == "zentaril-test-ping" for e in w.events), "unlisten stops the events")
        check(w.cmd("window", {"op": "exists", "label": "preview"}) is False, "the preview is gone")
        check(device.finished.wait(30), "the device sent its whole answer")
        end = time.monotonic() + 30
        while time.monotonic() < end and not any("call run_ultimate:" in line for line in w.lines[-200:]):
            time.sleep(0.05)
        check(any("call run_ultimate:" in line for line in w.lines), "the gone preview's command was answered")
        check(unframe(w.call("state"))[0].get("error") is None, "the window goes on after that answer")
        check(w.proc.poll() is None, "destroying the preview leaves the program running")

        # The edges resize the undecorated window; X tools stand in for the user.
        subprocess.run(["xdotool", "windowsize", w.wid, "1200", "800"], check=True)
        resized = w.wait_event(lambda e: e.get("event") == "resized" and e["payload"]["width"] == 1200)
        check(resized["payload"] == {"width": 1200, "height": 800}, "resize event: %r" % resized)

        # The title bar's drag region moves the window, and its right edge
        # resizes it, as a user's mouse would.
        (x0, y0), _ = w.geometry()
        drag(x0 + 600, y0 + 16, x0 + 700, y0 + 96)
        (x1, y1), _ = w.geometry()
        check((x1 - x0, y1 - y0) == (100, 80), "the drag region moves the window: %r" % ((x0, y0, x1, y1),))
        drag(x1 + 1198, y1 + 400, x1 + 1258, y1 + 400)
        grown = w.wait_event(lambda e: e.get("event") == "resized" and e["payload"]["width"] == 1260, timeout=5)
        check(grown["payload"] == {"width": 1260, "height": 800}, "the right edge resizes the window: %r" % grown)
        subprocess.run(["xdotool", "windowsize", w.wid, "1200", "800"], check=True)
        w.wait_event(lambda e: e.get("event") == "resized" and e["payload"]["width"] == 1200)

        # A native dialog with the page's title; a path typed into it comes back.
        pictures = os.path.join(work, "pictures")
        os.makedirs(pictures)
        open(os.path.join(pictures, "Cat.PNG"), "wb").close()
        opening = threading.Thread(target=lambda: results.append(w.cmd("dialog_open", {
            "title": "Open a picture", "filters": [{"name": "Pictures", "extensions": ["png", "jpg"]}],
            "defaultPath": pictures})))
        results = []
        opening.start()
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open a picture$"],
                               capture_output=True, text=True, timeout=20).stdout.split()
        check(bool(found), "the open dialog shows with the page's title")
        if found:
            time.sleep(0.5)
            # There is no window manager to give the dialog the keyboard.
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=True, timeout=10)
            subprocess.run(["xdotool", "key", "ctrl+l"], check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "type", "--delay", "5", os.path.join(pictures, "Cat.PNG")], check=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "key", "Return"], check=True)
        opening.join(25)
        check(results == [os.path.join(pictures, "Cat.PNG")], "the dialog gives the chosen path: %r" % results)

        # The page's confirm is a native question whose answer comes back.
        answers = []
        asking = threading.Thread(target=lambda: answers.append(w.cmd("confirm", {"text": "Go on?"})))
        asking.start()
        question = []
        for _ in range(200):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zentaril$"],
                                   capture_output=True, text=True, timeout=20).stdout.split()
            question = [wid for wid in found if wid != w.wid]
            if question:
                break
            time.sleep(0.1)
        check(bool(question), "the question shows")
        if question:
            time.sleep(0.5)
            subprocess.run(["xdotool", "windowfocus", "--sync", question[0]], check=True, timeout=10)
            subprocess.run(["xdotool", "key", "Return"], check=True)
        asking.join(25)
        check(answers == [True], "OK answers true: %r" % answers)

        # Files dropped from another program arrive as paths; drags inside
        # the page stay the page's HTML drag and drop.
        files = [os.path.join(pictures, "Cat.PNG"), os.path.join(pictures, "two words é.gif")]
        open(files[1], "wb").close()
        source = subprocess.Popen([drop_source, "1500", "100"] + files, stdout=subprocess.PIPE, env=env)
        try:
            check(source.stdout.readline().strip() == b"ready", "the drag source shows")
            time.sleep(0.5)
            (wx, wy), _ = w.geometry()
            drag(1600, 200, wx + 400, wy + 400)
            dropped = w.wait_event(lambda e: e.get("event") == "drag-drop" and e["payload"]["type"] == "drop",
                                   timeout=15)
            check(dropped["payload"]["paths"] == files, "the dropped files' paths: %r" % dropped)
            check(any(e.get("event") == "drag-drop" and e["payload"]["type"] == "enter" for e in w.events),
                  "a drag over the window is told")
        finally:
            source.terminate()
            source.wait(10)
        where = w.cmd("rects")
        drag(wx + where["chip"]["x"], wy + where["chip"]["y"], wx + where["dropzone"]["x"], wy + where["dropzone"]["y"])
        inside = w.wait_event(lambda e: e.get("event") == "html-drop", timeout=15)
        check(inside["payload"] == "chip", "HTML drag and drop inside the page: %r" % inside)

        # The close request: held back by the page, then settled by destroying.
        w.cmd("hold_close")
        w.cmd("window", {"op": "close"})
        w.wait_event(lambda e: e.get("event") == "close-requested")
        time.sleep(0.5)
        check(w.proc.poll() is None, "a held close request leaves the window open")
        # The window goes while a device call is still running: the program
        # waits for it and ends cleanly.
        device = DrippingDevice(2.0)
        w.cmd("start_call", {"name": "last", "cmd": "run_ultimate", "args": {"host": "127.0.0.1:%d" % device.port}})
        check(device.request_read.wait(30), "the device got the last program")
        w.post("window", {"op": "destroy"})
        check(w.wait_exit() == 0, "destroying main ends the program with 0")
        check(device.finished.is_set(), "the program ended after the device's answer, not in the middle of it")
        timing = "".join(w.lines)
        check(re.search(r"call state: body 1000000 bytes", timing) is not None, "the 1 MB body arrived whole")
        saved = json.load(open(state_file))
        check(saved.get("main", {}).get("width") == 1200 and saved["main"].get("height") == 800,
              "the window state was kept: %r" % saved)

        # ---- second run: the window comes back at its size; main goes while
        # the preview is open
        w = Window(binary, page_src, work, env, "second")
        runs.append(w)
        check(w.cmd("hello")["inner_size"] == {"width": 1200, "height": 800}, "the window reopens at 1200 x 800")
        w.cmd("open_preview", {"width": 500, "height": 400})
        w.wait_event(lambda e: e.get("event") == "ready" and e["label"] == "preview", timeout=60)
        w.post("window", {"op": "destroy"})
        check(w.wait_exit() == 0, "destroying main with the preview open ends the program with 0")

        # ---- third and fourth runs: ZENTARIL_NO_WINDOW_STATE, empty and 0
        for value in ("", "0"):
            before = open(state_file, "rb").read()
            mtime = os.stat(state_file).st_mtime_ns
            quiet_env = dict(env, ZENTARIL_NO_WINDOW_STATE=value)
            w = Window(binary, page_src, work, quiet_env, "quiet" + (value or "-empty"))
            runs.append(w)
            check(w.cmd("hello")["inner_size"] == {"width": 1440, "height": 900},
                  "with ZENTARIL_NO_WINDOW_STATE=%r the window opens at 1440 x 900" % value)
            w.cmd("watch")
            subprocess.run(["xdotool", "windowsize", w.wid, "1100", "700"], check=True)
            w.wait_event(lambda e: e.get("event") == "resized" and e["payload"]["width"] == 1100)
            w.proc.send_signal(signal.SIGTERM)
            check(w.wait_exit() == 0, "SIGTERM ends the program with 0")
            check(open(state_file, "rb").read() == before and os.stat(state_file).st_mtime_ns == mtime,
                  "with ZENTARIL_NO_WINDOW_STATE=%r the state file is untouched" % value)
    except AssertionError as failure:
        where = traceback.extract_tb(failure.__traceback__)[-2 if len(traceback.extract_tb(failure.__traceback__)) > 1 else -1]
        check(False, "%s (line %d: %s)" % (failure, where.lineno, where.line))
    finally:
        for run in runs:
            run.kill()
        if failures:
            # What the program itself said (a sanitizer report, a GTK
            # warning) is what tells a failure apart; the page's console
            # lines are left out.
            for run in runs:
                run.reader.join(timeout=2)
                own = [line for line in run.lines if "CONSOLE LOG ZT" not in line]
                if own:
                    print("the program's standard error (last lines):", file=sys.stderr)
                    sys.stderr.write("".join(own[-80:]))
        http_server.shutdown()
        xvfb.stop()
        if failures and os.environ.get("ZENTARIL_KEEP_TEST_FILES"):
            print("files kept in", work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("the desktop window passes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
