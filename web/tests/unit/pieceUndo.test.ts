// Undo and Redo through the registry while a piece floats: the piece's own
// steps first, then putting the piece back, then the back end.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commands } from "../../src/commands/registry";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { checkPictureChange, combineSelection, currentMask, currentPiece, liftSelection, movePiece } from "../../src/select/selection";
import { resetTransform, rotatePiece } from "../../src/select/transform";
import { docState, fakeBackend, settle } from "./fakeBackend";
import { pictureOf, repeatRows } from "./paintFixture";

let backend: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  resetMainStoreForTests();
  resetTransform();
  backend = fakeBackend({ undo: () => docState({}), redo: () => docState({}), render: () => ({}) });
  vi.stubGlobal("fetch", backend.fetch);
  const pic = pictureOf(repeatRows("22222222", 8));
  mainStore.setState({ doc: docState({ format: "hires16" }, { can_undo: true, can_redo: true }) as any, pic });
  toolsStore.setState({ sel: { mask: null, float: null }, cellMode: "allow", tool: "move" });
  checkPictureChange(pic, "hires16");
  const m = new Uint8Array(64);
  m[0] = m[1] = 1;
  combineSelection(m, "new");
});
afterEach(() => vi.unstubAllGlobals());

const sent = () => backend.calls.map((c) => c.cmd).filter((c) => c === "undo" || c === "redo");

describe("Undo and Redo with a floating piece", () => {
  it("a turn step, then the piece back, then the back end; Redo brings the piece back at its moved place", async () => {
    liftSelection(false);
    movePiece(3, 3);
    rotatePiece(45);
    const undo = commands.get("undo")!;
    const redo = commands.get("redo")!;
    expect(undo.title!()).toBe("Undo Rotate");
    undo.run();
    expect(currentPiece()!.w).toBe(2);
    undo.run();
    expect(currentPiece()).toBeNull();
    expect(currentMask()![0]).toBe(1);
    expect(redo.title!()).toBe("Redo: the floating piece back");
    redo.run();
    expect([currentPiece()!.x, currentPiece()!.y]).toEqual([3, 3]);
    await settle();
    expect(sent()).toEqual([]);
    undo.run();
    combineSelection(new Uint8Array(64).fill(1), "new");
    redo.run();
    await settle();
    expect(currentPiece()).toBeNull();
    expect(sent()).toEqual(["redo"]);
  });
  it("Redo does nothing while a piece floats and nothing of its own is to redo", async () => {
    liftSelection(false);
    const redo = commands.get("redo")!;
    expect(redo.enabled!()).toBe(false);
    expect(redo.why!()).toBe("Place the floating piece first");
  });
});
