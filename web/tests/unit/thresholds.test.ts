import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { fillGrid, formatColumn, setBand, setPixelGeometry } from "../../src/paint/fillGrid";
import {
  bayerRanks,
  blueThresholds,
  ditherLevels,
  noiseHash,
  pictureThreshold,
  snapLevel,
  softCoverage,
  squareThreshold,
  thresholdAt,
  wideThreshold,
} from "../../src/paint/thresholds";

// The ranks of a pattern over its tile, read back from the thresholds.
function ranksOf(at: (u: number, v: number) => number, w: number, h: number, levels: number): number[][] {
  return Array.from({ length: h }, (_, v) => Array.from({ length: w }, (_, u) => Math.round(at(u, v) * levels - 0.5)));
}

afterEach(() => {
  setPixelGeometry(1, 1, false, false, 1);
  setBand(null);
  fillGrid.pattern = "diagonal";
});

describe("the ordered patterns", () => {
  it.each<[string, number, number[][]]>([
    ["bayer4", 16, [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]],
    ["bayer2", 4, [[0, 2], [3, 1]]],
    ["diag", 16, [[0, 8, 4, 12], [10, 6, 14, 2], [5, 13, 1, 9], [15, 3, 11, 7]]],
    ["hlines", 16, [[0, 2, 1, 3], [8, 10, 9, 11], [4, 6, 5, 7], [12, 14, 13, 15]]],
    ["vlines", 16, [[0, 8, 4, 12], [2, 10, 6, 14], [1, 9, 5, 13], [3, 11, 7, 15]]],
    ["cluster4", 16, [[12, 5, 6, 13], [4, 0, 1, 7], [11, 3, 2, 8], [15, 10, 9, 14]]],
    ["a name not in the list", 16, [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]],
  ])("%s", (name, levels, want) => {
    expect(ranksOf((u, v) => squareThreshold(name, u, v), want[0].length, want.length, levels)).toEqual(want);
  });

  it("gives the checker its two thresholds and none a flat half", () => {
    expect([squareThreshold("checker", 0, 0), squareThreshold("checker", 1, 0), squareThreshold("checker", 1, 1)]).toEqual([0.25, 0.75, 0.25]);
    expect(squareThreshold("none", 7, 3)).toBe(0.5);
  });

  it("wraps negative places like positive ones", () => {
    for (const name of ["bayer8", "cluster8", "blue", "diag"]) {
      expect(squareThreshold(name, -1, -3)).toBe(squareThreshold(name, name === "blue" ? 63 : name === "diag" ? 3 : 7, name === "blue" ? 61 : name === "diag" ? 1 : 5));
    }
  });

  it("matches Bayer matrices built by numpy's standard recursion", () => {
    const ours = JSON.stringify([2, 4, 8].map((n) => bayerRanks(n)));
    const script = [
      "import json, sys, numpy as np",
      "def bayer(n):",
      "    m = np.zeros((1, 1), dtype=int)",
      "    while m.shape[0] < n:",
      "        m = np.block([[4 * m, 4 * m + 2], [4 * m + 3, 4 * m + 1]])",
      "    return m.tolist()",
      "print(json.dumps([bayer(n) for n in (2, 4, 8)]))",
    ].join("\n");
    const theirs = execFileSync("/usr/bin/python3", ["-c", script]).toString().trim();
    expect(JSON.parse(ours)).toEqual(JSON.parse(theirs));
  });
});

describe("the wide-pixel screens", () => {
  it("change only the Bayer patterns and blue noise", () => {
    setPixelGeometry(1, 1, false, true, 2);
    for (const name of ["checker", "cluster4", "cluster8", "hlines", "vlines", "diag", "noise"]) {
      for (const [u, v] of [[1, 2], [5, 7], [-3, 11]]) expect(thresholdAt(name, u, v)).toBe(squareThreshold(name, u, v));
    }
    expect(ranksOf((u, v) => thresholdAt("bayer4", u, v), 4, 4, 16)).toEqual([[0, 8, 6, 12], [10, 2, 14, 4], [7, 13, 1, 9], [15, 5, 11, 3]]);
    expect(thresholdAt("blue", 3, 4)).toBe(blueThresholds("wide")[4 * 64 + 3]);
  });

  it.each<[string, string, number, number, number, number[][]]>([
    ["bayer2", "rows", 4, 1, 4, [[0], [2], [1], [3]]],
    ["bayer2", "diagonal", 4, 4, 4, [[0, 2, 1, 3], [2, 0, 3, 1], [1, 3, 0, 2], [3, 1, 2, 0]]],
    ["bayer4", "rows", 16, 4, 4, [[0, 2, 1, 3], [8, 10, 9, 11], [4, 6, 5, 7], [12, 14, 13, 15]]],
    ["bayer8", "rows", 64, 8, 2, [[0, 4, 2, 6, 1, 5, 3, 7], [32, 36, 34, 38, 33, 37, 35, 39]]],
  ])("%s on the %s screen", (name, screen, levels, w, h, want) => {
    expect(ranksOf((u, v) => wideThreshold(name, u, v, screen), w, h, levels)).toEqual(want);
  });

  it("counts in format pixels: three to four columns on tied rows", () => {
    setBand([10, 20]);
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((x) => formatColumn(x, 12))).toEqual([0, 1, 2, 2, 3, 4, 5, 5]);
    expect(formatColumn(7, 9)).toBe(7);
    setPixelGeometry(2, 1, false, true, 2);
    expect(pictureThreshold("bayer2", 3, 1)).toBe(wideThreshold("bayer2", 1, 1));
  });
});

describe("white and blue noise", () => {
  it("hashes a place into (0, 1) in 32-bit arithmetic", () => {
    // The hash worked out by hand in Python's unbounded integers, masked.
    const script = [
      "M = 0xFFFFFFFF",
      "def h(x, y):",
      "    v = ((x * 0x27D4EB2D) & M) ^ ((y * 0x165667B1) & M)",
      "    v = ((v ^ (v >> 15)) * 0x85EBCA6B) & M",
      "    v = ((v ^ (v >> 13)) * 0xC2B2AE35) & M",
      "    v ^= v >> 16",
      "    return (v + 0.5) / (2 ** 32 + 1)",
      "print(repr([h(x, y) for x, y in ((0, 0), (1, 0), (319, 199), (12345, 678))]))",
    ].join("\n");
    const theirs = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script]).toString());
    expect([[0, 0], [1, 0], [319, 199], [12345, 678]].map(([x, y]) => noiseHash(x, y))).toEqual(theirs);
  });

  it("holds every rank once in each blue-noise table, with little low-frequency energy", () => {
    // Vitest runs from the page's folder.
    const path = join(process.cwd(), "src/paint/blueNoise.json");
    const script = [
      "import json, sys, numpy as np",
      "t = json.load(open(sys.argv[1]))",
      "out = {}",
      "for name, tab in t.items():",
      "    r = np.array(tab['r']).reshape(64, 64)",
      "    ok = sorted(tab['r']) == list(range(4096)) and tab['w'] == 64 and tab['h'] == 64",
      "    worst = 0.0",
      "    for k in (410, 2048):",
      "        b = (r < k).astype(float); b -= b.mean()",
      "        p = np.abs(np.fft.fft2(b)) ** 2",
      "        fy = np.fft.fftfreq(64)[:, None]; fx = np.fft.fftfreq(64)[None, :]",
      "        if name == 'wide': fx = fx / 2",
      "        f = np.hypot(fx, fy)",
      "        low = p[(f > 0) & (f < 0.1)].mean() / p[f > 0].mean()",
      "        worst = max(worst, low)",
      "    out[name] = [ok, worst]",
      "print(json.dumps(out))",
    ].join("\n");
    const r = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, path]).toString());
    for (const name of ["square", "wide"]) {
      expect(r[name][0]).toBe(true);
      // White noise would give about 1: blue noise keeps the low band quiet.
      expect(r[name][1]).toBeLessThan(0.2);
    }
    const t = JSON.parse(readFileSync(path, "utf8"));
    expect(blueThresholds("square")[5]).toBe((t.square.r[5] + 0.5) / 4096);
  });
});

describe("levels and the soft edge", () => {
  it.each<[string, number, number]>([
    ["bayer2", 0.6, 0.5],
    ["none", 0.55, 0.5625],
    ["bayer8", 2, 1],
    ["checker", -1, 0],
  ])("snapLevel(%s, %d) = %d", (name, level, want) => {
    expect(snapLevel(name, level)).toBe(want);
  });

  it("counts the levels of none as Bayer 4 × 4, and of an unknown name as 16", () => {
    expect([ditherLevels("none"), ditherLevels("blue"), ditherLevels("?")]).toEqual([16, 64, 16]);
  });

  it("covers fully inside 0.4 of the radius and not at all from the radius on", () => {
    expect(softCoverage(9, 9, 2)).toBe(1);
    expect(softCoverage(2, 0, 10)).toBe(1);
    expect(softCoverage(0, 5, 10)).toBe(0);
    expect(softCoverage(3.5, 0, 10)).toBeCloseTo(1 - 0.5 ** 2 * 2, 12);
    // The vertical part is divided by the aspect: on twice the lines the
    // same coverage lies twice as far down.
    expect(softCoverage(0, 7, 10, 2)).toBe(softCoverage(3.5, 0, 10));
  });
});
