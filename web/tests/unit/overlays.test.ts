import { beforeEach, describe, expect, it } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import type { PictureRecord } from "../../src/app/types";
import { computeEditMarks } from "../../src/overlays/editMarks";
import { drawFormatGuides, drawRulers, labelStep, rulerLayout, rulersForCard, type GuideView } from "../../src/overlays/formatGuides";
import { clampScale, freeBadge, freeBadgeTitle } from "../../src/frame/FrameOptions";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

// A 2D context that records the texts drawn (with their colour) and the
// rectangles filled and stroked; measureText gives 6 pixels a character.
function recorder() {
  const texts: { text: string; x: number; y: number; colour: string }[] = [];
  const fills: { x: number; y: number; w: number; h: number; colour: string }[] = [];
  const ctx: any = {
    fillStyle: "",
    strokeStyle: "",
    font: "",
    textAlign: "start",
    lineWidth: 1,
    measureText: (t: string) => ({ width: 6 * t.length }),
    fillText: (text: string, x: number, y: number) => texts.push({ text, x, y, colour: ctx.fillStyle }),
    fillRect: (x: number, y: number, w: number, h: number) => fills.push({ x, y, w, h, colour: ctx.fillStyle }),
  };
  const g = new Proxy(ctx, {
    get: (t, k) => (k in t ? t[k] : () => undefined),
    set: (t, k, v) => ((t[k] = v), true),
  });
  return { g: g as CanvasRenderingContext2D, texts, fills };
}

function view(geo: GuideView["geo"], format = "hires", cssW = 1000, cssH = 700): GuideView {
  return { geo, cssW, cssH, sx: 1, sy: 1, format, settings: { format }, tool: "pencil" };
}

const BRIGHT = "rgba(150,162,255,.9)";

describe("the rulers", () => {
  let pic: PictureRecord;
  beforeEach(() => {
    resetMainStoreForTests();
    pic = pictureOf(repeatRows("0".repeat(320), 200));
    openDocument({ format: "hires", w: 320, h: 200 }, pic);
  });

  it("count rows from line 51 at a hires picture's top, rows 0-24 bright, and the raster from 51 ($33)", () => {
    const r = recorder();
    drawRulers(r.g, view({ ox: 100, oy: 40, sw: 3, sh: 3, W: 960, H: 600 }, "hires", 1200, 800), pic, 0, "margin");
    const rows = r.texts.filter((t) => t.x === 100 - 8);
    expect(rows.map((t) => t.text)).toEqual(Array.from({ length: 25 }, (_, i) => String(i)));
    expect(rows.every((t) => t.colour === BRIGHT)).toBe(true);
    const right = r.texts.filter((t) => t.x >= 1060 + 8);
    expect(right[0].text).toBe("51");
    expect(right[1].text).toBe(" $33");
  });

  it("label every few rows when zoomed out, none at all below 1.8 pixels a row", () => {
    expect(labelStep([1, 2, 5, 10], 8 * 1, 18)).toBe(5);
    expect(labelStep([1, 2, 5, 10], 8 * 0.5, 18)).toBe(5);
    expect(labelStep([1, 2, 5, 10], 8 * 0.25, 18)).toBe(10);
    expect(labelStep([1, 2, 5, 10], 1.79, 18)).toBeNull();
    expect(labelStep([1, 2, 5, 10], 1.8, 18)).toBe(10);
  });

  it("pin the left ruler to the canvas when the picture is pushed against its edge", () => {
    const L = rulerLayout({ ox: 5, oy: 40, sw: 2, sh: 2, W: 640, H: 400 }, 0, 1000, 700, 12, 18, 24)!;
    expect(L.left).toMatchObject({ x0: 0, pinned: true });
    expect(L.top.pinned).toBe(false);
    const r = recorder();
    drawRulers(r.g, view({ ox: 5, oy: 40, sw: 2, sh: 2, W: 640, H: 400 }), pic, 0, "pinned");
    expect(r.fills.some((f) => f.colour === "rgba(20,20,23,.88)" && f.x === 0)).toBe(true);
    expect(r.texts.some((t) => t.text === "0")).toBe(true);
  });

  it("start the top ruler at the band's left edge, so column 0 lies left of the picture", () => {
    const fli = pictureOf(repeatRows("0".repeat(296), 200), { frame: { screen: [320, 200], band: 24, place: null, fill: [0, 0, 1, 1], fit: [0, 0, 1, 1] } });
    const r = recorder();
    drawRulers(r.g, view({ ox: 148, oy: 40, sw: 2, sh: 2, W: 592, H: 400 }, "afli"), fli, 24, "margin");
    const zero = r.texts.find((t) => t.text === "0" && t.y === 40 - 8)!;
    expect(zero.x).toBe(100 + 8);
  });

  it("tell the checks card which rulers are pinned and how much room they take", () => {
    const r = recorder();
    expect(rulersForCard(r.g, { ox: 5, oy: 4, sw: 2, sh: 2, W: 640, H: 400 }, 0, 1000, 700, true)).toEqual({ on: true, topPinned: true, leftPinned: true, leftWidth: 26, topAt: 18 });
    expect(rulersForCard(r.g, { ox: 5, oy: 4, sw: 2, sh: 2, W: 640, H: 400 }, 0, 1000, 700, false).on).toBe(false);
  });

  it("draw nothing for a picture smaller than 60 x 40 on the screen", () => {
    expect(rulerLayout({ ox: 100, oy: 100, sw: 0.1, sh: 0.1, W: 32, H: 20 }, 0, 1000, 700, 12, 18, 24)).toBeNull();
  });
});

describe("the sprite sheet's guides", () => {
  it("number the sprites and show their own colours only when a sprite is 30 pixels wide", () => {
    resetMainStoreForTests();
    const sheet = pictureOf(repeatRows("0".repeat(24), 42), { report: { owns: [3, 5] } });
    openDocument({ format: "sprites", w: 24, h: 42 }, sheet);
    const wide = recorder();
    drawFormatGuides(wide.g, view({ ox: 0, oy: 0, sw: 2.5, sh: 2.5, W: 60, H: 105 }, "sprites", 200, 200), sheet);
    expect(wide.texts.map((t) => t.text).filter((t) => /^\d$/.test(t))).toEqual(["0", "1", "2", "3"]);
    const narrow = recorder();
    drawFormatGuides(narrow.g, view({ ox: 0, oy: 0, sw: 29 / 12, sh: 2.4, W: 58, H: 100.8 }, "sprites", 200, 200), sheet);
    expect(narrow.texts.filter((t) => /^\d$/.test(t.text))).toEqual([]);
    void mainStore;
  });
});

describe("the hand-edit marks", () => {
  const layer = (rows: string[]) => new Uint8Array(rows.join("").split("").map((c) => (c === "#" ? 1 : 255)));

  it("give one edited pixel a square and four outline pieces", () => {
    const m = computeEditMarks(layer(["...", ".#.", "..."]), 3, 3);
    expect(m.runs).toEqual([{ start: 1, end: 2, at: 1 }]);
    expect(m.across).toEqual([
      { start: 1, end: 2, at: 1, dir: -1 },
      { start: 1, end: 2, at: 2, dir: 1 },
    ]);
    expect(m.down).toEqual([
      { start: 1, end: 2, at: 1, dir: -1 },
      { start: 1, end: 2, at: 2, dir: 1 },
    ]);
  });

  it("join two pixels side by side into one run with no line between, and outline the picture's edge too", () => {
    const m = computeEditMarks(layer(["##", ".."]), 2, 2);
    expect(m.runs).toEqual([{ start: 0, end: 2, at: 0 }]);
    expect(m.down.map((e) => e.at)).toEqual([0, 2]);
    expect(m.across).toEqual([
      { start: 0, end: 2, at: 0, dir: -1 },
      { start: 0, end: 2, at: 1, dir: 1 },
    ]);
  });
});

describe("the Frame tool's bar", () => {
  it("shows a free placement behind the FLI bug with a negative x", () => {
    expect(freeBadge([0, 0.1, 0.5, 0.9], 296, 200, 24)).toBe("Free 160 × 160 px at -24, 20");
    expect(freeBadgeTitle([1, 1], 24)).toContain("(negative x: behind the FLI bug)");
    expect(freeBadgeTitle([2, 1], 0)).toContain("in pixels (each 2 hires pixels wide) from");
  });

  it("clamps the typed scale to 0.05 ... 64", () => {
    expect([clampScale(100), clampScale(0), clampScale(1.5)]).toEqual([64, 0.05, 1.5]);
  });
});
