import { describe, expect, it } from "vitest";
import { fitZoom, geometry, nextZoom, panAbout, snap, zoomLabel, zoomSteps } from "../../src/canvas/zoom";

describe("zoom steps", () => {
  it("keep whole steps at whole device ratios", () => {
    expect(zoomSteps(1)).toEqual([1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64]);
    expect(zoomSteps(2)).toEqual(zoomSteps(1));
  });
  it("at ratio 1.25 every step is a whole number of device pixels", () => {
    const steps = zoomSteps(1.25).map((z) => Math.round(z * 1000) / 1000);
    expect(steps).toEqual([0.8, 1.6, 2.4, 3.2, 4, 4.8, 6.4, 8, 9.6, 12.8, 16, 19.2, 25.6, 32, 38.4, 51.2, 64]);
    for (const z of zoomSteps(1.25)) expect(Math.abs(z * 1.25 - Math.round(z * 1.25))).toBeLessThan(1e-9);
  });
  it("step in and out with the 0.1 % tolerance and stop at the ends", () => {
    expect(nextZoom(64, 1, 1)).toBe(64);
    expect(nextZoom(0.25, -1, 1)).toBe(0.25);
    expect(nextZoom(2.999, 1, 1)).toBe(4);
    expect(nextZoom(3.002, -1, 1)).toBe(2);
    expect(nextZoom(1, -1, 1)).toBe(0.5);
    expect(nextZoom(0.5, -1, 1)).toBe(0.25);
    expect(nextZoom(0.25, 1, 1.25)).toBe(0.5);
    expect(nextZoom(0.5, 1, 1.25)).toBe(0.8);
  });
  it("label zooms as the user reads them", () => {
    expect(zoomLabel(3)).toBe("3×");
    expect(zoomLabel(1.5)).toBe("1.5×");
    expect(zoomLabel(0.5)).toBe("50%");
  });
});

describe("fit", () => {
  it("a 160 x 200 wide-pixel picture at PAL aspect in 800 x 600 fits at 2", () => {
    expect(fitZoom({ w: 160, h: 200, px: [2, 1] }, 800, 600, 0.9365, 1)).toBe(2);
  });
  it("keeps whole device pixels at ratio 1.5 and falls to 0.5 and 0.25 below one", () => {
    const z = fitZoom({ w: 320, h: 200, px: [1, 1] }, 1000, 700, 1, 1.5);
    expect(Number.isInteger(z * 1.5)).toBe(true);
    expect(fitZoom({ w: 320, h: 200, px: [1, 1] }, 200, 150, 1, 1)).toBe(0.5);
    expect(fitZoom({ w: 320, h: 200, px: [1, 1] }, 100, 80, 1, 1)).toBe(0.25);
  });
});

describe("geometry", () => {
  it("puts the picture's corner on a whole device pixel and snaps near-whole sizes", () => {
    const g = geometry({ w: 320, h: 200, px: [1, 1] }, 3, [0.3, 0], 1, 1001, 701, 1.5, 1.5);
    expect(g.device.dx).toBe(4.5);
    expect(Number.isInteger(g.device.ox)).toBe(true);
    expect(snap(2.004)).toBe(2);
    expect(snap(2.1)).toBe(2.1);
    expect(snap(0.6)).toBe(0.6);
  });
  it("zooming about a point keeps the picture point under it", () => {
    const pan: [number, number] = [10, -4];
    const a: [number, number] = [100, 50];
    const z = 2;
    const z2 = 4;
    const next = panAbout(pan, a[0], a[1], z2 / z);
    // The picture coordinate under the point, relative to the picture centre.
    expect((a[0] - pan[0]) / z).toBeCloseTo((a[0] - next[0]) / z2);
    expect((a[1] - pan[1]) / z).toBeCloseTo((a[1] - next[1]) / z2);
  });
});
