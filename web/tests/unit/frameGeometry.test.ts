import { describe, expect, it } from "vitest";
import {
  frameRecordOf,
  handleAt,
  nearestSnap,
  pixelUnitText,
  placementPixels,
  placementToScreen,
  resizeBox,
  samePlacement,
  scaleAbout,
  screenBox,
  snapLines,
  sourcePlacement,
  standardPlacement,
  type ResizeOptions,
} from "../../src/frame/frameGeometry";
import { cropOfPlacement } from "../../src/frame/framing";
import type { FrameRecord } from "../../src/app/types";

const FRAME: FrameRecord = { screen: [320, 200], band: 0, place: [0, 0, 1, 1], fill: [0, -0.1, 1, 1.1], fit: [0.1, 0, 0.9, 1] };

function opts(extra: Partial<ResizeOptions> = {}): ResizeOptions {
  return { xs: [], ys: [], tolX: 0, tolY: 0, gridX: 0, gridY: 0, keep: false, minW: 0, minH: 0, cssW: 640, cssH: 400, ...extra };
}

describe("the handle under a point", () => {
  const box: [number, number, number, number] = [100, 100, 300, 200];
  it.each<[number, number, string]>([
    [93, 150, "w"], // 7 px left of the box, level with its middle
    [92, 150, "move"], // 8 px left
    [100, 100, "nw"],
    [305, 205, "se"],
    [200, 94, "n"],
    [200, 150, "move"],
    [200, 300, "move"],
  ])("(%d, %d) is %s", (x, y, h) => expect(handleAt(box, x, y)).toBe(h));

  it("takes the side of the half the point lies in on a box narrower than twice the tolerance", () => {
    const narrow: [number, number, number, number] = [100, 100, 110, 200];
    expect(handleAt(narrow, 104, 150)).toBe("w");
    expect(handleAt(narrow, 106, 150)).toBe("e");
    expect(handleAt(narrow, 106, 100)).toBe("ne");
  });
});

describe("snap lines", () => {
  it("hold 0, 1, 0.5 once and the fill and fit edges without a band", () => {
    const { xs, ys } = snapLines(FRAME);
    expect(xs).toEqual([0, 1, 0.5, 0.1, 0.9]);
    expect(ys).toEqual([0, 1, 0.5, -0.1, 1.1]);
  });

  it("add the band's edge and the middle of the part right of it with a band", () => {
    const f: FrameRecord = { screen: [320, 200], band: 24, place: null, fill: [0.075, 0, 1, 1], fit: [0.075, 0, 1, 1] };
    expect(snapLines(f).xs).toEqual([0, 1, (24 + 148) / 320, 0.075, 0.5]);
  });

  it("nearestSnap answers the closest pair within the tolerance, the first on a tie", () => {
    expect(nearestSnap([0.3, 0.52], [0, 0.5, 1], 0.05)).toEqual({ offset: 0.5 - 0.52, line: 0.5 });
    expect(nearestSnap([0.45, 0.55], [0.5], 0.05)?.offset).toBeCloseTo(0.05);
    expect(nearestSnap([0.3], [0.5], 0.05)).toBeNull();
  });
});

describe("resizeBox", () => {
  it("snaps the middle of a moved box when the middle is nearer a line than an edge", () => {
    const r = resizeBox([0.2, 0.2, 0.6, 0.6], "move", 0.095, 0, opts({ xs: [0, 1, 0.5], tolX: 0.02 }));
    expect(r.snapX).toBe(0.5);
    expect(r.rect[0] + r.rect[2]).toBeCloseTo(1);
    expect(r.rect[2] - r.rect[0]).toBeCloseTo(0.4);
  });

  it("puts the left side of a moved box on the grid without a line", () => {
    const r = resizeBox([0.2, 0.2, 0.6, 0.6], "move", 0.013, 0, opts({ gridX: 0.01 }));
    expect(r.rect[0]).toBeCloseTo(0.21);
    expect(r.rect[2]).toBeCloseTo(0.61);
    expect(r.snapX).toBeNull();
  });

  it("stops a resize at the minimum width and reports no snap line on that side", () => {
    const r = resizeBox([0.2, 0.2, 0.6, 0.6], "w", 0.5, 0, opts({ xs: [0.7], tolX: 0.2, minW: 0.01 }));
    expect(r.rect[0]).toBeCloseTo(0.59);
    expect(r.snapX).toBeNull();
  });

  it("moves only the sides the handle names, each to its own line", () => {
    const r = resizeBox([0.2, 0.2, 0.6, 0.6], "se", 0.29, 0.1, opts({ xs: [0.9], ys: [0.75], tolX: 0.02, tolY: 0.1 }));
    expect(r.rect).toEqual([0.2, 0.2, 0.9, 0.75]);
    expect([r.snapX, r.snapY]).toEqual([0.9, 0.75]);
  });

  it("with the shape kept, a corner of a wide short box follows mostly the horizontal movement", () => {
    const r = resizeBox([0, 0, 0.8, 0.1], "se", 0.2, -0.05, opts({ keep: true }));
    const f = (r.rect[2] - r.rect[0]) / 0.8;
    expect(f).toBeGreaterThan(1.2);
    expect(r.rect[3] - r.rect[1]).toBeCloseTo(0.1 * f);
    expect(r.rect.slice(0, 2)).toEqual([0, 0]);
  });

  it("with the shape kept, an edge handle grows the other way from the centre", () => {
    const r = resizeBox([0.2, 0.2, 0.6, 0.6], "e", 0.2, 0, opts({ keep: true }));
    expect(r.rect[0]).toBeCloseTo(0.2);
    expect(r.rect[2]).toBeCloseTo(0.8);
    expect(r.rect[1]).toBeCloseTo(0.1);
    expect(r.rect[3]).toBeCloseTo(0.7);
  });

  it("with the shape kept, a line puts the moved side on it and the factor follows", () => {
    const r = resizeBox([0, 0, 0.5, 0.5], "e", 0.23, 0, opts({ keep: true, xs: [0.75], tolX: 0.05 }));
    expect(r.rect[2]).toBeCloseTo(0.75);
    expect(r.snapX).toBe(0.75);
    expect(r.rect[3] - r.rect[1]).toBeCloseTo(0.75);
  });
});

describe("placements", () => {
  it("the screen box is the picture widened left by the band", () => {
    expect(screenBox({ ox: 100, oy: 50, sw: 2, sh: 3, W: 320, H: 600 }, 12)).toEqual({ x: 76, y: 50, w: 344, h: 600 });
    expect(placementToScreen([0, 0, 0.5, 1], { x: 76, y: 50, w: 344, h: 600 })).toEqual([76, 50, 248, 650]);
  });

  it("the whole source's placement and the crop it gives are each other's inverse", () => {
    const crop = [40, 10, 360, 210];
    const p = sourcePlacement(crop, { w: 400, h: 250 }, 160, 200, 12);
    const back = cropOfPlacement(p, [400, 250], 160, 200, 12);
    back.forEach((v, i) => expect(v).toBeCloseTo(crop[i]));
  });

  it("placementPixels counts x from the picture's left edge, negative behind the band", () => {
    expect(placementPixels([0, 0.25, 0.5, 0.75], [172, 200], 12)).toEqual([-12, 50, 86, 100]);
  });

  it("samePlacement compares in screen pixels and tells none from a rectangle", () => {
    expect(samePlacement(null, null, [320, 200])).toBe(true);
    expect(samePlacement(null, [0, 0, 1, 1], [320, 200])).toBe(false);
    expect(samePlacement([0, 0, 1, 1], [1e-9, 0, 1, 1], [320, 200])).toBe(true);
    expect(samePlacement([0, 0, 1, 1], [1e-8, 0, 1, 1], [320, 200])).toBe(false);
  });

  it("standardPlacement finds fill, then fit, within a hundredth of a screen pixel", () => {
    expect(standardPlacement([0, -0.1, 1, 1.1], FRAME)).toBe("fill");
    expect(standardPlacement([0.1 + 0.005 / 320, 0, 0.9, 1], FRAME)).toBe("fit");
    expect(standardPlacement([0.1 + 0.02 / 320, 0, 0.9, 1], FRAME)).toBeNull();
  });

  it("scaleAbout moves every corner towards or away from the point", () => {
    expect(scaleAbout([0, 0, 1, 1], 2, 0.5, 0.5)).toEqual([-0.5, -0.5, 1.5, 1.5]);
  });

  it("a reply without a frame record gets one from the crop", () => {
    const f = frameRecordOf({ w: 160, h: 200, crop: [100, 0, 300, 200], src_size: [400, 200] });
    expect(f.screen).toEqual([160, 200]);
    expect(f.band).toBe(0);
    expect(f.place).toEqual([-0.5, 0, 1.5, 1]);
    expect(f.fill).toEqual(f.place);
  });

  it.each<[[number, number], string]>([
    [[1, 1], "pixels (hires pixels across, lines down)"],
    [[2, 1], "pixels (each 2 hires pixels wide)"],
    [[4, 4], "pixels (each 4 hires pixels wide, 4 lines tall)"],
  ])("the pixel unit of %j", (px, text) => expect(pixelUnitText(px)).toBe(text));
});
