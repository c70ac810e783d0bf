import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  crawlFrame,
  crawlParity,
  fitToCanvas,
  fitView,
  halfBandTaps,
  headroomGain,
  infoLine,
  lightLevel,
  panView,
  tubeDefaults,
  zoomView,
} from "../../src/crt/crtMath";
import { CRT_DEFAULTS, CRT_KEY, crtStore, currentSet, loadCrt, signalArgs, signalKey, TV_SETS } from "../../src/crt/crtStore";
import { SHADERS } from "../../src/crt/shaders";
import { halfFloats } from "../../src/crt/CrtView";

const PAL = { screenW: 410, screenH: 288, pixelAspect: 0.9365 };

describe("the CRT maths", () => {
  it("has the half-band taps that sum to one over eight", () => {
    const t = halfBandTaps();
    [0.618877, -0.166011, 0.059764, -0.01263].forEach((want, i) => expect(t[i]).toBeCloseTo(want, 5));
    expect(2 * t.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 12);
  });

  it("dims by the headroom gain and never brightens", () => {
    expect(headroomGain(0.55)).toBeCloseTo(0.945, 3);
    // A thin beam concentrates the light at the line's centre; a wide one
    // spreads it evenly, where the sum reaches 1 and the gain stops at 1.
    expect(headroomGain(0.2)).toBeCloseTo(0.386, 3);
    expect(headroomGain(1.5)).toBe(1);
  });

  it.each([
    [{}, 74],
    [{ mask: "none" }, 95],
    [{ mask: "none", maskStrength: 0.9 }, 95],
    [{ mask: "aperture", maskStrength: 1 }, 32],
  ])("shows the light level for %o", (o, pct) => {
    expect(Math.floor(lightLevel({ ...tubeDefaults, ...o }) * 100 + 0.5)).toBe(pct);
  });

  it("fits the screen less the overscan and widens it to the canvas", () => {
    expect(fitView(PAL, 0)).toEqual({ x: 0, y: 0, w: 410, h: 288 });
    const o = fitView(PAL, 0.12);
    expect([o.x, o.y, o.w, o.h].map((v) => +v.toFixed(6))).toEqual([49.2, 34.56, 311.6, 218.88]);
    // A wide canvas keeps the height and grows the width about the centre.
    const wide = fitToCanvas(PAL, 0, 1000, 288);
    expect(wide.h).toBe(288);
    expect(wide.w).toBeCloseTo((288 * (1000 / 288)) / 0.9365, 9);
    expect(wide.x + wide.w / 2).toBeCloseTo(205, 9);
    // A tall one keeps the width.
    const tall = fitToCanvas(PAL, 0, 400, 1000);
    expect(tall.w).toBe(410);
    expect(tall.h).toBeCloseTo((410 * 0.9365) / 0.4, 9);
    expect(tall.y + tall.h / 2).toBeCloseTo(144, 9);
  });

  it("zooms between 8 hires pixels and the fit's width about the anchor, and pans against the pointer", () => {
    const v = { x: 0, y: 0, w: 410, h: 288 };
    expect(zoomView(v, 410, 1.25, 0.5, 0.5)).toEqual(v);
    const z = zoomView(v, 410, 0.8, 0.5, 0.5);
    expect([z.x, z.y, z.w, z.h].map((n) => +n.toFixed(6))).toEqual([41, 28.8, 328, 230.4]);
    const tiny = zoomView(v, 410, 0.001, 0, 1);
    expect(tiny.w).toBe(8);
    expect(tiny.x).toBe(0);
    expect(tiny.y + tiny.h).toBeCloseTo(288, 9);
    expect(panView(v, 100, -50, 1000, 500)).toEqual({ x: -41, y: 28.8, w: 410, h: 288 });
  });

  it("alternates the crawl's frames at the frame rate", () => {
    expect([0, 16, 17, 33, 40].map((t) => crawlParity(t, 59.826104))).toEqual([0, 0, 1, 1, 0]);
    expect([crawlFrame("averaged"), crawlFrame("still"), crawlFrame("animated"), crawlFrame("averaged", 1)]).toEqual([0.5, 0, 0, 1]);
  });

  it("writes the information line", () => {
    const g = { standard: "pal" as const, vic: "6569", lines: 288, frameHz: 50.124542 };
    expect(infoLine(g, 12.345, 0)).toBe("PAL 6569 · 288 lines · 50.12 Hz · signal 12.3 ms");
    expect(infoLine({ standard: "ntsc", vic: "6567r8", lines: 242, frameHz: 59.826104 }, 3, lightLevel(tubeDefaults))).toBe(
      "NTSC 6567R8 · 242 lines · 59.83 Hz · signal 3.0 ms · light 74%",
    );
  });

  it("copies the signal's half floats out of an unaligned reply", () => {
    const buf = new Uint8Array(7);
    buf.set([0, 0x00, 0x3c, 0xff, 0x7b, 9, 9]);
    expect(Array.from(halfFloats(buf.subarray(1, 5)))).toEqual([0x3c00, 0x7bff]);
  });
});

describe("the CRT settings store", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it("starts at the defaults, which are the set tv, and tells sets apart", () => {
    expect(loadCrt()).toEqual(CRT_DEFAULTS);
    expect(currentSet({ ...CRT_DEFAULTS })).toBe("tv");
    expect(currentSet({ ...CRT_DEFAULTS, mask: "aperture" })).toBe("custom");
    expect(currentSet({ ...CRT_DEFAULTS, ...TV_SETS[2].set })).toBe("monitor");
    expect(TV_SETS[2].set).toEqual({ connection: "yc", decoder: "notch", mask: "slot", maskStrength: 0.3, maskPitch: 1.6 });
    // The sets are told apart only by what each fixes.
    expect(currentSet({ ...CRT_DEFAULTS, beam: 1, vic: "6567r8" })).toBe("tv");
  });

  it("loads a stored part over the defaults and ignores what can't be read", () => {
    localStorage.setItem(CRT_KEY, '{"beam": 0.8}');
    expect(loadCrt()).toEqual({ ...CRT_DEFAULTS, beam: 0.8 });
    localStorage.setItem(CRT_KEY, "not json");
    expect(loadCrt()).toEqual(CRT_DEFAULTS);
    localStorage.setItem(CRT_KEY, "[1]");
    expect(loadCrt()).toEqual(CRT_DEFAULTS);
  });

  it("stores only what was changed, over what another window stored, and reset stores every field", () => {
    crtStore.getState().update({ glow: 0.3 });
    localStorage.setItem(CRT_KEY, JSON.stringify({ ...JSON.parse(localStorage.getItem(CRT_KEY)!), vic: "6567r8" }));
    crtStore.getState().update({ beam: 1 });
    expect(JSON.parse(localStorage.getItem(CRT_KEY)!)).toEqual({ glow: 0.3, vic: "6567r8", beam: 1 });
    crtStore.getState().reset();
    expect(JSON.parse(localStorage.getItem(CRT_KEY)!)).toEqual(CRT_DEFAULTS);
    expect(crtStore.getState().beam).toBe(0.55);
  });

  it("reloads when another window changes the key", () => {
    localStorage.setItem(CRT_KEY, '{"border": 3, "mask": "none"}');
    window.dispatchEvent(new StorageEvent("storage", { key: CRT_KEY }));
    expect([crtStore.getState().border, crtStore.getState().mask]).toEqual([3, "none"]);
    localStorage.removeItem(CRT_KEY);
    window.dispatchEvent(new StorageEvent("storage", { key: "zentaril.other" }));
    expect(crtStore.getState().border).toBe(3);
    window.dispatchEvent(new StorageEvent("storage", { key: CRT_KEY }));
    expect(crtStore.getState().border).toBe(14);
  });

  it("sends the chip, the border and the eight signal options, and keys the signal by them alone", () => {
    const s = { ...CRT_DEFAULTS };
    expect(signalArgs(s)).toEqual({
      vic: "6569",
      border: 14,
      options: { connection: "composite", decoder: "notch", chroma: "tv", delayLine: true, phaseError: 0, saturation: 1, brightness: 0, contrast: 1 },
    });
    expect(signalKey({ ...s, beam: 1, mask: "none", glow: 0, crawl: "still" })).toBe(signalKey(s));
    expect(signalKey({ ...s, border: 0 })).not.toBe(signalKey(s));
  });
});

describe("the CRT shaders", () => {
  it("compile as OpenGL ES Shading Language 3.00 with glslangValidator", () => {
    const dir = mkdtempSync(join(tmpdir(), "zentaril-shaders-"));
    try {
      for (const [name, source] of Object.entries(SHADERS)) {
        expect(source.startsWith("#version 300 es\n")).toBe(true);
        const file = join(dir, name.toLowerCase() + (name === "VERTEX" ? ".vert" : ".frag"));
        writeFileSync(file, source);
        let out = "";
        try {
          out = execFileSync("glslangValidator", [file], { stdio: "pipe" }).toString();
        } catch (e: any) {
          throw new Error(`${name}: ${e.stdout?.toString() ?? ""}${e.stderr?.toString() ?? e}`);
        }
        expect(out).not.toMatch(/ERROR/);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
