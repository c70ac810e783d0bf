// The pixels of the Shapes tool's shapes: curves through points (sampled,
// joined and thinned to a one-pixel path), scanline polygons, rounded boxes
// with the radius steps their control moves by, and every shape repeated
// through the mirror maps, turned copies included.

import { boxOf, ellipsePixels, rectPixels, type MirrorMap, type Plot, type Point } from "./geometry";
import { pixelLine, type PixelShape } from "./pixelLine";

export type Vec = [number, number];

// ---- Curves ----

// The control points of the curve from a to b through the pointer (a
// quadratic whose middle is the pointer), or through a fixed bend and the
// pointer (a cubic with centripetal parameters).
export function curveThrough(a: Point, bend: Vec | null, pointer: Vec, b: Point): Vec[] {
  if (!bend) return [a, [2 * pointer[0] - (a[0] + b[0]) / 2, 2 * pointer[1] - (a[1] + b[1]) / 2], b];
  const ax = b[0] - a[0];
  const ay = b[1] - a[1];
  const proj = (p: Vec): number => (p[0] - a[0]) * ax + (p[1] - a[1]) * ay;
  const [f, s] = proj(bend) > proj(pointer) ? [pointer, bend] : [bend, pointer];
  const c = Math.sqrt(Math.hypot(f[0] - a[0], f[1] - a[1]));
  const u = Math.sqrt(Math.hypot(s[0] - f[0], s[1] - f[1]));
  const h = Math.sqrt(Math.hypot(b[0] - s[0], b[1] - s[1]));
  const sum = c + u + h;
  const [t1, t2] = c === 0 || u === 0 || h === 0 ? [1 / 3, 2 / 3] : [c / sum, (c + u) / sum];
  // B(t) = (1-t)³a + 3(1-t)²t P1 + 3(1-t)t² P2 + t³b at t1 and t2.
  const A1 = 3 * (1 - t1) ** 2 * t1;
  const B1 = 3 * (1 - t1) * t1 ** 2;
  const A2 = 3 * (1 - t2) ** 2 * t2;
  const B2 = 3 * (1 - t2) * t2 ** 2;
  const det = A1 * B2 - A2 * B1;
  const p1: Vec = [0, 0];
  const p2: Vec = [0, 0];
  for (let k = 0; k < 2; k++) {
    const r1 = f[k] - (1 - t1) ** 3 * a[k] - t1 ** 3 * b[k];
    const r2 = s[k] - (1 - t2) ** 3 * a[k] - t2 ** 3 * b[k];
    p1[k] = (r1 * B2 - r2 * B1) / det;
    p2[k] = (A1 * r2 - A2 * r1) / det;
  }
  return [a, p1, p2, b];
}

function bezier(ctrl: readonly Vec[], t: number): Vec {
  const m = 1 - t;
  if (ctrl.length === 3) {
    const [a, b, c] = ctrl;
    return [m * m * a[0] + 2 * m * t * b[0] + t * t * c[0], m * m * a[1] + 2 * m * t * b[1] + t * t * c[1]];
  }
  const [a, b, c, d] = ctrl;
  const w0 = m * m * m;
  const w1 = 3 * m * m * t;
  const w2 = 3 * m * t * t;
  const w3 = t * t * t;
  return [w0 * a[0] + w1 * b[0] + w2 * c[0] + w3 * d[0], w0 * a[1] + w1 * b[1] + w2 * c[1] + w3 * d[1]];
}

// A coordinate to its pixel; exactly halfway goes toward the chord's middle.
function roundToward(v: number, mid: number): number {
  const f = Math.floor(v);
  if (v - f !== 0.5) return Math.floor(v + 0.5);
  return v < mid ? f + 1 : v > mid ? f : f + 1;
}

function touch(ax: number, ay: number, bx: number, by: number): boolean {
  return Math.abs(ax - bx) <= 1 && Math.abs(ay - by) <= 1;
}

// The pixel path of a quadratic (3 points) or cubic (4 points) curve: the
// samples rounded to pixels, gaps joined by pixel lines, then thinned so
// that each pixel touches the next and none is redundant, keeping those
// nearest the true curve. The ends are the first and last control points.
export function curvePixels(ctrl: readonly Vec[]): Point[] {
  const first = ctrl[0];
  const last = ctrl[ctrl.length - 1];
  let L = 0;
  for (let i = 1; i < ctrl.length; i++) L += Math.hypot(ctrl[i][0] - ctrl[i - 1][0], ctrl[i][1] - ctrl[i - 1][1]);
  const count = Math.max(2, Math.ceil(2 * L));
  const midX = (first[0] + last[0]) / 2;
  const midY = (first[1] + last[1]) / 2;
  const xs: number[] = [first[0]];
  const ys: number[] = [first[1]];
  const ws: number[] = [0];
  const add = (x: number, y: number, w: number): void => {
    const n = xs.length - 1;
    const px = xs[n];
    const py = ys[n];
    if (px === x && py === y) {
      if (w < ws[n]) ws[n] = w;
      return;
    }
    if (!touch(px, py, x, y)) {
      pixelLine([px, py], [x, y], (jx, jy) => {
        if ((jx === px && jy === py) || (jx === x && jy === y)) return;
        xs.push(jx);
        ys.push(jy);
        ws.push(1);
      });
    }
    xs.push(x);
    ys.push(y);
    ws.push(w);
  };
  for (let i = 1; i < count; i++) {
    const [sx, sy] = bezier(ctrl, i / count);
    const x = roundToward(sx, midX);
    const y = roundToward(sy, midY);
    add(x, y, Math.round(Math.hypot(sx - x, sy - y) * 1e9) / 1e9);
  }
  add(last[0], last[1], 0);
  return thin(xs, ys, ws);
}

// Removes, round by round, the inner pixels whose two neighbours touch,
// heaviest first; a removal that leaves two equal pixels side by side also
// drops one of them. Works on a linked list so a long curve stays cheap.
export function thin(xs: number[], ys: number[], ws: number[]): Point[] {
  const n = xs.length;
  const prev = new Int32Array(n);
  const next = new Int32Array(n);
  const alive = new Uint8Array(n).fill(1);
  for (let i = 0; i < n; i++) {
    prev[i] = i - 1;
    next[i] = i + 1 < n ? i + 1 : -1;
  }
  const lastIdx = n - 1;
  const removable = (i: number): boolean => {
    const a = prev[i];
    const b = next[i];
    return a >= 0 && b >= 0 && touch(xs[a], ys[a], xs[b], ys[b]);
  };
  const unlink = (i: number): void => {
    const a = prev[i];
    const b = next[i];
    if (a >= 0) next[a] = b;
    if (b >= 0) prev[b] = a;
    alive[i] = 0;
  };
  const order: number[] = [];
  for (;;) {
    order.length = 0;
    for (let i = next[0]; i >= 0 && i !== lastIdx; i = next[i]) if (removable(i)) order.push(i);
    if (!order.length) break;
    order.sort((a, b) => ws[b] - ws[a] || a - b);
    let removed = false;
    for (const i of order) {
      if (!alive[i] || !removable(i)) continue;
      const a = prev[i];
      const b = next[i];
      unlink(i);
      removed = true;
      if (xs[a] === xs[b] && ys[a] === ys[b]) {
        if (b !== lastIdx) unlink(b);
        else if (a !== 0) unlink(a);
      }
    }
    if (!removed) break;
  }
  const out: Point[] = [];
  for (let i = 0; i >= 0; i = next[i]) out.push([xs[i], ys[i]]);
  return out;
}

// ---- Polygons ----

// The outline through the corners (closed when asked and more than two),
// and for a filled one every pixel between the crossings of each row by
// the even-odd rule. Each pixel is visited once.
export function polygonPixels(corners: readonly Point[], closed: boolean, filled: boolean, visit: Plot): void {
  if (!corners.length) return;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of corners) {
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
  }
  const bw = x1 - x0 + 1;
  const seen = new Uint8Array(bw * (y1 - y0 + 1));
  const once = (x: number, y: number): void => {
    const k = (y - y0) * bw + (x - x0);
    if (seen[k]) return;
    seen[k] = 1;
    visit(x, y);
  };
  if (corners.length === 1) return once(corners[0][0], corners[0][1]);
  const n = corners.length;
  const close = closed && n > 2;
  for (let i = 0; i + 1 < n; i++) pixelLine(corners[i], corners[i + 1], once);
  if (close) pixelLine(corners[n - 1], corners[0], once);
  if (!filled || !close) return;
  const xsAt: number[] = [];
  for (let y = y0; y <= y1; y++) {
    xsAt.length = 0;
    for (let i = 0; i < n; i++) {
      const [ax, ay] = corners[i];
      const [bx, by] = corners[(i + 1) % n];
      if (ay <= y === by <= y) continue;
      xsAt.push(ax + ((y - ay) * (bx - ax)) / (by - ay));
    }
    xsAt.sort((a, b) => a - b);
    for (let k = 0; k + 1 < xsAt.length; k += 2) {
      const to = Math.floor(xsAt[k + 1]);
      for (let x = Math.ceil(xsAt[k]); x <= to; x++) once(x, y);
    }
  }
}

// ---- Rounded boxes ----

// The corner radii in pixels across and lines down of a box w pixels wide
// and h lines tall, for a radius as seen in lines: on wide pixels a whole
// number of pixels across.
export function roundRadii(w: number, h: number, radius: number, px: PixelShape): [number, number] {
  const c = px[0] / px[1];
  const u = Math.max(0, Math.min(radius, (w * c) / 2, h / 2));
  if (c <= 1) return [u / c, u];
  const k = Math.min(Math.floor(u / c), (w - 1) / 2);
  return [k, Math.min(k * c, h / 2)];
}

type Inside = (x: number, y: number) => boolean;

// A box's own inside test for rounded corners, and whether a pixel lies in
// a corner zone.
function roundedTests(b: [number, number, number, number], rx0: number, ry0: number): { inside: Inside; zone: (x: number, y: number) => boolean } {
  const [x0, y0, x1, y1] = b;
  let rx = Math.min(rx0, (x1 - x0 + 1) / 2);
  let ry = Math.min(ry0, (y1 - y0 + 1) / 2);
  if (rx < 0.5 || ry < 0.5) rx = ry = 0;
  const zone = (x: number, y: number): boolean => Math.min(x - x0, x1 - x) < rx && Math.min(y - y0, y1 - y) < ry;
  const inside = (x: number, y: number): boolean => {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const hx = Math.min(x - x0, x1 - x);
    const hy = Math.min(y - y0, y1 - y);
    if (!(hx < rx && hy < ry)) return true;
    const a = rx - hx;
    const bb = ry - hy;
    return (a * a) / (rx * rx + rx) + (bb * bb) / (ry * ry + ry) < 1;
  };
  return { inside, zone };
}

// Outline and fill from an inside test over a box of pixels: edge pixels
// are inside with a 4-neighbour outside; a corner step (an edge pixel with
// exactly two edge neighbours, one beside and one above or below) is left
// out, so curved edges are one pixel thin.
export function insideTestPixels(bounds: [number, number, number, number], inside: Inside, filled: boolean, zone: ((x: number, y: number) => boolean) | null, visit: Plot): void {
  const [x0, y0, x1, y1] = bounds;
  const w = x1 - x0 + 3;
  const h = y1 - y0 + 3;
  // Inside and edge flags over the bounds widened by one all round.
  const ins = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) ins[y * w + x] = inside(x0 - 1 + x, y0 - 1 + y) ? 1 : 0;
  const edge = new Uint8Array(w * h);
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x;
      if (ins[i] && (!ins[i - 1] || !ins[i + 1] || !ins[i - w] || !ins[i + w])) edge[i] = 1;
    }
  }
  const at = (i: number): number => (i >= 0 && i < edge.length ? edge[i] : 0);
  for (let y = 1; y < h - 1; y++) {
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x;
      if (!ins[i]) continue;
      let step = false;
      if (edge[i] && (!zone || zone(x0 - 1 + x, y0 - 1 + y))) {
        const side = at(i - 1) + at(i + 1);
        const vert = at(i - w) + at(i + w);
        const diag = at(i - w - 1) + at(i - w + 1) + at(i + w - 1) + at(i + w + 1);
        step = side === 1 && vert === 1 && diag === 0;
      }
      if (step) continue;
      if (filled || edge[i]) visit(x0 - 1 + x, y0 - 1 + y);
    }
  }
}

export function roundedBoxPixels(a: Point, b: Point, rx: number, ry: number, filled: boolean, visit: Plot): void {
  const box = boxOf(a, b);
  const t = roundedTests(box, rx, ry);
  insideTestPixels(box, t.inside, filled, t.zone, visit);
}

// The radii at which a rounded box's corners change, for a pixel shape:
// the profile of a test box's top rows is compared with the radius before.
const radiiCache = new Map<string, number[]>();

export function cornerRadii(px: PixelShape): number[] {
  const key = `${px[0]}|${px[1]}`;
  const known = radiiCache.get(key);
  if (known) return known;
  const out: number[] = [];
  let before = "";
  for (let r = 0; r <= 64; r++) {
    const H = 2 * r + 4;
    const W = Math.ceil((H * px[1]) / px[0]);
    const [rx, ry] = roundRadii(W, H, r, px);
    const left = new Array<number>(r + 2).fill(W);
    roundedBoxPixels([0, 0], [W - 1, H - 1], rx, ry, true, (x, y) => {
      if (y < r + 2 && x < left[y]) left[y] = x;
    });
    // Rows below the corner start at the left edge: the profile is what
    // lies above them, so a taller test box alone changes nothing.
    while (left.length && left[left.length - 1] === 0) left.pop();
    const profile = left.join(",");
    if (r === 0 || profile !== before) out.push(r);
    before = profile;
  }
  radiiCache.set(key, out);
  return out;
}

// The radius the control shows for a stored one: the largest listed one
// not above it.
export function shownRadius(stored: number, px: PixelShape): number {
  const list = cornerRadii(px);
  let best = list[0];
  for (const r of list) if (r <= stored) best = r;
  return best;
}

// A step up or down goes to the next listed radius (a step past either end
// keeps the current one); a typed value to the nearest listed one, the
// smaller on a tie.
export function stepRadius(current: number, wanted: number, px: PixelShape): number {
  const list = cornerRadii(px);
  const shown = shownRadius(current, px);
  const at = list.indexOf(shown);
  if (wanted === shown + 1) return at + 1 < list.length ? list[at + 1] : shown;
  if (wanted === shown - 1) return at > 0 ? list[at - 1] : shown;
  let best = list[0];
  for (const r of list) if (Math.abs(r - wanted) < Math.abs(best - wanted)) best = r;
  return best;
}

export const RADIUS_TITLE =
  "The corners' radius as seen, in pixels down; across, as many pixels as look as long (on multicolor's wide pixels whole ones, so it steps by two). Steps that would draw the same corners are skipped; a box narrower than the radius gets round ends";

// ---- Shapes under the mirror maps ----

export interface ShapeMap {
  pt: (p: Point) => Point;
  frac: (p: Vec) => Vec;
  back: (p: Point) => Vec;
  boxy: boolean;
}

export const IDENTITY_MAP: ShapeMap = {
  pt: (p) => p,
  frac: (p) => p,
  back: (p) => p,
  boxy: true,
};

export function shapeMap(m: MirrorMap): ShapeMap {
  const o = m.fwd(0.5, 0.5);
  const s = m.fwd(1.5, 0.5);
  const dx = s[0] - o[0];
  const dy = s[1] - o[1];
  return {
    pt: ([x, y]) => {
      const q = m.fwd(x + 0.5, y + 0.5);
      return [Math.floor(q[0]), Math.floor(q[1])];
    },
    frac: ([x, y]) => {
      const q = m.fwd(x + 0.5, y + 0.5);
      return [q[0] - 0.5, q[1] - 0.5];
    },
    back: ([x, y]) => {
      const q = m.inv(x + 0.5, y + 0.5);
      return [q[0] - 0.5, q[1] - 0.5];
    },
    boxy: Math.abs(dx) < 1e-6 || Math.abs(dy) < 1e-6,
  };
}

export function shapeMaps(maps: readonly MirrorMap[]): ShapeMap[] {
  return [IDENTITY_MAP, ...maps.map(shapeMap)];
}

export type ShapeKind = "line" | "curve" | "rect" | "box" | "rrect" | "rbox" | "ellipse" | "disc" | "poly" | "polyfill";

export const FILLED_KINDS: readonly string[] = ["box", "disc", "rbox", "polyfill"];

export function isFilledKind(kind: string): boolean {
  return FILLED_KINDS.includes(kind);
}

// The pixels of a line, rectangle, rounded box or ellipse from start to end
// under one map.
export function boxShapePixels(kind: string, start: Point, end: Point, radius: number, px: PixelShape, map: ShapeMap, visit: Plot): void {
  const filled = isFilledKind(kind);
  if (kind === "line" || kind === "curve") {
    pixelLine(map.pt(start), map.pt(end), visit);
    return;
  }
  const [x0, y0, x1, y1] = boxOf(start, end);
  const round = kind === "rrect" || kind === "rbox";
  const ellipse = kind === "ellipse" || kind === "disc";
  if (map.boxy) {
    const a = map.pt([x0, y0]);
    const b = map.pt([x1, y1]);
    if (ellipse) return ellipsePixels(a, b, filled, visit);
    if (!round) return rectPixels(a, b, filled, visit);
    const [bx0, by0, bx1, by1] = boxOf(a, b);
    const [rx, ry] = roundRadii(bx1 - bx0 + 1, by1 - by0 + 1, radius, px);
    return roundedBoxPixels(a, b, rx, ry, filled, visit);
  }
  const [rx, ry] = round ? roundRadii(x1 - x0 + 1, y1 - y0 + 1, radius, px) : [0, 0];
  const corners: Point[] = [map.pt([x0, y0]), map.pt([x1, y0]), map.pt([x1, y1]), map.pt([x0, y1])];
  if (!ellipse && (!round || rx < 0.5 || ry < 0.5)) return polygonPixels(corners, true, filled, visit);
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const bounds: [number, number, number, number] = [Math.min(...xs) - 1, Math.min(...ys) - 1, Math.max(...xs) + 1, Math.max(...ys) + 1];
  let own: Inside;
  if (ellipse) {
    const cx = (x0 + x1) / 2;
    const cy = (y0 + y1) / 2;
    const ax = (x1 - x0 + 1) / 2;
    const ay = (y1 - y0 + 1) / 2;
    own = (qx, qy) => ((qx - cx) / ax) ** 2 + ((qy - cy) / ay) ** 2 <= 1;
  } else {
    const t = roundedTests([x0, y0, x1, y1], rx, ry);
    own = (qx, qy) => t.inside(Math.floor(qx + 0.5), Math.floor(qy + 0.5));
  }
  insideTestPixels(
    bounds,
    (x, y) => {
      const q = map.back([x, y]);
      return own(q[0], q[1]);
    },
    filled,
    null,
    visit,
  );
}

// A curve under a map: its ends by `pt`, its inner points by `frac`.
export function mappedCurve(ctrl: readonly Vec[], map: ShapeMap): Point[] {
  const n = ctrl.length;
  const pts = ctrl.map((p, i) => (i === 0 || i === n - 1 ? (map.pt([Math.round(p[0]), Math.round(p[1])]) as Vec) : map.frac(p)));
  return curvePixels(pts);
}
