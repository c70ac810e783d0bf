// Running the picture and removing its source: the messages, the refusals
// that never reach the back end, and the questions.

import { describe, expect, it, vi } from "vitest";
import { answerQuestion, askStore } from "../../src/app/askStore";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { askRemoveSource, confirmRunOnUltimate, readRunPrefs, runInVice, runOnUltimate, writeRunPrefs } from "../../src/commands/canvasCommands";
import { docState, fakeBackend } from "./fakeBackend";
import { FORMATS, openDocument, pictureOf, repeatRows } from "./paintFixture";

function open(format: string, handlers: Record<string, (args: any) => unknown>, extra: Record<string, unknown> = {}) {
  resetMainStoreForTests();
  localStorage.clear();
  openDocument({ format, w: 4, h: 2 }, pictureOf(repeatRows("0000", 2)));
  const formats = FORMATS.map((f) => (f.id === "hires240" ? { ...f, raced: true } : f.id === "koalascpu" ? { ...f, group: "supercpu" } : f));
  mainStore.setState({ init: { ...mainStore.getState().init!, formats }, doc: { ...mainStore.getState().doc!, ...extra } as any });
  const fb = fakeBackend(handlers);
  vi.stubGlobal("fetch", fb.fetch);
  return fb;
}

const said = () => mainStore.getState().message;
const tick = () => new Promise((r) => setTimeout(r, 0));

describe("running", () => {
  it("names the emulator by the way it took the picture", async () => {
    let reply: Record<string, unknown> = { how: "Launched x64sc", machine: "x64sc", vice: "/x", ms: 1 };
    const fb = open("koala", { run_vice: () => reply });
    writeRunPrefs({ ntsc: true });
    await runInVice();
    expect(fb.calls.find((c) => c.cmd === "run_vice")!.args).toEqual({ ntsc: true, vice: null });
    expect(said()?.text).toBe("VICE is starting with the picture (its window opens in the background).");
    reply = { how: "Monitor", machine: "xscpu64" };
    await runInVice();
    expect(said()?.text).toBe("Sent to VICE's SuperCPU emulator (xscpu64).");
  });

  it("prefixes failures, and refuses a turbo format without asking the back end", async () => {
    open("koala", { run_vice: () => ({ error: "VICE (x64sc) wasn't found: set VICE's path in the settings, or put x64sc on the PATH" }) });
    await runInVice();
    expect(said()).toMatchObject({ kind: "error", text: "VICE: VICE (x64sc) wasn't found: set VICE's path in File ▸ Preferences, or put x64sc on the PATH" });
    open("hires240", {});
    await runInVice();
    expect(said()?.text).toBe("Hires 240 needs a C64 Ultimate or Ultimate 64 in turbo mode: VICE can't show it. Use Run ▸ On C64 Ultimate.");
  });

  it("refuses a SuperCPU format on the Ultimate, and says what a turbo format needs", async () => {
    const fb = open("koalascpu", {});
    writeRunPrefs({ host: " 10.0.0.5 " });
    await runOnUltimate();
    expect(said()?.text).toBe("This picture needs a SuperCPU: the C64 Ultimate has none. Use Run ▸ In VICE (xscpu64).");
    expect(fb.names()).toEqual([]);
    const turbo = open("hires240", { run_ultimate: () => ({}) });
    writeRunPrefs({ host: "10.0.0.5" });
    await runOnUltimate();
    expect(turbo.calls[0].args).toEqual({ host: "10.0.0.5" });
    expect(said()?.text).toBe(
      "Running on the Ultimate at 10.0.0.5. It needs Turbo Control set to the turbo registers; the picture appears after a few seconds' turbo hold.",
    );
  });

  it("asks before resetting the device, and reads unreadable preferences as the defaults", async () => {
    const fb = open("koala", { run_ultimate: () => ({ error: "the Ultimate at 10.0.0.5 asks for a password: clear Network Password in its Network Settings" }) });
    writeRunPrefs({ host: "10.0.0.5" });
    const done = confirmRunOnUltimate();
    expect(askStore.getState().ask).toMatchObject({ title: "Run on the C64 Ultimate?", ok: "Reset and run", danger: true });
    answerQuestion(true);
    await done;
    expect(said()?.text).toBe("Ultimate: the Ultimate at 10.0.0.5 asks for a password: clear Network Password in its Network Settings");
    expect(fb.names()).toContain("run_ultimate");
    localStorage.setItem("zentaril.run", "{broken");
    expect(readRunPrefs()).toEqual({ vice: "", ntsc: false, host: "" });
  });
});

describe("removing the source", () => {
  const source = { name: "s.png", path: "/s.png", w: 4, h: 2, alpha: false };

  it("asks while the conversion still shows, and freezes on the alternative", async () => {
    const fb = open("koala", { remove_source: () => docState({ format: "koala" }) }, { source, edits: 3 });
    const done = askRemoveSource();
    expect(askStore.getState().ask).toMatchObject({ title: "Remove the source picture?", ok: "Remove", alt: "Freeze and remove" });
    answerQuestion("alt");
    await done;
    expect(fb.calls.find((c) => c.cmd === "remove_source")!.args).toEqual({ freeze: true });
    expect(said()?.text).toBe("Removed the source picture. Undo (Ctrl+Z) brings it back.");
  });

  it("doesn't ask when every pixel is hand-edited", async () => {
    const fb = open("koala", { remove_source: () => docState({ format: "koala" }) }, { source, edits: 8 });
    await askRemoveSource();
    await tick();
    expect(askStore.getState().ask).toBeNull();
    expect(fb.calls.find((c) => c.cmd === "remove_source")!.args).toEqual({ freeze: false });
  });
});
