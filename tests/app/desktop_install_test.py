#!/usr/bin/python3
"""Installs the built tree with `cmake --install` into a temporary prefix, as
a package or a user's own install does, and checks what a desktop makes of
it: the desktop entry passes desktop-file-validate and starts the installed
program with the files it is given; the icon is there at every usual size
of the hicolor theme (PNGs of those sizes) and as a scalable one; the file
types install into the shared MIME database, and GIO, which file managers
ask, types a project, a Koala picture and a PNG by name and offers
Zentaril for each (its "Open with").

Usage: desktop_install_test.py BUILD-DIR
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

failures = []

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr, flush=True)
    return condition


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    build = os.path.abspath(sys.argv[1])
    for tool in ("desktop-file-validate", "update-mime-database", "update-desktop-database", "gio"):
        if shutil.which(tool) is None:
            print("FAIL: the test needs", tool, "(scripts/deps installs it)", file=sys.stderr)
            return 1
    prefix = tempfile.mkdtemp(prefix="zentaril-install-")
    try:
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True,
                              timeout=120)
        if not check(done.returncode == 0, "cmake --install: %s" % done.stderr[-1000:]):
            return 1
        share = os.path.join(prefix, "share")
        entry = os.path.join(share, "applications", "zentaril.desktop")
        if not check(os.path.isfile(entry), "the desktop entry is installed in share/applications"):
            return 1
        valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
        check(valid.returncode == 0 and valid.stdout.strip() == "",
              "desktop-file-validate passes the entry: %s" % (valid.stdout + valid.stderr))
        fields = configparser.ConfigParser(interpolation=None)
        fields.optionxform = str
        fields.read(entry)
        desktop = fields["Desktop Entry"]
        program = desktop["Exec"].split()[0]
        check(os.access(os.path.join(prefix, "bin", program), os.X_OK), "the entry starts the installed %s" % program)
        check(desktop["Exec"].split()[1:] == ["%F"], "the entry hands the program its files: %r" % desktop["Exec"])

        for size in SIZES:
            icon = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", desktop["Icon"] + ".png")
            check(os.path.isfile(icon) and png_size(icon) == (size, size),
                  "the %d x %d icon is a PNG of that size: %r" % (size, size, png_size(icon) if os.path.isfile(icon) else None))
        scalable = os.path.join(share, "icons", "hicolor", "scalable", "apps", desktop["Icon"] + ".svg")
        check(os.path.isfile(scalable) and open(scalable, "rb").read().startswith(b"<svg"),
              "the scalable icon is an SVG picture")
        # The page's favicon is the same picture, drawn by the same script.
        favicon = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "public", "favicon.svg")
        check(os.path.isfile(scalable) and open(scalable, "rb").read() == open(favicon, "rb").read(),
              "the page's favicon is the program's icon (web/public/favicon.svg is draw_icon.py's svg)")

        # The shared MIME database and the desktop database, as a package's
        # triggers make them, then GIO as a file manager asks it.
        package = os.path.join(share, "mime", "packages", "zentaril.xml")
        check(os.path.isfile(package), "the file types are installed in share/mime/packages")
        made = subprocess.run(["update-mime-database", os.path.join(share, "mime")], capture_output=True, text=True,
                              timeout=60)
        check(made.returncode == 0 and "rror" not in made.stderr,
              "update-mime-database takes the file types: %s" % made.stderr)
        subprocess.run(["update-desktop-database", os.path.join(share, "applications")], check=True, timeout=60)
        # A desktop offers an entry only when its program is on the path.
        env = dict(os.environ, XDG_DATA_DIRS="%s:/usr/share" % share,
                   PATH="%s:%s" % (os.path.join(prefix, "bin"), os.environ.get("PATH", "")), XDG_DATA_HOME=os.path.join(prefix, "home-data"),
                   XDG_CONFIG_HOME=os.path.join(prefix, "home-config"), HOME=prefix)
        known = set()
        for root in (os.path.join(share, "mime"), "/usr/share/mime"):
            try:
                known |= set(open(os.path.join(root, "types")).read().split())
            except FileNotFoundError:
                pass
        types = [t for t in desktop["MimeType"].split(";") if t]
        unknown = [t for t in types if t not in known]
        check(unknown == [], "every file type of the entry is one the MIME database knows: %r" % unknown)
        files = os.path.join(prefix, "files")
        os.makedirs(files)
        # GIO looks into a file as well as at its name (an empty one is
        # text), so each holds what its kind holds: a project's JSON, a
        # Koala picture's 10,003 bytes from $6000, a PNG.
        pixel = zlib.compress(b"\x00\x00\x00\x00")
        png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
               png_chunk(b"IDAT", pixel) + png_chunk(b"IEND", b""))
        for name, wanted, content in (("sunset.zentaril", "application/x-zentaril-project", b'{"zentaril": 1}\n'),
                                      ("sunset.koa", "image/x-c64-picture", b"\x00\x60" + bytes(10001)),
                                      ("sunset.png", "image/png", png)):
            path = os.path.join(files, name)
            with open(path, "wb") as f:
                f.write(content)
            info = subprocess.run(["gio", "info", "-a", "standard::content-type", path], capture_output=True,
                                  text=True, env=env, timeout=30).stdout
            typed = [line.partition(": ")[2].strip() for line in info.splitlines() if "standard::content-type" in line]
            check(typed == [wanted], "GIO types %s as %s: %r" % (name, wanted, typed))
            offered = subprocess.run(["gio", "mime", wanted], capture_output=True, text=True, env=env,
                                     timeout=30).stdout
            check("zentaril.desktop" in offered, "a file manager offers Zentaril for %s: %r" % (wanted, offered))
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("ok: the installed desktop entry, icons and file types")
    return 0


if __name__ == "__main__":
    sys.exit(main())
