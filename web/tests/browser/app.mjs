// Browser tests of the page as a whole application against the real back
// end: a new user's first minute, opening pictures, C64 files and projects,
// the recovery offer after a crash, exports as downloads checked with Pillow
// and pngcheck, the key routing, the menus from the keyboard, the status bar
// and the options bar's overflow.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CATALOGUE, KOALA, fakeBackend, fakePicture, fakeState, focusAsShown, post, startServer } from "./harness.mjs";

const PYTHON = "/usr/bin/python3";

// Pictures written by Pillow: a photo-like scene (sky, sun, hills, grain)
// as JPEG, and a small PNG with hard-edged colour bars.
function pillowPictures(dir) {
  const script = `
import sys, random
from PIL import Image, ImageDraw, ImageFilter
random.seed(7)
w, h = 640, 480
img = Image.new("RGB", (w, h))
px = img.load()
for y in range(h):
    for x in range(w):
        t = y / h
        px[x, y] = (int(90 + 120 * t), int(140 + 60 * t), int(230 - 80 * t))
d = ImageDraw.Draw(img)
d.ellipse((440, 60, 540, 160), fill=(255, 220, 120))
d.polygon([(0, 330), (160, 250), (330, 320), (480, 240), (640, 300), (640, 480), (0, 480)], fill=(60, 120, 50))
d.polygon([(0, 400), (220, 340), (420, 390), (640, 350), (640, 480), (0, 480)], fill=(110, 80, 40))
img = img.filter(ImageFilter.GaussianBlur(2))
px = img.load()
for y in range(h):
    for x in range(w):
        r, g, b = px[x, y]
        n = random.randint(-12, 12)
        px[x, y] = (max(0, min(255, r + n)), max(0, min(255, g + n)), max(0, min(255, b + n)))
img.save(sys.argv[1] + "/photo.jpg", quality=90)
bars = Image.new("RGB", (160, 100))
d = ImageDraw.Draw(bars)
for i, c in enumerate([(0, 0, 0), (255, 255, 255), (136, 57, 50), (103, 182, 189), (139, 63, 150), (85, 160, 73), (64, 49, 141), (191, 206, 114)]):
    d.rectangle((i * 20, 0, i * 20 + 19, 99), fill=c)
bars.save(sys.argv[1] + "/bars.png")
`;
  execFileSync(PYTHON, ["-c", script, dir]);
  return { photo: join(dir, "photo.jpg"), bars: join(dir, "bars.png") };
}

// Pillow's reading of a PNG: its size, mode and the colours it uses.
function pillowPng(path) {
  const out = execFileSync(PYTHON, [
    "-c",
    "import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\nc = im.convert('RGB').getcolors(1 << 20)\nprint(json.dumps({'w': im.width, 'h': im.height, 'mode': im.mode, 'colors': len(c)}))",
    path,
  ]);
  return JSON.parse(out.toString());
}

export function registerAppTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server, buildDir }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-app-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
  let pictures = null;
  const pics = () => (pictures ??= pillowPictures(scratch));

  async function freshPage(opts = {}) {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage(opts);
    await opened.page.goto(pageAddress(opts.query ?? ""));
    await waitForPicture(opened.page, true);
    return opened;
  }

  const state = (page) => page.evaluate(() => {
    const s = window.__zentaril.mainStore.getState();
    return { doc: s.doc, message: s.message, view: s.view, busy: s.busy, tool: window.__zentaril.toolsStore.getState().tool };
  });
  const idle = (page) => page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });

  // Answers "Don't save" when opening asks about unsaved changes.
  async function dontSave(page) {
    const q = await page.waitForSelector('.question [data-answer="ok"]', { timeout: 1500 }).catch(() => null);
    if (q) await q.click();
  }

  async function openThroughChooser(page, click, path) {
    const chooser = page.waitForEvent("filechooser", { timeout: 20000 });
    await click();
    await dontSave(page);
    await (await chooser).setFiles(path);
  }

  test("a new user's first minute: the welcome card, a photo through the file chooser, the Format select, Ctrl+Z, Ctrl+E, a .prg download and the program on a disk as a .d64", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await page.waitForSelector(".empty-card h2");
    eq(await page.textContent(".empty-card h2"), "Welcome to Zentaril", "heading");
    const buttons = await page.$$eval(".empty-card .actions button", (b) => b.map((x) => x.textContent));
    eq(buttons, ["Open a picture…", "New blank picture…", "Just paint"], "the card's buttons");
    eq(await page.title(), "Untitled — Zentaril", "window title");

    await openThroughChooser(page, () => page.click("text=Open a picture…"), pics().photo);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "photo.jpg", null, { timeout: 20000 });
    await idle(page);
    eq(await page.$(".empty-card"), null, "the card is gone once a picture is open");
    check((await page.title()).startsWith("photo.jpg"), "the title names the picture");

    const before = (await state(page)).doc.settings.format;
    await page.selectOption(".format-select", "hires");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.settings?.format === "hires", null, { timeout: 15000 });
    await idle(page);
    // The mark comes with the back end's answer to the change, which the
    // page's own copy of the format runs ahead of.
    check(await page.waitForSelector(".doc-title .dirty", { timeout: 15000 }).catch(() => null), "the document name shows it is dirty");
    await page.keyboard.press("Control+z");
    await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc?.settings?.format === f, before, { timeout: 15000 });
    await idle(page);
    // The refinement follows a pause after the change and replaces the
    // picture the export writes: the download is compared once it landed.
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic?.refined === true, null, { timeout: 30000 });
    await idle(page);

    await page.keyboard.press("Control+e");
    await page.waitForSelector(".modal.export .export-option", { timeout: 15000 });
    const prg = await page.$$eval(".export-option", (rows) => rows.filter((r) => r.querySelector(".ext").textContent === ".prg").map((r) => r.dataset.id));
    check(prg.length > 0, "a C64 program is offered");
    check((await page.$$eval(".export-list .group-title", (l) => l.map((e) => e.textContent))).includes("C64 program"), "the kinds have their titles");
    await page.click(`.export-option[data-id="${prg[0]}"]`);
    // The program is packed by default, and the dialog says how long it
    // takes to unpack.
    check(await page.isChecked(".modal.export .pack-program"), "the program is packed by default");
    await page.waitForFunction(() => document.querySelector(".program-info")?.textContent.includes("frames"), null, { timeout: 15000 });
    const info = await page.textContent(".program-info");
    check(/^[\d,]+ bytes, packed: it unpacks itself in \d+ frames \([\d.]+ s on a PAL C64\)/.test(info), `the program's size and unpacking time: ${info}`);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
    check(download.suggestedFilename().endsWith(".prg"), `a .prg download: ${download.suggestedFilename()}`);
    const file = join(scratch, "first.prg");
    await download.saveAs(file);
    const bytes = readFileSync(file);
    const back = await post(server(), "export", { target: prg[0], opts: { scale: 3, aspect: "pal", border: null, asm: "kickass" }, stem: "photo" });
    check(bytes.length > 1000 && Buffer.compare(bytes, Buffer.from(back.bytes)) === 0, "the download is the back end's program");
    eq(bytes.readUInt16LE(0), 0x0801, "the program loads at the BASIC start");
    await page.waitForSelector(".modal.export", { state: "detached" });
    check((await state(page)).message.text.startsWith("Exported "), "the message says it was exported");
    check(bytes.length === Number(info.split(" ")[0].replace(/,/g, "")), "the dialog stated the downloaded program's size");

    // The program on a disk stands in the program's group, and downloads as
    // a .d64 named after the picture, the back end's disk for that name.
    await page.keyboard.press("Control+e");
    await page.waitForSelector('.export-option[data-id="d64"]', { timeout: 15000 });
    const disk = await page.$eval('.export-option[data-id="d64"]', (row) => {
      let title = row.previousElementSibling;
      while (title && !title.classList.contains("group-title")) title = title.previousElementSibling;
      return { group: title?.textContent, name: row.querySelector("b").textContent, ext: row.querySelector(".ext").textContent };
    });
    eq(disk, { group: "C64 program", name: "C64 program on a disk", ext: ".d64" }, "the disk's row");
    await page.click('.export-option[data-id="d64"]');
    const [diskDownload] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
    const diskName = diskDownload.suggestedFilename();
    check(diskName.endsWith(".d64"), `a .d64 download: ${diskName}`);
    const diskFile = join(scratch, "first.d64");
    await diskDownload.saveAs(diskFile);
    const diskBack = await post(server(), "export", { target: "d64", opts: { scale: 3, aspect: "pal", border: null, asm: "kickass" }, stem: diskName.slice(0, -4) });
    check(Buffer.compare(readFileSync(diskFile), Buffer.from(diskBack.bytes)) === 0, "the disk download is the back end's disk");
    eq(readFileSync(diskFile).length, 174848, "a 35-track disk image");
    await page.waitForSelector(".modal.export", { state: "detached" });

    // Unpacked: today's program, the memory as the viewer uses it.
    await page.keyboard.press("Control+e");
    await page.click(`.export-option[data-id="${prg[0]}"]`);
    await page.click(".modal.export .pack-program");
    await page.waitForFunction(() => document.querySelector(".program-info")?.textContent.includes("as it lies in memory"), null, { timeout: 15000 });
    const [plain] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
    const plainFile = join(scratch, "plain.prg");
    await plain.saveAs(plainFile);
    const plainBytes = readFileSync(plainFile);
    const plainBack = await post(server(), "export", { target: prg[0], opts: { scale: 3, aspect: "pal", border: null, asm: "kickass", pack: false }, stem: "photo" });
    check(plainBytes.length > bytes.length && Buffer.compare(plainBytes, Buffer.from(plainBack.bytes)) === 0, "unpacked, the download is the back end's unpacked program");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a zentaril-server killed after an autosave offers the copy when started again, and Restore brings the picture back", async () => {
    needCommands("init", "state", "render");
    const home = mkdtempSync(join(tmpdir(), "zentaril-recovery-home-"));
    let first = await startServer(buildDir, { home });
    let second = null;
    try {
      const a = await newPage();
      await a.page.goto(first.address + "&debug");
      await waitForPicture(a.page, true);
      await openThroughChooser(a.page, () => a.page.click("text=Open a picture…"), pics().bars);
      await a.page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "bars.png", null, { timeout: 20000 });
      await a.page.evaluate(async () => {
        const z = window.__zentaril;
        const st = z.mainStore.getState();
        await st.paint(new Map([[0, 1], [1, 1], [2, 1]]), "Pencil", [st.pic.w, st.pic.h], false);
        await z.callBackend("autosave");
      });
      await a.context.close();
      await first.kill();
      first = null;
      second = await startServer(buildDir, { home });
      const b = await newPage();
      await b.page.goto(second.address + "&debug");
      await b.page.waitForSelector(".question h3", { timeout: 15000 });
      eq(await b.page.textContent(".question h3"), "Restore unsaved work?", "question title");
      const text = await b.page.textContent(".question-text");
      check(/^Zentaril found a picture \(bars\.png\) with unsaved changes( from a moment ago)? · 3 pixels edited, kept when it last closed unexpectedly\. Cancel keeps it for next time\.$/.test(text), `question text: ${text}`);
      eq(await b.page.textContent(".question [data-answer=alt]"), "Restore", "the alternative button");
      eq(await b.page.textContent(".question [data-answer=ok]"), "Discard it", "the OK button");
      await b.page.click(".question [data-answer=alt]");
      await b.page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.history?.length > 0 || window.__zentaril.mainStore.getState().doc?.edits > 0, null, { timeout: 15000 }).catch(() => undefined);
      const back = (await b.page.evaluate(() => window.__zentaril.mainStore.getState().doc));
      // The copy holds the document's project; a source read from the
      // browser's bytes has no path to come back from, the hand edits do.
      eq(back?.edits, 3, "the recovered hand edits");
      check(back?.dirty, "the recovered work is unsaved");
      eq(b.errors, [], "page errors");
      await b.context.close();
    } finally {
      if (first) await first.stop();
      if (second) await second.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });

  test("a Pillow PNG and JPEG, a .koa of our own export and a saved project open through the menus and the file chooser", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    const openMenu = async (menu, item) => {
      await page.click(`.menu > button:text-is("${menu}")`);
      await page.click(`.menu.open .menu-item:has(.label:text-is("${item}"))`);
    };
    for (const [path, name] of [[pics().bars, "bars.png"], [pics().photo, "photo.jpg"]]) {
      await openThroughChooser(page, () => openMenu("File", "Open picture…"), path);
      await page.waitForFunction((n) => window.__zentaril.mainStore.getState().doc?.source?.name === n, name, { timeout: 20000 });
      await idle(page);
    }
    const targets = (await post(server(), "export_targets")).json.targets;
    const koa = targets.find((t) => t.ext === "koa" || t.ext === "kla");
    check(koa, "a Koala file is among the targets");
    const made = await post(server(), "export", { target: koa.id, opts: { scale: 1, aspect: "square", border: null, asm: "kickass" }, stem: "photo" });
    const koaPath = join(scratch, "ours." + koa.ext);
    writeFileSync(koaPath, made.bytes);
    await openThroughChooser(page, () => openMenu("File", "Open picture…"), koaPath);
    await page.waitForFunction(() => !!window.__zentaril.mainStore.getState().doc?.imported, null, { timeout: 20000 });
    await idle(page);
    const imported = (await state(page)).doc;
    eq(imported.imported.name, "ours." + koa.ext, "the C64 file is the imported picture");
    eq(imported.source, null, "a C64 file has no source to frame");

    const project = join(scratch, "saved.zentaril");
    check(await page.evaluate((p) => window.__zentaril.mainStore.getState().apply("save_project", { path: p }), project), "saved");
    await post(server(), "new", { format: "hires" });
    await page.evaluate((p) => localStorage.setItem("zentaril.recent", JSON.stringify([p, "/nowhere/gone.png"])), project);
    await page.click('.menu > button:text-is("File")');
    await page.hover('.menu.open .menu-item.has-sub:has(.label:text-is("Open recent"))');
    await page.waitForSelector(".menu-sub .menu-item", { timeout: 5000 });
    eq(await page.$$eval(".menu-sub .menu-item .label", (l) => l.map((x) => x.textContent)), ["saved.zentaril", "gone.png"], "Open recent rows");
    await page.click('.menu-sub .menu-item:has(.label:text-is("saved.zentaril"))');
    await dontSave(page);
    await page.waitForFunction((p) => window.__zentaril.mainStore.getState().doc?.path === p, project, { timeout: 15000 });
    await idle(page);
    eq((await state(page)).doc.imported?.name, "ours." + koa.ext, "the project brings the picture back");
    // A recent file that is gone leaves the list.
    await page.click('.menu > button:text-is("File")');
    await page.hover('.menu.open .menu-item.has-sub:has(.label:text-is("Open recent"))');
    await page.click('.menu-sub .menu-item:has(.label:text-is("gone.png"))');
    await dontSave(page);
    await page.waitForFunction(() => /Removed from Open recent\.$/.test(window.__zentaril.mainStore.getState().message?.text ?? ""), null, { timeout: 15000 });
    eq(await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.recent"))), [project], "the recent list after the repair");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a PNG export taken as a download is the back end's file, read by Pillow and passed by pngcheck", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await openThroughChooser(page, () => page.click("text=Open a picture…"), pics().bars);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "bars.png", null, { timeout: 20000 });
    await idle(page);
    await page.click('.menu > button:text-is("File")');
    await page.click('.menu.open .menu-item:has(.label:text-is("Export…"))');
    await page.waitForSelector('.export-option[data-id="png-screen"]', { timeout: 15000 });
    await page.click('.export-option[data-id="png-screen"]');
    await page.selectOption(".modal.export .row:has(.label:text-is('Scale')) select", "2");
    await page.selectOption(".modal.export .row:has(.label:text-is('Pixel shape')) select", "square");
    eq(await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.pngScreen"))), { scale: 2, aspect: "square" }, "the stored choices");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
    eq(download.suggestedFilename().endsWith(".png") && !/^bars\.png$/i.test(download.suggestedFilename()), true, `not the source's own name: ${download.suggestedFilename()}`);
    const file = join(scratch, "screen.png");
    await download.saveAs(file);
    execFileSync("pngcheck", ["-q", file]);
    const read = pillowPng(file);
    const back = await post(server(), "export", { target: "png-screen", opts: { scale: 2, aspect: "square", border: null, asm: "kickass" }, stem: "bars" });
    check(Buffer.compare(readFileSync(file), Buffer.from(back.bytes)) === 0, "the download is the back end's PNG");
    check(read.w >= 640 && read.h >= 400 && read.colors <= 16, `Pillow reads it: ${JSON.stringify(read)}`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a download of a picture with clashing cells says how many the file recolored, as the desktop window's export does, and so does the dialog before it, one cell in the singular", async () => {
    needCommands("init", "state", "render", "paint", "export", "export_targets");
    await post(server(), "new", { format: "hires" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    const format = await page.evaluate(() => window.__zentaril.mainStore.getState().init.formats.find((f) => f.id === "hires").name);
    // Three colors into the first 8 x 8 cell of the blank picture, then into
    // the second: with its own color that is four where a hires cell has two.
    const STEPS = [
      {
        pixels: [[0, 2], [1, 5], [2, 7]],
        dialog: `1 cell uses more colors than ${format} allows. Exported files recolor it to the nearest colors the cell can have.`,
        said: (file) => `Exported ${file} (1 cell over its limit was recolored)`,
      },
      {
        pixels: [[8, 2], [9, 5], [10, 7]],
        dialog: `2 cells use more colors than ${format} allows. Exported files recolor them to the nearest colors the cell can have.`,
        said: (file) => `Exported ${file} (2 cells over their limit were recolored)`,
      },
    ];
    for (const [k, step] of STEPS.entries()) {
      const cells = k + 1;
      const painted = await page.evaluate((pixels) => {
        const st = window.__zentaril.mainStore.getState();
        const body = new Uint8Array(5 * pixels.length);
        const view = new DataView(body.buffer);
        pixels.forEach(([i, c], k) => {
          view.setUint32(5 * k, i, true);
          body[5 * k + 4] = c;
        });
        return st.apply("paint", { label: "Paint", size: [st.pic.w, st.pic.h], refined: !!st.pic.refined }, body);
      }, step.pixels);
      check(painted, `${cells}: the clashing stroke lands`);
      await page.waitForFunction((n) => {
        const st = window.__zentaril.mainStore.getState();
        return st.pic?.clash?.length === n && !st.busy;
      }, cells, { timeout: 30000 });
      await page.keyboard.press("Control+e");
      await page.waitForSelector('.export-option[data-id="png-screen"]', { timeout: 15000 });
      eq(await page.textContent(".modal.export .hint.warn"), step.dialog, `${cells}: the dialog's warning`);
      await page.click('.export-option[data-id="png-screen"]');
      const [download] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
      await page.waitForSelector(".modal.export", { state: "detached" });
      eq((await state(page)).message.text, step.said(download.suggestedFilename()), `${cells}: the message after the download`);
    }
    eq(errors, [], "page errors");
    await context.close();
  });

  test("coming back from the CRT view keeps the zoom the view had, or fits the window it now has", async () => {
    needCommands("init", "state", "render", "crt_signal");
    // A photo opened through the chooser puts the Frame tool in hand, which
    // zooms the view itself; a window resized while the tube shows leaves
    // the fit of the old size behind.
    const cases = [
      { what: "the Frame tool in hand", key: null, resize: null },
      { what: "the window resized in the CRT view", key: "b", resize: { width: 800, height: 600 } },
    ];
    for (const c of cases) {
      const { page, context, errors } = await freshPage();
      await openThroughChooser(page, () => page.click("text=Open a picture…"), pics().photo);
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "photo.jpg", null, { timeout: 20000 });
      await idle(page);
      if (c.key) await page.keyboard.press(c.key);
      const view = () => page.evaluate(() => {
        const s = window.__zentaril.mainStore.getState();
        return { view: s.view, zoom: s.zoom, fit: s.fit, shown: document.querySelector(".zoom-select").selectedOptions[0].textContent };
      });
      const before = await view();
      await page.click('.viewtabs button:text-is("CRT")');
      await page.waitForSelector("canvas.crt");
      if (c.resize) await page.setViewportSize(c.resize);
      await page.waitForTimeout(300);
      await page.click('.viewtabs button:text-is("Result")');
      await page.waitForFunction(() => window.__zentaril.canvasStats.frames > 0 && !document.querySelector("canvas.crt"));
      await page.waitForTimeout(300);
      const after = await view();
      if (!c.resize) eq(after, before, `${c.what}: the view after Result, CRT, Result`);
      else {
        // Fitting the new window from scratch gives the zoom the page should show.
        await page.keyboard.press("Control+0");
        await page.waitForTimeout(300);
        eq(after, await view(), `${c.what}: the view after Result, CRT, Result against Ctrl+0`);
        check(after.zoom !== before.zoom, `${c.what}: the smaller window fits at another zoom (${before.zoom})`);
      }
      eq(errors, [], `${c.what}: page errors`);
      await context.close();
    }
  });

  test("key routing: Ctrl+S in a text field saves, Ctrl+S in a dialog does nothing, Ctrl+C still copies, Alt+1 by code, a select keeps no letters", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await page.evaluate(() => {
      const input = document.createElement("input");
      input.type = "text";
      input.id = "probe-field";
      document.body.appendChild(input);
      window.__keys = [];
      window.addEventListener("keydown", (e) => window.__keys.push([e.key, e.defaultPrevented]));
    });
    const lastKey = () => page.evaluate(() => window.__keys.at(-1));
    const cases = [
      // [what, setup, key, expected default prevented, check]
      ["Ctrl+S in a text field saves", async () => page.focus("#probe-field"), "Control+s", true,
        async () => {
          eq((await state(page)).message?.text, "Saving projects needs the app.", "the save's answer in a browser");
          eq(await page.evaluate(() => document.activeElement?.id ?? ""), "", "the field gave up the focus");
        }],
      ["Ctrl+Z in a text field stays with the field", async () => page.focus("#probe-field"), "Control+z", false,
        async () => eq(await page.evaluate(() => document.activeElement?.id), "probe-field", "the field keeps the focus")],
      ["Ctrl+S with a dialog open does nothing", async () => {
        await page.evaluate(() => window.__zentaril.mainStore.getState().set({ message: null }));
        await page.keyboard.press("F1");
        await page.waitForSelector(".modal.keys-dialog");
      }, "Control+s", true, async () => eq((await state(page)).message, null, "no command ran")],
      ["Ctrl+C in a dialog keeps its default", async () => undefined, "Control+c", false, async () => undefined],
    ];
    for (const [what, setup, key, prevented, after] of cases) {
      await setup();
      await page.keyboard.press(key);
      const k = await lastKey();
      eq(k[1], prevented, `${what}: default prevented`);
      await after();
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal.keys-dialog", { state: "detached" });

    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "compare" }));
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "&", code: "Digit1", altKey: true, bubbles: true, cancelable: true })));
    eq((await state(page)).view, "result", "Alt+1 on a layout whose 1 key types & chooses the Result view");

    await page.focus(".format-select");
    const chosen = await page.$eval(".format-select", (s) => s.value);
    await page.keyboard.press("v");
    eq((await state(page)).tool, "move", "V takes the Move tool");
    eq(await page.$eval(".format-select", (s) => s.value), chosen, "the select did not jump to a V entry");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the menus from the keyboard: Alt+E, arrows between menus and into a submenu, F10, and nothing while a dialog is open", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    // One stroke, so that Undo is there to be focused.
    await page.evaluate(async () => {
      const st = window.__zentaril.mainStore.getState();
      await st.paint(new Map([[0, 1]]), "Pencil", [st.pic.w, st.pic.h], false);
    });
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.can_undo);
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      return a?.classList.contains("menu-item") ? a.querySelector(".label").textContent : a?.tagName === "BUTTON" ? a.textContent : "";
    });
    const openName = () => page.evaluate(() => document.querySelector(".menu.open > button")?.textContent ?? null);
    await page.keyboard.press("Alt+e");
    await page.waitForSelector(".menu.open .menu-item:focus");
    eq(await openName(), "Edit", "Alt+E opens Edit");
    check((await focused()).startsWith("Undo"), "with Undo focused");
    await page.keyboard.press("ArrowRight");
    eq(await openName(), "Select", "ArrowRight opens Select");
    await page.keyboard.press("ArrowLeft");
    eq(await openName(), "Edit", "ArrowLeft goes back");
    await page.waitForSelector(".menu.open .menu-item:focus");
    for (let i = 0; i < 20 && (await focused()) !== "Brush"; i++) await page.keyboard.press("ArrowDown");
    eq(await focused(), "Brush", "ArrowDown reaches the Brush submenu");
    await page.keyboard.press("ArrowRight");
    await page.waitForSelector(".menu-sub .menu-item:focus");
    eq(await focused(), "Bigger brush", "ArrowRight enters it");
    await page.keyboard.press("ArrowLeft");
    eq(await page.$(".menu-sub"), null, "ArrowLeft closes the submenu");
    eq(await focused(), "Brush", "and focuses its row");
    await page.keyboard.press("Escape");
    eq(await openName(), null, "Escape closes the menus");
    eq(await focused(), "Edit", "and leaves its button focused");
    await page.keyboard.press("Escape");
    eq(await focused(), "", "another key there leaves the bar");
    await page.keyboard.press("F10");
    eq(await focused(), "File", "F10 focuses File");
    eq(await openName(), null, "without opening it");
    await page.keyboard.press("F10");
    eq(await focused(), "", "F10 again leaves the bar");
    await page.keyboard.press("F1");
    await page.waitForSelector(".modal.keys-dialog");
    check((await page.$$(".keys tr")).length > 40, "the shortcuts table lists the keys");
    await page.keyboard.press("F10");
    await page.keyboard.press("Alt+f");
    eq(await openName(), null, "with a dialog open F10 and Alt+F do nothing");
    await page.keyboard.press("Escape");
    // The Transform submenu without a selection is off, and says why.
    await page.click('.menu > button:text-is("Edit")');
    const recolor = await page.$eval('.menu-item[data-id="recolorClashes"]', (e) => [e.getAttribute("aria-disabled"), e.title]);
    eq(recolor[0], "true", "Recolor clashing cells is off without clashes");
    check(recolor[1].length > 0, "and explains itself");
    await page.mouse.click(600, 500);
    eq(await openName(), null, "a press outside the bar closes the menu");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the status bar: the read-out follows the pointer, the render time gives way first and the notes keep the messages", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await openThroughChooser(page, () => page.click("text=Open a picture…"), pics().bars);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "bars.png", null, { timeout: 20000 });
    await idle(page);
    const pic = await page.evaluate(() => ({ w: window.__zentaril.mainStore.getState().pic.w, h: window.__zentaril.mainStore.getState().pic.h }));
    eq(await page.textContent(".readout .now"), `${pic.w} × ${pic.h}`, "the size while the pointer is away");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zentaril-hover", { detail: [3, 4] })));
    check(/^3, 4 .* \d+ /.test(await page.textContent(".readout .now")), "the pixel under the pointer");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zentaril-hover", { detail: null })));
    const gone = () => page.$$eval(".statusbar [data-item].gone", (l) => l.map((e) => e.dataset.item));
    eq(await gone(), [], "nothing gives way on a wide window");
    await page.setViewportSize({ width: 640, height: 700 });
    await page.waitForFunction(() => document.querySelectorAll(".statusbar [data-item].gone").length > 0, null, { timeout: 5000 });
    const ranks = { ms: 1, bg: 2, colors: 3, frame: 4, sprites: 5, edits: 6, format: 7, clash: 8 };
    const hidden = await gone();
    const shown = await page.$$eval(".statusbar [data-item]:not(.gone)", (l) => l.map((e) => e.dataset.item));
    check(hidden.includes("ms"), `the render time goes first: ${hidden}`);
    check(hidden.every((h) => shown.every((s) => ranks[h] <= ranks[s])), `lower ranks give way before higher ones: ${hidden} / ${shown}`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => document.querySelectorAll(".statusbar [data-item].gone").length === 0, null, { timeout: 5000 });
    await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      s.say("first note");
      s.say("an error", "error");
    });
    await page.click(".notes-btn");
    const noteTexts = await page.$$eval(".notes-pop .note", (l) => l.map((n) => n.textContent.slice(n.querySelector(".at").textContent.length).trim()));
    eq(noteTexts.slice(0, 2), ["an error", "first note"], "newest first");
    check(await page.$eval(".notes-pop .note", (n) => n.classList.contains("error")), "errors are marked");
    await page.keyboard.press("Escape");
    eq(await page.$(".notes-pop"), null, "Escape closes the notes");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("Recent notes shows long notes in full, wrapped inside the pop-up", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    // A long sentence wraps between its words; a long path has none to
    // wrap at.
    const notes = [
      "The picture needs 37 more characters than its charset holds: its data, program and CharPad file can't be exported until it fits (the Characters panel, the Snap tool), and the preview shows the nearest characters meanwhile.",
      "Exported /home/someone/pictures/holidays/2026/the_astronaut_on_the_moon_with_the_lander_behind_him_in_full_sun.c64.png",
    ];
    await page.evaluate((list) => list.forEach((t) => window.__zentaril.mainStore.getState().say(t)), notes);
    await page.click(".notes-btn");
    const shown = await page.$eval(".notes-pop", (pop) => {
      const r = pop.getBoundingClientRect();
      return {
        scroll: pop.scrollWidth,
        client: pop.clientWidth,
        left: r.left,
        notes: [...pop.querySelectorAll(".note")].map((note) => {
          const n = note.getBoundingClientRect();
          return { text: note.textContent, inside: n.right <= r.right, lines: n.height / (parseFloat(getComputedStyle(note).lineHeight) || 16) };
        }),
      };
    });
    check(shown.scroll <= shown.client && shown.left >= 0, `nothing runs past the pop-up's edge or the window's: ${JSON.stringify(shown)}`);
    for (const text of notes) {
      const n = shown.notes.find((x) => x.text.endsWith(text));
      check(n, `the note holds the whole text: ${text}`);
      check(n.inside && n.lines >= 2, `the note wraps inside the pop-up: ${JSON.stringify(n)}`);
    }
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the options bar hides low-ranked groups first and the More pop-over shows exactly the hidden ones", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await page.evaluate(() => {
      const z = window.__zentaril;
      const h = z.h;
      const group = (id, pri, w) => h("span", { class: "opt-group", id, "data-pri": pri, style: `width:${w}px;flex:none` }, id);
      z.registerTool({
        id: "probe",
        name: "Probe",
        key: "",
        tip: "",
        Options: () => [
          h("div", { class: "seg", style: "width:120px;flex:none" }, "seg"),
          group("g-low", "low", 150),
          h("span", { class: "opt-sep" }),
          group("g-mid", undefined, 150),
          group("g-with", "with", 60),
          h("span", { class: "opt-sep" }),
          group("g-high", "high", 150),
        ],
      });
      z.toolsStore.setState({ tool: "probe" });
    });
    const visible = () => page.$$eval(".tool-opts > *", (l) => l.filter((e) => e.style.display !== "none").map((e) => e.id || e.className));
    await page.waitForSelector(".tool-opts .seg");
    eq((await visible()).length, 7, "everything fits a wide bar");
    eq(await page.$(".more-btn"), null, "no More button");
    await page.setViewportSize({ width: 900, height: 700 });
    await page.waitForFunction(() => !!document.querySelector(".more-btn"), null, { timeout: 5000 });
    await page.click(".more-btn");
    await page.waitForSelector(".more-opts");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The More button takes its room from the row: read the row once it has.
    const shown = await visible();
    check(!shown.includes("g-low") && shown.includes("seg") && shown.includes("g-high"), `low goes first: ${shown}`);
    const inMore = await page.$$eval(".more-opts > :not(style)", (l) => l.filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id || e.className));
    const hiddenGroups = ["g-low", "g-mid", "g-with", "g-high", "seg"].filter((g) => !shown.includes(g));
    eq(inMore, hiddenGroups, "the More pop-over holds exactly the hidden groups");
    await page.keyboard.press("Escape");
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => !document.querySelector(".more-btn"), null, { timeout: 5000 });
    eq((await visible()).length, 7, "widening brings them back");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("in a browser: projects show as off with their reason, the save question offers no Save…, a drop opens a picture and shows the drop zone", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await page.click('.menu > button:text-is("File")');
    const row = (label) => page.$eval(`.menu.open .menu-item:has(.label:text-is("${label}"))`, (e) => [e.getAttribute("aria-disabled"), e.title]);
    eq(await row("Open project…"), ["true", "Opening projects needs the app (the browser preview can open pictures only)."], "Open project");
    eq(await row("Save project"), ["true", "Saving projects needs the app."], "Save project");
    eq(await row("Save project as…"), ["true", "Saving projects needs the app."], "Save project as");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    // Its key stays the page's, so the browser opens nothing, and says why.
    await page.keyboard.press("Control+Shift+O");
    eq((await state(page)).message?.text, "Opening projects needs the app (the browser preview can open pictures only).", "the key of Open project");
    // Unsaved work, then another picture: the question offers no save.
    await page.evaluate(() => window.__zentaril.mainStore.getState().paint(new Map([[5, 1]]), "Pencil", [160, 200], false));
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.dirty === true);
    await page.keyboard.press("Control+O");
    await page.waitForSelector(".modal [data-answer]");
    eq(await page.$$eval(".modal [data-answer]", (b) => b.map((e) => [e.dataset.answer, e.textContent])),
      [["cancel", "Cancel"], ["ok", "Don't save"]], "the save question's buttons in a browser");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal [data-answer]", { state: "detached" });
    const bytes = [...readFileSync(pics().bars)];
    await page.evaluate((b) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(b)], "dropped.png", { type: "image/png" }));
      window.__dt = dt;
      document.body.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, bytes);
    await page.waitForSelector(".dropzone");
    eq(await page.textContent(".dropzone"), "Drop a picture or a C64 picture file to open it", "drop zone text");
    await page.evaluate(() => document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: window.__dt, bubbles: true, cancelable: true })));
    await page.waitForSelector(".modal [data-answer]");
    await page.click('.modal [data-answer="ok"]');
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "dropped.png", null, { timeout: 20000 });
    eq(await page.$(".dropzone"), null, "the drop zone goes");
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([1, 2, 3])], "work.zentaril"));
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    eq((await state(page)).message?.text, "Opening projects needs the app (the browser preview can open pictures only).", "a dropped project");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the welcome card's other buttons, the About dialog, and the render-error banner over the last good picture (fake back end)", async () => {
    const { page, context, errors } = await newPage();
    let failing = false;
    await fakeBackend(page, {
      init: () => CATALOGUE,
      state: () => fakeState(KOALA),
      render: () => {
        if (failing) throw new Error("the koala format isn't built yet");
        return fakePicture(160, 200, [2, 1]);
      },
      recovery: () => ({ copies: [] }),
      set_settings: (a) => fakeState(a.settings),
    });
    await page.goto(pageAddress());
    await waitForPicture(page, true);
    await page.click(".empty-card >> text=New blank picture…");
    await page.waitForSelector(".modal.new-dialog");
    await page.keyboard.press("Escape");
    await page.click(".empty-card >> text=Just paint");
    eq(await page.$(".empty-card"), null, "Just paint dismisses the card");
    await page.click('.menu > button:text-is("Help")');
    const closeFocused = await focusAsShown(page, '.modal[aria-label="About Zentaril"] [data-autofocus]');
    await page.click('.menu.open .menu-item:has(.label:text-is("About Zentaril"))');
    await page.waitForSelector('.modal[aria-label="About Zentaril"]');
    eq(await page.textContent('.modal[aria-label="About Zentaril"] h3'), "Zentaril 0.1.0", "the heading names the version");
    check(await closeFocused(), "Close has the focus as the dialog shows");
    eq(await page.evaluate(() => document.activeElement?.textContent), "Close", "Close has the focus");
    await page.keyboard.press("Enter");
    await page.waitForSelector('.modal[aria-label="About Zentaril"]', { state: "detached" });
    failing = true;
    await page.evaluate(() => window.__zentaril.mainStore.getState().render());
    await page.waitForSelector(".render-error");
    eq(await page.getAttribute(".render-error", "role"), "alert", "announced as an alert");
    eq(await page.textContent(".render-error"), "Couldn't convert the picture Multicolor bitmap isn't available yet in this build. The picture shown is the last one that worked.", "the banner");
    check(await page.evaluate(() => !!window.__zentaril.mainStore.getState().pic), "the last good picture stays");
    failing = false;
    await page.evaluate(() => window.__zentaril.mainStore.getState().render());
    await page.waitForSelector(".render-error", { state: "detached" });
    eq(errors, [], "page errors");
    await context.close();
  });

  test("menu rows show check marks, a radio submenu's choice, an empty submenu's reason, and Mac keys with ?mac", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage({ query: "&mac" });
    await page.evaluate(() => localStorage.removeItem("zentaril.recent"));
    await page.click('.menu > button:text-is("View")');
    eq(await page.textContent('.menu-item[data-id="viewResult"] .check'), "✓", "the view in use is checked");
    eq(await page.textContent('.menu-item[data-id="viewCrt"] .check'), "", "the others are not");
    eq(await page.$('.menu-item[data-id="zoomIn"]'), null, "submenu rows wait for their submenu");
    // With a menu open, the pointer onto another menu's button opens that one.
    await page.hover('.menu > button:text-is("Edit")');
    await page.waitForSelector('.menu.open > button:text-is("Edit")');
    eq(await page.textContent('.menu-item.has-sub:has(.label:text-is("Cell limits")) .keys'), "Recolor cells", "Cell limits shows the mode in use");
    eq(await page.textContent('.menu-item[data-id="redo"] .keys'), "⇧⌘Z", "Redo's Mac key");
    eq(await page.textContent('.menu-item[data-id="undo"] .keys'), "⌘Z", "Undo's Mac key");
    await page.hover('.menu > button:text-is("File")');
    await page.waitForSelector('.menu.open > button:text-is("File")');
    const recent = page.locator('.menu-item.has-sub:has(.label:text-is("Open recent"))');
    eq([await recent.getAttribute("aria-disabled"), await recent.getAttribute("title")], ["true", "No recent files yet"], "an empty Open recent");
    await page.keyboard.press("Escape");
    eq(errors, [], "page errors");
    await context.close();
  });
}
