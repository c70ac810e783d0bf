// The file operations in the desktop window: a fake shell stands in for the
// native dialogs, installed before the page's modules load (app mode is
// decided once, at load).

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { docState, frame } from "./fakeBackend";

interface Sent {
  cmd: string;
  args: any;
}

async function appMode(handlers: Record<string, (args: any) => unknown>, dialogs: { open?: string | null; save?: (string | null)[] }) {
  const sent: Sent[] = [];
  const opened: any[] = [];
  const saved: any[] = [];
  const saves = [...(dialogs.save ?? [])];
  (window as any).__ZENTARIL_SHELL__ = {
    invoke: async (_c: string, _body: Uint8Array, headers: Record<string, string>) => {
      const cmd = headers["x-cmd"];
      const args = JSON.parse(decodeURIComponent(headers["x-args"]));
      sent.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) return frame({ error: `the ${cmd} command is not built yet` });
      try {
        return frame(await h(args));
      } catch (e) {
        return frame({ error: (e as Error).message });
      }
    },
    emit: () => undefined,
    dialog: {
      open: async (o: any) => {
        opened.push(o);
        return dialogs.open ?? null;
      },
      save: async (o: any) => {
        saved.push(o);
        return saves.shift() ?? null;
      },
    },
  };
  vi.resetModules();
  const files = await import("../../src/app/files");
  const { mainStore } = await import("../../src/app/mainStore");
  const ask = await import("../../src/app/askStore");
  return { files, mainStore, ask, sent, opened, saved };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete (window as any).__ZENTARIL_SHELL__;
  vi.resetModules();
});

describe("file operations in the desktop window", () => {
  it("opens a picture through the native dialog with its three filters and remembers the path", async () => {
    const doc = docState({ format: "koala" }, { source: { name: "cat.png", path: "/p/cat.png", w: 1, h: 1, alpha: false } });
    const t = await appMode({ open_file: () => ({ ...doc, to_frame: true }), render: () => ({}), source_preview: () => ({}) }, { open: "/p/cat.png" });
    t.mainStore.setState({ doc: docState({ format: "koala" }) as any });
    expect(await t.files.openPicture()).toBe(true);
    expect(t.opened[0].title).toBe("Open a picture");
    expect(t.opened[0].filters.map((f: any) => f.name)).toEqual(["Pictures and C64 picture files", "Pictures", "C64 picture files"]);
    expect(t.opened[0].filters[2].extensions).toEqual(t.files.C64_EXTS);
    expect(t.sent.find((s) => s.cmd === "open_file")!.args).toEqual({ path: "/p/cat.png", keep: false });
    expect(t.files.recentFiles()).toEqual(["/p/cat.png"]);
    // Replacing the source starts in its folder with pictures only.
    t.mainStore.setState({ doc: doc as any });
    await t.files.openPicture(true);
    expect(t.opened[1]).toEqual({ title: "Replace the source picture", filters: [{ name: "Pictures", extensions: t.files.PICTURE_EXTS }], defaultPath: "/p" });
  });

  it("saves a new project where its source lies; a failure asks to save under another name", async () => {
    let fail = true;
    const t = await appMode(
      {
        save_project: (a) => {
          if (fail) {
            fail = false;
            throw new Error("Couldn't save /p/cat.zentaril: the folder is read-only.");
          }
          return docState({}, { path: a.path });
        },
        render: () => ({}),
      },
      { save: ["/p/cat.zentaril", "/q/cat.zentaril"] },
    );
    t.mainStore.setState({ doc: docState({ format: "koala" }, { source: { name: "cat.png", path: "/p/cat.png", w: 1, h: 1, alpha: false } }) as any });
    const saving = t.files.saveProject(false);
    await vi.waitFor(() => expect(t.ask.askStore.getState().ask).not.toBeNull(), { timeout: 5000 });
    const q = t.ask.askStore.getState().ask!;
    expect(q.title).toBe("Couldn't save");
    expect(q.text).toBe("Couldn't save /p/cat.zentaril: the folder is read-only. Save it under another name?");
    expect(q.ok).toBe("Save as…");
    t.ask.answerQuestion(true);
    expect(await saving).toBe(true);
    expect(t.saved[0]).toEqual({ title: "Save the project", defaultPath: "/p/cat.zentaril", filters: [{ name: "Zentaril project", extensions: ["zentaril"] }] });
    expect(t.sent.filter((s) => s.cmd === "save_project").map((s) => s.args.path)).toEqual(["/p/cat.zentaril", "/q/cat.zentaril"]);
    expect(t.mainStore.getState().message!.text).toBe("Saved /q/cat.zentaril");
  });

  it("asks the back end for the export's name, proposes it beside the source and says how many cells were recolored", async () => {
    let clash = 3;
    const t = await appMode(
      {
        export: (a) => (a.name_only ? { name: "cat.png" } : { name: "cat.png", path: a.path, size: 10, clash }),
      },
      { save: ["/p/out.c64.png", "/p/one.c64.png"] },
    );
    t.mainStore.setState({ doc: docState({ format: "koala" }, { source: { name: "cat.png", path: "/p/cat.png", w: 1, h: 1, alpha: false } }) as any });
    const opts = { scale: 2, aspect: "pal", border: null, asm: "kickass" };
    expect(await t.files.saveExport("png-screen", opts, "cat.png")).toBe(true);
    expect(t.saved[0]).toEqual({ title: "Export", defaultPath: "/p/cat.c64.png", filters: [{ name: "PNG", extensions: ["png"] }] });
    const calls = t.sent.filter((s) => s.cmd === "export").map((s) => s.args);
    expect(calls[0]).toEqual({ target: "png-screen", opts, stem: "cat", name_only: true });
    expect(calls[1]).toEqual({ target: "png-screen", opts, path: "/p/out.c64.png", stem: "cat" });
    expect(t.mainStore.getState().message!.text).toBe("Exported /p/out.c64.png (3 cells over their limit were recolored)");
    clash = 1;
    expect(await t.files.saveExport("png-screen", opts, "cat.png")).toBe(true);
    expect(t.mainStore.getState().message!.text).toBe("Exported /p/one.c64.png (1 cell over its limit was recolored)");
    // A cancelled dialog writes nothing and says nothing.
    t.mainStore.getState().set({ message: null });
    expect(await t.files.saveExport("png-screen", opts, "cat.png")).toBe(false);
    expect(t.sent.filter((s) => s.cmd === "export" && s.args.path).length).toBe(2);
    expect(t.mainStore.getState().message).toBeNull();
  });

  it("stops the browser's reload even when In VICE is disabled, and leaves keys with Alt alone", async () => {
    await appMode({}, {});
    const { onKeyDown } = await import("../../src/commands/installKeys");
    const { commands } = await import("../../src/commands/registry");
    expect(commands.get("runVice")!.enabled!()).toBe(false);
    const press = (key: string, init: KeyboardEventInit = {}) => {
      const e = new KeyboardEvent("keydown", { key, code: key, cancelable: true, ...init });
      onKeyDown(e);
      return e.defaultPrevented;
    };
    expect(press("F5")).toBe(true);
    expect(press("r", { ctrlKey: true })).toBe(true);
    expect(press("p", { ctrlKey: true })).toBe(true);
    expect(press("F5", { altKey: true })).toBe(false);
  });
});
