// The trace: the source picture laid over the C64 picture at a chosen
// opacity, lined up with the framing, so the user can trace its shapes by
// hand; "under" keeps it off the hand-edited pixels. The layer is one
// offscreen canvas of the canvas's size, drawn again only when what it shows
// changed, so a redraw for a hover or a pan costs one image copy.

import type { PictureRecord } from "../app/types";
import { pixelCanvas } from "../canvas/raster";
import type { CanvasGeometry } from "../canvas/zoom";

export interface TraceInputs {
  source: CanvasImageSource;
  // The whole source's rectangle on the screen, CSS pixels.
  placed: [number, number, number, number];
  geo: CanvasGeometry;
  sx: number;
  sy: number;
  deviceW: number;
  deviceH: number;
  grey: boolean;
  mask: HTMLCanvasElement | null;
  maskVersion: number;
}

// How often each cache was rebuilt (for the tests and the benchmark).
export const traceStats = { layerBuilds: 0, maskBuilds: 0 };

// The unedited mask: opaque where the picture shows the conversion (no
// hand edit, or the live preview or floating piece putting the conversion
// back), clear where a hand edit, the preview or the piece paints.
export class UneditedMask {
  canvas: HTMLCanvasElement | null = null;
  version = 0;
  private key: unknown[] = [];
  private image: ImageData | null = null;

  update(pic: PictureRecord, drawVersion: number, preview: Map<number, number> | null, piece: Map<number, number> | null): HTMLCanvasElement {
    const key = [pic, drawVersion, preview, piece];
    if (this.canvas && key.every((k, i) => k === this.key[i])) return this.canvas;
    this.key = key;
    const { w, h } = pic;
    [this.canvas, this.image] = pixelCanvas(this.canvas, this.image, w, h);
    const words = new Uint32Array(this.image.data.buffer);
    const OPAQUE = 0xff000000;
    const layer = pic.layer;
    const n = w * h;
    for (let i = 0; i < n; i++) words[i] = layer[i] === 255 ? OPAQUE : 0;
    for (const map of [piece, preview]) {
      if (!map) continue;
      for (const [i, v] of map) if (i >= 0 && i < n) words[i] = v === 255 ? OPAQUE : 0;
    }
    this.canvas.getContext("2d")!.putImageData(this.image, 0, 0);
    this.version += 1;
    traceStats.maskBuilds += 1;
    return this.canvas;
  }
}

export class TraceLayer {
  canvas: HTMLCanvasElement | null = null;
  private key: unknown[] = [];

  // Brings the layer up to date; true when it was drawn again.
  update(t: TraceInputs): boolean {
    const { geo } = t;
    const key = [t.source, ...t.placed, geo.ox, geo.oy, geo.W, geo.H, t.sx, t.sy, t.deviceW, t.deviceH, t.grey, t.mask, t.maskVersion];
    if (this.canvas && key.length === this.key.length && key.every((k, i) => k === this.key[i])) return false;
    this.key = key;
    if (!this.canvas) this.canvas = document.createElement("canvas");
    const c = this.canvas;
    if (c.width !== t.deviceW) c.width = t.deviceW;
    if (c.height !== t.deviceH) c.height = t.deviceH;
    const g = c.getContext("2d")!;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalCompositeOperation = "source-over";
    g.clearRect(0, 0, c.width, c.height);
    g.setTransform(t.sx, 0, 0, t.sy, 0, 0);
    g.save();
    g.beginPath();
    g.rect(geo.ox, geo.oy, geo.W, geo.H);
    g.clip();
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = "high";
    g.filter = t.grey ? "grayscale(1)" : "none";
    const [x0, y0, x1, y1] = t.placed;
    g.drawImage(t.source, x0, y0, x1 - x0, y1 - y0);
    g.filter = "none";
    if (t.mask) {
      g.globalCompositeOperation = "destination-in";
      g.imageSmoothingEnabled = false;
      g.drawImage(t.mask, geo.ox, geo.oy, geo.W, geo.H);
    }
    g.restore();
    traceStats.layerBuilds += 1;
    return true;
  }

  // The layer onto the canvas at the trace's opacity, in device pixels.
  draw(g: CanvasRenderingContext2D, opacity: number): void {
    if (!this.canvas) return;
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = opacity;
    g.drawImage(this.canvas, 0, 0);
    g.restore();
  }
}
