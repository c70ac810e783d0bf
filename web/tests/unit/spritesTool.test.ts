import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toastStore } from "../../src/app/toastStore";
import { toolsStore } from "../../src/app/toolsStore";
import type { Settings } from "../../src/app/types";
import { toolById, type ToolPointer } from "../../src/canvas/tools";
import { deleteChosen } from "../../src/sprites/spritesTool";
import { bitmapAlone, chooseAt, spriteChoice } from "../../src/sprites/spritesView";
import { fakeBackend, Raw, settle } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

const realUpdate = mainStore.getState().updateSettings;
let edits: { label: string; ks: any }[] = [];
beforeEach(() => {
  resetMainStoreForTests();
  edits = [];
  chooseAt(null);
  toolsStore.getState().setOptions({ spritesHidden: false });
});
afterEach(() => {
  mainStore.setState({ updateSettings: realUpdate });
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const toast = () => toastStore.getState().t;

// Two sprites: an automatic multicolor one at (40, 30) and hires sprite 1,
// pinned, at (100, 30); a pin left out at (200, 100).
function setUp(check: (args: any) => unknown = (a) => ({ ok: true, x: a.x, y: a.y })) {
  const pins = [
    { x: 100, y: 30, kind: "hires", own: 5, id: 1 },
    { x: 200, y: 100, kind: "auto", own: null, id: 4 },
  ];
  openDocument({ format: "koalaspr", ks: { pins, avoid: [] } });
  const report = {
    sprites: [
      { x: 40, y: 30, kind: "mc", own: 7, pin: null, slot: 2 },
      { x: 100, y: 30, kind: "hires", own: 5, pin: 0, pin_id: 1, slot: 3 },
    ],
    dropped: [[1, 0, "more than 8 sprites on a line"]],
    shared: [10, 11],
    raster_pct: 12,
    most: 2,
    timed: true,
  };
  const pic = pictureOf(repeatRows("0".repeat(320), 200), { report });
  mainStore.setState({
    pic,
    updateSettings: (edit: (s: Settings) => void, label: string) => {
      const s = structuredClone(mainStore.getState().doc!.settings);
      edit(s);
      edits.push({ label, ks: s.ks });
    },
  });
  const fb = fakeBackend({ ks_check: check });
  vi.stubGlobal("fetch", fb.fetch);
  return { pic, fb };
}

const tool = () => toolById("sprites");
const at = (x: number, y: number, extra: Partial<ToolPointer> = {}): ToolPointer => ({ fx: x, fy: y, x, y, inside: true, button: 0, shift: false, alt: false, ctrl: false, ...extra });

describe("the Sprites tool", () => {
  it("dragging an automatic sprite pins it at the new place with its kind and own colour", async () => {
    const { pic, fb } = setUp();
    tool().down!(at(45, 35), pic);
    tool().drag!(at(61, 45), pic);
    tool().up!(at(61, 45), pic);
    await settle();
    expect(fb.calls.map((c) => [c.cmd, c.args])).toEqual([["ks_check", { k: 0, x: 56, y: 40 }]]);
    expect(edits.map((e) => e.label)).toEqual(["Move sprite"]);
    expect(edits[0].ks.pins[2]).toEqual({ x: 56, y: 40, kind: "mc", own: 7, id: 5 });
    expect(spriteChoice.getState().at).toEqual([56, 40]);
  });

  it("a move the back end refuses warns and changes nothing", async () => {
    const { pic } = setUp(() => ({ ok: false, x: 90, y: 30, why: "it would overlap pinned sprite 1 (sprites don't overlap: each pixel belongs to one)" }));
    tool().down!(at(45, 35), pic);
    tool().drag!(at(95, 35), pic);
    tool().up!(at(95, 35), pic);
    await settle();
    expect(edits).toEqual([]);
    expect(toast()).toMatchObject({
      kind: "warn",
      text: "The sprite stays where it was: it would overlap pinned sprite 1 (sprites don't overlap: each pixel belongs to one).",
    });
  });

  it("Delete: an automatic sprite becomes a keep-out box, a pinned one loses its pin, a left-out pin goes", () => {
    const { pic } = setUp();
    tool().down!(at(41, 31), pic);
    tool().up!(at(41, 31), pic);
    expect(deleteChosen()).toBe(true);
    expect(edits.pop()).toMatchObject({ label: "Keep sprites out", ks: { avoid: [{ x: 40, y: 30 }] } });
    expect(toast()!.text).toBe("The converter keeps its sprites out of that box now (All ▾ Clear keep-out boxes lets them back).");
    chooseAt([100, 30]);
    expect(tool().onKey!(new KeyboardEvent("keydown", { key: "Delete" }))).toBe(true);
    expect(edits.pop()).toMatchObject({ label: "Remove sprite", ks: { pins: [{ id: 4 }] } });
    tool().down!(at(205, 105), pic);
    expect(toast()!.text).toBe("This pin was left out: more than 8 sprites on a line. Del removes it.");
    expect(deleteChosen()).toBe(true);
    expect(edits.pop()).toMatchObject({ label: "Remove pin", ks: { pins: [{ id: 1 }] } });
    expect(deleteChosen()).toBe(false);
  });

  it("a double click on an empty place adds a sprite there; clicks 451 ms apart don't", async () => {
    const { pic, fb } = setUp((a) => ({ ok: true, x: a.x - 12, y: a.y - 10 }));
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    tool().down!(at(160, 150), pic);
    now += 451;
    tool().down!(at(161, 150), pic);
    await settle();
    expect(fb.calls).toEqual([]);
    now += 300;
    tool().down!(at(162, 151), pic);
    await settle();
    expect(fb.calls.map((c) => c.args)).toEqual([{ k: null, x: 162, y: 151 }]);
    expect(edits.map((e) => [e.label, e.ks.pins.at(-1)])).toEqual([["Add sprite", { x: 150, y: 141, kind: "auto", own: null, id: 5 }]]);
  });
});

describe("the bitmap alone", () => {
  it("comes from the report's text when it has one, else from bitmap_only, and a refusal is said", async () => {
    openDocument({ format: "koalafli" });
    const text = pictureOf(["01", "23"], { report: { bitmap: "abcd" } });
    mainStore.setState({ pic: text });
    expect(bitmapAlone(text)).toBeNull();
    toolsStore.getState().setOptions({ spritesHidden: true });
    expect([...bitmapAlone(text)!]).toEqual([10, 11, 12, 13]);

    const asked = pictureOf(["01", "23"], { report: {} });
    mainStore.setState({ pic: asked });
    let reply: () => unknown = () => new Raw({ w: 2, h: 2 }, new Uint8Array([4, 5, 6, 7]));
    const fb = fakeBackend({ bitmap_only: () => reply() });
    vi.stubGlobal("fetch", fb.fetch);
    expect(bitmapAlone(asked)).toBeNull();
    await settle();
    expect([...bitmapAlone(asked)!]).toEqual([4, 5, 6, 7]);

    const refused = pictureOf(["01", "23"], { report: {} });
    mainStore.setState({ pic: refused });
    reply = () => {
      throw new Error("not a Multicolor or Hires + sprites picture");
    };
    expect(bitmapAlone(refused)).toBeNull();
    await settle();
    expect(mainStore.getState().message).toMatchObject({ kind: "error", text: "The bitmap alone can't be shown: not a Multicolor or Hires + sprites picture" });
    expect(fb.names().filter((n) => n === "bitmap_only").length).toBe(2);
    bitmapAlone(refused);
    await settle();
    expect(fb.names().filter((n) => n === "bitmap_only").length).toBe(2);
  });
});
