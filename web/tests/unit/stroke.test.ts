import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore, defaultOptions } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import type { ToolPointer } from "../../src/canvas/tools";
import { execFileSync } from "node:child_process";
import { brushStore, mirrorCentre, mulberry32, strokeCancel, strokeEnd, strokeMove, strokeStart } from "../../src/tools/stroke";
import { ecmPaintColours } from "../../src/tools/ecmColours";
import { docState, fakeBackend, Raw, settle } from "./fakeBackend";
import { shadeCandidates, shadeRampFor } from "../../src/paint/shade";
import { PEPTO, openDocument, pictureOf, repeatRows } from "./paintFixture";

const W = 12;
const H = 10;

function open(format = "hires", px: [number, number] = [1, 1], edits?: string[]) {
  const settings = { format };
  openDocument(settings, pictureOf(repeatRows(".".repeat(W), H), { px }, edits));
  const fb = fakeBackend({
    paint: () => docState(settings),
    render: () => {
      const p = mainStore.getState().pic!;
      return new Raw({ ...p, shown: undefined, base: undefined, layer: undefined }, new Uint8Array([...p.shown, ...p.base, ...p.layer]));
    },
  });
  vi.stubGlobal("fetch", fb.fetch);
  return fb;
}

// The strokes the back end was sent: label and the painted pixels as rows
// of colour digits ("." unpainted, "e" for an erased pixel).
function sent(fb: ReturnType<typeof fakeBackend>) {
  return fb.calls
    .filter((c) => c.cmd === "paint")
    .map((c) => {
      const rows = Array.from({ length: H }, () => Array(W).fill("."));
      const view = new DataView(c.body.buffer, c.body.byteOffset, c.body.byteLength);
      for (let at = 0; at + 5 <= c.body.length; at += 5) {
        const i = view.getUint32(at, true);
        const v = c.body[at + 4];
        rows[Math.floor(i / W)][i % W] = v === 255 ? "e" : v.toString(16);
      }
      return { label: c.args.label as string, rows: rows.map((r) => r.join("")) };
    });
}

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
  brushStore.round = false;
  brushStore.center = null;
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
    brushStore.round = true;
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
    brushStore.center = [5 / W, 5 / H];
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

  it("sends nothing when cancelled, and says what isn't built yet", async () => {
    const fb = open();
    const pic = mainStore.getState().pic!;
    strokeStart(at(1, 1), pic, false);
    strokeMove(at(3, 3));
    strokeCancel();
    strokeEnd();
    toolsStore.setState({ pencilPattern: true });
    draw([[1, 1]]);
    await settle();
    expect(sent(fb)).toEqual([]);
    expect(mainStore.getState().message?.text).toBe("painting the Pencil's fill style is not built yet");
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
    brushStore.center = [0.33, 0.52];
    expect(mirrorCentre(pic)).toEqual([6.5, 5.5]);
    openDocument({ format: "hires240" }, pic);
    brushStore.center = null;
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
