import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toastStore } from "../../src/app/toastStore";
import { defaultFillStyle, toolsStore } from "../../src/app/toolsStore";
import { canvasBus } from "../../src/canvas/canvasBus";
import type { ToolPointer } from "../../src/canvas/tools";
import { nearestAllowedRgb, stampPixels, type StampOptions } from "../../src/text/stampCoverage";
import { fontGroups, fontLabel } from "../../src/text/fontList";
import { requestText, resetTextTool, sizeSent, textState, textTool } from "../../src/text/textTool";
import { fakeBackend, Raw, settle } from "./fakeBackend";
import { openDocument, PEPTO, pictureOf, repeatRows } from "./paintFixture";

const BW = [[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 0, 255]] as [number, number, number][];
const PAL = [...BW, ...Array.from({ length: 12 }, () => [128, 128, 128] as [number, number, number])];
const ALL = Array.from({ length: 16 }, (_, c) => c);

function options(extra: Partial<StampOptions> = {}): StampOptions {
  return { fill: defaultFillStyle(), edges: "hard", outline: false, shadow: false, sketch: false, skip: -1, ...extra };
}

// A picture of colour 0 to stamp on, and the stamp's pixels as rows of
// colour digits ("." untouched).
function stamped(cov: number[][], x0: number, y0: number, o: StampOptions, w = 6, h = 5, base = 0): string[] {
  const pic = pictureOf(repeatRows(String(base).repeat(w), h), { palette: PAL });
  const px = stampPixels(pic, (x, y) => cov[y][x], cov[0].length, cov.length, x0, y0, 1, 2, o, PAL, ALL);
  const rows = Array.from({ length: h }, () => Array(w).fill("."));
  for (const [i, c] of px) rows[Math.floor(i / w)][i % w] = c.toString(16);
  return rows.map((r) => r.join(""));
}

describe("coverage stamping", () => {
  it("paints coverage 0.5 with hard edges and not with smooth ones", () => {
    expect(stamped([[0.5]], 1, 1, options())[1]).toBe(".1....");
    expect(stamped([[0.5]], 1, 1, options({ edges: "blend" }))[1]).not.toBe(".1....");
  });

  it("lays the shadow and the outline down in the second colour, each pixel once, the body over them", () => {
    const cov = [
      [1, 1],
      [1, 0],
    ];
    const o = options({ outline: true, shadow: true });
    expect(stamped(cov, 1, 1, o)).toEqual(["2222..", "2112..", "2122..", "222...", "......"]);
    const pic = pictureOf(repeatRows("000000", 5), { palette: PAL });
    const order = [...stampPixels(pic, (x, y) => cov[y][x], 2, 2, 1, 1, 1, 2, o, PAL, ALL).keys()];
    // The shadow's first pixel (2, 2) comes first although the body is drawn later.
    expect(order[0]).toBe(2 * 6 + 2);
    expect(order.length).toBe(15);
  });

  it("keeps a blended edge over a pixel of the body's own colour in that colour", () => {
    expect(stamped([[0.4]], 0, 0, options({ edges: "blend" }), 3, 1, 1)).toEqual(["1.."]);
  });

  it("blends a soft edge with what lies under it, the under colour counting even when not allowed", () => {
    const pic = pictureOf(["2"], { palette: PAL });
    // Only white is allowed; red underneath still counts as a choice.
    const px = stampPixels(pic, () => 0.1, 1, 1, 0, 0, 1, 0, options({ edges: "blend" }), PAL, [1]);
    expect(px.get(0)).toBe(2);
  });

  it("treats blend and dither as hard on the sketch layer", () => {
    for (const edges of ["blend", "dither"] as const) expect(stamped([[0.6, 0.3]], 0, 0, options({ edges, sketch: true }), 3, 1)).toEqual(["1.."]);
  });

  it("dithers a soft edge against the ordered pattern", () => {
    const row = [Array.from({ length: 16 }, () => 0.5)];
    const out = stamped(row, 0, 0, options({ edges: "dither" }), 16, 1)[0];
    const painted = [...out].filter((c) => c === "1").length;
    expect(painted).toBeGreaterThan(3);
    expect(painted).toBeLessThan(13);
  });

  it("paints only the part inside the picture", () => {
    expect(stamped([[1, 1, 1]], -1, -0, options(), 4, 1)).toEqual(["11.."]);
    expect(stamped([[1], [1]], 3, 4, options(), 4, 5)).toEqual(["....", "....", "....", "....", "...1"]);
  });

  it("gives own colours their nearest allowed colour and an own index as it is", () => {
    const pic = pictureOf(["000"], { palette: PAL });
    const own = stampPixels(pic, () => 1, 3, 1, 0, 0, 1, 2, options({ own: (x) => (x === 0 ? [250, 10, 10] : [10, 10, 250]), ownIndex: new Uint8Array([255, 255, 1]) }), PAL, ALL);
    expect([...own.values()]).toEqual([2, 3, 1]);
  });
});

describe("nearestAllowedRgb", () => {
  it("weighs green most, then blue, then red, the lowest number winning a tie", () => {
    // dR = 60 costs 7200; dG = 50 costs 10000: red's side wins.
    const pal = [[60, 0, 0], [0, 50, 0], ...PEPTO.slice(2)] as [number, number, number][];
    expect(nearestAllowedRgb([0, 0, 0], [], pal, [0, 1])).toBe(0);
    const twins = [[10, 10, 10], [10, 10, 10], ...PEPTO.slice(2)] as [number, number, number][];
    expect(nearestAllowedRgb([0, 0, 0], [], twins, [1, 0])).toBe(0);
  });

  it("adds the extra colours to the allowed ones", () => {
    expect(nearestAllowedRgb([250, 250, 250], [], PEPTO, [0])).toBe(0);
    expect(nearestAllowedRgb([250, 250, 250], [1], PEPTO, [0])).toBe(1);
  });
});

describe("the font list", () => {
  const fonts = [
    { id: "builtin:8x8", name: "8 × 8 C64 style (built in)" },
    { id: "/f/a.ttf", name: "DejaVu Sans" },
    { id: "/f/b.ttf", name: "Press Start 2P" },
    { id: "/f/c.ttf", name: "Perfect DOS VGA 437" },
    { id: "/f/d.ttf", name: "Dosis" },
    { id: "/f/e.ttf", name: "Some 8-bit Font" },
  ];
  it("groups built-in, pixel and other fonts, and a search keeps names with every word", () => {
    expect(fontGroups(fonts, "").map((g) => [g.title, g.fonts.map((f) => f.name)])).toEqual([
      ["Built in", ["8 × 8 C64 style (built in)"]],
      ["Pixel fonts", ["Press Start 2P", "Perfect DOS VGA 437", "Some 8-bit Font"]],
      ["Installed", ["DejaVu Sans", "Dosis"]],
    ]);
    expect(fontGroups(fonts, "  sans  dejavu").map((g) => g.fonts.map((f) => f.name))).toEqual([["DejaVu Sans"]]);
    expect(fontGroups(fonts, "nothing")).toEqual([]);
  });

  it("names a font that isn't listed by the last part of its path", () => {
    expect(fontLabel(fonts, "C:\\Fonts\\x.otf")).toBe("x.otf");
    expect(fontLabel(fonts, "/f/b.ttf")).toBe("Press Start 2P");
  });
});

describe("the Text tool", () => {
  let fb: ReturnType<typeof fakeBackend>;
  const pointer = (x: number, y: number, button: 0 | 2 = 0): ToolPointer => ({ fx: x + 0.5, fy: y + 0.5, x, y, inside: true, button, shift: false, alt: false, ctrl: false });
  const setText = (partial: object) => toolsStore.getState().setOptions({ text: { ...toolsStore.getState().text, ...partial } });

  beforeEach(() => {
    vi.useFakeTimers();
    resetMainStoreForTests();
    resetTextTool();
    toolsStore.getState().setOptions({ text: { ...toolsStore.getState().text, text: "A", font: "builtin:8x8" } });
    const pic = pictureOf(repeatRows("0".repeat(12), 8), { palette: PEPTO });
    openDocument({ format: "hires", w: 12, h: 8 }, pic);
    fb = fakeBackend({
      // A 2 x 2 block of full coverage for every text.
      text: () => new Raw({ w: 2, h: 2 }, new Uint8Array([255, 255, 255, 255])),
    });
    vi.stubGlobal("fetch", fb.fetch);
  });
  afterEach(async () => {
    vi.useRealTimers();
    await settle();
    vi.unstubAllGlobals();
    toastStore.setState({ t: null });
  });

  it("asks once for the text 120 ms after the last change", async () => {
    const px = [1, 1];
    for (const t of ["Z", "ZE", "ZEN"]) {
      setText({ text: t });
      requestText(toolsStore.getState().text, px);
      vi.advanceTimersByTime(60);
    }
    await settle();
    expect(fb.names()).toEqual([]);
    vi.advanceTimersByTime(60);
    await settle();
    expect(fb.calls.map((c) => c.args.text)).toEqual(["ZEN"]);
    expect(textState.coverage?.w).toBe(2);
  });

  it("drops an answer that comes after the options changed", async () => {
    requestText(toolsStore.getState().text, [1, 1]);
    vi.advanceTimersByTime(120);
    setText({ text: "B" });
    await settle();
    expect(textState.coverage).toBeNull();
  });

  it("sends a built-in font's height times its scale, and backslash-n as a line break", async () => {
    setText({ font: "builtin:3x5", scales: { "builtin:3x5": 2 }, text: "ZEN\\nTARIL" });
    expect(sizeSent(toolsStore.getState().text)).toBe(10);
    requestText(toolsStore.getState().text, [2, 1]);
    vi.advanceTimersByTime(120);
    await settle();
    expect(fb.calls[0].args).toEqual({ text: "ZEN\nTARIL", font: "builtin:3x5", size: 10, spacing: 0, bold: false, px: [2, 1] });
  });

  it("asks again when the pixel shape changes, the shape being part of the key", async () => {
    requestText(toolsStore.getState().text, [1, 1]);
    vi.advanceTimersByTime(120);
    await settle();
    requestText(toolsStore.getState().text, [1, 1]);
    vi.advanceTimersByTime(120);
    requestText(toolsStore.getState().text, [2, 1]);
    vi.advanceTimersByTime(120);
    await settle();
    expect(fb.calls.map((c) => c.args.px)).toEqual([[1, 1], [2, 1]]);
  });

  it("stamps nothing before the coverage arrives and says so, then stamps centred on the pointer", async () => {
    const pic = mainStore.getState().pic!;
    textTool.down!(pointer(5, 4), pic);
    expect(toastStore.getState().t?.text).toBe("The text is still being drawn: a moment.");
    expect(fb.names()).toEqual([]);
    vi.advanceTimersByTime(120);
    await settle();
    textTool.hover!(pointer(5, 4), pic);
    expect([...(canvasBus.preview?.keys() ?? [])].sort((a, b) => a - b)).toEqual([3 * 12 + 4, 3 * 12 + 5, 4 * 12 + 4, 4 * 12 + 5]);
    expect([...canvasBus.preview!.values()]).toEqual([1, 1, 1, 1]);
  });
});
