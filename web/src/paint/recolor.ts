// Cell recolouring and planning in the cell mode "recolor". While a stroke
// is painted, `recolor` makes room in a full cell by giving up the cell
// colour that loses least, or by flattening the cell or its shared group.
// After a fill, stamp or paste, `planned` looks at every touched cell as a
// whole: each cell keeps the colours that lose least and every pixel takes
// its nearest colour the cell can have. Pixels outside the selection never
// change.

import { currentColour } from "./cellRules";
import { coloursOf, eachChoice, popcount } from "./bits";
import { nearestIn } from "./lab";
import { PaintEngine } from "./paintEngine";

const PAINTED_PRICE = 1e12;

// The pixels of a cell (row by row), or of the cell rows of its shared group.
function cellPixels(e: PaintEngine, left: number, top: number, rows = 1): number[] {
  const g = e.guard!;
  const { cw } = g.rule;
  const w = e.pic.w;
  const out: number[] = [];
  let t = top;
  for (let r = 0; r < rows; r++) {
    const row = g.rowOf(t);
    if (row < 0) break;
    const h = g.cellH(t);
    for (let y = t; y < Math.min(t + h, e.pic.h); y++) {
      for (let x = left; x < left + cw; x++) out.push(y * w + x);
    }
    t += h;
  }
  return out;
}

function groupPixels(e: PaintEngine, left: number, top: number): number[] {
  const g = e.guard!;
  const shared = g.rule.shared;
  if (!shared) return cellPixels(e, left, top);
  const row = g.rowOf(top);
  const first = row - (row % shared);
  const rows = Math.min(shared, g.ncy - first);
  return cellPixels(e, left, g.cellTop(first), rows);
}

// The colour of a list nearest to c, the first among equals; -1 for none.
function nearestOf(e: PaintEngine, c: number, list: number[]): number {
  let r = -1;
  let rd = Infinity;
  for (const o of list) {
    const d = e.dist(c, o);
    if (d < rd) {
      rd = d;
      r = o;
    }
  }
  return r;
}

function forceTo(e: PaintEngine, i: number, colour: number): void {
  const w = e.pic.w;
  const before = e.color(i);
  if (before === colour) return;
  e.guard!.force(i % w, Math.floor(i / w), before, colour);
  e.changes.set(i, colour);
  e.recolored.push(i);
}

export function recolor(e: PaintEngine, x: number, y: number, pixel: number, old: number, nu: number): number {
  const g = e.guard!;
  if (g.fs) return fsRecolor(e, x, y, pixel, old, nu);
  const at = g.cellAt(x, y);
  if (!at) return -1;
  const rule = g.rule;
  const cell = cellPixels(e, at[0], at[1]);
  const groups = new Map<number, number[]>();
  const kept = new Set<number>();
  for (const i of cell) {
    if (i === pixel) continue;
    const c = e.color(i);
    if (rule.free & (1 << c) || g.isSprites(i, c)) continue;
    let list = groups.get(c);
    if (!list) groups.set(c, (list = []));
    list.push(i);
    if (e.outside(i)) kept.add(c);
  }
  const withNew = new Set(kept).add(nu);
  if (withNew.size > rule.limit && !(rule.free & (1 << nu))) return -1;
  const snapshot = e.snap(rule.shared ? groupPixels(e, at[0], at[1]) : cell);

  let loser = -1;
  let loserTo = -1;
  let best = Infinity;
  const freeColours = coloursOf(rule.free);
  for (const [c, pixels] of groups) {
    if (c === nu || kept.has(c)) continue;
    const candidates: number[] = [];
    for (const o of groups.keys()) if (o !== c) candidates.push(o);
    if (!groups.has(nu)) candidates.push(nu);
    candidates.push(...freeColours);
    const r = nearestOf(e, c, candidates);
    if (r < 0) continue;
    const rd = e.dist(c, r);
    const price = pixels.length * (rd + 1) + (e.painted.has(c) ? PAINTED_PRICE : 0);
    if (price < best) {
      best = price;
      loser = c;
      loserTo = r;
    }
  }
  if (loser >= 0) {
    for (const i of groups.get(loser)!) forceTo(e, i, loserTo);
    if (g.take(x, y, old, nu, true)) return nu;
  }
  return flatten(e, x, y, pixel, old, nu, snapshot);
}

export function flatten(
  e: PaintEngine,
  x: number,
  y: number,
  pixel: number,
  old: number,
  nu: number,
  snapshot: ReturnType<PaintEngine["snap"]>,
): number {
  const g = e.guard!;
  const rule = g.rule;
  const at = g.cellAt(x, y)!;
  const cell = cellPixels(e, at[0], at[1]);
  const counts = new Map<number, number>();
  for (const i of cell) {
    if (i === pixel) continue;
    const c = e.color(i);
    if (c === nu || rule.free & (1 << c) || g.isSprites(i, c)) continue;
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  // Map keeps first-met order; a stable sort keeps it among equal counts.
  const ranked = [...counts.entries()].sort((a, b) => b[1] - a[1]).map((p) => p[0]);
  const freeColours = coloursOf(rule.free);
  const squash = (pixels: number[], keep: number[], sprites: boolean) => {
    const keepSet = new Set(keep);
    for (const i of pixels) {
      if (i === pixel || e.outside(i)) continue;
      const c = e.color(i);
      if (keepSet.has(c)) continue;
      if (!sprites && g.isSprites(i, c)) continue;
      forceTo(e, i, nearestOf(e, c, keep));
    }
  };
  for (let k = Math.min(rule.limit - 1, ranked.length); k >= 1; k--) {
    squash(cell, [nu, ...ranked.slice(0, k), ...freeColours], false);
    if (g.take(x, y, old, nu, true)) return nu;
  }
  const bare = [nu, ...freeColours];
  squash(cell, bare, false);
  if (g.take(x, y, old, nu, true)) return nu;
  if (rule.shared) {
    squash(groupPixels(e, at[0], at[1]), bare, false);
    if (g.take(x, y, old, nu, true)) return nu;
  }
  if (rule.ks) {
    squash(cell, bare, true);
    if (g.take(x, y, old, nu, true)) return nu;
  }
  e.restore(snapshot);
  return g.take(x, y, old, nu) ? nu : -1;
}

// The engine to commit instead of this one after a planned operation.
export function planned(e: PaintEngine): PaintEngine {
  const g = e.guard;
  if (e.mode !== "recolor" || !g || (e.recolored.length === 0 && e.refusedAsk.length === 0)) return e;
  if (g.fs) return fsPlanned(e);
  if (g.rule.ks) return ksPlanned(e);
  if (g.rule.shared) {
    settle(e);
    return e;
  }
  return cellPlan(e);
}

// What every plan starts from: a new engine to hold the result (clip off,
// mode "allow", marked as planned) and what the operation asked of each
// pixel, the last ask winning (255: the conversion's colour).
function planStart(e: PaintEngine) {
  const pic = e.pic;
  const out = new PaintEngine(pic, { mode: "allow", clip: false });
  out.mine = new Set();
  const wanted = new Map<number, number>();
  for (const [i, c] of e.asked) wanted.set(i, c);
  const want = (i: number) => {
    const a = wanted.get(i);
    if (a === undefined) return currentColour(pic, i);
    return a === 255 ? pic.base[i] : a;
  };
  return { out, wanted, want };
}

// The cells an asked pixel lies in, by their top-left corner; asked pixels
// outside every cell go to `loose`.
function touchedCells(e: PaintEngine, wanted: Map<number, number>, loose: (i: number) => void): [number, number][] {
  const g = e.guard!;
  const w = e.pic.w;
  const cells = new Map<number, [number, number]>();
  for (const i of wanted.keys()) {
    const at = g.cellAt(i % w, Math.floor(i / w));
    if (!at) loose(i);
    else cells.set(at[1] * w + at[0], at);
  }
  return [...cells.values()];
}

function cellPlan(e: PaintEngine): PaintEngine {
  const g = e.guard!;
  const rule = g.rule;
  const pic = e.pic;
  const w = pic.w;
  const { out, wanted, want } = planStart(e);
  const cells = touchedCells(e, wanted, (i) => out.set(i % w, Math.floor(i / w), wanted.get(i)!));
  const dist = e.distanceTable();
  for (const [left, top] of cells) {
    const pixels = cellPixels(e, left, top);
    const count = new Array<number>(16).fill(0);
    let keptMask = 0;
    for (const i of pixels) {
      const c = want(i);
      count[c] += 1;
      if (e.outside(i) && !(rule.free & (1 << c))) keptMask |= 1 << c;
    }
    let candidates = 0;
    for (let c = 0; c < 16; c++) if (count[c] > 0 && !(rule.free & (1 << c))) candidates |= 1 << c;
    let chosen = candidates;
    const freeHere = freeIn(count, rule.free);
    const present = coloursOf(candidates);
    // What a choice of cell colours costs: every pixel of a colour left out
    // moves to its nearest colour the cell keeps.
    const priceOf = (choice: number) => {
      let price = 0;
      for (const c of present) {
        if (!(choice & (1 << c))) price += count[c] * dist[c * 16 + nearestIn(dist, c, choice | rule.free)];
      }
      return price;
    };
    if (rule.legal && !rule.legal(candidates | freeHere)) {
      chosen = legalChoice(rule.legal, candidates, keptMask, freeHere, rule.limit, priceOf);
    } else if (popcount(candidates) > rule.limit) {
      if (popcount(keptMask) >= rule.limit) chosen = keptMask;
      else {
        let bestPrice = Infinity;
        eachChoice(candidates, rule.limit, (choice) => {
          if ((choice & keptMask) !== keptMask) return false;
          const price = priceOf(choice);
          if (price < bestPrice) {
            bestPrice = price;
            chosen = choice;
          }
          return false;
        });
      }
    }
    const allowed = chosen | rule.free;
    for (const i of pixels) {
      const c = want(i);
      const final = allowed & (1 << c) ? c : nearestIn(dist, c, allowed);
      const asked = wanted.get(i);
      const x = i % w;
      const y = Math.floor(i / w);
      if (asked !== undefined) out.set(x, y, asked === 255 && final === pic.base[i] ? 255 : final);
      else if (final !== currentColour(pic, i)) out.set(x, y, final);
      if (final !== c) out.recolored.push(i);
    }
  }
  return out;
}

// The bitmap-with-sprites plan: after settling, each touched cell takes the
// cheapest legal assignment of its pixels among the choices of its most
// wanted colours (at most eight candidates), a multicolor bitmap pixel
// staying one colour over its two picture pixels.
function ksPlanned(e: PaintEngine): PaintEngine {
  settle(e);
  const g = e.guard!;
  const rule = g.rule;
  const ks = rule.ks!;
  const pic = e.pic;
  const w = pic.w;
  const dist = e.distanceTable();
  const { out, wanted, want } = planStart(e);
  const before = (i: number) => currentColour(pic, i);
  const stroke = (i: number) => e.color(i);
  const spriteColours = (i: number) => (ks.cover[i] >= 0 ? ks.colors[ks.cover[i]] : []);
  const shows = (i: number, c: number) => ks.cover[i] >= 0 && ks.colors[ks.cover[i]].includes(c);
  const hiresOwn = (i: number) => (ks.cover[i] >= 0 && ks.kinds[ks.cover[i]] === "hires" ? ks.colors[ks.cover[i]][0] : -1);
  // A whole-cell assignment keeps the cell's limit (a sprite-shown colour
  // and the free colours don't count).
  const legal = (pixels: number[], colour: (i: number) => number) => {
    let m = 0;
    for (const i of pixels) {
      const c = colour(i);
      if (!shows(i, c)) m |= 1 << c;
    }
    return popcount(m & ~rule.free) <= rule.limit;
  };
  const cost = (pixels: number[], colour: (i: number) => number) => {
    let p = 0;
    for (const i of pixels) p += dist[colour(i) * 16 + want(i)];
    return p;
  };
  const cells = touchedCells(e, wanted, (i) => {
    const c = e.changes.get(i);
    if (c !== undefined) out.changes.set(i, c);
  });
  for (const [left, top] of cells) {
    const pixels = cellPixels(e, left, top);
    const count = new Array<number>(16).fill(0);
    let outsideMask = 0;
    for (const i of pixels) {
      const c = want(i);
      if (shows(i, c) || rule.free & (1 << c)) continue;
      count[c] += 1;
      if (e.outside(i)) outsideMask |= 1 << before(i);
    }
    const ranked = Array.from({ length: 16 }, (_, c) => c)
      .filter((c) => count[c] > 0)
      .sort((a, b) => count[b] - count[a] || a - b)
      .slice(0, 8);
    let candidates = outsideMask;
    for (const c of ranked) candidates |= 1 << c;
    const freeList = coloursOf(rule.free);
    const optionsOf = (i: number, choice: number): number[] => {
      if (e.outside(i)) return [before(i)];
      if (ks.hires && e.mask && !e.mask[i]) return [before(i), ...spriteColours(i)];
      return [...new Set([...coloursOf(choice), ...freeList, ...spriteColours(i)])];
    };
    const assign = (choice: number): Map<number, number> => {
      const a = new Map<number, number>();
      for (let k = 0; k < pixels.length; k++) {
        const i = pixels[k];
        const x = i % w;
        if (x % 2 === 1 && a.has(i)) continue;
        const j = !ks.hires && x % 2 === 0 && x + 1 < w ? i + 1 : -1;
        const oi = optionsOf(i, choice);
        if (j < 0) {
          a.set(i, oi.reduce((b, c) => (dist[c * 16 + want(i)] < dist[b * 16 + want(i)] ? c : b), oi[0]));
          continue;
        }
        const oj = optionsOf(j, choice);
        let best = Infinity;
        let pair: [number, number] = [oi[0], oj[0]];
        for (const ci of oi) {
          for (const cj of oj) {
            if (ci !== cj && ci !== hiresOwn(i) && cj !== hiresOwn(j)) continue;
            const d = dist[ci * 16 + want(i)] + dist[cj * 16 + want(j)];
            if (d < best) {
              best = d;
              pair = [ci, cj];
            }
          }
        }
        a.set(i, pair[0]);
        a.set(j, pair[1]);
      }
      return a;
    };
    let winner: ((i: number) => number) | null = null;
    let bestPrice = Infinity;
    if (legal(pixels, stroke)) {
      winner = stroke;
      bestPrice = cost(pixels, stroke);
    }
    if (legal(pixels, before) && cost(pixels, before) < bestPrice) {
      winner = before;
      bestPrice = cost(pixels, before);
    }
    const size = Math.min(rule.limit, popcount(candidates));
    eachChoice(candidates, size, (choice) => {
      if ((choice & outsideMask) !== outsideMask) return false;
      const a = assign(choice);
      const colour = (i: number) => a.get(i) ?? before(i);
      if (!legal(pixels, colour)) return false;
      const p = cost(pixels, colour);
      if (p < bestPrice) {
        bestPrice = p;
        winner = colour;
      }
      return false;
    });
    const final: (i: number) => number = winner ?? stroke;
    for (const i of pixels) {
      const touched = wanted.has(i) || e.changes.has(i);
      if (!winner && !touched) continue;
      const c = final(i);
      const asked = wanted.get(i);
      if (asked !== undefined) out.changes.set(i, asked === 255 && c === pic.base[i] ? 255 : c);
      else if (c !== before(i)) out.changes.set(i, c);
      if (c !== want(i)) out.recolored.push(i);
    }
  }
  return out;
}

// FLI with sprites: the pixel's unit is solved again with the target colour
// fixed, every other pixel kept where it can be; nothing outside the
// selection may change.
export function fsRecolor(e: PaintEngine, x: number, y: number, pixel: number, old: number, nu: number): number {
  const fs = e.guard!.fs!;
  let target = nu;
  if (!fs.canShow(pixel, nu)) {
    let best = Infinity;
    for (let c = 0; c < 16; c++) {
      if (!fs.canShow(pixel, c)) continue;
      const d = e.dist(nu, c);
      if (d < best) {
        best = d;
        target = c;
      }
    }
  }
  const unit = fs.unitOf(pixel);
  const solution = fs.solve(unit, (i, c) => {
    if (i === pixel) return c === target ? 0 : Infinity;
    const cur = fs.cur[i];
    if (c === cur) return 0;
    const weight = e.outside(i) ? 1e9 : e.changes.has(i) ? 1e6 : 1;
    return (e.dist(cur, c) + 1) * weight;
  });
  for (const [i, c] of solution) if (i !== pixel && c !== fs.cur[i] && e.outside(i)) return -1;
  const pixels = fs.pixels(unit);
  const snapshot = e.snap(pixels);
  for (const [i, c] of solution) if (i !== pixel && c !== fs.cur[i]) forceTo(e, i, c);
  if (e.guard!.take(x, y, old, target)) return target;
  e.restore(snapshot);
  return -1;
}

// FLI with sprites, after a planned operation: every unit with an asked
// pixel is solved for the wanted colours; a unit whose solution would change
// a pixel outside the selection keeps its state from before.
function fsPlanned(e: PaintEngine): PaintEngine {
  const fs = e.guard!.fs!;
  const pic = e.pic;
  const { out, wanted, want } = planStart(e);
  const units = new Set<number>();
  for (const i of wanted.keys()) units.add(fs.unitOf(i));
  for (const u of units) {
    const solution = fs.solve(u, (i, c) => (c === want(i) ? 0 : (e.dist(want(i), c) + 1) * (e.outside(i) ? 1e9 : 1)));
    const pixels = fs.pixels(u);
    if (pixels.some((i) => e.outside(i) && solution.get(i) !== currentColour(pic, i))) {
      for (const i of pixels) if (wanted.has(i) && want(i) !== currentColour(pic, i)) out.recolored.push(i);
      continue;
    }
    for (const i of pixels) {
      const c = solution.get(i)!;
      const asked = wanted.get(i);
      if (asked !== undefined) out.changes.set(i, asked === 255 && c === pic.base[i] ? 255 : c);
      else if (c !== currentColour(pic, i)) out.changes.set(i, c);
      if (c !== want(i)) out.recolored.push(i);
    }
  }
  return out;
}

function freeIn(count: number[], free: number): number {
  let m = 0;
  for (let c = 0; c < 16; c++) if (count[c] > 0 && free & (1 << c)) m |= 1 << c;
  return m;
}

// For rules with a test of the whole cell (the character formats), the
// cheapest set of the cell's colours, at most `limit` of them, holding the
// kept ones, that the test accepts; the kept colours when none is.
function legalChoice(
  legal: (mask: number) => boolean,
  candidates: number,
  kept: number,
  free: number,
  limit: number,
  price: (choice: number) => number,
): number {
  let best = kept;
  let bestPrice = Infinity;
  for (let k = Math.min(limit, popcount(candidates)); k >= 0; k--) {
    eachChoice(candidates, k, (choice) => {
      if ((choice & kept) !== kept || !legal(choice | free)) return false;
      const p = price(choice);
      if (p < bestPrice) {
        bestPrice = p;
        best = choice;
      }
      return false;
    });
  }
  return best;
}

// Re-places the refused pixels one by one with the nearest colour that fits
// strictly (the rules with shared groups, where cells can't be planned
// alone).
export function settle(e: PaintEngine): void {
  const refused = e.refusedAsk;
  e.refusedAsk = [];
  e.settled = true;
  e.settling = true;
  const w = e.pic.w;
  try {
    for (const [i, colour] of refused) {
      if (colour === 255 || e.color(i) === colour) continue;
      const order = Array.from({ length: 16 }, (_, c) => c)
        .filter((c) => c !== colour)
        .sort((a, b) => e.dist(colour, a) - e.dist(colour, b) || a - b);
      order.unshift(colour);
      const x = i % w;
      const y = Math.floor(i / w);
      let landed = -1;
      for (const c of order) {
        if (e.color(i) === c) {
          landed = c;
          break;
        }
        const s = e.snap([i]);
        if (e.place(x, y, c)) {
          landed = c;
          break;
        }
        e.restore(s);
      }
      if (landed < 0) e.refusedAsk.push([i, colour]);
      else if (landed !== colour) e.recolored.push(i);
    }
  } finally {
    e.settling = false;
  }
}
