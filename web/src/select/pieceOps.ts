// Pure operations on an indexed piece (colour numbers 0-15, 255 = no
// pixel): scaling that never mixes colours (the palette is fixed, so a
// shrunk block takes one of its colours, never an average), whole-number
// enlargement, conversion between pixel shapes, quarter turns and flips,
// and the two effects, a 1-px outline and a drop shadow.

export const CLEAR = 255;

export interface Piece {
  w: number;
  h: number;
  pix: Uint8Array;
}

export interface EffectResult extends Piece {
  ox: number;
  oy: number;
}

export type ShrinkRule = "majority" | "detail";

export interface OutlineOptions {
  where: "outside" | "inside";
  conn: 4 | 8;
  color: number;
  clear: number;
}

export interface ShadowOptions {
  dx: number;
  dy: number;
  color: number;
  clear: number;
}

// Halves go upward, as everywhere on the page.
export const roundHalfUp = (v: number): number => Math.floor(v + 0.5);

export function emptyPiece(w: number, h: number): Piece {
  return { w, h, pix: new Uint8Array(w * h).fill(CLEAR) };
}

export function copyPiece(p: Piece): Piece {
  return { w: p.w, h: p.h, pix: new Uint8Array(p.pix) };
}

// How many pixels of each colour the piece holds (index 16 counts the
// transparent ones).
function colourCounts(p: Piece): Int32Array {
  const counts = new Int32Array(17);
  for (let i = 0; i < p.pix.length; i++) {
    const c = p.pix[i];
    counts[c === CLEAR ? 16 : c & 15]++;
  }
  return counts;
}

// The block length for one side of length s going to n: 0 when it is not a
// shrink by whole blocks.
function blockFor(s: number, n: number, given: number | undefined): number {
  if (n === s) return 1;
  if (n >= s) return 0;
  if (given !== undefined && given >= 2 && Math.ceil(s / given) === n) return given;
  if (s % n === 0) return s / n;
  return 0;
}

export function resample(p: Piece, W: number, H: number, rule: ShrinkRule, blocks: [number, number] | null = null): Piece {
  W = Math.max(1, roundHalfUp(W));
  H = Math.max(1, roundHalfUp(H));
  if (W === p.w && H === p.h) return copyPiece(p);
  const bx = blockFor(p.w, W, blocks?.[0]);
  const by = blockFor(p.h, H, blocks?.[1]);
  if (bx > 0 && by > 0) return shrinkByBlocks(p, bx, by, rule);
  if (W % p.w === 0 && H % p.h === 0) return enlargeBy(p, W / p.w, H / p.h);
  return nearestResample(p, W, H);
}

export function shrinkByBlocks(p: Piece, bx: number, by: number, rule: ShrinkRule): Piece {
  const W = Math.ceil(p.w / bx);
  const H = Math.ceil(p.h / by);
  const out = new Uint8Array(W * H);
  const whole = colourCounts(p);
  const seen = new Int32Array(17);
  const order = new Int32Array(17);
  for (let Y = 0; Y < H; Y++) {
    for (let X = 0; X < W; X++) {
      let n = 0;
      seen.fill(0);
      const y1 = Math.min(p.h, (Y + 1) * by);
      const x1 = Math.min(p.w, (X + 1) * bx);
      for (let y = Y * by; y < y1; y++) {
        for (let x = X * bx; x < x1; x++) {
          const v = p.pix[y * p.w + x];
          const k = v === CLEAR ? 16 : v & 15;
          if (seen[k] === 0) order[n++] = k;
          seen[k]++;
        }
      }
      let best = -1;
      let bestScore = -Infinity;
      for (let j = 0; j < n; j++) {
        const k = order[j];
        const score = rule === "majority" ? seen[k] : k === 16 ? -1 : 0;
        if (score > bestScore) {
          best = k;
          bestScore = score;
        } else if (score === bestScore && (best === 16 || (k !== 16 && whole[k] < whole[best]))) {
          best = k;
        }
      }
      out[Y * W + X] = best === 16 ? CLEAR : best;
    }
  }
  return { w: W, h: H, pix: out };
}

export function enlargeBy(p: Piece, fx: number, fy: number): Piece {
  const W = p.w * fx;
  const H = p.h * fy;
  const out = new Uint8Array(W * H);
  for (let y = 0; y < H; y++) {
    const row = Math.floor(y / fy) * p.w;
    for (let x = 0; x < W; x++) out[y * W + x] = p.pix[row + Math.floor(x / fx)];
  }
  return { w: W, h: H, pix: out };
}

export function nearestResample(p: Piece, W: number, H: number): Piece {
  const out = new Uint8Array(W * H);
  const cols = new Int32Array(W);
  for (let x = 0; x < W; x++) cols[x] = Math.min(p.w - 1, Math.floor(((x + 0.5) * p.w) / W));
  for (let y = 0; y < H; y++) {
    const row = Math.min(p.h - 1, Math.floor(((y + 0.5) * p.h) / H)) * p.w;
    for (let x = 0; x < W; x++) out[y * W + x] = p.pix[row + cols[x]];
  }
  return { w: W, h: H, pix: out };
}

// The piece in another format's pixels at the same size on the screen.
export function toPixelShape(p: Piece, from: [number, number], to: [number, number]): Piece {
  if (from[0] === to[0] && from[1] === to[1]) return p;
  const blocks: [number, number] = [roundHalfUp(to[0] / from[0]), roundHalfUp(to[1] / from[1])];
  return resample(p, (p.w * from[0]) / to[0], (p.h * from[1]) / to[1], "detail", blocks);
}

// Turned n quarters clockwise: one turn puts source (x, y) at (h - 1 - y, x).
export function quarterTurns(p: Piece, n: number): Piece {
  let cur = copyPiece(p);
  const q = ((n % 4) + 4) % 4;
  for (let t = 0; t < q; t++) {
    const { w, h, pix } = cur;
    const out = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) out[x * h + (h - 1 - y)] = pix[y * w + x];
    cur = { w: h, h: w, pix: out };
  }
  return cur;
}

export function flipPiece(p: Piece, across: boolean): Piece {
  const { w, h, pix } = p;
  const out = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      out[y * w + x] = across ? pix[y * w + (w - 1 - x)] : pix[(h - 1 - y) * w + x];
    }
  }
  return { w, h, pix: out };
}

const isEmpty = (v: number, clear: number) => v === CLEAR || v === clear;

export function outlineEffect(p: Piece, o: OutlineOptions): EffectResult {
  const m = o.where === "outside" ? 1 : 0;
  const W = p.w + 2 * m;
  const H = p.h + 2 * m;
  const out = new Uint8Array(W * H).fill(CLEAR);
  for (let y = 0; y < p.h; y++) out.set(p.pix.subarray(y * p.w, (y + 1) * p.w), (y + m) * W + m);
  // Solid: inside the piece (result coordinates) and not empty.
  const solid = (X: number, Y: number): boolean => {
    const x = X - m;
    const y = Y - m;
    return x >= 0 && y >= 0 && x < p.w && y < p.h && !isEmpty(p.pix[y * p.w + x], o.clear);
  };
  const nbrs = o.conn === 8
    ? [[1, 0], [-1, 0], [0, 1], [0, -1], [1, 1], [1, -1], [-1, 1], [-1, -1]]
    : [[1, 0], [-1, 0], [0, 1], [0, -1]];
  const marks: number[] = [];
  for (let Y = 0; Y < H; Y++) {
    for (let X = 0; X < W; X++) {
      const s = solid(X, Y);
      if (m === 1 ? s : !s) continue;
      const hit = nbrs.some(([dx, dy]) => (m === 1 ? solid(X + dx, Y + dy) : !solid(X + dx, Y + dy)));
      if (hit) marks.push(Y * W + X);
    }
  }
  for (const i of marks) out[i] = o.color;
  return { w: W, h: H, pix: out, ox: m, oy: m };
}

export function shadowEffect(p: Piece, o: ShadowOptions): EffectResult {
  const W = p.w + Math.abs(o.dx);
  const H = p.h + Math.abs(o.dy);
  const ox = Math.max(0, -o.dx);
  const oy = Math.max(0, -o.dy);
  const out = new Uint8Array(W * H).fill(CLEAR);
  for (let y = 0; y < p.h; y++) out.set(p.pix.subarray(y * p.w, (y + 1) * p.w), (y + oy) * W + ox);
  for (let y = 0; y < p.h; y++) {
    for (let x = 0; x < p.w; x++) {
      if (isEmpty(p.pix[y * p.w + x], o.clear)) continue;
      const j = (y + oy + o.dy) * W + (x + ox + o.dx);
      if (isEmpty(out[j], o.clear)) out[j] = o.color;
    }
  }
  return { w: W, h: H, pix: out, ox, oy };
}
