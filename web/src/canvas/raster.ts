// The picture raster: one canvas pixel a picture pixel, built from the bytes
// of the last render and the palette. It is rebuilt only when what it shows
// changed, never for a pointer move.

import type { PictureRecord, Rgb } from "../app/types";
import { laceOf, laceWords, type LaceView } from "../interlace/lace";

export interface RasterInputs {
  pic: PictureRecord;
  showBase: boolean;
  preview: Map<number, number> | null; // a sketch stroke is not laid over the picture
  pieceMap: Map<number, number> | null;
  spriteless: Uint8Array | null;
  version: number;
  // Another palette for the same pixels (the brightness view's greys).
  palette?: Rgb[];
  // An interlace picture: how it shows, and the frame shown when the two
  // alternate.
  lace?: { view: LaceView; frame: 0 | 1 };
}

// What the canvas did, for the browser tests and the benchmark: how often
// the raster was rebuilt, how many frames were drawn and how long the last
// took, how many showed each interlace frame while alternating, and where
// the last frame put the picture in device pixels.
export const canvasStats = {
  rasterBuilds: 0,
  frames: 0,
  lastFrameMs: 0,
  // The frames drawn showing interlace frame A and frame B in turn.
  laceFrames: [0, 0] as [number, number],
  device: null as null | { dx: number; dy: number; ox: number; oy: number; backingW: number; backingH: number },
};

function paletteWords(palette: Rgb[], n = 16): Uint32Array {
  const out = new Uint32Array(n);
  // ImageData is RGBA in memory; on little-endian machines a word reads ABGR.
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  for (let i = 0; i < n; i++) {
    const [r, g, b] = palette[i] ?? [0, 0, 0];
    out[i] = little
      ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
      : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
  }
  return out;
}

// A canvas of one pixel a picture pixel and its image data, made or resized
// only when the size changes.
export function pixelCanvas(canvas: HTMLCanvasElement | null, image: ImageData | null, w: number, h: number): [HTMLCanvasElement, ImageData] {
  const c = canvas ?? document.createElement("canvas");
  if (c.width !== w || c.height !== h) {
    c.width = w;
    c.height = h;
  }
  const img = image && image.width === w && image.height === h ? image : new ImageData(w, h);
  return [c, img];
}

export class PictureRaster {
  canvas: HTMLCanvasElement | null = null;
  counter = 0;
  private key: unknown[] = [];
  private image: ImageData | null = null;

  // Brings the raster up to date; true when it was rebuilt.
  update(inp: RasterInputs): boolean {
    const lace = laceOf(inp.pic) && inp.lace ? inp.lace : null;
    const key = [
      inp.pic,
      inp.showBase,
      inp.preview,
      inp.pieceMap,
      inp.spriteless,
      inp.version,
      inp.palette ? inp.palette.join() : null,
      lace ? lace.view : null,
      lace && lace.view === "alternate" ? lace.frame : null,
    ];
    if (this.canvas && key.length === this.key.length && key.every((k, i) => k === this.key[i])) return false;
    this.key = key;
    const { w, h } = inp.pic;
    [this.canvas, this.image] = pixelCanvas(this.canvas, this.image, w, h);
    const words = new Uint32Array(this.image.data.buffer);
    const pal = paletteWords(inp.palette ?? inp.pic.palette);
    const base = inp.pic.base;
    const src = inp.showBase ? base : inp.spriteless ?? inp.pic.shown;
    const n = w * h;
    for (let i = 0; i < n; i++) words[i] = pal[src[i] & 15];
    if (!inp.showBase) {
      for (const map of [inp.pieceMap, inp.preview]) {
        if (!map) continue;
        for (const [i, v] of map) {
          if (i < 0 || i >= n) continue;
          words[i] = pal[(v === 255 ? base[i] : v) & 15];
        }
      }
    }
    if (lace) mixFrames(inp, words, lace);
    this.canvas.getContext("2d")!.putImageData(this.image, 0, 0);
    this.counter += 1;
    canvasStats.rasterBuilds += 1;
    return true;
  }
}

// Where the words above hold each pixel's own colour, an interlace picture
// shows each hires pixel from its two frames' wide pixels instead: the
// colour numbers are read back from the layers so that previews and pieces
// show in both frames as they will land.
function mixFrames(inp: RasterInputs, words: Uint32Array, lace: { view: LaceView; frame: 0 | 1 }): void {
  const { w, h } = inp.pic;
  const n = w * h;
  const base = inp.pic.base;
  const colours = new Uint8Array(inp.showBase ? base : inp.spriteless ?? inp.pic.shown);
  if (!inp.showBase) {
    for (const map of [inp.pieceMap, inp.preview]) {
      if (!map) continue;
      for (const [i, v] of map) if (i >= 0 && i < n) colours[i] = (v === 255 ? base[i] : v) & 15;
    }
  }
  const palette = inp.palette ?? inp.pic.palette;
  const mixes = inp.palette
    ? Array.from({ length: 256 }, (_, p) => {
        const a = palette[p >> 4] ?? [0, 0, 0];
        const b = palette[p & 15] ?? [0, 0, 0];
        return [0, 1, 2].map((k) => Math.round((a[k] + b[k]) / 2)) as Rgb;
      })
    : laceOf(inp.pic)!.mix;
  laceWords(words, colours, w, h, inp.pic.bg ?? 0, lace.view, lace.frame, paletteWords(palette), paletteWords(mixes, 256));
}

// The fallback for zooms that are not whole device pixels: the visible part
// scaled by whole factors without smoothing, cached by what it holds, then
// drawn over its place with smoothing.
export class ScaledCopy {
  private canvas: HTMLCanvasElement | null = null;
  private key = "";

  draw(
    g: CanvasRenderingContext2D,
    raster: HTMLCanvasElement,
    counter: number,
    w: number,
    h: number,
    dev: { dx: number; dy: number; ox: number; oy: number },
    deviceW: number,
    deviceH: number,
  ): void {
    const { dx, dy, ox, oy } = dev;
    const fw = Math.max(1, Math.floor(dx));
    const fh = Math.max(1, Math.floor(dy));
    const x0 = Math.max(0, Math.floor(-ox / dx) - 1);
    const x1 = Math.min(w, Math.ceil((deviceW - ox) / dx) + 1);
    const y0 = Math.max(0, Math.floor(-oy / dy) - 1);
    const y1 = Math.min(h, Math.ceil((deviceH - oy) / dy) + 1);
    if (x1 <= x0 || y1 <= y0) return;
    const key = `${counter}|${fw}|${fh}|${x0}|${y0}|${x1}|${y1}`;
    if (key !== this.key || !this.canvas) {
      this.key = key;
      if (!this.canvas) this.canvas = document.createElement("canvas");
      this.canvas.width = (x1 - x0) * fw;
      this.canvas.height = (y1 - y0) * fh;
      const c = this.canvas.getContext("2d")!;
      c.imageSmoothingEnabled = false;
      c.drawImage(raster, x0, y0, x1 - x0, y1 - y0, 0, 0, this.canvas.width, this.canvas.height);
    }
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = dx < 1 || dy < 1 ? "high" : "low";
    g.drawImage(this.canvas, ox + x0 * dx, oy + y0 * dy, (x1 - x0) * dx, (y1 - y0) * dy);
  }
}
