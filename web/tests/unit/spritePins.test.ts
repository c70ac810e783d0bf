import { describe, expect, it } from "vitest";
import { clampSpritePos, entryAt, nextPinId, overlapsSprite, pinAll, spriteAt, withNewPin, withPin, withoutSprite, type Pin, type ReportSprite } from "../../src/paint/spritePins";

describe("the sprite pins model", () => {
  it.each([
    [301, 185.6, [296, 179]],
    [-3, 7.4, [0, 7]],
    [13, 0, [12, 0]],
  ])("clamps (%d, %d)", (x, y, want) => expect(clampSpritePos(x, y)).toEqual(want));

  it("hit-tests the first box holding the point and tests overlap leaving one out", () => {
    const boxes = [{ x: 10, y: 10 }, { x: 20, y: 10 }];
    expect(spriteAt(boxes, 21, 12)).toBe(0);
    expect(spriteAt(boxes, 40, 12)).toBe(1);
    expect(spriteAt(boxes, 44, 12)).toBe(-1);
    expect(overlapsSprite(boxes, 40, 30)).toBe(true);
    expect(overlapsSprite(boxes, 40, 31)).toBe(false);
    expect(overlapsSprite(boxes, 0, 10, 0)).toBe(true);
    expect(overlapsSprite([boxes[0]], 12, 10, 0)).toBe(false);
    expect(entryAt(boxes, [[1, "x", "why"]], 25, 12)).toBe(0);
  });

  it("numbers new pins on from the largest id and pins automatic sprites with their kind and colour", () => {
    const pins: Pin[] = [{ x: 0, y: 0, kind: "mc", own: 3, id: 3 }, { x: 40, y: 0, kind: "auto", own: null, id: 7 }];
    expect(nextPinId(pins)).toBe(8);
    expect(nextPinId([])).toBe(1);
    const autos: ReportSprite[] = [{ x: 100, y: 50, kind: "hires", own: 5, pin: null }, { x: 140, y: 50, kind: "mc", own: 6, pin: null }];
    expect(pinAll(autos, pins).map((p) => p.id)).toEqual([8, 9]);
    const moved = withPin(pins, autos[0], { x: 102 });
    expect(moved[2]).toEqual({ x: 102, y: 50, kind: "hires", own: 5, id: 8 });
    expect(withPin(pins, { ...autos[0], pin: 1 }, { x: 2 })[1]).toEqual({ x: 2, y: 0, kind: "auto", own: null, id: 7 });
    expect(withNewPin([], 4, 6)).toEqual([{ x: 4, y: 6, kind: "auto", own: null, id: 1 }]);
  });

  it("deleting an automatic sprite keeps sprites out of its box; a pinned one loses its pin", () => {
    const pins: Pin[] = [{ x: 0, y: 0, kind: "mc", own: 3, id: 1 }];
    const auto: ReportSprite = { x: 60, y: 30, kind: "mc", own: 2, pin: null };
    expect(withoutSprite({ pins, avoid: [] }, auto)).toEqual({ pins, avoid: [{ x: 60, y: 30 }] });
    expect(withoutSprite({ pins, avoid: [] }, { x: 0, y: 0, kind: "mc", own: 3, pin: 0 })).toEqual({ pins: [], avoid: [] });
  });
});
