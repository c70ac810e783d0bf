// The generators of scatter, noise and figures: cracked cells, circuit
// boards, plasma, contour lines, rings, sunbursts, the grid floor, stars,
// star layers and fractals. The notation is the line generators': s the
// scale, ax the pixel aspect, X = (x + 0.5) ax and Y = y + 0.5 a pixel's
// centre as shown.

import {
  boundaries,
  cellHash,
  drawLine,
  fieldSize,
  gradientNoise,
  mod,
  nearInteger,
  noiseGradients,
  normalize,
  removeSpecks,
  seededRandom,
  thicken,
  type GenField,
  type GenGeometry,
} from "./genHelpers";
import type { GenCode } from "./lineGenerators";

const squarePitch = (s: number, _a: number, _b: number, ax: number): [number, number] => [s, s * ax];

const voronoi: GenCode = {
  id: "voronoi",
  make: ({ s, a, b, seed }, geo, ramp) => {
    const ax = geo.ax;
    const rows = s * ax;
    const c = s * ax;
    const [w, h] = fieldSize(geo, s, rows, true);
    const U = w / s;
    const V = h / rows;
    const J = a / 100;
    const px = new Float64Array(U * V);
    const py = new Float64Array(U * V);
    for (let j = 0; j < V; j++) {
      for (let i = 0; i < U; i++) {
        px[j * U + i] = (0.5 + J * (cellHash(seed, i, j, 1) - 0.5)) * c;
        py[j * U + i] = (0.5 + J * (cellHash(seed, i, j, 2) - 0.5)) * c;
      }
    }
    const vals = new Float64Array(w * h);
    const ids = new Int32Array(w * h);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      const gj = Math.floor(y / rows);
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        const gi = Math.floor(x / s);
        let d1 = Infinity;
        let d2 = Infinity;
        let id = 0;
        for (let dj = -1; dj <= 1; dj++) {
          for (let di = -1; di <= 1; di++) {
            const i = gi + di;
            const j = gj + dj;
            const k = mod(j, V) * U + mod(i, U);
            const d = Math.hypot(X - (i * c + px[k]), Y - (j * c + py[k]));
            if (d < d1) {
              d2 = d1;
              d1 = d;
              id = k;
            } else if (d < d2) d2 = d;
          }
        }
        vals[y * w + x] = Math.min(1, (d2 - d1) / (0.7 * c));
        ids[y * w + x] = id;
      }
    }
    return ramp ? { w, h, vals } : { w, h, bits: thicken(boundaries(ids, w, h), w, h, b) };
  },
};

// East, south-east, south, south-west, west, north-west, north, north-east.
const DIRS: readonly [number, number][] = [
  [1, 0],
  [1, 1],
  [0, 1],
  [-1, 1],
  [-1, 0],
  [-1, -1],
  [0, -1],
  [1, -1],
];

const circuit: GenCode = {
  id: "circuit",
  pitch: squarePitch,
  make: ({ s, a, b, seed }, geo) => {
    const ax = geo.ax;
    const r = s * ax;
    const [w, h] = fieldSize(geo, s, r, true);
    const U = w / s;
    const V = h / r;
    const n = U * V;
    const draw = seededRandom(seed, 11);
    const order = Array.from({ length: n }, (_, i) => i);
    for (let i = n - 1; i >= 1; i--) {
      const k = Math.floor(draw() * (i + 1));
      [order[i], order[k]] = [order[k], order[i]];
    }
    const used = new Uint8Array(n);
    const crossed = new Uint8Array(n);
    const bits = new Uint8Array(w * h);
    const pads: [number, number][] = [];
    const centre = (i: number, j: number): [number, number] => [i * s + Math.floor(s / 2), j * r + Math.floor(r / 2)];
    const turn = (d: number) => (draw() < 0.5 ? (d + 1) % 8 : (d + 7) % 8);
    const traces = Math.round((n * a) / 400);
    let next = 0;
    for (let t = 0; t < traces; t++) {
      while (next < n && used[order[next]]) next++;
      if (next >= n) break;
      const start = order[next++];
      let dir = 2 * Math.floor(draw() * 4);
      const steps = 2 + Math.floor(draw() * (b - 1));
      // The trace's nodes unwrapped, so its lines run across the edges.
      let i = start % U;
      let j = (start - i) / U;
      const path: [number, number][] = [[i, j]];
      const mine = new Set<number>([start]);
      const squares: number[] = [];
      for (let step = 0; step < steps; step++) {
        if (dir % 2 === 1) {
          if (draw() < 0.6) dir = turn(dir);
        } else if (draw() < 0.18) dir = turn(dir);
        const [dx, dy] = DIRS[dir];
        const ni = i + dx;
        const nj = j + dy;
        const node = mod(nj, V) * U + mod(ni, U);
        if (used[node] || mine.has(node)) break;
        if (dir % 2 === 1) {
          const square = mod(Math.min(j, nj), V) * U + mod(Math.min(i, ni), U);
          if (crossed[square] || squares.includes(square)) break;
          squares.push(square);
        }
        mine.add(node);
        path.push([ni, nj]);
        i = ni;
        j = nj;
      }
      if (path.length < 3) continue;
      for (const node of mine) used[node] = 1;
      for (const square of squares) crossed[square] = 1;
      for (let k = 1; k < path.length; k++) {
        const [x0, y0] = centre(...path[k - 1]);
        const [x1, y1] = centre(...path[k]);
        drawLine(bits, w, h, x0, y0, x1, y1);
      }
      pads.push(centre(...path[0]), centre(...path[path.length - 1]));
    }
    const R = s * ax * 0.5 - 0.5;
    const reachX = Math.ceil(R / ax);
    const reachY = Math.ceil(R);
    for (const [cx, cy] of pads) {
      for (let dy = -reachY; dy <= reachY; dy++) {
        for (let dx = -reachX; dx <= reachX; dx++) {
          const d = Math.hypot(dx * ax, dy);
          if (d > R) continue;
          bits[mod(cy + dy, h) * w + mod(cx + dx, w)] = d <= 0.45 * R ? 0 : 1;
        }
      }
    }
    return { w, h, bits };
  },
};

interface Wave {
  kx: number;
  ky: number;
  phase: number;
}

const plasma: GenCode = {
  id: "plasma",
  make: ({ s, a, b, seed }, geo) => {
    const ax = geo.ax;
    const [w, h] = fieldSize(geo, 1, 1, true);
    const Wd = w * ax;
    const draw = seededRandom(seed, 13);
    const d = 2 * s * ax;
    const wave = (L: number): Wave => {
      const theta = draw() * 2 * Math.PI;
      const f = (0.7 + 0.6 * draw()) / L;
      let kx = Math.round(Math.cos(theta) * f * Wd);
      const ky = Math.round(Math.sin(theta) * f * h);
      if (kx === 0 && ky === 0) kx = 1;
      return { kx, ky, phase: draw() * 2 * Math.PI };
    };
    const waves = Array.from({ length: a }, () => wave(d));
    const warp1 = wave(2 * d);
    const warp2 = wave(2 * d);
    const amp = (b / 100) * d * 0.35;
    const at = (v: Wave, X: number, Y: number) => Math.sin(2 * Math.PI * ((v.kx * X) / Wd + (v.ky * Y) / h) + v.phase);
    const vals = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        let X = (x + 0.5) * ax;
        let Y = y + 0.5;
        const w1 = at(warp1, X, Y);
        const w2 = at(warp2, X, Y);
        X += amp * w1;
        Y += amp * w2;
        let sum = 0;
        for (const v of waves) sum += at(v, X, Y);
        vals[y * w + x] = sum;
      }
    }
    return { w, h, vals: normalize(vals) };
  },
};

const contours: GenCode = {
  id: "contours",
  make: ({ s, a, b, seed }, geo, ramp) => {
    const ax = geo.ax;
    const c = s * ax;
    const [w, h] = fieldSize(geo, s, c, true);
    const U = w / s;
    const V = h / c;
    const lattices = Array.from({ length: b }, (_, o) => {
      const gw = U * 2 ** o;
      const gh = V * 2 ** o;
      return { gw, gh, g: noiseGradients(gw, gh, seed, o) };
    });
    const vals = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        const Y = y + 0.5;
        let sum = 0;
        for (let o = 0; o < b; o++) {
          const f = 2 ** o;
          const l = lattices[o];
          sum += 0.5 ** o * gradientNoise((X / c) * f, (Y / c) * f, l.gw, l.gh, l.g);
        }
        vals[y * w + x] = sum;
      }
    }
    normalize(vals);
    if (ramp) return { w, h, vals };
    const bands = new Int32Array(w * h);
    for (let i = 0; i < bands.length; i++) bands[i] = Math.min(a, Math.floor(vals[i] * (a + 1)));
    const bits = boundaries(bands, w, h);
    removeSpecks(bits, w, h, 5);
    return { w, h, bits };
  },
};

const rings: GenCode = {
  id: "rings",
  focus: (pw, ph) => [pw / 2, ph / 2],
  make: ({ s, a, b }, geo, ramp) => {
    const ax = geo.ax;
    const [w, h] = fieldSize(geo, 1, 1, true);
    const cx = (geo.pw * ax) / 2;
    const cy = geo.ph / 2;
    const u = s * ax;
    const e = a === 2 ? (b / 200) * geo.pw * ax : 0;
    const n = Math.max(2, geo.n);
    const vals = new Float64Array(w * h);
    const bits = new Uint8Array(w * h);
    const ids = new Int32Array(w * h);
    for (let y = 0; y < h; y++) {
      const Y = y + 0.5;
      for (let x = 0; x < w; x++) {
        const X = (x + 0.5) * ax;
        const k = Math.hypot(X - (cx - e), Y - cy);
        const j = Math.hypot(X - (cx + e), Y - cy);
        const i = y * w + x;
        if (a === 2) {
          vals[i] = 0.5 + 0.25 * (Math.cos((2 * Math.PI * k) / (2 * u)) + Math.cos((2 * Math.PI * j) / (2 * u)));
          bits[i] = (Math.floor(k / u) ^ Math.floor(j / u)) & 1;
        } else {
          const A = mod(k / (u * (n - 1)), 2);
          vals[i] = A > 1 ? 2 - A : A;
          bits[i] = Math.floor(k / u) % 2;
          ids[i] = Math.floor(k / u);
        }
      }
    }
    if (ramp) return { w, h, vals };
    return { w, h, bits: a === 0 ? boundaries(ids, w, h, false) : bits };
  },
};

const sunburst: GenCode = {
  id: "sunburst",
  focus: (pw, ph, _a, b) => [pw / 2, (ph * b) / 100],
  make: ({ s, a, b }, geo, ramp) => {
    const ax = geo.ax;
    const [w, h] = fieldSize(geo, 1, 1, true);
    const cx = (geo.pw * ax) / 2;
    const cy = (geo.ph * b) / 100;
    const sun = Math.max(2, (4 * s) / (2 * Math.PI));
    const D = (2 * s) / (2 * Math.PI);
    const vals = new Float64Array(w * h);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const dy = y + 0.5 - cy;
      for (let x = 0; x < w; x++) {
        const dx = (x + 0.5) * ax - cx;
        const r2 = dx * dx + dy * dy;
        const i = y * w + x;
        if (r2 < sun * sun) {
          vals[i] = 1;
          bits[i] = 1;
          continue;
        }
        const C = (Math.atan2(dy, dx) + Math.PI) * D;
        const k = C / 2 - Math.floor(C / 2);
        vals[i] = 1 - Math.abs(2 * k - 1);
        bits[i] = a === 0 ? Math.floor(C) % 2 : nearInteger(C, (-dy * ax * D) / r2, (dx * D) / r2) ? 1 : 0;
      }
    }
    return ramp ? { w, h, vals } : { w, h, bits };
  },
};

const floor: GenCode = {
  id: "floor",
  focus: (pw, ph, _a, b) => [pw / 2, (ph * b) / 100 + 0.15 * ph],
  make: ({ s, a, b }, geo) => {
    const ax = geo.ax;
    const [w, h] = fieldSize(geo, 1, 1, true);
    const hz = Math.round((geo.ph * b) / 100);
    const c = (geo.pw * ax) / 2;
    const D = 0.6 * geo.pw * ax;
    const k = Math.max(1, geo.ph - hz) / (s * ax);
    const checkered = a === 1;
    const vals = new Float64Array(w * h);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const t = y + 0.5 - hz;
      for (let x = 0; x < w; x++) {
        const i = y * w + x;
        if (!checkered && y === hz) {
          bits[i] = 1;
          continue;
        }
        if (t <= 0) continue;
        const X = (x + 0.5) * ax;
        const P = ((X - c) * k) / t;
        const Px = (ax * k) / t;
        const Py = (-(X - c) * k) / (t * t);
        const Q = (D * k) / t;
        const Qy = (D * k) / (t * t);
        if (checkered) {
          vals[i] = Math.max(Px, Math.abs(Py)) > 1 || Qy > 1 ? 0.5 : mod(Math.floor(P) + Math.floor(Q), 2);
        } else {
          const across = Math.max(Px, Math.abs(Py)) <= 0.5 && nearInteger(P, Px, Py);
          const deep = Qy <= 1 / 3 && nearInteger(Q, 0, Qy);
          bits[i] = across || deep ? 1 : 0;
        }
      }
    }
    return checkered ? { w, h, vals } : { w, h, bits };
  },
};

// A star at (x0, y0) with arms `arm` pixels left and right and arm x ax
// rows up and down; `put` paints one pixel.
function star(x0: number, y0: number, arm: number, ax: number, put: (x: number, y: number) => void): void {
  put(x0, y0);
  for (let d = 1; d <= arm; d++) {
    put(x0 - d, y0);
    put(x0 + d, y0);
  }
  for (let d = 1; d <= arm * ax; d++) {
    put(x0, y0 - d);
    put(x0, y0 + d);
  }
}

const stars: GenCode = {
  id: "stars",
  make: ({ s, a, b, seed }, geo) => {
    const ax = geo.ax;
    const rows = s * ax;
    const [w, h] = fieldSize(geo, s, rows, true);
    const bits = new Uint8Array(w * h);
    const put = (x: number, y: number) => {
      bits[mod(y, h) * w + mod(x, w)] = 1;
    };
    for (let j = 0; j < h / rows; j++) {
      for (let i = 0; i < w / s; i++) {
        if (cellHash(seed, i, j, 1) >= a / 100) continue;
        const x0 = i * s + Math.floor(cellHash(seed, i, j, 2) * s);
        const y0 = j * rows + Math.floor(cellHash(seed, i, j, 3) * rows);
        const h4 = cellHash(seed, i, j, 4);
        star(x0, y0, h4 >= b / 100 ? 0 : h4 < b / 400 ? 2 : 1, ax, put);
      }
    }
    return { w, h, bits };
  },
};

const layers: GenCode = {
  id: "layers",
  make: ({ s, a, b, seed }, geo, ramp): GenField => {
    const ax = geo.ax;
    const [w, h] = fieldSize(geo, s, s * ax, true);
    const vals = new Float64Array(w * h);
    for (let l = 0; l < a; l++) {
      const p = Math.max(3, Math.round(s / 2 ** (a - 1 - l)));
      const rows = p * ax;
      const bright = ramp ? (l + 1) / a : 1;
      const nearest = a - 1 - l;
      const arm = a === 4 && nearest === 0 ? 2 : (a < 4 && nearest === 0) || (a === 4 && nearest === 1) ? 1 : 0;
      const put = (x: number, y: number) => {
        const i = mod(y, h) * w + mod(x, w);
        if (bright > vals[i]) vals[i] = bright;
      };
      for (let j = 0; j < Math.ceil(h / rows); j++) {
        for (let i = 0; i < Math.ceil(w / p); i++) {
          if (cellHash(seed, i, j, 10 + l) >= b / 100) continue;
          const x0 = i * p + Math.floor(cellHash(seed, i, j, 20 + l) * p);
          const y0 = j * rows + Math.floor(cellHash(seed, i, j, 30 + l) * rows);
          star(x0, y0, arm, ax, put);
        }
      }
    }
    if (ramp) return { w, h, vals };
    const bits = new Uint8Array(w * h);
    for (let i = 0; i < bits.length; i++) bits[i] = vals[i] > 0 ? 1 : 0;
    return { w, h, bits };
  },
};

function fractalCells(kind: number, order: number): { cw: number; ch: number; set: (i: number, j: number) => boolean } {
  if (kind === 0) {
    const c = 2 ** order;
    return {
      cw: 2 * c,
      ch: c,
      set: (i, j) => {
        const q = i - (c - 1 - j);
        const half = Math.floor(q / 2);
        return q >= 0 && q <= 2 * j + 1 && (half & (j - half)) === 0;
      },
    };
  }
  const r = Math.min(order, 5);
  const c = 3 ** r;
  return {
    cw: c,
    ch: c,
    set: (i, j) => {
      for (let d = 0; d < r; d++) {
        const di = i % 3;
        const dj = j % 3;
        if (kind === 1 ? di === 1 && dj === 1 : di === 1 || dj === 1) return false;
        i = Math.floor(i / 3);
        j = Math.floor(j / 3);
      }
      return true;
    },
  };
}

const fractal: GenCode = {
  id: "fractal",
  pitch: squarePitch,
  make: ({ s, a, b }, geo: GenGeometry) => {
    const rows = s * geo.ax;
    const f = fractalCells(a, b);
    const [w, h] = fieldSize(geo, f.cw * s, f.ch * rows, false);
    const bits = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      const j = mod(Math.floor(y / rows), f.ch);
      for (let x = 0; x < w; x++) bits[y * w + x] = f.set(mod(Math.floor(x / s), f.cw), j) ? 1 : 0;
    }
    return { w, h, bits };
  },
};

export const SCATTER_GENERATORS: readonly GenCode[] = [voronoi, circuit, plasma, contours, rings, sunburst, floor, stars, layers, fractal];
