"""A zentaril-server started for a test that watches its memory: its
commands over POST /call, and its resident size and peak from /proc."""

import json
import os
import re
import resource
import signal
import struct
import subprocess
import urllib.parse
import http.client


def built_with_sanitizers(binary):
    """Whether the server was built with AddressSanitizer, whose shadow and
    allocator make its memory unlike the optimised build's."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


class MeasuredServer:
    def __init__(self, binary, timeout, files=None):
        """`files`: how many files the server may open, when not the
        system's limit."""
        # AddressSanitizer keeps freed memory aside (256 MB by default) before
        # it reuses it, which would count as the server's own growth here.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS"), "quarantine_size_mb=0") if o)
        self.timeout = timeout

        def limit_files():
            if files is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

        self.proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE, env=env,
                                     preexec_fn=limit_files)
        line = self.proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=\d+&token=([0-9a-f]{32})", line)
        if not m:
            raise SystemExit("unexpected first line: %r" % line)
        self.port = int(m.group(1))
        self.token = m.group(2)

    def call(self, cmd, args=None, body=b""):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        conn.putrequest("POST", "/call", skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", "127.0.0.1:%d" % self.port)
        conn.putheader("x-cmd", cmd)
        conn.putheader("x-token", self.token)
        if args is not None:
            conn.putheader("x-args", urllib.parse.quote(json.dumps(args), safe=""))
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        data = conn.getresponse().read()
        conn.close()
        (n,) = struct.unpack("<I", data[:4])
        return json.loads(data[4:4 + n]), data[4 + n:]

    def ok(self, cmd, args=None, body=b""):
        """The reply of a command that must not fail; a failure ends the test."""
        reply, data = self.call(cmd, args, body)
        if "error" in reply:
            raise SystemExit("%s failed: %s" % (cmd, reply["error"]))
        return reply, data

    def growth_mb(self, cmd, args=None, body=b""):
        """The answer of one call and how far it raised the resident peak."""
        self.reset_peak()
        before = self.status_kb("VmRSS")
        reply, data = self.call(cmd, args, body)
        return reply, data, (self.status_kb("VmHWM") - before) / 1024

    def source(self):
        """The open document's source picture, as the state tells it."""
        state, _ = self.call("state")
        return state.get("source")

    def status_kb(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise SystemExit("no " + key)

    def minor_faults(self):
        """The page faults the server has taken that read nothing from disk."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[7])

    def cpu_seconds(self):
        """The processor time the server has used, its own and the
        system's on its behalf: unlike the time on the clock, a loaded
        machine gives a piece of work about as much of it as an idle one."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_kb(self):
        return self.status_kb("VmHWM")

    def reset_peak(self):
        """Starts the peak (VmHWM) again from the present resident size."""
        with open("/proc/%d/clear_refs" % self.proc.pid, "w") as f:
            f.write("5")

    def limit_address_space(self, room):
        """Lets the server take `room` bytes of address space beyond what it
        has now, as prlimit --as would, so that a larger allocation fails."""
        limit = self.status_kb("VmSize") * 1024 + room
        resource.prlimit(self.proc.pid, resource.RLIMIT_AS, (limit, limit))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
