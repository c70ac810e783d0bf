// Pieces written as rows of hexadecimal digits, "." for no pixel.

import { CLEAR, type Piece } from "../../src/select/pieceOps";

export function pc(rows: string[]): Piece {
  const h = rows.length;
  const w = rows[0].length;
  const pix = new Uint8Array(w * h);
  rows.forEach((r, y) => [...r].forEach((ch, x) => (pix[y * w + x] = ch === "." ? CLEAR : parseInt(ch, 16))));
  return { w, h, pix };
}

export function rows(p: Piece): string[] {
  const out: string[] = [];
  for (let y = 0; y < p.h; y++) {
    out.push([...p.pix.subarray(y * p.w, (y + 1) * p.w)].map((v) => (v === CLEAR ? "." : v.toString(16))).join(""));
  }
  return out;
}

