// What the generated fills share: seeded hashes and random draws, field
// sizes, and the drawing helpers (region outlines, thinning, thickening,
// lines, mortar, gradient noise). Every coordinate wraps round the field's
// edges unless said otherwise, so a field tiles seamlessly.

// A generated field, row by row, repeating with period w x h from the
// picture's top left corner: one bit a pixel (1 = the primary colour's part)
// or one value 0-1 a pixel.
export interface GenField {
  w: number;
  h: number;
  bits?: Uint8Array;
  vals?: Float64Array;
}

// What a generator is made for: the pixel aspect, the picture's size in
// field pixels, the size the field must be a whole multiple of, and the
// number of levels (the ramp's length through the ramp, else 2).
export interface GenGeometry {
  ax: number;
  pw: number;
  ph: number;
  cell: [number, number] | null;
  n: number;
}

export interface GenParams {
  s: number;
  a: number;
  b: number;
  seed: number;
}

export function mod(a: number, n: number): number {
  const r = a % n;
  return r < 0 ? r + n : r;
}

export function gcd(a: number, b: number): number {
  a = Math.abs(a);
  b = Math.abs(b);
  while (b) [a, b] = [b, a % b];
  return a;
}

export function lcm(a: number, b: number): number {
  return a && b ? (a / gcd(a, b)) * b : Math.max(a, b);
}

// A hash of a cell into [0, 1); k tells one cell's draws apart.
export function cellHash(seed: number, x: number, y: number, k = 0): number {
  let h = Math.imul(x, 0x27d4eb2d) ^ Math.imul(y, 0x165667b1) ^ Math.imul(seed, 0x9e3779b1) ^ Math.imul(k, 0x61c88647);
  h = Math.imul(h ^ (h >>> 15), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

// Mulberry32 with its state started from the seed and a salt of the
// generator's own, so one seed gives unrelated draws in different
// generators.
export function seededRandom(seed: number, salt = 0): () => number {
  let state = (Math.imul(seed, 0x9e3779b1) ^ Math.imul(salt, 0x85ebca6b)) >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The field's size for a repeat of (px, py): each direction raised to a
// whole number of the geometry's cell; a field made for the picture covers
// the picture in whole repeats, so it wraps seamlessly, the others are one
// repeat.
export function fieldSize(geo: GenGeometry, px: number, py: number, picture: boolean): [number, number] {
  let qx = Math.max(1, Math.round(px));
  let qy = Math.max(1, Math.round(py));
  if (geo.cell) {
    qx = lcm(qx, geo.cell[0]);
    qy = lcm(qy, geo.cell[1]);
  }
  if (!picture) return [qx, qy];
  return [Math.max(1, Math.ceil(geo.pw / qx)) * qx, Math.max(1, Math.ceil(geo.ph / qy)) * qy];
}

// One line between regions of different ids: a pixel is set when one of its
// four neighbours holds a smaller id; then thinned.
export function boundaries(ids: ArrayLike<number>, w: number, h: number, wrap = true): Uint8Array {
  const bits = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const id = ids[y * w + x];
      let set = false;
      for (const [dx, dy] of NEIGHBOURS4) {
        let nx = x + dx;
        let ny = y + dy;
        if (wrap) {
          nx = mod(nx, w);
          ny = mod(ny, h);
        } else if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        if (ids[ny * w + nx] < id) {
          set = true;
          break;
        }
      }
      bits[y * w + x] = set ? 1 : 0;
    }
  }
  thinClumps(bits, w, h);
  return bits;
}

const NEIGHBOURS4: readonly [number, number][] = [
  [-1, 0],
  [1, 0],
  [0, -1],
  [0, 1],
];

// Takes one pixel out of every 2 x 2 block of set pixels where that breaks
// no connection: each set neighbour of it outside the block still touches
// another pixel of the block. The blocks are visited row by row and the
// bits change as it goes.
export function thinClumps(bits: Uint8Array, w: number, h: number): void {
  const at = (x: number, y: number) => bits[mod(y, h) * w + mod(x, w)];
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (!at(x, y) || !at(x + 1, y) || !at(x, y + 1) || !at(x + 1, y + 1)) continue;
      for (const [px, py] of BLOCK) {
        const cx = x + px;
        const cy = y + py;
        let ok = true;
        for (let dy = -1; dy <= 1 && ok; dy++) {
          for (let dx = -1; dx <= 1 && ok; dx++) {
            const nx = cx + dx;
            const ny = cy + dy;
            const inBlock = nx >= x && nx <= x + 1 && ny >= y && ny <= y + 1;
            if ((dx === 0 && dy === 0) || inBlock || !at(nx, ny)) continue;
            // Touches another pixel of the block?
            let touches = false;
            for (const [qx, qy] of BLOCK) {
              const bx = x + qx;
              const by = y + qy;
              if (bx === cx && by === cy) continue;
              if (Math.abs(bx - nx) <= 1 && Math.abs(by - ny) <= 1) touches = true;
            }
            ok = touches;
          }
        }
        if (ok) {
          bits[mod(cy, h) * w + mod(cx, w)] = 0;
          break;
        }
      }
    }
  }
}

const BLOCK: readonly [number, number][] = [
  [0, 0],
  [1, 0],
  [0, 1],
  [1, 1],
];

// Every set pixel sets the n x n square it is the top left corner of.
export function thicken(bits: Uint8Array, w: number, h: number, n: number): Uint8Array {
  if (n <= 1) return bits;
  const out = new Uint8Array(bits.length);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (!bits[y * w + x]) continue;
      for (let dy = 0; dy < n; dy++) for (let dx = 0; dx < n; dx++) out[mod(y + dy, h) * w + mod(x + dx, w)] = 1;
    }
  }
  return out;
}

// Clears every 8-connected group of set pixels smaller than n pixels.
export function removeSpecks(bits: Uint8Array, w: number, h: number, n: number): void {
  const seen = new Uint8Array(bits.length);
  const group: number[] = [];
  for (let i = 0; i < bits.length; i++) {
    if (!bits[i] || seen[i]) continue;
    group.length = 0;
    group.push(i);
    seen[i] = 1;
    for (let g = 0; g < group.length; g++) {
      const x = group[g] % w;
      const y = (group[g] - x) / w;
      for (let dy = -1; dy <= 1; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          const j = mod(y + dy, h) * w + mod(x + dx, w);
          if (bits[j] && !seen[j]) {
            seen[j] = 1;
            group.push(j);
          }
        }
      }
    }
    if (group.length < n) for (const j of group) bits[j] = 0;
  }
}

// Scales the values so the smallest is 0 and the largest 1 (all 0 when
// they are equal).
export function normalize(vals: Float64Array): Float64Array {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of vals) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const span = hi - lo;
  for (let i = 0; i < vals.length; i++) vals[i] = span > 0 ? (vals[i] - lo) / span : 0;
  return vals;
}

// Within half a pixel step of a line whose signed distance is d and which
// changes by gx a column and gy a row: lines one pixel thick at any slope.
export function onLine(d: number, gx: number, gy: number): boolean {
  return Math.abs(d) < Math.max(Math.abs(gx), Math.abs(gy)) / 2;
}

export function nearInteger(t: number, gx: number, gy: number): boolean {
  return onLine(t - Math.round(t), gx, gy);
}

// Lines between stones: the field cut into cells cw x ch, id naming the
// stone of each cell; a cell's first column is set where the stone differs
// from the one on the left, its first row where it differs from the one
// above, and its corner also where it differs from the one up and left.
export function mortarLines(w: number, h: number, cw: number, ch: number, id: (i: number, j: number) => number): Uint8Array {
  const bits = new Uint8Array(w * h);
  const U = Math.max(1, Math.round(w / cw));
  const V = Math.max(1, Math.round(h / ch));
  for (let y = 0; y < h; y++) {
    const j = Math.floor(y / ch);
    const top = y - j * ch === 0;
    for (let x = 0; x < w; x++) {
      const i = Math.floor(x / cw);
      const left = x - i * cw === 0;
      if (!left && !top) continue;
      const me = id(i, j);
      let set = false;
      if (left && id(mod(i - 1, U), j) !== me) set = true;
      if (top && id(i, mod(j - 1, V)) !== me) set = true;
      if (left && top && id(mod(i - 1, U), mod(j - 1, V)) !== me) set = true;
      if (set) bits[y * w + x] = 1;
    }
  }
  return bits;
}

// Bricks of unit squares s columns by s x ax rows, nx x ny units a repeat;
// brickOf (unit column, unit row) names each unit's brick.
export function brickField(geo: GenGeometry, s: number, nx: number, ny: number, brickOf: (i: number, j: number, U: number, V: number) => number): GenField {
  const r = s * geo.ax;
  const [w, h] = fieldSize(geo, nx * s, ny * r, false);
  const U = w / s;
  const V = h / r;
  const bits = mortarLines(w, h, s, r, (i, j) => brickOf(mod(i, U), mod(j, V), U, V));
  return { w, h, bits };
}

// Bresenham's line, every point wrapped into the field.
export function drawLine(bits: Uint8Array, w: number, h: number, x0: number, y0: number, x1: number, y1: number): void {
  const dx = Math.abs(x1 - x0);
  const dy = -Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1;
  const sy = y0 < y1 ? 1 : -1;
  let err = dx + dy;
  let x = x0;
  let y = y0;
  for (;;) {
    bits[mod(y, h) * w + mod(x, w)] = 1;
    if (x === x1 && y === y1) break;
    const e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// One unit gradient a lattice point of a gw x gh lattice.
export function noiseGradients(gw: number, gh: number, seed: number, k: number): Float64Array {
  const g = new Float64Array(gw * gh * 2);
  for (let y = 0; y < gh; y++) {
    for (let x = 0; x < gw; x++) {
      const a = 2 * Math.PI * cellHash(seed, x, y, k);
      g[(y * gw + x) * 2] = Math.cos(a);
      g[(y * gw + x) * 2 + 1] = Math.sin(a);
    }
  }
  return g;
}

function fade(t: number): number {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// Perlin's gradient noise on a gw x gh lattice that wraps.
export function gradientNoise(x: number, y: number, gw: number, gh: number, gradients: Float64Array): number {
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const fx = x - x0;
  const fy = y - y0;
  const dot = (ix: number, iy: number, ox: number, oy: number) => {
    const i = (mod(iy, gh) * gw + mod(ix, gw)) * 2;
    return gradients[i] * ox + gradients[i + 1] * oy;
  };
  const n00 = dot(x0, y0, fx, fy);
  const n10 = dot(x0 + 1, y0, fx - 1, fy);
  const n01 = dot(x0, y0 + 1, fx, fy - 1);
  const n11 = dot(x0 + 1, y0 + 1, fx - 1, fy - 1);
  const u = fade(fx);
  const v = fade(fy);
  const top = n00 + (n10 - n00) * u;
  const bottom = n01 + (n11 - n01) * u;
  return top + (bottom - top) * v;
}
