// What the VICE suite reads from a frame and writes when a case differs:
// the window found by the calibration picture, the frame mapped to a
// model's 16 colours, and PNG files of the pictures compared.

import { deflateSync, crc32 } from "node:zlib";

export const WINDOW_W = 320;
export const WINDOW_H = 200;

export function rgbAt(shot, x, y) {
  const i = 4 * (y * shot.w + x);
  return [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]];
}

// The nearest of the 16 colours, by squared RGB distance; with the exact
// colour the distance is 0.
export function nearest(palette, rgb) {
  let best = 0;
  let bestD = Infinity;
  for (let c = 0; c < 16; c++) {
    const p = palette[c];
    const d = (p[0] - rgb[0]) ** 2 + (p[1] - rgb[1]) ** 2 + (p[2] - rgb[2]) ** 2;
    if (d < bestD) {
      bestD = d;
      best = c;
    }
  }
  return { colour: best, exact: bestD === 0 };
}

// The whole frame in colour numbers, and how many of its pixels are none
// of the 16 colours exactly.
export function frameColours(shot, palette) {
  const out = new Uint8Array(shot.w * shot.h);
  const memo = new Map();
  let inexact = 0;
  for (let i = 0; i < out.length; i++) {
    const key = shot.rgba.readUIntBE(4 * i, 3);
    let hit = memo.get(key);
    if (!hit) {
      hit = nearest(palette, [shot.rgba[4 * i], shot.rgba[4 * i + 1], shot.rgba[4 * i + 2]]);
      memo.set(key, hit);
    }
    out[i] = hit.colour;
    if (!hit.exact) inexact++;
  }
  return { w: shot.w, h: shot.h, colours: out, inexact };
}

// An 8-bit RGB PNG of w x h colour numbers drawn in the palette.
export function colourPng(w, h, colours, palette) {
  const rgb = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i++) {
    const p = palette[colours[i]];
    rgb[3 * i] = p[0];
    rgb[3 * i + 1] = p[1];
    rgb[3 * i + 2] = p[2];
  }
  return rgbPng(w, h, rgb);
}

export function rgbPng(w, h, rgb) {
  const raw = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; y++) rgb.copy(raw, y * (1 + 3 * w) + 1, 3 * w * y, 3 * w * (y + 1));
  const chunk = (kind, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head[8] = 8;
  head[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The difference picture: equal pixels dimmed to a third of their expected
// colour, differing ones red, unshown cells' pixels that differ yellow.
export function differencePng(expected, got, unshown, palette) {
  const n = WINDOW_W * WINDOW_H;
  const rgb = Buffer.alloc(3 * n);
  for (let i = 0; i < n; i++) {
    let p;
    if (expected[i] === got[i]) p = palette[expected[i]].map((v) => Math.round(v / 3));
    else p = unshown[i] ? [255, 220, 0] : [255, 0, 0];
    rgb[3 * i] = p[0];
    rgb[3 * i + 1] = p[1];
    rgb[3 * i + 2] = p[2];
  }
  return rgbPng(WINDOW_W, WINDOW_H, rgb);
}
