// The selection and the floating piece: combining, lifting, placing,
// stamping, putting back, nudging, the overlay map, the picture-change
// check and the Undo and Redo memory of a piece.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import {
  bringBackPiece,
  canBringBack,
  checkPictureChange,
  combineSelection,
  currentMask,
  currentPiece,
  invertSelection,
  liftSelection,
  maskEdges,
  movePiece,
  nudgeSelection,
  pieceOverlay,
  placePiece,
  putBack,
  putBackForUndo,
  selectAll,
} from "../../src/select/selection";
import { rectangleMask } from "../../src/select/selectTools";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

let painted: { label: string; changes: [number, number][] }[];

function setup(rows: string[], format = "hires16", extra: Record<string, unknown> = {}) {
  resetMainStoreForTests();
  const pic = pictureOf(rows, extra as any);
  openDocument({ format }, pic);
  painted = [];
  mainStore.setState({
    paint: vi.fn(async (changes: Map<number, number>, label: string) => {
      painted.push({ label, changes: [...changes].sort((a, b) => a[0] - b[0]) });
      return true;
    }),
    secondary: 1,
  } as any);
  toolsStore.setState({ sel: { mask: null, float: null }, leave: "background", transparent: -1, selMode: "new", cellMode: "allow", clip: null });
  toastStore.setState({ t: null });
  checkPictureChange(pic, format);
  return pic;
}

const mask = (w: number, h: number, idx: number[]) => {
  const m = new Uint8Array(w * h);
  for (const i of idx) m[i] = 1;
  return m;
};
const selected = () => [...(currentMask() ?? [])].flatMap((v, i) => (v ? [i] : []));
const toast = () => toastStore.getState().t?.text;

beforeEach(() => setup(repeatRows("2222", 4)));

describe("combining selections", () => {
  it.each([
    ["new", [0, 1, 2], [1, 2, 3], [1, 2, 3]],
    ["add", [0, 1, 2], [1, 2, 3], [0, 1, 2, 3]],
    ["sub", [0, 1, 2], [1, 2, 3], [0]],
    ["and", [0, 1, 2], [1, 2, 3], [1, 2]],
    ["sub", null, [1, 2], null],
    ["and", null, [1, 2], null],
    ["add", null, [1, 2], [1, 2]],
    ["and", [0], [5], null],
  ])("%s of %j and %j", (mode, had, fresh, want) => {
    if (had) combineSelection(mask(4, 4, had), "new");
    combineSelection(mask(4, 4, fresh), mode);
    if (want === null) expect(currentMask()).toBeNull();
    else expect(selected()).toEqual(want);
  });
  it("Inverse of nothing selects everything, and All then Inverse selects nothing", () => {
    invertSelection();
    expect(selected().length).toBe(16);
    selectAll();
    invertSelection();
    expect(currentMask()).toBeNull();
  });
  it("a rectangle dragged past the edge stops at the picture", () => {
    expect([...rectangleMask(4, 4, [2, 2], [9, -3])].flatMap((v, i) => (v ? [i] : []))).toEqual([2, 3, 6, 7, 10, 11]);
  });
});

describe("lifting, placing and putting back", () => {
  it("lifting changes nothing in the picture; Esc brings the old selection back", () => {
    const pic = mainStore.getState().pic!;
    const m = mask(4, 4, [5, 6]);
    combineSelection(m, "new");
    const kept = currentMask();
    expect(liftSelection(false)).toBe(true);
    expect(currentMask()).toBeNull();
    const f = currentPiece()!;
    expect([f.x, f.y, f.w, f.h, f.label]).toEqual([1, 1, 2, 1, "Move"]);
    expect(f.from).toEqual([5, 6]);
    expect(painted).toEqual([]);
    expect([...pic.shown]).toEqual(new Array(16).fill(2));
    expect(putBack()).toBe(true);
    expect(currentPiece()).toBeNull();
    expect(currentMask()).toBe(kept);
  });
  it("the overlay shows the hole in the leave colour and the piece over it", () => {
    combineSelection(mask(4, 4, [0]), "new");
    liftSelection(false);
    movePiece(2, 0);
    expect([...pieceOverlay(mainStore.getState().pic!)!]).toEqual([[0, 0], [2, 2]]);
    toolsStore.setState({ leave: "conversion" });
    expect(pieceOverlay(mainStore.getState().pic!)!.get(0)).toBe(255);
  });
  it("lift, move and place is one paint step with the hole and the piece; the placed pixels become the selection", () => {
    combineSelection(mask(4, 4, [0, 1]), "new");
    liftSelection(false);
    movePiece(3, 3);
    placePiece(false);
    expect(painted).toEqual([{ label: "Move", changes: [[0, 0], [1, 0], [15, 2]] }]);
    expect(currentPiece()).toBeNull();
    expect(selected()).toEqual([15]);
  });
  it("stamp, move, stamp, place: the hole is cut once, by the first stamp", () => {
    combineSelection(mask(4, 4, [0]), "new");
    liftSelection(false);
    movePiece(1, 0);
    placePiece(true);
    movePiece(2, 0);
    placePiece(true);
    movePiece(3, 0);
    placePiece(false);
    expect(painted.map((p) => p.label)).toEqual(["Stamp", "Stamp", "Paste"]);
    expect(painted[0].changes).toEqual([[0, 0], [1, 2]]);
    expect(painted[1].changes).toEqual([[2, 2]]);
  });
  it("a copy leaves the picture alone and is labelled Duplicate", () => {
    combineSelection(mask(4, 4, [0]), "new");
    liftSelection(true);
    expect(currentPiece()!.from).toBeNull();
    expect(currentPiece()!.label).toBe("Duplicate");
  });
  it("nothing selected: the warning, no piece", () => {
    expect(liftSelection(false)).toBe(false);
    expect(toast()).toBe("Select something first (Ctrl+A selects everything).");
  });
  it("pixels the cell limits won't clear stay in the picture and leave the piece", () => {
    // Hires cells hold two colours: 0 can't join a cell of 1 and 2 in keep mode.
    setup(["12121212", ...repeatRows("12121212", 7)], "hires", { bg: 0 });
    toolsStore.setState({ cellMode: "keep" });
    mainStore.setState({ doc: { ...mainStore.getState().doc!, settings: { format: "hires" } } });
    combineSelection(mask(8, 8, [0, 1]), "new");
    liftSelection(false);
    expect(toast()).toBe("2 pixels couldn't be cleared (cell limits) and stay where they are.");
    expect([...currentPiece()!.pix]).toEqual([255, 255]);
  });
});

describe("nudging", () => {
  it("Shift+arrow with the Move tool lifts and moves a cell; without a cell rule wide pixels step 4 across, 8 down", () => {
    setup(repeatRows("2".repeat(16), 16), "hires16", { px: [2, 1] });
    combineSelection(mask(16, 16, [0]), "new");
    expect(nudgeSelection(1, 0, true, true)).toBe(true);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([4, 0]);
    nudgeSelection(0, 1, true, true);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([4, 8]);
  });
  it("a selection tool moves the outline alone; what leaves the picture is lost", () => {
    combineSelection(mask(4, 4, [2, 3]), "new");
    nudgeSelection(1, 0, false, false);
    expect(selected()).toEqual([3]);
    expect(currentPiece()).toBeNull();
    nudgeSelection(1, 0, false, false);
    expect(currentMask()).toBeNull();
  });
});

describe("the picture changing under a piece", () => {
  it("a lifted piece goes back, a pasted one is dropped, each with its toast", () => {
    combineSelection(mask(4, 4, [0]), "new");
    liftSelection(false);
    const bigger = pictureOf(repeatRows("22222", 4));
    mainStore.setState({ pic: bigger });
    expect(currentPiece()).toBeNull();
    expect(toast()).toBe("The picture changed size or format: the floating piece went back where it came from.");
    toolsStore.getState().setSel({ float: { w: 1, h: 1, pix: new Uint8Array([3]), x: 0, y: 0, from: null, mask0: null, label: "Paste" } });
    // The format changing before a new picture is rendered waits for it.
    checkPictureChange(bigger, "koala");
    expect(currentPiece()).not.toBeNull();
    checkPictureChange(pictureOf(repeatRows("22222", 4)), "koala");
    expect(currentPiece()).toBeNull();
    expect(toast()).toBe("The picture changed size or format: the pasted piece was dropped.");
  });
});

describe("Undo and Redo of a floating piece", () => {
  it("Undo puts the piece back; Redo brings it back where it was moved; a new selection in between ends that", () => {
    combineSelection(mask(4, 4, [0]), "new");
    liftSelection(false);
    movePiece(2, 2);
    expect(putBackForUndo()).toBe(true);
    expect(selected()).toEqual([0]);
    expect(canBringBack()).toBe(true);
    expect(bringBackPiece()).toBe(true);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([2, 2]);
    putBackForUndo();
    combineSelection(mask(4, 4, [5]), "new");
    expect(canBringBack()).toBe(false);
    expect(bringBackPiece()).toBe(false);
  });
});

describe("the outline's edges", () => {
  it("a 2 x 1 run has one segment each side", () => {
    const segs = [...maskEdges(mask(3, 2, [0, 1]), 3, 2)];
    expect(segs).toEqual([0, 0, 2, 0, 0, 1, 2, 1, 0, 0, 0, 1, 2, 0, 2, 1]);
  });
});
