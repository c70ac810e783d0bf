// The sprite cover of the bitmap-with-sprites formats: which sprite covers
// each picture pixel and the colours it can show there, read from the render
// report's sprites. A pixel whose colour its sprite shows doesn't count
// against its bitmap cell.

import type { PictureRecord } from "../app/types";

export interface SpriteCover {
  hires: boolean;
  cover: Int16Array;
  colors: number[][];
  kinds: ("hires" | "mc")[];
}

const cache = new WeakMap<PictureRecord, SpriteCover | null>();

export function spriteCover(pic: PictureRecord, format: string | undefined): SpriteCover | null {
  if (format !== "koalaspr" && format !== "hiresspr") return null;
  if (cache.has(pic)) return cache.get(pic)!;
  const report = pic.report;
  let out: SpriteCover | null = null;
  if (report && Array.isArray(report.sprites) && Array.isArray(report.dropped)) {
    const { w, h } = pic;
    const cover = new Int16Array(w * h).fill(-1);
    const shared: number[] = Array.isArray(report.shared) ? report.shared : [];
    const colors: number[][] = [];
    const kinds: ("hires" | "mc")[] = [];
    const ax = Math.max(1, pic.px?.[0] ?? 1);
    report.sprites.forEach((s: { x: number; y: number; kind: string; own: number }, k: number) => {
      const kind = s.kind === "hires" ? "hires" : "mc";
      kinds.push(kind);
      colors.push(kind === "hires" ? [s.own] : [shared[0], shared[1], s.own].filter((c) => typeof c === "number"));
      const x0 = Math.floor(s.x / ax);
      const x1 = Math.min(w, x0 + Math.floor(24 / ax));
      for (let y = Math.max(0, s.y); y < Math.min(h, s.y + 21); y++) {
        for (let x = Math.max(0, x0); x < x1; x++) cover[y * w + x] = k;
      }
    });
    out = { hires: format === "hiresspr", cover, colors, kinds };
  }
  cache.set(pic, out);
  return out;
}

// The pixel is covered by a sprite that can show this colour.
export function spriteShows(ks: SpriteCover, pixel: number, colour: number): boolean {
  const k = ks.cover[pixel];
  return k >= 0 && ks.colors[k].includes(colour);
}
