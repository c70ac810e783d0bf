"""A plain numpy model of the simulated video signal, for the C++ tests.

Reads one JSON request on standard input and writes one JSON answer:
  {"mode": "fir", "designs": [[f, rate, taps], ...]}   -> {"taps": [[...], ...]}
  {"mode": "half", "file": path}                        -> writes path + ".f16", {"ok": true}
  {"mode": "chain", "cases": [...]}                     -> {"errors": [max abs error, ...]}

The chain is written straight from the equations in 64-bit floating point,
whole lines at a time: a Gaussian edge filter evaluated at every sample, the
subcarrier from each sample's own phase, biquads in direct form I, FIRs as
convolutions with the line's end values repeated.
"""
import json
import math
import sys

import numpy as np


def lowpass(f, rate, n):
    nyq = rate / 2
    lo = 0.3 * f
    hi = min(3 * f, 0.98 * nyq)
    k = np.arange(n, dtype=np.float64)

    def build(cut):
        c = cut / nyq
        h = c * np.sinc(c * (k - (n - 1) / 2)) * (0.54 - 0.46 * np.cos(2 * np.pi * k / (n - 1)))
        return h / h.sum()

    t = 2 * np.pi * f / rate
    for _ in range(40):
        mid = (lo + hi) / 2
        h = build(mid)
        if abs(np.sum(h * np.exp(-1j * k * t))) < 0.70711:
            lo = mid
        else:
            hi = mid
    return build((lo + hi) / 2)


def bandpass(fc, width, rate, n):
    k = np.arange(n, dtype=np.float64)
    return 2 * lowpass(width, rate, n) * np.cos(2 * np.pi * fc * (k - (n - 1) / 2) / rate)


def fir(h, x):
    half = (len(h) - 1) // 2
    padded = np.concatenate([np.full(half, x[0]), x, np.full(half, x[-1])])
    return np.convolve(padded, h, mode="valid")


def biquad(b, a, x):
    # Direct form I, its past inputs and outputs those of a constant input
    # equal to the first sample.
    g = sum(b) / sum(a)
    x1 = x2 = x[0]
    y1 = y2 = g * x[0]
    out = np.empty_like(x)
    for i, xi in enumerate(x):
        yi = b[0] * xi + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        out[i] = yi
        x2, x1 = x1, xi
        y2, y1 = y1, yi
    return out


class Chip:
    def __init__(self, t):
        self.__dict__.update(t)
        self.n = self.samples_per_line
        h = self.half_samples_per_pixel
        sigma = 16 * self.fsc_mhz * math.sqrt(math.log(2)) / (2 * math.pi * 6)
        reach = int(math.floor(4 * sigma))
        ks = np.arange(-reach, reach + 1)
        w = np.exp(-((ks / sigma) ** 2) / 2)
        self.w = w / w.sum()
        s = np.arange(self.n)
        m = np.clip(2 * s[:, None] + ks[None, :], 0, h * self.screen_w - 1)
        self.cols = m // h
        self.s = s


def yuv_of(palette):
    p = np.array(palette, dtype=np.float64) / 255
    y = 0.299 * p[:, 0] + 0.587 * p[:, 1] + 0.114 * p[:, 2]
    t = np.stack([y, 0.492 * (p[:, 2] - y), 0.877 * (p[:, 0] - y)], axis=1)
    return np.vstack([t, np.zeros(3)])


def decode_case(case):
    chip = Chip(case["timing"])
    yuv = yuv_of(case["palette"])
    o = case["options"]
    screen = np.array(case["screen"], dtype=np.int64).reshape(chip.screen_h, chip.screen_w)
    frame = case["frame"]
    ntsc = case["ntsc"]
    rate = chip.sample_rate_mhz
    fsc = chip.fsc_mhz

    def phase(i):
        return ((chip.top_raster + i) * chip.cycles_per_line) % 1 \
            - chip.samples_per_pixel * chip.x0 / 8 \
            + (frame * chip.total_lines * chip.cycles_per_line) % 1

    def vsign(i):
        if ntsc:
            return 1.0
        return 1.0 if ((chip.top_raster + i) % chip.total_lines) % 2 == 0 else -1.0

    def resample(i):
        values = yuv[screen[i][chip.cols]]  # samples x taps x 3
        return np.einsum("k,skc->sc", chip.w, values)

    def sent(i, with_luma=True):
        c = resample(i)
        theta = 2 * np.pi * (phase(i) + chip.s / 8)
        chroma = c[:, 1] * np.sin(theta) + c[:, 2] * np.cos(theta) * vsign(i)
        return c, (c[:, 0] + chroma if with_luma else chroma)

    comb = o["decoder"] == "comb" and ntsc and chip.cycles_per_line % 1 != 0
    iq = ntsc and o["chroma"] == "iq"
    half_band = chip.notch_half_band_mhz
    k = math.tan(math.pi * 2 * half_band / rate)
    cw = math.cos(2 * fsc / rate * math.pi)
    c0 = 1 / (1 + k)
    a = [1, -2 * cw * c0, 2 * c0 - 1]
    notch_b = [c0, -2 * cw * c0, c0]
    band_b = [1 - c0, 0, c0 - 1]

    def decode(i):
        if o["connection"] == "rgb":
            c = resample(i)
            return c[:, 0], c[:, 1], c[:, 2]
        composite = o["connection"] == "composite"
        c, signal = sent(i, composite)
        if not composite:
            luma, chroma = c[:, 0], signal
        elif comb:
            if i == 0:
                d = np.zeros(chip.n)
            else:
                d = (signal - sent(i - 1)[1]) * 0.5
            chroma = biquad(band_b, a, d)
            luma = signal - chroma
        else:
            luma = biquad(notch_b, a, signal)
            chroma = fir(bandpass(fsc, half_band, rate, 121), signal)
        theta = 2 * np.pi * (phase(i) + chip.s / 8) + math.radians(o["phaseError"])
        ud = 2 * chroma * np.sin(theta)
        vd = 2 * chroma * np.cos(theta) * vsign(i)
        if iq:
            s33, c33 = math.sin(math.radians(33)), math.cos(math.radians(33))
            i_line = fir(lowpass(1.3, rate, 161), -s33 * ud + c33 * vd)
            q_line = fir(lowpass(0.5, rate, 161), c33 * ud + s33 * vd)
            return luma, c33 * q_line - s33 * i_line, c33 * i_line + s33 * q_line
        band = chip.chroma_band_mhz
        return luma, fir(lowpass(band, rate, 161), ud), fir(lowpass(band, rate, 161), vd)

    got = np.fromfile(case["samples"], dtype="<f2").astype(np.float64)
    got = got.reshape(chip.screen_h, chip.n, 3)
    delay = not ntsc and o["connection"] != "rgb" and o["delayLine"]
    worst = 0.0
    for line in case["lines"]:
        y, u, v = decode(line)
        if delay:
            _, ua, va = decode(line - 1) if line > 0 else (y, u, v)
            u, v = (u + ua) / 2, (v + va) / 2
        con, sat, bri = o["contrast"], o["saturation"], o["brightness"]
        j = y * con + bri
        r = v * con * sat / 0.877 + j
        b = u * con * sat / 0.492 + j
        g = (j - 0.299 * r - 0.114 * b) / 0.587
        want = np.stack([r, g, b], axis=1)
        worst = max(worst, float(np.max(np.abs(want - got[line]))))
    return worst


def main():
    request = json.load(sys.stdin)
    mode = request["mode"]
    if mode == "fir":
        taps = [lowpass(f, rate, n).tolist() for f, rate, n in request["designs"]]
        bands = [bandpass(fc, w, rate, n).tolist() for fc, w, rate, n in request.get("bands", [])]
        json.dump({"taps": taps, "bands": bands}, sys.stdout)
    elif mode == "half":
        values = np.fromfile(request["file"], dtype="<f4")
        with np.errstate(over="ignore"):
            values.astype("<f2").tofile(request["file"] + ".f16")
        json.dump({"ok": True}, sys.stdout)
    elif mode == "chain":
        errors = [decode_case(c) for c in request["cases"]]
        print("largest differences:", errors, file=sys.stderr)
        json.dump({"errors": errors}, sys.stdout)


if __name__ == "__main__":
    main()
