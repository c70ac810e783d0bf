import { beforeEach, describe, expect, it } from "vitest";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import {
  BLANK_KEY,
  charDistance,
  charsetCountText,
  charsetOf,
  editsFromPixels,
  glyphEditPixels,
  glyphKey,
  glyphLabel,
  keyBytes,
  mergeSavings,
  mergedColours,
  nearChars,
  nearGroups,
  nearestOtherChar,
  pixelCode,
  sameGlyphChar,
  selectedChar,
  setPixelCode,
  similarCells,
} from "../../src/chars/charModel";
import { openDocument, pictureOf } from "./paintFixture";

beforeEach(() => resetMainStoreForTests());

// A picture of cells given cell by cell: each cell is 8 rows of `cw` digits.
function cellsPicture(cells: string[][], cols: number, report: unknown) {
  const cw = cells[0][0].length;
  const rows: string[] = [];
  for (let cy = 0; cy < cells.length / cols; cy++) {
    for (let r = 0; r < 8; r++) rows.push(cells.slice(cy * cols, cy * cols + cols).map((c) => c[r]).join(""));
  }
  return pictureOf(rows, { report, px: cw === 4 ? [2, 1] : [1, 1] });
}
const fill = (row: string) => Array(8).fill(row);
const hiresReport = (extra = {}) => ({ kind: "chars", mode: "hires", shared: [0], per_char: false, fallback: 1, ...extra });

describe("glyph bytes and keys", () => {
  it("writes the bottom row first and reads back", () => {
    const b = [1, 2, 3, 4, 5, 6, 7, 0xfe];
    expect(glyphKey(b)).toBe("fe07060504030201");
    expect(keyBytes(glyphKey(b))).toEqual(b);
    expect(glyphKey([0, 0, 0, 0, 0, 0, 0, 0])).toBe(BLANK_KEY);
  });

  it("reads and sets hires bits and multicolor codes, leftmost pixel highest", () => {
    const b = setPixelCode([0, 0, 0, 0, 0, 0, 0, 0], 1, 2, true, 2);
    expect(b[2]).toBe(0b00100000);
    expect(pixelCode(b, 1, 2, true)).toBe(2);
    expect(pixelCode([0x80, 0, 0, 0, 0, 0, 0, 0], 0, 0, false)).toBe(1);
  });
});

describe("coding character cells", () => {
  it("hires: a three-colour cell is forced, the third colour taking the nearer of the two", () => {
    openDocument({ format: "hireschars" });
    // Colour 1 (white) most often, then 15 (light grey) once: 15 is nearer
    // white than black.
    const cell = ["11111111", "11111111", "f1111111", "........", "........", "........", "........", "........"];
    const cs = charsetOf(cellsPicture([cell], 1, hiresReport()));
    const code = cs.codes![0];
    expect(code.clash).toBe(true);
    expect(code.color).toBe(1);
    expect(code.bytes.slice(0, 3)).toEqual([255, 255, 255]);
  });

  it("multicolor: an own colour above 7 is forced to the nearest of 0-7", () => {
    openDocument({ format: "mcchars" });
    // Shared 0, 2, 5; colour 12 (mid grey) becomes its nearest of 0-7.
    const report = { kind: "chars", mode: "multi", shared: [0, 2, 5], per_char: false, fallback: 1 };
    const cs = charsetOf(cellsPicture([fill("c2.5")], 1, report));
    const code = cs.codes![0];
    expect(code.clash).toBe(true);
    expect(code.color).not.toBeNull();
    expect(code.color!).toBeLessThan(8);
    expect(pixelCode(code.bytes, 0, 0, true)).toBe(3);
    expect(pixelCode(code.bytes, 1, 0, true)).toBe(1);
  });

  it("ECM: two backgrounds in one cell, the more frequent one is the background", () => {
    openDocument({ format: "ecmchars" });
    const report = { kind: "chars", mode: "ecm", shared: [0, 6, 11, 2], per_char: false, fallback: 1 };
    const cs = charsetOf(cellsPicture([fill("666666.."), fill("66666666")], 2, report));
    expect(cs.codes![0]).toMatchObject({ bank: 1, color: 0, clash: false });
    expect(cs.codes![0].bytes[0]).toBe(0b00000011);
    expect(cs.codes![1]).toMatchObject({ bank: 1, color: null });
  });

  it("ECM per-character colours: one glyph in bank 0 with two colours makes two entries; bank 1 joins the first", () => {
    openDocument({ format: "ecmchars" });
    const report = { kind: "chars", mode: "ecm", shared: [0, 6, 11, 9], per_char: true, fallback: 1 };
    const pat = (c: string, bg: string) => fill(c.repeat(4) + bg.repeat(4));
    const cs = charsetOf(cellsPicture([pat("2", "."), pat("5", "."), pat("7", "6"), pat("2", ".")], 4, report));
    const k = glyphKey(cs.codes![0].bytes);
    expect(cs.chars.map((e) => e.key)).toEqual([BLANK_KEY, k + "#0", k + "#1"]);
    expect(cs.chars[1].colors).toEqual([2, 7, null, null]);
    expect(cs.chars[1].cells).toEqual([0, 2, 3]);
    expect(cs.chars[2].colors).toEqual([5, null, null, null]);
  });

  it("ECM: a glyph whose colour is a background is shown inverted when that shares it with more cells", () => {
    openDocument({ format: "ecmchars" });
    const report = { kind: "chars", mode: "ecm", shared: [0, 6, 11, 9], per_char: false, fallback: 1 };
    // Cells 0 and 1: the left half in 6 on 0; cell 2 the right half. Every
    // cell could show inverted, so the glyph more cells use wins: cell 2
    // takes the left-half glyph in colour 0 on background 6 (bank 1).
    const cs = charsetOf(cellsPicture([fill("6666...."), fill("6666...."), fill("....6666")], 3, report));
    expect(cs.chars.length).toBe(2);
    expect(cs.byCell[2]).toBe(cs.byCell[0]);
    expect(cs.codes![2]).toMatchObject({ bank: 1, color: 0 });
  });
});

describe("the charset logo", () => {
  it("has blank and full first even when no cell uses them, then the keys in order", () => {
    openDocument({ format: "ecm" });
    const pic = cellsPicture([fill("1111...."), fill("....1111"), fill("1111....")], 3, { glyphs: 4, lone: [] });
    const cs = charsetOf(pic);
    expect(cs.chars.slice(0, 2).map((c) => [c.fixed, c.cells.length])).toEqual([["blank", 0], ["full", 0]]);
    expect(cs.chars.slice(2).map((c) => c.key)).toEqual(["0f0f0f0f0f0f0f0f", "f0f0f0f0f0f0f0f0"]);
    expect(cs.byCell[0]).toBe(cs.byCell[2]);
    // A set bit is colour 0.
    expect(cs.chars[cs.byCell[1]].bytes[0]).toBe(0xf0);
  });

  it("edits give only the changed bits, 0 for set and 1 for clear, and edits the conversion shows go", () => {
    openDocument({ format: "ecm" });
    const pic = cellsPicture([fill("1111....")], 1, { glyphs: 3, lone: [] });
    const cs = charsetOf(pic);
    const e = cs.byCell[0];
    const next = cs.chars[e].bytes.slice();
    next[0] = 0x01;
    const px = glyphEditPixels(cs, pic.w, [[e, next]], pic.shown);
    expect([...px].sort((a, b) => a[0] - b[0])).toEqual([[4, 1], [5, 1], [6, 1]]);
    const edits = editsFromPixels(pic, new Map([[0, 3], [4, 1], [7, 0]]));
    expect([...edits]).toEqual([[0, 255], [4, 1], [7, 255]]);
  });
});

describe("distances, near groups and merging", () => {
  function near() {
    openDocument({ format: "hireschars" });
    const a = fill("11110000".replace(/0/g, "."));
    const b = ["1111...1", ...fill("1111....").slice(1)];
    const c = ["1111..11", ...fill("1111....").slice(1)];
    const far = fill("1.1.1.1.");
    return cellsPicture([a, a, b, c, far], 5, hiresReport());
  }

  it("finds near entries both ways and groups them", () => {
    const cs = charsetOf(near());
    // 0 blank, 1 = a (two cells), 2 = b, 3 = c, 4 = far.
    expect(charDistance(cs, 1, 2)).toBe(1);
    expect(charDistance(cs, 1, 3)).toBe(2);
    const lists = nearChars(cs);
    expect(lists[1]).toEqual([2, 3]);
    expect(lists[2]).toEqual([3, 1]);
    const groups = nearGroups(lists);
    expect(groups).toEqual([[1, 2, 3]]);
    expect(mergeSavings(cs, groups)).toBe(2);
    expect(similarCells(cs, 2)).toEqual([3, 0, 1]);
    expect(similarCells(cs, 2, 2, 2)).toEqual([3]);
  });

  it("the nearest other character of a lone cell prefers the one more cells use", () => {
    const cs = charsetOf(near());
    expect(nearestOtherChar(cs, 2)).toEqual({ entry: 1, distance: 1 });
    expect(nearestOtherChar(cs, 3)).toEqual({ entry: 2, distance: 1 });
    expect(nearestOtherChar(cs, 3, true)).toEqual({ entry: 1, distance: 2 });
    expect(nearestOtherChar(cs, 0)).toBeNull();
  });

  it("an edit redraws every cell of the entry and leaves out pixels already right", () => {
    const pic = near();
    const cs = charsetOf(pic);
    const px = glyphEditPixels(cs, pic.w, [[2, cs.chars[1].bytes]], pic.shown);
    expect([...px]).toEqual([[16 + 7, 0]]);
    expect(sameGlyphChar(cs, 2, cs.chars[1].bytes)).toBe(1);
    expect(sameGlyphChar(cs, 2, [1, 2, 3, 4, 5, 6, 7, 8])).toBe(-1);
  });

  it("per-character colours count in the distance and in which entry an edit becomes", () => {
    openDocument({ format: "hireschars" });
    const cs = charsetOf(cellsPicture([fill("2222...."), fill("5555...."), ["5555...5", ...fill("5555....").slice(1)]], 3, hiresReport({ per_char: true })));
    expect(cs.chars.length).toBe(4);
    expect(charDistance(cs, 1, 2)).toBe(32);
    expect(charDistance(cs, 2, 3)).toBe(1);
    // The same pattern in the same colour is entry 2, not entry 1.
    expect(sameGlyphChar(cs, 3, cs.chars[1].bytes)).toBe(2);
    expect(sameGlyphChar(cs, 1, cs.chars[3].bytes)).toBe(-1);
    expect(mergedColours(cs, 1, [2, 3])).toEqual([[2], [2]]);
  });

  it("chooses a selection by key, by the cell's entry with '#' keys, else by the cell", () => {
    const cs = charsetOf(near());
    expect(selectedChar(cs, null)).toBe(-1);
    expect(selectedChar(cs, { key: cs.chars[3].key, cell: 0 })).toBe(3);
    expect(selectedChar(cs, { key: "gone", cell: 4 })).toBe(4);
  });
});

describe("counting texts", () => {
  it.each([
    [300, 256, 256, false, "300 / 256", "300 characters: 44 over the 256 a charset holds"],
    [70, 64, 64, true, "70 / 64", "70 characters: 6 over the 64 an ECM charset holds"],
    [230, 200, 256, false, "230 / 200", "230 characters: 30 over your limit of 200"],
    [300, 200, 256, false, "300 / 200", "300 characters: 100 over your limit of 200; 44 over the 256 a charset holds"],
    [150, 200, 256, false, "150 / 200", "150 of your limit of 200 characters (a charset holds 256)"],
    [12, 64, 64, true, "12 / 64", "12 of 64 characters"],
  ])("%i of limit %i, capacity %i", (n, limit, cap, ecm, head, line) => {
    expect(charsetCountText(n, limit, cap, ecm)).toEqual({ head, line });
  });

  it("names glyphs past the capacity 'Over the charset'", () => {
    expect(glyphLabel(250, 8, 256)).toBe("Over the charset");
    expect(glyphLabel(247, 8, 256)).toBe("Glyph 255");
  });
});
