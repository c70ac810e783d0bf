// The generators of lines and tilings: mazes, 10 PRINT, Truchet tiles, the
// Hilbert curve, the Greek key, bricks and their bonds, bevelled tiles,
// stone walls, honeycombs, isometric cubes and grids, fish scales, diamonds
// and tartan. Sizes count in field pixels: a column is one format pixel, a
// shape that must look square takes ax rows for each column of its width,
// and X = (x + 0.5) ax, Y = y + 0.5 are a pixel's centre as shown.

import {
  boundaries,
  brickField,
  cellHash,
  drawLine,
  fieldSize,
  gcd,
  mod,
  mortarLines,
  onLine,
  seededRandom,
  thicken,
  thinClumps,
  type GenField,
  type GenGeometry,
  type GenParams,
} from "./genHelpers";

export type Pitch = [number | null, number | null];

export interface GenCode {
  id: string;
  // The repeat in field pixels, for aligning to cells; null for a
  // direction with no repeat to align, none at all for no repeat.
  pitch?: (s: number, a: number, b: number, ax: number) => Pitch;
  // The point the editor's small previews centre on.
  focus?: (pw: number, ph: number, a: number, b: number) => [number, number];
  make: (p: GenParams, geo: GenGeometry, ramp: boolean) => GenField;
}

const squarePitch = (s: number, _a: number, _b: number, ax: number): Pitch => [s, s * ax];

// ---- Mazes and curves ----

const EAST = 0;
const SOUTH = 1;
const WEST = 2;
const STEPS: readonly [number, number][] = [
  [1, 0],
  [0, 1],
  [-1, 0],
  [0, -1],
];

// A perfect maze on a U x V torus by depth-first search; answers each
// cell's east and south passages.
export function carveMaze(U: number, V: number, seed: number, straight: number): { east: Uint8Array; south: Uint8Array } {
  const draw = seededRandom(seed, 1);
  const n = U * V;
  const east = new Uint8Array(n);
  const south = new Uint8Array(n);
  const visited = new Uint8Array(n);
  const entry = new Int8Array(n).fill(-1);
  const start = Math.floor(draw() * n);
  visited[start] = 1;
  const stack = [start];
  const open: number[] = [];
  const openDir: number[] = [];
  while (stack.length) {
    const cell = stack[stack.length - 1];
    const x = cell % U;
    const y = (cell - x) / U;
    open.length = 0;
    openDir.length = 0;
    let entryOpen = -1;
    for (let d = 0; d < 4; d++) {
      const nb = mod(y + STEPS[d][1], V) * U + mod(x + STEPS[d][0], U);
      if (visited[nb]) continue;
      if (d === entry[cell]) entryOpen = open.length;
      open.push(nb);
      openDir.push(d);
    }
    if (!open.length) {
      stack.pop();
      continue;
    }
    let k: number;
    if (entryOpen >= 0 && draw() < straight) k = entryOpen;
    else k = Math.floor(draw() * open.length);
    const nb = open[k];
    const d = openDir[k];
    if (d === EAST) east[cell] = 1;
    else if (d === SOUTH) south[cell] = 1;
    else if (d === WEST) east[nb] = 1;
    else south[nb] = 1;
    visited[nb] = 1;
    entry[nb] = d;
    stack.push(nb);
  }
  return { east, south };
}

// Cells p columns by p x ax rows with bands of a columns on the west and
// `band` rows on the north. Maze mode draws walls where no passage opens
// them; line mode draws the links themselves.
function drawMaze(w: number, h: number, U: number, V: number, p: number, rows: number, a: number, band: number, east: Uint8Array, south: Uint8Array, lines: boolean): Uint8Array {
  const bits = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) {
    const j = Math.floor(y / rows);
    const inNorth = y - j * rows < band;
    for (let x = 0; x < w; x++) {
      const i = Math.floor(x / p);
      const inWest = x - i * p < a;
      const cell = mod(j, V) * U + mod(i, U);
      let set: boolean;
      if (lines) {
        set = inWest && inNorth ? true : inNorth ? !!east[cell] : inWest ? !!south[cell] : false;
      } else if (inWest && inNorth) set = true;
      else if (inWest) set = !east[mod(j, V) * U + mod(i - 1, U)];
      else if (inNorth) set = !south[mod(j - 1, V) * U + mod(i, U)];
      else set = false;
      bits[y * w + x] = set ? 1 : 0;
    }
  }
  return bits;
}

const maze: GenCode = {
  id: "maze",
  pitch: (s, a, _b, ax) => [s + a, (s + a) * ax],
  make: ({ s, a, b, seed }, geo) => {
    const p = s + a;
    const rows = p * geo.ax;
    const [w, h] = fieldSize(geo, p, rows, true);
    const U = w / p;
    const V = h / rows;
    const { east, south } = carveMaze(U, V, seed, b / 100);
    return { w, h, bits: drawMaze(w, h, U, V, p, rows, a, a * geo.ax, east, south, false) };
  },
};

const tenprint: GenCode = {
  id: "tenprint",
  pitch: squarePitch,
  make: ({ s, a, b, seed }, geo) => {
    const rows = s * geo.ax;
    const [w, h] = fieldSize(geo, s, rows, true);
    const L = Math.min(a, s - 1);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const j = Math.floor(y / rows);
      const t = Math.floor((y - j * rows) / geo.ax);
      for (let x = 0; x < w; x++) {
        const i = Math.floor(x / s);
        const v = x - i * s;
        const d = cellHash(seed, i, j) < b / 100 ? s - 1 - v - t : v - t;
        bits[y * w + x] = d >= 0 && d < L ? 1 : 0;
      }
    }
    return { w, h, bits };
  },
};

const truchet: GenCode = {
  id: "truchet",
  pitch: squarePitch,
  make: ({ s, a, b, seed }, geo) => {
    const ax = geo.ax;
    const rows = s * ax;
    const side = s * ax;
    const [w, h] = fieldSize(geo, 2 * s, 2 * rows, true);
    let bits: Uint8Array = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const j = Math.floor(y / rows);
      const Y = y - j * rows + 0.5;
      for (let x = 0; x < w; x++) {
        const i = Math.floor(x / s);
        const X = (x - i * s + 0.5) * ax;
        const C = cellHash(seed, i, j) < 0.5;
        const c1x = C ? 0 : side;
        const c2x = C ? side : 0;
        const c1y = 0;
        const c2y = side;
        const d1 = Math.hypot(X - c1x, Y - c1y);
        const d2 = Math.hypot(X - c2x, Y - c2y);
        const second = d2 <= d1;
        const O = second ? d2 : d1;
        const cx = second ? c2x : c1x;
        const cy = second ? c2y : c1y;
        let on: boolean;
        if (a === 0) on = O > 0 && onLine(O - side / 2, (ax * (X - cx)) / O, (Y - cy) / O);
        else on = ((O < side / 2 ? 1 : 0) ^ ((i + j) & 1) ^ (C ? 0 : 1)) === 1;
        bits[y * w + x] = on ? 1 : 0;
      }
    }
    if (a === 0) bits = thicken(bits, w, h, b);
    return { w, h, bits };
  },
};

// The cell of step t along a Hilbert curve through n x n cells.
export function hilbertPoint(n: number, t: number): [number, number] {
  let x = 0;
  let y = 0;
  for (let q = 1; q < n; q *= 2) {
    const rx = 1 & Math.floor(t / 2);
    const ry = 1 & (t ^ rx);
    if (ry === 0) {
      if (rx === 1) {
        x = q - 1 - x;
        y = q - 1 - y;
      }
      [x, y] = [y, x];
    }
    x += q * rx;
    y += q * ry;
    t = Math.floor(t / 4);
  }
  return [x, y];
}

const hilbert: GenCode = {
  id: "hilbert",
  pitch: (s, a, _b, ax) => [s + a, (s + a) * ax],
  make: ({ s, a, b }, geo) => {
    const n = 2 ** b;
    const p = s + a;
    const rows = p * geo.ax;
    const [w, h] = fieldSize(geo, n * p, n * rows, false);
    const east = new Uint8Array(n * n);
    const south = new Uint8Array(n * n);
    let [px, py] = hilbertPoint(n, 0);
    for (let t = 1; t < n * n; t++) {
      const [x, y] = hilbertPoint(n, t);
      if (x === px + 1) east[py * n + px] = 1;
      else if (x === px - 1) east[y * n + x] = 1;
      else if (y === py + 1) south[py * n + px] = 1;
      else south[y * n + x] = 1;
      px = x;
      py = y;
    }
    // The curve ends at the top right corner and joins the next square.
    east[n - 1] = 1;
    return { w, h, bits: drawMaze(w, h, n, n, p, rows, a, a, east, south, true) };
  },
};

const KEY: readonly [number, number][] = [
  [0, 3],
  [0, 0],
  [3, 0],
  [3, 2],
  [2, 2],
  [2, 1],
  [1, 1],
  [1, 3],
  [4, 3],
];

const meander: GenCode = {
  id: "meander",
  pitch: (s, _a, _b, ax) => [4 * s, 4 * s * ax],
  make: ({ s, a }, geo) => {
    const rows = s * geo.ax;
    const [w, h] = fieldSize(geo, 4 * s, 4 * rows, false);
    const bits = new Uint8Array(w * h);
    for (let ky = 0; ky < h / (4 * rows); ky++) {
      for (let kx = 0; kx < w / (4 * s); kx++) {
        const ox = kx * 4 * s;
        const oy = ky * 4 * rows;
        for (let k = 1; k < KEY.length; k++) {
          const [u0, v0] = KEY[k - 1];
          const [u1, v1] = KEY[k];
          drawLine(bits, w, h, ox + u0 * s, oy + v0 * rows, ox + u1 * s, oy + v1 * rows);
        }
      }
    }
    return { w, h, bits: thicken(bits, w, h, a) };
  },
};

// ---- Bricks and stones ----

const bricks: GenCode = {
  id: "bricks",
  pitch: (s, a, _b, ax) => [a * s, s * ax],
  make: ({ s, a, b }, geo) => {
    const o = a * s;
    const r = s * geo.ax;
    const c = b === 3 ? 0 : Math.round(o / [2, 3, 4][b]);
    const [w, h] = fieldSize(geo, o, c === 0 ? r : (r * o) / gcd(o, c), false);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const course = Math.floor(y / r);
      const first = y - course * r === 0;
      for (let x = 0; x < w; x++) bits[y * w + x] = first || mod(x + course * c, o) === 0 ? 1 : 0;
    }
    return { w, h, bits };
  },
};

const bevel: GenCode = {
  id: "bevel",
  pitch: (s, a, _b, ax) => [a === 0 ? 2 * s : s, s * ax],
  make: ({ s, a, b }, geo) => {
    const ax = geo.ax;
    const isBricks = a === 0;
    const o = isBricks ? 2 * s : s;
    const c = s * ax;
    const d = Math.max(1, Math.min(b, Math.floor((s - 2) / 2)));
    const e = Math.max(1, Math.min(b, Math.floor((o - 2) / 2)));
    const [w, h] = fieldSize(geo, o, isBricks ? 2 * c : c, false);
    const vals = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      const k = Math.floor(y / c);
      const Y = y - k * c;
      for (let x = 0; x < w; x++) {
        const X = mod(x + (isBricks && k % 2 === 1 ? s : 0), o);
        let v: number;
        if (X === 0 || Y === 0) v = 0;
        else {
          const t = Math.floor((Y - 1) / ax);
          const u = Math.floor((c - 1 - Y) / ax);
          const l = X - 1;
          const r = o - 1 - X;
          const lit = t < d || l < e;
          const shadowed = u < d || r < e;
          if (lit && shadowed) v = Math.min(t, l) <= Math.min(u, r) ? 1 : 0;
          else if (lit) v = 1;
          else if (shadowed) v = 0;
          else v = 0.5;
        }
        vals[y * w + x] = v;
      }
    }
    return { w, h, vals };
  },
};

// A brick's id: where its first unit lies, and whether it stands upright.
const brickId = (i: number, j: number, U: number, V: number, upright: boolean) => (mod(j, V) * U + mod(i, U)) * 2 + (upright ? 1 : 0);

const herringbone: GenCode = {
  id: "herringbone",
  pitch: squarePitch,
  make: ({ s }, geo) =>
    brickField(geo, s, 4, 4, (i, j, U, V) => {
      const r = mod(i - j, 4);
      if (r === 0) return brickId(i, j, U, V, false);
      if (r === 1) return brickId(i - 1, j, U, V, false);
      if (r === 3) return brickId(i, j, U, V, true);
      return brickId(i, j - 1, U, V, true);
    }),
};

const basket: GenCode = {
  id: "basket",
  pitch: (s, a, _b, ax) => [s * a, s * a * ax],
  make: ({ s, a }, geo) =>
    brickField(geo, s, 2 * a, 2 * a, (i, j, U, V) => {
      const I = Math.floor(i / a);
      const J = Math.floor(j / a);
      return (I + J) % 2 === 1 ? brickId(i, J * a, U, V, true) : brickId(I * a, j, U, V, false);
    }),
};

const stone: GenCode = {
  id: "stone",
  pitch: squarePitch,
  make: ({ s, a, b, seed }, geo) => {
    const r = s * geo.ax;
    const [w, h] = fieldSize(geo, s, r, true);
    const U = w / s;
    const K = h / r;
    const ids = new Int32Array(U * K).fill(-1);
    const at = (k: number, u: number) => ids[k * U + mod(u, U)];
    const draw = seededRandom(seed, 7);
    let next = 0;
    for (let k = 0; k < K; k++) {
      const S0 = Math.floor(draw() * U);
      for (let m = 0; m < U; m++) {
        const u = S0 + m;
        if (at(k, u) !== -1) continue;
        const L = 2 + Math.floor(draw() * (a - 1));
        let tall = k < K - 1 ? draw() < b / 100 : false;
        const runOf = () => {
          let run = 0;
          while (m + run < U && at(k, u + run) === -1 && (!tall || at(k + 1, u + run) === -1)) run++;
          return run;
        };
        let run = runOf();
        if (tall && run < 2) {
          tall = false;
          run = runOf();
        }
        let n = Math.min(L, run);
        const jointAbove = (q: number) => k > 0 && at(k - 1, q - 1) !== at(k - 1, q);
        if (jointAbove(u + n) && n < run) n++;
        else if (jointAbove(u + n) && n > 2) n--;
        const id = next++;
        for (let t = 0; t < n; t++) {
          ids[k * U + mod(u + t, U)] = id;
          if (tall) ids[(k + 1) * U + mod(u + t, U)] = id;
        }
      }
    }
    return { w, h, bits: mortarLines(w, h, s, r, (i, j) => ids[mod(j, K) * U + mod(i, U)]) };
  },
};

// ---- Hexagons, cubes, grids, scales ----

const hex: GenCode = {
  id: "hex",
  pitch: (s) => [2 * s, null],
  make: ({ s, b }, geo) => {
    const ax = geo.ax;
    const wd = 2 * s * ax;
    const o = Math.max(2, Math.round((wd * Math.sqrt(3)) / 2));
    const [w, h] = fieldSize(geo, 4 * s, 2 * o, false);
    const U = Math.max(1, Math.round(w / (2 * s)));
    const V = Math.max(1, Math.round(h / o));
    const ids = new Int32Array(w * h);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      const q0 = Math.floor(y / o);
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        let best = Infinity;
        let id = 0;
        for (let q = q0 - 1; q <= q0 + 1; q++) {
          const cy = q * o + o / 2;
          const shift = mod(q, 2) === 1 ? wd / 2 : 0;
          const k0 = Math.round((X - shift - wd / 2) / wd);
          for (let k = k0 - 1; k <= k0 + 1; k++) {
            const cx = k * wd + wd / 2 + shift;
            const d = (X - cx) ** 2 + (Y - cy) ** 2;
            if (d < best) {
              best = d;
              id = mod(q, V) * U + mod(k, U);
            }
          }
        }
        ids[y * w + x] = id;
      }
    }
    return { w, h, bits: thicken(boundaries(ids, w, h), w, h, b) };
  },
};

const cubeQ = (s: number, ax: number) => Math.max(1, Math.round((s * ax) / 2));

const cubes: GenCode = {
  id: "cubes",
  pitch: (s, _a, _b, ax) => [(4 * cubeQ(s, ax)) / ax, null],
  make: ({ s, a }, geo) => {
    const ax = geo.ax;
    const q = cubeQ(s, ax);
    const cw = Math.max(1, Math.round((4 * q) / ax));
    const [w, h] = fieldSize(geo, cw, 6 * q, false);
    const U = Math.max(1, Math.round(w / cw));
    const V = Math.max(1, Math.round(h / (3 * q)));
    if (a === 1) {
      const bits = new Uint8Array(w * h);
      const u = (2 * q) / ax;
      const run = (x0: number, y0: number, dir: number) => {
        for (let i = 0; i <= u; i++) {
          const x = x0 + i;
          const y = y0 + Math.ceil((dir * i * ax) / 2 - 0.5);
          bits[mod(y, h) * w + mod(Math.round(x), w)] = 1;
        }
      };
      const upright = (x0: number, y0: number) => {
        for (let i = 0; i <= 2 * q; i++) bits[mod(y0 + i, h) * w + mod(Math.round(x0), w)] = 1;
      };
      for (let k = 0; k < V; k++) {
        for (let m = 0; m < U; m++) {
          const cx = 2 * u * m + (k % 2 === 1 ? u : 0);
          const cy = 3 * q * k;
          run(cx - u, cy - q, -1);
          run(cx, cy - 2 * q, 1);
          run(cx - u, cy - q, 1);
          run(cx, cy, -1);
          upright(cx, cy);
          upright(cx - u, cy - q);
        }
      }
      thinClumps(bits, w, h);
      return { w, h, bits };
    }
    const vals = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      for (let x = 0; x < w; x++) {
        const X2 = ((x + 0.5) * ax) / 2;
        let face = 0;
        const k0 = Math.floor(Y / (3 * q));
        for (let k = k0; k <= k0 + 1; k++) {
          const p = mod(k, 2) === 1 ? q : 0;
          const m = Math.round((X2 - p) / (2 * q));
          const dx = X2 - (2 * q * m + p);
          const dy = Y - 3 * q * k;
          const adx = Math.abs(dx);
          if (adx <= q && adx - 2 * q <= dy && dy < 2 * q - adx) {
            face = dy < -adx ? 0 : dx < 0 ? 1 : 2;
            break;
          }
        }
        vals[y * w + x] = face === 0 ? 1 : face === 1 ? 0.5 : 0;
      }
    }
    return { w, h, vals };
  },
};

const isogrid: GenCode = {
  id: "isogrid",
  pitch: (s, _a, _b, ax) => [2 * s, s * ax],
  make: ({ s, a }, geo) => {
    const ax = geo.ax;
    const hh = s * ax;
    const c = hh % 2 === 0 ? hh / 2 : hh;
    const [w, h] = fieldSize(geo, 2 * s, hh, false);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const D = Math.floor((x * ax) / 2);
        let on = mod(D + y, hh) === 0 || mod(D - y, hh) === 0;
        if (!on && a === 1 && mod(D, c) === 0 && (ax !== 1 || x % 2 === 0)) on = true;
        bits[y * w + x] = on ? 1 : 0;
      }
    }
    return { w, h, bits };
  },
};

const scales: GenCode = {
  id: "scales",
  pitch: squarePitch,
  make: ({ s, a }, geo, ramp) => {
    const ax = geo.ax;
    const o = s * ax;
    const [w, h] = fieldSize(geo, 4 * s, 2 * o, false);
    const U = Math.max(1, Math.round(w / (2 * s)));
    const V = Math.max(1, Math.round(h / o));
    const vals = new Float64Array(w * h);
    const ids = new Int32Array(w * h).fill(-1);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        let found = false;
        for (const margin of [0.8, 0]) {
          const k0 = Math.floor(Y / o);
          for (let k = k0 + 1; k >= k0 - 1; k--) {
            const e = mod(k, 2) === 1 ? o : 0;
            const m = Math.round((X - e) / (2 * o));
            const j = Math.hypot(X - (2 * o * m + e), Y - k * o);
            if (j < o - margin) {
              const E = (j / o) * a;
              vals[y * w + x] = a > 1 ? Math.min(1, E - Math.min(a - 1, Math.floor(E))) : E;
              ids[y * w + x] = (mod(k, V) * U + mod(m, U)) * 8 + Math.min(a - 1, Math.floor((j / o) * a));
              found = true;
              break;
            }
          }
          if (found) break;
        }
      }
    }
    return ramp ? { w, h, vals } : { w, h, bits: boundaries(ids, w, h) };
  },
};

const diamonds: GenCode = {
  id: "diamonds",
  pitch: (s) => [s, null],
  make: ({ s, a }, geo) => {
    const ax = geo.ax;
    const wd = 2 * s * ax;
    const [w, h] = fieldSize(geo, 2 * s, wd, false);
    const f = (v: number, p: number) => Math.floor(v / wd + p);
    const outline = (X: number, y: number, p: number) => f(X + y, p) !== f(X + ax + y, p) || f(X - y, p) !== f(X + ax - y, p);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        const checkered = mod(Math.floor((X + Y) / wd) + Math.floor((X - Y) / wd), 2) === 1;
        const on = a === 0 ? outline(X, y, 0) : a === 1 ? checkered : checkered !== outline(X, y, 0.5);
        bits[y * w + x] = on ? 1 : 0;
      }
    }
    return { w, h, bits };
  },
};

const SHADES = [0, 1 / 3, 2 / 3, 1];

const tartan: GenCode = {
  id: "tartan",
  pitch: (s, a, _b, ax) => [8 * a * s, 8 * a * s * ax],
  make: ({ s, a, b, seed }, geo, ramp) => {
    const ax = geo.ax;
    const u = 4 * a;
    const draw = seededRandom(seed, 17);
    const bounds = new Set([0, u]);
    while (bounds.size < a + 1) bounds.add(1 + Math.floor(draw() * (u - 1)));
    const sorted = [...bounds].sort((p, q) => p - q);
    const threads = new Float64Array(2 * u);
    let previous = -1;
    for (let k = 0; k < a; k++) {
      let j = Math.floor(draw() * 4);
      if (j === previous) j = (j + 1 + Math.floor(draw() * 3)) % 4;
      if (!ramp) j = k % 2 === 0 ? 0 : 3;
      previous = j;
      for (let t = sorted[k]; t < sorted[k + 1]; t++) threads[t] = SHADES[j];
    }
    for (let t = 0; t < u; t++) threads[2 * u - 1 - t] = threads[t];
    const [w, h] = fieldSize(geo, 2 * u * s, 2 * u * s * ax, false);
    const vals = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      const t = Math.floor(y / ax);
      const weft = threads[mod(Math.floor(y / (s * ax)), 2 * u)];
      for (let x = 0; x < w; x++) {
        const warpShows = b === 0 ? mod(x - t, 4) < 2 : (x + t) % 2 === 0;
        vals[y * w + x] = warpShows ? threads[mod(Math.floor(x / s), 2 * u)] : weft;
      }
    }
    return { w, h, vals };
  },
};

export const LINE_GENERATORS: readonly GenCode[] = [
  maze,
  tenprint,
  truchet,
  hilbert,
  meander,
  bricks,
  bevel,
  herringbone,
  basket,
  stone,
  hex,
  cubes,
  isogrid,
  scales,
  diamonds,
  tartan,
];
