import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  defaultProjectPath,
  exportDefaultPath,
  exportFileName,
  folderOf,
  joinPath,
  openRecent,
  readRecent,
  recentFiles,
  rememberRecent,
  saveExport,
  stemOf,
} from "../../src/app/files";
import { browserKey, focusKind, keyName, keyRoute } from "../../src/commands/keys";
import { macText } from "../../src/app/keyNames";
import { coveredShare, overflowKeep, placePopover, type BarItem } from "../../src/app/barLayout";
import {
  addNote,
  clashText,
  itemsToHide,
  rasterStandard,
  rasterText,
  rasterTooltip,
  tuneText,
  tuneTooltip,
  screenPositionText,
  spriteUseText,
  spriteUseTooltip,
  type FrameUsage,
} from "../../src/app/statusTexts";
import { recoveryText, renderErrorText, windowTitle } from "../../src/app/Welcome";
import { exportWarnings, groupTargets, programInfoText } from "../../src/app/ExportDialog";
import { recentNotes, submenuState } from "../../src/menus/menus";
import { placeSubmenu } from "../../src/menus/MenuBar";
import { shortcutSections } from "../../src/menus/shortcuts";
import { commandKeys, commandList, commands } from "../../src/commands/registry";
import { actualPixelsZoom, zoomBy } from "../../src/commands/canvasCommands";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { Raw, docState, fakeBackend } from "./fakeBackend";

beforeEach(() => {
  resetMainStoreForTests();
  localStorage.clear();
});
afterEach(() => vi.unstubAllGlobals());

describe("paths", () => {
  it("splits and joins at / only: a backslash is part of a name", () => {
    const cases: [string, string | null, string][] = [
      ["/home/ann/pics/cat.png", "/home/ann/pics", "cat"],
      ["cat.png", null, "cat"],
      ["/cat.png", null, "cat"],
      ["/home/ann/a\\b.png", "/home/ann", "a\\b"],
      ["/home/ann/.hidden", "/home/ann", ".hidden"],
      ["/home/ann/noext", "/home/ann", "noext"],
    ];
    for (const [p, folder, stem] of cases) {
      expect(folderOf(p), p).toBe(folder);
      expect(stemOf(p), p).toBe(stem);
    }
    expect(joinPath("/home/ann", "x.zentaril")).toBe("/home/ann/x.zentaril");
    expect(joinPath("/home/ann/", "x.zentaril")).toBe("/home/ann/x.zentaril");
    expect(joinPath(null, "x.zentaril")).toBe("x.zentaril");
    expect(joinPath("C:\\pics", "x")).toBe("C:\\pics/x");
  });

  it("proposes the project beside its source and keeps exports off the source's own name", () => {
    const doc = { path: null, source: { name: "cat.png", path: "/pics/cat.png", w: 1, h: 1, alpha: false }, imported: null, source_lost: null };
    expect(defaultProjectPath(doc)).toBe("/pics/cat.zentaril");
    expect(defaultProjectPath({ path: null, source: null, imported: null, source_lost: null })).toBe("picture.zentaril");
    expect(defaultProjectPath({ ...doc, source: null, source_lost: { name: "dog.jpg", path: "/lost/dog.jpg", why: "" } })).toBe("/lost/dog.zentaril");
    expect(exportFileName(doc, "CAT.PNG")).toBe("CAT.c64.PNG");
    expect(exportFileName({ ...doc, source: { ...doc.source, name: "cat" } }, "cat")).toBe("cat.c64");
    expect(exportFileName(doc, "cat.koa")).toBe("cat.koa");
    expect(exportDefaultPath(doc, "cat.png")).toBe("/pics/cat.c64.png");
    expect(exportDefaultPath({ ...doc, path: "/work/p.zentaril" }, "cat.koa")).toBe("/work/cat.koa");
  });
});

describe("exports in a browser", () => {
  it("names in its message the file the browser downloads, which keeps off the source's own name, and the cells it recolored", async () => {
    const source = { name: "astronaut.png", path: "/pics/astronaut.png", w: 640, h: 480, alpha: false };
    const cases = [
      { reply: "astronaut.png", file: "astronaut.c64.png", clash: 0, said: "Exported astronaut.c64.png" },
      { reply: "astronaut.koa", file: "astronaut.koa", clash: 1, said: "Exported astronaut.koa (1 cell over its limit was recolored)" },
      { reply: "astronaut.koa", file: "astronaut.koa", clash: 2, said: "Exported astronaut.koa (2 cells over their limit were recolored)" },
    ];
    const downloads: string[] = [];
    vi.stubGlobal("URL", Object.assign(Object.create(URL), { createObjectURL: () => "blob:x", revokeObjectURL: () => undefined }));
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push(this.download);
    });
    try {
      for (const c of cases) {
        vi.stubGlobal("fetch", fakeBackend({ export: () => new Raw({ name: c.reply, size: 3, clash: c.clash }, new Uint8Array(3)) }).fetch);
        mainStore.setState({ doc: docState({ format: "koala" }, { source }) as any });
        expect(await saveExport("png-screen", { scale: 1, aspect: "square", border: null, asm: "kickass" }, c.reply)).toBe(true);
        expect(downloads.at(-1), c.reply).toBe(c.file);
        expect(mainStore.getState().message?.text, c.reply).toBe(c.said);
      }
    } finally {
      click.mockRestore();
    }
  });
});

describe("the Export dialog's program line", () => {
  it("states a packed program's size and its unpacking time in frames and seconds", () => {
    expect(programInfoText({ size: 4339, packed: true, unpack_frames: 33 })).toBe(
      "4,339 bytes, packed: it unpacks itself in 33 frames (0.7 s on a PAL C64) after loading, on a blank screen.",
    );
    expect(programInfoText({ size: 9685, packed: true, unpack_frames: 82 })).toBe(
      "9,685 bytes, packed: it unpacks itself in 82 frames (1.6 s on a PAL C64) after loading, on a blank screen.",
    );
  });
  it("states an unpacked program's size alone", () => {
    expect(programInfoText({ size: 30529, packed: false, unpack_frames: 0 })).toBe(
      "30,529 bytes, as it lies in memory: it shows the picture as soon as it is loaded.",
    );
  });
});

describe("recent files", () => {
  it("holds at most 8, never twice, newest first; unreadable text is an empty list", () => {
    expect(readRecent("not json")).toEqual([]);
    expect(readRecent('{"a":1}')).toEqual([]);
    for (let i = 0; i < 10; i++) rememberRecent(`/p/${i}.png`);
    rememberRecent("/p/5.png");
    const list = recentFiles();
    expect(list.length).toBe(8);
    expect(list[0]).toBe("/p/5.png");
    expect(new Set(list).size).toBe(8);
    rememberRecent("/p/5.png", false);
    expect(recentFiles()).not.toContain("/p/5.png");
  });

  it("a recent file that is gone is taken out with the back end's sentence; other failures keep it", async () => {
    rememberRecent("/p/other.png");
    rememberRecent("/p/gone.png");
    rememberRecent("/p/locked.png");
    const b = fakeBackend({
      open_file: (a) => {
        if (a.path === "/p/gone.png") throw new Error("/p/gone.png isn't there any more (moved or deleted?).");
        throw new Error("Couldn't open locked.png: it is in use.");
      },
    });
    vi.stubGlobal("fetch", b.fetch);
    mainStore.setState({ doc: docState({ format: "koala" }) as any });
    expect(await openRecent("/p/gone.png")).toBe(false);
    expect(mainStore.getState().message).toMatchObject({
      text: "/p/gone.png isn't there any more (moved or deleted?). Removed from Open recent.",
      kind: "error",
    });
    expect(await openRecent("/p/locked.png")).toBe(false);
    expect(recentFiles()).toEqual(["/p/locked.png", "/p/other.png"]);
  });

  it("tells same-named files apart by their last folder, or by the whole folder when that is the same too", () => {
    expect(recentNotes(["/a/pics/cat.png", "/b/pics/cat.png", "/x/dog.png"])).toEqual(["/a/pics", "/b/pics", ""]);
    expect(recentNotes(["/a/cat.png", "/b/cat.png"])).toEqual(["a", "b"]);
  });
});

function ev(key: string, code: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

describe("keys", () => {
  it("names keys by code with Alt, by character for shifted punctuation", () => {
    const cases: [ReturnType<typeof ev>, string][] = [
      [ev("&", "Digit1", { altKey: true }), "Alt+1"],
      [ev("q", "KeyA", { altKey: true }), "Alt+A"],
      [ev("+", "Equal", { ctrlKey: true, shiftKey: true }), "Ctrl++"],
      [ev("Z", "KeyZ", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Z"],
      [ev("s", "KeyS", { metaKey: true }), "Ctrl+S"],
      [ev("Escape", "Escape"), "Esc"],
      [ev("Delete", "Delete", { shiftKey: true }), "Shift+Del"],
      [ev(" ", "Space"), "Space"],
      [ev("F3", "F3", { shiftKey: true }), "Shift+F3"],
      [ev("{", "BracketLeft", { shiftKey: true }), "{"],
      [ev("\\", "Backslash", { ctrlKey: true }), "Ctrl+\\"],
    ];
    for (const [e, name] of cases) expect(keyName(e), name).toBe(name);
  });

  it("stops the browser's reload, print and find, never a key with Alt", () => {
    const cases: [string, boolean, boolean][] = [
      ["F5", false, true], ["Shift+F5", false, true], ["F7", false, true], ["Ctrl+R", false, true], ["Ctrl+Shift+R", false, true],
      ["Ctrl+P", false, true], ["Ctrl+F", true, true], ["Ctrl+G", false, true], ["Alt+F5", false, false],
      ["F3", true, true], ["F3", false, false], ["Ctrl+F3", true, false], ["Ctrl+S", false, false],
    ];
    for (const [name, text, stop] of cases) expect(browserKey(name, text), name).toBe(stop);
  });

  it("routes keys: text fields keep theirs, controls keep arrows, dialogs block command keys but not the edit keys", () => {
    const cases: [string, "text" | "control" | null, boolean, string][] = [
      ["Ctrl+S", "text", false, "app"],
      ["Ctrl+Z", "text", false, "own"],
      ["B", "text", false, "own"],
      ["Alt+1", "text", false, "app"],
      ["Ctrl+S", null, true, "block"],
      ["Ctrl+C", null, true, "own"],
      ["Ctrl+Z", "text", true, "own"],
      ["Ctrl+Shift+Z", null, true, "own"],
      ["Ctrl++", null, true, "block"],
      ["F5", null, true, "block"],
      ["Enter", null, true, "own"],
      ["Esc", null, true, "own"],
      ["Ctrl+R", null, true, "own"],
      ["ArrowLeft", "control", false, "own"],
      ["Shift+ArrowLeft", "control", false, "own"],
      ["V", "control", false, "app"],
      ["ArrowLeft", null, false, "app"],
    ];
    for (const [name, kind, dialog, route] of cases) expect(keyRoute(name, kind, dialog, commandKeys), `${name} ${kind} ${dialog}`).toBe(route);
  });

  it("tells text fields from controls", () => {
    const make = (html: string) => {
      const d = document.createElement("div");
      d.innerHTML = html;
      return d.firstElementChild!;
    };
    expect(focusKind(make('<input type="text">'))).toBe("text");
    expect(focusKind(make("<input>"))).toBe("text");
    expect(focusKind(make('<input type="number">'))).toBe("text");
    expect(focusKind(make("<textarea></textarea>"))).toBe("text");
    expect(focusKind(make('<input type="range">'))).toBe("control");
    expect(focusKind(make("<select></select>"))).toBe("control");
    expect(focusKind(make("<button></button>"))).toBe(null);
  });

  it("shows Mac symbols for runs with Ctrl or Alt and leaves Shift alone", () => {
    const cases: [string, string][] = [
      ["Ctrl+Shift+Z", "⇧⌘Z"],
      ["Redo (Ctrl+Y)", "Redo (⌘Y)"],
      ["Ctrl+click picks", "⌘-click picks"],
      ["Alt+Backspace", "⌥⌫"],
      ["Shift+Del", "Shift+Del"],
      ["Shift+Alt-click", "⌥⇧-click"],
      ["Ctrl+Shift", "⇧⌘"],
      ["Ctrl+wheel zooms", "⌘-wheel zooms"],
      ["Ctrl+=", "⌘="],
      ["hold Ctrl", "hold ⌘"],
      ["Alt+1 goes back", "⌥1 goes back"],
    ];
    for (const [t, mac] of cases) expect(macText(t), t).toBe(mac);
  });
});

describe("the registry", () => {
  it("holds every command once with a label, and no key twice", () => {
    expect(commands.size).toBe(commandList.length);
    expect(commandList.length).toBeGreaterThanOrEqual(85);
    const keys = commandList.filter((c) => c.keys).map((c) => c.keys!.toLowerCase());
    expect(new Set(keys).size).toBe(keys.length);
    for (const c of commandList) expect(c.label, c.id).toBeTruthy();
  });

  it("labels Undo and Redo with the history's steps and explains when there is nothing", () => {
    const undo = commands.get("undo")!;
    const redo = commands.get("redo")!;
    mainStore.setState({ doc: docState({}, { history: [{ label: "Pencil", done: true }, { label: "Fill", done: true }, { label: "Dither: floyd", done: false }], can_undo: true, can_redo: true }) as any });
    expect(undo.title!()).toBe("Undo Fill");
    expect(redo.title!()).toBe("Redo Dither: floyd");
    mainStore.setState({ doc: docState({}) as any });
    expect(undo.enabled!()).toBe(false);
    expect(undo.why!()).toBe("Nothing to undo");
    expect(redo.why!()).toBe("Nothing to redo");
    expect(commands.get("cut")!.why!()).toBe("Open or start a picture first");
  });

  it("zooms about the centre and takes the step nearest 2 for actual pixels", () => {
    mainStore.setState({ zoom: 3, pan: [30, 0], fit: true });
    zoomBy(1);
    expect(mainStore.getState()).toMatchObject({ zoom: 4, pan: [40, 0], fit: false });
    expect(actualPixelsZoom(1.5)).toBeCloseTo(2);
    expect(actualPixelsZoom(1.25)).toBeCloseTo(1.6);
    expect(actualPixelsZoom(1)).toBe(2);
  });

  it("lists every key once in the shortcuts, with the menus' keyboard rows last", () => {
    const sections = shortcutSections();
    const keys = sections.flatMap((s) => s.rows.map((r) => r[0].toLowerCase()));
    expect(new Set(keys).size).toBe(keys.length);
    expect(sections[0].title).toBe("Tools");
    expect(sections.map((s) => s.title)).toContain("Edit menu");
    const menusRow = sections.at(-1)!.rows[1];
    expect(menusRow).toEqual(["Alt+F / Alt+E / Alt+S / Alt+V / Alt+R / Alt+H", "That menu: File, Edit, Select, View, Run, Help"]);
    expect(sections[0].rows.find((r) => r[0] === "A")![1]).toMatch(/^Sprites tool/);
  });

  it("explains an empty submenu by its empty text", () => {
    expect(submenuState({ label: "Open recent", items: () => [], empty: "No recent files yet" })).toEqual({
      off: true, why: "No recent files yet", enterable: false,
    });
  });
});

describe("layout", () => {
  const item = (w: number, rank = 1, extra: Partial<BarItem> = {}): BarItem => ({ w, rank, sep: false, glued: false, shrink: 0, ...extra });
  const sep = (): BarItem => ({ w: 1, rank: 1, sep: true, glued: false, shrink: 0 });

  it("hides low ranks first, rightmost first, and brings narrow groups back", () => {
    const items = [item(100, 2), sep(), item(100, 0), item(100, 0), item(100, 1)];
    // needed: 100+1+100+100+100 + 4 gaps of 10 = 441
    expect(overflowKeep(items, 441, 10)).toEqual([true, true, true, true, true]);
    expect(overflowKeep(items, 331, 10)).toEqual([true, true, true, false, true]);
    expect(overflowKeep(items, 330, 10)).toEqual([true, true, false, false, true]);
    expect(overflowKeep(items, 220, 10)).toEqual([true, false, false, false, false]);
    // A narrow rank-1 group hidden after a wide one comes back alone.
    const back = [item(100, 2), item(50, 1), item(200, 1)];
    expect(overflowKeep(back, 160, 10)).toEqual([true, true, false]);
    // No rank-0 group comes back once a rank-1 one failed to.
    const stop = [item(100, 2), item(20, 0), item(200, 1)];
    expect(overflowKeep(stop, 125, 5)).toEqual([true, false, false]);
  });

  it("never shows two separators side by side or one at either end; glued items go with their group; hints squeeze", () => {
    const items = [sep(), item(50), sep(), sep(), item(50, 0), item(20, 0, { glued: true }), sep()];
    expect(overflowKeep(items, 1000, 0)).toEqual([false, true, true, false, true, true, false]);
    expect(overflowKeep(items, 60, 0)).toEqual([false, true, false, false, false, false, false]);
    const hint = [item(300, 1, { shrink: 210 }), item(40, 0)];
    expect(overflowKeep(hint, 130, 0)).toEqual([true, true]);
  });

  it("places pop-overs in the window and measures how much a card covers", () => {
    expect(placePopover({ left: 500, top: 10, bottom: 30 }, 600, 100, 400, 800)).toMatchObject({ width: 384, left: 8 });
    expect(placePopover({ left: 10, top: 700, bottom: 720 }, 200, 500, 800, 800)).toEqual({ left: 10, width: 200, top: 196, maxHeight: 688 });
    expect(coveredShare({ left: 0, top: 0, right: 50, bottom: 50 }, { left: -100, top: 0, right: 100, bottom: 100 }, 200, 200)).toBe(0.25);
    expect(coveredShare({ left: 0, top: 0, right: 50, bottom: 50 }, { left: 300, top: 0, right: 400, bottom: 100 }, 200, 200)).toBe(0);
  });

  it("opens a submenu to the right, else to the left, else below its row", () => {
    const row = { left: 100, right: 300, top: 50, bottom: 70 };
    expect(placeSubmenu(row, 200, 100, 1000, 800)).toEqual({ left: 303, top: 45 });
    expect(placeSubmenu({ ...row, left: 300, right: 500 }, 200, 100, 600, 800)).toEqual({ left: 97, top: 45 });
    expect(placeSubmenu({ ...row, left: 20 }, 200, 100, 400, 800)).toEqual({ left: 44, top: 72, maxHeight: 724 });
  });
});

describe("status texts", () => {
  it("reads the screen position, with border left of the screen", () => {
    const pic = { px: [2, 1] as [number, number], screen: { top: 51, left: 0 } };
    expect(screenPositionText(pic, 0, 0)).toBe("col 0, row 0 · line 51 $33");
    expect(screenPositionText({ ...pic, screen: { top: 51, left: -16 } }, 0, 9)).toBe("border, row 1 · line 60 $3C");
  });

  it("counts clashes in the words of each format", () => {
    expect(clashText("koala", 1, null)).toBe("1 color clash");
    expect(clashText("koala", 2, null)).toBe("2 color clashes");
    expect(clashText("mcchars", 5, { kind: "chars", clashes: 3, overflow: 2 })).toBe("3 cells can't show as painted, 2 cells don't fit the charset");
    expect(clashText("mcchars", 1, { kind: "chars", clashes: 0, overflow: 0 })).toBe("1 cell can't show as painted");
    expect(clashText("hireschars", 2, null)).toBe("2 cells can't show as painted or don't fit the charset");
    expect(clashText("sprites", 1, null)).toBe("1 sprite with colors their roles can't show");
    expect(clashText("ecm", 1234, null)).toBe("1,234 cells don't fit the charset");
    expect(clashText("koalafli", 1, null)).toBe("1 cell can't show as painted");
  });

  it("says sprite use with the multiplexed bands, cut at 12", () => {
    const bands = Array.from({ length: 14 }, (_, i) => [i * 21, i * 21 + (i === 0 ? 0 : 20), 8] as [number, number, number]);
    const u = { hardware: 8, placed: 20, most: 8, roles: ["shared: black"], bands };
    expect(spriteUseText(u)).toBe("8 sprites · 20 placed");
    const tip = spriteUseTooltip(u).split("\n");
    expect(tip[0]).toBe("8 of the 8 hardware sprites, placed 20 times: multiplexed (used again down the screen)");
    expect(tip[1]).toBe("· shared: black");
    expect(tip).toContain("  0: 8");
    expect(tip.at(-1)).toBe("  … 2 more bands");
    expect(spriteUseText({ ...u, hardware: 1, placed: 1 })).toBe("1 sprite");
  });

  it("shows the raster time for the standard chosen, with the turbo clause", () => {
    const u: FrameUsage = {
      clock: "48 MHz", per_phi2: 48, whole: false, how: "Raced.",
      pal: { frame: 19656, kernel: 9828, left: 9828, vic: 1000 },
      ntsc: { frame: 17095, kernel: 0, left: 17095, vic: 900 },
    };
    expect(rasterStandard("ntsc", false, false)).toEqual({ std: "ntsc", why: "the picture’s NTSC pixel shape" });
    expect(rasterStandard("square", true, false).std).toBe("both");
    expect(rasterStandard("square", false, true)).toEqual({ std: "ntsc", why: "VICE runs NTSC (Preferences)" });
    expect(rasterText(u, "both")).toBe("Raster 50.0% PAL · 0.0% NTSC");
    expect(rasterText({ ...u, whole: true }, "pal")).toBe("Raster 100% PAL");
    const tip = rasterTooltip(u, { std: "both", why: "the Ultimate runs either" }).split("\n");
    expect(tip[0]).toBe("The viewer’s raster time (its display code, the kernel) at 48 MHz, 48 turbo cycles a phi2 cycle:");
    expect(tip[1]).toBe("PAL: 9,828 of 19,656 turbo cycles a frame (50.0%); 9,828 left for other code (50.0%)");
    expect(tip).toContain("The VIC takes 1,000 cycles a frame on PAL, 900 on NTSC (badlines, sprite fetches).");
    expect(tip.at(-1)).toBe("Shown for PAL and NTSC: the Ultimate runs either.");
    const scpu = rasterTooltip({ ...u, per_phi2: 20 }, { std: "pal", why: "x" });
    expect(scpu).toContain("SuperCPU cycles");
    expect(scpu.split("\n")[0].endsWith("at 48 MHz:")).toBe(true);
  });

  it("sets the tune's worst call beside the viewer's free time, and says why it is refused", () => {
    const t = {
      pal: { worst: 14_210, mean: 14_100, period: 19_656, left: 18_582 },
      ntsc: { worst: 16_511, mean: 16_400, period: 17_095, left: 16_020 },
      interrupt: 64,
      fits: false,
      why: "the tune's play takes up to 16,511 cycles a call on NTSC (16,575 with its interrupt), and the koala viewer leaves 16,020 a frame",
    };
    expect(tuneText(t, "pal")).toBe("⚠ Tune 14,210 of 18,582 PAL");
    expect(tuneText({ ...t, fits: true, why: null }, "both")).toBe("Tune 14,210 of 18,582 PAL · 16,511 of 16,020 NTSC");
    const tip = tuneTooltip(t).split("\n");
    expect(tip[1]).toBe("PAL: up to 14,210 cycles a call (14,274 with its interrupt), 14,100 on average, a call every 19,656 cycles; 18,582 left by the viewer");
    expect(tip[3]).toBe(`The export refuses it: ${t.why}.`);
    expect(tuneTooltip({ ...t, fits: true, why: null })).toContain("It fits: the export puts it into the viewer.");
  });

  it("keeps one note a text, newest first, at most 8; gives way by rank", () => {
    let notes = [] as ReturnType<typeof addNote>;
    for (let i = 0; i < 10; i++) notes = addNote(notes, { text: `n${i}`, kind: "info", at: i });
    notes = addNote(notes, { text: "n5", kind: "info", at: 20 });
    expect(notes.map((n) => n.text)).toEqual(["n5", "n9", "n8", "n7", "n6", "n4", "n3", "n2"]);
    const same = addNote(notes, { text: "n5", kind: "info", at: 30 });
    expect(same).toBe(notes);
    const items = [
      { key: "format", width: 100, rank: 7 }, { key: "ms", width: 40, rank: 1 },
      { key: "clash", width: 100, rank: 8 }, { key: "bg", width: 60, rank: 2 },
    ];
    expect([...itemsToHide(items, 320, 0)]).toEqual([]);
    expect([...itemsToHide(items, 260, 0)]).toEqual(["ms"]);
    expect([...itemsToHide(items, 250, 0)]).toEqual(["ms", "bg"]);
    expect([...itemsToHide(items, 90, 0)]).toEqual(["ms", "bg", "format", "clash"]);
  });
});

describe("welcome and export texts", () => {
  it("says what the recovery copy holds and how old it is", () => {
    const copy = { id: "a", minutes_ago: null, meta: { path: null, source: null, imported: null, edits: 1 } };
    expect(recoveryText(copy)).toBe(
      "Zentaril found a picture with unsaved changes · 1 pixel edited, kept when it last closed unexpectedly. Cancel keeps it for next time.",
    );
    expect(recoveryText({ ...copy, minutes_ago: 1 })).toContain(" from a moment ago ·");
    expect(recoveryText({ ...copy, minutes_ago: 5, meta: { ...copy.meta, path: "/p/cat.zentaril", edits: 1200 } })).toBe(
      "Zentaril found the project cat.zentaril with unsaved changes from 5 minutes ago · 1,200 pixels edited, kept when it last closed unexpectedly. Cancel keeps it for next time.",
    );
    expect(recoveryText({ ...copy, meta: { ...copy.meta, source: "cat.png", edits: 0 } })).toContain("found a picture (cat.png) with unsaved changes, kept");
  });

  it("titles the window and names formats not built yet", () => {
    expect(windowTitle(null)).toBe("Zentaril");
    expect(windowTitle({ path: "/p/cat.zentaril", source: null, imported: null, dirty: true })).toBe("cat.zentaril • — Zentaril");
    expect(windowTitle({ path: null, source: null, imported: null, dirty: false })).toBe("Untitled — Zentaril");
    expect(renderErrorText("the koalascpu format isn't built yet", "Koala SuperCPU")).toBe("Koala SuperCPU isn't available yet in this build.");
    expect(renderErrorText("the x format isn't built yet", undefined)).toBe("This format isn't available yet in this build.");
  });

  it("warns about clashing cells and groups the targets by kind in their order", () => {
    const three = { clash: [{ cx: 0, cy: 0 }, { cx: 1, cy: 0 }, { cx: 2, cy: 0 }], report: null };
    expect(exportWarnings(three, "Hires bitmap", [])[0].text).toBe(
      "3 cells use more colors than Hires bitmap allows. Exported files recolor them to the nearest colors the cell can have.",
    );
    expect(exportWarnings({ ...three, clash: [{ cx: 0, cy: 0 }] }, undefined, [])[0].text).toBe(
      "1 cell uses more colors than the format allows. Exported files recolor it to the nearest colors the cell can have.",
    );
    expect(exportWarnings({ clash: [], report: null }, "x", null)).toEqual([{ text: "Finding what this picture can be saved as…", warn: false }]);
    const groups = groupTargets([
      { id: "a", name: "A", ext: "koa", description: "", kind: "standardfile" },
      { id: "b", name: "B", ext: "png", description: "", kind: "png" },
      { id: "c", name: "C", ext: "kla", description: "", kind: "standardfile" },
      { id: "d", name: "D", ext: "x", description: "", kind: "odd" },
    ]);
    expect(groups.map((g) => [g.title, g.rows.map((r) => r.id)])).toEqual([
      ["Files for other C64 programs", ["a", "c"]],
      ["Picture", ["b"]],
      ["odd", ["d"]],
    ]);
  });
});

describe("the clash button", () => {
  it("turns the cell grid on and says why recoloring can't help, or offers it", async () => {
    const { clashClick } = await import("../../src/app/StatusBar");
    const { currentToast } = await import("../../src/app/toastStore");
    const pic = { w: 8, h: 8, px: [1, 1], clash: [{ cx: 0, cy: 0 }], report: null, palette: [], used: [], shown: new Uint8Array(64), base: new Uint8Array(64), layer: new Uint8Array(64).fill(255) };
    mainStore.setState({
      init: { version: "", formats: [{ id: "ecm", name: "Charset logo", cells: { kind: "special" } }, { id: "koala", name: "Koala", cells: { kind: "background", cw: 4, ch: 8, colors: 3 } }] } as any,
      doc: docState({ format: "ecm" }) as any,
      pic: pic as any,
      cells: false,
    });
    clashClick("1 cell don't fit the charset");
    expect(mainStore.getState().cells).toBe(true);
    expect(currentToast()).toMatchObject({
      kind: "warn",
      text: "1 cell don't fit the charset, outlined red. A charset logo's clashes are characters the charset has no room for: recoloring can't fix them (Snap, or fewer shapes)",
      actions: [],
    });
    mainStore.setState({ doc: docState({ format: "koala" }) as any });
    clashClick("1 color clash");
    expect(currentToast()!.text).toBe("1 color clash, outlined red.");
    expect(currentToast()!.actions.map((a) => a.label)).toEqual(["Recolor them"]);
  });
});
