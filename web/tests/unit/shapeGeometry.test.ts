import { describe, expect, it } from "vitest";
import { mirrorMaps, type Point } from "../../src/paint/geometry";
import { closeSide, evenSteps, formatSlopes, linePoints, outlinePoints, pixelLine, runInfo, sideLabel, snapEnd, snapSide } from "../../src/paint/pixelLine";
import {
  boxShapePixels,
  cornerRadii,
  curvePixels,
  curveThrough,
  IDENTITY_MAP,
  mappedCurve,
  polygonPixels,
  roundedBoxPixels,
  roundRadii,
  shapeMap,
  shownRadius,
  stepRadius,
} from "../../src/paint/shapeGeometry";

const MC: [number, number] = [2, 1];
const HI: [number, number] = [1, 1];

function collect(run: (plot: (x: number, y: number) => void) => void): Point[] {
  const out: Point[] = [];
  run((x, y) => out.push([x, y]));
  return out;
}

function sorted(points: Point[]): Point[] {
  return points.slice().sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

function art(points: Point[], w: number, h: number): string[] {
  const rows = Array.from({ length: h }, () => Array(w).fill("."));
  for (const [x, y] of points) rows[y][x] = "#";
  return rows.map((r) => r.join(""));
}

// Golden pixel sets of lines, curves and polygons, one table.
describe("golden pixel sets", () => {
  it.each<[string, () => Point[], Point[]]>([
    ["a line in even runs of 2", () => linePoints([0, 0], [5, 2]), [[0, 0], [1, 0], [2, 1], [3, 1], [4, 2], [5, 2]]],
    ["an uneven line", () => linePoints([0, 0], [4, 1]), [[0, 0], [1, 0], [2, 0], [3, 1], [4, 1]]],
    ["the same line from its other end", () => sorted(linePoints([4, 1], [0, 0])), [[0, 0], [1, 0], [2, 0], [3, 1], [4, 1]]],
    ["halves round toward the middle, the middle tie goes up", () => linePoints([0, 0], [6, 3]), [[0, 0], [1, 1], [2, 1], [3, 1], [4, 2], [5, 2], [6, 3]]],
    ["steep even runs", () => linePoints([0, 0], [1, 3]), [[0, 0], [0, 1], [1, 2], [1, 3]]],
    ["a single pixel", () => linePoints([3, 3], [3, 3]), [[3, 3]]],
    [
      "a curve bent through (5, 4): symmetric, one pixel thin",
      () => curvePixels(curveThrough([0, 0], null, [5, 4], [10, 0])),
      [[0, 0], [1, 1], [1, 2], [2, 3], [3, 3], [4, 4], [5, 4], [6, 4], [7, 3], [8, 3], [9, 2], [9, 1], [10, 0]],
    ],
    [
      "a filled triangle holds its outline",
      () => sorted(collect((v) => polygonPixels([[0, 0], [4, 0], [0, 4]], true, true, v))),
      sorted([[0, 0], [1, 0], [2, 0], [3, 0], [4, 0], [0, 1], [1, 1], [2, 1], [3, 1], [0, 2], [1, 2], [2, 2], [0, 3], [1, 3], [0, 4]]),
    ],
  ])("%s", (_, got, want) => {
    expect(got()).toEqual(want);
  });

  it("every uneven line is the same set from either end", () => {
    for (let x = -7; x <= 7; x++) {
      for (let y = -7; y <= 7; y++) {
        const a = sorted(linePoints([0, 0], [x, y]));
        const b = sorted(linePoints([x, y], [0, 0]));
        expect(b).toEqual(a);
        expect(a.length).toBe(Math.max(Math.abs(x), Math.abs(y)) + 1);
      }
    }
  });

  it("a crossed polygon fills by the even-odd rule", () => {
    // A five-pointed star drawn in one go: its points fill, the pentagon
    // in the middle (crossed twice) stays empty.
    const pts = collect((v) => polygonPixels([[10, 0], [16, 18], [0, 7], [20, 7], [4, 18]], true, true, v));
    expect(new Set(pts.map((p) => p.join())).size).toBe(pts.length);
    expect(pts).toContainEqual([10, 4]);
    expect(pts).toContainEqual([3, 8]);
    expect(pts).not.toContainEqual([10, 11]);
  });
});

describe("clean angles", () => {
  it("turns the seen slopes into format slopes", () => {
    expect(formatSlopes("clean", MC)).toEqual([[1, 0], [0, 1], [1, 2], [1, 1], [1, 4]]);
    expect(formatSlopes("fine", MC)).toEqual([[1, 0], [0, 1], [1, 2], [1, 1], [1, 4], [1, 6], [2, 1], [1, 8]]);
    expect(formatSlopes("clean", HI)).toEqual([[1, 0], [0, 1], [1, 1], [2, 1], [1, 2]]);
  });

  it("a snapped line never has uneven steps and is at least 2 steps long", () => {
    for (const px of [HI, MC]) {
      for (let x = -12; x <= 12; x++) {
        for (let y = -12; y <= 12; y++) {
          const e = snapEnd([0, 0], [x, y], px, "clean");
          if (e[0] === 0 || e[1] === 0) continue;
          const r = runInfo([0, 0], e);
          expect(r, `${x},${y} on ${px}`).not.toBeNull();
          expect(Math.max(Math.abs(e[0]), Math.abs(e[1])) + 1).toBeGreaterThanOrEqual(2 * r!.n);
        }
      }
    }
  });

  it("a diagonal shorter than 1.5 of its steps is passed over", () => {
    // 1:4 is nearest in angle but only 1.3 of its steps long: 1:3 in two.
    expect(snapEnd([0, 0], [1, 4], HI, "fine")).toEqual([1, 5]);
    expect(snapEnd([5, 5], [5, 5], HI, "clean")).toEqual([5, 5]);
    expect(snapEnd([0, 0], [1, 9], HI, "clean")).toEqual([0, 9]);
    expect(snapEnd([0, 0], [-7, 1], HI, "clean")).toEqual([-7, 0]);
  });

  it("on multicolor 45° snaps to runs of two lines and labels them 1:1", () => {
    const e = snapEnd([0, 0], [5, 9], MC, "45");
    expect(runInfo([0, 0], e)).toMatchObject({ n: 2, steep: true });
    expect(sideLabel([0, 0], e, MC)).toMatch(/ · 1:1$/);
    expect(sideLabel([0, 0], [5, 0], MC)).toBe("6 × 1 · level");
    expect(sideLabel([0, 0], [0, 3], MC)).toBe("1 × 4 · upright");
    expect(sideLabel([0, 0], [4, 1], HI)).toBe("5 × 2");
    expect(sideLabel([0, 0], [5, 2], HI)).toBe("6 × 3 · 2:1");
  });

  it("a second 2:1 side the same way starts past the corner, so no corner run has 3 or 1 pixels", () => {
    const first: [Point, Point] = [[0, 0], snapEnd([0, 0], [9, 4], HI, "clean")];
    expect(runInfo(...first)).toMatchObject({ n: 2, steep: false });
    const [s, e] = snapSide(first[0], first[1], [first[1][0] + 10, first[1][1] + 5], HI, "clean");
    expect(s).toEqual([first[1][0] + 1, first[1][1]]);
    const pts = outlinePoints([first[0], first[1], e], [first[0], first[0], s], null);
    const line: Point[] = [];
    for (let i = 0; i + 1 < pts.length; i++) pixelLine(pts[i], pts[i + 1], (x, y) => line.push([x, y]));
    const runs = new Map<number, number>();
    for (const p of new Set(line.map((p) => p.join())))
      runs.set(Number(p.split(",")[1]), (runs.get(Number(p.split(",")[1])) ?? 0) + 1);
    // Whole runs of 2: the corner row holds the last run of one side and
    // the first of the next.
    for (const n of runs.values()) expect(n % 2).toBe(0);
  });

  it("the closing side tries the moved ends first", () => {
    expect(evenSteps(3, 1)).toEqual({ n: 2, steep: false });
    // The last side runs on past its corner: the closing side starts one
    // pixel on; moving its end back too gives no even line, so it keeps it.
    expect(closeSide([0, 0], [5, 2], [13, 5], [16, 6])).toEqual([[6, 2], [13, 5]]);
    expect(closeSide([0, 0], [1, 7], [9, 1], [9, 9])).toEqual([[1, 7], [9, 1]]);
  });
});

describe("curves", () => {
  it("a bend through (5, 4) has that pixel, exact ends and no L corners", () => {
    const path = curvePixels(curveThrough([0, 0], null, [5, 4], [10, 0]));
    expect(path[0]).toEqual([0, 0]);
    expect(path[path.length - 1]).toEqual([10, 0]);
    expect(path).toContainEqual([5, 4]);
    for (let i = 1; i < path.length; i++) {
      expect(Math.max(Math.abs(path[i][0] - path[i - 1][0]), Math.abs(path[i][1] - path[i - 1][1]))).toBe(1);
      if (i + 1 < path.length) {
        const touch = Math.abs(path[i + 1][0] - path[i - 1][0]) <= 1 && Math.abs(path[i + 1][1] - path[i - 1][1]) <= 1;
        expect(touch).toBe(false);
      }
    }
  });

  it("a cubic passes through its fixed bend and the pointer", () => {
    const ctrl = curveThrough([0, 0], [10, 8], [20, -8], [30, 0]);
    const path = curvePixels(ctrl);
    expect(path).toContainEqual([10, 8]);
    expect(path).toContainEqual([20, -8]);
  });

  it("a curve under a quarter turn lands on the turned ends", () => {
    const m = shapeMap(mirrorMaps("r4", 40, 40)[0]);
    const path = mappedCurve(curveThrough([2, 2], null, [8, 6], [14, 2]), m);
    expect(path[0]).toEqual(m.pt([2, 2]));
    expect(path[path.length - 1]).toEqual(m.pt([14, 2]));
  });
});

describe("rounded boxes", () => {
  it("on multicolor pixels the radius moves in steps of two", () => {
    const list = cornerRadii(MC);
    expect(list.slice(0, 4)).toEqual([0, 2, 4, 6]);
    expect(stepRadius(4, 5, MC)).toBe(6);
    expect(stepRadius(4, 3, MC)).toBe(2);
    expect(shownRadius(5, MC)).toBe(4);
    expect(stepRadius(0, -1, MC)).toBe(0);
    expect(stepRadius(0, 5, MC)).toBe(4);
    // On square pixels radius 2 draws the corners of radius 1.
    expect(cornerRadii(HI).slice(0, 3)).toEqual([0, 1, 3]);
  });

  it("a box narrower than twice the radius gets round ends; one pixel wide is a column", () => {
    const [rx, ry] = roundRadii(6, 20, 8, HI);
    expect([rx, ry]).toEqual([3, 3]);
    const rows = art(collect((v) => roundedBoxPixels([0, 0], [5, 19], rx, ry, true, v)), 6, 20);
    expect(rows[0]).toBe("..##..");
    expect(rows[10]).toBe("######");
    const col = collect((v) => roundedBoxPixels([0, 0], [0, 9], ...roundRadii(1, 10, 4, HI), true, v));
    expect(col.length).toBe(10);
  });

  it("a rounded outline is one pixel thin and touches diagonally", () => {
    const pts = collect((v) => boxShapePixels("rrect", [0, 0], [11, 11], 4, HI, IDENTITY_MAP, v));
    const rows = art(pts, 12, 12);
    expect(rows[0]).toBe("...######...");
    expect(rows[1]).toBe("..#......#..");
    expect(rows[2]).toBe(".#........#.");
  });

  it("under r8 a rectangle's turned copy is the polygon of its turned corners", () => {
    const m = shapeMap(mirrorMaps("r8", 64, 64)[0]);
    expect(m.boxy).toBe(false);
    const pts = collect((v) => boxShapePixels("rect", [20, 20], [30, 26], 0, HI, m, v));
    for (const c of [m.pt([20, 20]), m.pt([30, 20]), m.pt([30, 26]), m.pt([20, 26])]) expect(pts).toContainEqual(c);
    const disc = collect((v) => boxShapePixels("disc", [20, 20], [30, 26], 0, HI, m, v));
    const centre = m.pt([25, 23]);
    expect(disc).toContainEqual(centre);
  });
});
