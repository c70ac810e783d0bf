// Stray pixels and specks: a lone pixel of a colour none of its eight
// neighbours has, or two such pixels touching, where a slip of the hand
// left them. Four tests let regular patterns, the grain of error
// diffusion and anti-aliasing pass. Also the colour each is fixed to, the
// clean-up command and fixing one stray by a click.

import { askConfirm } from "../app/askStore";
import { mainStore } from "../app/mainStore";
import { currentToast, showToast } from "../app/toastStore";
import { toolsStore } from "../app/toolsStore";
import type { PictureRecord } from "../app/types";
import { viewsStore } from "../app/viewsStore";
import { flashPixels } from "../canvas/canvasBus";
import { rgbToLab } from "../paint/lab";
import { PaintEngine } from "../paint/paintEngine";

export interface StrayResult {
  // Pixel indices, row-major.
  strays: number[];
  // Pairs, the first earlier in row-major order.
  specks: [number, number][];
}

const LIGHTNESS_MARGIN = 4;
const ASK_ABOVE = 10;

export const STRAYS_HELP =
  "Pixels with no neighbor of their color (the 8 around them), where a slip of the hand leaves one. Not marked: pixels in a regular pattern (a checkerboard, an ordered dither), grain in crowds (error diffusion), and pixels between their neighbors in lightness (anti-aliasing, shading steps). Still marked: a lone pixel lighter or darker than everything around it, so a highlight or a star too. To fix one alone, tick Fix by click and click the pixel itself (a click beside it paints as usual). Specks: two such pixels touching.";

export function lightnessTable(pic: PictureRecord): Float64Array {
  const t = new Float64Array(16);
  for (let c = 0; c < 16; c++) t[c] = rgbToLab(pic.palette[c] ?? [0, 0, 0])[0];
  return t;
}

// Per pixel: how many of its eight neighbours share its colour, and for a
// pixel with exactly one, that one (the last in reading order).
function sameColour(pic: PictureRecord): { count: Uint8Array; partner: Int32Array } {
  const { w, h, shown } = pic;
  const count = new Uint8Array(w * h);
  const partner = new Int32Array(w * h).fill(-1);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      const c = shown[i];
      let n = 0;
      let last = -1;
      for (let dy = -1; dy <= 1; dy++) {
        const yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        for (let dx = -1; dx <= 1; dx++) {
          const xx = x + dx;
          if ((dx === 0 && dy === 0) || xx < 0 || xx >= w) continue;
          if (shown[yy * w + xx] === c) {
            n++;
            last = yy * w + xx;
          }
        }
      }
      count[i] = n;
      if (n === 1) partner[i] = last;
    }
  }
  return { count, partner };
}

// The pixels around a group: every neighbour of a member inside the
// picture, once, the members not counted.
function around(pic: PictureRecord, members: readonly number[]): number[] {
  const { w, h } = pic;
  const out: number[] = [];
  for (const m of members) {
    const x = m % w;
    const y = (m - x) / w;
    for (let dy = -1; dy <= 1; dy++) {
      for (let dx = -1; dx <= 1; dx++) {
        const xx = x + dx;
        const yy = y + dy;
        if ((dx === 0 && dy === 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        const j = yy * w + xx;
        if (!members.includes(j) && !out.includes(j)) out.push(j);
      }
    }
  }
  return out;
}

class StrayTests {
  private readonly light: Float64Array;
  constructor(
    private readonly pic: PictureRecord,
    private readonly lone: Uint8Array,
  ) {
    this.light = lightnessTable(pic);
  }

  passes(members: readonly number[]): boolean {
    const { w, h, shown } = this.pic;
    const c = shown[members[0]];
    const xs = members.map((m) => m % w);
    const ys = members.map((m) => Math.floor(m / w));
    const x0 = Math.min(...xs);
    const x1 = Math.max(...xs);
    const y0 = Math.min(...ys);
    const y1 = Math.max(...ys);
    const ring = around(this.pic, members);
    // 1. One colour around.
    const counts = new Uint32Array(16);
    for (const j of ring) counts[shown[j] & 15]++;
    let most = 0;
    for (const n of counts) most = Math.max(most, n);
    if (!(2 * most > ring.length)) return false;
    // 2. Not in a crowd of lone pixels.
    let near2 = 0;
    let sameNear4 = 0;
    let near6 = 0;
    for (let y = Math.max(0, y0 - 6); y <= Math.min(h - 1, y1 + 6); y++) {
      for (let x = Math.max(0, x0 - 6); x <= Math.min(w - 1, x1 + 6); x++) {
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
        const j = y * w + x;
        if (!this.lone[j]) continue;
        const d = Math.max(x < x0 ? x0 - x : x > x1 ? x - x1 : 0, y < y0 ? y0 - y : y > y1 ? y - y1 : 0);
        if (d <= 2) near2++;
        if (d <= 4 && shown[j] === c) sameNear4++;
        near6++;
      }
    }
    if (near2 > 1 || sameNear4 > 1 || near6 >= 4) return false;
    // 3. Not in a regular pattern.
    const has = (x: number, y: number) => x >= 0 && y >= 0 && x < w && y < h && shown[y * w + x] === c;
    const columnHas = (x: number) => {
      if (x < 0 || x >= w) return true;
      for (let y = y0 - 1; y <= y1 + 1; y++) if (has(x, y)) return true;
      return false;
    };
    const rowHas = (y: number) => {
      if (y < 0 || y >= h) return true;
      for (let x = x0 - 1; x <= x1 + 1; x++) if (has(x, y)) return true;
      return false;
    };
    if (columnHas(x0 - 2) && columnHas(x1 + 2)) return false;
    if (rowHas(y0 - 2) && rowHas(y1 + 2)) return false;
    const inside = (x: number, y: number) => x >= 0 && y >= 0 && x < w && y < h;
    for (const [dx, dy] of OFFSETS) {
      const inA = inside(x0 + dx, y0 + dy);
      const inB = inside(x0 - dx, y0 - dy);
      if ((inA || inB) && (!inA || has(x0 + dx, y0 + dy)) && (!inB || has(x0 - dx, y0 - dy))) return false;
    }
    // 4. Not between its neighbours in lightness.
    let dark = Infinity;
    let light = -Infinity;
    for (const j of ring) {
      const o = shown[j] & 15;
      if (o === c) continue;
      dark = Math.min(dark, this.light[o]);
      light = Math.max(light, this.light[o]);
    }
    const own = this.light[c & 15];
    if (dark <= own - LIGHTNESS_MARGIN && light >= own + LIGHTNESS_MARGIN) return false;
    return true;
  }
}

const OFFSETS: readonly [number, number][] = [
  [4, 0],
  [0, 4],
  [4, 4],
  [4, -4],
];

export function findStrays(pic: PictureRecord, mask: Uint8Array | null, specks: boolean): StrayResult {
  const { w, h } = pic;
  const { count, partner } = sameColour(pic);
  const lone = new Uint8Array(w * h);
  for (let i = 0; i < lone.length; i++) lone[i] = count[i] === 0 ? 1 : 0;
  const tests = new StrayTests(pic, lone);
  const out: StrayResult = { strays: [], specks: [] };
  for (let i = 0; i < w * h; i++) {
    if (mask && !mask[i]) continue;
    if (count[i] === 0) {
      if (tests.passes([i])) out.strays.push(i);
    } else if (specks && count[i] === 1) {
      const p = partner[i];
      if (p > i && count[p] === 1 && (!mask || mask[p]) && tests.passes([i, p])) out.specks.push([i, p]);
    }
  }
  return out;
}

// The colour a stray pixel is fixed to: its neighbours' most common colour
// other than its own, then the one with more orthogonal neighbours, then the
// nearest in lightness, then the lower number. A speck pixel leaves its
// partner out.
export function fixColour(pic: PictureRecord, i: number, partner = -1, light: Float64Array = lightnessTable(pic)): number {
  const { w, h, shown } = pic;
  const own = shown[i] & 15;
  const x = i % w;
  const y = (i - x) / w;
  const all = new Uint32Array(16);
  const straight = new Uint32Array(16);
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const xx = x + dx;
      const yy = y + dy;
      if ((dx === 0 && dy === 0) || xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
      const j = yy * w + xx;
      if (j === partner) continue;
      const c = shown[j] & 15;
      if (c === own) continue;
      all[c]++;
      if (dx === 0 || dy === 0) straight[c]++;
    }
  }
  let best = -1;
  for (let c = 0; c < 16; c++) {
    if (!all[c]) continue;
    if (best < 0) {
      best = c;
      continue;
    }
    const better =
      all[c] !== all[best]
        ? all[c] > all[best]
        : straight[c] !== straight[best]
          ? straight[c] > straight[best]
          : Math.abs(light[c] - light[own]) < Math.abs(light[best] - light[own]);
    if (better) best = c;
  }
  return best < 0 ? own : best;
}

export interface StrayFix {
  engine: PaintEngine;
  fixed: number;
  changed: number[];
}

// Paints every found stray and speck its fix colour; a hand edit whose fix
// is the conversion's colour there is taken away instead. Pixels the cell
// limits refuse stay as they are.
export function buildFix(pic: PictureRecord, found: StrayResult): StrayFix {
  const engine = new PaintEngine(pic, { clip: false });
  const light = lightnessTable(pic);
  const w = pic.w;
  const plan: [number, number][] = [];
  for (const i of found.strays) plan.push([i, fixColour(pic, i, -1, light)]);
  for (const [a, b] of found.specks) plan.push([a, fixColour(pic, a, b, light)], [b, fixColour(pic, b, a, light)]);
  const ok = new Map<number, boolean>();
  for (const [i, c] of plan) {
    const colour = pic.layer[i] !== 255 && c === pic.base[i] ? 255 : c;
    ok.set(i, engine.set(i % w, Math.floor(i / w), colour));
  }
  let fixed = 0;
  for (const i of found.strays) if (ok.get(i)) fixed++;
  for (const [a, b] of found.specks) if (ok.get(a) && ok.get(b)) fixed++;
  return { engine, fixed, changed: [...engine.changes.keys()] };
}

const cache = new WeakMap<PictureRecord, { specks: boolean; found: StrayResult }>();

// The marks' strays of the whole picture, found once a picture record and
// speck switch.
export function picturesStrays(pic: PictureRecord, specks: boolean): StrayResult {
  const held = cache.get(pic);
  if (held && held.specks === specks) return held.found;
  const found = findStrays(pic, null, specks);
  cache.set(pic, { specks, found });
  return found;
}

function countNoun(n: number, specks: boolean): string {
  const noun = specks ? (n === 1 ? "stray or speck" : "strays and specks") : n === 1 ? "stray pixel" : "stray pixels";
  return `${n.toLocaleString()} ${noun}`;
}

export async function cleanUpStrays(): Promise<void> {
  const pic = mainStore.getState().pic;
  if (!pic) return;
  const sel = toolsStore.getState().sel.mask;
  const mask = sel && sel.length === pic.w * pic.h ? sel : null;
  const views = viewsStore.getState();
  const specks = views.strays && views.specks;
  const found = mask ? findStrays(pic, mask, specks) : picturesStrays(pic, specks);
  const groups = found.strays.length + found.specks.length;
  const where = mask ? " in the selection" : "";
  if (!groups) {
    showToast(`No ${specks ? "stray pixels or specks" : "stray pixels"}${where}.`);
    return;
  }
  const pixels = found.strays.length + 2 * found.specks.length;
  if (!mask && pixels > ASK_ABOVE) {
    const yes = await askConfirm({
      title: "Clean up strays",
      text: `This changes ${countNoun(groups, specks)} all over the picture, each to the color most of its neighbors have. Some may be on purpose (highlights, stars, texture): with the marks on (View ▸ Checks ▸ Mark stray pixels) and the Checks card's Fix by click, click a stray to fix it alone, or select an area to clean up only there.`,
      ok: `Clean up ${groups.toLocaleString()}`,
    });
    if (!yes || mainStore.getState().pic !== pic) return;
  }
  const fix = buildFix(pic, found);
  // Said once the back end has the change: what it never took wasn't cleaned.
  if (!(await fix.engine.commit(specks ? "Clean up strays and specks" : "Clean up strays"))) return;
  if (currentToast() || !fix.changed.length) return;
  const changed = fix.changed;
  showToast(`Cleaned up ${countNoun(fix.fixed, specks)}${where}.`, { actions: [{ label: "Show", run: () => flashPixels(changed) }] });
}

// A click at (px, py) in picture pixels, a picture pixel sw x sh screen
// pixels: fixes the stray or speck under it alone and answers whether the
// click was taken.
export function fixStrayAt(px: number, py: number, sw: number, sh: number): boolean {
  const pic = mainStore.getState().pic;
  if (!pic) return false;
  const found = picturesStrays(pic, viewsStore.getState().specks);
  const rx = Math.max(0, (3 - sw) / 2) / sw;
  const ry = Math.max(0, (3 - sh) / 2) / sh;
  const w = pic.w;
  let best: number[] | null = null;
  let bestD = Infinity;
  const consider = (members: number[]) => {
    let hit = false;
    let d = Infinity;
    for (const m of members) {
      const x = m % w;
      const y = (m - x) / w;
      if (px >= x - rx && px <= x + 1 + rx && py >= y - ry && py <= y + 1 + ry) hit = true;
      d = Math.min(d, Math.hypot(px - (x + 0.5), py - (y + 0.5)));
    }
    if (hit && d < bestD) {
      best = members;
      bestD = d;
    }
  };
  for (const i of found.strays) consider([i]);
  for (const pair of found.specks) consider(pair);
  if (!best) return false;
  const members: number[] = best;
  const mask = new Uint8Array(pic.w * pic.h);
  for (const m of members) mask[m] = 1;
  const speck = members.length === 2;
  const fix = buildFix(pic, findStrays(pic, mask, speck));
  if (!fix.changed.length && fix.engine.refused === 0) return false;
  fix.engine.commit(speck ? "Clean up a speck" : "Clean up a stray");
  return true;
}
