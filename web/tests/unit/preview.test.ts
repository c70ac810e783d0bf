import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  currentLook,
  fitScale,
  layout,
  loadPreview,
  PREVIEW_DEFAULTS,
  PREVIEW_KEY,
  rowSteps,
  shapeAspect,
  shownRows,
  sizeLabel,
  snapRows,
  tubeAt,
  tubeFit,
  usePreview,
} from "../../src/preview/previewStore";
import { drawScanLines } from "../../src/preview/scanLines";
import { popOutGeometry, popOutKey } from "../../src/preview/popOut";
import { panelSizing } from "../../src/preview/PreviewPanel";

const KOALA = { w: 160, h: 200, px: [2, 1] as [number, number] };

describe("the preview's sizes", () => {
  it("lays out a Koala picture with the border at each pixel shape", () => {
    const sq = layout(KOALA, 1, 2, true, 1);
    expect([sq.sw * sq.C, sq.sh * sq.R, sq.cssW, sq.cssH, sq.px0, sq.py0]).toEqual([768, 544, 768, 544, 32, 36]);
    expect(layout(KOALA, 0.9365, 2, true, 1).C).toBe(2);
    expect(layout(KOALA, 0.75, 2, true, 1).C).toBe(2);
    expect(layout(KOALA, 0.75, 1, true, 1).C).toBe(1);
    // A bigger picture takes the margins around its own size.
    const wide = layout({ w: 384, h: 272, px: [1, 1] }, 1, 1, true, 1);
    expect([wide.sw, wide.sh]).toEqual([448, 344]);
    const bare = layout(KOALA, 1, 3, false, 2);
    expect([bare.sw, bare.sh, bare.px0, bare.py0, bare.cssW, bare.cssH]).toEqual([320, 200, 0, 0, 480, 300]);
  });

  it.each([
    [1, [1, 2, 3, 4]],
    [1.25, [1, 2, 3, 4, 5]],
    [1.5, [2, 3, 5, 6]],
    [2, [2, 4, 6, 8]],
  ])("offers the size steps at a device-pixel ratio of %s", (dpr, want) => expect(rowSteps(dpr)).toEqual(want));

  it("snaps a stored size, fits, and labels sizes", () => {
    expect([snapRows(0, 1), snapRows(2.5, 1), snapRows(4, 1.5), snapRows(7, 2), snapRows(100, 1)]).toEqual([0, 2, 3, 6, 4]);
    expect(fitScale(KOALA, 1, true, { w: 1512, h: 792 }, 1)).toBe(2);
    expect(fitScale(KOALA, 1, true, { w: 100, h: 100 }, 1)).toBe(1);
    expect(shownRows(0, () => false, 3, 1)).toBe(3);
    expect(shownRows(4, (r) => r <= 4, 3, 1)).toBe(4);
    expect(shownRows(4, (r) => r <= 2, 3, 2)).toBe(2);
    expect([sizeLabel(2, 1), sizeLabel(3, 2), sizeLabel(5, 1.25)]).toEqual(["2×", "1.5×", "4×"]);
  });

  it("sizes the TV at 4:3", () => {
    expect(tubeAt(KOALA, 2, 1)).toEqual({ w: (544 * 4) / 3, h: 544 });
    expect(tubeFit({ w: 800, h: 900 })).toEqual({ w: 800, h: 600 });
    expect(tubeFit({ w: 800, h: 900 }, 100, (h) => h <= 300)).toEqual({ w: 400, h: 300 });
    // The least height holds even when the test never passes.
    expect(tubeFit({ w: 800, h: 900 }, 100, () => false).h).toBe(100);
    expect(tubeFit({ w: 0, h: 0 }).h).toBe(1);
  });

  it("finds the look within 0.005 and the shape's aspect", () => {
    expect(currentLook(0.454, 0)?.id).toBe("hdmi");
    expect(currentLook(0.33, 0.5)?.id).toBe("vice");
    expect(currentLook(0.3, 0.5)).toBeNull();
    expect([shapeAspect("framed", "ntsc"), shapeAspect("framed", undefined), shapeAspect("pal", "ntsc")]).toEqual([0.75, 1, 0.9365]);
  });

  it("chooses the panel's size from the room and its share of the area", () => {
    const s = panelSizing(KOALA, 1, true, "sharp", 0, { w: 1280, h: 800 }, 1);
    // 2 rows would be 768 x 544 + chrome: more than 0.4 of the area.
    expect(s.rows).toBe(1);
    expect(s.crowded).toBe(false);
    // Scan lines need two rows: the modern screen may take up to half.
    expect(panelSizing(KOALA, 1, true, "display", 0, { w: 1280, h: 800 }, 1).rows).toBe(2);
    expect(panelSizing(KOALA, 1, true, "display", 0, { w: 1100, h: 700 }, 1).rows).toBe(1);
    expect(panelSizing(KOALA, 1, true, "sharp", 0, { w: 1600, h: 1000 }, 1).rows).toBe(2);
    // A chosen size that doesn't fit falls back to the largest that does.
    expect(panelSizing(KOALA, 1, true, "sharp", 4, { w: 1280, h: 800 }, 1).rows).toBe(2);
    expect(panelSizing(KOALA, 1, true, "sharp", 0, { w: 500, h: 400 }, 1).crowded).toBe(true);
  });
});

describe("the modern screen's scan lines", () => {
  const px = (r: number, g: number, b: number) => [r, g, b, 255];
  it("darkens the last rows of every line and leaves one row alone", () => {
    const src = new Uint8ClampedArray([...px(200, 100, 0), ...px(0, 0, 0)]);
    const out = new Uint8ClampedArray(2 * 1 * 3 * 3 * 4);
    drawScanLines(src, 2, 1, 3, 3, 0.45, 0, out);
    const at = (x: number, y: number) => Array.from(out.slice((y * 6 + x) * 4, (y * 6 + x) * 4 + 4));
    expect([at(0, 0), at(0, 1), at(0, 2)]).toEqual([px(200, 100, 0), px(200, 100, 0), px(110, 55, 0)]);
    const one = new Uint8ClampedArray(2 * 4);
    drawScanLines(src, 2, 1, 1, 1, 1, 0, one);
    expect(Array.from(one.slice(0, 4))).toEqual(px(200, 100, 0));
  });

  it("softens along the line between the blurred neighbours", () => {
    const src = new Uint8ClampedArray([...px(0, 0, 0), ...px(255, 255, 255)]);
    const out = new Uint8ClampedArray(2 * 2 * 4);
    drawScanLines(src, 2, 1, 2, 1, 0, 1, out);
    // Blurred: 63.75 and 191.25; column 1 sits at source position -0.25
    // (clamped to column 0), column 2 between the two.
    expect([out[0], out[4], out[8], out[12]]).toEqual([64, 96, 159, 191]);
  });
});

describe("the preview's store", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it("loads the defaults, migrates an older form and keeps the version", () => {
    expect(loadPreview()).toEqual(PREVIEW_DEFAULTS);
    localStorage.setItem(PREVIEW_KEY, JSON.stringify({ mode: "pixels", scale: 3, winScale: 5, open: true }));
    expect(loadPreview()).toMatchObject({ mode: "sharp", scale: 0, winScale: 0, open: true, v: 2 });
    expect(JSON.parse(localStorage.getItem(PREVIEW_KEY)!)).toMatchObject({ scale: 0, winScale: 0, v: 2 });
    localStorage.setItem(PREVIEW_KEY, JSON.stringify({ scale: 3, v: 2 }));
    expect(loadPreview().scale).toBe(3);
    localStorage.setItem(PREVIEW_KEY, "{oops");
    expect(loadPreview()).toEqual(PREVIEW_DEFAULTS);
  });

  it("writes each change over what is stored and reloads on another window's change", () => {
    usePreview.getState().set({ mode: "crt" });
    expect(JSON.parse(localStorage.getItem(PREVIEW_KEY)!)).toEqual({ mode: "crt", v: 2 });
    localStorage.setItem(PREVIEW_KEY, JSON.stringify({ mode: "display", poppedOut: true, v: 2 }));
    window.dispatchEvent(new StorageEvent("storage", { key: PREVIEW_KEY }));
    expect([usePreview.getState().mode, usePreview.getState().poppedOut]).toEqual(["display", true]);
    localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key: PREVIEW_KEY }));
  });
});

describe("the preview window", () => {
  it("sizes the window for a Koala picture on a 1920 x 1080 work area", () => {
    expect(popOutGeometry({ x: 0, y: 0, w: 1920, h: 1080 }, "sharp", KOALA, 1, true, 1)).toEqual({ width: 792, height: 616, x: 564, y: 232 });
    expect(popOutGeometry({ x: 100, y: 0, w: 1920, h: 1080 }, "sharp", null, 1, true, 1)).toEqual({ width: 792, height: 616, x: 664, y: 232 });
    // The TV takes the largest 4:3 size in the room (1512 x 792).
    expect(popOutGeometry({ x: 0, y: 0, w: 1920, h: 1080 }, "crt", KOALA, 1, true, 1)).toEqual({ width: 1080, height: 864, x: 420, y: 108 });
  });

  it.each([
    [{ code: "KeyZ", ctrlKey: true }, "undo"],
    [{ code: "KeyZ", metaKey: true, shiftKey: true }, "redo"],
    [{ code: "KeyY", ctrlKey: true }, "redo"],
    [{ code: "KeyY", ctrlKey: true, shiftKey: true }, null],
    [{ code: "KeyZ", ctrlKey: true, altKey: true }, null],
    [{ code: "KeyZ" }, null],
  ])("reads %o as %s", (k, want) => {
    expect(popOutKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...k })).toBe(want);
  });
});
