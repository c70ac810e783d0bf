// Undo and Redo end what is under way before they touch the history: a
// canvas drag, a busy tool, a stroke waiting for the clash question.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const clash = vi.hoisted(() => ({ pending: false, cancelled: 0, resolved: [] as string[] }));
vi.mock("../../src/paint/paintEngine", async (orig) => {
  const real = await orig<typeof import("../../src/paint/paintEngine")>();
  return {
    ...real,
    clashQuestionPending: () => clash.pending,
    cancelClashQuestion: () => {
      clash.cancelled++;
      clash.pending = false;
    },
    resolveClashQuestion: (c: string) => {
      clash.resolved.push(c);
      clash.pending = false;
    },
  };
});

import { commands } from "../../src/commands/registry";
import { onKeyDown } from "../../src/commands/installKeys";
import { canvasBus } from "../../src/canvas/canvasBus";
import { registerTool, toolById } from "../../src/canvas/tools";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { docState, fakeBackend, settle } from "./fakeBackend";

let backend: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  resetMainStoreForTests();
  clash.pending = false;
  clash.cancelled = 0;
  clash.resolved = [];
  canvasBus.dragging = false;
  toolsStore.setState({ tool: "pencil" });
  backend = fakeBackend({ undo: () => docState({}), redo: () => docState({}), render: () => ({}) });
  vi.stubGlobal("fetch", backend.fetch);
  mainStore.setState({ doc: docState({ format: "koala" }, { can_undo: true, can_redo: true }) as any });
});
afterEach(() => vi.unstubAllGlobals());

function key(k: string, code: string, mods: KeyboardEventInit = {}) {
  const e = new KeyboardEvent("keydown", { key: k, code, bubbles: true, cancelable: true, ...mods });
  onKeyDown(e);
  return e;
}

describe("Undo and Redo", () => {
  it("call a drag off, then a busy tool, then the clash question, before undoing a step", async () => {
    const undo = commands.get("undo")!;
    const escapes: string[] = [];
    window.addEventListener("keydown", (e) => escapes.push(e.key));
    canvasBus.dragging = true;
    undo.run();
    expect(escapes).toEqual(["Escape"]);
    canvasBus.dragging = false;

    let busy = true;
    const handed: string[] = [];
    registerTool({ ...toolById("shapes"), busy: () => busy, onKey: (e) => (handed.push(e.key), true) });
    toolsStore.setState({ tool: "shapes" });
    undo.run();
    expect(handed).toEqual(["Escape"]);
    busy = false;

    clash.pending = true;
    expect(undo.enabled!()).toBe(true);
    undo.run();
    expect(clash.cancelled).toBe(1);
    await settle();
    expect(backend.names()).toEqual([]);

    undo.run();
    await settle();
    expect(backend.names()[0]).toBe("undo");
  });

  it("a key while the clash question waits: Esc and Ctrl+Z cancel the stroke, another key keeps it and does its own job", () => {
    clash.pending = true;
    const esc = key("Escape", "Escape");
    expect(clash.resolved).toEqual(["cancel"]);
    expect(esc.defaultPrevented).toBe(true);
    clash.pending = true;
    key("z", "KeyZ", { ctrlKey: true });
    expect(clash.resolved).toEqual(["cancel", "cancel"]);
    clash.pending = true;
    mainStore.setState({ primary: 1, secondary: 0 });
    key("x", "KeyX");
    expect(clash.resolved.at(-1)).toBe("keep");
    expect(mainStore.getState().primary).toBe(0);
    clash.pending = true;
    key("Shift", "ShiftLeft", { shiftKey: true });
    expect(clash.pending).toBe(true);
  });
});
