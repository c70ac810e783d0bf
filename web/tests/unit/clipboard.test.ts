// Copy, cut and paste through the page clip, the colour conversion of
// pasted pictures, the paste position, the latest-wins dither queue and the
// selection commands' messages.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { canvasBus } from "../../src/canvas/canvasBus";
import {
  DitherQueue,
  clearSelection,
  copySelection,
  fillWithSecondary,
  pastePiece,
  pastePosition,
  revertSelection,
  toIndexedNearest,
  toRgba,
} from "../../src/select/clipboard";
import { checkPictureChange, combineSelection, currentPiece, liftSelection } from "../../src/select/selection";
import { openDocument, PEPTO, pictureOf, repeatRows } from "./paintFixture";
import { rows } from "./pieceFixture";

let painted: { label: string; n: number }[];

function setup(r: string[], extra: Record<string, unknown> = {}, edits?: string[]) {
  resetMainStoreForTests();
  const pic = pictureOf(r, extra as any, edits);
  openDocument({ format: "hires16" }, pic);
  painted = [];
  mainStore.setState({ paint: vi.fn(async (c: Map<number, number>, label: string) => (painted.push({ label, n: c.size }), true)), secondary: 1 } as any);
  toolsStore.setState({ sel: { mask: null, float: null }, leave: "background", transparent: -1, cellMode: "allow", clip: null, tool: "marquee" });
  toastStore.setState({ t: null });
  canvasBus.hover = null;
  canvasBus.center = null;
  checkPictureChange(pic, "hires16");
}

const toast = () => toastStore.getState().t?.text;
const sel = (idx: number[]) => {
  const pic = mainStore.getState().pic!;
  const m = new Uint8Array(pic.w * pic.h);
  for (const i of idx) m[i] = 1;
  combineSelection(m, "new");
};

beforeEach(() => setup(["0102", "0000", "3333", "0000"]));

describe("colour conversion", () => {
  it("an exact palette colour keeps its number, allowed or not; others take the nearest allowed; low alpha is no pixel", () => {
    mainStore.setState({ doc: { ...mainStore.getState().doc!, settings: { format: "hires16", allowed: [true, true, ...new Array(14).fill(false)] } } });
    const rgba = new Uint8ClampedArray([...PEPTO[7], 255, 250, 250, 250, 255, 10, 10, 10, 100]);
    expect([...toIndexedNearest(rgba, 3, 1).pix]).toEqual([7, 1, 255]);
  });
  it("toRgba and back is the identity on a piece", () => {
    const p = { w: 3, h: 1, pix: new Uint8Array([4, 255, 15]) };
    expect([...toIndexedNearest(toRgba(p), 3, 1).pix]).toEqual([4, 255, 15]);
  });
});

describe("copy and paste", () => {
  it("a hires copy pasted into multicolor is half as wide, each pair its rarer colour, with the toast naming both sizes", () => {
    sel([0, 1, 2, 3, 4, 5, 6, 7]);
    copySelection(false);
    expect(toast()).toBe("Copied 4 × 2");
    setup(repeatRows("0000", 4), { px: [2, 1] });
    toolsStore.setState({ clip: { w: 4, h: 2, pix: new Uint8Array([0, 1, 0, 2, 0, 0, 0, 0]), px: [1, 1] } });
    const p = pastePiece()!;
    expect(rows(p)).toEqual(["12", "00"]);
    expect(toolsStore.getState().tool).toBe("move");
    expect(toast()).toBe("Pasted as 2 × 2 (copied as 4 × 2 in another pixel shape), at the same size on the screen. Enter places it.");
  });
  it("nothing to paste says so", () => {
    pastePiece(null);
    expect(toast()).toBe("Nothing to paste: copy a selection, or a picture in another program.");
  });
  it("cut of a selection fills it with the leave colour; cut of a piece commits only its hole", () => {
    sel([8, 9]);
    copySelection(true);
    expect(painted).toEqual([{ label: "Cut", n: 2 }]);
    sel([1]);
    liftSelection(false);
    copySelection(true);
    expect(painted[1]).toEqual({ label: "Cut", n: 1 });
    expect(currentPiece()).toBeNull();
  });
  it.each([
    ["over the picture", [1, 1], [2, 2], [0, 0]],
    ["at the centre of the view", null, [2, 2], [1, 1]],
    ["clamped to the picture", [3, 3], [2, 2], [2, 2]],
  ])("the paste position %s", (_n, hover, size, want) => {
    canvasBus.hover = hover as [number, number] | null;
    canvasBus.center = [2, 2];
    expect(pastePosition(size[0], size[1])).toEqual(want);
  });
  it("a piece larger than the picture is not clamped", () => {
    canvasBus.center = [2, 2];
    expect(pastePosition(10, 2)).toEqual([-3, 1]);
  });
});

describe("the selection commands", () => {
  it("Clear of background pixels commits nothing and says so", () => {
    sel([4, 5]);
    clearSelection();
    expect(painted).toEqual([]);
    expect(toast()).toBe("Nothing to clear: the selection is the background color already.");
  });
  it("Revert without hand edits says so; with edits takes them away", () => {
    sel([0]);
    revertSelection();
    expect(toast()).toBe("Nothing to revert: these pixels have no hand edits.");
    setup(["00", "00"], {}, ["5-", "--"]);
    sel([0]);
    revertSelection();
    expect(painted).toEqual([{ label: "Revert to conversion", n: 1 }]);
  });
  it("Fill with secondary recolours a piece's pixels in place", () => {
    sel([1, 3]);
    liftSelection(true);
    fillWithSecondary();
    expect([...currentPiece()!.pix]).toEqual([1, 255, 1]);
  });
  it("without a selection every command warns", () => {
    for (const run of [clearSelection, revertSelection, fillWithSecondary, () => copySelection(false)]) {
      toastStore.setState({ t: null });
      run();
      expect(toast()).toBe("Select something first (Ctrl+A selects everything).");
    }
  });
});

describe("the latest-wins queue", () => {
  it("a newer request supersedes a waiting one; only the newest running answer lands", async () => {
    const q = new DitherQueue();
    const got: (number | null)[] = [];
    let release!: () => void;
    const slow = new Promise<number>((r) => (release = () => r(1)));
    q.request(() => slow, (v) => got.push(v));
    q.request(async () => 2, (v) => got.push(v));
    q.request(async () => 3, (v) => got.push(v));
    release();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([null, null, 3]);
    expect(q.idle()).toBe(true);
  });
});
