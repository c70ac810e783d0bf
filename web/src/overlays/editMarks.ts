// The hand-edit marks: a tint over every hand-edited pixel and an outline
// just outside each edited area. The runs and edges are worked out once a
// hand-edit layer and kept with it.

import type { CanvasGeometry } from "../canvas/zoom";

// A run [start, end) of row `at`; an edge [start, end) along boundary `at`
// (between row at - 1 and row at, or column at - 1 and column at) with the
// side the edited pixels are on: +1 above or left, -1 below or right.
export interface Run {
  start: number;
  end: number;
  at: number;
}

export interface Edge extends Run {
  dir: 1 | -1;
}

export interface EditMarks {
  runs: Run[];
  across: Edge[];
  down: Edge[];
}

const cache = new WeakMap<Uint8Array, EditMarks>();
export const editMarkStats = { computed: 0 };

export function computeEditMarks(layer: Uint8Array, w: number, h: number): EditMarks {
  const edited = (x: number, y: number) => x >= 0 && y >= 0 && x < w && y < h && layer[y * w + x] !== 255;
  const runs: Run[] = [];
  for (let y = 0; y < h; y++) {
    let x = 0;
    while (x < w) {
      if (!edited(x, y)) {
        x++;
        continue;
      }
      const start = x;
      while (x < w && edited(x, y)) x++;
      runs.push({ start, end: x, at: y });
    }
  }
  // Along one boundary: maximal runs of positions where exactly one side is
  // edited, and on the same side.
  const edges = (count: number, length: number, side: (at: number, k: number) => number): Edge[] => {
    const out: Edge[] = [];
    for (let at = 0; at <= count; at++) {
      let k = 0;
      while (k < length) {
        const d = side(at, k);
        if (d === 0) {
          k++;
          continue;
        }
        const start = k;
        while (k < length && side(at, k) === d) k++;
        out.push({ start, end: k, at, dir: d as 1 | -1 });
      }
    }
    return out;
  };
  const across = edges(h, w, (y, x) => {
    const a = edited(x, y - 1);
    const b = edited(x, y);
    return a === b ? 0 : a ? 1 : -1;
  });
  const down = edges(w, h, (x, y) => {
    const a = edited(x - 1, y);
    const b = edited(x, y);
    return a === b ? 0 : a ? 1 : -1;
  });
  editMarkStats.computed += 1;
  return { runs, across, down };
}

export function editMarksOf(layer: Uint8Array, w: number, h: number): EditMarks {
  let m = cache.get(layer);
  if (!m) {
    m = computeEditMarks(layer, w, h);
    cache.set(layer, m);
  }
  return m;
}

export function drawEditMarks(g: CanvasRenderingContext2D, geo: CanvasGeometry, layer: Uint8Array, w: number, h: number): void {
  const m = editMarksOf(layer, w, h);
  if (m.runs.length === 0) return;
  const { ox, oy, sw, sh } = geo;
  g.save();
  g.fillStyle = "rgba(255,64,192,.25)";
  g.beginPath();
  for (const r of m.runs) g.rect(ox + r.start * sw, oy + r.at * sh, (r.end - r.start) * sw, sh);
  g.fill();
  g.lineCap = "square";
  for (const [offset, width, colour] of [[1.5, 3, "rgba(0,0,0,.65)"], [1, 2, "#ff40c0"]] as const) {
    g.lineWidth = width;
    g.strokeStyle = colour;
    g.beginPath();
    for (const e of m.across) {
      const Y = Math.round(oy + e.at * sh) + e.dir * offset;
      g.moveTo(Math.round(ox + e.start * sw), Y);
      g.lineTo(Math.round(ox + e.end * sw), Y);
    }
    for (const e of m.down) {
      const X = Math.round(ox + e.at * sw) + e.dir * offset;
      g.moveTo(X, Math.round(oy + e.start * sh));
      g.lineTo(X, Math.round(oy + e.end * sh));
    }
    g.stroke();
  }
  g.restore();
}
