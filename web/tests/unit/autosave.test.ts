import { afterEach, describe, expect, it, vi } from "vitest";
import { docState, fakeBackend, picture, settle } from "./fakeBackend";

const S0 = { format: "koala", w: 160, h: 200 };

// Fresh modules for every case: the transport remembers a back end that went
// away for the rest of the page's life.
async function page() {
  vi.resetModules();
  const autosave = await import("../../src/app/autosave");
  const { mainStore } = await import("../../src/app/mainStore");
  const { toastStore } = await import("../../src/app/toastStore");
  const transport = await import("../../src/app/transport");
  const toasts: string[] = [];
  toastStore.subscribe((s) => {
    if (s.t) toasts.push(s.t.text);
  });
  const setDirty = (dirty: boolean) => mainStore.setState({ doc: docState(S0, { dirty }) as any });
  return { ...autosave, mainStore, transport, toasts, setDirty };
}

afterEach(() => vi.unstubAllGlobals());

describe("autosave and what the card says once the back end stops", () => {
  it("tells what the next start can restore, by how autosave went", async () => {
    // Each step: "saved" (the copy was written), a failure's text, "save"
    // (the project was saved, which deletes the copy), "open" (another
    // picture replaced the document, which deletes it too), "undo" (undone
    // back to the saved state, which deletes nothing) or "dirty".
    const cases: { steps: string[]; card: keyof typeof import("../../src/app/autosave").BACKEND_GONE; toasts: string[] }[] = [
      // Stopped before the first autosave of a change, or with nothing unsaved.
      { steps: [], card: "notYet", toasts: [] },
      { steps: ["saved", "save", "dirty"], card: "notYet", toasts: [] },
      { steps: ["saved", "open", "dirty"], card: "notYet", toasts: [] },
      { steps: ["save"], card: "nothingUnsaved", toasts: [] },
      { steps: ["saved", "save"], card: "nothingUnsaved", toasts: [] },
      { steps: ["saved", "undo"], card: "nothingUnsaved", toasts: [] },
      { steps: ["full", "undo"], card: "nothingUnsaved", toasts: ["full"] },
      { steps: ["saved"], card: "restores", toasts: [] },
      { steps: ["saved", "undo", "dirty"], card: "restores", toasts: [] },
      { steps: ["Not a directory (os error 20)"], card: "nothingKept", toasts: ["Not a directory (os error 20)"] },
      { steps: ["full", "full", "full"], card: "nothingKept", toasts: ["full"] },
      { steps: ["saved", "full"], card: "earlierKept", toasts: ["full"] },
      { steps: ["full", "saved"], card: "restores", toasts: ["full"] },
      { steps: ["saved", "save", "dirty", "full"], card: "nothingKept", toasts: ["full"] },
      { steps: ["saved", "open", "dirty", "full"], card: "nothingKept", toasts: ["full"] },
      // The copy written before the undo is still there for the restart.
      { steps: ["saved", "undo", "dirty", "full"], card: "earlierKept", toasts: ["full"] },
      { steps: ["full", "saved", "full"], card: "earlierKept", toasts: ["full", "full"] },
    ];
    for (const c of cases) {
      const p = await page();
      let answer = "saved";
      vi.stubGlobal(
        "fetch",
        fakeBackend({
          autosave: () => {
            if (answer === "saved") return { saved: true };
            throw new Error(answer);
          },
          save_project: () => docState(S0, { dirty: false }),
          open_file: () => docState(S0, { dirty: false }),
          render: () => picture(160, 200),
          source_preview: () => ({ none: true }),
        }).fetch,
      );
      p.setDirty(true);
      for (const step of c.steps) {
        if (step === "undo" || step === "dirty") p.setDirty(step === "dirty");
        else if (step === "save") expect(await p.mainStore.getState().apply("save_project", { path: "/w/a.zentaril" })).toBe(true);
        else if (step === "open") expect(await p.mainStore.getState().apply("open_file", { path: "/w/b.png", keep: false })).toBe(true);
        else {
          answer = step;
          await p.autosaveTick();
        }
      }
      expect(p.backendGoneText(), c.steps.join(", ")).toBe(p.BACKEND_GONE[c.card]);
      expect(p.toasts, c.steps.join(", ")).toEqual(c.toasts);
    }
  });

  it("a clean document is not autosaved, and a back end gone away is no toast", async () => {
    const p = await page();
    let sent = 0;
    vi.stubGlobal("fetch", async () => {
      sent += 1;
      throw new TypeError("Failed to fetch");
    });
    p.setDirty(false);
    await p.autosaveTick();
    expect(sent).toBe(0);
    // A back end that answered once, then went away under the timer.
    vi.stubGlobal("fetch", fakeBackend({ state: () => docState(S0) }).fetch);
    await p.transport.callBackend("state");
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    p.setDirty(true);
    await p.autosaveTick();
    await p.autosaveTick();
    await settle();
    expect(p.transport.backendGone()).toBe(true);
    expect(p.toasts).toEqual([]);
    expect(p.mainStore.getState().message?.text).toBe("The back end has stopped.");
  });
});
