// The numbers the CRT renderer and view compute on the page's side: the
// interpolation taps, the headroom gain, the masks' mean transmissions, the
// view rectangle (fit, widening to the canvas, zoom, pan) and the
// information line.

export interface SignalGeometry {
  standard: "pal" | "ntsc";
  vic: string;
  samples: number;
  lines: number;
  frames: number;
  samplesPerPixel: number;
  sampleOffset: number;
  pixelAspect: number;
  screenW: number;
  screenH: number;
  frameHz: number;
  ms: number;
  [key: string]: unknown;
}

export interface ViewRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TubeOptions {
  mask: string;
  maskStrength: number;
  maskPitch: number;
  beam: number;
  glow: number;
  gamma: number;
  overscan: number;
  frame: number;
  view?: ViewRect;
}

export const tubeDefaults: Readonly<TubeOptions> = Object.freeze({
  mask: "slot",
  maskStrength: 0.3,
  maskPitch: 1.15,
  beam: 0.55,
  glow: 0.12,
  gamma: 2.2,
  overscan: 0,
  frame: 0,
});

// The shader's id of each mask and the share of light it lets through on
// average (its phosphor stripes, slots or dots over the whole triad).
export const MASKS: Record<string, { id: number; mean: number }> = {
  none: { id: 0, mean: 1 },
  aperture: { id: 1, mean: 1 / 3 },
  slot: { id: 2, mean: 0.82 / 3 },
  shadow: { id: 3, mean: 0.8 / 3 },
};

function sinc(x: number): number {
  if (x === 0) return 1;
  const p = Math.PI * x;
  return Math.sin(p) / p;
}

// The half-band interpolator's four weights for the distances 0.5 to 3.5
// samples: a Lanczos-windowed sinc, scaled so that the eight taps of one
// interpolated value sum to 1.
export function halfBandTaps(): [number, number, number, number] {
  const raw = [0.5, 1.5, 2.5, 3.5].map((d) => sinc(d) * sinc(d / 4));
  const sum = raw.reduce((a, b) => a + b, 0);
  return raw.map((v) => v / (2 * sum)) as [number, number, number, number];
}

// The dimming that keeps the centre of a full-white line white: the density
// of the seven nearest lines' spots there, never brightened.
export function headroomGain(beam: number): number {
  const s = beam * 0.77 * Math.SQRT2;
  let sum = 0;
  for (let k = -3; k <= 3; k++) sum += Math.exp(-(k * k) / (s * s)) / (s * Math.sqrt(Math.PI));
  return Math.min(1, 1 / sum);
}

export function maskUse(o: TubeOptions): { id: number; strength: number; transmission: number } {
  const m = MASKS[o.mask] ?? MASKS.slot;
  const strength = o.mask === "none" ? 0 : Math.min(1, Math.max(0, o.maskStrength));
  return { id: strength > 0 ? m.id : 0, strength, transmission: 1 - strength + strength * m.mean };
}

// How bright full white comes out: the gain times the mask's transmission.
export function lightLevel(o: TubeOptions): number {
  return headroomGain(o.beam) * maskUse(o).transmission;
}

export function fitView(g: Pick<SignalGeometry, "screenW" | "screenH">, overscan = 0): ViewRect {
  return { x: overscan * g.screenW, y: overscan * g.screenH, w: (1 - 2 * overscan) * g.screenW, h: (1 - 2 * overscan) * g.screenH };
}

// The fit widened to the canvas's shape, centred on the fit.
export function fitToCanvas(g: Pick<SignalGeometry, "screenW" | "screenH" | "pixelAspect">, overscan: number, cw: number, ch: number): ViewRect {
  const f = fitView(g, overscan);
  if (cw <= 0 || ch <= 0) return f;
  const a = cw / ch;
  const s = (f.w * g.pixelAspect) / f.h;
  if (a > s) {
    const w = (f.h * a) / g.pixelAspect;
    return { x: f.x - (w - f.w) / 2, y: f.y, w, h: f.h };
  }
  const h = (f.w * g.pixelAspect) / a;
  return { x: f.x, y: f.y - (h - f.h) / 2, w: f.w, h };
}

// Zooming by f about the anchor (fractions of the canvas): never wider than
// the fit, never narrower than 8 hires pixels.
export function zoomView(v: ViewRect, fitW: number, f: number, ax: number, ay: number): ViewRect {
  const w = Math.min(fitW, Math.max(8, v.w * f));
  const h = (v.h * w) / v.w;
  return { x: v.x + (v.w - w) * ax, y: v.y + (v.h - h) * ay, w, h };
}

// Panning against the pointer's travel (CSS pixels over the canvas's size).
export function panView(v: ViewRect, dx: number, dy: number, cw: number, ch: number): ViewRect {
  return { ...v, x: v.x - (dx / cw) * v.w, y: v.y - (dy / ch) * v.h };
}

// The crawl's frame at time t (ms): the two frames alternate at the frame
// rate.
export function crawlParity(t: number, frameHz: number): number {
  return Math.floor((t * frameHz) / 1000) % 2;
}

export function crawlFrame(crawl: string, given?: number): number {
  if (given !== undefined) return given;
  return crawl === "averaged" ? 0.5 : 0;
}

export function infoLine(g: Pick<SignalGeometry, "standard" | "vic" | "lines" | "frameHz">, ms: number, level: number): string {
  let t = `${g.standard.toUpperCase()} ${g.vic.toUpperCase()} · ${g.lines} lines · ${g.frameHz.toFixed(2)} Hz · signal ${ms.toFixed(1)} ms`;
  if (level !== 0) t += ` · light ${Math.floor(level * 100 + 0.5)}%`;
  return t;
}
