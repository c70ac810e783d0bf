// The paint engine: every change the user paints by hand goes through one
// engine per stroke or operation. It keeps the stroke's changes apart from
// the picture until the commit (so the canvas can preview them and the
// stroke can be replayed), keeps each cell within the format's limits in the
// user's cell mode, respects the selection, applies the format's placement
// rules, and at the commit sends the changes as one "paint" command and
// tells the user what it left out or had to recolour.

import { mainStore, onNewDocument, registerPendingWork, strokeOutdated } from "../app/mainStore";
import { backendGone } from "../app/transport";
import { toolsStore, type CellMode } from "../app/toolsStore";
import { dismissToast, showToast, type ToastAction } from "../app/toastStore";
import type { PictureRecord } from "../app/types";
import { showStrokePreview, flashPixels } from "../canvas/canvasBus";
import { switchWork } from "../canvas/tools";
import { CellGuard, cellLimits, currentColour } from "./cellRules";
import { distanceTable } from "./lab";
import { planned as planStroke, recolor as recolorCell } from "./recolor";
import { columnColour } from "./sheetRoles";
import { commitSketch } from "./sketchStore";
import { spriteCover, type SpriteCover } from "./spriteCover";
import { viewsStore } from "../app/viewsStore";
import { laceColumns, laceOf, paintedPair, type LaceFrames } from "../interlace/lace";
import type { InterlaceRecord } from "../app/types";

export interface EngineOptions {
  sketch?: boolean;
  skip?: number;
  mode?: CellMode;
  clip?: boolean;
}

export type Pair = [number, number];

// The number in the user's number format, a space and the word, singular
// for exactly one.
export function countWord(n: number, word: string, plural = word + "s"): string {
  return `${n.toLocaleString()} ${n === 1 ? word : plural}`;
}

// The one pending clash question of the page.
let pending: { engine: PaintEngine; label: string } | null = null;

export function clashQuestionPending(): boolean {
  return pending !== null;
}

export class PaintEngine {
  pic: PictureRecord;
  readonly mode: CellMode;
  readonly sketch: boolean;
  readonly skip: number;
  readonly guard: CellGuard | null = null;
  mask: Uint8Array | null;
  readonly clip: boolean;
  changes = new Map<number, number>();
  asked: Pair[] = [];
  refusedAsk: Pair[] = [];
  recolored: number[] = [];
  painted = new Set<number>();
  private distances: Float64Array | null = null;
  readonly band: { y0: number; y1: number; cw: number; ch: number } | null = null;
  blocksDone = new Set<number>();
  readonly tie: { y0: number; y1: number } | null = null;
  readonly sheet: boolean = false;
  readonly ks: SpriteCover | null = null;
  // An interlace picture: a stroke paints the pair of its colour into the
  // frames chosen.
  readonly lace: { rec: InterlaceRecord; frames: LaceFrames } | null = null;
  mine: Set<number> | null = null;
  settling = false;
  settled = false;

  constructor(pic: PictureRecord, opts: EngineOptions = {}) {
    this.pic = pic;
    this.sketch = !!opts.sketch;
    this.skip = this.sketch && typeof opts.skip === "number" ? opts.skip : -1;
    this.mode = this.sketch ? "allow" : (opts.mode ?? toolsStore.getState().cellMode);
    this.clip = opts.clip !== false;
    const sel = this.clip ? toolsStore.getState().sel.mask : null;
    this.mask = sel && sel.length === pic.w * pic.h ? sel : null;
    if (this.mode !== "allow") {
      const rule = cellLimits(pic);
      if (rule) this.guard = new CellGuard(pic, rule);
    }
    if (this.sketch) return;
    const settings = mainStore.getState().doc?.settings ?? {};
    const format = settings.format;
    this.sheet = format === "sprites";
    this.ks = spriteCover(pic, format);
    const rec = laceOf(pic);
    if (rec) this.lace = { rec, frames: viewsStore.getState().laceFrames };
    if (format === "mixed") {
      const m = settings.mixed ?? {};
      const [cw, ch] = String(m.chunky ?? "2x2")
        .split("x")
        .map((v) => Number(v) || 1);
      const y0 = Number(m.y0 ?? 64);
      const y1 = Number(m.y1 ?? 128);
      this.band = { y0, y1, cw, ch };
      if (settings.clock === "48") this.tie = { y0, y1 };
    } else if (format === "hires240") {
      this.tie = { y0: 0, y1: pic.h };
    }
  }

  get refused(): number {
    return new Set(this.refusedAsk.map((p) => p[0])).size;
  }

  // Squared Lab distance between two palette colours.
  dist(a: number, b: number): number {
    if (!this.distances) this.distances = distanceTable(this.pic.palette);
    return this.distances[(a & 15) * 16 + (b & 15)];
  }

  distanceTable(): Float64Array {
    if (!this.distances) this.distances = distanceTable(this.pic.palette);
    return this.distances;
  }

  // The pixel's colour with this stroke's changes.
  color(i: number): number {
    const c = this.changes.get(i);
    if (c === undefined) return currentColour(this.pic, i);
    return c === 255 ? this.pic.base[i] : c;
  }

  // The pixel's edit value: the change, else the hand-edit layer's.
  edited(i: number): number {
    const c = this.changes.get(i);
    return c === undefined ? this.pic.layer[i] : c;
  }

  // The pixel may not change because of the selection. With sprites a pixel
  // just outside moves with its selected partner when the two make one
  // pixel on the screen.
  outside(i: number, mask: Uint8Array | null = this.mask): boolean {
    if (!mask || mask[i]) return false;
    const ks = this.ks;
    const w = this.pic.w;
    const x = i % w;
    const partner = (x ^ 1) < w ? i - x + (x ^ 1) : -1;
    if (!ks || partner < 0 || !mask[partner]) return true;
    const k = ks.cover[i];
    const c = this.color(i);
    if (ks.hires) return !(k >= 0 && ks.kinds[k] === "mc" && ks.colors[k].includes(c));
    return k >= 0 && ks.kinds[k] === "hires" && c === ks.colors[k][0];
  }

  set(x: number, y: number, colour: number): boolean {
    const { w, h } = this.pic;
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    if (this.mask && !this.mask[y * w + x]) return false;
    return this.place(x, y, colour);
  }

  fits(x: number, y: number, colour: number): boolean {
    const { w, h } = this.pic;
    if (!this.guard || colour === 255 || x < 0 || y < 0 || x >= w || y >= h) return true;
    const i = y * w + x;
    const old = this.color(i);
    if (!this.guard.take(x, y, old, colour)) return false;
    this.guard.force(x, y, colour, old);
    return true;
  }

  place(x: number, y: number, colour: number): boolean {
    const { w, h } = this.pic;
    if (this.ks) return this.ksSet(x, y, colour);
    if (this.lace) return this.laceSet(x, y, colour);
    const band = this.band;
    if (band && (y < band.y0 || y >= band.y1)) {
      const top = y < band.y0 ? 0 : band.y1;
      const bottom = y < band.y0 ? band.y0 : h;
      const bx = x - (x % band.cw);
      const by = top + Math.floor((y - top) / band.ch) * band.ch;
      const key = by * w + bx;
      if (this.blocksDone.has(key)) return true;
      this.blocksDone.add(key);
      let ok = true;
      for (let yy = by; yy < Math.min(by + band.ch, bottom, h); yy++) {
        for (let xx = bx; xx < Math.min(bx + band.cw, w); xx++) ok = this.set1(xx, yy, colour) && ok;
      }
      return ok;
    }
    const tie = this.tie;
    if (tie && y >= tie.y0 && y < tie.y1 && x % 4 >= 2) {
      const left = x & ~1;
      let ok = this.set1(left, y, colour);
      if (left + 1 < w) ok = this.set1(left + 1, y, colour) && ok;
      return ok;
    }
    return this.set1(x, y, colour);
  }

  // An interlace picture: hires pixel x shows frame A's wide pixel and frame
  // B's one pixel left of it; a stroke sets each chosen frame's wide pixel to
  // its colour of the pair (255 takes both edits away).
  laceSet(x: number, y: number, code: number): boolean {
    const { rec, frames } = this.lace!;
    const [a, b] = paintedPair(rec, code);
    const [xa, xb] = laceColumns(x);
    let ok = true;
    if (frames !== "b" && xa >= 0) ok = this.set1(xa, y, a) && ok;
    if (frames !== "a" && xb >= 0) ok = this.set1(xb, y, b) && ok;
    return ok;
  }

  // The bitmap-with-sprites formats: a multicolor bitmap pixel is a pair of
  // picture pixels, and so is a multicolor sprite's pixel.
  ksSet(x: number, y: number, colour: number): boolean {
    const ks = this.ks!;
    const w = this.pic.w;
    const i = y * w + x;
    const px = x ^ 1;
    if (px >= w) return this.set1(x, y, colour);
    const pi = y * w + px;
    const k = ks.cover[i];
    if (ks.hires) {
      const first = this.set1(x, y, colour);
      const pk = ks.cover[pi];
      if (k >= 0 && ks.kinds[k] === "mc" && colour !== 255 && ks.colors[k].includes(colour)) {
        const pc = this.color(pi);
        if (pc !== colour && pk >= 0 && ks.colors[pk].includes(pc)) return this.set1(px, y, colour) && first;
      }
      return first;
    }
    if (k >= 0 && ks.kinds[k] === "hires" && colour !== 255) {
      const own = ks.colors[k][0];
      const first = this.set1(x, y, colour);
      if (colour !== own && this.color(pi) !== own) return this.set1(px, y, colour) && first;
      return first;
    }
    const left = x & ~1;
    const a = this.set1(left, y, colour);
    const b = left + 1 < w ? this.set1(left + 1, y, colour) : a;
    if (a !== b) this.unsplit(y * w + (a ? left : left + 1), y * w + (a ? left + 1 : left), colour);
    return a && b;
  }

  // A pair of which one half landed goes back to one colour: the landed half
  // takes its partner's.
  private unsplit(landed: number, partner: number, colour: number): void {
    const w = this.pic.w;
    const back = this.color(partner);
    const now = this.color(landed);
    this.guard?.force(landed % w, Math.floor(landed / w), now, back);
    this.changes.set(landed, this.pic.layer[landed] === 255 && back === this.pic.base[landed] ? 255 : back);
    if (!this.settling) this.refusedAsk.push([landed, colour]);
  }

  set1(x: number, y: number, colour: number): boolean {
    const i = y * this.pic.w + x;
    if (this.sketch) {
      if (colour !== this.skip) {
        this.asked.push([i, colour]);
        this.changes.set(i, colour);
      }
      return true;
    }
    if (this.sheet && colour !== 255) colour = columnColour(x, colour);
    if (!this.settling) {
      this.asked.push([i, colour]);
      if (colour !== 255) this.painted.add(colour);
    }
    if (this.edited(i) === colour) return true;
    const old = this.color(i);
    const nu = colour === 255 ? this.pic.base[i] : colour;
    let landed = colour;
    // Taking an edit away brings the conversion's colour back, which has to
    // fit the cell like any painted colour: the other edits of the cell may
    // have used up its room.
    if (this.guard && !this.guard.take(x, y, old, nu, this.settling)) {
      const got = this.mode === "recolor" && !this.settling ? recolorCell(this, x, y, i, old, nu) : -1;
      if (got < 0) {
        if (!this.settling) this.refusedAsk.push([i, colour]);
        return false;
      }
      if (got !== nu) {
        landed = got;
        this.recolored.push(i);
      }
    }
    this.changes.set(i, landed);
    return true;
  }

  // The change values of a list of pixels, to put back with `restore`.
  snap(pixels: number[]): { pixels: number[]; values: (number | undefined)[]; recolored: number } {
    return { pixels, values: pixels.map((i) => this.changes.get(i)), recolored: this.recolored.length };
  }

  restore(s: { pixels: number[]; values: (number | undefined)[]; recolored: number }): void {
    const w = this.pic.w;
    s.pixels.forEach((i, k) => {
      const now = this.color(i);
      const v = s.values[k];
      if (v === undefined) this.changes.delete(i);
      else this.changes.set(i, v);
      this.guard?.force(i % w, Math.floor(i / w), now, this.color(i));
    });
    this.recolored.length = s.recolored;
  }

  // A new engine over a copy of the picture with this stroke's changes in
  // its hand-edit layer.
  fork(): PaintEngine {
    const layer = new Uint8Array(this.pic.layer);
    const shown = new Uint8Array(this.pic.shown);
    for (const [i, c] of this.changes) {
      layer[i] = c;
      shown[i] = c === 255 ? this.pic.base[i] : c;
    }
    return new PaintEngine(
      { ...this.pic, layer, shown },
      { mode: this.mode, sketch: this.sketch, skip: this.skip, clip: !!this.mask },
    );
  }

  planned(): PaintEngine {
    return planStroke(this);
  }

  // The given asks replayed in a mode on the current picture (the stroke's
  // own when the document or its size changed).
  repaint(mode: CellMode, pairs: Pair[] = this.asked, keepMask = false): PaintEngine {
    const now = mainStore.getState().pic;
    const pic = now && now.doc === this.pic.doc && now.w === this.pic.w && now.h === this.pic.h ? now : this.pic;
    const e = new PaintEngine(pic, { mode, clip: false });
    if (keepMask) e.mask = this.mask;
    const w = pic.w;
    for (const [i, c] of pairs) e.set(i % w, Math.floor(i / w), c);
    return e;
  }

  // Sends the stroke; the answer says whether it landed. What it did to
  // the cells is told once it has: a stroke the back end never took did
  // nothing to them.
  commit(label: string, plan = false): Promise<boolean> {
    if (pending && pending.engine !== this) resolveClashQuestion("keep");
    dismissToast();
    // A stroke that can't land tells nothing of what it would have done.
    if (backendGone()) {
      showStrokePreview(null);
      return Promise.resolve(false);
    }
    if (this.sketch) return commitSketch(this.pic, this.changes, label);
    const now = mainStore.getState().pic;
    if (now && now !== this.pic && now.doc === this.pic.doc && now.w === this.pic.w && now.h === this.pic.h && now.refined !== this.pic.refined) {
      return this.repaint(this.mode, this.asked, true).commit(label, plan);
    }
    if (plan) {
      const other = this.planned();
      if (other !== this) return other.commit(label, false);
    }
    const askedPixels = new Set(this.asked.map((p) => p[0]));
    if (plan && this.mode === "keep" && this.refused >= 16 && this.refused > askedPixels.size / 10) {
      this.askClashQuestion(label, askedPixels.size);
      return Promise.resolve(false);
    }
    const lastAsk = new Map<number, number>();
    for (const [i, c] of this.asked) lastAsk.set(i, c);
    const recoloured: number[] = [];
    const seen = new Set<number>();
    for (const i of this.recolored) {
      if (seen.has(i)) continue;
      seen.add(i);
      if (!this.mine && lastAsk.has(i) && this.changes.get(i) === lastAsk.get(i)) continue;
      recoloured.push(i);
    }
    const onlyEdits = !!this.mine || this.settled;
    const yours = recoloured.filter((i) => this.pic.layer[i] !== 255 || (!onlyEdits && lastAsk.has(i)));
    return applyStroke(this.pic, this.changes, label).then((ok) => {
      if (ok) this.report(label, recoloured, yours);
      return ok;
    });
  }

  private askClashQuestion(label: string, asked: number): void {
    pending = { engine: this, label };
    showStrokePreview(this.changes);
    const count = countWord(this.refused, "pixel");
    showToast(`${count} of ${asked.toLocaleString()} don't fit their cells.`, {
      kind: "warn",
      actions: [
        { label: "Recolor cells", run: () => resolveClashQuestion("recolor") },
        { label: "Keep what fits", run: () => resolveClashQuestion("keep") },
        { label: "Allow clashes", run: () => resolveClashQuestion("allow") },
      ],
      ask: () => resolveClashQuestion("keep"),
    });
  }

  report(label: string, recoloured: number[], yours: number[]): void {
    const n = this.refused;
    if (n > 0) {
      const refusedPixels = [...new Set(this.refusedAsk.map((p) => p[0]))];
      const one = n === 1;
      const own = one ? "its" : "their";
      const s = one ? "" : "s";
      let text: string;
      const rule = this.guard?.rule;
      if (rule) {
        let size = rule.size ?? `${rule.cw} × ${rule.ch}`;
        if (!rule.size && rule.merge !== undefined && rule.merge < this.pic.h) {
          const w = this.pic.w;
          if (refusedPixels.every((i) => Math.floor(i / w) >= rule.merge!)) size = `${rule.cw} × ${this.pic.h - rule.merge}`;
        }
        const tail = this.mode === "recolor" && this.mask ? ": the pixels outside the selection leave no room" : "";
        const why = rule.why ? ` (${rule.why})` : "";
        text = `${countWord(n, "pixel")} didn't fit ${own} ${size} cell${s}${tail}${why}.`;
      } else {
        text = `${countWord(n, "pixel")} didn't fit ${own} cell${s}.`;
      }
      const asks = this.refusedAsk.slice();
      const actions: ToastAction[] = [{ label: "Show", run: () => flashPixels(refusedPixels) }];
      if (this.mode !== "recolor") {
        actions.push({
          label: "Recolor cells",
          run: () => this.repaint("recolor", asks, true).commit(`${label}: recolor cells`, true),
        });
      }
      actions.push({
        label: "Allow clashes",
        run: () => this.repaint("allow", asks, true).commit(`${label}: allow clashes`, true),
      });
      showToast(text, { kind: "warn", actions });
      return;
    }
    if (recoloured.length === 0) return;
    if (recoloured.length < 16) flashPixels(recoloured);
    const m = this.mask ? recoloured.filter((i) => this.outside(i)).length : 0;
    const k = yours.length;
    const total = recoloured.length;
    if (k === 0 && m === 0 && total < 16) return;
    const count = countWord(total, "pixel");
    let who: string;
    if (total === 1 && k === 1) who = "One of your pixels";
    else if (k === total) who = `${total.toLocaleString()} of your pixels`;
    else if (k > 0) who = `${count}, ${k.toLocaleString()} of them yours,`;
    else who = count;
    let where = "";
    if (m === total && m === 1) where = "; it is outside the selection";
    else if (m === total && m > 1) where = "; all are outside the selection";
    else if (m === 1) where = "; 1 is outside the selection";
    else if (m > 1) where = `; ${m.toLocaleString()} are outside the selection`;
    const one = total === 1;
    const text = `${who} recolored so ${one ? "its" : "their"} cell${one ? "" : "s"} ${one ? "stays" : "stay"} within the limit${where}.`;
    showToast(text, {
      kind: "info",
      actions: [
        { label: "Show", run: () => flashPixels(recoloured) },
        { label: "Undo", run: () => void mainStore.getState().apply("undo") },
      ],
    });
  }
}

// Puts a stroke's changes into the local picture at once and sends them as
// one "paint" command; nothing when there are none or the picture is
// outdated.
export function applyStroke(pic: PictureRecord, changes: Map<number, number>, label: string): Promise<boolean> {
  if (changes.size === 0) return Promise.resolve(true);
  // Without a back end nothing lands, so nothing is shown as painted.
  if (backendGone()) {
    showStrokePreview(null);
    return Promise.resolve(false);
  }
  if (strokeOutdated(pic)) return Promise.resolve(false);
  const before = new Map<number, number>();
  for (const [i, c] of changes) {
    before.set(i, pic.layer[i]);
    pic.layer[i] = c;
    pic.shown[i] = c === 255 ? pic.base[i] : c;
  }
  showStrokePreview(null);
  return mainStore
    .getState()
    .paint(changes, label, [pic.w, pic.h], !!pic.refined)
    .then((ok) => {
      // The back end went away with this stroke: no render can bring its
      // picture back, so the stroke is taken off the canvas here.
      if (!ok && backendGone()) {
        for (const [i, v] of before) {
          pic.layer[i] = v;
          pic.shown[i] = v === 255 ? pic.base[i] : v;
        }
        showStrokePreview(null);
      }
      return ok;
    });
}

export function resolveClashQuestion(choice: "keep" | "recolor" | "allow" | "cancel" = "keep"): void {
  const p = pending;
  if (!p) return;
  pending = null;
  showStrokePreview(null);
  dismissToast();
  if (choice === "cancel" || strokeOutdated(p.engine.pic)) return;
  if (choice === "keep") {
    void applyStroke(p.engine.pic, p.engine.changes, p.label);
    return;
  }
  const suffix = choice === "recolor" ? " (recolored cells)" : " (clashes allowed)";
  p.engine.repaint(choice, p.engine.asked, true).commit(p.label + suffix, true);
}

// Undo, Escape and a replaced document call the question off; tool switches
// and pending-work placing settle it as "keep".
export function cancelClashQuestion(): void {
  resolveClashQuestion("cancel");
}

// The pending question is pending work: saving, exporting, running and
// closing place it first ("keep"); a replaced document calls it off; a tool
// switch keeps what fits.
registerPendingWork({ has: clashQuestionPending, place: () => resolveClashQuestion("keep") });
onNewDocument(cancelClashQuestion);
switchWork.settleClashQuestion = () => resolveClashQuestion("keep");
