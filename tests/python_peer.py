"""Runs the tests' Python scripts for one test program, one after another,
in a single Python that has imported numpy and Pillow once.

A test program starts this with a socket on descriptor 3 and sends it
requests, each one line of JSON:

  {"argv": [script, arg, ...], "cwd": folder,
   "stdin": path or null, "stdout": path or null,
   "stderr": "inherit" | "stdout" | "discard"}

where argv is what would follow "python3" on a command line ("-c", code,
args... runs code). Each request runs in a child forked from this process,
so that it sees a fresh interpreter's state (only the imported modules are
shared) and exits as the script would: its status is the wait status a
shell's caller gets. The answer is one line "<status> <length>" followed by
<length> bytes: what the script wrote to its standard output when the
request gave no "stdout" file, else nothing.

A request {"import": [module, ...]} imports the modules here, for the
requests after it, and answers as a script that imported them would.
"""

import atexit
import importlib
import json
import os
import runpy
import sys
import tempfile
import traceback

CHANNEL = 3

# The slow imports this process makes, once, after the first script that
# needed them: a program whose scripts do not need numpy does not pay for it.
SHARED_MODULES = ("numpy", "PIL.Image")


def read_line(buffer):
    while b"\n" not in buffer:
        chunk = os.read(CHANNEL, 65536)
        if not chunk:
            return None, buffer
        buffer += chunk
    line, _, rest = buffer.partition(b"\n")
    return line, rest


def run_script(argv):
    """In the child: runs argv as `python3 argv...` would; its exit code."""
    try:
        if argv[0] == "-c":
            sys.argv = ["-c"] + argv[2:]
            sys.path[0] = ""
            code = compile(argv[1], "<string>", "exec")
            exec(code, {"__name__": "__main__", "__builtins__": __builtins__})
        else:
            sys.argv = list(argv)
            sys.path[0] = os.path.dirname(os.path.abspath(argv[0]))
            runpy.run_path(argv[0], run_name="__main__")
        code = 0
    except SystemExit as e:
        if e.code is None:
            code = 0
        elif isinstance(e.code, int):
            code = e.code & 0xFF
        else:
            print(e.code, file=sys.stderr)
            code = 1
    except BaseException:
        traceback.print_exc()
        code = 1
    try:
        atexit._run_exitfuncs()
        sys.stdout.flush()
        sys.stderr.flush()
    except BaseException:
        code = code or 1
    return code


def redirect(path, fd, flags):
    target = os.open(path, flags, 0o644)
    os.dup2(target, fd)
    os.close(target)


def serve(request):
    capture = None
    stdout = request.get("stdout")
    if stdout is None:
        handle, capture = tempfile.mkstemp(prefix="zentaril_peer_")
        os.close(handle)
        stdout = capture
    sys.stdout.flush()
    sys.stderr.flush()
    modules_read, modules_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(CHANNEL)
            os.close(modules_read)
            os.chdir(request.get("cwd") or ".")
            if request.get("stdin"):
                redirect(request["stdin"], 0, os.O_RDONLY)
            redirect(stdout, 1, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            errors = request.get("stderr", "inherit")
            if errors == "stdout":
                os.dup2(1, 2)
            elif errors == "discard":
                redirect(os.devnull, 2, os.O_WRONLY)
            code = run_script(request["argv"])
            used = [name for name in SHARED_MODULES if name in sys.modules]
            os.write(modules_write, " ".join(used).encode())
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    os.close(modules_write)
    used = b""
    while chunk := os.read(modules_read, 4096):
        used += chunk
    os.close(modules_read)
    _, status = os.waitpid(pid, 0)
    for name in used.decode().split():
        try:
            importlib.import_module(name)
        except ImportError:
            pass
    output = b""
    if capture is not None:
        with open(capture, "rb") as f:
            output = f.read()
        os.unlink(capture)
    return status, output


def load(names):
    """Imports modules into this process, for every later request: the wait
    status of `python3 -c "import <names>"`."""
    try:
        for name in names:
            importlib.import_module(name)
    except Exception:
        return 1 << 8
    return 0


def main():
    buffer = b""
    while True:
        line, buffer = read_line(buffer)
        if line is None:
            return
        request = json.loads(line)
        if "import" in request:
            status, output = load(request["import"]), b""
        else:
            status, output = serve(request)
        answer = b"%d %d\n" % (status, len(output)) + output
        while answer:
            answer = answer[os.write(CHANNEL, answer):]


if __name__ == "__main__":
    main()
