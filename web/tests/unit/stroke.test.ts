import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore, defaultOptions, emptyTile, type FillStyle } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import type { ToolPointer } from "../../src/canvas/tools";
import { execFileSync } from "node:child_process";
import { brushStore, mirrorCentre, mulberry32, setStrokeGeometry, strokeCancel, strokeCursor, strokeEnd, strokeMove, strokeStart } from "../../src/tools/stroke";
import { flipBrushH, flipBrushV, pickUpBrush, turnBrush, usualBrush } from "../../src/tools/brushStore";
import { sketchStore } from "../../src/paint/sketchStore";
import type { CanvasGeometry } from "../../src/canvas/zoom";
import { ecmPaintColours } from "../../src/tools/ecmColours";
import { docState, fakeBackend, settle } from "./fakeBackend";
import { shadeCandidates, shadeRampFor } from "../../src/paint/shade";
import { fillColorAt } from "../../src/fills/fillStyle";
import { PEPTO, openDocument, paintBackend, paintedRows, pictureOf, repeatRows } from "./paintFixture";

const W = 12;
const H = 10;

function open(format = "hires", px: [number, number] = [1, 1], edits?: string[]) {
  const settings = { format };
  openDocument(settings, pictureOf(repeatRows(".".repeat(W), H), { px }, edits));
  return paintBackend(settings);
}

const sent = (fb: ReturnType<typeof fakeBackend>) => paintedRows(fb, W, H);

function at(x: number, y: number, extra: Partial<ToolPointer> = {}): ToolPointer {
  return { x, y, fx: x + 0.5, fy: y + 0.5, inside: x >= 0 && y >= 0 && x < W && y < H, button: 0, shift: false, alt: false, ctrl: false, ...extra };
}

function draw(path: [number, number][], erase = false, extra: Partial<ToolPointer> = {}) {
  const pic = mainStore.getState().pic!;
  strokeStart(at(path[0][0], path[0][1], extra), pic, erase);
  for (const [x, y] of path.slice(1)) strokeMove(at(x, y, extra));
  strokeEnd();
}

beforeEach(() => {
  resetMainStoreForTests();
  toastStore.setState({ t: null });
  toolsStore.setState({ ...defaultOptions(), cellMode: "allow", sel: { mask: null, float: null } });
  brushStore.setState({ round: false, center: null, custom: null });
  mainStore.setState({ primary: 2, secondary: 5 });
});
afterEach(() => vi.unstubAllGlobals());

describe("a stroke", () => {
  it("lands as one step, pixel-perfect at size 1: a freehand staircase loses its corners", async () => {
    const fb = open();
    draw([[0, 0], [1, 0], [1, 1], [2, 1], [2, 2], [3, 2]]);
    await settle();
    expect(sent(fb)).toEqual([{ label: "Pencil", rows: ["2.", ".2", "..22"].map((r) => r.padEnd(W, ".")).concat(repeatRows(".".repeat(W), H - 3)) }]);
  });

  it("keeps the corners with pixel-perfect off, and a jump is joined by a line", async () => {
    const fb = open();
    toolsStore.setState({ pixelPerfect: false });
    draw([[0, 0], [1, 0], [1, 1], [5, 1]]);
    await settle();
    expect(sent(fb)[0].rows.slice(0, 2)).toEqual(["22..........", ".22222......"]);
  });

  it("paints the secondary with the right button and stamps a round 3 as a plus", async () => {
    const fb = open();
    toolsStore.setState({ brush: 3 });
    brushStore.setState({ round: true });
    draw([[2, 2]], false, { button: 2 });
    await settle();
    expect(sent(fb)[0].rows.slice(0, 4)).toEqual(["............", "..5.........", ".555........", "..5........."]);
  });

  it("erases with 255 under the Eraser's label, twice the lines on wide pixels", async () => {
    const fb = open("koala", [2, 1], repeatRows("7".repeat(W), H));
    toolsStore.setState({ brush: 2 });
    draw([[4, 4]], true);
    await settle();
    expect(sent(fb)).toEqual([{ label: "Eraser", rows: repeatRows(".".repeat(W), 3).concat(repeatRows("....ee......", 4), repeatRows(".".repeat(W), 3)) }]);
  });

  it("thins the soft brush out toward its edge in the dither's pattern", async () => {
    const fb = open();
    toolsStore.setState({ brush: 8, soft: true });
    draw([[5, 5]]);
    await settle();
    // The box is 2..9 by 2..9 about (6, 6): solid within 0.4 of the
    // radius, bare at its corners, and the ring between thinned by the
    // Bayer 4 × 4 thresholds (worked out apart from the page).
    expect(sent(fb)[0].rows).toEqual([
      "............",
      "............",
      "......2.....",
      ".....2.2....",
      "....22222...",
      "...22222....",
      "..2222222...",
      "...2.222....",
      "....222.2...",
      "............",
    ]);
  });

  it("copies every stamp about the mirror centre", async () => {
    const fb = open();
    toolsStore.setState({ mirror: "hv" });
    draw([[1, 1]]);
    await settle();
    expect(sent(fb)[0].rows).toEqual(["............", ".2........2.", ...repeatRows(".".repeat(W), 6), ".2........2.", "............"]);
  });

  // The turns about (5, 5) of the line from (2, 1) to (4, 1).
  it("draws one connected line per turn at size 1 in rotated painting", async () => {
    const fb = open();
    toolsStore.setState({ mirror: "r4", pixelPerfect: false });
    brushStore.setState({ center: [5 / W, 5 / H] });
    draw([[2, 1], [4, 1]]);
    await settle();
    const rows = sent(fb)[0].rows;
    expect(rows.slice(0, 10)).toEqual([
      "............",
      "..222.......",
      "........2...",
      "........2...",
      "........2...",
      ".2..........",
      ".2..........",
      ".2..........",
      ".....222....",
      "............",
    ]);
  });

  it("draws a straight line from the last stroke's end with Shift", async () => {
    const fb = open();
    draw([[0, 5]]);
    draw([[4, 5]], false, { shift: true });
    await settle();
    expect(sent(fb).map((s) => s.rows[5])).toEqual(["2...........", ".2222......."]);
  });

  it("sends nothing when cancelled", async () => {
    const fb = open();
    const pic = mainStore.getState().pic!;
    strokeStart(at(1, 1), pic, false);
    strokeMove(at(3, 3));
    strokeCancel();
    strokeEnd();
    await settle();
    expect(sent(fb)).toEqual([]);
  });
});

describe("painting the Pencil's fill style", () => {
  const pencilFill = (fill: Partial<FillStyle>) => toolsStore.getState().setFill("pencil", fill);

  it("paints the pattern counted from the picture's corner, each mirror copy in its source's colour", async () => {
    const fb = open();
    toolsStore.setState({ pencilPattern: true, brush: 3, mirror: "h" });
    draw([[2, 2]]);
    await settle();
    // The checkerboard: primary 2 where x + y is even, secondary 5 elsewhere;
    // the copy of (1, 1) at (10, 1) repeats 2 although 10 + 1 is odd.
    expect(sent(fb)[0].rows.slice(0, 5)).toEqual(["............", ".252....252.", ".525....525.", ".252....252.", "............"]);
  });

  it("leaves the unset cells alone with clear, and paints a dither mix at its level", async () => {
    const fb = open();
    toolsStore.setState({ pencilPattern: true, brush: 4, pixelPerfect: false });
    pencilFill({ pattern: { ...defaultOptions().fills.pencil.pattern, clear: true } });
    draw([[1, 1]]);
    pencilFill({ kind: "dither", level: 0.25, dither: "bayer2" });
    draw([[7, 5]]);
    await settle();
    const [a, b] = sent(fb);
    expect(a.rows.slice(0, 4)).toEqual(["2.2.........", ".2.2........", "2.2.........", ".2.2........"]);
    // A quarter of the Bayer 2 × 2 cells: rank 0 at even rows and columns.
    expect(b.rows.slice(4, 8)).toEqual(["......2525..", "......5555..", "......2525..", "......5555.."]);
  });

  it("paints a tile in its own colours, erases with the right button, and refuses without a tile", async () => {
    const fb = open();
    toolsStore.setState({ pencilPattern: true, brush: 2 });
    pencilFill({ kind: "tile", tile: { ...emptyTile(), w: 2, h: 1, pix: "a." } });
    draw([[4, 4]]);
    draw([[4, 4]], false, { button: 2 });
    pencilFill({ kind: "tile", tile: emptyTile() });
    draw([[1, 1]]);
    await settle();
    const [tile, erase] = sent(fb);
    expect(tile.label).toBe("Pencil");
    expect(tile.rows.slice(4, 6)).toEqual(["....a.......", "....a......."]);
    expect(erase.label).toBe("Eraser");
    expect(erase.rows.slice(4, 6)).toEqual(["....e.......", "....e......."]);
    expect(sent(fb)).toHaveLength(2);
    expect(toastStore.getState().t).toMatchObject({ kind: "warn", text: expect.stringContaining("No pattern of its own colors yet") });
  });

  it("paints a generated fill as the Fill tool does, and its mirror copies repeat the source's colours", async () => {
    const fb = open();
    toolsStore.setState({ pencilPattern: true, brush: 4, mirror: "h" });
    pencilFill({ kind: "generated" });
    const style = toolsStore.getState().fills.pencil;
    draw([[1, 2], [2, 2]]);
    await settle();
    const [stroke] = sent(fb);
    expect(stroke.label).toBe("Pencil");
    const painted = new Set<string>();
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const ch = stroke.rows[y][x];
        // A size 4 brush from (1, 2) to (2, 2): columns 0 to 4, lines 1 to 4,
        // and their mirror images about the middle.
        const source = x <= 4 ? x : W - 1 - x;
        const inside = y >= 1 && y <= 4 && (x <= 4 || x >= W - 5);
        const want = inside ? fillColorAt(style, [1, 1], source, y, 2, 5, null) : -1;
        expect(ch, `pixel ${x}, ${y}`).toBe(want < 0 ? "." : want.toString(16));
        if (want >= 0) painted.add(ch);
      }
    }
    // The maze has walls and ways: both paint colours show.
    expect([...painted].sort()).toEqual(["2", "5"]);
    expect(mainStore.getState().message?.kind).not.toBe("error");
  });
});

describe("the picked-up brush", () => {
  // A 3 × 2 selection at (1, 1) over a picture with a few colours.
  function openWithSelection() {
    const fb = open("hires", [1, 1], ["............", ".a7.........", ".5a........."]);
    const mask = new Uint8Array(W * H);
    for (const i of [13, 14, 15, 25, 26, 27]) mask[i] = 1;
    toolsStore.getState().setSel({ mask });
    return fb;
  }

  it("is cropped from the selection and stamped whole in its colours, the secondary clear", async () => {
    const fb = openWithSelection();
    mainStore.setState({ primary: 2, secondary: 7 });
    toolsStore.setState({ tool: "eraser" });
    expect(pickUpBrush()).toBe(true);
    const b = brushStore.getState().custom!;
    expect([b.w, b.h, [...b.pix]]).toEqual([3, 2, [10, 7, 0, 5, 10, 0]]);
    expect(toolsStore.getState().tool).toBe("pencil");
    expect(toolsStore.getState().sel.mask).toBeNull();
    expect(toastStore.getState().t?.text).toBe("Brush: 3 × 2 pixels (Pencil). Edit ▸ Brush ▸ Usual brush goes back to the square or round one.");
    draw([[5, 6]]);
    draw([[5, 3]], false, { button: 2 });
    await settle();
    const [own, solid] = sent(fb);
    expect(own.label).toBe("Brush");
    expect(own.rows.slice(6, 8)).toEqual(["....a.0.....", "....5a0....."]);
    expect(solid.rows.slice(3, 5)).toEqual(["....7.7.....", "....777....."]);
  });

  it("flips and turns in the format's own pixels, and goes back to the usual brush", () => {
    openWithSelection();
    pickUpBrush();
    const pix = () => [...brushStore.getState().custom!.pix];
    flipBrushH();
    expect(pix()).toEqual([0, 7, 10, 0, 10, 5]);
    flipBrushH();
    flipBrushV();
    expect(pix()).toEqual([5, 10, 0, 10, 7, 0]);
    flipBrushV();
    turnBrush();
    const b = brushStore.getState().custom!;
    expect([b.w, b.h, pix()]).toEqual([2, 3, [5, 10, 10, 7, 0, 0]]);
    usualBrush();
    expect(brushStore.getState().custom).toBeNull();
  });

  it("warns when there is nothing to pick up", () => {
    open();
    expect(pickUpBrush()).toBe(false);
    expect(toastStore.getState().t).toMatchObject({ kind: "warn", text: "Select the pixels to paint with first." });
  });
});

describe("the mirror centre's handle", () => {
  // 10 screen pixels a picture pixel, the picture's corner at (0, 0): the
  // middle (6, 5) lies at (60, 50) on the screen.
  const geo = { ox: 0, oy: 0, sw: 10, sh: 10 } as unknown as CanvasGeometry;
  const exact = (fx: number, fy: number): Partial<ToolPointer> => ({ fx, fy });

  it("moves the centre when dragged beyond 4 screen pixels and paints nothing", async () => {
    const fb = open();
    setStrokeGeometry(geo);
    toolsStore.setState({ mirror: "h" });
    const pic = mainStore.getState().pic!;
    expect(strokeCursor(at(6, 5, exact(6.3, 5.2)))).toBe("move");
    strokeStart(at(6, 5, exact(6.3, 5.2)), pic, false);
    strokeMove(at(6, 5, exact(6.5, 5.2)));
    strokeMove(at(8, 5, exact(8.45, 5.4)));
    strokeEnd();
    await settle();
    expect(sent(fb)).toEqual([]);
    expect(mirrorCentre(pic)).toEqual([8.5, 5.5]);
    const t = toastStore.getState().t!;
    expect(t.text).toBe("Symmetry center: 8.5, 5.5 (the middle: 6, 5).");
    t.actions[0].run();
    expect(brushStore.getState().center).toBeNull();
    setStrokeGeometry(null);
  });

  it("paints one stamp when let go without moving", async () => {
    const fb = open();
    setStrokeGeometry(geo);
    toolsStore.setState({ mirror: "h" });
    draw([[6, 5]], false, exact(6.1, 5.1));
    await settle();
    // The stamp at (6, 5) and its mirror image about x = 6 at (5, 5).
    expect(sent(fb)[0].rows[5]).toBe(".....22.....");
    setStrokeGeometry(null);
  });
});

describe("strokes on the sketch layer", () => {
  it("go to the sketch, a two-colour pattern drawing only its primary pixels, and Shade draws", async () => {
    const fb = open();
    toolsStore.setState({ pencilPattern: true, brush: 2, tool: "pencil" });
    sketchStore.getState().set({ draw: true });
    draw([[1, 1]]);
    toolsStore.setState({ pencilPattern: false, pencilMode: "shade" });
    draw([[6, 6]]);
    await settle();
    sketchStore.getState().set({ draw: false });
    const sk = fb.calls.filter((c) => c.cmd === "sketch_paint");
    expect(sk.map((c) => c.args.label)).toEqual(["Sketch: Pencil", "Sketch: Pencil"]);
    const idx = (c: (typeof sk)[0]) => {
      const view = new DataView(c.body.buffer, c.body.byteOffset, c.body.byteLength);
      const out: number[] = [];
      for (let at = 0; at < c.body.length; at += 8) out.push(view.getUint32(at, true));
      return out.sort((a, b) => a - b);
    };
    expect(idx(sk[0])).toEqual([13, 26]);
    expect(idx(sk[1])).toEqual([78, 79, 90, 91]);
    expect(sent(fb)).toEqual([]);
  });
});

describe("shading", () => {
  function openGrays() {
    // Row 0 black, row 1 dark gray (11), row 2 red (2), the rest black.
    const rows = ["............", "bbbbbbbbbbbb", "222222222222", ...repeatRows(".".repeat(W), H - 3)];
    const settings = { format: "hires" };
    openDocument(settings, pictureOf(rows));
    const fb = fakeBackend({ paint: () => docState(settings) });
    vi.stubGlobal("fetch", fb.fetch);
    toolsStore.setState({ pencilMode: "shade" });
    return fb;
  }

  it("steps each pixel once a stroke along its family's ramp, even passing twice", async () => {
    const fb = openGrays();
    draw([[0, 1], [3, 1], [0, 1], [0, 2], [2, 2]]);
    await settle();
    const [s] = sent(fb);
    expect(s.label).toBe("Shade");
    // Dark gray steps to gray (12) once. The ramp is the grays of the
    // colour the stroke started on, so red, a touch lighter than dark gray,
    // joins it at gray.
    expect(s.rows.slice(0, 3)).toEqual(["............", "cccc........", "ccc........."]);
  });

  it("leaves black as it is with the right button", async () => {
    const fb = openGrays();
    draw([[0, 0], [4, 0]], false, { button: 2 });
    await settle();
    expect(sent(fb)).toEqual([]);
  });

  it("does not shade the joining pixel of a Shift line twice", async () => {
    const fb = openGrays();
    draw([[0, 1]]);
    draw([[3, 1]], false, { shift: true });
    await settle();
    expect(sent(fb).map((c) => c.rows[1])).toEqual(["c...........", ".ccc........"]);
  });
});

describe("shade ramps", () => {
  it.each<[string, number, number[]]>([
    ["", 14, [0, 6, 14, 3, 1]],
    ["", 7, [0, 9, 8, 10, 7, 1]],
    ["Cyan", 3, [6, 14, 3, 1]],
    ["No such ramp", 5, [0, 11, 5, 13, 1]],
  ])("%j from colour %d", (choice, colour, want) => {
    expect(shadeRampFor(choice, colour, PEPTO, null)).toEqual(want);
  });

  it("orders all 16 by lightness and keeps to the allowed colours", () => {
    const r = shadeRampFor(":lightness", 0, PEPTO, null);
    expect(r[0]).toBe(0);
    expect(r.at(-1)).toBe(1);
    expect(r).toHaveLength(16);
    const allowed = Array.from({ length: 16 }, (_, i) => i !== 11);
    expect(shadeRampFor("", 0, PEPTO, allowed)).toEqual([0, 12, 15, 1]);
  });

  it("lets a colour off the ramp join it at its nearest place that way", () => {
    // Green (5) is not on the gray ramp: lighter, it goes to the first gray
    // at least as light, then on; darker, the first at most as light.
    const gray = [0, 11, 12, 15, 1];
    const up = shadeCandidates(gray, 5, 1, PEPTO);
    const down = shadeCandidates(gray, 5, -1, PEPTO);
    expect(up.at(-1)).toBe(1);
    expect(down.at(-1)).toBe(0);
    expect(shadeCandidates(gray, 1, 1, PEPTO)).toEqual([]);
    expect(shadeCandidates(gray, 11, -1, PEPTO)).toEqual([0]);
  });
});

describe("the spray", () => {
  afterEach(() => vi.useRealTimers());

  it("draws Mulberry32's numbers", () => {
    const script = [
      "M = 0xFFFFFFFF",
      "def gen(seed):",
      "    s = seed",
      "    while True:",
      "        s = (s + 0x6D2B79F5) & M",
      "        z = s",
      "        z = ((z ^ (z >> 15)) * (z | 1)) & M",
      "        z = (z ^ ((z + ((z ^ (z >> 7)) * (z | 61))) & M)) & M",
      "        yield (z ^ (z >> 14)) / 2 ** 32",
      "g = gen(1982)",
      "print(repr([next(g) for _ in range(5)]))",
    ].join("\n");
    const theirs = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script]).toString());
    const next = mulberry32(1982);
    expect(Array.from({ length: 5 }, next)).toEqual(theirs);
  });

  it("puts down about the brush's area a second at full flow, inside the brush", async () => {
    // A fixed clock and random number fix the stroke's generator.
    vi.useFakeTimers();
    vi.setSystemTime(1982);
    vi.spyOn(Math, "random").mockReturnValue(0.25);
    const wide = 40;
    const settings = { format: "hires" };
    openDocument(settings, pictureOf(repeatRows(".".repeat(wide), wide)));
    const fb = fakeBackend({ paint: () => docState(settings) });
    vi.stubGlobal("fetch", fb.fetch);
    toolsStore.setState({ pencilMode: "spray", sprayFlow: 100, brush: 8 });
    strokeStart(at(20, 20), mainStore.getState().pic!, false);
    vi.advanceTimersByTime(1000);
    strokeEnd();
    vi.useRealTimers();
    vi.restoreAllMocks();
    await settle();
    const calls = fb.calls.filter((c) => c.cmd === "paint");
    expect(calls.map((c) => c.args.label)).toEqual(["Spray"]);
    const body = calls[0].body;
    const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
    const pixels: number[] = [];
    for (let k = 0; k + 5 <= body.length; k += 5) pixels.push(view.getUint32(k, true));
    // About π × 16 = 50 points in a second, fewer pixels where two fall on
    // one; every one within the brush's circle about (20, 20).
    expect(pixels.length).toBeGreaterThan(25);
    expect(pixels.length).toBeLessThanOrEqual(52);
    for (const i of pixels) expect(Math.hypot((i % wide) + 0.5 - 20, Math.floor(i / wide) + 0.5 - 20)).toBeLessThanOrEqual(4 * Math.SQRT2);
  });
});

describe("the mirror centre and the ecm paint colours", () => {
  it("snaps a stored centre, and keeps it on an odd column in Hires 240", () => {
    const pic = pictureOf(repeatRows(".".repeat(20), 10));
    openDocument({ format: "hires" }, pic);
    expect(mirrorCentre(pic)).toEqual([10, 5]);
    brushStore.setState({ center: [0.33, 0.52] });
    expect(mirrorCentre(pic)).toEqual([6.5, 5.5]);
    openDocument({ format: "hires240" }, pic);
    brushStore.setState({ center: null });
    expect(mirrorCentre(pic)).toEqual([11, 5]);
  });

  it.each([
    [5, 7, 1, 0],
    [0, 0, 0, 1],
    [1, 0, 1, 0],
  ])("turning to ecm with primary %d and secondary %d paints %d and %d", (p, q, p2, q2) => {
    openDocument({ format: "koala" });
    const prev = { ...mainStore.getState() };
    mainStore.setState({ primary: p, secondary: q });
    openDocument({ format: "ecm" });
    ecmPaintColours(mainStore.getState(), prev);
    expect([mainStore.getState().primary, mainStore.getState().secondary]).toEqual([p2, q2]);
  });
});
