// Browser tests of the CRT view and its panels, the Preferences dialog, the
// Presets panel and the preview's own window, against real back ends.

import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { focusAsShown, post, startServer } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const FAKE_VICE = new URL("../../../tests/run/fake_vice.py", import.meta.url).pathname;
const INFO = /^PAL 6569 · 288 lines · 50\.12 Hz · signal \d+\.\d ms · light 74%$/;

// A stand-in for a C64 Ultimate's HTTP interface on loopback: it answers
// /v1/info and the Turbo Control item, or refuses with the status given.
async function fakeUltimate(turbo, status = 200) {
  const asked = [];
  const srv = createServer((req, res) => {
    asked.push(req.url);
    if (status !== 200) {
      res.writeHead(status, { "content-type": "application/json" });
      res.end('{"errors":["password"]}');
      return;
    }
    res.writeHead(200, { "content-type": "application/json" });
    if (req.url === "/v1/info") res.end(JSON.stringify({ product: "Ultimate 64", firmware_version: "3.11", errors: [] }));
    else res.end(JSON.stringify({ "U64 Specific Settings": { "Turbo Control": { current: turbo, values: [] } }, errors: [] }));
  });
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  return { host: `127.0.0.1:${srv.address().port}`, asked, close: () => new Promise((r) => srv.close(r)) };
}

export function registerCrtTests({ test, check, eq, newPage, pageAddress, waitForPicture, server, buildDir }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-crt-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  async function freshPage(opts = {}) {
    await post(opts.server ?? server(), "new", { format: "koala" });
    const opened = await newPage(opts);
    const address = opts.server ? opts.server.address + "&debug" : pageAddress();
    if (opts.init) await opened.page.addInitScript(opts.init);
    await opened.page.goto(address);
    await waitForPicture(opened.page);
    return opened;
  }

  // The commands the page sent, by name.
  function countCalls(page) {
    const calls = {};
    page.on("request", (r) => {
      const c = r.headers()["x-cmd"];
      if (c) calls[c] = (calls[c] ?? 0) + 1;
    });
    return calls;
  }

  const infoText = (page) => page.locator(".crt-info").textContent();
  const crt = (page, patch) => page.evaluate((p) => window.__zentaril.crt.crtStore.getState().update(p), patch);

  test("CRT view: WebGL2 draws the tube, the info line shows the defaults' figures, and only signal settings refetch", async () => {
    const { page, context, errors } = await freshPage();
    try {
      const calls = countCalls(page);
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "crt" }));
      await page.waitForFunction(() => /light/.test(document.querySelector(".crt-info")?.textContent ?? ""), null, { timeout: 20000 });
      const info = await infoText(page);
      check(INFO.test(info), `the info line: ${info}`);
      eq(calls.crt_signal, 1, "one signal for the view");

      // The tube is drawn: the light blue border and the blank picture's
      // black both come through the mask and beams.
      const shot = decodePng(await page.locator("canvas.crt").screenshot());
      const at = (x, y) => Array.from(shot.rgba.slice((y * shot.w + x) * 4, (y * shot.w + x) * 4 + 3));
      const mid = at(shot.w >> 1, shot.h >> 1);
      const edge = at(Math.round(shot.w / 2), Math.round(shot.h * 0.05));
      check(mid[0] + mid[1] + mid[2] < 60, `the picture's middle is dark: ${mid}`);
      check(edge[2] > edge[0] + 20 && edge[2] > 60, `the border is blue: ${edge}`);

      // Tube settings only redraw; the border refetches once, however
      // quickly it changes.
      await crt(page, { mask: "none", beam: 0.55 });
      await page.waitForFunction(() => /light 95%$/.test(document.querySelector(".crt-info").textContent));
      eq(calls.crt_signal, 1, "the mask makes no new signal");
      await page.evaluate(() => {
        const st = window.__zentaril.crt.crtStore.getState();
        for (const b of [1, 2, 3]) st.update({ border: b });
      });
      await page.waitForTimeout(400);
      eq(calls.crt_signal, 2, "three border changes at once make one signal");

      // NTSC: a new screen, and the 6567R8's two frames on composite.
      await crt(page, { vic: "6567r8" });
      await page.waitForFunction(() => /^NTSC 6567R8 · 242 lines · 59\.83 Hz/.test(document.querySelector(".crt-info").textContent));
      const frames = await page.evaluate(() => window.__zentaril.crtView.renderer.signal.frames);
      eq(frames, 2, "the 6567R8 on composite gives two frames");
      // The crawl draws only when the frame parity changes: at most the
      // frame rate, and fewer when a draw takes longer than a frame (the
      // software renderer here).
      // Counted over a second at least, and on a loaded machine until the
      // second draw has come, so that a slow renderer is not taken for one
      // that stopped.
      const start = await page.evaluate(() => ({ draws: window.__zentaril.crt.crtStats.draws, at: performance.now() }));
      await page.waitForTimeout(1000);
      await page.waitForFunction((d0) => window.__zentaril.crt.crtStats.draws - d0 >= 2, start.draws, { timeout: 20000 }).catch(() => {});
      const drawn = await page.evaluate((s0) => ({ n: window.__zentaril.crt.crtStats.draws - s0.draws, s: (performance.now() - s0.at) / 1000, ms: window.__zentaril.crt.crtStats.drawMs }), start);
      check(drawn.n >= 2 && drawn.n <= 62 * drawn.s + 2, `the crawl draws again as the frames alternate: ${drawn.n} draws in ${drawn.s.toFixed(2)} s, ${drawn.ms.toFixed(1)} ms each`);
      await crt(page, { crawl: "still" });
      const still0 = await page.evaluate(() => window.__zentaril.crt.crtStats.draws);
      await page.waitForTimeout(200);
      eq(await page.evaluate(() => window.__zentaril.crt.crtStats.draws), still0, "a still crawl doesn't draw again");
      // The back end's refusal shows in the card; a good answer clears it.
      await crt(page, { vic: "6510" });
      await page.waitForSelector(".crt-view .empty-card");
      const card = await page.locator(".crt-view .empty-card").textContent();
      check(/CRT view/.test(card) && /vic/.test(card), `the card: ${card}`);
      await crt(page, { vic: "6569", crawl: "animated", mask: "slot", border: 14 });
      await page.waitForFunction(() => !document.querySelector(".crt-view .empty-card") && /^PAL 6569/.test(document.querySelector(".crt-info")?.textContent ?? ""));
      eq(errors, [], "page errors");
    } finally {
      await page.evaluate(() => window.__zentaril.crt.crtStore.getState().reset());
      await context.close();
    }
  });

  test("CRT view: without WebGL2 the card says what it needs", async () => {
    const init = () => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === "webgl2" ? null : real.call(this, kind, ...rest);
      };
    };
    const { page, context } = await freshPage({ init });
    try {
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "crt" }));
      await page.waitForSelector(".crt-view .empty-card");
      eq(await page.locator(".crt-view .empty-card").textContent(), "CRT viewThe CRT view needs WebGL2: WebGL2 is not available", "the card");
    } finally {
      await context.close();
    }
  });

  test("CRT panels: the set follows the values, rows show by chip and cable, Reset restores all", async () => {
    const { page, context } = await freshPage();
    try {
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "crt" }));
      await page.waitForSelector('[data-panel="Screen"]');
      const titles = await page.locator(".side .panel").evaluateAll((ps) => ps.slice(0, 3).map((p) => p.dataset.panel));
      eq(titles, ["Screen", "Signal", "Tube"], "the first three panels");
      await page.selectOption('select[aria-label="Set"]', "monitor");
      eq(await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.crt"))), { connection: "yc", decoder: "notch", mask: "slot", maskStrength: 0.3, maskPitch: 1.6 }, "the stored set");
      await page.locator('[data-panel="Tube"] .panel-toggle').click();
      await page.locator('[data-panel="Signal"] .panel-toggle').click();
      const pitch = page.locator('[data-panel="Tube"] .slider', { hasText: "Mask pitch" }).locator('input[type="range"]');
      await pitch.focus();
      await page.keyboard.press("ArrowRight");
      eq(await page.locator('select[aria-label="Set"]').inputValue(), "custom", "moving the pitch makes the set custom");
      await page.selectOption('select[aria-label="C64"]', "6567r56a");
      await page.selectOption('select[aria-label="Cable"]', "composite");
      const shown = async () => ({
        crawl: await page.locator(".row", { hasText: "Dot crawl" }).count(),
        decoder: await page.locator('select[aria-label="Decoder"]').count(),
        bandwidth: await page.locator('select[aria-label="Color bandwidth"]').count(),
        phase: await page.locator(".slider", { hasText: "Phase error" }).count(),
      });
      eq(await shown(), { crawl: 0, decoder: 0, bandwidth: 1, phase: 1 }, "the early NTSC chip's rows");
      await page.selectOption('select[aria-label="C64"]', "6567r8");
      eq(await shown(), { crawl: 1, decoder: 1, bandwidth: 1, phase: 1 }, "the 6567R8 on composite");
      await page.selectOption('select[aria-label="Cable"]', "rgb");
      eq(await shown(), { crawl: 0, decoder: 0, bandwidth: 0, phase: 0 }, "the RGB cable");
      await page.selectOption('select[aria-label="Mask"]', "none");
      eq(await page.locator(".slider", { hasText: "Mask strength" }).count(), 0, "no mask, no strength");
      await page.locator('[data-panel="Screen"] .extra button', { hasText: "Reset" }).click();
      const after = await page.evaluate(() => {
        const { update, reset, ...s } = window.__zentaril.crt.crtStore.getState();
        return s;
      });
      eq([after.vic, after.connection, after.mask, after.maskPitch], ["6569", "composite", "slot", 1.15], "Reset restores the folded panels' settings too");
      eq(await page.locator('select[aria-label="Set"]').inputValue(), "tv", "the defaults are the TV set");
    } finally {
      await context.close();
    }
  });

  test("Preferences: VICE found through the PATH and a typed folder, the Ultimate's Test, Cancel and Save", async () => {
    const bin = join(scratch, "path-bin");
    const other = join(scratch, "vice-folder");
    for (const d of [bin, other]) {
      mkdirSync(d, { recursive: true });
      copyFileSync(FAKE_VICE, join(d, "x64sc"));
      chmodSync(join(d, "x64sc"), 0o755);
    }
    const oldPath = process.env.PATH;
    const oldVice = process.env.ZENTARIL_VICE;
    process.env.PATH = `${bin}:${oldPath}`;
    delete process.env.ZENTARIL_VICE;
    const own = await startServer(buildDir);
    process.env.PATH = oldPath;
    if (oldVice !== undefined) process.env.ZENTARIL_VICE = oldVice;
    const off = await fakeUltimate("Off");
    const set = await fakeUltimate("U64 Turbo Registers");
    const locked = await fakeUltimate("Off", 403);
    const { page, context, errors } = await freshPage({ server: own });
    try {
      const calls = countCalls(page);
      await page.evaluate(() => localStorage.setItem("zentaril.run", JSON.stringify({ vice: "", ntsc: false, host: "" })));
      // The line as the dialog first shows, well before the quarter second.
      const first = await page.evaluate(async () => {
        window.dispatchEvent(new Event("zentaril-prefs"));
        await new Promise((r) => setTimeout(r, 10));
        return document.querySelector(".vice-answer")?.textContent;
      });
      eq(first, "Looking for VICE…", "before the answer");
      await page.waitForFunction((p) => document.querySelector(".vice-answer").textContent === "Using " + p, join(bin, "x64sc"));
      await page.locator(".vice-path").pressSequentially(other, { delay: 20 });
      await page.waitForFunction((p) => document.querySelector(".vice-answer").textContent === "Using " + p, join(other, "x64sc"));
      eq(calls.vice_find, 2, "one vice_find when the dialog opens and one after typing");

      const host = page.locator(".ultimate-host");
      const testButton = page.locator(".modal.prefs button", { hasText: "Test" });
      check(await testButton.isDisabled(), "Test is off while the address is empty");
      await host.fill("   ");
      check(await testButton.isDisabled(), "and while it is blank");
      await host.fill(off.host);
      await testButton.click();
      await page.waitForFunction(() => /^Found/.test(document.querySelector(".prefs-message")?.textContent ?? ""));
      eq(
        await page.locator(".prefs-message").textContent(),
        'Found Ultimate 64, firmware 3.11. Turbo Control is "Off": the Ultimate-only formats need "C64U Turbo Registers" ("U64 Turbo Registers" on an Ultimate 64 Elite-II, in the machine\'s U64 Specific Settings). It powers up Off unless saved.',
        "the long remark",
      );
      eq(off.asked, ["/v1/info", "/v1/configs/U64%20Specific%20Settings/Turbo%20Control"], "the device is asked once for each, at the typed address");
      await host.fill("http://" + set.host + "/");
      await testButton.click();
      await page.waitForFunction(() => /short|Turbo Control is set/.test(document.querySelector(".prefs-message")?.textContent ?? ""));
      eq(await page.locator(".prefs-message").textContent(), "Found Ultimate 64, firmware 3.11. Turbo Control is set for the Ultimate-only formats (64 and 48 MHz).", "the short remark");
      await host.fill(locked.host);
      await testButton.click();
      await page.waitForFunction(() => /password/.test(document.querySelector(".prefs-message")?.textContent ?? ""));
      eq(await page.locator(".prefs-message").textContent(), `the Ultimate at ${locked.host} asks for a password: clear Network Password in its Network Settings`, "the refusal");

      await page.locator(".modal.prefs button", { hasText: "Cancel" }).click();
      eq(await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.run"))), { vice: "", ntsc: false, host: "" }, "Cancel stores nothing");
      await page.keyboard.press("Control+Comma");
      await page.locator(".ultimate-host").fill(set.host);
      await page.locator(".modal.prefs button", { hasText: "NTSC" }).click();
      await page.locator(".modal.prefs button", { hasText: "Save" }).click();
      eq(await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.run"))), { vice: "", ntsc: true, host: set.host }, "Save stores the working copy");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
      await Promise.all([off.close(), set.close(), locked.close(), own.stop()]);
    }
  });

  test("Presets: save, replace asked, New pictures, update and delete", async () => {
    const own = await startServer(buildDir);
    const { page, context, errors } = await freshPage({ server: own });
    try {
      await page.waitForSelector('[data-panel="Presets"]');
      const panel = page.locator('[data-panel="Presets"]');
      check(/Keep the adjustments, dithering/.test(await panel.textContent()), "the empty list's hint");
      const nameFocused = await focusAsShown(page, 'input[aria-label="Preset name"]');
      await panel.locator(".extra button", { hasText: "Save…" }).click();
      const name = page.locator('input[aria-label="Preset name"]');
      check(await nameFocused(), "the name field takes the focus as it shows");
      check(await name.evaluate((el) => el === document.activeElement), "the name field takes the focus");
      const saveButton = panel.locator("button", { hasText: "Save preset" });
      check(await saveButton.isDisabled(), "no name, no saving");
      await name.fill("Covers");
      await saveButton.click();
      await page.waitForSelector(".preset .name");
      eq(await page.evaluate(() => window.__zentaril.mainStore.getState().message.text), "Saved the preset Covers: adjustments, dithering and quality, palette and colors, framing style.", "the message");
      eq(await page.locator(".preset-form").count(), 0, "the form closes");
      // A blank picture has no source: only the palette group applies.
      const title = await page.locator(".preset .name").getAttribute("title");
      // Just saved from the current settings, the preset is in use.
      eq(
        title,
        "Covers\nApply: palette and colors (not its adjustments, dithering and quality, framing style: this picture has no source; the settings already have it)",
        "the name's tooltip",
      );
      eq(await page.locator(".preset.in-use .badge").textContent(), "in use", "the badge");

      await panel.locator(".extra button", { hasText: "Save…" }).click();
      await name.fill("covers");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".modal", { hasText: "Replace the preset?" });
      check(/There's already a preset called Covers\. Replace it with the current settings\?/.test(await page.locator(".modal").textContent()), "the question");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector(".modal-back"));
      eq(await page.locator(".preset-form").count(), 1, "declined, the form stays");
      eq(await page.locator(".preset").count(), 1, "and the list too");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Preset name");
      await name.press("Escape");
      await page.waitForFunction(() => !document.querySelector(".preset-form"));
      eq(await page.locator(".preset-form").count(), 0, "Escape closes the form");

      const select = page.locator('select[aria-label="New pictures"]');
      eq(await select.inputValue(), "", "new pictures start from the last picture's settings");
      await select.selectOption("Covers");
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.presets.for_new === "Covers");
      await select.selectOption("");
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.presets.for_new === null);

      await page.locator(".preset button", { hasText: "Update" }).click();
      await page.locator(".modal button", { hasText: "Update" }).click();
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().message?.text === "Updated the preset Covers.");
      await page.locator('.preset button[aria-label="Delete Covers"]').click();
      check(/Delete the preset Covers\? Pictures already converted with it keep their settings\./.test(await page.locator(".modal").textContent()), "the delete question");
      await page.locator(".modal button", { hasText: "Delete" }).click();
      await page.waitForFunction(() => document.querySelectorAll(".preset").length === 0);
      eq(errors, [], "page errors");
    } finally {
      await context.close();
      await own.stop();
    }
  });

  test("Preview panel: F3 shows the stage with the border, the navigator follows the main view, the TV fetches its own signal", async () => {
    const { page, context, errors } = await freshPage();
    try {
      await page.evaluate(() => localStorage.removeItem("zentaril.preview"));
      const calls = countCalls(page);
      await page.keyboard.press("F3");
      await page.waitForSelector(".preview-panel .preview-canvas");
      const size = await page.locator(".preview-panel .preview-canvas").evaluate((c) => [c.width, c.height]);
      check(size[0] > 0 && size[0] % 384 === 0 && size[1] % 272 === 0, `a Koala picture with its border is 384 x 272 screen units: ${size}`);
      eq(await page.locator(".preview-nav-rect").count(), 0, "all of the picture is in view: no rectangle");
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ fit: false, zoom: 12, pan: [0, 0] }));
      await page.waitForSelector(".preview-nav.active .preview-nav-rect");
      const box = await page.locator(".preview-nav").boundingBox();
      await page.mouse.click(box.x + 2, box.y + 2);
      const st = await page.evaluate(() => ({ fit: window.__zentaril.mainStore.getState().fit, pan: window.__zentaril.mainStore.getState().pan }));
      check(!st.fit && st.pan[0] > 0 && st.pan[1] > 0, `a click near the top left moves the main view there: ${JSON.stringify(st)}`);
      await page.evaluate(() => window.__zentaril.mainStore.getState().set({ fit: true }));
      await page.waitForFunction(() => !document.querySelector(".preview-nav-rect"));
      await page.locator(".preview-controls button", { hasText: "CRT TV" }).click();
      await page.waitForSelector(".preview-panel canvas.tv");
      await page.waitForTimeout(600);
      eq(calls.crt_signal, 1, "the TV asked for one signal");
      await page.locator('.preview-title button[title="Close (F3)"]').click();
      eq(await page.locator(".preview-panel").count(), 0, "× closes the panel");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
    }
  });

  test("Preview window (browser): pops out, shows the main window's frames at most every 100 ms, and Ctrl+Z there undoes in the main window", async () => {
    const { page, context, errors } = await freshPage();
    try {
      await page.evaluate(() => localStorage.removeItem("zentaril.preview"));
      const popupWait = page.waitForEvent("popup");
      await page.keyboard.press("Shift+F3");
      const popup = await popupWait;
      check(/[?&]preview=1/.test(popup.url()), `the window's address: ${popup.url()}`);
      await popup.waitForSelector(".preview-app .preview-canvas", { timeout: 15000 });
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zentaril.preview")));
      eq([stored.poppedOut, stored.open, stored.winScale], [true, false, 0], "the store says popped out");

      // Frames offered every 5 ms for a second arrive at most every 100 ms,
      // and more than one of them: how many more the machine's load decides,
      // so the bound above follows the time the offers took, and the
      // frames still on their way are waited for.
      const offered = await page.evaluate(async () => {
        const { w, h } = window.__zentaril.mainStore.getState().pic;
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        const g = c.getContext("2d");
        g.fillStyle = "rgb(255,0,255)";
        g.fillRect(0, 0, w, h);
        let n = 0;
        const t0 = performance.now();
        while (performance.now() - t0 < 1000) {
          window.dispatchEvent(new CustomEvent("zentaril-frame", { detail: { canvas: c, version: ++n } }));
          await new Promise((r) => setTimeout(r, 5));
        }
        return { n, ms: performance.now() - t0 };
      });
      await popup.waitForFunction(() => window.__zentaril.preview.previewAppStats.frames >= 2, null, { timeout: 20000 }).catch(() => {});
      await popup.waitForTimeout(300);
      const got = await popup.evaluate(() => window.__zentaril.preview.previewAppStats.frames);
      check(got >= 2 && got <= Math.floor(offered.ms / 100) + 2,
        `frames: ${got} arrived of ${offered.n} offered in ${offered.ms.toFixed(0)} ms`);
      await popup.waitForTimeout(100);
      const shot = decodePng(await popup.locator(".preview-canvas").screenshot());
      const c = Array.from(shot.rgba.slice(((shot.h >> 1) * shot.w + (shot.w >> 1)) * 4, ((shot.h >> 1) * shot.w + (shot.w >> 1)) * 4 + 3));
      eq(c, [255, 0, 255], "the window shows the live frame");

      // A history step in the main window, undone from the preview.
      const pic = await page.evaluate(() => window.__zentaril.mainStore.getState().pic);
      await page.evaluate(({ w, h }) => window.__zentaril.mainStore.getState().paint(new Map([[0, 1]]), "Pencil", [w, h], false), pic);
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.can_undo);
      await popup.bringToFront();
      await popup.keyboard.press("Control+z");
      await page.waitForFunction(() => !window.__zentaril.mainStore.getState().doc.can_undo, null, { timeout: 5000 });
      eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.edits), 0, "the stroke is undone");
      // The changed message after the undo's render makes the window load again.
      const loads = await popup.evaluate(() => window.__zentaril.preview.previewAppStats.loads);
      check(loads >= 2, `the window loaded the picture again: ${loads}`);
      // Escape closes the window while the key is still being pressed.
      const closed = popup.waitForEvent("close");
      await popup.keyboard.press("Escape").catch(() => undefined);
      await closed;
      await page.waitForFunction(() => JSON.parse(localStorage.getItem("zentaril.preview")).poppedOut === false);
      eq(errors, [], "page errors");
    } finally {
      await context.close();
    }
  });
}
