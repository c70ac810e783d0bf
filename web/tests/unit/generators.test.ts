// The generated fills: the hash and the random draws against an independent
// Python reference, three generators bit for bit against it, every
// generator's field fixed by a hash, the edge rules of the generators, the
// scale's defaults and alignment, "Keep to the cell", the cache and the
// colour at a pixel.

import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { defaultFillStyle, type FillStyle } from "../../src/app/toolsStore";
import { fillColorAt } from "../../src/fills/fillStyle";
import { carveMaze } from "../../src/fills/gen/lineGenerators";
import { cellHash, seededRandom, type GenField, type GenGeometry } from "../../src/fills/gen/genHelpers";
import {
  GENERATORS,
  alignedScale,
  chooseCellLevels,
  clearGeneratedFields,
  defaultScale,
  generatedField,
  generatorById,
  generatorParams,
} from "../../src/fills/gen/generatedField";
import { fillGrid, setCellPlan, setPictureSize, setPixelGeometry } from "../../src/paint/fillGrid";

const geo = (over: Partial<GenGeometry> = {}): GenGeometry => ({ ax: 1, pw: 64, ph: 48, cell: null, n: 2, ...over });

function make(id: string, p: { s?: number; a?: number; b?: number; seed?: number } = {}, g: Partial<GenGeometry> = {}, ramp = false): GenField {
  const gen = generatorById(id);
  return gen.make({ s: p.s ?? gen.scale.def, a: p.a ?? gen.a?.def ?? 0, b: p.b ?? gen.b?.def ?? 0, seed: p.seed ?? 1982 }, geo(g), ramp);
}

function reference(cases: unknown[]): any[] {
  const script = join(process.cwd(), "tests", "peers", "gen_reference.py");
  return JSON.parse(execFileSync("/usr/bin/python3", [script, JSON.stringify(cases)]).toString());
}

// FNV-1a over the field's size and its bits or its values to 6 places.
function fieldHash(f: GenField): string {
  let h = 0x811c9dc5;
  const add = (n: number) => {
    h ^= n & 0xff;
    h = Math.imul(h, 0x01000193);
    h ^= (n >>> 8) & 0xff;
    h = Math.imul(h, 0x01000193);
    h ^= (n >>> 16) & 0xff;
    h = Math.imul(h, 0x01000193);
  };
  add(f.w);
  add(f.h);
  if (f.bits) for (const b of f.bits) add(b);
  else for (const v of f.vals!) add(Math.round(v * 1e6));
  return (h >>> 0).toString(16).padStart(8, "0");
}

function style(gen: Partial<FillStyle["gen"]>, over: Partial<FillStyle> = {}): FillStyle {
  const base = defaultFillStyle();
  return { ...base, kind: "generated", ramp: [0, 11, 12, 15, 1], ...over, gen: { ...base.gen, ...gen } };
}

beforeEach(() => {
  setPixelGeometry(1, 1, false, false, 1);
  setPictureSize(64, 48, null);
  setCellPlan(null);
  clearGeneratedFields();
});

describe("against the Python reference", () => {
  it("the cell hash and the seeded draws are the same numbers", () => {
    const args = [
      [1982, 0, 0, 0],
      [1, 5, 7, 2],
      [99999, 319, 199, 30],
      [42, -3, 12, 1],
    ];
    const [hashes, draws] = reference([
      { kind: "hash", args },
      { kind: "random", seed: 1982, salt: 7, count: 8 },
    ]);
    expect(args.map((a) => cellHash(a[0], a[1], a[2], a[3]))).toEqual(hashes);
    const draw = seededRandom(1982, 7);
    expect(Array.from({ length: 8 }, draw)).toEqual(draws);
  });

  it("maze, bricks and cracked cells give the same fields bit for bit", () => {
    const cases = [
      { kind: "maze", p: { s: 2, a: 2, b: 30, seed: 1982 }, geo: geo() },
      { kind: "maze", p: { s: 3, a: 1, b: 80, seed: 7 }, geo: geo({ ax: 2, pw: 40, ph: 50, cell: [4, 8] }) },
      { kind: "bricks", p: { s: 4, a: 2, b: 1, seed: 1 }, geo: geo() },
      { kind: "bricks", p: { s: 5, a: 1, b: 0, seed: 1 }, geo: geo({ ax: 2, cell: [4, 8] }) },
      { kind: "voronoi", p: { s: 12, a: 85, b: 1, seed: 1982 }, geo: geo(), ramp: false },
      { kind: "voronoi", p: { s: 6, a: 100, b: 2, seed: 5 }, geo: geo({ ax: 2, pw: 30, ph: 40 }), ramp: false },
      { kind: "voronoi", p: { s: 9, a: 40, b: 1, seed: 3 }, geo: geo(), ramp: true },
    ];
    const theirs = reference(cases);
    cases.forEach((c, i) => {
      const ours = make(c.kind, c.p, c.geo as GenGeometry, !!c.ramp);
      expect([ours.w, ours.h], c.kind).toEqual([theirs[i].w, theirs[i].h]);
      if (theirs[i].bits) expect([...ours.bits!], `${c.kind} ${i}`).toEqual(theirs[i].bits);
      else ours.vals!.forEach((v, k) => expect(v).toBeCloseTo(theirs[i].vals[k], 12));
    });
  });
});

describe("every generator", () => {
  // Fixed once, after the three above were checked against the reference:
  // a change here is a change of what users' saved fills paint.
  const golden: [string, Partial<GenGeometry>, boolean, string][] = [
    ["maze", {}, false, "0c5af411"],
    ["tenprint", {}, false, "a1dc2643"],
    ["truchet", {}, false, "9929b34d"],
    ["hilbert", {}, false, "fa77c31d"],
    ["meander", {}, false, "3a6c985d"],
    ["bricks", {}, false, "3c77ef5d"],
    ["bevel", {}, false, "1af2bc81"],
    ["herringbone", {}, false, "50e96b5d"],
    ["basket", {}, false, "241d090d"],
    ["stone", {}, false, "c9970639"],
    ["hex", {}, false, "f7692e5d"],
    ["cubes", {}, false, "5cb224a9"],
    ["isogrid", {}, false, "8cda8121"],
    ["scales", {}, false, "53de0eb7"],
    ["diamonds", {}, false, "fdf733fd"],
    ["tartan", {}, false, "36a8829d"],
    ["voronoi", {}, false, "417964c1"],
    ["circuit", {}, false, "45b600d0"],
    ["plasma", {}, false, "b749191a"],
    ["contours", {}, false, "4ffe960d"],
    ["rings", {}, false, "d68abf1f"],
    ["sunburst", {}, false, "b3846395"],
    ["floor", {}, false, "a893540f"],
    ["stars", {}, false, "a7b0e220"],
    ["layers", {}, false, "acee57df"],
    ["fractal", {}, false, "4165973b"],
    ["cubes", { ax: 2 }, true, "5d5bc81d"],
    ["scales", { ax: 2, cell: [4, 8] }, true, "7aa306ed"],
    ["tartan", {}, true, "5eb4acdd"],
    ["contours", { ax: 2 }, true, "27bc2897"],
  ];
  it("makes the field its hash was fixed with, in the gallery's order", () => {
    expect(GENERATORS.map((g) => g.id)).toEqual(golden.slice(0, 26).map((r) => r[0]));
    const got = golden.map(([id, g, ramp]) => [id, g, ramp, fieldHash(make(id, {}, g, ramp))]);
    expect(got).toEqual(golden);
  });

  it("fills the field it answers with a whole number of the geometry's cell", () => {
    for (const g of GENERATORS) {
      for (const ramp of g.ramp ? [false, true] : [false]) {
        const f = make(g.id, {}, { ax: 2, cell: [4, 8] }, ramp);
        expect([f.w % 4, f.h % 8], g.id).toEqual([0, 0]);
        expect((f.bits ?? f.vals)!.length).toBe(f.w * f.h);
        if (f.vals) expect(f.vals.every((v) => v >= 0 && v <= 1), g.id).toBe(true);
      }
    }
  });
});

describe("edge rules", () => {
  it("a maze is perfect on its torus, and at 100% straight runs straight until it must turn", () => {
    for (const straight of [0, 0.3, 1]) {
      const U = 9;
      const V = 7;
      const { east, south } = carveMaze(U, V, 1982, straight);
      // A spanning tree: U V - 1 passages joining every cell.
      expect(east.reduce((s, v) => s + v, 0) + south.reduce((s, v) => s + v, 0)).toBe(U * V - 1);
      const seen = new Set([0]);
      const todo = [0];
      while (todo.length) {
        const c = todo.pop()!;
        const x = c % U;
        const y = (c - x) / U;
        const w = y * U + ((x + U - 1) % U);
        const n = ((y + V - 1) % V) * U + x;
        for (const [nb, open] of [
          [y * U + ((x + 1) % U), east[c]],
          [((y + 1) % V) * U + x, south[c]],
          [w, east[w]],
          [n, south[n]],
        ]) {
          if (open && !seen.has(nb)) {
            seen.add(nb);
            todo.push(nb);
          }
        }
      }
      expect(seen.size).toBe(U * V);
    }
  });

  it("10 PRINT draws only ╲ at 0% and only ╱ at 100%", () => {
    const s = 8;
    const backslash = make("tenprint", { s, a: 1, b: 0 });
    const slash = make("tenprint", { s, a: 1, b: 100 });
    for (let y = 0; y < s; y++) {
      expect(backslash.bits![y * backslash.w + y]).toBe(1);
      expect(slash.bits![y * slash.w + (s - 1 - y)]).toBe(1);
    }
  });

  it("bricks in a third bond, twice as long as tall at scale 4, repeat every 8 columns and 8 courses", () => {
    const f = make("bricks", { s: 4, a: 2, b: 1 });
    expect([f.w, f.h]).toEqual([8, 32]);
  });

  it("a stone wall has no stone over the longest + 1 units, and at 0% tall every stone is one course", () => {
    const s = 2;
    for (const [a, b] of [
      [4, 0],
      [3, 60],
    ]) {
      const f = make("stone", { s, a, b, seed: 11 }, { pw: 120, ph: 40 });
      // Runs of units between joints along each course's second row.
      for (let y = 1; y < f.h; y += s) {
        let run = 0;
        let longest = 0;
        for (let x = 0; x < 2 * f.w; x++) {
          if (f.bits![y * f.w + (x % f.w)]) run = 0;
          else longest = Math.max(longest, ++run);
        }
        expect(Math.ceil(longest / s)).toBeLessThanOrEqual(a + 1);
      }
      if (b === 0) {
        // Every course's first row is mortar all across.
        for (let y = 0; y < f.h; y += s) expect(f.bits!.slice(y * f.w, (y + 1) * f.w).every((v) => v === 1)).toBe(true);
      }
    }
  });

  it("tartan in two colours has the stripe widths it has through the ramp", () => {
    const two = make("tartan", { s: 1, a: 4 }, {}, false);
    const ramp = make("tartan", { s: 1, a: 4 }, {}, true);
    const edges = (f: GenField) => [...Array(f.w).keys()].filter((x) => x > 0 && f.vals![x * f.w + x] !== f.vals![(x - 1) * f.w + x - 1]);
    // Every stripe edge in two colours is an edge through the ramp too.
    expect(edges(two).every((x) => edges(ramp).includes(x))).toBe(true);
  });

  it("rings as a moiré with the middles together set no pixel, and go through the ramp as one cosine", () => {
    const two = make("rings", { s: 8, a: 2, b: 0 });
    expect(two.bits!.every((v) => v === 0)).toBe(true);
    const ramp = make("rings", { s: 8, a: 2, b: 0 }, {}, true);
    const x = 5;
    const y = 9;
    const k = Math.hypot(x + 0.5 - 32, y + 0.5 - 24);
    expect(ramp.vals![y * ramp.w + x]).toBeCloseTo(0.5 + 0.5 * Math.cos((2 * Math.PI * k) / 16), 12);
  });

  it("the grid floor at 0% horizon has no sky and its top row is the horizon line", () => {
    const f = make("floor", { s: 32, a: 0, b: 0 });
    expect(f.bits!.slice(0, f.w).every((v) => v === 1)).toBe(true);
  });

  it("star layers with two layers draw single pixels far and crosses of arm 1 near", () => {
    const f = make("layers", { s: 8, a: 2, b: 20, seed: 3 }, { pw: 64, ph: 64 }, true);
    const v = (x: number, y: number) => f.vals![((y + f.h) % f.h) * f.w + ((x + f.w) % f.w)];
    const neighbours = (x: number, y: number, value: number) => [v(x - 1, y), v(x + 1, y), v(x, y - 1), v(x, y + 1)].filter((n) => n === value).length;
    let far = 0;
    let near = 0;
    for (let y = 0; y < f.h; y++) {
      for (let x = 0; x < f.w; x++) {
        if (v(x, y) === 0.5) {
          far++;
          expect(neighbours(x, y, 0.5)).toBe(0);
        } else if (v(x, y) === 1) {
          near++;
          expect(neighbours(x, y, 1)).toBeGreaterThan(0);
        }
      }
    }
    expect([far > 0, near > 0]).toEqual([true, true]);
  });

  it("the carpet of order 6 is drawn with order 5", () => {
    const six = make("fractal", { s: 1, a: 1, b: 6 });
    const five = make("fractal", { s: 1, a: 1, b: 5 });
    expect([six.w, six.h]).toEqual([243, 243]);
    expect([...six.bits!]).toEqual([...five.bits!]);
  });
});

describe("scale and alignment", () => {
  it("defaults follow the pixel aspect and the ramp", () => {
    expect(defaultScale(generatorById("truchet"), 2, false)).toBe(8);
    expect(defaultScale(generatorById("maze"), 2, false)).toBe(1);
    expect(defaultScale(generatorById("cubes"), 1, true)).toBe(16);
    expect(generatorById("nothing").id).toBe("maze");
  });

  it("bricks aligned to 4 x 8 cells move to the nearest scale whose repeat fits; unaligned the scale stays", () => {
    const gen = generatorById("bricks");
    const params = { scale: 7, a: 2, b: 0 };
    // Length 2: the repeat is 2s x s; scale 8 fits 4 x 8 (16 x 8), 4 fits (8 x 4).
    expect(alignedScale(gen, params, [4, 8], 1, true)).toBe(8);
    expect(alignedScale(gen, params, [4, 8], 1, false)).toBe(7);
    expect(alignedScale(gen, params, null, 1, true)).toBe(7);
  });

  it("a stored scale wins; on charset cells the scale whose repeat is the cell", () => {
    const spec = style({ id: "tenprint", sets: { tenprint: { scale: 5 } } }).gen;
    expect(generatorParams(spec).scale).toBe(5);
    setCellPlan({ cell: [8, 8], limit: 2, free: 0, charset: true });
    expect(generatorParams({ ...spec, sets: {} }).scale).toBe(8);
  });
});

describe("keep to the cell", () => {
  it("with a limit of two a cell spanning three levels keeps two; a free colour in range is always kept", () => {
    const S = new Float64Array([0.2, 0.9, 1.1, 1.6, 2.4, 2.8]);
    const ramp = [0, 11, 12, 15];
    const kept = chooseCellLevels(S, 4, 2, ramp, 0);
    expect(kept.length).toBe(2);
    const withFree = chooseCellLevels(S, 4, 1, ramp, 1 << 11);
    expect(withFree).toContain(1);
    expect(withFree.length).toBe(2);
  });

  it("the fill keeps every 4 x 8 cell to its limit", () => {
    setPixelGeometry(1, 1, false, true, 2);
    setPictureSize(160, 200, [4, 8]);
    setCellPlan({ cell: [4, 8], limit: 3, free: 0, charset: false });
    const s = style({ id: "plasma", ramp: true, keep: true }, { ramp: [0, 11, 12, 15, 1], dither: "bayer4" });
    for (let cy = 0; cy < 200; cy += 8) {
      for (let cx = 0; cx < 160; cx += 4) {
        const colours = new Set<number>();
        for (let y = cy; y < cy + 8; y++) for (let x = cx; x < cx + 4; x++) colours.add(fillColorAt(s, [2, 1], x, y, 1, 0, null));
        expect(colours.size).toBeLessThanOrEqual(3);
      }
    }
  });
});

describe("the field in use", () => {
  it("repeats from the picture's top left corner and is built once a key", () => {
    const s = style({ id: "bricks" });
    const f = generatedField(s);
    expect(generatedField(s)).toBe(f);
    expect(generatedField({ ...s })).toBe(f);
    for (let y = 0; y < 20; y++) {
      for (let x = 0; x < 20; x++) expect(fillColorAt(s, [1, 1], x + f.w, y + f.h, 1, 0, null)).toBe(fillColorAt(s, [1, 1], x, y, 1, 0, null));
    }
  });

  it("paints primary where the field is set, secondary elsewhere, nothing with see-through; invert swaps", () => {
    const plain = style({ id: "tenprint" });
    const f = generatedField(plain) as GenField;
    const i = f.bits!.indexOf(1);
    const j = f.bits!.indexOf(0);
    const at = (st: FillStyle, k: number) => fillColorAt(st, [1, 1], k % f.w, Math.floor(k / f.w), 7, 2, null);
    expect([at(plain, i), at(plain, j)]).toEqual([7, 2]);
    expect(at(style({ id: "tenprint", clear: true }), j)).toBe(-1);
    expect([at(style({ id: "tenprint", invert: true }), i), at(style({ id: "tenprint", invert: true }), j)]).toEqual([2, 7]);
  });

  it("holds at most 48 fields and drops the oldest first", () => {
    const first = style({ id: "maze", seed: 1 });
    const f = generatedField(first);
    for (let seed = 2; seed <= 48; seed++) generatedField(style({ id: "maze", seed }));
    expect(generatedField(style({ id: "maze", seed: 1 }))).toBe(f);
    generatedField(style({ id: "maze", seed: 49 }));
    expect(generatedField(style({ id: "maze", seed: 1 }))).not.toBe(f);
    expect(fillGrid.ver).toBeGreaterThan(0);
  });
});
