// Browser tests of framing on the canvas, the Frame tool's bar, the Text
// tool and its fonts, the trace, and the smooth renderer, against the real
// back end (and a fake one inside the browser where a picture of known
// pixels is needed).

import { execFileSync } from "node:child_process";
import { post, fakeBackend, fakePicture, fakeState, CATALOGUE, KOALA } from "./harness.mjs";
import { decodePng } from "./png.mjs";

export function registerFramingTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function freshPage(format = "hires") {
    await post(server(), "new", { format });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  // A source picture drawn in the page and opened as the user's file.
  async function openSource(page, w = 400, h = 250) {
    const ok = await page.evaluate(async ({ w, h }) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      g.fillStyle = "#203080";
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#e0c040";
      g.fillRect(w / 4, h / 4, w / 2, h / 2);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return window.__zentaril.mainStore.getState().apply("open_file_bytes", { name: "box.png", keep: false, pasted: false }, bytes);
    }, { w, h });
    check(ok, "the source picture opened");
    await page.waitForFunction(() => {
      const st = window.__zentaril.mainStore.getState();
      return st.doc && st.doc.source && st.pic && st.sourceImage && !st.busy;
    }, null, { timeout: 15000 });
  }

  async function idle(page) {
    await page.waitForFunction(() => {
      const z = window.__zentaril;
      return z.pendingSettingsLabels().length === 0 && !z.mainStore.getState().busy;
    }, null, { timeout: 15000 });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
    await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
  }

  const frames = (page, n = 2) =>
    page.evaluate((n) => new Promise((r) => {
      const step = (k) => (k === 0 ? r() : requestAnimationFrame(() => step(k - 1)));
      step(n);
    }), n);

  test("the Installed fonts list equals the back end's fonts answer for the fonts fc-list shows", async () => {
    needCommands("init", "state", "render");
    const answer = await post(server(), "fonts");
    check(!answer.json.error, `"fonts" answers: ${answer.json.error}`);
    const fonts = answer.json.fonts;
    const files = execFileSync("fc-list", ["--format", "%{file}\n"], { encoding: "utf8" })
      .split("\n")
      .filter((f) => /\.(ttf|otf|ttc|otc)$/i.test(f));
    check(files.length > 0, "fc-list shows fonts");
    for (const f of files) check(fonts.some((x) => x.id === f || x.id.startsWith(f + "#")), `the back end lists ${f}`);
    const { page, context, errors } = await freshPage();
    await page.keyboard.press("t");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "text", "T chooses the Text tool");
    await page.click(".font-btn");
    await page.waitForSelector(".font-picker .font-item");
    const shown = await page.$$eval(".font-picker .font-item", (els) => els.map((e) => ({ id: e.dataset.font, name: e.textContent })));
    const groups = await page.$$eval(".font-picker h4", (els) => els.map((e) => e.textContent));
    eq(groups[0], "Built in", "the first group");
    check(groups.includes("Installed"), `an Installed group: ${groups}`);
    const installed = fonts.filter((f) => !f.id.startsWith("builtin:"));
    if (installed.length <= 400) {
      const key = (l) => l.map((f) => `${f.id}\t${f.name}`).sort();
      eq(key(shown), key(fonts), "the picker lists exactly the back end's fonts");
    }
    eq(await page.getAttribute(".font-search", "placeholder"), `Search ${fonts.length.toLocaleString("en-US")} fonts`, "the search's placeholder");
    // A search keeps the names holding every word; Enter picks the first.
    const dejavu = fonts.find((f) => /DejaVu Sans/.test(f.name));
    if (dejavu) {
      await page.fill(".font-search", "sans dejavu");
      const names = await page.$$eval(".font-picker .font-item", (els) => els.map((e) => e.textContent));
      check(names.length > 0 && names.every((n) => /dejavu/i.test(n) && /sans/i.test(n)), `the search found: ${names}`);
      await page.keyboard.press("Enter");
      eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().text.font), fonts.find((f) => f.name === names[0]).id, "Enter picks the highlighted font");
    }
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the Text tool stamps its text on the real back end as one Text step", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await freshPage();
    await page.keyboard.press("t");
    await page.evaluate(() => {
      const t = window.__zentaril.toolsStore;
      t.getState().setOptions({ text: { ...t.getState().text, text: "HI", font: "builtin:8x8", scales: { "builtin:8x8": 2, "builtin:3x5": 2 } } });
    });
    await page.waitForFunction(() => window.__zentaril.overlays.textState.coverage?.w > 0, null, { timeout: 15000 });
    const cov = await page.evaluate(() => ({ w: window.__zentaril.overlays.textState.coverage.w, h: window.__zentaril.overlays.textState.coverage.h }));
    // The back end trims the box to the glyphs drawn; at 2x it is drawn in
    // whole pairs of rows.
    check(cov.h > 0 && cov.h <= 16 && cov.h % 2 === 0, `the 8 x 8 font at 2x: ${cov.h} rows`);
    check((await page.textContent(".optionsbar .tool-opts")).includes(`${cov.w} × ${cov.h}`), "the bar shows the text's size");
    const box = await page.locator("canvas.picture").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.history.some((h) => h.label === "Text" && h.done), null, { timeout: 15000 });
    check(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.edits > 0), "the stamp made hand edits");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a corner drag with the Frame tool frees the placement, and Fit inside brings the framing back in one step", async () => {
    needCommands("init", "state", "render", "set_settings", "source_preview");
    const { page, context, errors } = await freshPage("koala");
    await openSource(page);
    await page.keyboard.press("c");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "frame", "C chooses the Frame tool");
    await idle(page);
    // The se corner of the placement on the screen.
    const corner = await page.evaluate(() => {
      const z = window.__zentaril;
      const s = z.mainStore.getState();
      const c = document.querySelector("canvas.picture").getBoundingClientRect();
      const p = s.pic.frame.place;
      const d = z.canvasStats.device;
      const sx = d.backingW / c.width;
      const W = (s.pic.w * d.dx) / sx;
      const H = (s.pic.h * d.dy) / sx;
      const x0 = d.ox / sx - s.pic.frame.band * (d.dx / sx);
      return { x: c.left + x0 + p[2] * (W + s.pic.frame.band * (d.dx / sx)), y: c.top + d.oy / sx + p[3] * H };
    });
    await page.mouse.move(corner.x, corner.y);
    await frames(page);
    check((await page.$eval(".canvas-wrap", (e) => e.style.cursor)).includes("resize"), "the corner shows a resize cursor");
    await page.mouse.down();
    await page.mouse.move(corner.x - 40, corner.y - 30, { steps: 8 });
    await page.mouse.up();
    await idle(page);
    const after = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      return { place: s.doc.settings.frame.place, steps: s.doc.history.filter((h) => h.done).map((h) => h.label) };
    });
    check(Array.isArray(after.place), "a free placement");
    eq(after.steps.filter((l) => l === "Free placement").length, 1, "one undo step for the drag");
    check(/^Free \d+ × \d+ px at -?\d+, -?\d+$/.test(await page.textContent(".frame-badge")), "the bar shows the badge");
    await page.click(".optionsbar button:has-text('Fit inside')");
    await idle(page);
    const back = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      const f = s.doc.settings.frame;
      return { mode: f.mode, place: f.place ?? null, zoom: f.zoom, pan: f.pan, last: s.doc.history.filter((h) => h.done).pop().label };
    });
    eq(back, { mode: "fit", place: null, zoom: 1, pan: [0.5, 0.5], last: "Framing: back to Fit inside" }, "back to Fit inside");
    // Typing 100 into Scale makes the frame's zoom 64.
    await page.fill(".optionsbar input[aria-label='Scale']", "100");
    await page.press(".optionsbar input[aria-label='Scale']", "Enter");
    await idle(page);
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.frame.zoom), 64, "Scale is held to 64");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the trace is drawn again only when what it shows changes, not for pointer moves", async () => {
    needCommands("init", "state", "render", "source_preview");
    const { page, context, errors } = await freshPage("hires");
    await openSource(page);
    await page.keyboard.press("h");
    await page.keyboard.press("Shift+O");
    eq(await page.evaluate(() => window.__zentaril.viewsStore.getState().trace), true, "Shift+O turns the trace on");
    await frames(page, 3);
    const b0 = await page.evaluate(() => window.__zentaril.overlays.traceStats.layerBuilds);
    check(b0 > 0, "the trace layer was drawn");
    const box = await page.locator("canvas.picture").boundingBox();
    for (let i = 0; i < 30; i++) await page.mouse.move(box.x + 100 + i * 7, box.y + 100 + i * 3);
    await frames(page, 3);
    eq(await page.evaluate(() => window.__zentaril.overlays.traceStats.layerBuilds), b0, "no rebuild for pointer moves");
    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ pan: [12, 5], fit: false }));
    await frames(page, 3);
    eq(await page.evaluate(() => window.__zentaril.overlays.traceStats.layerBuilds), b0 + 1, "one rebuild for a pan");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("in the source view the crop follows a drag and the view stays put", async () => {
    needCommands("init", "state", "render", "set_settings", "source_preview");
    const { page, context, errors } = await freshPage("hires");
    await openSource(page);
    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "source" }));
    await frames(page, 3);
    const before = await page.evaluate(() => ({ ...window.__zentaril.overlays.framing.view }));
    check(before.k > 0, "the source view is drawn");
    const box = await page.locator("canvas.picture").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 300, box.y + box.height / 2, { steps: 10 });
    await frames(page, 2);
    const during = await page.evaluate(() => ({ ...window.__zentaril.overlays.framing.view }));
    eq(during, before, "the view doesn't move during the drag");
    await page.mouse.up();
    await idle(page);
    const p = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.frame.place);
    check(Array.isArray(p) && p[0] < -0.1, `the crop went right over the source, the placement left: ${JSON.stringify(p)}`);
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).pop().label), "Move the source", "the step");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the trace under the hand edits leaves edited pixels alone and shows again where a stroke puts the conversion back", async () => {
    const { page, context, errors } = await newPage({ scale: 1 });
    const w = 40;
    const h = 20;
    const pic = fakePicture(w, h, [1, 1]);
    // Hand edits on the left half.
    for (let y = 0; y < h; y++) for (let x = 0; x < w / 2; x++) pic.bytes[2 * w * h + y * w + x] = 1;
    const red = Buffer.alloc(w * h * 4);
    for (let i = 0; i < red.length; i += 4) red.set([255, 0, 0, 255], i);
    await fakeBackend(page, {
      init: () => CATALOGUE,
      state: () => fakeState({ ...KOALA, format: "hires", w, h }, { source: { name: "red.png", path: null, w, h, alpha: false } }),
      render: () => pic,
      source_preview: () => ({ json: { w, h, full: [w, h] }, bytes: red }),
    });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(async () => {
      const z = window.__zentaril;
      await z.mainStore.getState().loadSourcePreview();
      z.toolsStore.getState().setTool("hand");
      z.mainStore.getState().set({ fit: false, zoom: 8, pan: [0, 0] });
      z.viewsStore.getState().set({ trace: true, traceMode: "under", traceOpacity: 1 });
    });
    await frames(page, 3);
    const sample = async () => {
      const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
      const shot = decodePng(await page.locator("canvas.picture").screenshot({ scale: "device", animations: "disabled" }));
      const at = (x, y) => {
        const i = ((d.oy + y * d.dy + 4) * shot.w + d.ox + x * d.dx + 4) * 4;
        return [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]];
      };
      return { edited: at(5, 5), plain: at(30, 5) };
    };
    const first = await sample();
    eq(first.plain, [255, 0, 0], "the trace over the conversion");
    check(first.edited.join() !== "255,0,0", `no trace over a hand edit: ${first.edited}`);
    // A live stroke that puts the conversion back at (5, 5) shows the trace there.
    await page.evaluate(() => {
      const z = window.__zentaril;
      z.canvasBus.preview = new Map([[5 * 40 + 5, 255]]);
      z.canvasBus.version += 1;
      z.canvasBus.redraw();
    });
    await frames(page, 3);
    eq((await sample()).edited, [255, 0, 0], "the trace shows again where the stroke reverts");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the smooth renderer shows a black and white pattern at zoom 1.5 as black, the linear-light grey, white", async () => {
    const { page, context, errors } = await newPage({ scale: 1 });
    const w = 64;
    const h = 16;
    const pal = CATALOGUE.palettes[0].rgb.map((c, i) => (i === 0 ? [0, 0, 0] : i === 1 ? [255, 255, 255] : c));
    const pic = fakePicture(w, h, [1, 1], { palette: pal });
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) pic.bytes[y * w + x] = pic.bytes[w * h + y * w + x] = x % 2;
    await fakeBackend(page, {
      init: () => ({ ...CATALOGUE, palettes: [{ id: "bw", name: "bw", rgb: pal }] }),
      state: () => fakeState({ ...KOALA, format: "hires", w, h }),
      render: () => pic,
    });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(() => window.__zentaril.toolsStore.getState().setTool("hand"));
    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ fit: false, zoom: 1.5, pan: [0, 0] }));
    await frames(page, 3);
    const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
    eq([d.dx, d.dy], [1.5, 1.5], "a picture pixel is 1.5 device pixels");
    const uploads = await page.evaluate(() => window.__zentaril.overlays.smoothStats.uploads);
    check(uploads === 1, `the picture went up once (${uploads})`);
    const shot = decodePng(await page.locator("canvas.picture").screenshot({ scale: "device", animations: "disabled" }));
    const Y = d.oy + 6;
    const seen = [];
    for (let k = 4; k < 12; k++) {
      const X = d.ox + 3 * k;
      seen.push([0, 1, 2].map((j) => shot.rgba[(Y * shot.w + X + j) * 4]));
    }
    for (const [a, b, c] of seen) {
      eq([a, c], [0, 255], "the whole pixels");
      check(Math.abs(b - 188) <= 1, `the device pixel over both is their linear-light mean, about 188: ${b}`);
    }
    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ pan: [3, 1] }));
    await frames(page, 3);
    eq(await page.evaluate(() => window.__zentaril.overlays.smoothStats.uploads), uploads, "a pan draws without uploading the picture again");
    // A device pixel half over the picture's right edge: the edge pixel's
    // colour at half opacity.
    const edge = await page.evaluate(() => {
      const { SmoothPictureRenderer, smoothStats } = window.__zentaril.overlays;
      const r = SmoothPictureRenderer.create();
      const pic = document.createElement("canvas");
      pic.width = 2;
      pic.height = 1;
      const pg = pic.getContext("2d");
      pg.fillStyle = "#fff";
      pg.fillRect(0, 0, 2, 1);
      const u0 = smoothStats.uploads;
      r.render(pic, 7, 4, 2, 0, 0, 1.25, 2);
      const out = r.render(pic, 7, 4, 2, 0, 0, 1.25, 2);
      const c = document.createElement("canvas");
      c.width = 4;
      c.height = 2;
      const g = c.getContext("2d");
      g.drawImage(out, 0, 0);
      return { px: [...g.getImageData(0, 0, 4, 1).data], uploads: smoothStats.uploads - u0 };
    });
    eq(edge.uploads, 1, "the same version goes up once");
    eq(edge.px.slice(0, 8), [255, 255, 255, 255, 255, 255, 255, 255], "whole pixels");
    check(Math.abs(edge.px[11] - 128) <= 1 && edge.px[8] >= 254, `the edge pixel: white at half opacity: ${edge.px.slice(8, 12)}`);
    eq(edge.px[15], 0, "past the picture: transparent");
    eq(errors, [], "page errors");
    await context.close();
  });
}
