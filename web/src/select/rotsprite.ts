// Turning an indexed piece by any angle as it looks on the screen: a
// multicolor pixel is two hires pixels wide and the TV's pixel aspect
// stretches everything again, so the turn happens in screen units and the
// result comes back in the format's pixels. Nearest is a plain inverse-
// mapped turn. RotSprite turns an 8x edge-aware enlargement, searches a
// sub-pixel shift that keeps lines clean, thins doubled steps out of the
// result and puts back single pixels the turn lost. A noise measure picks
// between them: RotSprite would smooth a dithered or noisy piece.
// Everything here is a pure function of its inputs.

import { CLEAR, enlargeBy, flipPiece, quarterTurns, type Piece } from "./pieceOps";

export type RotMethod = "rotsprite" | "nearest";
export type Shift = [number, number];

export interface TurnOptions {
  px?: [number, number];
  aspect?: number;
  method?: string;
  big?: Enlarged | null;
  search?: "drag" | "full";
  prev?: Shift | null;
}

export interface TurnResult extends Piece {
  method: RotMethod;
  shift: Shift;
  cx: number;
  cy: number;
}

export interface Enlarged {
  piece: Piece;
  k: number;
}

export const NOISE_THRESHOLD = 0.06;
const QUARTER = 0.25;
const MAX_ENLARGED = 24_000_000;
const DRAG_HYSTERESIS = 2;
const MAX_THIN_PASSES = 64;

// Directions 0 east, 1 south-east, 2 south ... 7 north-east (y down).
const DX = [1, 1, 0, -1, -1, -1, 0, 1];
const DY = [0, 1, 1, 1, 0, -1, -1, -1];
const bit = (d: number) => 1 << (((d % 8) + 8) % 8);

function maskSet(list: number[][]): Uint8Array {
  const out = new Uint8Array(256);
  for (const dirs of list) out[dirs.reduce((m, d) => m | bit(d), 0)] = 1;
  return out;
}

const DOUBLED: Uint8Array = (() => {
  const list: number[][] = [];
  for (const s of [1, -1]) {
    for (const t of [1, -1]) {
      const dir = (x: number, y: number) => DX.findIndex((dx, i) => dx === x && DY[i] === y);
      const e = dir(s, 0);
      const so = dir(0, t);
      list.push([e, so, dir(-s, t)], [e, so, dir(s, -t)]);
    }
  }
  return maskSet(list);
})();
const SIDE_CORNERS = maskSet([0, 2, 4, 6].map((d) => [d, d + 1, d - 1]));
const CORNER_ARMS: [number, number, number][] = [
  [bit(0) | bit(2), 0, 2],
  [bit(0) | bit(6), 0, 6],
  [bit(4) | bit(2), 4, 2],
  [bit(4) | bit(6), 4, 6],
];
const PLAIN_CORNERS = maskSet(CORNER_ARMS.map(([, a, b]) => [a, b]));
const ELBOWS = maskSet(
  [0, 2, 4, 6].flatMap((d) => [
    [d, d + 2, d + 1, d - 1],
    [d, d + 6, d - 1, d + 1],
  ]),
);

function popcount8(m: number): number {
  let n = 0;
  for (; m; m &= m - 1) n++;
  return n;
}

// The neighbour mask of every pixel: the directions whose neighbour lies
// inside and has the pixel's colour.
function neighbourMasks(p: Piece, out: Uint8Array = new Uint8Array(p.w * p.h)): Uint8Array {
  const { w, h, pix } = p;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = pix[y * w + x];
      let m = 0;
      for (let d = 0; d < 8; d++) {
        const nx = x + DX[d];
        const ny = y + DY[d];
        if (nx >= 0 && ny >= 0 && nx < w && ny < h && pix[ny * w + nx] === c) m |= 1 << d;
      }
      out[y * w + x] = m;
    }
  }
  return out;
}

function maskAt(p: Piece, x: number, y: number): number {
  const { w, h, pix } = p;
  const c = pix[y * w + x];
  let m = 0;
  for (let d = 0; d < 8; d++) {
    const nx = x + DX[d];
    const ny = y + DY[d];
    if (nx >= 0 && ny >= 0 && nx < w && ny < h && pix[ny * w + nx] === c) m |= 1 << d;
  }
  return m;
}

export function turnedSize(w: number, h: number, angle: number, px: [number, number] = [1, 1], aspect = 1): [number, number] {
  const t = (angle * Math.PI) / 180;
  const c = Math.abs(Math.cos(t));
  const s = Math.abs(Math.sin(t));
  const u = px[0] * aspect;
  const W = w * u;
  const H = h * px[1];
  return [
    Math.max(1, Math.ceil((W * c + H * s) / u - 1e-6)),
    Math.max(1, Math.ceil((W * s + H * c) / px[1] - 1e-6)),
  ];
}

export function noiseRatio(p: Piece): number {
  const { w, h, pix } = p;
  let solid = 0;
  let speckles = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = pix[y * w + x];
      if (c === CLEAR) continue;
      solid++;
      const m = maskAt(p, x, y);
      const ortho = m & (bit(0) | bit(2) | bit(4) | bit(6));
      const diag = popcount8(m & (bit(1) | bit(3) | bit(5) | bit(7)));
      if (ortho === 0 && (diag === 0 || diag >= 3)) speckles++;
    }
  }
  return solid === 0 ? 0 : speckles / solid;
}

export function pickRotation(p: Piece): RotMethod {
  return noiseRatio(p) > NOISE_THRESHOLD ? "nearest" : "rotsprite";
}

// One Scale2x (AdvMAME2x) doubling; outside the piece counts as
// transparent.
export function scale2x(p: Piece): Piece {
  const { w, h, pix } = p;
  const W = w * 2;
  const out = new Uint8Array(W * h * 2);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const P = pix[y * w + x];
      const A = y > 0 ? pix[(y - 1) * w + x] : CLEAR;
      const B = y < h - 1 ? pix[(y + 1) * w + x] : CLEAR;
      const L = x > 0 ? pix[y * w + x - 1] : CLEAR;
      const R = x < w - 1 ? pix[y * w + x + 1] : CLEAR;
      let tl = P;
      let tr = P;
      let bl = P;
      let br = P;
      if (A !== B && L !== R) {
        if (L === A) tl = L;
        if (A === R) tr = R;
        if (L === B) bl = L;
        if (B === R) br = R;
      }
      const o = 2 * y * W + 2 * x;
      out[o] = tl;
      out[o + 1] = tr;
      out[o + W] = bl;
      out[o + W + 1] = br;
    }
  }
  return { w: W, h: h * 2, pix: out };
}

export function enlargeForRotSprite(p: Piece, px: [number, number] = [1, 1]): Enlarged {
  // The piece in hires pixels and lines first.
  let cur = px[0] !== 1 || px[1] !== 1 ? enlargeBy(p, px[0], px[1]) : p;
  let n = 3;
  while (n > 0 && cur.w * cur.h * 4 ** n > MAX_ENLARGED) n--;
  for (let i = 0; i < n; i++) cur = scale2x(cur);
  return { piece: cur, k: 2 ** n };
}

// ---------------------------------------------------------------- analysis

// The 8-connected regions of one colour (transparent left out): a region
// number a pixel (-1 for transparent) and the count.
function regions(p: Piece): { id: Int32Array; count: number } {
  const { w, h, pix } = p;
  const n = w * h;
  const id = new Int32Array(n).fill(-1);
  const stack = new Int32Array(n);
  let count = 0;
  for (let s = 0; s < n; s++) {
    if (id[s] !== -1 || pix[s] === CLEAR) continue;
    const c = pix[s];
    let top = 0;
    stack[top++] = s;
    id[s] = count;
    while (top > 0) {
      const i = stack[--top];
      const x = i % w;
      const y = (i - x) / w;
      for (let d = 0; d < 8; d++) {
        const nx = x + DX[d];
        const ny = y + DY[d];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const j = ny * w + nx;
        if (id[j] === -1 && pix[j] === c) {
          id[j] = count;
          stack[top++] = j;
        }
      }
    }
    count++;
  }
  return { id, count };
}

export function componentCount(p: Piece): number {
  return regions(p).count;
}

// The artifacts of a candidate: thick 2 x 2 spots in lines and doubled
// staircase steps.
export function artifactCount(p: Piece, masks: Uint8Array = neighbourMasks(p)): number {
  const { w, h, pix } = p;
  let n = 0;
  for (let y = 0; y + 1 < h; y++) {
    for (let x = 0; x + 1 < w; x++) {
      const c = pix[y * w + x];
      if (c === CLEAR || pix[y * w + x + 1] !== c || pix[(y + 1) * w + x] !== c || pix[(y + 1) * w + x + 1] !== c) continue;
      let around = 0;
      for (let yy = y - 1; yy <= y + 2; yy++) {
        for (let xx = x - 1; xx <= x + 2; xx++) {
          if (yy >= y && yy <= y + 1 && xx >= x && xx <= x + 1) continue;
          if (xx >= 0 && yy >= 0 && xx < w && yy < h && pix[yy * w + xx] === c) around++;
        }
      }
      if (around <= 6) n++;
    }
  }
  for (let i = 0; i < w * h; i++) if (pix[i] !== CLEAR && DOUBLED[masks[i]]) n++;
  return n;
}

interface SourceAnalysis {
  art: Uint8Array;
  region: Int32Array;
  shaped: Uint8Array;
  lone: Uint8Array;
  anyLone: boolean;
}

const analysisCache = new WeakMap<Uint8Array, SourceAnalysis>();

function analyse(p: Piece): SourceAnalysis {
  const cached = analysisCache.get(p.pix);
  if (cached) return cached;
  const n = p.w * p.h;
  const masks = neighbourMasks(p);
  const { id, count } = regions(p);
  const shaped = new Uint8Array(count);
  const art = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    if (p.pix[i] === CLEAR) continue;
    const m = masks[i];
    if (DOUBLED[m] || ELBOWS[m] || SIDE_CORNERS[m] || PLAIN_CORNERS[m]) art[i] = 1;
    const k = popcount8(m);
    if (k >= 3) shaped[id[i]] = 1;
    else if (k === 2) {
      const rot = ((m << 1) | (m >> 7)) & 255;
      if (m & rot) shaped[id[i]] = 1;
    }
  }
  const lone = new Uint8Array(n);
  let anyLone = false;
  for (let i = 0; i < n; i++) {
    if (p.pix[i] === CLEAR) continue;
    const m = masks[i];
    if (m === 0) lone[i] = 1;
    else if ((popcount8(m) === 1 || SIDE_CORNERS[m]) && shaped[id[i]]) lone[i] = 2;
    if (lone[i]) anyLone = true;
  }
  const out = { art, region: id, shaped, lone, anyLone };
  analysisCache.set(p.pix, out);
  return out;
}

// ---------------------------------------------------------------- turning

interface Frame {
  cos: number;
  sin: number;
  v: number; // screen width of one format pixel
  b: number;
  o: number;
  a: number;
  S: number;
  M: number;
  W: number;
  H: number;
}

interface Sampler {
  src: Piece;
  ex: number;
  ey: number;
}

const offsetOf = (s: number) => (s === 1 ? QUARTER : s === -1 ? -QUARTER : 0);

interface Candidate extends Piece {
  shift: Shift;
  dx: number;
  dy: number;
  score: number;
}

function renderCandidate(f: Frame, smp: Sampler, shift: Shift, vote: boolean, rarity: Int32Array | null): Candidate {
  const width = f.W + (shift[0] === 2 ? 1 : 0);
  const height = f.H + (shift[1] === 2 ? 1 : 0);
  const dx = offsetOf(shift[0]);
  const dy = offsetOf(shift[1]);
  const pw = (width * f.v) / 2;
  const ph = (height * f.b) / 2;
  const pix = new Uint8Array(width * height);
  // Locals for the inner loops; the arithmetic is the sampler's own, in its
  // own order.
  const { cos, sin, S, M } = f;
  const ex = smp.ex;
  const ey = smp.ey;
  const sw = smp.src.w;
  const sh = smp.src.h;
  const src = smp.src.pix;
  const sample = (x: number, y: number): number => {
    const X = Math.floor((x * cos + y * sin + S) * ex);
    const Y = Math.floor((-x * sin + y * cos + M) * ey);
    return X < 0 || Y < 0 || X >= sw || Y >= sh ? CLEAR : src[Y * sw + X];
  };
  if (!vote) {
    const v = f.v;
    for (let j = 0; j < height; j++) {
      const y = (j + 0.5 + dy) * f.b - ph;
      const o = j * width;
      for (let i = 0; i < width; i++) pix[o + i] = sample((i + 0.5 + dx) * v - pw, y);
    }
  } else {
    const { a, b, o } = f;
    const k = a * b;
    const got = new Uint8Array(k);
    for (let j = 0; j < height; j++) {
      for (let i = 0; i < width; i++) {
        let t = 0;
        for (let n = 0; n < b; n++) {
          const y = (j + dy) * b + n + 0.5 - ph;
          for (let m = 0; m < a; m++) got[t++] = sample(((i + dx) * a + m + 0.5) * o - pw, y);
        }
        // The colour with the most samples; on a tie a colour beats
        // transparent, then the colour rarer in the source, then the lower.
        let best = -1;
        let bestN = 0;
        for (let q = 0; q < k; q++) {
          const c = got[q];
          let cnt = 0;
          for (let r = 0; r < k; r++) if (got[r] === c) cnt++;
          if (c === best) continue;
          if (cnt > bestN) {
            best = c;
            bestN = cnt;
          } else if (cnt === bestN && c !== CLEAR && (best === CLEAR || rarity![c] < rarity![best] || (rarity![c] === rarity![best] && c < best))) {
            best = c;
          }
        }
        pix[j * width + i] = best;
      }
    }
  }
  return { w: width, h: height, pix, shift, dx, dy, score: 0 };
}

// The source point (in source format pixels) that the centre of every
// result pixel maps to.
function sourcePoints(f: Frame, c: Candidate): Float64Array {
  const out = new Float64Array(c.w * c.h * 2);
  const pw = (c.w * f.v) / 2;
  const ph = (c.h * f.b) / 2;
  for (let j = 0; j < c.h; j++) {
    const y = (j + 0.5 + c.dy) * f.b - ph;
    for (let i = 0; i < c.w; i++) {
      const x = (i + 0.5 + c.dx) * f.v - pw;
      const k = 2 * (j * c.w + i);
      out[k] = (x * f.cos + y * f.sin + f.S) / f.v;
      out[k + 1] = (-x * f.sin + y * f.cos + f.M) / f.b;
    }
  }
  return out;
}

function rank(s: Shift): number {
  const r = (v: number) => (v === 0 ? 0 : v === 2 ? 2 : 1);
  return r(s[0]) + r(s[1]);
}

function lexLess(a: Uint8Array, b: Uint8Array): boolean {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i] < b[i];
  return a.length < b.length;
}

function searchShift(
  f: Frame,
  render: (s: Shift) => Candidate,
  score: (c: Candidate) => number,
  search: "drag" | "full",
  prev: Shift | null,
): Candidate {
  const area = f.W * f.v * f.H * f.b;
  if (search === "drag") {
    const p = area > 40_000 ? 1 : area > 12_000 ? 2 : 4;
    const list: Shift[] = [];
    for (const s of [prev ?? [0, 0], [0, 0], [2, 2], [2, 0]] as Shift[]) {
      if (!list.some((t) => t[0] === s[0] && t[1] === s[1])) list.push(s);
    }
    const pick = list.slice(0, p).map(render);
    if (pick.length === 1) return pick[0];
    for (const c of pick) c.score = score(c);
    const margin = prev ? DRAG_HYSTERESIS : 0;
    let best = pick[0];
    let other: Candidate | null = null;
    for (const c of pick.slice(1)) if (!other || c.score < other.score) other = c;
    if (other && other.score < best.score - margin) best = other;
    return best;
  }
  const first = render([0, 0]);
  first.score = score(first);
  if (first.score === 0) return first;
  const values = area > 40_000 ? [0, 2] : [0, 1, -1, 2];
  const all: Candidate[] = [];
  for (const sy of values) {
    for (const sx of values) {
      if (sx === 0 && sy === 0) {
        all.push(first);
        continue;
      }
      const c = render([sx, sy]);
      c.score = score(c);
      all.push(c);
    }
  }
  const sorted = all
    .map((c, i) => ({ c, i }))
    .sort((p, q) => p.c.score - q.c.score || rank(p.c.shift) - rank(q.c.shift) || p.i - q.i)
    .map((e) => e.c);
  const best = sorted[0];
  const twins = sorted.filter(
    (c) => c.score === best.score && Math.abs(c.shift[0]) === Math.abs(best.shift[0]) && Math.abs(c.shift[1]) === Math.abs(best.shift[1]),
  );
  if (twins.length < 2) return best;
  const mirrored = (c: Candidate): Uint8Array => {
    let p: Piece = c;
    if (c.shift[0] === -1) p = flipPiece(p, true);
    if (c.shift[1] === -1) p = flipPiece(p, false);
    return p.pix;
  };
  let win = twins[0];
  let winPix = mirrored(win);
  for (const c of twins.slice(1)) {
    const m = mirrored(c);
    if (lexLess(m, winPix)) {
      win = c;
      winPix = m;
    }
  }
  return win;
}

// The colour most of a pixel's other neighbours have (transparent counted,
// outside the piece as transparent); ties to the lower colour, transparent
// losing them.
function replacementColour(p: Piece, x: number, y: number, c: number, votes: Int32Array): number {
  votes.fill(0);
  for (let d = 0; d < 8; d++) {
    const nx = x + DX[d];
    const ny = y + DY[d];
    const v = nx >= 0 && ny >= 0 && nx < p.w && ny < p.h ? p.pix[ny * p.w + nx] : CLEAR;
    if (v === c) continue;
    votes[v === CLEAR ? 16 : v]++;
  }
  let best = -1;
  for (let k = 0; k < 16; k++) if (votes[k] > 0 && (best < 0 || votes[k] > votes[best])) best = k;
  return best < 0 || votes[16] > votes[best] ? CLEAR : best;
}

function thin(res: Piece, src: Piece, an: SourceAnalysis, pts: Float64Array): void {
  const { w, h } = res;
  const n = w * h;
  // Buffers sized once; `cand` holds the pass number of a candidate so that
  // nothing needs clearing between passes, and later passes look only at
  // the pixels near the last pass's changes.
  const cand = new Int32Array(n).fill(-1);
  const seen = new Int32Array(n).fill(-1);
  const prio = new Float64Array(n);
  const repl = new Uint8Array(n);
  const prot = new Uint8Array(n);
  const examine = new Int32Array(n);
  let count = n;
  for (let i = 0; i < n; i++) examine[i] = i;
  const list = new Int32Array(n);
  const changes = new Int32Array(n);
  const votes = new Int32Array(17);
  for (let pass = 0; pass < MAX_THIN_PASSES; pass++) {
    let listed = 0;
    for (let k = 0; k < count; k++) {
      const i = examine[k];
      const c = res.pix[i];
      if (c === CLEAR) continue;
      const x = i % w;
      const y = (i - x) / w;
      const m = maskAt(res, x, y);
      const elbow = ELBOWS[m] === 1;
      if (!(elbow || DOUBLED[m] || PLAIN_CORNERS[m] || SIDE_CORNERS[m])) continue;
      let blocks = 0;
      for (let by = y - 2; by <= y + 1; by++) {
        for (let bx = x - 2; bx <= x + 1; bx++) {
          if (bx < 0 || by < 0 || bx + 1 >= w || by + 1 >= h) continue;
          const o = by * w + bx;
          if (res.pix[o] === c && res.pix[o + 1] === c && res.pix[o + w] === c && res.pix[o + w + 1] === c) blocks++;
        }
      }
      if (blocks > (elbow ? 1 : 0)) continue;
      if (PLAIN_CORNERS[m] && !elbow) {
        const arms = CORNER_ARMS.find((a) => a[0] === m)!;
        const ok = [arms[1], arms[2]].some((d) => popcount8(maskAt(res, x + DX[d], y + DY[d])) === 2);
        if (!ok) continue;
      }
      const u = pts[2 * i];
      const v = pts[2 * i + 1];
      const sx = Math.floor(u);
      const sy = Math.floor(v);
      let art = false;
      let dSame = 9;
      let dOther = 9;
      for (let yy = sy - 1; yy <= sy + 1; yy++) {
        for (let xx = sx - 1; xx <= sx + 1; xx++) {
          const ddx = xx + 0.5 - u;
          const ddy = yy + 0.5 - v;
          const d2 = ddx * ddx + ddy * ddy;
          const inside = xx >= 0 && yy >= 0 && xx < src.w && yy < src.h;
          const sc = inside ? src.pix[yy * src.w + xx] : -1;
          if (sc === c) {
            if (an.art[yy * src.w + xx]) art = true;
            if (d2 < dSame) dSame = d2;
          } else if (d2 < dOther) dOther = d2;
        }
      }
      if (art) continue;
      cand[i] = pass;
      prio[i] = dSame - dOther;
      repl[i] = replacementColour(res, x, y, c, votes);
      const inside = sx >= 0 && sy >= 0 && sx < src.w && sy < src.h;
      const j = sy * src.w + sx;
      prot[i] = inside && src.pix[j] === c && an.shaped[an.region[j]] === 1 && DOUBLED[m] === 1 ? 1 : 0;
      list[listed++] = i;
    }
    let changed = 0;
    for (let k = 0; k < listed; k++) {
      const i = list[k];
      const c = res.pix[i];
      const x = i % w;
      const y = (i - x) / w;
      let beaten = false;
      let partner = false;
      for (let d = 0; d < 8; d++) {
        const nx = x + DX[d];
        const ny = y + DY[d];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const j = ny * w + nx;
        if (cand[j] !== pass || res.pix[j] !== c) continue;
        partner = true;
        const diff = prio[j] - prio[i];
        if (diff > 1e-9 || (Math.abs(diff) <= 1e-9 && j < i)) beaten = true;
      }
      if (!beaten && (partner || !prot[i])) changes[changed++] = i;
    }
    if (changed === 0) return;
    for (let k = 0; k < changed; k++) res.pix[changes[k]] = repl[changes[k]];
    count = 0;
    for (let k = 0; k < changed; k++) {
      const i = changes[k];
      const x = i % w;
      const y = (i - x) / w;
      for (let yy = Math.max(0, y - 2); yy <= Math.min(h - 1, y + 2); yy++) {
        for (let xx = Math.max(0, x - 2); xx <= Math.min(w - 1, x + 2); xx++) {
          const j = yy * w + xx;
          if (seen[j] === pass) continue;
          seen[j] = pass;
          examine[count++] = j;
        }
      }
    }
    // The next pass examines in index order, as a full pass would.
    examine.subarray(0, count).sort();
  }
}

function restoreLone(res: Piece, src: Piece, an: SourceAnalysis, pts: Float64Array): void {
  const { w, h } = res;
  const n = w * h;
  const sw = src.w;
  const shown = new Uint8Array(sw * src.h);
  for (let i = 0; i < n; i++) {
    const c = res.pix[i];
    if (c === CLEAR) continue;
    const u = pts[2 * i];
    const v = pts[2 * i + 1];
    const sx = Math.floor(u);
    const sy = Math.floor(v);
    for (let yy = sy - 1; yy <= sy + 1; yy++) {
      for (let xx = sx - 1; xx <= sx + 1; xx++) {
        if (xx < 0 || yy < 0 || xx >= sw || yy >= src.h) continue;
        const j = yy * sw + xx;
        const kind = an.lone[j];
        if (!kind || src.pix[j] !== c) continue;
        const ddx = xx + 0.5 - u;
        const ddy = yy + 0.5 - v;
        if (ddx * ddx + ddy * ddy < (kind === 1 ? 1 : 0.36)) shown[j] = 1;
      }
    }
  }
  // The nearest result pixel of another colour for every lost lone pixel
  // (-1: none yet), its distance, and whether another ties with it.
  const sn = sw * src.h;
  const near = new Int32Array(sn).fill(-1);
  const nearD = new Float64Array(sn);
  const tie = new Uint8Array(sn);
  for (let i = 0; i < n; i++) {
    const c = res.pix[i];
    const u = pts[2 * i];
    const v = pts[2 * i + 1];
    const sx = Math.floor(u);
    const sy = Math.floor(v);
    for (let yy = sy - 1; yy <= sy + 1; yy++) {
      for (let xx = sx - 1; xx <= sx + 1; xx++) {
        if (xx < 0 || yy < 0 || xx >= sw || yy >= src.h) continue;
        const j = yy * sw + xx;
        if (!an.lone[j] || shown[j] || src.pix[j] === c) continue;
        const ddx = xx + 0.5 - u;
        const ddy = yy + 0.5 - v;
        const d = ddx * ddx + ddy * ddy;
        if (near[j] < 0 || d < nearD[j] - 1e-9) {
          near[j] = i;
          nearD[j] = d;
          tie[j] = 0;
        } else if (Math.abs(d - nearD[j]) <= 1e-9 && near[j] !== i) tie[j] = 1;
      }
    }
  }
  const before = new Uint8Array(res.pix);
  const ortho = [0, 2, 4, 6];
  for (let j = 0; j < sn; j++) {
    if (near[j] < 0 || tie[j]) continue;
    const i = near[j];
    const own = before[i];
    const x = i % w;
    const y = (i - x) / w;
    let same = 0;
    for (const d of ortho) {
      const nx = x + DX[d];
      const ny = y + DY[d];
      if (nx >= 0 && ny >= 0 && nx < w && ny < h && before[ny * w + nx] === own) same++;
    }
    if (same < 3) continue;
    const lc = src.pix[j];
    if (an.lone[j] === 2) {
      let clash = false;
      for (let d = 0; d < 8 && !clash; d++) {
        const nx = x + DX[d];
        const ny = y + DY[d];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const q = ny * w + nx;
        if (before[q] !== lc) continue;
        const region = nearestRegionOf(src, an, pts[2 * q], pts[2 * q + 1], lc);
        if (region !== an.region[j]) clash = true;
      }
      if (clash) continue;
    }
    res.pix[i] = lc;
  }
}

// The region of the source pixel of a colour nearest to a point, among the
// 3 x 3 source pixels around it; -1 when none has that colour.
function nearestRegionOf(src: Piece, an: SourceAnalysis, u: number, v: number, c: number): number {
  const sx = Math.floor(u);
  const sy = Math.floor(v);
  let best = -1;
  let bestD = Infinity;
  for (let yy = sy - 1; yy <= sy + 1; yy++) {
    for (let xx = sx - 1; xx <= sx + 1; xx++) {
      if (xx < 0 || yy < 0 || xx >= src.w || yy >= src.h) continue;
      const j = yy * src.w + xx;
      if (src.pix[j] !== c) continue;
      const d = (xx + 0.5 - u) ** 2 + (yy + 0.5 - v) ** 2;
      if (d < bestD) {
        bestD = d;
        best = an.region[j];
      }
    }
  }
  return best;
}

export function turnPiece(p: Piece, angle: number, opts: TurnOptions = {}): TurnResult {
  const px = opts.px ?? [1, 1];
  const o = opts.aspect ?? 1;
  const method: RotMethod = opts.method === "rotsprite" || opts.method === "nearest" ? opts.method : pickRotation(p);
  const c360 = ((angle % 360) + 360) % 360;
  const q = Math.round(c360 / 90);
  const square = Math.abs(px[0] * o - px[1]) < 1e-9;
  if (Math.abs(c360 - 90 * q) < 1e-9 && (square || q % 2 === 0)) {
    const r = quarterTurns(p, q);
    return { ...r, method, shift: [0, 0], cx: r.w / 2, cy: r.h / 2 };
  }
  const [W, H] = turnedSize(p.w, p.h, angle, px, o);
  const t = (angle * Math.PI) / 180;
  const v = px[0] * o;
  const f: Frame = { cos: Math.cos(t), sin: Math.sin(t), v, b: px[1], o, a: px[0], S: (p.w * v) / 2, M: (p.h * px[1]) / 2, W, H };
  let smp: Sampler;
  if (method === "rotsprite") {
    const big = opts.big ?? enlargeForRotSprite(p, px);
    smp = { src: big.piece, ex: big.k / o, ey: big.k };
  } else {
    smp = { src: p, ex: 1 / v, ey: 1 / px[1] };
  }
  const vote = method === "rotsprite" && px[0] * px[1] > 1;
  let rarity: Int32Array | null = null;
  if (vote) {
    rarity = new Int32Array(16);
    for (const c of p.pix) if (c !== CLEAR) rarity[c & 15]++;
  }
  const render = (s: Shift) => renderCandidate(f, smp, s, vote, rarity);
  let best: Candidate;
  if (method === "nearest") best = render([0, 0]);
  else {
    const srcComponents = componentCount(p);
    const score = (c: Candidate) => 4 * Math.abs(componentCount(c) - srcComponents) + artifactCount(c);
    best = searchShift(f, render, score, opts.search ?? "full", opts.prev ?? null);
    const an = analyse(p);
    const pts = sourcePoints(f, best);
    thin(best, p, an, pts);
    if (an.anyLone) restoreLone(best, p, an, pts);
  }
  return { w: best.w, h: best.h, pix: best.pix, method, shift: best.shift, cx: best.w / 2 - best.dx, cy: best.h / 2 - best.dy };
}
