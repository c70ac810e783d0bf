// Browser tests of selections and floating pieces against the real back
// end: a rectangle selection moved with the Move tool and placed as one
// history step, selections saved by name in the Selections panel, and the
// system clipboard both ways, with the PNGs written and read by Pillow.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "./harness.mjs";

const PYTHON = "/usr/bin/python3";

export function registerSelectionTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-selection-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  async function freshPage(opts = {}) {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage(opts);
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  const idle = (page) =>
    page.waitForFunction(() => {
      const s = window.__zentaril.mainStore.getState();
      return !s.busy;
    }, null, { timeout: 15000 });

  // The screen point of the centre of a picture pixel.
  async function at(page, x, y) {
    const box = await page.locator("canvas.picture").boundingBox();
    const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
    return [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
  }

  async function drag(page, from, to) {
    const a = await at(page, ...from);
    const b = await at(page, ...to);
    await page.mouse.move(a[0], a[1]);
    await page.mouse.down();
    await page.mouse.move((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, { steps: 3 });
    await page.mouse.move(b[0], b[1], { steps: 3 });
    await page.mouse.up();
  }

  test("selection: a rectangle dragged, moved with the Move tool and placed with Enter is one history step Move; in keep mode it adds no clash", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await freshPage();
    await page.evaluate(async () => {
      const z = window.__zentaril;
      z.toolsStore.getState().setOptions({ cellMode: "keep" });
      const pic = z.mainStore.getState().pic;
      const m = new Map();
      for (let y = 10; y < 14; y++) for (let x = 10; x < 14; x++) m.set(y * pic.w + x, 2);
      await z.mainStore.getState().paint(m, "Pencil", [pic.w, pic.h], false);
    });
    await idle(page);
    const before = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).length);
    await page.keyboard.press("m");
    await drag(page, [10, 10], [13, 13]);
    eq(await page.evaluate(() => [...window.__zentaril.toolsStore.getState().sel.mask].reduce((a, b) => a + b, 0)), 16, "pixels selected");
    await page.keyboard.press("v");
    await drag(page, [11, 11], [31, 31]);
    const piece = await page.evaluate(() => {
      const f = window.__zentaril.toolsStore.getState().sel.float;
      return f && [f.x, f.y, f.w, f.h, f.label];
    });
    eq(piece, [30, 30, 4, 4, "Move"], "the floating piece");
    const hint = await page.$eval(".sel-status", (e) => e.textContent);
    eq(hint, "Floating 4 × 4 at 30, 30 · Enter places it, Esc puts it back", "the status line");
    await page.keyboard.press("Enter");
    // The page shows the placed piece at once and sends the stroke; the
    // history (and the render with its clashes) follows the back end's reply.
    // The page is not busy until that reply starts the render, so the wait
    // is on the history having moved, then on the render it started.
    await page.waitForFunction((n) => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).length !== n, before, { timeout: 15000 });
    await idle(page);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic.shown[30 * 160 + 30] === 2, null, { timeout: 10000 });
    const after = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      const done = s.doc.history.filter((h) => h.done);
      const pic = s.pic;
      return { n: done.length, label: done.at(-1).label, hole: pic.shown[10 * pic.w + 10], bg: pic.bg, clash: pic.clash.length, placed: pic.shown[33 * pic.w + 33] };
    });
    eq([after.n - before, after.label], [1, "Move"], "one history step");
    eq([after.hole, after.placed, after.clash], [after.bg ?? 0, 2, 0], "the hole in the background colour, the piece, no clash");
    eq(await page.evaluate(() => [...window.__zentaril.toolsStore.getState().sel.mask].reduce((a, b) => a + b, 0)), 16, "the placed pixels stay selected");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("saved selections: the Selections panel saves the marquee's selection by name, loads it with Shift to add, renames and deletes it, and the document's list follows", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    const panel = '[data-panel="Selections"]';
    const save = `${panel} .extra button`;
    const names = () => page.$$eval(`${panel} .sel-list .preset .name`, (els) => els.map((e) => [e.textContent, e.title]));
    const saved = () => page.evaluate(() => window.__zentaril.mainStore.getState().doc.selections);
    const selected = () =>
      page.evaluate(() => {
        const m = window.__zentaril.toolsStore.getState().sel.mask;
        const w = window.__zentaril.mainStore.getState().pic.w;
        return m ? [...m.keys()].filter((i) => m[i]).map((i) => [i % w, Math.floor(i / w)]) : [];
      });
    const square = (x0, y0, n) => Array.from({ length: n * n }, (_, i) => [x0 + (i % n), y0 + Math.floor(i / n)]).sort((a, b) => a[1] - b[1] || a[0] - b[0]);
    const answer = async (value, ok) => {
      await page.waitForSelector(".question input");
      await page.fill(".question input", value);
      eq(await page.textContent('.question [data-answer="ok"]'), ok, "the question's button");
      await page.click('.question [data-answer="ok"]');
      await page.waitForSelector(".question", { state: "detached" });
      await idle(page);
    };

    eq(await page.$(panel), null, "no panel with the Pencil and nothing saved");
    await page.keyboard.press("m");
    await page.waitForSelector(panel);
    eq(await page.$eval(save, (b) => [b.textContent, b.disabled, b.title]), ["Save…", true, "Select something first"], "Save… before a selection");
    // A click on it then neither asks nor folds the panel under it.
    await page.click(save, { force: true });
    eq([await page.$(".question"), await page.$eval(panel, (p) => p.className)], [null, "panel"], "after a click on the disabled Save…");
    await drag(page, [10, 10], [13, 13]);
    eq(await page.$eval(save, (b) => b.disabled), false, "Save… with a selection");
    await page.click(save);
    eq(await page.inputValue(".question input"), "Selection 1", "the proposed name");
    await answer("Sky", "Save");
    await page.waitForSelector(`${panel} .sel-list .preset`);
    eq(await names(), [["Sky", "Sky"]], "the row");
    eq(await saved(), [{ h: 200, name: "Sky", px: [2, 1], w: 160 }], "the document's selections");
    eq(await page.textContent(".statusbar .msg"), "Saved the selection Sky.", "the message");

    // Cleared, then another square selected: Shift on the name adds the saved one.
    await page.keyboard.press("Escape");
    eq(await selected(), [], "nothing selected after Escape");
    eq(await page.$eval(`${panel} [aria-label="Update Sky"]`, (b) => [b.disabled, b.title]), [true, "Update Sky: select something first"], "Update without a selection");
    await drag(page, [30, 20], [31, 21]);
    await page.click(`${panel} .preset .name`, { modifiers: ["Shift"] });
    await page.waitForFunction(() => window.__zentaril.toolsStore.getState().sel.mask?.reduce((a, b) => a + b, 0) === 20, null, { timeout: 10000 });
    eq(await selected(), [...square(10, 10, 4), ...square(30, 20, 2)].sort((a, b) => a[1] - b[1] || a[0] - b[0]), "the saved square added to the new one");

    await page.click(`${panel} [aria-label="Rename Sky"]`);
    eq(await page.inputValue(".question input"), "Sky", "the rename starts from the name");
    await answer("Sea", "Rename");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.selections[0]?.name === "Sea", null, { timeout: 10000 });
    eq(await names(), [["Sea", "Sea"]], "the renamed row");

    // A change of format carries the saved selection over to the new pixels:
    // in hires the multicolor square covers twice the pixels across, at the
    // same spot of the screen, and is no longer one saved in another format.
    await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((s) => void (s.format = "hires"), "Format"));
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic?.w === 320, null, { timeout: 15000 });
    await idle(page);
    eq(await saved(), [{ h: 200, name: "Sea", px: [1, 1], w: 320 }], "the selection carried over to hires");
    eq(await names(), [["Sea", "Sea"]], "the row in hires");
    await page.click(`${panel} .preset .name`);
    await page.waitForFunction(() => window.__zentaril.toolsStore.getState().sel.mask?.reduce((a, b) => a + b, 0) === 32, null, { timeout: 10000 });
    const hires = await selected();
    eq([hires[0], hires.at(-1)], [[20, 10], [27, 13]], "the loaded square in hires pixels");

    await page.click(`${panel} [aria-label="Delete Sea"]`);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.selections.length === 0, null, { timeout: 10000 });
    eq(await page.$(`${panel} .sel-list`), null, "no list left");
    eq(await page.textContent(`${panel} .hint`), "Keep a selection by name to load it again later, saved with the project: Save….", "the hint");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("clipboard: a Pillow PNG on the system clipboard pastes into multicolor pixels, and a copy read back is a PNG Pillow decodes", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server().origin });
    const palette = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.palette);
    const png = join(scratch, "bars.png");
    // 8 x 2: pairs of columns in palette colours 2, 5, 7 and 14.
    execFileSync(PYTHON, [
      "-c",
      "import sys, json\nfrom PIL import Image\np = json.loads(sys.argv[2])\nim = Image.new('RGB', (8, 2))\nfor x in range(8):\n  for y in range(2):\n    im.putpixel((x, y), tuple(p[[2, 5, 7, 14][x // 2]]))\nim.save(sys.argv[1])",
      png,
      JSON.stringify(palette),
    ]);
    const bytes = [...readFileSync(png)];
    const pasted = await page.evaluate(async (bytes) => {
      const blob = new Blob([new Uint8Array(bytes)], { type: "image/png" });
      await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
      const z = window.__zentaril;
      await z.select.clipboard.pasteFromClipboard();
      const f = z.toolsStore.getState().sel.float;
      return { w: f.w, h: f.h, pix: [...f.pix], tool: z.toolsStore.getState().tool, toast: z.toastStore.getState().t?.text };
    }, bytes);
    eq([pasted.w, pasted.h, pasted.tool], [4, 2, "move"], "half as wide in multicolor pixels, the Move tool");
    eq(pasted.pix, [2, 5, 7, 14, 2, 5, 7, 14], "the pasted colours");
    eq(pasted.toast, "Pasted a 8 × 2 picture as 4 × 2 (the pixels' shape): its colors became the nearest allowed (Dither, in the options bar, changes it). Enter places it.", "the toast");
    const back = await page.evaluate(async () => {
      const z = window.__zentaril;
      // Text first, so that a PNG found afterwards is the copy.
      await navigator.clipboard.writeText("not a picture");
      z.select.clipboard.copySelection(false);
      for (let i = 0; i < 100; i++) {
        const items = await navigator.clipboard.read();
        const item = items.find((it) => it.types.includes("image/png"));
        if (item) return [...new Uint8Array(await (await item.getType("image/png")).arrayBuffer())];
        await new Promise((r) => setTimeout(r, 20));
      }
      return null;
    });
    check(back, "the copy reached the system clipboard");
    const out = join(scratch, "copy.png");
    writeFileSync(out, Buffer.from(back));
    const read = JSON.parse(execFileSync(PYTHON, [
      "-c",
      "import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\nprint(json.dumps({'w': im.width, 'h': im.height, 'px': [list(im.getpixel((x, 0))) for x in range(im.width)]}))",
      out,
    ]).toString());
    eq([read.w, read.h], [4, 2], "the PNG's size: one pixel a format pixel");
    eq(read.px, [2, 5, 7, 14].map((c) => [...palette[c], 255]), "the PNG's colours");
    // The copy coming back unchanged is the page's own: no fit or shape toast.
    const again = await page.evaluate(async () => {
      const z = window.__zentaril;
      z.select.selection.putBack();
      await z.select.clipboard.pasteFromClipboard();
      const f = z.toolsStore.getState().sel.float;
      return [f.w, f.h, z.toastStore.getState().t?.text];
    });
    eq(again, [4, 2, "Pasted 4 × 2"], "the page's own copy recognised");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("clipboard: a picture pasted with an ordered dither shows the page's own dither at once and renews it where it moves", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server().origin });
    const palette = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.palette);
    const png = join(scratch, "halfway.png");
    // 16 x 8 in the mean of black and white in linear light: no allowed
    // colour is near it alone, a mix of black and white is.
    execFileSync(PYTHON, [
      "-c",
      "import sys, json\nfrom PIL import Image\np = json.loads(sys.argv[2])\nim = Image.new('RGB', (16, 8), (188, 188, 188))\nim.save(sys.argv[1])",
      png,
      JSON.stringify(palette),
    ]);
    const bytes = [...readFileSync(png)];
    const seen = await page.evaluate(async (bytes) => {
      const z = window.__zentaril;
      const doc = z.mainStore.getState().doc;
      const allowed = Array.from({ length: 16 }, (_, c) => c === 0 || c === 1);
      z.mainStore.setState({ doc: { ...doc, settings: { ...doc.settings, allowed } } });
      z.toolsStore.setState({ pasteDither: "bayer4", cellMode: "allow" });
      await navigator.clipboard.write([new ClipboardItem({ "image/png": new Blob([new Uint8Array(bytes)], { type: "image/png" }) })]);
      await z.select.clipboard.pasteFromClipboard();
      const f = z.toolsStore.getState().sel.float;
      const first = [...f.pix];
      z.select.selection.movePiece(f.x + 1, f.y);
      const moved = z.toolsStore.getState().sel.float;
      return { first, moved: [...moved.pix], dx: moved.x - f.x, toast: z.toastStore.getState().t?.text };
    }, bytes);
    const counts = (pix) => [0, 1].map((c) => pix.filter((v) => v === c).length);
    const [black, white] = counts(seen.first);
    check(black > 0 && white > 0 && black + white === seen.first.length, `a mix of black and white at once: ${black} black, ${white} white`);
    check(seen.toast.includes("dithered into the allowed (Bayer 4 × 4)"), `the toast names the dither: ${seen.toast}`);
    eq(seen.dx, 1, "moved by one column");
    check(seen.moved.join() !== seen.first.join(), "moved by one column, the pattern is dithered again for its new place");
    eq(errors, [], "page errors");
    await context.close();
  });
}
