// Browser tests of the page in app mode: the window shell's page interface
// is put on the window before the page loads, its command channel handed to
// the real zentaril-server, and its drag-and-drop events fired as the
// desktop window fires them, with file paths.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "./harness.mjs";

const PYTHON = "/usr/bin/python3";

// The shell as the desktop window injects it: `call` goes to the server
// with its token; the drag-and-drop listener is kept for the test to fire.
// With `savePath`, the native save dialog answers that path.
function installShell({ origin, token, savePath }) {
  window.__ZENTARIL_SHELL__ = {
    ...(savePath
      ? {
          dialog: {
            async open() {
              return null;
            },
            async save() {
              return savePath;
            },
          },
        }
      : {}),
    async invoke(command, body, headers) {
      const r = await fetch(origin + "/call", { method: "POST", headers: { ...headers, "x-token": token }, body });
      return new Uint8Array(await r.arrayBuffer());
    },
    emit() {},
    async listen() {
      return () => undefined;
    },
    decorated: true,
    async window() {
      return undefined;
    },
    async onDragDrop(handler) {
      window.__drop = handler;
      return () => undefined;
    },
  };
}

export function registerAppModeTests({ test, check, eq, needCommands, newPage, server }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-appmode-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  async function appPage(savePath = null) {
    const s = server();
    await post(s, "new", { format: "koala" });
    const opened = await newPage();
    await opened.page.addInitScript(installShell, { origin: s.origin, token: s.token, savePath });
    // The page itself is the server's; its calls go through the shell.
    await opened.page.goto(`${s.origin}/?debug`);
    await opened.page.waitForFunction(() => {
      const z = window.__zentaril;
      return z && z.mainStore.getState().pic && window.__drop;
    }, null, { timeout: 15000 });
    await opened.page.evaluate(() => window.__zentaril.mainStore.getState().set({ welcomed: true }));
    return opened;
  }

  test("app mode: an export of a character picture counts as recolored only the cells that can't show as painted, as the status bar does", async () => {
    needCommands("init", "state", "render", "open_file", "set_settings", "export", "export_targets");
    const source = join(scratch, "noise.png");
    execFileSync(PYTHON, [
      "-c",
      "import random, sys\nfrom PIL import Image\nrandom.seed(64)\nim = Image.new('RGB', (320, 200))\n" +
        "im.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(320 * 200)])\nim.save(sys.argv[1])",
      source,
    ]);
    const saved = join(scratch, "noise-export.png");
    const { page, context, errors } = await appPage(saved);
    const opened = await page.evaluate((path) => window.__zentaril.mainStore.getState().apply("open_file", { path, keep: false }), source);
    check(opened, "the noise picture opens");
    // A charset limit far below what the picture needs, kept (not reduced):
    // most cells hold characters that don't fit.
    await page.evaluate(() =>
      window.__zentaril.mainStore.getState().updateSettings((s) => {
        s.format = "hireschars";
        s.w = 0;
        s.h = 0;
        s.chars = { ...(s.chars ?? {}), limit: 16, reduce: false };
      }, "Format"),
    );
    await page.waitForFunction(() => {
      const st = window.__zentaril.mainStore.getState();
      return st.doc?.settings?.format === "hireschars" && st.pic?.report?.kind === "chars" && !st.busy && window.__zentaril.pendingSettingsLabels().length === 0;
    }, null, { timeout: 60000 });
    // Three colors painted into one cell (clashes allowed): a cell that can't
    // show as painted, which the export does recolor.
    const painted = await page.evaluate(() => {
      const st = window.__zentaril.mainStore.getState();
      const { w, h } = st.pic;
      const body = new Uint8Array(15);
      const view = new DataView(body.buffer);
      [2, 5, 7].forEach((c, i) => {
        view.setUint32(5 * i, i, true);
        body[5 * i + 4] = c;
      });
      return st.apply("paint", { label: "Paint", size: [w, h], refined: !!st.pic.refined }, body);
    });
    check(painted, "the clashing stroke lands");
    await page.waitForFunction(() => {
      const st = window.__zentaril.mainStore.getState();
      return (Number(st.pic?.report?.clashes) || 0) > 0 && !st.busy;
    }, null, { timeout: 30000 });
    const report = await page.evaluate(() => {
      const pic = window.__zentaril.mainStore.getState().pic;
      return { clashes: Number(pic.report.clashes) || 0, overflow: Number(pic.report.overflow) || 0, marked: pic.clash.length };
    });
    check(report.overflow > 0, `characters that don't fit the charset (${JSON.stringify(report)})`);
    const clashItem = (await page.textContent('.statusbar [data-item="clash"]')) ?? "";
    check(clashItem.includes(`${report.clashes} cell`) && clashItem.includes(`${report.overflow} cells don't fit the charset`), `the status bar's clash item (${clashItem})`);

    await page.keyboard.press("Control+e");
    await page.waitForSelector(".export-option");
    await page.click('.export-option:has(.ext:text-is(".png"))');
    await page.click(".modal-back .btn.primary");
    await page.waitForFunction((path) => (window.__zentaril.mainStore.getState().message?.text ?? "").startsWith("Exported " + path), saved, { timeout: 30000 });
    const said = await page.evaluate(() => window.__zentaril.mainStore.getState().message.text);
    const expected = "Exported " + saved + (report.clashes === 1 ? " (1 cell over its limit was recolored)" : ` (${report.clashes} cells over their limit were recolored)`);
    eq(said, expected, "the export's message beside the clash item");
    eq(errors, [], "page errors");
    await context.close();
  });

  const fire = (page, type, paths = []) => page.evaluate(([type, paths]) => window.__drop({ type, paths }), [type, paths]);
  const zone = (page) => page.$(".dropzone");

  test("app mode: a drop of several files opens the first and says so; no drop zone and no opening while a dialog is open", async () => {
    needCommands("init", "state", "render", "open_file");
    const pictures = ["one", "two", "three"].map((n, i) => join(scratch, `${n}.png`));
    execFileSync(PYTHON, [
      "-c",
      "import sys\nfrom PIL import Image\nfor i, p in enumerate(sys.argv[1:]):\n    Image.new('RGB', (64 + 16 * i, 48), (40 * i, 120, 200 - 40 * i)).save(p)",
      ...pictures,
    ]);
    const { page, context, errors } = await appPage();
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/call")) sent.push(r.headers()["x-cmd"]);
    });
    const sourceName = () => page.evaluate(() => window.__zentaril.mainStore.getState().doc?.source?.name ?? null);

    // The zone follows the drag over the window.
    await fire(page, "enter", pictures);
    await page.waitForSelector(".dropzone");
    await fire(page, "leave");
    await page.waitForSelector(".dropzone", { state: "detached" });

    // With a dialog open: no zone, and the drop opens nothing.
    await page.keyboard.press("F1");
    await page.waitForSelector(".modal-back");
    await fire(page, "enter", pictures);
    await fire(page, "over", pictures);
    eq(await zone(page), null, "no drop zone over a dialog");
    await fire(page, "drop", pictures);
    eq(await zone(page), null, "no drop zone after the drop");
    eq(sent.filter((c) => c === "open_file"), [], "the drop over a dialog opens nothing");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal-back", { state: "detached" });

    // Three files whose first is gone: its message, and the note after it.
    const gone = join(scratch, "gone.png");
    await fire(page, "drop", [gone, pictures[1], pictures[2]]);
    await page.waitForFunction(() => /files dropped/.test(window.__zentaril.mainStore.getState().message?.text ?? ""), null, { timeout: 15000 });
    const said = await page.evaluate(() => window.__zentaril.mainStore.getState().message);
    check(said.text.endsWith(" (The first of the 3 files dropped: one opens at a time.)"), `the note after the message (${said.text})`);
    check(said.text.length > " (The first of the 3 files dropped: one opens at a time.)".length, "the opening's own message comes first");
    eq(said.kind, "error", "the message keeps its kind");
    eq(await page.textContent(".statusbar .msg"), said.text, "the message line");
    eq(sent.filter((c) => c === "open_file").length, 1, "one file was tried");

    // Two pictures that open: the first is the one opened, and only it.
    const before = sent.filter((c) => c === "open_file").length;
    await fire(page, "drop", [pictures[0], pictures[1]]);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "one.png", null, { timeout: 15000 });
    eq(await sourceName(), "one.png", "the first file opened");
    eq(sent.filter((c) => c === "open_file").length - before, 1, "only the first was opened");
    const after = await page.evaluate(() => window.__zentaril.mainStore.getState().message?.text ?? "");
    check(after === "" || after.endsWith(" (The first of the 2 files dropped: one opens at a time.)"), `a message that stands carries the note (${after})`);
    eq(await zone(page), null, "the zone is gone after the drop");
    eq(errors, [], "page errors");
    await context.close();
  });
}
