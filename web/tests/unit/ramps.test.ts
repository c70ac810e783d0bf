import { execFileSync } from "node:child_process";
import { beforeEach, describe, expect, it } from "vitest";
import { autoRamp, labOf, loadRamps, rampPresets, readStored, saveRamps } from "../../src/paint/ramps";
import { PEPTO } from "./paintFixture";

const ALL = Array(16).fill(true);

describe("Lab", () => {
  it("matches the formula worked out in Python", () => {
    const script = [
      "import json, sys",
      "def lab(rgb):",
      "    r, g, b = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in (v / 255 for v in rgb)]",
      "    X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505",
      "    Y = 0.2126 * r + 0.7152 * g + 0.0722 * b",
      "    Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089",
      "    f = lambda t: t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116",
      "    return [116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))]",
      "print(json.dumps([lab(c) for c in json.loads(sys.argv[1])]))",
    ].join("\n");
    const theirs: number[][] = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, JSON.stringify(PEPTO)]).toString());
    PEPTO.forEach((c, i) => labOf(c).forEach((v, j) => expect(v).toBeCloseTo(theirs[i][j], 9)));
    expect(labOf([0, 0, 0])).toEqual([0, 0, 0]);
  });
});

describe("the automatic ramp", () => {
  it("runs from black to white through the colours near the gray axis, by lightness", () => {
    const r = autoRamp(PEPTO, ALL, 0, 1);
    expect(r[0]).toBe(0);
    expect(r.at(-1)).toBe(1);
    // The grays are on the axis itself and must all be there, darkest first.
    expect(r.filter((c) => [11, 12, 15].includes(c))).toEqual([11, 12, 15]);
    const L = r.map((c) => labOf(PEPTO[c])[0]);
    expect([...L].sort((a, b) => a - b)).toEqual(L);
  });

  it("leaves out a colour that isn't allowed but always keeps its ends", () => {
    const allowed = ALL.map((_, i) => i !== 12 && i !== 0);
    const r = autoRamp(PEPTO, allowed, 0, 1);
    expect(r).not.toContain(12);
    expect(r[0]).toBe(0);
  });

  it("is two entries of a colour from that colour to itself", () => {
    expect(autoRamp(PEPTO, ALL, 6, 6)).toEqual([6, 6]);
  });
});

describe("presets and saved ramps", () => {
  beforeEach(() => localStorage.clear());

  it("opens with the automatic ramp, then the fixed ones", () => {
    expect(rampPresets).toHaveLength(16);
    expect(rampPresets[0]).toEqual({ name: "Primary → secondary (auto)", colors: null });
    expect([...rampPresets[1].colors!].sort((a, b) => a - b)).toEqual([...Array(16).keys()]);
  });

  it("keeps saved ramps in zentaril.ramps, and reads text that isn't JSON as none", () => {
    saveRamps({ Mine: [0, 2, 10, 1] });
    expect(localStorage.getItem("zentaril.ramps")).toBe('{"Mine":[0,2,10,1]}');
    expect(loadRamps()).toEqual({ Mine: [0, 2, 10, 1] });
    localStorage.setItem("zentaril.ramps", "{nope");
    expect(loadRamps()).toEqual({});
    localStorage.setItem("zentaril.ramps", '{"Bad":[0,99],"Ok":[1]}');
    expect(loadRamps()).toEqual({ Ok: [1] });
    expect(readStored("zentaril.nothing", 7)).toBe(7);
  });
});
