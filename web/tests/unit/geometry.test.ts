import { describe, expect, it } from "vitest";
import { footprint, PixelPerfect } from "../../src/paint/brush";
import {
  boundsOf,
  boxOf,
  ellipsePixels,
  linePixels,
  mappedPixels,
  mirrorMaps,
  oddNear,
  rectPixels,
  regionPixels,
  snapCentre,
  squareLock,
  type Point,
} from "../../src/paint/geometry";

function collect(run: (plot: (x: number, y: number) => void) => void): Point[] {
  const out: Point[] = [];
  run((x, y) => out.push([x, y]));
  return out;
}

// Renders a pixel list as rows of "#" and "." over its box from (0, 0).
function art(points: Point[], w: number, h: number): string[] {
  const rows = Array.from({ length: h }, () => Array(w).fill("."));
  for (const [x, y] of points) rows[y][x] = "#";
  return rows.map((r) => r.join(""));
}

describe("lines", () => {
  it.each<[string, [number, number, number, number], Point[]]>([
    ["a shallow line, both ends included", [0, 0, 3, 1], [[0, 0], [1, 0], [2, 1], [3, 1]]],
    ["a pixel to itself, once", [4, 5, 4, 5], [[4, 5]]],
    ["backwards and steep", [2, 3, 1, 0], [[2, 3], [2, 2], [1, 1], [1, 0]]],
    ["a diagonal steps both at once", [0, 0, 2, -2], [[0, 0], [1, -1], [2, -2]]],
  ])("%s", (_, [x0, y0, x1, y1], want) => {
    expect(collect((p) => linePixels(x0, y0, x1, y1, p))).toEqual(want);
  });
});

describe("boxes, rectangles and ellipses", () => {
  it("orders the box's corners", () => {
    expect(boxOf([5, 1], [2, 7])).toEqual([2, 1, 5, 7]);
  });

  it("draws a rectangle filled and as its edges", () => {
    expect(art(collect((p) => rectPixels([3, 2], [0, 0], false, p)), 4, 3)).toEqual(["####", "#..#", "####"]);
    expect(collect((p) => rectPixels([0, 0], [3, 2], true, p))).toHaveLength(12);
  });

  it.each<[string, Point, Point, boolean, string[]]>([
    ["a 1 × 1 box is its pixel", [0, 0], [0, 0], false, ["#"]],
    ["a 2 × 2 box is all four", [1, 1], [0, 0], true, ["##", "##"]],
    ["a filled 5 × 5 loses its corners", [0, 0], [4, 4], true, [".###.", "#####", "#####", "#####", ".###."]],
    ["its outline keeps the pixels next to the outside", [0, 0], [4, 4], false, [".###.", "#...#", "#...#", "#...#", ".###."]],
    ["a wide 7 × 3", [0, 0], [6, 2], true, [".#####.", "#######", ".#####."]],
  ])("%s", (_, a, b, filled, want) => {
    expect(art(collect((p) => ellipsePixels(a, b, filled, p)), want[0].length, want.length)).toEqual(want);
  });
});

describe("the square lock", () => {
  it.each<[Point, Point, Point, Point]>([
    [[0, 0], [10, 3], [2, 1], [10, 20]],
    [[0, 0], [-4, 9], [1, 1], [-9, 9]],
    [[5, 5], [5, 2], [1, 1], [8, 2]],
    [[0, 0], [3, 0], [2, 1], [3, 6]],
  ])("from %j to %j with ratio %j ends at %j", (start, end, ratio, want) => {
    expect(squareLock(start, end, ratio)).toEqual(want);
  });
});

describe("regions and bounds", () => {
  // 5 × 3: a band of 1 that the mask cuts at column 3.
  const pic = { w: 5, h: 3, shown: [1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1] };
  const sorted = (a: number[]) => [...a].sort((p, q) => p - q);

  it("picks every pixel, a colour everywhere, or the connected area", () => {
    expect(regionPixels(pic, 0, 0, "all")).toHaveLength(15);
    expect(sorted(regionPixels(pic, 0, 0, "color"))).toEqual([0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14]);
    expect(sorted(regionPixels(pic, 0, 2, "contig"))).toEqual([0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14]);
    expect(sorted(regionPixels(pic, 1, 1, "contig"))).toEqual([5, 6, 7, 8]);
  });

  it("stops the flood at the mask's edge where the colour goes on", () => {
    const mask = Uint8Array.from([1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0]);
    expect(sorted(regionPixels(pic, 0, 0, "contig", mask))).toEqual([0, 1, 2]);
    expect(sorted(regionPixels(pic, 0, 0, "color", mask))).toEqual([0, 1, 2, 10, 11, 12]);
  });

  it("bounds a pixel list, and nothing for none", () => {
    expect(boundsOf(5, [7, 13, 1])).toEqual([1, 0, 3, 2]);
    expect(boundsOf(5, [])).toBeNull();
  });
});

describe("mirror maps", () => {
  it("counts the maps of each mode", () => {
    expect(["none", "h", "v", "hv", "r4", "r8", "?"].map((m) => mirrorMaps(m, 10, 10).length)).toEqual([0, 1, 1, 3, 3, 7, 0]);
  });

  it("samples wide pixels more for the 45° turns than the quarter turns", () => {
    expect(mirrorMaps("r8", 160, 200, undefined, [2, 1]).map((m) => m.samples)).toEqual([
      [4, 2], [2, 1], [4, 2], [2, 1], [4, 2], [2, 1], [4, 2],
    ]);
  });

  it.each<[string, string, number, number, Point, Point[]]>([
    ["h", "mirrors across", 320, 200, [0, 0], [[0, 0], [319, 0]]],
    ["v", "mirrors down", 320, 200, [3, 199], [[3, 199], [3, 0]]],
    ["hv", "gives four", 10, 10, [1, 2], [[1, 2], [8, 2], [1, 7], [8, 7]]],
    ["r4", "turns by quarters", 10, 10, [0, 0], [[0, 0], [9, 0], [9, 9], [0, 9]]],
    ["h", "gives a pixel on the axis once", 9, 9, [4, 4], [[4, 4]]],
  ])("%s %s", (mode, _, w, h, [x, y], want) => {
    expect(mappedPixels(mirrorMaps(mode, w, h), x, y)).toEqual(want);
  });

  it("turns wide pixels as they look on the screen", () => {
    // A quarter turn of a wide pixel right of the centre lands on the two
    // lines below it on the screen.
    const maps = mirrorMaps("r4", 160, 200, [80, 100], [2, 1]);
    expect(mappedPixels([maps[0]], 80, 100)).toEqual([[80, 100], [79, 100], [79, 101]]);
  });

  it("inverts each rotation", () => {
    for (const m of mirrorMaps("r8", 160, 200, [80, 100], [2, 1])) {
      const [x, y] = m.inv(...m.fwd(33.25, 71.5));
      expect(x).toBeCloseTo(33.25, 9);
      expect(y).toBeCloseTo(71.5, 9);
    }
  });
});

describe("snapping the centre", () => {
  it.each<[[number, number], Point]>([
    [[2.2, 3.9], [2, 4]],
    [[2.45, 3.5], [2.5, 3.5]],
    [[2.25, 2.25], [2, 2]],
    [[-3, 12], [0, 10]],
  ])("%j snaps to %j", ([x, y], want) => {
    expect(snapCentre(x, y, 10, 10)).toEqual(want);
  });

  it.each([
    [8, 320, 9],
    [400, 320, 319],
    [-5, 320, 1],
    [6, 7, 5],
  ])("oddNear(%d, %d) = %d", (v, w, want) => {
    expect(oddNear(v, w)).toBe(want);
  });
});

describe("the brush", () => {
  it.each<[string, number, number, boolean, Point, string[]]>([
    ["size 1 is the pixel", 1, 2, false, [0, 0], ["#"]],
    ["size 2 covers the pixel, its right and below", 2, 1, false, [0, 0], ["##", "##"]],
    ["a round 3 is a plus", 3, 1, true, [1, 1], [".#.", "###", ".#."]],
    ["a round 5", 5, 1, true, [2, 2], [".###.", "#####", "#####", "#####", ".###."]],
  ])("%s", (_, size, ratio, round, [x, y], want) => {
    expect(art(collect((p) => footprint(x, y, size, ratio, round, p)), want[0].length, want.length)).toEqual(want);
  });

  it("covers twice the lines on wide pixels", () => {
    const pts = collect((p) => footprint(10, 10, 4, 2, false, p));
    expect(pts).toHaveLength(32);
    expect(boxOf(pts[0], pts[31])).toEqual([9, 7, 12, 14]);
  });
});

describe("the pixel-perfect filter", () => {
  const run = (path: Point[]) => {
    const out: Point[] = [];
    const f = new PixelPerfect((x, y) => out.push([x, y]));
    for (const [x, y] of path) f.push(x, y);
    f.flush();
    return out;
  };

  it.each<[string, Point[], Point[]]>([
    ["a staircase loses its corners", [[0, 0], [1, 0], [1, 1], [2, 1], [2, 2]], [[0, 0], [1, 1], [2, 2]]],
    ["a straight line stays", [[0, 0], [1, 0], [2, 0], [3, 0]], [[0, 0], [1, 0], [2, 0], [3, 0]]],
    ["a repeat of the tip is ignored", [[0, 0], [0, 0], [1, 1], [1, 1]], [[0, 0], [1, 1]]],
    ["a right-angle turn loses only its corner", [[0, 0], [1, 0], [2, 0], [2, 1], [2, 2]], [[0, 0], [1, 0], [2, 1], [2, 2]]],
  ])("%s", (_, path, want) => {
    expect(run(path)).toEqual(want);
  });
});
