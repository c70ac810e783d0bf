// Where the picture lies on the canvas: the backing store's device size, the
// CSS-to-device scales, the picture's geometry for drawing and for the
// pointer, and the fit that sets zoom and pan itself while it is on.

import { mainStore, type MainState } from "../app/mainStore";
import type { PictureRecord } from "../app/types";
import { aspectFactor, fitZoom, geometry } from "./zoom";

export function aspectOf(s: MainState): number {
  return aspectFactor(s.doc?.settings?.frame?.aspect);
}

export function deviceRatio(): number {
  return window.devicePixelRatio || 1;
}

export class ViewFit {
  // The exact device-pixel size the layout last reported, when it reports one.
  private backing: [number, number] | null = null;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  // CSS size of the canvas and the device pixels per CSS pixel each way.
  scales(): [number, number, number, number] {
    const r = this.canvas.getBoundingClientRect();
    const cssW = r.width;
    const cssH = r.height;
    let sx = this.canvas.width / cssW;
    let sy = this.canvas.height / cssH;
    if (!cssW || !cssH || !isFinite(sx) || !isFinite(sy)) sx = sy = deviceRatio();
    return [cssW, cssH, sx, sy];
  }

  geo(s: MainState, pic: PictureRecord) {
    const [cssW, cssH, sx, sy] = this.scales();
    return geometry(pic, s.zoom, s.pan, aspectOf(s), cssW, cssH, sx, sy);
  }

  sizeBacking(): void {
    const canvas = this.canvas;
    const r = canvas.getBoundingClientRect();
    const dpr = deviceRatio();
    let w = Math.round(r.width * dpr);
    let h = Math.round(r.height * dpr);
    const b = this.backing;
    if (b && Math.abs(b[0] - r.width * dpr) <= 2 && Math.abs(b[1] - r.height * dpr) <= 2) {
      [w, h] = b;
    }
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
  }

  // Fit: while on, the canvas sets the zoom and pan itself, for the picture
  // together with its FLI band.
  applyFit(): void {
    const s = mainStore.getState();
    if (!s.fit || !s.pic) return;
    const band = s.pic.frame?.band ?? 0;
    const a = aspectOf(s);
    const [cssW, cssH] = this.scales();
    if (!cssW || !cssH) return;
    const z = fitZoom({ w: s.pic.w + band, h: s.pic.h, px: s.pic.px }, cssW, cssH, a, deviceRatio());
    const pan: [number, number] = [(band * s.pic.px[0] * a * z) / 2, 0];
    if (z !== s.zoom || pan[0] !== s.pan[0] || pan[1] !== s.pan[1]) s.set({ zoom: z, pan });
  }

  // Whether a store change moves what the fit depends on.
  static fitInputsChanged(s: MainState, prev: MainState): boolean {
    return (
      s.fit !== prev.fit ||
      s.pic !== prev.pic ||
      s.viewport !== prev.viewport ||
      s.pan !== prev.pan ||
      s.doc?.settings?.frame?.aspect !== prev.doc?.settings?.frame?.aspect
    );
  }

  // Watches the canvas and its area. The backing store takes the exact
  // device-pixel size the layout reports when it has one, so that whole zoom
  // steps stay whole on the screen; the area's size is the store's viewport.
  observe(area: HTMLElement, redraw: () => void): () => void {
    const ro = new ResizeObserver((entries) => {
      for (const e of entries) {
        const dev = (e as any).devicePixelContentBoxSize?.[0];
        this.backing = dev ? [dev.inlineSize, dev.blockSize] : null;
      }
      redraw();
    });
    try {
      ro.observe(this.canvas, { box: "device-pixel-content-box" } as ResizeObserverOptions);
    } catch {
      ro.observe(this.canvas);
    }
    const roArea = new ResizeObserver(() => {
      const r = area.getBoundingClientRect();
      mainStore.getState().set({ viewport: [Math.round(r.width), Math.round(r.height)] });
    });
    roArea.observe(area);
    return () => {
      ro.disconnect();
      roArea.disconnect();
    };
  }
}
