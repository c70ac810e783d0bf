// Browser tests of what keeps the user's work: a back end that goes away
// and the recovery copy the next start offers, and the slips around keys,
// the Eraser and the busy dot.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer, fakeBackend, fakeState, CATALOGUE, KOALA, PALETTE } from "./harness.mjs";

// A 24-bit BMP file of w x h pixels in broad bands of colour, so that its
// conversion holds several colours.
function bmpFile(w, h) {
  const row = Math.ceil((w * 3) / 4) * 4;
  const out = Buffer.alloc(54 + row * h);
  out.write("BM", 0, "latin1");
  out.writeUInt32LE(out.length, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(w, 18);
  out.writeInt32LE(h, 22);
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const at = 54 + (h - 1 - y) * row + x * 3;
      out[at] = (x * 255) / w; // blue
      out[at + 1] = y < h / 2 ? 220 : 30; // green
      out[at + 2] = x < w / 2 ? 240 : 20; // red
    }
  return out;
}

// Drops the banded photo on the page and waits for its conversion.
async function openPhoto(page) {
  await dropFile(page, "photo.bmp", bmpFile(64, 40));
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "photo.bmp", null, { timeout: 20000 });
  await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 20000 });
}

// Drags the mouse over the canvas through picture pixels, as a hand would.
async function dragOver(page, points) {
  const box = await page.locator("canvas.picture").boundingBox();
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const at = ([x, y]) => [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
  await page.mouse.move(...at(points[0]));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 3 });
  await page.mouse.up();
}

async function dropFile(page, name, bytes) {
  await page.evaluate(({ name, b }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(b)], name));
    document.body.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, { name, b: [...bytes] });
}

export function registerLifecycleTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, buildDir }) {
  const store = (page) => page.evaluate(() => {
    const s = window.__zentaril.mainStore.getState();
    return { message: s.message, doc: s.doc, edited: [...s.pic.layer].filter((v) => v !== 255).length, busy: s.busy };
  });

  test("a back end that stops is said once, takes no stroke, and its next start restores the uploaded picture with its edits", async () => {
    needCommands("init", "state", "render", "paint");
    const home = mkdtempSync(join(tmpdir(), "zentaril-browser-lifecycle-"));
    let first = await startServer(buildDir, { home });
    let second = null;
    const { page, context, errors } = await newPage();
    try {
      await page.goto(first.address + "&debug");
      await waitForPicture(page);
      await openPhoto(page);
      await page.evaluate(() => {
        const t = window.__zentaril.toolsStore;
        t.getState().setTool("pencil");
        t.setState({ brush: 1, mirror: "none", cellMode: "allow", pencilMode: "draw", pencilPattern: false });
      });
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ primary: 1 }));
      await dragOver(page, [[10, 10], [14, 10]]);
      // The paint's answer counts the edit before the render after it shows
      // the stroke: the picture is read once it shows it.
      await page.waitForFunction(() => {
        const s = window.__zentaril.mainStore.getState();
        return s.doc?.edits > 0 && s.pic.layer.some((v) => v !== 255) && !s.busy;
      }, null, { timeout: 15000 });
      const painted = await store(page);
      // The page's 30 s autosave, a tick of its timer at once.
      await page.evaluate(() => window.__zentaril.autosaveTick());
      await first.stop();

      // The next stroke finds the back end gone: said plainly, and the stroke is not kept.
      await dragOver(page, [[30, 20], [34, 20]]);
      await page.waitForSelector(".backend-gone");
      const gone = await store(page);
      eq(gone.message?.text, "The back end has stopped.", "the message");
      check((await page.textContent(".backend-gone")).includes("Start zentaril-server again"), "the card says what to do");
      eq(gone.message.kind, "error", "the message's kind");
      eq(gone.edited, painted.edited, "the stroke that couldn't land is not shown as painted");
      check(!/Failed to fetch/.test(await page.textContent("body")), "no browser words");
      // More strokes and keys: nothing lands, nothing is said again.
      await dragOver(page, [[40, 30], [44, 30]]).catch(() => undefined);
      await page.keyboard.press("Control+z");
      await page.waitForTimeout(300);
      const after = await store(page);
      eq(after.message.at, gone.message.at, "the back end's going is said once");
      eq(after.edited, painted.edited, "a stroke over the card paints nothing");

      // The next start offers the copy, and Restore brings the picture back.
      second = await startServer(buildDir, { home });
      await page.goto(second.address + "&debug");
      await page.waitForSelector('.modal [data-answer="alt"]', { timeout: 20000 });
      eq(await page.textContent(".modal h3"), "Restore unsaved work?", "the offer");
      check((await page.textContent(".modal")).includes("a picture (photo.bmp)"), "the offer names the picture");
      await page.click('.modal [data-answer="alt"]');
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "photo.bmp", null, { timeout: 20000 });
      await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy && window.__zentaril.mainStore.getState().pic, null, { timeout: 20000 });
      const restored = await page.evaluate(() => {
        const s = window.__zentaril.mainStore.getState();
        return { source: s.doc.source, edits: s.doc.edits, dirty: s.doc.dirty, colours: s.pic.used.filter((n) => n > 0).length };
      });
      eq([restored.source.w, restored.source.h], [64, 40], "the restored source's size");
      eq(restored.edits, painted.doc.edits, "the hand edits come back");
      eq(restored.dirty, true, "the restored work is unsaved");
      check(restored.colours > 2, `the picture is the converted photo, not edits on black (${restored.colours} colours)`);
      eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], "page errors");
    } finally {
      await context.close();
      await first.stop().catch(() => undefined);
      if (second) await second.stop().catch(() => undefined);
      rmSync(home, { recursive: true, force: true });
    }
  });

  // The card's whole sentence once the back end has stopped, by how autosave
  // went before it did.
  const STOPPED = "Zentaril's back end has stopped (zentaril-server doesn't answer any more), so this page can't change or save the picture now. ";
  const GONE_CASES = [
    {
      what: "autosave wrote its copy",
      home: () => undefined,
      card: STOPPED + "Start zentaril-server again and open the address it prints: it offers to restore the work autosaved before it stopped.",
    },
    {
      what: "autosave couldn't write (a file stands where its folder goes)",
      home: (home) => {
        mkdirSync(join(home, "data", "Zentaril"), { recursive: true });
        writeFileSync(join(home, "data", "Zentaril", "recovery"), "");
      },
      card:
        STOPPED +
        "Nothing was autosaved either: autosave couldn't write its copy, as the page said when it failed. " +
        "Keep this page open to see the picture as it is, start zentaril-server again, open the address it prints in another tab, " +
        "and open the picture there again to redo the changes this page shows.",
    },
  ];

  test("a back end that stops under a slider is said once, whole, on the card, with what autosave kept, and the slider shows the picture's value", async () => {
    needCommands("init", "state", "render", "set_settings");
    for (const c of GONE_CASES) {
      const home = mkdtempSync(join(tmpdir(), "zentaril-browser-gone-"));
      c.home(home);
      const server = await startServer(buildDir, { home });
      const { page, context, errors } = await newPage();
      try {
        // The page's own 30 s autosave timer is run forward by hand.
        await page.clock.install();
        await page.goto(server.address + "&debug");
        await waitForPicture(page);
        await openPhoto(page);
        await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((x) => void (x.tone = { ...(x.tone ?? {}), contrast: 1.25 }), "Contrast"));
        await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.dirty === true, null, { timeout: 15000 });
        const autosaved = page.waitForResponse((r) => r.request().headers()["x-cmd"] === "autosave", { timeout: 15000 });
        await page.clock.fastForward(30000);
        await autosaved;
        if (c.card.includes("Nothing was autosaved")) {
          // The failure itself is told once, as before, and goes by itself.
          await page.waitForSelector(".toast.error", { timeout: 15000 });
          await page.clock.fastForward(6000);
          await page.waitForSelector(".toast", { state: "detached" });
        }
        await server.stop();

        // A drag of Brightness finds the back end gone.
        const range = page.locator('.slider input[type="range"][aria-label="Brightness"]');
        await range.scrollIntoViewIfNeeded();
        const box = await range.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2, { steps: 4 });
        await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 4 });
        await page.mouse.up();
        await page.waitForSelector(".backend-gone");
        await page.waitForTimeout(300);
        eq(await page.textContent(".backend-gone .empty-card p"), c.card, `${c.what}: the card's sentence`);
        eq(await page.textContent(".statusbar .msg"), "The back end has stopped.", `${c.what}: the message line's short form`);
        // The next autosave tick finds the back end gone too.
        await page.clock.fastForward(30000);
        await page.waitForTimeout(300);
        eq(await page.$(".toast"), null, `${c.what}: no toast repeats it`);
        const body = await page.textContent("body");
        eq(body.split("Zentaril's back end has stopped").length - 1, 1, `${c.what}: the sentence shows once`);
        eq(
          [await range.inputValue(), await page.inputValue('.slider input[aria-label="Brightness value"]')],
          ["0", "0.00"],
          `${c.what}: the Brightness slider and its field show the picture's value`,
        );
        eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.tone.brightness ?? 0), 0, `${c.what}: the settings shown`);
        // No other setting can be chosen either: none would land.
        const format = page.locator(".side select").first();
        check(await format.isDisabled(), `${c.what}: the side panels' controls are off`);
        // A click on the picture adds nothing.
        const canvas = await page.locator(".canvas-area").boundingBox();
        await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
        await page.waitForTimeout(200);
        eq(await page.$(".toast"), null, `${c.what}: no toast after a click on the picture`);
        eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], `${c.what}: page errors`);
      } finally {
        await context.close();
        await server.stop().catch(() => undefined);
        rmSync(home, { recursive: true, force: true });
      }
    }
  });

  // What still acts once the back end has stopped: the menus' titles, the
  // views of the picture the page holds, the zoom, the notes, the checks
  // card's marks, the preview panel's looks and the side panels' folding.
  // Everything else on the page must be off and look it.
  const WORKS_WITHOUT_BACKEND = [
    ".menubar .menu > button",
    '.viewtabs button[title^="The converted picture"]',
    '.viewtabs button[title^="The source picture"]',
    ".zoom-select",
    ".notes-btn",
    ".views-hud .fold",
    ".views-hud .close",
    '.views-hud label[title^="Mark 2-pixel specks"] input',
    ".views-hud .seg button",
    '.views-hud input[title="The source\'s opacity"]',
    '.preview-panel button[title="Close (F3)"]',
    ".preview-panel .preview-size",
    '.preview-panel .seg button:not([title^="On the TV set"])',
    ".preview-panel .preview-opts",
    // Folding a panel and closing the preset form ask nothing of it either.
    ".side .panel-toggle",
    '.preset-form button[title="Close the form, saving nothing"]',
  ];
  // The menu rows of the same kind: showing, zooming, copying the picture
  // out, and the page's own help.
  const MENU_ROWS_WITHOUT_BACKEND = new Set([
    "viewResult", "viewSource", "preview", "sidePanels", "zoomIn", "zoomOut", "zoomFit", "zoom100", "grid", "cells",
    "sketchShow", "sketchOver", "sketchUnder", "lumaView", "lumaLevels", "strays", "jaggies", "markEdits", "trace",
    "selectAll", "copy", "help", "shortcuts", "about",
  ]);

  // Every control shown that is neither off (disabled, or marked so) nor
  // looking off (drawn at most at 60 % opacity, its own and its boxes'), the
  // allowed ones that are off, and the names of all that were looked at.
  const liveControls = (page, allowed) => page.evaluate((allowed) => {
    const out = [];
    const seen = [];
    const allowedOff = [];
    for (const el of document.querySelectorAll("button, select, input, textarea, [role=button], [role=menuitem]")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const name = (el.getAttribute("aria-label") || el.title || el.textContent || el.getAttribute("placeholder") || "").trim();
      seen.push(name);
      // A control with a tooltip is named by it; its own words count too.
      const text = (el.textContent || "").trim();
      if (text && text !== name) seen.push(text);
      if (allowed.some((sel) => el.matches(sel))) {
        if (el.matches(":disabled")) allowedOff.push(name.slice(0, 60));
        continue;
      }
      let opacity = 1;
      for (let at = el; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
      const off = el.matches(":disabled") || el.getAttribute("aria-disabled") === "true";
      if (!off || opacity > 0.6) out.push(`${el.tagName.toLowerCase()} "${name.slice(0, 60)}"${off ? ` looks live (opacity ${opacity.toFixed(2)})` : " is live"}`);
    }
    return { live: out, seen, allowedOff };
  }, allowed);

  test("a back end that stops turns off every control that can't act, and Export says why at once instead of opening a dialog that waits", async () => {
    needCommands("init", "state", "render", "set_settings");
    const server = await startServer(buildDir);
    const { page, context, errors } = await newPage({ viewport: { width: 1440, height: 900 } });
    try {
      await page.goto(server.address + "&debug");
      await waitForPicture(page);
      await openPhoto(page);
      // The page refines a converted picture by itself a moment after it
      // shows it: once that refinement is shown, the page asks the back end
      // nothing until the user acts, so the Export click below is what finds
      // the stop, however long the steps before it take.
      await page.waitForFunction(() => {
        const s = window.__zentaril.mainStore.getState();
        return s.pic?.refined === true && !s.busy;
      }, null, { timeout: 20000 });
      // The Pencil's options in the bar, the checks card and the preview panel over the picture.
      await page.evaluate(() => {
        const z = window.__zentaril;
        z.toolsStore.getState().setTool("pencil");
        z.viewsStore.getState().set({ strays: true, jaggies: true, trace: true });
        z.preview.usePreview.getState().set({ open: true });
      });
      await page.waitForSelector(".preview-panel .preview-controls");
      await page.waitForSelector(".views-hud .close");
      // The preset form stands open, and so does the Export dialog with its list.
      await page.click('.side .linkish:text-is("Save…")');
      await page.waitForSelector(".preset-form");
      await page.click('.menu > button:text-is("File")');
      await page.click('.menu-item[data-id="exportFile"]');
      await page.waitForSelector(".modal.export .export-option", { timeout: 15000 });
      await server.stop();

      // Export in the open dialog finds the back end gone: said there at once,
      // and the button can't be pressed again.
      check(!(await page.isDisabled(".modal.export .btn.primary")), "Export… is on until a call finds the stop");
      await page.click(".modal.export .btn.primary");
      await page.waitForSelector(".backend-gone", { timeout: 5000 });
      eq(await page.textContent(".modal.export .error-text"), "The back end has stopped.", "the dialog's error");
      check(await page.isDisabled('.modal.export button:text-is("Export…")'), "Export… is off once the back end has stopped");
      check(!(await page.textContent(".modal.export")).includes("Finding"), "the dialog waits for nothing");
      await page.click('.modal.export button:text-is("Cancel")');
      await page.waitForSelector(".modal.export", { state: "detached" });
      const said = await page.evaluate(() => window.__zentaril.mainStore.getState().message);

      // Export no longer opens, by menu or by key; its row says why.
      await page.click('.menu > button:text-is("File")');
      const row = page.locator('.menu-item[data-id="exportFile"]');
      eq(await row.getAttribute("aria-disabled"), "true", "File ▸ Export is off");
      eq(await row.getAttribute("title"), "The back end has stopped.", "File ▸ Export says why");
      await row.click({ force: true });
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+e");
      await page.waitForTimeout(300);
      eq(await page.$(".modal"), null, "no dialog opens");
      eq((await page.evaluate(() => window.__zentaril.mainStore.getState().message)).at, said.at, "the message line is not said again");
      // A file carried over the page is not invited to open either.
      const carry = (type) => page.evaluate((type) => {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(4)], "other.png"));
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, type);
      await carry("dragenter");
      await page.waitForTimeout(100);
      eq(await page.$(".dropzone"), null, "no drop zone offers to open it");
      await carry("dragleave");

      // Every control that can't act is off and looks it: the side panels'
      // (with the open preset form), the option bar's, the toolbar's.
      check(await page.$(".preset-form"), "the preset form is still shown");
      const controls = await liveControls(page, WORKS_WITHOUT_BACKEND);
      for (const name of ["Preset name", "Save preset", "Format", "Brightness", "Pencil", "Paint with the brush", "Paints", "Primary color", "Close (F3)", "Turn off the stray-pixel marks"])
        check(controls.seen.includes(name), `${name} is among the controls looked at: ${JSON.stringify(controls.seen)}`);
      eq(controls.live, [], "controls that look as if they could act");
      eq(controls.allowedOff, [], "controls that still act without the back end, turned off");
      // In the menus only the rows that show or copy the picture act.
      const menuNames = await page.$$eval(".menubar .menu > button", (els) => els.map((e) => e.textContent.trim()));
      const liveRows = [];
      for (const name of menuNames) {
        await page.click(`.menu > button:text-is("${name}")`);
        await page.waitForSelector(".menu.open .menu-pop");
        liveRows.push(...(await page.$$eval(".menu.open .menu-item", (els) =>
          els.filter((e) => e.getAttribute("aria-disabled") !== "true").map((e) => e.dataset.id ?? `${e.textContent.trim()} ▸`))));
        await page.keyboard.press("Escape");
      }
      eq(
        liveRows.filter((id) => !MENU_ROWS_WITHOUT_BACKEND.has(id) && !/^(Zoom|Sketch layer|Checks)\b/.test(id)),
        [],
        "menu rows that act though they need the back end",
      );
      eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], "page errors");
    } finally {
      await context.close();
      await server.stop().catch(() => undefined);
    }
  });

  // A page whose back end is killed once `before` has readied it, and which
  // learns of it through the page's own autosave tick (the settings change
  // gives that tick something to save). Runs `after` on the stopped page.
  // A page of its own server, with the banded photo open, for `run`; the
  // page and the server go afterwards, whatever `run` did to them.
  async function withPhotoPage(run) {
    const server = await startServer(buildDir);
    const { page, context, errors } = await newPage();
    try {
      await page.goto(server.address + "&debug");
      await waitForPicture(page);
      await openPhoto(page);
      await run({ server, page, errors });
    } finally {
      await context.close();
      await server.stop().catch(() => undefined);
    }
  }

  async function withStoppedPage({ before, after }) {
    await withPhotoPage(async ({ server, page, errors }) => {
      await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((x) => void (x.tone = { ...(x.tone ?? {}), contrast: 1.25 }), "Contrast"));
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.dirty === true && !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
      await before(page);
      await server.kill();
      await page.evaluate(() => window.__zentaril.autosaveTick());
      await page.waitForSelector(".backend-gone", { timeout: 5000 });
      await after(page);
      eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], "page errors");
    });
  }

  // A Pencil stroke in white along the photo's middle cell row, whose cells
  // hold three colours and the background each and no white: Recolor cells
  // (the Pencil's own mode) recolours some of their pixels.
  const whiteStroke = async (page, from, to) => {
    await page.evaluate(() => {
      const t = window.__zentaril.toolsStore;
      t.getState().setTool("pencil");
      t.setState({ brush: 1, mirror: "none", cellMode: "recolor", pencilMode: "draw", pencilPattern: false });
      window.__zentaril.mainStore.getState().set({ primary: 1 });
    });
    await dragOver(page, [[from, 100], [to, 100]]);
  };
  const toastText = (page) => page.evaluate(() => document.querySelector(".toast .text")?.textContent ?? null);

  test("a stroke the stopped back end never took announces nothing, and a toast shown before the stop goes once it is found", async () => {
    needCommands("init", "state", "render", "paint");
    const CASES = [
      { what: "the next stroke finds the stop", find: (page) => whiteStroke(page, 90, 134) },
      { what: "autosave finds the stop", find: (page) => page.evaluate(() => window.__zentaril.autosaveTick()) },
    ];
    for (const c of CASES)
      await withPhotoPage(async ({ server, page, errors }) => {
        // Before the stop the stroke lands and says what it recoloured.
        await whiteStroke(page, 22, 66);
        await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.edits > 0, null, { timeout: 15000 });
        await page.waitForSelector(".toast", { timeout: 5000 });
        check(/recolored so/.test(await toastText(page)), `${c.what}: the first stroke recolours cells (${await toastText(page)})`);
        const painted = await store(page);

        await server.kill();
        await c.find(page);
        await page.waitForSelector(".backend-gone", { timeout: 5000 });
        await page.waitForTimeout(600);
        eq(await toastText(page), null, `${c.what}: the toast over the stop card`);
        eq((await store(page)).edited, painted.edited, `${c.what}: the stroke that couldn't land is not shown`);
        eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], `${c.what}: page errors`);
      });
  });

  test("a dialog, a pop-over or the preset form open as the back end stops can still be closed, and nothing in it acts", async () => {
    needCommands("init", "state", "render", "set_settings");
    const said = (page) => page.textContent(".statusbar .msg");
    const CASES = [
      {
        what: "New picture",
        before: async (page) => {
          await page.evaluate(() => window.dispatchEvent(new Event("zentaril-new")));
          await page.waitForSelector(".new-dialog .format-option");
        },
        after: async (page) => {
          check(await page.isDisabled('.new-dialog .format-option[data-format="hires"]'), "New picture: a format is off");
          await page.click('.new-dialog .format-option[data-format="hires"]', { force: true });
          await page.waitForTimeout(300);
          eq(!!(await page.$(".modal.question")), false, "New picture: a save-changes question");
          eq(await said(page), "The back end has stopped.", "New picture: the message line");
          await page.click('.new-dialog button:text-is("Cancel")');
          await page.waitForSelector(".new-dialog", { state: "detached" });
          eq(await said(page), "The back end has stopped.", "New picture: the message line after Cancel");
        },
      },
      {
        what: "Export",
        before: async (page) => {
          await page.evaluate(() => window.dispatchEvent(new Event("zentaril-export")));
          await page.waitForSelector(".modal.export .export-option", { timeout: 15000 });
        },
        after: async (page) => {
          const why = await page.evaluate(() => document.querySelector(".modal.export .error-text")?.textContent ?? null);
          eq(why, "The back end has stopped.", "Export: the dialog says why");
          check(await page.isDisabled('.modal.export button:text-is("Export…")'), "Export: Export… is off");
          await page.click('.modal.export button:text-is("Cancel")');
          await page.waitForSelector(".modal.export", { state: "detached" });
        },
      },
      {
        what: "the primary colour's pop-over",
        before: async (page) => {
          await page.click(".chip.primary");
          await page.waitForSelector(".chip-colors .swatch");
        },
        after: async (page) => {
          const primary = () => page.evaluate(() => window.__zentaril.mainStore.getState().primary);
          const was = await primary();
          const other = page.locator(".chip-colors .swatch").nth(was === 5 ? 6 : 5);
          check(await other.isDisabled(), "the pop-over: a swatch is off");
          await other.click({ force: true });
          eq(await primary(), was, "the pop-over: the primary colour after a click on a swatch");
          await page.keyboard.press("Escape");
          await page.waitForSelector(".chip-colors", { state: "detached" });
        },
      },
      {
        what: "Preferences",
        before: async (page) => {
          await page.evaluate(() => window.dispatchEvent(new Event("zentaril-prefs")));
          await page.fill(".modal.prefs .ultimate-host", "192.0.2.64");
        },
        after: async (page) => {
          check(await page.isDisabled('.modal.prefs button:text-is("Test")'), "Preferences: Test, which asks the back end, is off");
          await page.click('.modal.prefs button:text-is("Cancel")');
          await page.waitForSelector(".modal.prefs", { state: "detached" });
        },
      },
      ...["Cancel", "Escape"].map((how) => ({
        what: `the preset form, closed by ${how}`,
        before: async (page) => {
          await page.click('.side .linkish:text-is("Save…")');
          await page.waitForSelector(".preset-form");
          await page.fill('.preset-form input[aria-label="Preset name"]', "Covers");
        },
        after: async (page) => {
          check(await page.isDisabled('.preset-form button:text-is("Save preset")'), `${how}: Save preset is off`);
          if (how === "Cancel") await page.click('.preset-form button:text-is("Cancel")', { timeout: 2000 });
          else await page.keyboard.press("Escape");
          await page.waitForSelector(".preset-form", { state: "detached", timeout: 2000 });
        },
      })),
    ];
    for (const c of CASES) await withStoppedPage(c);
  });

  test("the welcome card gives way to the stop card: it is not shown and its buttons can't be reached behind it", async () => {
    needCommands("init", "state", "render");
    const server = await startServer(buildDir);
    const { page, context, errors } = await newPage();
    try {
      await page.goto(server.address + "&debug");
      await waitForPicture(page, true);
      await page.waitForSelector(".empty-state .empty-card h2:text-is('Welcome to Zentaril')");
      await server.kill();
      // New blank picture… in the welcome card finds the stop.
      await page.click('.empty-card button:text-is("New blank picture…")');
      await page.click('.new-dialog .format-option[data-format="hires"]');
      await page.waitForSelector(".backend-gone", { timeout: 5000 });
      eq(await page.$$eval(".empty-card h2", (els) => els.map((e) => e.textContent)), ["The back end has stopped"], "the cards shown");
      const reached = [];
      for (let k = 0; k < 40; k++) {
        await page.keyboard.press("Tab");
        reached.push(await page.evaluate(() => (document.activeElement?.closest(".empty-state") ? document.activeElement.textContent.trim() : null)));
      }
      eq(reached.filter((t) => t !== null), [], "controls reached by Tab on the cards over the canvas");
      eq(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION_REFUSED/.test(e)), [], "page errors");
    } finally {
      await context.close();
      await server.stop().catch(() => undefined);
    }
  });

  test("a paste after the back end stops makes no floating piece, from the page's clip or a picture", async () => {
    needCommands("init", "state", "render", "set_settings");
    const picture = [...bmpFile(8, 8)];
    const CASES = [
      { what: "the page's clip (Ctrl+V)", paste: (page) => page.keyboard.press("Control+v") },
      {
        what: "a picture",
        paste: (page) => page.evaluate((b) => {
          const dt = new DataTransfer();
          dt.items.add(new File([new Uint8Array(b)], "clip.bmp", { type: "image/bmp" }));
          document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
        }, picture),
      },
    ];
    const floating = (page) => page.evaluate(() => !!window.__zentaril.toolsStore.getState().sel.float);
    for (const c of CASES)
      await withStoppedPage({
        before: async (page) => {
          // The whole picture copied: the page's own clip.
          await page.keyboard.press("Control+a");
          await page.keyboard.press("Control+c");
          await page.waitForFunction(() => !!window.__zentaril.toolsStore.getState().clip);
          await page.keyboard.press("Escape");
        },
        after: async (page) => {
          const tool = () => page.evaluate(() => window.__zentaril.toolsStore.getState().tool);
          const before = await tool();
          await c.paste(page);
          await page.waitForTimeout(500);
          eq(await floating(page), false, `${c.what}: a floating piece`);
          eq(await tool(), before, `${c.what}: the tool in hand`);
        },
      });
  });

  // Every control that is off, with what it is drawn at: its own opacity and
  // its boxes', multiplied.
  const offControls = (page) => page.$$eval("button, select, input, textarea", (els) =>
    els
      .filter((el) => el.matches(":disabled") && el.getBoundingClientRect().width > 0)
      .map((el) => {
        let opacity = 1;
        for (let at = el; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
        return { name: (el.getAttribute("aria-label") || el.title || el.textContent || "").trim().slice(0, 40), opacity: Math.round(opacity * 1000) / 1000 };
      }));

  test("an off control is drawn at half opacity once, a slider too, whether its own state or the stopped back end turned it off", async () => {
    needCommands("init", "state", "render", "set_settings");
    // The photo has the frame's own shape: the offsets have no room to move.
    await withStoppedPage({
      before: async (page) => {
        await page.locator('.slider input[type="range"][aria-label="Offset X"]').scrollIntoViewIfNeeded();
        check(await page.isDisabled('.slider input[type="range"][aria-label="Offset X"]'), "Offset X is off before the stop");
        const off = await offControls(page);
        check(off.some((c) => c.name === "Offset X"), `Offset X among the off controls: ${JSON.stringify(off)}`);
        eq(off.filter((c) => c.opacity !== 0.5), [], "off controls drawn other than at half opacity, before the stop");
      },
      after: async (page) => {
        const off = await offControls(page);
        for (const name of ["Offset X", "Brightness", "Format"]) check(off.some((c) => c.name === name), `${name} among the off controls`);
        eq(off.filter((c) => c.opacity !== 0.5), [], "off controls drawn other than at half opacity, after the stop");
      },
    });
  });

  test("an Export dialog whose list is refused shows why, and not that the list is on its way (fake back end)", async () => {
    const { page, context, errors } = await newPage();
    const handlers = fullCellHandlers([]);
    handlers.export_targets = () => {
      throw new Error("The picture can't be converted: its source is gone.");
    };
    await fakeBackend(page, handlers);
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.keyboard.press("Control+e");
    await page.waitForSelector(".modal.export .error-text");
    eq(await page.textContent(".modal.export .error-text"), "The picture can't be converted: its source is gone.", "the refusal");
    eq(await page.$$eval(".modal.export .hint", (els) => els.map((e) => e.textContent)), [], "the dialog's notes");
    await page.click('.modal.export button:text-is("Cancel")');
    await page.waitForSelector(".modal.export", { state: "detached" });
    eq(errors, [], "page errors");
    await context.close();
  });

  // A multicolor picture whose cell (0, 0) shows colours 1, 2, 3 and 4 from
  // the conversion, with every 4 painted over by hand as 6: with the
  // background free and four colours more, the cell is full.
  function fullCellHandlers(sent) {
    const w = 160;
    const h = 200;
    const n = w * h;
    const bytes = Buffer.alloc(3 * n, 255);
    for (let i = 0; i < n; i++) {
      const x = i % w;
      const y = Math.floor(i / w);
      const base = x < 4 && y < 8 ? x + 1 : 0;
      bytes[n + i] = base;
      const edit = base === 4 ? 6 : 255;
      bytes[2 * n + i] = edit;
      bytes[i] = edit === 255 ? base : edit;
    }
    const json = {
      w, h, px: [2, 1], clash: [], usage: null, report: null, bg: 0, crop: [0, 0, w, h], src_size: [w, h],
      palette: PALETTE, used: new Array(16).fill(0), ms: 3, refined: true, edges: null, has_sketch: false,
    };
    return {
      init: () => CATALOGUE,
      state: () => fakeState(KOALA, { edits: 8 }),
      render: () => ({ json, bytes }),
      paint: (args, body) => {
        const changes = [];
        for (let at = 0; at + 5 <= body.length; at += 5) changes.push([body.readUInt32LE(at), body[at + 4]]);
        sent.push(changes);
        return fakeState(KOALA, { edits: 8, dirty: true });
      },
    };
  }

  test("the Eraser in recolor mode keeps the cell within its colours, as the other tools do (fake back end)", async () => {
    const { page, context, errors } = await newPage();
    const sent = [];
    await fakeBackend(page, fullCellHandlers(sent));
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(() => {
      const t = window.__zentaril.toolsStore;
      t.getState().setTool("eraser");
      t.setState({ brush: 1, soft: false, mirror: "none", cellMode: "recolor" });
    });
    // Erasing (3, 0) brings its 4 back beside the 6s: five colours in a cell of four.
    await dragOver(page, [[3, 0]]);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.dirty === true, null, { timeout: 10000 });
    eq(sent.length, 1, "one paint command");
    // The cell as the back end would have it: each pixel's change (255 =
    // the conversion's colour), else what it showed.
    const changes = new Map(sent[0]);
    const colours = new Set();
    for (let y = 0; y < 8; y++)
      for (let x = 0; x < 4; x++) {
        const c = changes.get(y * 160 + x);
        colours.add(c === undefined ? (x === 3 ? 6 : x + 1) : c === 255 ? x + 1 : c);
      }
    check(changes.has(3), `the erased pixel is among the changes: ${JSON.stringify(sent[0])}`);
    check(colours.size <= 4, `the cell's colours after the erase: ${JSON.stringify([...colours])}`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the first key after Escape closes a menu does what it does (fake back end)", async () => {
    const { page, context, errors } = await newPage();
    await fakeBackend(page, fullCellHandlers([]));
    await page.goto(pageAddress());
    await waitForPicture(page);
    const tool = () => page.evaluate(() => window.__zentaril.toolsStore.getState().tool);
    eq(await tool(), "pencil", "the tool at start");
    await page.click('.menu > button:text-is("Edit")');
    await page.waitForSelector(".menu.open");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".menu.open", { state: "detached" });
    await page.keyboard.press("e");
    eq(await tool(), "eraser", "E right after Escape takes the Eraser");
    // From the keyboard too: Alt+E, Escape, then a tool key.
    await page.keyboard.press("Alt+e");
    await page.waitForSelector(".menu.open");
    await page.keyboard.press("Escape");
    await page.keyboard.press("b");
    eq(await tool(), "pencil", "B right after Escape takes the Pencil");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the busy dot shows while a picture opens, not only while it renders (fake back end)", async () => {
    const { page, context, errors } = await newPage();
    let release;
    const opened = new Promise((r) => (release = r));
    const handlers = fullCellHandlers([]);
    handlers.open_file_bytes = async () => {
      await opened;
      return fakeState({ ...KOALA }, { source: { name: "big.png", w: 4000, h: 3000, path: null, alpha: false } });
    };
    await fakeBackend(page, handlers);
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.waitForSelector(".busy-dot:not(.on)");
    await page.evaluate(() => void window.__zentaril.mainStore.getState().apply("open_file_bytes", { name: "big.png" }, new Uint8Array(8)));
    const dot = await page.waitForSelector(".busy-dot.on", { timeout: 5000 });
    eq(await dot.getAttribute("title"), "Converting…", "the dot's title");
    release();
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source?.name === "big.png");
    await page.waitForSelector(".busy-dot:not(.on)", { timeout: 10000 });
    eq(errors, [], "page errors");
    await context.close();
  });

  test("every Pencil option is whole in the bar or in its More pop-over, at 960 x 600 and 1440 x 900 (fake back end)", async () => {
    for (const viewport of [{ width: 960, height: 600 }, { width: 1440, height: 900 }]) {
      const { page, context, errors } = await newPage({ viewport });
      await fakeBackend(page, fullCellHandlers([]));
      await page.goto(pageAddress());
      await waitForPicture(page);
      await page.evaluate(() => window.__zentaril.toolsStore.getState().setTool("pencil"));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const bar = await page.evaluate(() => {
        const row = document.querySelector(".optionsbar .tool-opts");
        const edge = row.getBoundingClientRect().right;
        const cut = [];
        const labels = [];
        for (const el of row.querySelectorAll("button, select, input, label")) {
          const r = el.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.right > edge + 1 || el.scrollWidth > el.clientWidth + 1) cut.push(el.textContent || el.title);
          else labels.push((el.textContent || "").trim());
        }
        return { cut, labels };
      });
      eq(bar.cut, [], `options cut at ${viewport.width} px`);
      let labels = bar.labels;
      if (await page.$(".more-btn")) {
        await page.click(".more-btn");
        await page.waitForSelector(".more-opts");
        labels = labels.concat(await page.$$eval(".more-opts button, .more-opts label", (els) =>
          els.filter((e) => e.getBoundingClientRect().width > 0).map((e) => (e.textContent || "").trim())));
        // A group's label keeps its space from its controls in the pop-over, as in the bar.
        const tight = await page.$$eval(".more-opts > .opt-group", (groups) => {
          const out = [];
          for (const g of groups) {
            const text = [...g.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
            const control = g.firstElementChild;
            if (!text || !control || g.getBoundingClientRect().width === 0) continue;
            const range = document.createRange();
            range.selectNodeContents(text);
            const gap = control.getBoundingClientRect().left - range.getBoundingClientRect().right;
            if (gap < 4) out.push(`${text.textContent.trim()} (${gap.toFixed(1)} px)`);
          }
          return out;
        });
        eq(tight, [], `labels that touch their controls in the More pop-over at ${viewport.width} px`);
      }
      for (const want of ["Draw", "Shade", "Spray", "Square", "Round"]) check(labels.includes(want), `${want} can be reached at ${viewport.width} px: ${JSON.stringify(labels)}`);
      eq(errors, [], "page errors");
      await context.close();
    }
  });
}
