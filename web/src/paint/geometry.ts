// Pixel geometry shared by the painting and selection tools: lines, boxes,
// rectangles and ellipses in picture pixels, the square lock of a drag, the
// region of one colour, and the mirror and rotation maps that repeat a
// stroke about a centre. Screen shape enters only through the pixel-shape
// ratio [across, down].

export type Plot = (x: number, y: number) => void;
export type Point = [number, number];
export type Box = [number, number, number, number];

// Every pixel of the line, both ends included, by integer Bresenham: both
// coordinates step together when both error tests hold.
export function linePixels(x0: number, y0: number, x1: number, y1: number, plot: Plot): void {
  const dx = Math.abs(x1 - x0);
  const dy = Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1;
  const sy = y0 < y1 ? 1 : -1;
  let err = dx - dy;
  let x = x0;
  let y = y0;
  for (;;) {
    plot(x, y);
    if (x === x1 && y === y1) return;
    const e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

export function boxOf(a: Point, b: Point): Box {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

export function rectPixels(a: Point, b: Point, filled: boolean, plot: Plot): void {
  const [x0, y0, x1, y1] = boxOf(a, b);
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      if (filled || y === y0 || y === y1 || x === x0 || x === x1) plot(x, y);
    }
  }
}

// The ellipse inscribed in the box, tested at pixel centres; its outline is
// the inside pixels with a 4-neighbour outside.
export function ellipsePixels(a: Point, b: Point, filled: boolean, plot: Plot): void {
  const [x0, y0, x1, y1] = boxOf(a, b);
  const cx = (x0 + x1 + 1) / 2;
  const cy = (y0 + y1 + 1) / 2;
  const rx = (x1 - x0 + 1) / 2;
  const ry = (y1 - y0 + 1) / 2;
  const inside = (x: number, y: number): boolean => {
    const u = (x + 0.5 - cx) / rx;
    const v = (y + 0.5 - cy) / ry;
    return u * u + v * v <= 1;
  };
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      if (!inside(x, y)) continue;
      if (filled || !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1)) plot(x, y);
    }
  }
}

// The end moved so that the box is square on the screen; a zero offset
// counts as positive.
export function squareLock(start: Point, end: Point, ratio: Point): Point {
  const [rx, ry] = ratio;
  const o = (end[0] - start[0]) * rx;
  const r = (end[1] - start[1]) * ry;
  const c = Math.max(Math.abs(o), Math.abs(r));
  const so = o < 0 ? -1 : 1;
  const sr = r < 0 ? -1 : 1;
  return [start[0] + Math.round((so * c) / rx), start[1] + Math.round((sr * c) / ry)];
}

export interface ShownPicture {
  w: number;
  h: number;
  shown: ArrayLike<number>;
}

// The pixels of a region as indices: every pixel ("all"), every pixel of the
// clicked colour ("color"), or the 4-connected area of that colour. A mask
// limits all three, and the flood never crosses a pixel outside it.
export function regionPixels(pic: ShownPicture, x: number, y: number, mode: string, mask: ArrayLike<number> | null = null): number[] {
  const { w, h, shown } = pic;
  const n = w * h;
  const ok = (i: number): boolean => !mask || mask[i] === 1;
  const out: number[] = [];
  if (mode === "all") {
    for (let i = 0; i < n; i++) if (ok(i)) out.push(i);
    return out;
  }
  if (x < 0 || y < 0 || x >= w || y >= h) return out;
  const start = y * w + x;
  const c = shown[start];
  if (mode === "color") {
    for (let i = 0; i < n; i++) if (shown[i] === c && ok(i)) out.push(i);
    return out;
  }
  if (!ok(start)) return out;
  const seen = new Uint8Array(n);
  const stack = [start];
  seen[start] = 1;
  while (stack.length) {
    const i = stack.pop()!;
    out.push(i);
    const px = i % w;
    const visit = (j: number): void => {
      if (!seen[j] && shown[j] === c && ok(j)) {
        seen[j] = 1;
        stack.push(j);
      }
    };
    if (px > 0) visit(i - 1);
    if (px < w - 1) visit(i + 1);
    if (i >= w) visit(i - w);
    if (i < n - w) visit(i + w);
  }
  return out;
}

export function boundsOf(width: number, pixels: ArrayLike<number>): Box | null {
  if (pixels.length === 0) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let k = 0; k < pixels.length; k++) {
    const x = pixels[k] % width;
    const y = (pixels[k] - x) / width;
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  return [x0, y0, x1, y1];
}

export type MapFn = (x: number, y: number) => Point;

export interface MirrorMap {
  fwd: MapFn;
  inv: MapFn;
  flip?: true;
  samples?: Point;
}

function mirror(fn: MapFn): MirrorMap {
  return { fwd: fn, inv: fn, flip: true };
}

// Quarter turns use exact sines and cosines so that they land on pixels.
const QUARTER: readonly Point[] = [
  [1, 0],
  [0, 1],
  [-1, 0],
  [0, -1],
];

function rotation(k: number, n: number, c: Point, shape: Point): MirrorMap {
  const [cx, cy] = c;
  const [across, down] = shape;
  const quarter = (k * 4) % n === 0;
  const [cos, sin] = quarter ? QUARTER[(k * 4) / n] : [Math.cos((2 * Math.PI * k) / n), Math.sin((2 * Math.PI * k) / n)];
  const turn = (s: number): MapFn => (x, y) => {
    const A = (x - cx) * across;
    const B = (y - cy) * down;
    return [cx + (A * cos - B * s * sin) / across, cy + (A * s * sin + B * cos) / down];
  };
  const m = Math.min(across, down);
  const f = quarter ? 1 : 2;
  return { fwd: turn(1), inv: turn(-1), samples: [Math.ceil(across / m) * f, Math.ceil(down / m) * f] };
}

export function mirrorMaps(mode: string, width: number, height: number, centre: Point = [width / 2, height / 2], shape: Point = [1, 1]): MirrorMap[] {
  const [cx, cy] = centre;
  const h = mirror((x, y) => [2 * cx - x, y]);
  const v = mirror((x, y) => [x, 2 * cy - y]);
  switch (mode) {
    case "h":
      return [h];
    case "v":
      return [v];
    case "hv":
      return [h, v, mirror((x, y) => [2 * cx - x, 2 * cy - y])];
    case "r4":
      return [1, 2, 3].map((k) => rotation(k, 4, centre, shape));
    case "r8":
      return [1, 2, 3, 4, 5, 6, 7].map((k) => rotation(k, 8, centre, shape));
    default:
      return [];
  }
}

// The pixel first, then its images under every map, each pixel once. A
// rotation samples the pixel at several points so that a turned pixel on
// wide pixels covers every pixel it falls on.
export function mappedPixels(maps: readonly MirrorMap[], x: number, y: number): Point[] {
  const out: Point[] = [[x, y]];
  const seen = new Set<number>([key(x, y)]);
  const add = (p: Point): void => {
    const px = Math.floor(p[0]);
    const py = Math.floor(p[1]);
    const k = key(px, py);
    if (seen.has(k)) return;
    seen.add(k);
    out.push([px, py]);
  };
  for (const m of maps) {
    if (!m.samples) {
      add(m.fwd(x + 0.5, y + 0.5));
      continue;
    }
    const [sx, sy] = m.samples;
    for (let j = 0; j < sy; j++) for (let i = 0; i < sx; i++) add(m.fwd(x + (i + 0.5) / sx, y + (j + 0.5) / sy));
  }
  return out;
}

// A key for a pixel that may lie outside the picture.
function key(x: number, y: number): number {
  return (y + 65536) * 262144 + (x + 65536);
}

// The nearer of the nearest grid corner and the centre of the pixel under
// the point (the corner on a tie), clamped to the picture.
export function snapCentre(x: number, y: number, width: number, height: number): Point {
  const corner: Point = [Math.round(x), Math.round(y)];
  const mid: Point = [Math.floor(x) + 0.5, Math.floor(y) + 0.5];
  const d = (p: Point): number => (p[0] - x) ** 2 + (p[1] - y) ** 2;
  const p = d(mid) < d(corner) ? mid : corner;
  return [Math.min(width, Math.max(0, p[0])), Math.min(height, Math.max(0, p[1]))];
}

// The odd number nearest to v, kept between 1 and the largest odd number
// below the width.
export function oddNear(v: number, width: number): number {
  const odd = 2 * Math.round((v - 1) / 2) + 1;
  const top = width % 2 === 0 ? width - 1 : width - 2;
  return Math.max(1, Math.min(top, odd));
}
