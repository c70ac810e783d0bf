import { beforeEach, describe, expect, it } from "vitest";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { CellGuard, cellLimits, noLimitsText } from "../../src/paint/cellRules";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

beforeEach(() => resetMainStoreForTests());

const charsReport = (mode: string, shared: number[]) => ({ kind: "chars", mode, shared });

describe("cellLimits", () => {
  const blank = pictureOf(repeatRows("0".repeat(16), 16));
  it.each([
    ["hires", {}, {}, { cw: 8, ch: 8, limit: 2, free: 0, what: "a Hires bitmap 8 × 8 cell" }],
    ["koala", {}, { bg: 6 }, { cw: 4, ch: 8, limit: 3, free: 1 << 6, what: "a 4 × 8 cell (the background and 3 more)" }],
    [
      "koala",
      { cells: { bg: 2, reserve: 9 } },
      { bg: 6 },
      { limit: 2, free: (1 << 2) | (1 << 9), what: "a 4 × 8 cell (the background, the fixed color and 2 more)" },
    ],
    ["afli", {}, {}, { cw: 8, ch: 1, limit: 2, merge: 196 }],
    ["fli", {}, { bg: 3 }, { cw: 4, ch: 1, limit: 3, free: 1 << 3, shared: 8, merge: 196 }],
    ["koalascpu", {}, {}, { cw: 4, ch: 1, limit: 4, free: 0, shared: 8, nShared: 3, badline: true }],
    ["koalascpu", { cells: { reserve: 5 } }, {}, { limit: 3, free: 1 << 5, nShared: 2 }],
    [
      "hireschars",
      {},
      { report: charsReport("hires", [4]) },
      { cw: 8, ch: 8, limit: 1, free: 1 << 4, why: "the background and one color of its own" },
    ],
    ["mcchars", {}, { report: charsReport("multi", [0, 1, 2]) }, { cw: 4, ch: 8, limit: 1, free: 7 }],
    ["ecmchars", {}, { report: charsReport("ecm", [0, 1, 2, 3]) }, { cw: 8, ch: 8, limit: 2, free: 0 }],
  ])("%s %j %j", (format, settings, pic, expected) => {
    openDocument({ format, ...settings });
    expect(cellLimits({ ...blank, ...pic })).toMatchObject(expected);
  });

  it.each(["hires16", "mixed", "hires240", "sprites", "ecm", "chunky80", "hiresfli", "koalaspr"])("%s has no rule", (format) => {
    openDocument({ format });
    expect(cellLimits(blank)).toBeNull();
  });

  it("waits for the characters report", () => {
    openDocument({ format: "mcchars" });
    expect(cellLimits({ ...blank, report: { kind: "bitmap" } })).toBeNull();
  });

  it.each([
    ["hires16", "No cell limits in Hires, 16 colors per pixel: every pixel can be any color."],
    ["koalaspr", "Multicolor + sprites: converting…"],
    ["hireschars", "Hires characters: converting…"],
    ["ecm", "Charset logo: two colors everywhere (letter and ink), no cell limits; the glyph count is the limit."],
    ["sprites", "Sprite sheet: each sprite has its fixed four colors, no cell limits."],
    ["fli", "No cell limits are checked in Multicolor FLI."],
    ["nosuch", ""],
  ])("noLimitsText for %s", (format, text) => {
    openDocument({ format });
    expect(noLimitsText()).toBe(text);
  });
});

// One guard question: the picture, the format, a change and the answer.
interface Case {
  name: string;
  format: string;
  rows: string[];
  extra?: Record<string, unknown>;
  settings?: Record<string, unknown>;
  x: number;
  y: number;
  to: number;
  strict?: boolean;
  ok: boolean;
}

const hiresCell = (row: string) => repeatRows(row, 8);
const cases: Case[] = [
  // A hires character cell with the background (4) and red (2).
  ...[
    [2, true],
    [4, true],
    [5, false],
  ].map(([to, ok]) => ({
    name: `hires character: background and red take ${to}`,
    format: "hireschars",
    rows: hiresCell("44442222"),
    extra: { report: charsReport("hires", [4]) },
    x: 0,
    y: 0,
    to: to as number,
    ok: ok as boolean,
  })),
  ...[false, true].map((strict) => ({
    name: `hires character over its limit: red to blue while red remains${strict ? ", strict" : ""}`,
    format: "hireschars",
    rows: hiresCell("44226666"),
    extra: { report: charsReport("hires", [4]) },
    x: 2,
    y: 0,
    to: 6,
    strict,
    ok: !strict,
  })),
  {
    name: "a five-colour hires cell takes one of its colours",
    format: "hires",
    rows: hiresCell("12345555"),
    x: 0,
    y: 0,
    to: 3,
    ok: true,
  },
  { name: "a five-colour hires cell refuses a sixth", format: "hires", rows: hiresCell("12345555"), x: 5, y: 0, to: 9, ok: false },
  {
    name: "multicolor character: own colour 9 is refused even when 5 goes",
    format: "mcchars",
    rows: repeatRows("0125", 8).map((r, y) => (y === 0 ? r : "0120")),
    extra: { report: charsReport("multi", [0, 1, 2]) },
    x: 3,
    y: 0,
    to: 9,
    ok: false,
  },
  {
    name: "multicolor character: own colour 6 replaces 5",
    format: "mcchars",
    rows: repeatRows("0125", 8).map((r, y) => (y === 0 ? r : "0120")),
    extra: { report: charsReport("multi", [0, 1, 2]) },
    x: 3,
    y: 0,
    to: 6,
    ok: true,
  },
  {
    name: "ECM character: two colours neither a background fail",
    format: "ecmchars",
    rows: hiresCell("55555555"),
    extra: { report: charsReport("ecm", [0, 1, 2, 3]) },
    x: 0,
    y: 0,
    to: 7,
    ok: false,
  },
  {
    name: "ECM character: a background and a colour pass",
    format: "ecmchars",
    rows: hiresCell("55555555"),
    extra: { report: charsReport("ecm", [0, 1, 2, 3]) },
    x: 0,
    y: 0,
    to: 2,
    ok: true,
  },
  // fli: 4 × 1 cells in groups of eight rows sharing one colour.
  {
    name: "fli: a fourth colour besides the background is refused",
    format: "fli",
    rows: ["0123", ...repeatRows("0000", 7)],
    x: 0,
    y: 0,
    to: 4,
    ok: false,
  },
  {
    name: "fli: a third colour where one colour can be shared",
    format: "fli",
    rows: ["0120", "1500", "1600", ...repeatRows("0000", 5)],
    x: 3,
    y: 0,
    to: 7,
    ok: true,
  },
  {
    name: "fli: a third colour where no colour can be shared",
    format: "fli",
    rows: ["0120", "3580", ...repeatRows("0000", 6)],
    x: 3,
    y: 0,
    to: 7,
    ok: false,
  },
  // koalascpu: the first row of each group lies on a badline.
  {
    name: "koalascpu: a second background on the badline's raster line is refused",
    format: "koalascpu",
    rows: ["12351235", ...repeatRows("12341234", 7)],
    x: 7,
    y: 0,
    to: 6,
    ok: false,
  },
  {
    name: "koalascpu: a line without a common background takes a change that keeps the conversion's colour",
    format: "koalascpu",
    rows: ["12351236", ...repeatRows("12341234", 7)],
    extra: { report: { badlines: [5] } },
    x: 1,
    y: 0,
    to: 3,
    ok: true,
  },
  {
    name: "koalascpu: ... and refuses one that makes this column unfit for it",
    format: "koalascpu",
    rows: ["12351236", ...repeatRows("12341234", 7)],
    extra: { report: { badlines: [5] } },
    x: 3,
    y: 0,
    to: 7,
    ok: false,
  },
  {
    name: "a partial cell at the right edge is never refused",
    format: "hires",
    rows: hiresCell("0000000012345"),
    x: 12,
    y: 0,
    to: 9,
    ok: true,
  },
];

describe("CellGuard.take", () => {
  it.each(cases)("$name", (c) => {
    openDocument({ format: c.format, ...c.settings });
    const pic = pictureOf(c.rows, c.extra as any);
    const rule = cellLimits(pic)!;
    const guard = new CellGuard(pic, rule);
    const i = c.y * pic.w + c.x;
    const before = [...guard.counts];
    expect(guard.take(c.x, c.y, pic.base[i], c.to, c.strict ?? false)).toBe(c.ok);
    if (!c.ok) expect([...guard.counts]).toEqual(before);
  });

  it("follows taken and forced changes in its counts", () => {
    openDocument({ format: "hires" });
    const pic = pictureOf(hiresCell("00000001"));
    const guard = new CellGuard(pic, cellLimits(pic)!);
    expect(guard.take(1, 0, 0, 1)).toBe(true);
    expect(guard.colors(0)).toBe(0b11);
    expect(guard.take(2, 0, 0, 2)).toBe(false);
    guard.force(1, 0, 1, 0);
    for (let y = 0; y < 8; y++) guard.force(7, y, 1, 0);
    expect(guard.all(0)).toBe(1);
    expect(guard.take(2, 0, 0, 2)).toBe(true);
  });

  it("counts afli lines 196-199 as one cell row per 8-pixel column", () => {
    openDocument({ format: "afli" });
    const pic = pictureOf(repeatRows("0".repeat(16), 200));
    const guard = new CellGuard(pic, cellLimits(pic)!);
    expect(guard.ncy).toBe(197);
    expect(guard.cellAt(9, 199)).toEqual([8, 196]);
    expect(guard.cellH(196)).toBe(4);
    expect(guard.take(0, 196, 0, 1)).toBe(true);
    expect(guard.take(1, 199, 0, 2)).toBe(false);
    expect(guard.take(8, 199, 0, 2)).toBe(true);
  });
});
