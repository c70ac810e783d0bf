// The Image stamp's picture: transparency, the colour round its edges, the
// see-through cut with its soft edges restored, and the size as drawn.

import { describe, expect, it } from "vitest";
import { cutOut, edgeColour, hasTransparency, sizeAsDrawn, type Rgba } from "../../src/tools/imageStampPicture";

function picture(w: number, h: number, f: (x: number, y: number) => [number, number, number, number]): Rgba {
  const rgba = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgba.set(f(x, y), (y * w + x) * 4);
  return { w, h, rgba };
}

const px = (p: Rgba, x: number, y: number) => [...p.rgba.subarray((y * p.w + x) * 4, (y * p.w + x) * 4 + 4)];

describe("the stamp's picture", () => {
  it("knows transparency below 250 and the commonest edge colour by 5-bit bins", () => {
    const logo = picture(8, 6, (x, y) => (x > 2 && x < 5 && y > 1 && y < 4 ? [200, 0, 0, 255] : [250, 250, 250, 255]));
    expect(hasTransparency(logo)).toBe(false);
    expect(edgeColour(logo)).toEqual([252, 252, 252]);
    expect(hasTransparency(picture(2, 2, (x) => [0, 0, 0, x ? 249 : 255]))).toBe(true);
    // No vote at all: the first bin.
    expect(edgeColour(picture(3, 3, () => [9, 9, 9, 0]))).toEqual([4, 4, 4]);
  });

  it("a logo on white: the white goes clear, the cut is the logo's box, a blended edge gets its colour back", () => {
    // Red logo 2 x 2 at (3, 2), with a half-blended pink pixel to its right.
    const logo = picture(10, 6, (x, y) => {
      if (x >= 3 && x <= 4 && y >= 2 && y <= 3) return [200, 0, 0, 255];
      if (x === 5 && y === 2) return [228, 128, 128, 255];
      return [255, 255, 255, 255];
    });
    const cut = cutOut(logo, "auto", [255, 255, 255]);
    expect([cut.w, cut.h]).toEqual([3, 2]);
    expect(px(cut, 0, 0)).toEqual([200, 0, 0, 255]);
    const edge = px(cut, 2, 0);
    expect(edge[3]).toBeGreaterThan(100);
    expect(edge[3]).toBeLessThan(160);
    // The blend taken back out: about the logo's red.
    expect(Math.abs(edge[0] - 200)).toBeLessThan(8);
    expect(edge[1]).toBeLessThan(10);
    expect(px(cut, 2, 1)[3]).toBe(0);
  });

  it("its own transparency keeps the alpha and crops to what shows", () => {
    const p = picture(6, 6, (x, y) => (x === 2 && y >= 1 && y <= 4 ? [1, 2, 3, 255] : [9, 9, 9, 5]));
    const cut = cutOut(p, "own", [0, 0, 0]);
    expect([cut.w, cut.h]).toEqual([1, 4]);
    expect(px(cut, 0, 0)).toEqual([1, 2, 3, 255]);
  });

  it("a logo drawn with doubled pixels is half as wide as drawn on wide pixels, and not on square ones", () => {
    const doubled = picture(8, 3, (x, y) => ((Math.floor(x / 2) + y) % 2 ? [255, 0, 0, 255] : [0, 0, 255, 255]));
    expect(sizeAsDrawn(doubled, [2, 1])).toEqual([4, 3]);
    expect(sizeAsDrawn(doubled, [1, 1])).toEqual([8, 3]);
    const plain = picture(8, 3, (x) => (x % 3 ? [255, 0, 0, 255] : [0, 0, 255, 255]));
    expect(sizeAsDrawn(plain, [2, 1])).toEqual([8, 3]);
  });
});
