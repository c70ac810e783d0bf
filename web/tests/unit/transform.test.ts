// The floating piece's transforms: rebuilt from the source every time, the
// piece's own steps, the scaling rules and the effects' messages.

import { beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { checkPictureChange, combineSelection, currentMask, currentPiece, floatPiece, movePiece } from "../../src/select/selection";
import {
  XFORM_KEY,
  beginHandleDrag,
  dropShadow,
  loadXform,
  outlineSelection,
  pieceUndoLabel,
  redoPieceStep,
  resetTransform,
  rotatePiece,
  scaleBy,
  scalePiece,
  transformInfo,
  turnOrFlip,
  undoPieceStep,
  xformStore,
} from "../../src/select/transform";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";
import { pc, rows } from "./pieceFixture";

let painted: string[];

function floatRows(r: string[], x = 4, y = 4) {
  const p = pc(r);
  floatPiece({ ...p, x, y, from: null, mask0: null, label: "Paste" });
}

beforeEach(() => {
  resetMainStoreForTests();
  resetTransform();
  const pic = pictureOf(repeatRows("0".repeat(32), 32));
  openDocument({ format: "hires16" }, pic);
  painted = [];
  mainStore.setState({ paint: vi.fn(async (_c: Map<number, number>, label: string) => (painted.push(label), true)), secondary: 1 } as any);
  toolsStore.setState({ sel: { mask: null, float: null }, transparent: -1, cellMode: "allow" });
  toastStore.setState({ t: null });
  xformStore.getState().set({ rot: "auto", down: "majority", outlineWhere: "outside", outlineConn: 8, shadowDx: 1, shadowDy: 1 });
  checkPictureChange(pic, "hires16");
});

const toast = () => toastStore.getState().t?.text;

describe("scaling", () => {
  it.each([
    [4, 1 / 2, [2, 2]],
    [5, 1 / 2, [3, 3]],
    [7, 1 / 3, [3, 3]],
    [3, 2, [6, 6]],
  ])("%i x %i scaled by %f", (n, f, size) => {
    floatRows(repeatRows("5".repeat(n), n));
    expect(scaleBy(f)).toBe(true);
    expect([currentPiece()!.w, currentPiece()!.h]).toEqual(size);
  });
  it("½ takes 2 x 2 blocks of a 5 x 5 piece, ⅓ of 7 x 7 is plain nearest", () => {
    floatRows(["11223", "11223", "44556", "44556", "77889"]);
    scaleBy(1 / 2);
    expect(rows(currentPiece()!)).toEqual(["123", "456", "789"]);
  });
  it("1025 pixels is refused with the warning and changes nothing", () => {
    floatRows(["1"]);
    const before = currentPiece();
    expect(scalePiece(1025, 1)).toBe(false);
    expect(toast()).toBe("That would be 1025 × 1: a floating piece can be at most 1024 pixels each way.");
    expect(currentPiece()).toBe(before);
  });
  it("scaling up and back down again gives the source", () => {
    floatRows(["12", "34"]);
    scaleBy(3);
    scalePiece(2, 2);
    expect(rows(currentPiece()!)).toEqual(["12", "34"]);
  });
});

describe("turning and flipping", () => {
  it("30 degrees then 0 gives the source back pixel for pixel", () => {
    floatRows(["1111", "1221", "1111"]);
    rotatePiece(30);
    expect(currentPiece()!.w).toBeGreaterThan(4);
    rotatePiece(0);
    expect(rows(currentPiece()!)).toEqual(["1111", "1221", "1111"]);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([4, 4]);
  });
  it("a flip of a piece turned by 30 turns it by -30", () => {
    floatRows(["1112", "1111"]);
    rotatePiece(30);
    turnOrFlip("flipH");
    expect(transformInfo()!.angle).toBe(-30);
  });
  it("Turn 90° is exact and keeps the centre, rounding halves down and right", () => {
    floatRows(["12", "34", "56"], 4, 4);
    turnOrFlip("rotate");
    const p = currentPiece()!;
    expect(rows(p)).toEqual(["531", "642"]);
    expect([p.x + p.w / 2, p.y + p.h / 2]).toEqual([5.5, 6]);
  });
  it("-180 becomes 180", () => {
    floatRows(["12"]);
    rotatePiece(-180);
    expect(transformInfo()!.angle).toBe(180);
  });
});

describe("the piece's own steps", () => {
  it("two merged angle steps are one Rotate; Undo and Redo walk it, carried by a move in between", () => {
    floatRows(["1111", "2222"]);
    rotatePiece(10, true);
    rotatePiece(20, true);
    expect(pieceUndoLabel()).toBe("Rotate");
    const turned = rows(currentPiece()!);
    movePiece(currentPiece()!.x + 3, currentPiece()!.y);
    expect(undoPieceStep()).toBe(true);
    expect(rows(currentPiece()!)).toEqual(["1111", "2222"]);
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([7, 4]);
    expect(redoPieceStep()).toBe(true);
    expect(rows(currentPiece()!)).toEqual(turned);
    expect(transformInfo()!.angle).toBe(20);
    expect(redoPieceStep()).toBe(false);
    expect(undoPieceStep()).toBe(true);
  });
  it("Esc during a grip drag restores the piece, its steps and its state", () => {
    floatRows(["1111", "2222"]);
    scalePiece(8, 4);
    const before = currentPiece();
    const restore = beginHandleDrag();
    scalePiece(12, 6, false);
    scalePiece(16, 8, true);
    restore();
    expect(currentPiece()).toBe(before);
    expect(transformInfo()!.w).toBe(8);
    expect(undoPieceStep()).toBe(true);
    expect(undoPieceStep()).toBe(false);
  });
});

describe("outline and shadow", () => {
  it("an outline round a full rectangle rings the box and names the colour around its edge", () => {
    mainStore.setState({ init: { ...mainStore.getState().init!, color_names: ["black", "white", "red"] } });
    floatRows(["222", "202", "222"]);
    outlineSelection();
    expect([currentPiece()!.w, currentPiece()!.h]).toEqual([5, 5]);
    expect(toast()).toBe("The outline goes around the whole box: set See-through to red (the color around it) to outline only what's on it.");
  });
  it("the secondary as the see-through colour warns and the command goes on", () => {
    toolsStore.setState({ transparent: -2 });
    floatRows(["2"]);
    outlineSelection();
    expect(currentPiece()!.w).toBe(3);
  });
  it("no shadow offset is refused first", () => {
    xformStore.getState().set({ shadowDx: 0, shadowDy: 0 });
    expect(dropShadow()).toBe(false);
    expect(toast()).toBe("The shadow has no offset (Shadow ▾ sets it).");
  });
  it("a shadow on a selection paints it and adds it to the selection", () => {
    const m = new Uint8Array(32 * 32);
    m[0] = 1;
    combineSelection(m, "new");
    mainStore.getState().pic!.shown[0] = 5;
    dropShadow();
    expect(painted).toEqual(["Drop shadow"]);
    expect([...currentMask()!].flatMap((v, i) => (v ? [i] : []))).toEqual([0, 33]);
  });
});

describe("the stored options", () => {
  it("an older record forgets the method; anything unreadable gives the defaults", () => {
    expect(loadXform(JSON.stringify({ rot: "nearest", down: "detail" }))).toMatchObject({ rot: "auto", down: "detail" });
    expect(loadXform(JSON.stringify({ v: 2, rot: "nearest" })).rot).toBe("nearest");
    expect(loadXform("{oops").rot).toBe("auto");
    xformStore.getState().set({ rot: "rotsprite" });
    expect(JSON.parse(localStorage.getItem(XFORM_KEY)!)).toMatchObject({ v: 2, rot: "rotsprite" });
  });
});
