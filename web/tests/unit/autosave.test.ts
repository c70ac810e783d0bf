import { afterEach, describe, expect, it, vi } from "vitest";
import { docState, fakeBackend, settle } from "./fakeBackend";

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
    // Each step: "saved" (the copy was written), a failure's text, "clean"
    // (the document was saved, which deletes the copy) or "dirty".
    const cases: { steps: string[]; card: keyof typeof import("../../src/app/autosave").BACKEND_GONE; toasts: string[] }[] = [
      // Stopped before the first autosave of a change, or with nothing unsaved.
      { steps: [], card: "notYet", toasts: [] },
      { steps: ["saved", "clean", "dirty"], card: "notYet", toasts: [] },
      { steps: ["clean"], card: "nothingUnsaved", toasts: [] },
      { steps: ["saved", "clean"], card: "nothingUnsaved", toasts: [] },
      { steps: ["saved"], card: "restores", toasts: [] },
      { steps: ["Not a directory (os error 20)"], card: "nothingKept", toasts: ["Not a directory (os error 20)"] },
      { steps: ["full", "full", "full"], card: "nothingKept", toasts: ["full"] },
      { steps: ["saved", "full"], card: "earlierKept", toasts: ["full"] },
      { steps: ["full", "saved"], card: "restores", toasts: ["full"] },
      { steps: ["saved", "clean", "dirty", "full"], card: "nothingKept", toasts: ["full"] },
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
        }).fetch,
      );
      p.setDirty(true);
      for (const step of c.steps) {
        if (step === "clean" || step === "dirty") {
          p.setDirty(step === "dirty");
          continue;
        }
        answer = step;
        await p.autosaveTick();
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
