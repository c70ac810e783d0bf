#!/usr/bin/python3
"""A benchmark of the desktop window's command channel, run by hand:

    shell_bench.py ZENTARIL PAGE-DIR

Under Xvfb, the window's test page times `call` round trips with a 1 MB body
from the page (fetch to zentaril://app/call and back), while the program
prints the time each call spent in call_command (the dispatcher's own time)
and in reading the body. A reply of a render's size (320 x 200, the shown
picture, the conversion, the edit layer and the RGBA sketch: 448,000 bytes)
is timed as a page file through the same scheme path.
"""

import os
import re
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_window_test as t  # noqa: E402


def main():
    binary, page_src = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="zentaril-shell-bench-")
    xvfb = t.Xvfb()
    os.environ["DISPLAY"] = xvfb.display
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), NO_AT_BRIDGE="1",
               ZENTARIL_SHELL_TIMING="1", ZENTARIL_NO_WINDOW_STATE="")
    w = t.Window(binary, page_src, work, env, "bench")
    try:
        with open(os.path.join(w.page, "reply-render.bin"), "wb") as f:
            f.write(os.urandom(448000))
        for cmd in ("init", "state"):
            w.cmd("bench", {"cmd": cmd, "body_size": 1000000, "count": 5})  # warm-up
            del w.lines[:]
            page = w.cmd("bench", {"cmd": cmd, "body_size": 1000000, "count": 50})
            inside = [float(m.group(2)) for m in
                      (re.search(r"read in ([\d.]+) ms[^,]*, ([\d.]+) ms in call_command", line) for line in w.lines) if m]
            reads = [float(m.group(1)) for m in
                     (re.search(r"read in ([\d.]+) ms[^,]*, ([\d.]+) ms in call_command", line) for line in w.lines) if m]
            print("call %s, 1 MB body, reply %d bytes: round trip median %.3f ms (min %.3f); "
                  "reading the body median %.3f ms; call_command median %.3f ms"
                  % (cmd, page["reply_size"], page["median_ms"], page["min_ms"], statistics.median(reads),
                     statistics.median(inside)))
        w.cmd("bench_fetch", {"path": "reply-render.bin", "count": 5})
        got = w.cmd("bench_fetch", {"path": "reply-render.bin", "count": 50})
        print("a reply of %d bytes through the scheme: median %.3f ms (min %.3f)"
              % (got["size"], got["median_ms"], got["min_ms"]))
    finally:
        w.kill()
        xvfb.stop()


if __name__ == "__main__":
    main()
