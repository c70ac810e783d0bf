#!/usr/bin/python3
"""Asks a running zentaril-server for "init", "state" and "render" over real
HTTP, as the page does at start-up, and checks the replies against tables
written out here by hand.

Usage: init_catalogue_http_test.py PATH-TO-zentaril-server
"""
import json
import re
import signal
import struct
import subprocess
import sys
import http.client

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


FORMATS = [
    {'id': 'hires', 'name': 'Hires bitmap', 'group': 'standard', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'free', 'cw': 8, 'ch': 8, 'colors': 2}, 'raced': False, 'clocks': [], 'band': 0, 'summary': '320 × 200, two colors in each 8 × 8 cell. Any C64.'},
    {'id': 'koala', 'name': 'Multicolor bitmap (Koala)', 'group': 'standard', 'w': 160, 'h': 200, 'px': [2, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'background', 'cw': 4, 'ch': 8, 'colors': 3}, 'raced': False, 'clocks': [], 'band': 0, 'summary': '160 × 200 wide pixels: one background color for the whole picture and three more in each 4 × 8 cell. Any C64.'},
    {'id': 'afli', 'name': 'Hires FLI (AFLI)', 'group': 'standard', 'w': 296, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'free', 'cw': 8, 'ch': 1, 'colors': 2}, 'raced': False, 'clocks': [], 'band': 24, 'summary': "296 × 200, two colors in each 8 × 1 cell: new colors every line. The screen's left 24 pixels are the FLI bug, left out of the picture: a C64 shows light gray there, other viewers garbage or nothing. Lines 197-199 keep line 196's colors. Saved as AFLI (.afl). Any PAL or NTSC C64."},
    {'id': 'fli', 'name': 'Multicolor FLI', 'group': 'standard', 'w': 148, 'h': 200, 'px': [2, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 12, 'summary': "148 × 200 wide pixels: one background, two colors of each 4 × 1 cell's own (new every line) and one more per 4 × 8. The screen's left 12 wide pixels are the FLI bug, left out of the picture: they show the background on a C64, garbage or nothing in other viewers. Lines 197-199 keep line 196's colors. Saved as Blackmail FLI (.bml), or FLI Designer (.fli) when the background is black. Any PAL or NTSC C64."},
    {'id': 'drazlace', 'name': 'Multicolor interlace (Drazlace)', 'group': 'standard', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "Two multicolor pictures shown in turn, the second one hires pixel right: the eye mixes each hires pixel's two colors, for shades between the 16 and twice the detail across. Both share the screen and the color RAM, each has its own bitmap; only colors of close brightness are mixed, so that it flickers little. The picture holds each frame's wide pixels side by side (frame 1's in the odd columns). Saved as Drazlace (.drl). Any C64, PAL or NTSC."},
    {'id': 'mci', 'name': 'Multicolor interlace (MCI)', 'group': 'standard', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "Two multicolor pictures shown in turn, the second one hires pixel right: the eye mixes each hires pixel's two colors. Each has its own bitmap and screen, the color RAM is shared; only colors of close brightness are mixed, so that it flickers little. The picture holds each frame's wide pixels side by side (frame 1's in the odd columns). Saved as True Paint's MCI (.mci). Any C64, PAL or NTSC."},
    {'id': 'hiresspr', 'name': 'Hires + sprites', 'group': 'enhanced', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'A hires bitmap with up to 64 multiplexed sprites behind it for more color. Any C64, PAL or NTSC.'},
    {'id': 'koalaspr', 'name': 'Multicolor + sprites', 'group': 'enhanced', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'A Koala picture with up to 64 multiplexed sprites over it for more color and detail. Any C64, PAL or NTSC.'},
    {'id': 'hiresfli', 'name': 'Hires FLI + sprites', 'group': 'enhanced', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'free', 'cw': 8, 'ch': 2, 'colors': 2}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'Hires FLI (two colors in each 8 × 2 cell) with a grid of sprites behind it. Any PAL or NTSC C64.'},
    {'id': 'koalafli', 'name': 'Multicolor FLI + sprites', 'group': 'enhanced', 'w': 160, 'h': 200, 'px': [2, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'Multicolor FLI (new colors every second line) with a grid of sprites over it. Any PAL or NTSC C64.'},
    {'id': 'hireschars', 'name': 'Hires characters', 'group': 'elements', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 320, 'max_h': 200, 'step_w': 8, 'step_h': 8}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "A picture in 8 × 8 characters of a charset (up to 256): one background ($D021) for the whole picture, one color of each cell's own. Any C64."},
    {'id': 'mcchars', 'name': 'Multicolor characters', 'group': 'elements', 'w': 160, 'h': 200, 'px': [2, 1], 'size': {'kind': 'free', 'max_w': 160, 'max_h': 200, 'step_w': 4, 'step_h': 8}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "A picture in 4 × 8 multicolor characters of a charset (up to 256), wide pixels: three colors for the whole picture ($D021-$D023), one of each cell's own (colors 0-7). Any C64."},
    {'id': 'ecmchars', 'name': 'ECM characters', 'group': 'elements', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 320, 'max_h': 200, 'step_w': 8, 'step_h': 8}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'A picture in 8 × 8 characters in extended color mode (a charset of 64): each cell one of four backgrounds ($D021-$D024) and a color of its own. Any C64.'},
    {'id': 'ecm', 'name': 'Charset logo (ECM)', 'group': 'elements', 'w': 320, 'h': 64, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 320, 'max_h': 200, 'step_w': 8, 'step_h': 8}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': 'A two-color logo in 8 × 8 characters, fitted into a charset: 64 glyphs in extended color mode, or 256 in plain character mode.'},
    {'id': 'sprites', 'name': 'Sprite sheet (multicolor)', 'group': 'elements', 'w': 96, 'h': 42, 'px': [2, 1], 'size': {'kind': 'free', 'max_w': 96, 'max_h': 189, 'step_w': 12, 'step_h': 21}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "Multicolor sprites, 12 × 21 wide pixels each, up to 8 across: transparent, two shared colors and one of each column's own."},
    {'id': 'hires16', 'name': 'Hires, 16 colors per pixel', 'group': 'ultimate', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 384, 'max_h': 200, 'step_w': 1, 'step_h': 1}, 'cells': {'kind': 'none'}, 'raced': True, 'clocks': [64], 'band': 0, 'summary': 'Every hires pixel any of the 16 colors, up to 384 × 200 (border to border). Needs 64 MHz: a C64 Ultimate or Ultimate 64 Elite-II.'},
    {'id': 'hires240', 'name': 'Hires 240, 16 colors per pixel', 'group': 'ultimate', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 384, 'max_h': 200, 'step_w': 8, 'step_h': 1}, 'cells': {'kind': 'none'}, 'raced': True, 'clocks': [48], 'band': 0, 'summary': "240 pixels across the 320, 1, 1 and 2 hires pixels wide in turn (of every 4 hires columns the last two are one pixel), each any of the 16 colors; up to 384 × 200 (288 pixels, border to border). Raced at 48 MHz: made for the C64 Ultimate (tested) and Ultimate 64 Elite-II (untested, as is any other machine); the viewer says so on the screen when it can't run."},
    {'id': 'mixed', 'name': 'Hires band + chunky', 'group': 'ultimate', 'w': 320, 'h': 200, 'px': [1, 1], 'size': {'kind': 'free', 'max_w': 384, 'max_h': 200, 'step_w': 64, 'step_h': 1}, 'cells': {'kind': 'none'}, 'raced': True, 'clocks': [64, 48], 'band': 0, 'summary': "16-color hires lines in a band, 16-color chunky blocks above and below. At 64 MHz (C64 Ultimate, Ultimate 64 Elite-II) the band has every hires pixel; at 48 MHz Hires 240's pixels, 1, 1 and 2 hires pixels wide."},
    {'id': 'chunky160', 'name': 'Chunky 160 × 200', 'group': 'ultimate', 'w': 160, 'h': 200, 'px': [2, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'none'}, 'raced': True, 'clocks': [64, 48], 'band': 0, 'summary': 'Any of the 16 colors on every wide pixel. C64 Ultimate or Ultimate 64 Elite-II at 64 or 48 MHz.'},
    {'id': 'chunky80', 'name': 'Chunky 80 × 50', 'group': 'ultimate', 'w': 80, 'h': 50, 'px': [4, 4], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'none'}, 'raced': True, 'clocks': [64, 48], 'band': 0, 'summary': 'Any of the 16 colors on every 4 × 4 block. C64 Ultimate or Ultimate 64 Elite-II at 64 or 48 MHz.'},
    {'id': 'koalascpu', 'name': 'Multicolor, background per 4 × 1', 'group': 'supercpu', 'w': 160, 'h': 200, 'px': [2, 1], 'size': {'kind': 'fixed'}, 'cells': {'kind': 'special'}, 'raced': False, 'clocks': [], 'band': 0, 'summary': "160 × 200 wide pixels: three colors in each 4 × 8 cell, and a background of each 4 × 1 cell's own (on a character row's first line, its badline, one background for the whole line). The picture sits one hires pixel right of a Koala's: the screen's first hires column shows each line's first background, the last wide pixel's right half is under the border. Needs a SuperCPU (20 MHz), PAL or NTSC. A C64C's VIC-II (8565 / 8562) shows a light gray dot at each background write: with the VIC-II option on C64C the converter keeps the background off the pixels the dots fall on (each 4 × 1 cell's last pixel). Timed in VICE: on a real SuperCPU the viewer's + and - keys move the backgrounds a step if they look 8 pixels off, T shows a test pattern."},
]

PALETTES = [
    {"id": "colodore", "name": "Colodore (2017)", "rgb": [
        [0, 0, 0], [255, 255, 255], [129, 51, 56], [117, 206, 200], [142, 60, 151], [86, 172, 77],
        [46, 44, 155], [237, 241, 113], [142, 80, 41], [85, 56, 0], [196, 108, 113], [74, 74, 74],
        [123, 123, 123], [169, 255, 159], [112, 109, 235], [178, 178, 178]]},
    {"id": "pepto", "name": "Pepto (PAL, 2001)", "rgb": [
        [0, 0, 0], [255, 255, 255], [104, 55, 43], [112, 164, 178], [111, 61, 134], [88, 141, 67],
        [53, 40, 121], [184, 199, 111], [111, 79, 37], [67, 57, 0], [154, 103, 89], [68, 68, 68],
        [108, 108, 108], [154, 210, 132], [108, 94, 181], [149, 149, 149]]},
]

COLOR_NAMES = ["black", "white", "red", "cyan", "purple", "green", "blue", "yellow", "orange",
               "brown", "light red", "dark gray", "gray", "light green", "light blue", "light gray"]

DITHERS = ["none", "bayer2", "bayer4", "bayer8", "blue", "pair2", "pair4", "floyd", "atkinson",
           "sierra", "jjn", "stucki", "burkes", "sierra3", "sierra2"]

STATE_KEYS = ["can_redo", "can_undo", "dirty", "edits", "history", "history_note", "imported",
              "path", "presets", "refine_held", "see_through", "selections", "settings", "sketch",
              "source", "source_lost"]


class Server:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, "--port", "0"], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?api=(\d+)&token=([0-9a-f]{32})", line)
        if not m:
            raise SystemExit("unexpected first line: %r" % line)
        self.port = int(m.group(1))
        self.token = m.group(3)

    def call(self, cmd, args=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"x-cmd": cmd, "x-token": self.token}
        if args is not None:
            headers["x-args"] = args
        conn.request("POST", "/call", body=b"", headers=headers)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        check(res.status == 200, "%s: status %d" % (cmd, res.status))
        (n,) = struct.unpack("<I", data[:4])
        return data[4:4 + n], data[4 + n:]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


def keys_in_order(text):
    """The top-level keys of a JSON object text, in the order it lists them."""
    return [k for k, _ in json.loads(text, object_pairs_hook=lambda pairs: pairs)]


def run_checks(server):
    first, first_bytes = server.call("init")
    second, _ = server.call("init", "%7B%22x%22%3A1%7D")
    check(first == second, "init is byte-identical on every call")
    check(first_bytes == b"", "init has no bytes")
    init = json.loads(first)
    check(keys_in_order(first) == ["color_names", "defaults", "dithers", "formats", "palettes",
                                   "version"], "init keys in order")
    check(init["version"] == "0.1.0", "version")
    check(init["color_names"] == COLOR_NAMES, "colour names")
    check(init["dithers"] == DITHERS, "dither ids")
    check(init["palettes"] == PALETTES, "palettes")
    check(len(init["formats"]) == len(FORMATS) == 21, "21 formats")
    for got, want in zip(init["formats"], FORMATS):
        for key in want:
            check(got.get(key) == want[key], "%s %s: %r, not %r" % (want["id"], key, got.get(key), want[key]))
        check(sorted(got) == sorted(want), "%s has exactly the twelve keys" % want["id"])
    fmt_text = json.dumps(init["formats"][0], separators=(",", ":"), ensure_ascii=False)
    check(keys_in_order(fmt_text) == ["band", "cells", "clocks", "group", "h", "id", "name", "px",
                                      "raced", "size", "summary", "w"], "format keys in order")
    defaults = init["defaults"]
    check(defaults["format"] == "koala" and defaults["w"] == 160 and defaults["h"] == 200,
          "the defaults are a koala of 160 x 200")

    text, raw = server.call("state")
    check(keys_in_order(text) == STATE_KEYS, "state keys in order")
    state = json.loads(text)
    check(raw == b"" and state["history"] == [] and state["can_undo"] is False,
          "a fresh document's state")

    text, raw = server.call("render", "%7B%22sketch%22%3Atrue%7D")
    render = json.loads(text)
    check("error" not in render, "render answers: %r" % render.get("error"))
    if "error" not in render:
        w, h = render["w"], render["h"]
        check((w, h) == (160, 200), "the blank koala picture is 160 x 200")
        check(len(raw) == 3 * w * h, "three layers of bytes")
        check(render["palette"] == PALETTES[0]["rgb"], "the colodore palette")
        check(sum(render["used"]) == w * h, "used adds up")


def main():
    server = Server(sys.argv[1])
    try:
        run_checks(server)
    finally:
        server.stop()
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


main()
