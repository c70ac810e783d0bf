import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import {
  TOOLS_KEY,
  defaultOptions,
  loadOptions,
  saveToolOptionsNow,
  toolsStore,
} from "../../src/app/toolsStore";
import {
  NO_SOURCE_TO_FRAME,
  TOOL_IDS,
  chooseToolByKey,
  registerTool,
  toolAvailable,
  toolById,
  toolGroups,
  toolKeyMap,
} from "../../src/canvas/tools";
import { openDocument, pictureOf } from "./paintFixture";

const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

beforeEach(() => {
  resetMainStoreForTests();
  toolsStore.setState({ tool: "pencil" });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("stored tool options", () => {
  const tile = { name: "t", w: 2, h: 1, pix: "1.", scale: 1, ox: 0, oy: 0, from: null, wide: false, tied: false };
  it.each([
    ["no record", null, (o: any) => expect(o).toEqual(defaultOptions())],
    ["text that is not JSON", "{oops", (o: any) => expect(o).toEqual(defaultOptions())],
    ["an older record without image", JSON.stringify({ brush: 4 }), (o: any) => {
      expect(o.brush).toBe(4);
      expect(o.image).toEqual(defaultOptions().image);
    }],
    ["image with only w", JSON.stringify({ image: { w: 10 } }), (o: any) => expect(o.image).toEqual({ ...defaultOptions().image, w: 10 })],
    ["a shaded pencil", JSON.stringify({ pencilMode: "shade" }), (o: any) => expect(o.pencilMode).toBe("draw")],
    ["a malformed gradient tile", JSON.stringify({ fills: { gradient: { angle: 30, tile: { w: 3, h: 1, pix: "1" } } } }), (o: any) => {
      expect(o.fills.gradient.tile).toEqual({ name: "", w: 0, h: 0, pix: "", scale: 1, ox: 0, oy: 0, from: null, wide: false, tied: false });
      expect(o.fills.gradient.angle).toBe(30);
      expect(o.fills.gradient.kind).toBe("linear");
    }],
    ["a good tile and a pattern field", JSON.stringify({ fills: { fill: { tile, pattern: { scale: 3 } } } }), (o: any) => {
      expect(o.fills.fill.tile).toEqual(tile);
      expect(o.fills.fill.pattern).toEqual({ ...defaultOptions().fills.fill.pattern, scale: 3 });
    }],
    ["an owner the defaults don't have", JSON.stringify({ fills: { nosuch: { kind: "solid" } } }), (o: any) => expect(Object.keys(o.fills)).not.toContain("nosuch")],
    ["text scales merged", JSON.stringify({ text: { scales: { "builtin:3x5": 4 } } }), (o: any) => expect(o.text.scales).toEqual({ "builtin:3x5": 4, "builtin:8x8": 1 })],
    ["the tool and the selection", JSON.stringify({ tool: "fill", sel: { mask: [1] } }), (o: any) => {
      expect(o.tool).toBeUndefined();
      expect(o.sel).toBeUndefined();
    }],
  ])("%s", (_name, text, check) => check(loadOptions(text)));

  it("writes once, 300 ms after the last of many changes, only the stored fields", () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(Storage.prototype, "setItem");
    for (let b = 2; b < 30; b++) {
      toolsStore.getState().setOptions({ brush: b });
      vi.advanceTimersByTime(10);
    }
    expect(spy).not.toHaveBeenCalled();
    vi.advanceTimersByTime(300);
    expect(spy).toHaveBeenCalledTimes(1);
    const stored = JSON.parse(localStorage.getItem(TOOLS_KEY)!);
    expect(stored.brush).toBe(29);
    expect(Object.keys(stored).sort()).toEqual(Object.keys(defaultOptions()).sort());
    spy.mockRestore();
    saveToolOptionsNow();
  });
});

describe("the registry", () => {
  it("holds the eighteen tools in toolbar order, with the Pencil as fallback", () => {
    expect(TOOL_IDS).toEqual(toolGroups.flat());
    expect(TOOL_IDS.length).toBe(18);
    expect(toolById("nosuch").id).toBe("pencil");
    expect(toolKeyMap.get("c")).toBe("frame");
    expect(toolKeyMap.get("shift+g")).toBe("gradient");
  });

  it.each([
    ["koala", { sprites: false, snap: false }],
    ["hireschars", { sprites: false, snap: true }],
    ["koalaspr", { sprites: true, snap: false }],
    [undefined, { sprites: false, snap: false }],
  ])("format %s shows the tools of its own", (format, shown) => {
    if (format) openDocument({ format });
    expect({ sprites: toolAvailable("sprites"), snap: toolAvailable("snap") }).toEqual(shown);
  });

  it("refuses the Frame tool without a source, naming a lost one", () => {
    openDocument({ format: "koala" });
    toolsStore.getState().setTool("frame");
    expect(toolsStore.getState().tool).toBe("pencil");
    expect(mainStore.getState().message?.text).toBe(NO_SOURCE_TO_FRAME);
    mainStore.setState({ doc: { ...mainStore.getState().doc!, source_lost: { name: "cat.png", path: "/x/cat.png", why: "gone" } } });
    toolsStore.getState().setTool("frame");
    expect(mainStore.getState().message?.text).toBe("The source picture cat.png wasn't found: Find it… in the Frame panel");
  });

  it("gives way to the Pencil when the tool in hand stops being usable", () => {
    openDocument({ format: "koala" });
    mainStore.setState({ doc: { ...mainStore.getState().doc!, source: { name: "a.png", path: null, w: 1, h: 1, alpha: false } } });
    toolsStore.getState().setTool("frame");
    expect(toolsStore.getState().tool).toBe("frame");
    openDocument({ format: "koala" });
    expect(toolsStore.getState().tool).toBe("pencil");
    openDocument({ format: "hireschars" });
    toolsStore.getState().setTool("snap");
    openDocument({ format: "koala" });
    expect(toolsStore.getState().tool).toBe("pencil");
  });

  it("cancels the tool being left and keeps letters to unmodified keys", () => {
    openDocument({ format: "koala" });
    const cancel = vi.fn();
    registerTool({ ...toolById("fill"), cancel });
    toolsStore.getState().setTool("fill");
    expect(chooseToolByKey(key("g", { shiftKey: true }))).toBe(false);
    expect(chooseToolByKey(key("z", { ctrlKey: true }))).toBe(false);
    expect(chooseToolByKey(key("Z"))).toBe(true);
    expect(toolsStore.getState().tool).toBe("zoom");
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(chooseToolByKey(key("n"))).toBe(false);
  });

  it("turns the format guides on for character formats and off again only if the user left them", () => {
    openDocument({ format: "hireschars" });
    expect(mainStore.getState().cells).toBe(true);
    openDocument({ format: "koala" });
    expect(mainStore.getState().cells).toBe(false);
    openDocument({ format: "hireschars" });
    mainStore.getState().set({ cells: false });
    mainStore.getState().set({ cells: true });
    openDocument({ format: "koala" });
    expect(mainStore.getState().cells).toBe(true);
  });

  it("the Eyedropper picks the shown colour: left the primary, right the secondary", () => {
    const pic = pictureOf(["0123"]);
    openDocument({ format: "hires16" }, pic);
    const picker = toolById("picker");
    const p = (x: number, button: 0 | 2) => ({ fx: x + 0.5, fy: 0.5, x, y: 0, inside: true, button, shift: false, alt: false, ctrl: false });
    picker.down!(p(2, 0), pic);
    picker.drag!(p(3, 2), pic);
    expect([mainStore.getState().primary, mainStore.getState().secondary]).toEqual([2, 3]);
  });
});
