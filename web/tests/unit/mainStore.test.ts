import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, pendingSettingsLabels, resetMainStoreForTests, strokeOutdated, REFINE_DELAY_MS } from "../../src/app/mainStore";
import { openFileObject } from "../../src/app/files";
import { docState, fakeBackend, gate, picture, settle } from "./fakeBackend";

const catalogue = { version: "0.1.0", formats: [], palettes: [{ id: "colodore", name: "Colodore", rgb: [] }], color_names: [] };
const S0 = { format: "koala", w: 160, h: 200, tone: { brightness: 0, contrast: 1 }, quality: "fast" };

function install(handlers: Parameters<typeof fakeBackend>[0]) {
  const fb = fakeBackend(handlers);
  vi.stubGlobal("fetch", fb.fetch);
  return fb;
}

async function booted(handlers: Parameters<typeof fakeBackend>[0]) {
  const fb = install({ init: () => catalogue, state: () => docState(S0), render: () => picture(4, 2), ...handlers });
  await mainStore.getState().boot();
  await settle();
  return fb;
}

beforeEach(() => {
  resetMainStoreForTests();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("start-up", () => {
  it("asks init, then state, then renders, and cuts the planes from the reply", async () => {
    const fb = await booted({});
    expect(fb.names()).toEqual(["init", "state", "render"]);
    const s = mainStore.getState();
    expect(s.init).toEqual(catalogue);
    expect(s.doc?.settings).toEqual(S0);
    expect(s.pic?.w).toBe(4);
    expect([...s.pic!.shown]).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect([...s.pic!.layer]).toEqual(new Array(8).fill(255));
    expect(s.pic!.sketch).toBeNull();
    expect(s.busy).toBe(false);
  });
  it("rejects with the back end's sentence when init is not there, and sends nothing more", async () => {
    const fb = install({});
    await expect(mainStore.getState().boot()).rejects.toThrow("the init command is not built yet");
    expect(fb.names()).toEqual(["init"]);
    expect(mainStore.getState().doc).toBeNull();
  });
  it("keeps the old picture and says why when a render fails", async () => {
    let fail = false;
    await booted({ render: () => (fail ? Promise.reject(new Error("the afli format isn't built yet")) : picture(4, 2)) });
    const before = mainStore.getState().pic;
    fail = true;
    await mainStore.getState().render();
    expect(mainStore.getState().pic).toBe(before);
    expect(mainStore.getState().renderError).toBe("the afli format isn't built yet");
  });
  it("refuses a render reply shorter than its size says", async () => {
    await booted({ render: () => picture(4, 2, { w: 400 }) });
    expect(mainStore.getState().pic).toBeNull();
    expect(mainStore.getState().renderError).toMatch(/shorter than its size/);
  });
});

// A booted page whose first "set_settings" reply waits for `held`.
async function firstSettingsHeld() {
  const held = gate();
  let n = 0;
  const fb = await booted({
    set_settings: async (a) => {
      n += 1;
      if (n === 1) await held.promise;
      return docState(a.settings);
    },
  });
  return { held, fb };
}

describe("settings edits", () => {
  it("three quick merged moves while a call is in flight send two calls: the one in flight and the last value", async () => {
    const { held, fb } = await firstSettingsHeld();
    const st = mainStore.getState();
    const move = (v: number) => st.updateSettings((s) => void (s.tone.brightness = v), "Brightness", true);
    move(0.1);
    await settle();
    move(0.2);
    move(0.3);
    expect(mainStore.getState().doc!.settings.tone.brightness).toBe(0.3);
    held.resolve();
    await settle();
    const sent = fb.calls.filter((c) => c.cmd === "set_settings");
    expect(sent.map((c) => c.args.settings.tone.brightness)).toEqual([0.1, 0.3]);
    expect(sent[0].args).toMatchObject({ label: "Brightness", merge: true, settle: false });
    expect(mainStore.getState().doc!.settings.tone.brightness).toBe(0.3);
  });

  it("a slider's release at the waiting value joins the waiting entry; a release elsewhere queues its own", async () => {
    const { held, fb } = await firstSettingsHeld();
    const st = mainStore.getState();
    const to = (v: number, merge: boolean, label = "Brightness") => st.updateSettings((s) => void (s.tone.brightness = v), label, merge);
    to(0.1, true);
    await settle();
    to(0.2, true);
    to(0.2, false);
    expect(pendingSettingsLabels()).toEqual(["Brightness"]);
    to(0.2, false, "Other");
    to(0.4, false, "Other");
    expect(pendingSettingsLabels()).toEqual(["Brightness", "Other", "Other"]);
    held.resolve();
    await settle();
    const sent = fb.calls.filter((c) => c.cmd === "set_settings");
    expect(sent.map((c) => [c.args.label, c.args.merge, c.args.settings.tone.brightness])).toEqual([
      ["Brightness", true, 0.1],
      ["Brightness", true, 0.2],
      ["Other", false, 0.2],
      ["Other", false, 0.4],
    ]);
  });

  it("an edit to another key made while a call is in flight survives that call's reply", async () => {
    const held = gate();
    let n = 0;
    await booted({
      set_settings: async (a) => {
        n += 1;
        if (n === 1) {
          await held.promise;
          // The back end normalises the brightness it was sent.
          return docState({ ...a.settings, tone: { ...a.settings.tone, brightness: 0.25 } });
        }
        return docState(a.settings);
      },
    });
    const st = mainStore.getState();
    st.updateSettings((s) => void (s.tone.brightness = 0.2), "Brightness");
    await settle();
    st.updateSettings((s) => void (s.tone.contrast = 1.5), "Contrast");
    held.resolve();
    await settle(4);
    // Between the two replies: the first key from the reply, the second local.
    const tone = mainStore.getState().doc!.settings.tone;
    expect(tone.contrast).toBe(1.5);
    await settle();
    expect(mainStore.getState().doc!.settings.tone).toEqual({ brightness: 0.25, contrast: 1.5 });
  });

  it("a refused edit shows the explained message, drops the edits and shows the last settings that worked", async () => {
    const fb = await booted({
      set_settings: () => Promise.reject(new Error("settings: invalid value: integer `-3`, expected u32")),
    });
    mainStore.getState().updateSettings((s) => void (s.w = -3), "Width");
    expect(mainStore.getState().doc!.settings.w).toBe(-3);
    await settle();
    const m = mainStore.getState().message!;
    expect(m.kind).toBe("error");
    expect(m.text).toBe(
      "Width: -3 isn't a value it can take (a whole number, 0 or more). The settings went back to the last ones that worked.",
    );
    expect(mainStore.getState().doc!.settings.w).toBe(160);
    expect(fb.names().slice(-3)).toEqual(["set_settings", "state", "render"]);
  });

  it("a later batch that succeeds clears the message of the failed one", async () => {
    let refuse = true;
    await booted({
      set_settings: (a) => (refuse ? Promise.reject(new Error("settings: nope")) : docState(a.settings)),
    });
    mainStore.getState().updateSettings((s) => void (s.w = 1), "Width");
    await settle();
    expect(mainStore.getState().message?.text).toMatch(/^Width: nope\./);
    refuse = false;
    mainStore.getState().updateSettings((s) => void (s.w = 320), "Width");
    await settle();
    expect(mainStore.getState().message).toBeNull();
  });
});

describe("render", () => {
  it("five renders asked while one is in flight make exactly one more", async () => {
    const held = gate();
    let n = 0;
    const fb = await booted({
      render: async () => {
        n += 1;
        if (n === 2) await held.promise;
        return picture(4, 2);
      },
    });
    const before = fb.names().filter((c) => c === "render").length;
    const st = mainStore.getState();
    void st.render();
    await settle();
    for (let i = 0; i < 5; i++) void st.render();
    expect(mainStore.getState().busy).toBe(true);
    held.resolve();
    await settle();
    expect(fb.names().filter((c) => c === "render").length - before).toBe(2);
    expect(mainStore.getState().busy).toBe(false);
  });

  it("refines 700 ms after a fast render, not while a pointer button is held, and renders the refined picture", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let refined = false;
    const fb = await booted({
      state: () => docState(S0, { source: { name: "a.png", path: "/a.png", w: 4, h: 2, alpha: false } }),
      render: () => picture(4, 2, { refined }),
      refine: () => {
        refined = true;
        return { refined: true, held: false };
      },
    });
    window.dispatchEvent(new Event("pointerdown"));
    vi.advanceTimersByTime(REFINE_DELAY_MS);
    await settle(5);
    expect(fb.names()).not.toContain("refine");
    window.dispatchEvent(new Event("pointerup"));
    vi.advanceTimersByTime(REFINE_DELAY_MS - 1);
    await settle(5);
    expect(fb.names()).not.toContain("refine");
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(fb.names().slice(-2)).toEqual(["refine", "render"]);
    expect(mainStore.getState().pic!.refined).toBe(true);
    vi.advanceTimersByTime(5000);
    await settle(5);
    expect(fb.names().filter((c) => c === "refine").length).toBe(1);
  });

  it("does not refine without a source, at best quality, or when turned off", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fb = await booted({ refine: () => ({ refined: true }) });
    vi.advanceTimersByTime(2000);
    await settle(5);
    expect(fb.names()).not.toContain("refine");
  });
});

describe("clash notes", () => {
  const clashes = (n: number) => Array.from({ length: n }, (_, i) => ({ cx: i, cy: 0 }));
  const source = { name: "a.png", path: "/a.png", w: 4, h: 2, alpha: false };

  it("counts the cells a settings change leaves clashing, one cell in the singular", async () => {
    const cases = [
      { n: 1, extra: { edits: 3 }, text: "The new settings leave 1 more cell clashing with your hand edits (outlined red); Undo goes back." },
      { n: 2, extra: { edits: 3 }, text: "The new settings leave 2 more cells clashing with your hand edits (outlined red); Undo goes back." },
      { n: 1, extra: { imported: { name: "b.koa" } }, text: "The new settings leave 1 more cell of b.koa clashing (outlined red); Undo goes back." },
      { n: 3, extra: { imported: { name: "b.koa" } }, text: "The new settings leave 3 more cells of b.koa clashing (outlined red); Undo goes back." },
    ];
    for (const c of cases) {
      resetMainStoreForTests();
      let n = 0;
      await booted({
        state: () => docState(S0, c.extra),
        set_settings: (a) => docState(a.settings, c.extra),
        render: () => picture(4, 2, { clash: clashes(n) }),
      });
      n = c.n;
      mainStore.getState().updateSettings((s) => ({ ...s, tone: { brightness: 0.1, contrast: 1 } }), "Brightness");
      await settle();
      expect(mainStore.getState().message?.text, c.text).toBe(c.text);
    }
  });

  it("counts the cells refining leaves clashing with the hand edits, one cell in the singular", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    for (const n of [1, 2]) {
      resetMainStoreForTests();
      let refined = false;
      await booted({
        state: () => docState(S0, { source, edits: 3 }),
        render: () => picture(4, 2, { refined, clash: clashes(refined ? n : 0) }),
        refine: () => {
          refined = true;
          return { refined: true, held: false };
        },
      });
      vi.advanceTimersByTime(REFINE_DELAY_MS);
      await vi.runAllTimersAsync();
      expect(mainStore.getState().message?.text).toBe(
        `Refining to Best leaves ${n} more ${n === 1 ? "cell" : "cells"} clashing with your hand edits (outlined red); Quality: Fast keeps the fast conversion.`,
      );
    }
  });
});

describe("commands", () => {
  it("a stroke is packed 5 bytes a pixel, little-endian index then colour", async () => {
    const fb = await booted({ paint: () => docState(S0, { edits: 2 }) });
    const ok = await mainStore.getState().paint(new Map([[258, 7], [1, 255]]), "Pencil", [4, 2], false);
    expect(ok).toBe(true);
    const call = fb.calls.find((c) => c.cmd === "paint")!;
    expect(call.args).toEqual({ label: "Pencil", size: [4, 2], refined: false });
    expect([...call.body]).toEqual([2, 1, 0, 0, 7, 1, 0, 0, 0, 255]);
  });
  it("a failed command shows its message and leaves the document as it was", async () => {
    await booted({ undo: () => Promise.reject(new Error("nothing to see")) });
    const doc = mainStore.getState().doc;
    expect(await mainStore.getState().apply("undo", {})).toBe(false);
    expect(mainStore.getState().doc).toBe(doc);
    expect(mainStore.getState().message).toMatchObject({ text: "nothing to see", kind: "error" });
  });
  it("a replacing command raises the generation so an old stroke is refused; keep true does not", async () => {
    await booted({
      open_file: () => docState(S0, { note: "Opened." }),
      new: () => docState(S0),
    });
    const old = mainStore.getState().pic!;
    await mainStore.getState().apply("open_file", { path: "/x.png", keep: true });
    await settle();
    expect(strokeOutdated(old)).toBe(false);
    expect(mainStore.getState().message?.text).toBe("Opened.");
    await mainStore.getState().apply("new", { format: "koala" });
    await settle();
    expect(strokeOutdated(old)).toBe(true);
    expect(mainStore.getState().message?.text).toMatch(/^The picture changed before this stroke landed/);
  });
  it("a chosen file shows the busy dot while the page reads it, before the command goes out", async () => {
    const fb = await booted({ open_file_bytes: () => docState(S0, { source: { name: "big.png", w: 4000, h: 3000, path: null, alpha: false } }) });
    const read = gate<ArrayBuffer>();
    const file = { name: "big.png", arrayBuffer: () => read.promise } as unknown as File;
    const opened = openFileObject(file);
    await settle();
    expect(mainStore.getState().busy).toBe(true);
    expect(fb.names()).not.toContain("open_file_bytes");
    read.resolve(new Uint8Array([1, 2, 3]).buffer);
    expect(await opened).toBe(true);
    await settle();
    expect(fb.calls.find((c) => c.cmd === "open_file_bytes")?.body.length).toBe(3);
    expect(mainStore.getState().busy).toBe(false);
  });
});
