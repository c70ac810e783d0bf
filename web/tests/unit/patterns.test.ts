// Fill patterns, tiles picked up from the picture, My patterns and Use
// selection as fill pattern.

import { beforeEach, describe, expect, it } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { emptyTile, toolsStore, type FillTile } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { addMyPattern, myPatternsStore, renameMyPatternEntry, tileOrFirstMyPattern, useSelectionAsFill } from "../../src/fills/myPatterns";
import {
  asTwoColorPattern,
  gridSignature,
  linedUp,
  loadSavedPatterns,
  namedPatterns,
  pickUpTile,
  placeTile,
  resizeRows,
  savePattern,
} from "../../src/fills/patterns";
import { setBand, setPixelGeometry } from "../../src/paint/fillGrid";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

const tile = (pix: string, w: number, h: number, extra: Partial<FillTile> = {}): FillTile => ({ ...emptyTile(), w, h, pix, ...extra });

function pieceOf(x: number, y: number, rows: string[]) {
  return { x, y, w: rows[0].length, h: rows.length, pix: Uint8Array.from(rows.join(""), (c) => (c === "-" ? 255 : parseInt(c, 16))) };
}

beforeEach(() => {
  setPixelGeometry(1, 1, false, false, 1);
  setBand(null);
  localStorage.clear();
});

describe("named and saved patterns", () => {
  it("has the 26 named patterns, each a rectangle of # and .", () => {
    expect(namedPatterns.length).toBe(26);
    for (const p of namedPatterns) {
      expect(p.rows.every((r) => r.length === p.rows[0].length && /^[#.]+$/.test(r)), p.name).toBe(true);
    }
    expect(namedPatterns.find((p) => p.name === "Zigzag")!.rows.length).toBe(5);
    expect(namedPatterns.find((p) => p.name === "Diagonal \\")!.rows).toEqual(["#...", ".#..", "..#.", "...#"]);
  });

  it("tiles a pattern into a new size", () => {
    expect(resizeRows(["#.", ".#"], 4, 2)).toEqual(["#.#.", ".#.#"]);
    expect(resizeRows(["#..", "..."], 2, 3)).toEqual(["#.", "..", "#."]);
  });

  it("saves under a trimmed name cut to 40 characters, replacing the same name", () => {
    expect(savePattern("   ", ["#"])).toBeNull();
    const long = " " + "x".repeat(50);
    expect(savePattern(long, ["#."])).toBe("x".repeat(40));
    savePattern("A", ["#"]);
    savePattern("A", ["."]);
    expect(loadSavedPatterns()).toEqual({ ["x".repeat(40)]: ["#."], A: ["."] });
  });
});

describe("picking up a tile", () => {
  it("takes the selected pixels' box in format pixels, lined up where it was", () => {
    const t = pickUpTile(pieceOf(3, 2, ["12", "-3"])) as FillTile;
    expect(t).toMatchObject({ w: 2, h: 2, pix: "12.3", ox: 3, oy: 2, from: [3, 2], scale: 1, wide: false, tied: false, grid: "narrow" });
  });

  it("refuses more than 64 format pixels, naming the box", () => {
    expect(pickUpTile(pieceOf(0, 0, ["1".repeat(65)]))).toBe("A fill pattern is up to 64 × 64 of the format's pixels; the selection is 65 × 1.");
  });

  it("counts Hires 240's tied columns: 84 picture columns from a group of four are 63 format pixels", () => {
    setPixelGeometry(1, 1, true, false, 1);
    const t = pickUpTile(pieceOf(4, 0, ["5".repeat(84)])) as FillTile;
    expect([t.w, t.tied, t.grid]).toEqual([63, true, "narrow tied"]);
  });

  it("keeps the first picture pixel to reach a wide format pixel", () => {
    setPixelGeometry(2, 1, false, true, 2);
    const t = pickUpTile(pieceOf(0, 0, ["1234"])) as FillTile;
    expect([t.w, t.pix, t.wide]).toEqual([2, "13", true]);
  });

  it("marks a tile picked up across a tied band, and signs the band", () => {
    setBand([4, 8]);
    expect(gridSignature()).toBe("narrow band 4-8");
    expect((pickUpTile(pieceOf(0, 2, ["1", "1", "1"])) as FillTile).tied).toBe(true);
    expect((pickUpTile(pieceOf(0, 0, ["1", "1"])) as FillTile).tied).toBe(false);
  });

  it("is lined up after a pick-up and stays so by whole tile sizes", () => {
    const t = pickUpTile(pieceOf(3, 2, ["12", "34"])) as FillTile;
    expect(linedUp(t, 2, 2)).toBe(true);
    expect(linedUp({ ...t, ox: 7, oy: -2 }, 2, 2)).toBe(true);
    expect(linedUp({ ...t, ox: 4 }, 2, 2)).toBe(false);
    expect(placeTile({ ...t, ox: 9 }, false)).toMatchObject({ ox: 0, oy: 0 });
    setPixelGeometry(2, 1, false, true, 2);
    expect(linedUp(t, 2, 2)).toBe(false);
    expect(placeTile(t, true)).toMatchObject({ ox: 0, oy: 0 });
  });
});

describe("two-colour tiles as patterns", () => {
  it.each([
    ["the primary is the ink when it is one of them", "1212", 2, 0, 2, 1],
    ["the secondary stays the secondary", "3443", 9, 4, 3, 4],
    ["else the rarer colour", "5556", 9, 8, 6, 5],
    ["as common: the first", "5566", 9, 8, 5, 6],
  ])("%s", (_what, pix, p, s, ink, paper) => {
    const c = asTwoColorPattern(tile(pix, 2, 2), p, s)!;
    expect([c.ink, c.paper]).toEqual([ink, paper]);
  });

  it("makes one colour with clear pixels a see-through pattern, and refuses other tiles", () => {
    const c = asTwoColorPattern(tile("7..7", 2, 2, { name: "n" }), 1, 0)!;
    expect(c).toMatchObject({ ink: 7, paper: -1, pattern: { rows: ["#.", ".#"], clear: true, invert: false, name: "n" } });
    expect(asTwoColorPattern(tile("123.", 2, 2), 1, 0)).toBeNull();
    expect(asTwoColorPattern(tile("12.1", 2, 2), 1, 0)).toBeNull();
  });
});

describe("My patterns", () => {
  it("keeps one entry for the same pixels, moved to the front with its name", () => {
    const first = addMyPattern([], tile("12", 2, 1));
    const second = addMyPattern(first.list, tile("ab", 2, 1));
    const again = addMyPattern(second.list, tile("12", 2, 1, { ox: 5 }));
    expect(again.id).toBe(first.id);
    expect(again.list.map((e) => e.tile.name)).toEqual(["Pattern 1", "Pattern 2"]);
    expect(again.list[0].tile.ox).toBe(5);
  });

  it("names a new entry Pattern {n} from the length + 1, raised past names in use", () => {
    const list = [{ id: "a", tile: tile("1", 1, 1, { name: "Pattern 2" }) }];
    expect(addMyPattern(list, tile("2", 1, 1)).list[0].tile.name).toBe("Pattern 3");
  });

  it("drops the last automatically named entry after the first, else the last, beyond 48", () => {
    const renamed = Array.from({ length: 48 }, (_, i) => ({ id: "r" + i, tile: tile(String.fromCharCode(97 + (i % 6)).repeat(1) + i, 1, 1, { name: "Mine " + i, w: 1 + String(i).length, h: 1 }) }));
    const out = addMyPattern(renamed, tile("f", 1, 1));
    expect(out.list.length).toBe(48);
    expect(out.list[0].tile.name).toBe("Pattern 49");
    expect(out.list[47].tile.name).toBe("Mine 46");
    const mixed = [...renamed.slice(0, 40), { id: "auto", tile: tile("0", 1, 1, { name: "Pattern 7" }) }, ...renamed.slice(40, 47)];
    const out2 = addMyPattern(mixed, tile("e", 1, 1));
    expect(out2.list.length).toBe(48);
    expect(out2.list.some((e) => e.id === "auto")).toBe(false);
    expect(out2.list[47].tile.name).toBe("Mine 46");
  });

  it("renames every fill style painting that tile, and offers the newest entry lined up for an empty tile", () => {
    setPixelGeometry(1, 1, false, false, 1);
    const t = tile("12", 2, 1, { from: [4, 0], grid: "narrow" });
    myPatternsStore.setState({ list: [{ id: "x", tile: { ...t, name: "Pattern 1" } }] });
    toolsStore.getState().setFill("shapes", { kind: "tile", tile: { ...t, name: "Pattern 1", ox: 4 } });
    renameMyPatternEntry("x", "  Bricks  ");
    expect(toolsStore.getState().fills.shapes.tile.name).toBe("Bricks");
    expect(JSON.parse(localStorage.getItem("zentaril.mypatterns")!)[0].tile.name).toBe("Bricks");
    expect(tileOrFirstMyPattern(emptyTile())).toMatchObject({ pix: "12", ox: 4, oy: 0 });
  });
});

describe("Use selection as fill pattern", () => {
  beforeEach(() => {
    resetMainStoreForTests();
    const pic = pictureOf(repeatRows("12341234", 4));
    openDocument({ format: "hires16", w: 8, h: 4 }, pic);
    toolsStore.setState({ sel: { mask: null, float: null }, tool: "pencil", transparent: -1 });
    toolsStore.getState().setFill("fill", { kind: "solid" });
    myPatternsStore.setState({ list: [] });
    toastStore.setState({ t: null });
  });

  it("warns without a selection", () => {
    useSelectionAsFill();
    expect(toastStore.getState().t?.text).toBe("Select the pixels to fill with first.");
  });

  it("puts the tile in the tool in hand's style, keeps it in My patterns and clears the selection", () => {
    const m = new Uint8Array(32);
    m[0] = m[1] = m[8] = m[9] = 1;
    toolsStore.getState().setSel({ mask: m });
    useSelectionAsFill();
    const style = toolsStore.getState().fills.pencil;
    expect(style).toMatchObject({ kind: "tile", tile: { w: 2, h: 2, pix: "1212", name: "Pattern 1" } });
    expect(toolsStore.getState().pencilPattern).toBe(true);
    expect(toolsStore.getState().sel.mask).toBeNull();
    expect(myPatternsStore.getState().list.length).toBe(1);
    expect(toastStore.getState().t?.text).toBe(
      "Fill pattern (the Pencil): 2 × 2, 2 colors of its own, kept as “Pattern 1”. Two colors: its options make it a pattern of the paint colors.",
    );
  });

  it("as a pattern makes the paint colours its two, with Keep my colors", () => {
    mainStore.setState({ primary: 7, secondary: 0 });
    toolsStore.setState({ tool: "hand" });
    const m = new Uint8Array(32);
    m[2] = m[3] = 1;
    toolsStore.getState().setSel({ mask: m });
    useSelectionAsFill("fill", "pattern");
    expect(toolsStore.getState().fills.fill).toMatchObject({ kind: "pattern", pattern: { rows: ["#."] } });
    expect([mainStore.getState().primary, mainStore.getState().secondary]).toEqual([3, 4]);
    const t = toastStore.getState().t!;
    expect(t.text).toBe("Fill pattern (the Fill tool): 2 × 1, in the paint colors, now its own two, kept as “Pattern 1”.");
    t.actions[0].run();
    expect([mainStore.getState().primary, mainStore.getState().secondary]).toEqual([7, 0]);
  });
});

describe("a tile's grid hints", () => {
  it("says how a tile picked up on another grid shows here", async () => {
    const { tileGridHints } = await import("../../src/fills/FillStyleSelect");
    setPixelGeometry(1, 1, false, false, 1);
    expect(tileGridHints(tile("1", 1, 1))).toBe("");
    expect(tileGridHints(tile("1", 1, 1, { wide: true }))).toMatch(/^Picked up in multicolor's wide pixels/);
    setPixelGeometry(1, 1, true, false, 1);
    expect(tileGridHints(tile("1", 1, 1))).toMatch(/^Picked up in pixels all one width/);
    setPixelGeometry(1, 1, false, false, 1);
    expect(tileGridHints(tile("1", 1, 1, { tied: true }))).toMatch(/^Picked up in Hires 240's tied pixels/);
    setBand([64, 128]);
    expect(tileGridHints(tile("1", 1, 1))).toBe("In the hires band (lines 64 to 127) every 4 columns are 3 pixels (1, 1, 2 wide): there every third of its pixels shows twice as wide.");
  });
});
