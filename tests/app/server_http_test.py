#!/usr/bin/python3
"""Talks to a running zentaril-server over real HTTP, as a browser page would.

Usage: server_http_test.py PATH-TO-zentaril-server

Starts the server on a free port, reads the address from its first line of
output and checks the framing of the replies, the decoding of the "x-args"
header as Node's encodeURIComponent and Python's urllib.parse.quote build it,
and the refusals of requests that are not from the server's own page.
"""

import glob
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peer_json import is_canonical  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_devices import DrippingDevice, SilentDevice  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def unframe(data):
    """The JSON value and the raw bytes of a framed reply, after checking that
    the JSON text is compact with its keys in byte order."""
    assert len(data) >= 4, "reply shorter than its length field"
    (n,) = struct.unpack("<I", data[:4])
    assert 4 + n <= len(data), "length field runs past the reply"
    text = data[4:4 + n]
    value = json.loads(text.decode("utf-8"))
    check(is_canonical(text), "reply JSON is compact and sorted: %r" % text)
    reply_texts.append(text)
    return value, data[4 + n:]


# Every reply's JSON text, for one run of jq at the end.
reply_texts = []


def check_with_jq():
    if not shutil.which("jq"):
        return
    done = subprocess.run(["jq", "-S", "-c", "."], input=b"\n".join(reply_texts),
                          capture_output=True, check=True)
    lines = done.stdout.rstrip(b"\n").split(b"\n")
    # jq writes a whole float such as 1.0 as 1, so the texts are compared
    # as the values they hold; the key order is checked on every reply.
    check([json.loads(line) for line in lines] == [json.loads(text) for text in reply_texts],
          "jq -S -c reads every reply as the same value")


class Server:
    def __init__(self, binary, data=None):
        env = dict(os.environ)
        if data is not None:
            env["LOCALAPPDATA"] = data
        self.proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=(\d+)&token=([0-9a-f]{32})", line)
        if not m or m.group(1) != m.group(2):
            raise SystemExit("unexpected first line: %r" % line)
        self.port = int(m.group(1))
        self.token = m.group(3)

    def request(self, method, path, headers, body=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host if host is not None else "127.0.0.1:%d" % self.port)
        for name, value in headers:
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, dict((k.lower(), v) for k, v in res.getheaders()), data

    def call(self, cmd=None, args=None, body=b"", token=True, extra=()):
        headers = []
        if cmd is not None:
            headers.append(("x-cmd", cmd))
        if args is not None:
            headers.append(("x-args", args))
        if token:
            headers.append(("x-token", self.token))
        headers.extend(extra)
        status, _, data = self.request("POST", "/call", headers, body)
        value, raw = unframe(data)
        return status, value, raw

    def error(self, cmd=None, args=None, **kw):
        status, value, raw = self.call(cmd, args, **kw)
        check(status == 200, "status 200 for %r" % cmd)
        check(raw == b"", "no bytes after an error")
        return value.get("error")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=10)


def node_encode_all(texts):
    """encodeURIComponent of each text, as the page calls it."""
    if not shutil.which("node"):
        return [urllib.parse.quote(t, safe="-_.!~*'()") for t in texts]
    script = ("let s='';process.stdin.on('data',d=>s+=d).on('end',()=>"
              "process.stdout.write(JSON.stringify(JSON.parse(s).map(encodeURIComponent))))")
    done = subprocess.run(["node", "-e", script], input=json.dumps(texts).encode(),
                          capture_output=True, check=True)
    return json.loads(done.stdout)


def expected_string_reason(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return 'done: invalid type: string "%s", expected usize' % escaped


def main():
    work = tempfile.mkdtemp(prefix="zentaril-http-")
    data = os.path.join(work, "data")
    os.mkdir(data, 0o700)
    # The programs of the runs in VICE are written here, not in the user's
    # own runtime folder.
    os.environ["XDG_RUNTIME_DIR"] = work
    server = Server(sys.argv[1], data)
    try:
        run_checks(server)
        check_arguments_run_nothing(server, data)
        check_saved_paths(server, work)
        check_c64_file_as_source(server, work)
        check_devices(server)
        check_slow_vice(server, work)
        check_presets_of_two_copies(sys.argv[1], server, data)
        check_with_jq()
    finally:
        code = server.stop()
        check(code == 0, "the server ends with 0 on SIGTERM, not %r" % code)
    check_shared_folder_refused(sys.argv[1], work)
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("all checks passed")


def run_checks(server):
    # Names.
    check(server.error() == "unknown command ", "no x-cmd")
    check(server.error("") == "unknown command ", "empty x-cmd")
    check(server.error("Undo") == "unknown command Undo", "other letter case")
    check(server.error("und\u00f6".encode("utf-8")) == "unknown command ", "x-cmd with UTF-8")
    check(server.error("state") is None, "state answers")

    # Arguments as the page builds them, echoed back by a reader's reason.
    texts = ["x+y", "a b", "caf\u00e9 \u2603 \U0001F600", "%zz%", "100%", 'quote " and \\',
             "slash/and?query&amp=1#frag"]
    all_args = [json.dumps({"done": text}, ensure_ascii=False) for text in texts]
    for text, args, by_node in zip(texts, all_args, node_encode_all(all_args)):
        for encoded in (by_node, urllib.parse.quote(args, safe=""), urllib.parse.quote(args)):
            got = server.error("goto", encoded)
            check(got == expected_string_reason(text), "decoded %r from %r: %r" % (text, encoded, got))

    # Decoding edge cases.
    check(server.error("goto", "%7B%22done%22%3A%22x%2By%22%7D") == expected_string_reason("x+y"),
          "percent-encoded plus")
    check(server.error("goto", '{"done":"x+y"}') == expected_string_reason("x+y"), "raw plus")
    check(server.error("goto", '{"done":"%FF"}') == expected_string_reason("\ufffd"),
          "a byte that is not UTF-8 becomes U+FFFD")
    check(server.error("goto", '{"done":"%E2%82"}') == expected_string_reason("\ufffd"),
          "a cut sequence is one U+FFFD")
    check(server.error("goto", '{"done":"%4"}') == expected_string_reason("%4"), "short percent")
    check(server.error("goto", "%7B%22done%22%3A2.0%7D") ==
          "done: invalid type: floating point `2.0`, expected usize", "float refused")
    check(server.error("goto", "%7B%22done%22%3A2%7D") is None, "done 2 read")
    check(server.error("goto", " {\"done\":2}\t") is None, "blanks around the value")
    null_reason = "done: invalid type: null, expected usize"
    not_whole = "The command's arguments aren't one whole JSON object ("
    check(server.error("goto", "{} x").startswith(not_whole), "text after the value is refused")
    check(server.error("goto", "{\"done\":").startswith(not_whole), "broken JSON is refused")
    check(server.error("goto", "[1,2]") ==
          "The command's arguments aren't a JSON object (they are an array), so nothing was done.",
          "an array is refused")
    check(server.error("goto") == null_reason, "no x-args")
    deep_ok = '{"done":' + "[" * 126 + "]" * 126 + "}"
    deep_bad = '{"done":' + "[" * 127 + "]" * 127 + "}"
    check(server.error("goto", deep_ok) == "done: invalid type: sequence, expected usize",
          "127 levels are read")
    check(server.error("goto", deep_bad).startswith(not_whole), "128 levels are refused")
    check(server.error("goto", '{"Done":2}') == null_reason, "keys keep their case")

    # Framing with bytes in both directions is covered where a command
    # answers bytes; here a large body must at least arrive and be answered.
    status, value, raw = server.call("state", body=os.urandom(1 << 20))
    check(status == 200 and "error" not in value and "can_undo" in value and raw == b"",
          "a 1 MiB body is taken")

    # Refusals: every one is a framed error with status 403.
    def refused(what, **kw):
        status, _, data = server.request("POST", "/call", kw.get("headers", [
            ("x-cmd", "state"), ("x-token", server.token)]), b"", host=kw.get("host"))
        check(status == 403, "%s: status %d" % (what, status))
        value, raw = unframe(data)
        check(isinstance(value.get("error"), str) and raw == b"", "%s: framed error" % what)

    refused("wrong host", host="evil.example:%d" % server.port)
    refused("wrong port in host", host="127.0.0.1:%d" % (server.port + 1))
    refused("no port in host", host="127.0.0.1")
    refused("foreign origin", headers=[("x-cmd", "state"), ("x-token", server.token),
                                       ("Origin", "http://evil.example")])
    refused("null origin", headers=[("x-cmd", "state"), ("x-token", server.token), ("Origin", "null")])
    refused("missing token", headers=[("x-cmd", "state")])
    refused("wrong token", headers=[("x-cmd", "state"), ("x-token", "0" * 32)])
    refused("longer token", headers=[("x-cmd", "state"), ("x-token", server.token + "0")])

    # The server's own page is answered, by either of its names.
    for host, origin in (("127.0.0.1", "127.0.0.1"), ("localhost", "localhost")):
        status, _, data = server.request(
            "POST", "/call", [("x-cmd", "state"), ("x-token", server.token),
                              ("Origin", "http://%s:%d" % (origin, server.port))], b"",
            host="%s:%d" % (host, server.port))
        check(status == 200 and "can_undo" in unframe(data)[0],
              "own page as %s" % host)

    # A preflight gets no permission to share.
    status, headers, _ = server.request("OPTIONS", "/call", [
        ("Origin", "http://127.0.0.1:%d" % server.port),
        ("Access-Control-Request-Method", "POST"),
        ("Access-Control-Request-Headers", "x-cmd, x-args, x-token")])
    check(not any(k.startswith("access-control-allow") for k in headers),
          "no CORS permission: %r" % headers)
    status, headers, _ = server.request("OPTIONS", "/call", [("Origin", "http://evil.example")])
    check(status == 403 and not any(k.startswith("access-control-allow") for k in headers),
          "foreign preflight refused")

    # Without an embedded page there is nothing but /call; with one, "/" is
    # the page.
    status, _, data = server.request("GET", "/", [])
    if status == 404:
        check(b"POST /call" in data, "no page: 404 that says so")
    else:
        check(status == 200 and b'<div id="root">' in data, "the embedded page at /")

    # A request the HTTP layer cannot take still gets a framed reply.
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(("POST /call HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nx-token: %s\r\nx-cmd: state\r\n"
                   "Connection: close\r\n\r\n" % (server.port, server.token)).encode())
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.1 4"), "a POST without a length is refused")
    check("error" in unframe(body)[0], "that refusal is framed")

    # Two commands on one kept-alive connection.
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    for name in ("undo", "redo"):
        conn.request("POST", "/call", body=b"", headers={
            "Host": "127.0.0.1:%d" % server.port, "x-cmd": name, "x-token": server.token})
        res = conn.getresponse()
        check(res.status == 200 and "can_undo" in unframe(res.read())[0], "kept-alive %s" % name)
    conn.close()

    # A client that waits for "100 Continue" before sending a large body.
    body = b"\0" * 300000
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(("POST /call HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nx-token: %s\r\nx-cmd: state\r\n"
                   "Content-Length: %d\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"
                   % (server.port, server.token, len(body))).encode())
        first = s.recv(64)
        check(first.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"), "100 Continue: %r" % first)
        s.sendall(body)
        answer = first[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    head, _, rest = answer.partition(b"\r\n\r\n")
    check(head.startswith(b"HTTP/1.1 200") and
          "can_undo" in unframe(rest)[0], "after 100 Continue")

    # The server still answers after all of this.
    check(server.error("no_such_command") == "unknown command no_such_command", "still answering")


def args_text(value):
    return urllib.parse.quote(json.dumps(value), safe="")


def check_arguments_run_nothing(server, data):
    """Arguments cut short on the way are refused, and the command is not run
    on what it misses: here discard_recovery would delete the copy of the
    running work."""
    check(server.error("set_settings", args_text({"settings": {"format": "hires"}})) is None, "a change")
    check(server.call("autosave", args_text({}))[1] == {"saved": True}, "the change is kept as unsaved work")
    copies = glob.glob(os.path.join(data, "Zentaril", "recovery", "*.zentaril"))
    check(len(copies) == 1, "one copy of the unsaved work: %r" % copies)
    got = server.error("discard_recovery", "%7B%22id%22%3A%2212")
    check(got is not None and got.startswith("The command's arguments aren't one whole JSON object ("),
          "cut arguments are refused: %r" % got)
    check(all(os.path.exists(c) for c in copies), "the copy of the unsaved work is still there")


def check_saved_paths(server, work):
    """The paths a project or an export is saved to, as the user may give them."""
    folder = os.path.join(work, "saved")
    os.mkdir(folder)

    # A zero byte would cut the path short.
    cut = os.path.join(folder, "nul\u0000after.zentaril")
    check(server.error("save_project", args_text({"path": cut})) ==
          "Couldn't save the project: its path holds a zero byte, which no file's path can hold.",
          "a path with a zero byte is refused")
    check(server.error("export", args_text({"target": "png", "path": cut})) ==
          "Couldn't export the picture: its path holds a zero byte, which no file's path can hold.",
          "an export path with a zero byte is refused")
    check(os.listdir(folder) == [], "nothing is written for a path with a zero byte: %r" % os.listdir(folder))

    # A link to a file that isn't there yet: the file is made where it leads.
    link = os.path.join(folder, "link.zentaril")
    os.symlink("made.zentaril", link)
    check(server.error("save_project", args_text({"path": link})) is None, "a save through a dangling link")
    check(os.path.islink(link), "the link stays a link")
    made = os.path.join(folder, "made.zentaril")
    check(os.path.isfile(made) and b'"zentaril"' in open(made, "rb").read(), "the file the link names is made")

    # The longest names a folder takes are saved, with no temporary left.
    for length in (230, 255):
        name = "n" * (length - len(".zentaril")) + ".zentaril"
        check(server.error("save_project", args_text({"path": os.path.join(folder, name)})) is None,
              "a name of %d bytes is saved" % length)
        check(os.path.isfile(os.path.join(folder, name)), "the file of a %d-byte name is there" % length)

    # A file the user made read-only is refused, not replaced.
    kept = os.path.join(folder, "kept.zentaril")
    with open(kept, "w") as f:
        f.write("the user's own")
    os.chmod(kept, 0o444)
    check(server.error("save_project", args_text({"path": kept})) ==
          "Couldn't save kept.zentaril: the file is read-only or in use (access denied).",
          "a read-only project file is refused")
    kept_png = os.path.join(folder, "kept.png")
    shutil.copy(kept, kept_png)
    check(server.error("export", args_text({"target": "png", "path": kept_png})) ==
          "Couldn't save kept.png: the file is read-only or in use (access denied).",
          "a read-only export file is refused, by its name")
    check(open(kept).read() == "the user's own" and open(kept_png).read() == "the user's own",
          "the read-only files are as they were")
    check(server.error("export", args_text({"target": "png", "path": os.path.join(folder, "gone", "x.png")})) ==
          "Couldn't save x.png: its folder isn't there any more.", "an export error names the file")
    left = [n for n in os.listdir(folder) if n.startswith(".")]
    check(left == [], "no temporary file is left: %r" % left)


def check_c64_file_as_source(server, work):
    """A C64 picture file is a picture of its own: offered as the source of
    the open picture, it is refused in the words the keeping open gives it,
    not as a file that can't be read at all."""
    path = os.path.join(work, "c64.koa")
    koala = bytes([0x00, 0x60]) + bytes(8000) + bytes([0x12] * 1000) + bytes([0x03] * 1000) + bytes([6])
    with open(path, "wb") as out:
        out.write(koala)
    _, opened, _ = server.call("open_file", args_text({"path": path}))
    check(opened.get("opened_as") is not None, "c64.koa opens as a picture: %r" % opened.get("error"))
    refusal = ("c64.koa is a C64 picture file: open it as a picture of its own (File ▸ Open picture), "
               "not as the source of this one.")
    for cmd, args, body in (("open_source", {"path": path}, b""),
                            ("open_source_bytes", {"name": "c64.koa"}, koala),
                            ("open_file", {"path": path, "keep": True}, b"")):
        refused = server.error(cmd, args_text(args), body=body)
        check(refused == refusal, "%s of a Koala file: %r" % (cmd, refused))


def check_devices(server):
    """A command that waits on a device holds up no other command, and a
    device's answer that breaks off is a failure."""
    device = DrippingDevice(3.0)
    result = {}

    def run():
        result["error"] = server.error("run_ultimate", args_text({"host": "127.0.0.1:%d" % device.port}))

    runner = threading.Thread(target=run)
    runner.start()
    check(device.request_read.wait(30), "the device got the program")
    # That the device had not finished when state answered shows that state
    # did not wait behind it; how long state took is the machine's load.
    started = time.monotonic()
    check(server.error("state") is None, "state answers while a device takes its time")
    took = time.monotonic() - started
    check(not device.finished.is_set(),
          "run_ultimate was still waiting on the device when state answered (in %.2f s)" % took)
    runner.join(30)
    check(result.get("error") == "127.0.0.1 broke off its answer: the chunked body ends before its last chunk",
          "a broken chunked answer fails the run: %r" % result.get("error"))

    # A device that takes the request and says nothing: the request's time-out
    # runs out, and the sentence gives the system's own words for a time-out.
    silent = SilentDevice()
    quiet = server.error("ultimate_info", args_text({"host": "127.0.0.1:%d" % silent.port}))
    check(quiet == "127.0.0.1 didn't answer the request (Connection timed out (os error 110))",
          "a silent device's time-out is worded as one: %r" % quiet)


FAKE_VICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run", "fake_vice.py")
# The port of VICE's binary monitor, which the program looks for a running
# VICE on; the tests that use it take turns (ctest's lock "vice_monitor_port").
VICE_MONITOR_PORT = 6564


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def check_slow_vice(server, work):
    """A running VICE that is slow to answer its monitor holds up no other
    command, and the run then loads the picture's program into it."""
    probe = socket.socket()
    try:
        probe.bind(("127.0.0.1", VICE_MONITOR_PORT))
    except OSError as failure:
        check(False, "VICE's monitor port %d on 127.0.0.1 is taken (%s): a VICE or another test holds it, and "
              "the slow VICE's check needs it" % (VICE_MONITOR_PORT, failure))
        return
    finally:
        probe.close()
    folder = os.path.join(work, "slow-vice")
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copy(FAKE_VICE, os.path.join(folder, "bin", "x64sc"))
    os.chmod(os.path.join(folder, "bin", "x64sc"), 0o755)
    log_path = os.path.join(work, "slow-vice.log")
    env = dict(os.environ, FAKE_VICE_LOG=log_path, FAKE_VICE_DELAY="0.7", FAKE_VICE_LIFETIME="60")
    vice = subprocess.Popen([sys.executable, FAKE_VICE, "-binarymonitoraddress",
                             "ip4://127.0.0.1:%d" % VICE_MONITOR_PORT], env=env, stderr=subprocess.DEVNULL)

    def records():
        try:
            with open(log_path) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def noted(key):
        return any(key in r for r in records())

    try:
        if not wait_for(lambda: noted("listening") or vice.poll() is not None, 30) or not noted("listening"):
            check(False, "the slow VICE could not listen on 127.0.0.1:%d (it ended with %r)" %
                  (VICE_MONITOR_PORT, vice.poll()))
            return
        result = {}
        runner = threading.Thread(target=lambda: result.update(
            server.call("run_vice", args_text({"vice": folder}))[1]))
        runner.start()
        check(wait_for(lambda: noted("waiting"), 30), "run_vice talks to the running VICE")
        # As with the device: VICE not yet told to go on when state
        # answered shows that state did not wait behind run_vice.
        started = time.monotonic()
        check(server.error("state") is None, "state answers while VICE takes its time")
        took = time.monotonic() - started
        check(not noted("exit"), "run_vice was still talking to the slow VICE when state answered (in %.2f s)" % took)
        runner.join(60)
        check(result.get("how") == "Monitor" and result.get("machine") == "x64sc",
              "the run went through the running VICE's monitor: %r" % result)
        loaded = [r for r in records() if "autostart" in r]
        check(len(loaded) == 1 and loaded[0]["autostart"].endswith(".prg") and loaded[0]["run"] == 1,
              "VICE was told to load and run the program: %r" % loaded)
        check(noted("exit"), "VICE was told to go on after loading")
        check(not any("argv" in r for r in records() if r.get("pid") != vice.pid), "no other VICE was started")
    finally:
        vice.terminate()
        vice.wait(10)


def check_presets_of_two_copies(binary, server, data):
    """Two running copies saving presets at the same moment lose none."""
    other = Server(binary, data)
    try:
        errors = []

        def save(copy, prefix):
            for i in range(30):
                got = copy.error("save_preset", args_text({"name": "%s %d" % (prefix, i), "groups": ["dither"]}))
                if got is not None:
                    errors.append(got)

        threads = [threading.Thread(target=save, args=(copy, prefix))
                   for copy, prefix in ((server, "first"), (other, "second"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        check(errors == [], "every preset is saved: %r" % errors[:3])
        with open(os.path.join(data, "Zentaril", "presets.json")) as f:
            names = sorted(p["name"] for p in json.load(f)["presets"])
        expected = sorted(["first %d" % i for i in range(30)] + ["second %d" % i for i in range(30)])
        check(names == expected, "the presets file holds all 60 presets, not %d" % len(names))
    finally:
        other.stop()


def check_shared_folder_refused(binary, work):
    """A data folder in the shared temporary folder that other users may
    read is not used, and autosave says which folder and why."""
    shared = tempfile.mkdtemp(prefix="zentaril-shared-", dir="/tmp")
    os.chmod(shared, 0o755)
    server = Server(binary, shared)
    try:
        check(server.error("set_settings", args_text({"settings": {"format": "hires"}})) is None, "a change")
        got = server.error("autosave", args_text({}))
        check(got == ("The unsaved work can't be kept: the folder %s lies in /tmp, which every user may write "
                      "to, and is open to other users (mode 0755), so it is not used: others could read or "
                      "change what is kept there (make it private with chmod 700 %s)." % (shared, shared)),
              "autosave names the folder and says why: %r" % got)
        check(os.listdir(shared) == [], "nothing is kept in the shared folder")
    finally:
        server.stop()
        shutil.rmtree(shared, ignore_errors=True)


if __name__ == "__main__":
    main()
