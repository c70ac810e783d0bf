import { beforeEach, describe, expect, it } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { defaultOptions, toolsStore } from "../../src/app/toolsStore";
import { backendRequest, ditherLocally, kernelWeights, nearestAllowed, orderedPlan, toLinear, type DitherRequest } from "../../src/paint/dither";
import { openDocument, PEPTO, pictureOf, repeatRows } from "./paintFixture";

const ALL = Array(16).fill(true);
const NONE = Array(16).fill(false);

function flat(w: number, h: number, rgb: [number, number, number]): number[] {
  return Array.from({ length: w * h }, () => rgb).flat();
}

function request(extra: Partial<DitherRequest>): DitherRequest {
  return { rgb: flat(4, 4, [128, 128, 128]), w: 4, h: 4, pal: PEPTO, allowed: ALL, method: "floyd", ...extra };
}

function ramp(w: number, h: number): number[] {
  const out: number[] = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out.push((x * 255) / (w - 1), 40 + y * 3, 200 - x * 2);
  return out;
}

beforeEach(() => {
  resetMainStoreForTests();
  toolsStore.setState({ ...defaultOptions() });
});

describe("the page's dither", () => {
  it("with no colour allowed every colour is a candidate; nearest keeps an exact palette colour", () => {
    const white = ditherLocally(request({ rgb: flat(4, 4, [255, 255, 255]), allowed: NONE, method: "nearest" }));
    expect([...white]).toEqual(Array(16).fill(1));
    const six = ditherLocally(request({ rgb: flat(4, 4, PEPTO[6] as [number, number, number]), method: "nearest" }));
    expect([...six]).toEqual(Array(16).fill(6));
    expect(nearestAllowed([250, 250, 250], PEPTO, NONE)).toBe(1);
  });

  it("error diffusion with amount 0 gives each pixel the nearest candidate of its own colour", () => {
    // Mild tints, inside the palette's colours, so no clamping moves them.
    const rgb: number[] = [];
    for (let i = 0; i < 64; i++) rgb.push(i * 4, i * 3.6 + 20, i * 3.2 + 30);
    const got = ditherLocally(request({ rgb, w: 16, h: 4, method: "floyd", amount: 0 }));
    const want = Array.from({ length: 64 }, (_, i) => nearestAllowed([rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]], PEPTO, ALL));
    expect([...got]).toEqual(want);
  });

  it("a flat area close to a palette colour stays that colour, though its error would pull in others", () => {
    const near: [number, number, number] = [PEPTO[12][0] + 2, PEPTO[12][1] + 1, PEPTO[12][2] + 2];
    const got = ditherLocally(request({ rgb: flat(12, 12, near), w: 12, h: 12, method: "floyd" }));
    expect(new Set(got)).toEqual(new Set([12]));
  });

  it("a mid grey between black and white diffuses to both, in about equal shares, every method", () => {
    for (const method of ["floyd", "atkinson", "sierra", "sierra2", "sierralite", "jjn", "stucki", "burkes"]) {
      const allowed = ALL.map((_, c) => c === 0 || c === 1);
      const grey = Math.round((Math.pow(0.5, 1 / 2.4) * 1.055 - 0.055) * 255);
      const got = ditherLocally(request({ rgb: flat(16, 16, [grey, grey, grey]), w: 16, h: 16, method, allowed }));
      const whites = [...got].filter((c) => c === 1).length;
      expect(whites, method).toBeGreaterThan(256 * 0.35);
      expect(whites, method).toBeLessThan(256 * 0.65);
    }
  });

  it("on wide pixels the kernels are reweighted with their sum kept, and columns are averaged in linear light", () => {
    const square = kernelWeights("floyd", 1, 1);
    const wide = kernelWeights("floyd", 2, 1);
    const sum = (k: { w: number }[]) => k.reduce((s, e) => s + e.w, 0);
    expect(sum(wide)).toBeCloseTo(sum(square), 12);
    expect(wide[0].w).toBeLessThan(square[0].w);
    // Two picture pixels a format pixel: black and white average to the
    // linear-light mean, not to 128.
    const req = request({ rgb: [0, 0, 0, 255, 255, 255], w: 2, h: 1, gx: 2, px: [2, 1], method: "nearest", allowed: ALL.map((_, c) => c === 11 || c === 12 || c === 15) });
    const got = ditherLocally(req);
    expect(got[0]).toBe(got[1]);
    expect(toLinear(128)).toBeLessThan(0.5);
    expect(got[0]).toBe(15);
  });

  it("bayer8 plans 32 colours per colour and bayer2 4, darkest first", () => {
    const grey = [toLinear(120), toLinear(120), toLinear(120)] as [number, number, number];
    const cands = Array.from({ length: 16 }, (_, c) => c);
    ditherLocally(request({ method: "bayer8" }));
    expect(orderedPlan(grey, 32, 0.5, cands, 0.15).length).toBe(32);
    const plan = orderedPlan(grey, 4, 0.5, cands, 0.15);
    expect(plan.length).toBe(4);
    const L = (c: number) => PEPTO[c][0] * 0.3 + PEPTO[c][1] * 0.59 + PEPTO[c][2] * 0.11;
    for (let i = 1; i < plan.length; i++) expect(L(plan[i])).toBeGreaterThanOrEqual(L(plan[i - 1]) - 1e-9);
  });

  it("ordered patterns keep to the allowed colours and take part only where asked", () => {
    const allowed = ALL.map((_, c) => c === 0 || c === 6 || c === 14 || c === 1);
    for (const method of ["bayer4", "blue", "cluster4", "hlines", "noise"]) {
      const got = ditherLocally(request({ rgb: ramp(16, 4), w: 16, h: 4, method, allowed, on: (i) => i % 5 !== 0 }));
      got.forEach((c, i) => {
        if (i % 5 === 0) expect(c).toBe(255);
        else expect([0, 6, 14, 1]).toContain(c);
      });
    }
  });
});

describe("the back end's request", () => {
  it("a 10 × 3 piece at (5, 0) of a hires bitmap in recolor sends a 16 × 8 area with context; in allow 10 × 3 and no cells", () => {
    openDocument({ format: "hires" }, pictureOf(repeatRows("3".repeat(32), 16)));
    const req = request({ rgb: ramp(10, 3), w: 10, h: 3, x0: 5, y0: 0, method: "floyd" });
    toolsStore.setState({ cellMode: "recolor" });
    const picture = mainStore.getState().pic!;
    const r = backendRequest(req, picture);
    expect(r.args).toMatchObject({ w: 16, h: 8, method: "floyd", cells: { cw: 8, ch: 8, n: 2 } });
    const marks = r.body.subarray(16 * 8 * 12, 16 * 8 * 13);
    expect(marks[0]).toBe(2);
    expect(marks[5]).toBe(1);
    expect(marks[16 * 3 + 5]).toBe(2);
    expect([...marks].filter((m) => m === 1).length).toBe(30);
    // A context pixel carries the colour the picture shows there.
    const view = new DataView(r.body.buffer);
    expect([0, 1, 2].map((k) => view.getFloat32(k * 4, true))).toEqual(PEPTO[3]);
    toolsStore.setState({ cellMode: "allow" });
    const plain = backendRequest(req, picture);
    expect(plain.args).toMatchObject({ w: 10, h: 3 });
    expect(plain.args.cells).toBeUndefined();
    expect(plain.body.length).toBe(30 * 13);
    const ord = backendRequest({ ...req, method: "bayer4" }, picture);
    expect(ord.args).toMatchObject({ method: "ordered", levels: 16, map: "bayer4" });
    expect(ord.body.length).toBe(30 * 17);
  });
});
