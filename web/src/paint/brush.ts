// The brush's footprint and the pixel-perfect filter of freehand strokes:
// pure helpers of the stroke machine, kept apart so that their pixels can be
// checked without a page.

import type { Point } from "./geometry";

// Lines down that a brush of size s covers for a rows ratio (lines per
// pixel across on the screen): size 1 is always one pixel.
export function footprintRows(size: number, ratio: number): number {
  return size === 1 ? 1 : Math.max(1, Math.round(size * ratio));
}

// The pixels of the hard brush of size s centred on (x, y), row by row:
// the whole box, or from size 3 on the round brush's pixels whose centres
// lie inside the ellipse a quarter pixel inside the box (a round 3 is a
// plus).
export function footprint(x: number, y: number, size: number, ratio: number, round: boolean, plot: (x: number, y: number) => void): void {
  const rows = footprintRows(size, ratio);
  const left = x - Math.floor((size - 1) / 2);
  const top = y - Math.floor((rows - 1) / 2);
  const ellipse = round && size >= 3;
  const ax = size / 2 - 0.25;
  const ay = rows / 2 - 0.25;
  for (let j = 0; j < rows; j++) {
    for (let i = 0; i < size; i++) {
      if (ellipse) {
        const u = (i + 0.5 - size / 2) / ax;
        const v = (j + 0.5 - rows / 2) / ay;
        if (u * u + v * v > 1) continue;
      }
      plot(left + i, top + j);
    }
  }
}

// Freehand lines one pixel thin: the newest pixel (the tip) is held back
// until the next one shows whether it is the corner of an L-shaped step,
// in which case it is dropped. A repeat of the tip is ignored.
export class PixelPerfect {
  private prev: Point | null = null;
  tip: Point | null = null;

  constructor(private readonly emit: (x: number, y: number) => void) {}

  push(x: number, y: number): void {
    const tip = this.tip;
    if (tip && tip[0] === x && tip[1] === y) return;
    if (tip && this.prev) {
      const p = this.prev;
      const diagonal = Math.abs(p[0] - x) === 1 && Math.abs(p[1] - y) === 1;
      const corner = (tip[0] === p[0] || tip[1] === p[1]) && (tip[0] === x || tip[1] === y);
      if (diagonal && corner) {
        this.tip = [x, y];
        return;
      }
    }
    if (tip) {
      this.emit(tip[0], tip[1]);
      this.prev = tip;
    }
    this.tip = [x, y];
  }

  // The end of the stroke stamps the held-back tip.
  flush(): void {
    if (this.tip) this.emit(this.tip[0], this.tip[1]);
    this.tip = null;
    this.prev = null;
  }
}
