// Zoom steps that keep every hires pixel unit a whole number of device
// pixels, and the fit to the canvas area.

const WHOLE_RATIO_STEPS = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64];
const FRACTIONAL_RATIO_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128];

export function zoomSteps(ratio: number): number[] {
  if (ratio >= 1 && Math.abs(ratio - Math.round(ratio)) < 0.01) return WHOLE_RATIO_STEPS.slice();
  return FRACTIONAL_RATIO_STEPS.map((d) => d / ratio).filter((z) => z >= 0.75 - 1e-9 && z <= 64 + 1e-9);
}

function zoomLadder(ratio: number): number[] {
  return [0.25, 0.5, ...zoomSteps(ratio).filter((z) => z > 0.5)];
}

export function nextZoom(z: number, direction: number, ratio: number): number {
  const list = zoomLadder(ratio);
  if (direction > 0) {
    for (const s of list) if (s > z * 1.001) return s;
    return list[list.length - 1];
  }
  for (let i = list.length - 1; i >= 0; i--) if (list[i] < z * 0.999) return list[i];
  return 0.25;
}

export interface PictureShape {
  w: number;
  h: number;
  px: [number, number];
}

export function fitZoom(pic: PictureShape, cssW: number, cssH: number, aspect: number, ratio: number): number {
  const t = Math.min((cssW - 8) / (pic.w * pic.px[0] * aspect), (cssH - 8) / (pic.h * pic.px[1]));
  if (t * ratio >= 1) return Math.floor(t * ratio + 1e-9) / ratio;
  return t >= 0.5 ? 0.5 : 0.25;
}

export function zoomLabel(z: number): string {
  if (z >= 1) return `${Math.round(z * 10) / 10}×`;
  return `${Math.round(z * 100)}%`;
}

export function aspectFactor(aspect: string | undefined): number {
  if (aspect === "pal") return 0.9365;
  if (aspect === "ntsc") return 0.75;
  return 1;
}

// A device size that is within half a percent of a whole number is that
// whole number, so that rounding noise never turns a crisp copy smoothed.
export function snap(v: number): number {
  const r = Math.round(v);
  return r >= 1 && Math.abs(v - r) <= 0.005 * v ? r : v;
}

export interface DeviceGeometry {
  dx: number;
  dy: number;
  ox: number;
  oy: number;
}

export interface CanvasGeometry {
  ox: number;
  oy: number;
  sw: number;
  sh: number;
  W: number;
  H: number;
}

// Where the picture lies on the canvas, in device pixels and in CSS pixels.
// The same function serves drawing and the pointer's mapping.
export function geometry(
  pic: PictureShape,
  zoom: number,
  pan: [number, number],
  aspect: number,
  cssW: number,
  cssH: number,
  scaleX: number,
  scaleY: number,
): { device: DeviceGeometry; css: CanvasGeometry } {
  const dx = snap(pic.px[0] * aspect * zoom * scaleX);
  const dy = snap(pic.px[1] * zoom * scaleY);
  const ox = Math.round((cssW / 2 + pan[0]) * scaleX - (pic.w * dx) / 2);
  const oy = Math.round((cssH / 2 + pan[1]) * scaleY - (pic.h * dy) / 2);
  const sw = dx / scaleX;
  const sh = dy / scaleY;
  return {
    device: { dx, dy, ox, oy },
    css: { ox: ox / scaleX, oy: oy / scaleY, sw, sh, W: pic.w * sw, H: pic.h * sh },
  };
}

// The pan that keeps the picture point under (ax, ay), relative to the
// canvas centre in CSS pixels, where it is when the zoom changes by k.
export function panAbout(pan: [number, number], ax: number, ay: number, k: number): [number, number] {
  return [ax - (ax - pan[0]) * k, ay - (ay - pan[1]) * k];
}
