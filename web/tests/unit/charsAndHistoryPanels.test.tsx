import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toastStore } from "../../src/app/toastStore";
import { CharactersPanel } from "../../src/chars/CharactersPanel";
import { charsetSelection, selectChar } from "../../src/chars/charModel";
import { pickRole } from "../../src/commands/installKeys";
import { sheetRoles } from "../../src/paint/sheetRoles";
import { HistoryPanel } from "../../src/panels/HistoryPanel";
import { PaintPalettePanel } from "../../src/panels/PaintPalettePanel";
import { settle } from "./fakeBackend";
import { openDocument, paintBackend, paintedRows, pictureOf } from "./paintFixture";

let root: HTMLElement;
let applied: { cmd: string; args: any }[] = [];
const realApply = mainStore.getState().apply;
beforeEach(() => {
  resetMainStoreForTests();
  mainStore.setState({ apply: realApply });
  localStorage.clear();
  applied = [];
  charsetSelection.setState({ sel: null, hover: null, reveal: 0 });
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

const mount = (node: preact.VNode) => act(() => render(node, root));
const toast = () => toastStore.getState().t?.text;
const recordApply = () =>
  mainStore.setState({
    apply: async (cmd: string, args: any = {}) => {
      applied.push({ cmd, args });
      return true;
    },
  });

describe("the History panel", () => {
  it("after two undos of five steps shows three applied, two greyed and the third current; Start and the last entry go there", () => {
    openDocument({ format: "koala" });
    const history = ["Pencil", "Fill", "Move", "Scale", "Dither: floyd"].map((label, i) => ({ label, done: i < 3 }));
    mainStore.setState({ doc: { ...mainStore.getState().doc!, history } });
    recordApply();
    mount(<HistoryPanel />);
    const buttons = [...root.querySelectorAll<HTMLButtonElement>(".history button")];
    expect(buttons.map((b) => [b.textContent, b.className])).toEqual([
      ["Start", ""],
      ["Pencil", ""],
      ["Fill", ""],
      ["Move", "current"],
      ["Scale", "undone"],
      ["Dither: floyd", "undone"],
    ]);
    act(() => buttons[0].click());
    act(() => buttons[5].click());
    expect(applied).toEqual([{ cmd: "goto", args: { done: 0 } }, { cmd: "goto", args: { done: 5 } }]);
  });
});

describe("the Paint palette", () => {
  it("shows sixteen swatches, the pixel count only for colours in use; click and right-click pick", () => {
    openDocument({ format: "koala" });
    const pic = pictureOf(["0123"], { used: [0, 1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
    mainStore.setState({ pic, init: { ...mainStore.getState().init!, color_names: ["black", "white"] } });
    mount(<PaintPalettePanel />);
    const sw = [...root.querySelectorAll<HTMLButtonElement>(".swatch")];
    expect(sw.length).toBe(16);
    expect(sw[0].title).toBe("0 black");
    expect(sw[1].title).toBe("1 white · 1,234 pixels");
    act(() => sw[5].click());
    act(() => void sw[6].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    expect([mainStore.getState().primary, mainStore.getState().secondary]).toEqual([5, 6]);
  });

  it("in a sprite sheet lists the four roles, and key 3 makes the own colour primary", () => {
    openDocument({ format: "sprites" });
    mainStore.setState({ pic: pictureOf(["0123"], { report: { colors: [4, 0, 12, 1], owns: [12] } }) });
    sheetRoles.setState({ colors: [4, 0, 12, 1] });
    mount(<PaintPalettePanel />);
    const roles = [...root.querySelectorAll<HTMLButtonElement>(".role-list button")];
    expect(roles.map((b) => b.querySelector(".name")!.textContent)).toEqual(["Transparent", "$D025", "Own (per column)", "$D026"]);
    expect(roles[1].title.split("\n")[1]).toBe("0 0 · key 2 (Shift+2: secondary)");
    expect(pickRole(2, false)).toBe(true);
    expect(mainStore.getState().primary).toBe(12);
    expect(toast()).toBe("Primary: Own (each column its own)");
    openDocument({ format: "koala" });
    expect(pickRole(2, false)).toBe(false);
  });
});

describe("the Characters panel", () => {
  // Hires characters: "a" the left half set, "b" with one pixel more, "."
  // blank; `reserved` stands in for many more characters.
  function chars(cells: string, extra: Record<string, unknown>, format = "hireschars") {
    const row = (c: string, r: number) => (c === "." ? "........" : c === "a" || r > 0 ? "1111...." : "1111...1");
    const rows = Array.from({ length: 8 }, (_, r) => [...cells].map((c) => row(c, r)).join(""));
    const settings = { format };
    openDocument(settings);
    const report =
      format === "ecm"
        ? { glyphs: 0, lone: [], max: 64, limit: 64, mode: "ecm", reserved: 0, ...extra }
        : { kind: "chars", mode: "hires", shared: [0], per_char: false, fallback: 1, glyphs: 0, lone: [], max: 256, limit: 256, reserved: 0, ...extra };
    mainStore.setState({ pic: pictureOf(rows, { report }) });
    return { fb: paintBackend(settings), w: rows[0].length };
  }

  it.each([
    ["hireschars", { reserved: 227, limit: 200 }, "230 / 200", "warn"],
    ["ecm", { reserved: 66 }, "70 / 64", "error"],
  ])("%s: the head shows the total against the limit in its colour", (format, extra, head, cls) => {
    chars("ab", extra, format);
    mount(<CharactersPanel />);
    const total = root.querySelector(".cs-total")!;
    expect(total.textContent).toBe(head);
    expect(total.className).toBe("cs-total " + cls);
  });

  it("marks a character of one cell lone, and Fewest uses puts it first", () => {
    chars("aab.", {});
    mount(<CharactersPanel />);
    const first = () => root.querySelector(".cs-char")!;
    expect(first().className).toContain("fixed");
    act(() => [...root.querySelectorAll<HTMLButtonElement>(".seg button")].find((b) => b.textContent === "Fewest uses")!.click());
    expect(first().className).toContain("lone");
    expect(root.textContent).toContain("2 characters have near-duplicates (1–2 pixels apart, marked ≈): merging them could save up to 1.");
  });

  it("merging two near-duplicates one over the limit says it fits now", async () => {
    const { fb, w } = chars("aab.", { limit: 2 });
    mount(<CharactersPanel />);
    act(() => selectChar({ key: "f0f0f0f0f0f0f0f0", cell: 0 }));
    const into = [...root.querySelectorAll<HTMLButtonElement>(".cs-near-row button")].find((b) => b.textContent!.startsWith("Merge into this one"))!;
    expect(into.textContent).toBe("Merge into this one (fits)");
    act(() => into.click());
    await settle();
    expect(paintedRows(fb, w, 8).map((s) => [s.label, s.rows[0]])).toEqual([["Merge characters", ".".repeat(23) + "0" + ".".repeat(8)]]);
    expect(toast()).toBe("1 character merged into glyph 1: 1 cell repainted (1 pixel). 2 / 2 characters: it fits now.");
  });

  it("the blank character's editor refuses strokes and has no paint codes", () => {
    chars("aab.", {});
    mount(<CharactersPanel />);
    act(() => selectChar({ key: "0000000000000000", cell: 3 }));
    const canvas = root.querySelector<HTMLCanvasElement>(".cs-editor canvas")!;
    act(() => void canvas.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0 })));
    expect(toast()).toBe("The blank character is always in the charset: paint a cell with the Pencil to make a new character.");
    expect(root.querySelector(".cs-codes")).toBeNull();
    expect(root.querySelector(".cs-editor p.hint")!.textContent).toContain("it isn't edited here.");
  });

  function editorCanvas() {
    const canvas = root.querySelector<HTMLCanvasElement>(".cs-editor canvas")!;
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 160, height: 160, right: 160, bottom: 160, x: 0, y: 0, toJSON: () => null });
    const at = (type: string, x: number, y: number) => act(() => void canvas.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y })));
    return at;
  }

  it("editing a character into another's pattern says it is now the same as that glyph", async () => {
    const { fb, w } = chars("aab.", {});
    mount(<CharactersPanel />);
    act(() => selectChar({ key: "f0f0f0f0f0f0f0f1", cell: 2 }));
    const at = editorCanvas();
    at("pointerdown", 150, 5);
    at("pointerup", 150, 5);
    await settle();
    expect(paintedRows(fb, w, 8).map((s) => [s.label, s.rows[0]])).toEqual([["Edit character", ".".repeat(23) + "0" + ".".repeat(8)]]);
    expect(toast()).toBe("It is now the same as glyph 1: one character fewer.");
  });

  it("multicolor: a stroke with %11 that starts on a %11 pixel paints %00 along it", async () => {
    const settings = { format: "mcchars" };
    openDocument(settings);
    const rows = ["1111", "2222", "2222", "2222", "2222", "2222", "2222", "2222"].map((r) => r + "2222");
    mainStore.setState({ pic: pictureOf(rows, { px: [2, 1], report: { kind: "chars", mode: "multi", shared: [0, 2, 5], per_char: false, fallback: 1, glyphs: 3, lone: [], max: 256, limit: 256, reserved: 0 } }) });
    const fb = paintBackend(settings);
    mount(<CharactersPanel />);
    act(() => selectChar({ key: "5555555555555555".slice(0, 14) + "ff", cell: 0 }));
    expect(root.querySelectorAll(".cs-codes button").length).toBe(4);
    const at = editorCanvas();
    at("pointerdown", 5, 5);
    at("pointermove", 155, 5);
    at("pointerup", 155, 5);
    await settle();
    expect(paintedRows(fb, 8, 8).map((s) => [s.label, s.rows[0]])).toEqual([["Edit character", "0000...."]]);
  });

  it("the logo merges through charset_merge; a refusal is said and the shown pixels go back", async () => {
    chars("aab.", {}, "ecm");
    const { canvasBus } = await import("../../src/canvas/canvasBus");
    const { fakeBackend } = await import("./fakeBackend");
    const fb = fakeBackend({
      charset_merge: () => {
        throw new Error("the blank and full characters are always in the charset: they can't be merged away");
      },
    });
    vi.stubGlobal("fetch", fb.fetch);
    mount(<CharactersPanel />);
    // Logo glyphs: a set bit is colour 0, so "a" is the right half set.
    act(() => selectChar({ key: "0f0f0f0f0f0f0f0f", cell: 0 }));
    const into = [...root.querySelectorAll<HTMLButtonElement>(".cs-near-row button")].find((b) => b.textContent!.startsWith("Merge into this one"))!;
    act(() => into.click());
    expect(canvasBus.preview?.size).toBe(1);
    await settle();
    expect(fb.calls.map((c) => [c.cmd, c.args])).toEqual([["charset_merge", { from: [[14, 15, 15, 15, 15, 15, 15, 15]], into: [15, 15, 15, 15, 15, 15, 15, 15] }]]);
    expect(mainStore.getState().message).toMatchObject({ kind: "error", text: "the blank and full characters are always in the charset: they can't be merged away" });
    expect(canvasBus.preview).toBeNull();
  });
});

