// Browser tests of the charset model, the Characters panel, the Sprites tool,
// painting FLI with sprites and the History panel against the real back end.

import { decodePng } from "./png.mjs";

// A source picture with shapes and text, so that a picture in characters
// has many glyphs, some of them nearly alike.
async function openShapes(page) {
  const ok = await page.evaluate(async () => {
    const c = document.createElement("canvas");
    c.width = 320;
    c.height = 200;
    const g = c.getContext("2d");
    const grad = g.createLinearGradient(0, 0, 320, 200);
    grad.addColorStop(0, "#102060");
    grad.addColorStop(1, "#e0a030");
    g.fillStyle = grad;
    g.fillRect(0, 0, 320, 200);
    g.fillStyle = "#fff";
    g.font = "bold 28px sans-serif";
    g.fillText("Zentaril 64", 20, 60);
    g.fillStyle = "#30c060";
    for (let k = 0; k < 12; k++) {
      g.beginPath();
      g.arc(30 + k * 24, 130 + (k % 3) * 18, 9 + (k % 4) * 2, 0, Math.PI * 2);
      g.fill();
    }
    const blob = await new Promise((r) => c.toBlob(r, "image/png"));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return window.__zentaril.mainStore.getState().apply("open_file_bytes", { name: "shapes.png", keep: false, pasted: false }, bytes);
  });
  if (!ok) throw new Error("the source didn't open: " + (await page.evaluate(() => window.__zentaril.mainStore.getState().message?.text)));
}

async function idle(page) {
  await page.waitForFunction(() => {
    const z = window.__zentaril;
    return z.pendingSettingsLabels().length === 0 && !z.mainStore.getState().busy;
  }, null, { timeout: 30000 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
  await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 30000 });
}

// Switches the format and waits for its picture; the render's failure text
// when it can't be converted.
async function toFormat(page, format) {
  await page.evaluate((format) => {
    window.__zentaril.mainStore.getState().updateSettings((s) => {
      s.format = format;
      s.w = 0;
      s.h = 0;
    }, "Format");
  }, format);
  await idle(page);
  return page.evaluate((format) => {
    const s = window.__zentaril.mainStore.getState();
    if (s.doc.settings.format !== format) return `the format stayed ${s.doc.settings.format}`;
    return s.renderError ?? (s.pic ? null : "no picture");
  }, format);
}

// Switches to each format in turn and answers those that convert with the
// report the test needs (`has`, run in the page); the others are named.
async function formatsWith(page, check, formats, has) {
  const ready = [];
  for (const format of formats) {
    const failed = await toFormat(page, format);
    if (failed && /isn't built yet|is not built yet/.test(failed)) {
      console.log(`      ${format}: ${failed}`);
      continue;
    }
    check(!failed, `${format}: ${failed}`);
    if (await page.evaluate(has)) ready.push(format);
    else console.log(`      ${format}: not in the report yet: ${await page.evaluate(() => JSON.stringify(window.__zentaril.mainStore.getState().pic.report).slice(0, 120))}`);
  }
  return ready;
}

// The server keeps its document from test to test: each test leaves a
// plain new picture behind, whatever format it ended in.
async function leavePlain(page) {
  await page.evaluate(() => window.__zentaril?.mainStore.getState().apply("new", { format: "koala" })).catch(() => undefined);
}

export function registerCharsSpritesTests({ test, check, eq, skip, needCommands, newPage, pageAddress, waitForPicture, frames }) {
  test("the page's charset counts the back end's glyphs in every character format, and a merge lands on the predicted total", async () => {
    needCommands("init", "state", "render", "open_file_bytes", "set_settings", "paint", "charset_merge");
    const { page, context, errors } = await newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    try {
      await openShapes(page);
      for (const format of ["hireschars", "mcchars", "ecmchars", "ecm"]) {
        const failed = await toFormat(page, format);
        check(!failed, `${format}: ${failed}`);
        const r = await page.evaluate(() => {
          const z = window.__zentaril;
          const pic = z.mainStore.getState().pic;
          const cs = z.chars.charsetOf(pic);
          return { page: z.chars.glyphCount(cs, pic.report.reserved ?? 0), back: pic.report.glyphs, head: document.querySelector(".cs-total")?.textContent };
        });
        eq(r.page, r.back, `${format}: glyphs counted on the page`);
        check(r.head && r.head.startsWith(`${r.back} / `), `${format}: the Characters panel's head ${r.head}`);

        // A copy of a two-coloured cell with one pixel the other way is a
        // near-duplicate of it; merged from the panel, it goes again.
        const made = await page.evaluate(async () => {
          const z = window.__zentaril;
          const pic = z.mainStore.getState().pic;
          const cs = z.chars.charsetOf(pic);
          const cw = cs.cw;
          const colours = (cell) => {
            const x0 = (cell % cs.cols) * cw;
            const y0 = Math.floor(cell / cs.cols) * 8;
            const px = [];
            for (let y = 0; y < 8; y++) for (let x = 0; x < cw; x++) px.push(pic.shown[(y0 + y) * pic.w + x0 + x]);
            return px;
          };
          // A character of two colours, each on a few pixels, whose copy with
          // its first pixel the other way is no character yet.
          let from = -1;
          let px = null;
          for (let i = 1; i < cs.chars.length && from < 0; i++) {
            const e = cs.chars[i];
            if (e.fixed || cs.codes?.[e.cells[0]].clash) continue;
            const p = colours(e.cells[0]);
            const kinds = [...new Set(p)];
            if (kinds.length !== 2 || kinds.some((c) => p.filter((v) => v === c).length < 3)) continue;
            const copy = p.slice();
            copy[0] = kinds.find((c) => c !== p[0]);
            const x0 = (e.cells[0] % cs.cols) * cw;
            const y0 = Math.floor(e.cells[0] / cs.cols) * 8;
            const over = new Map();
            copy.forEach((c, k) => over.set((y0 + Math.floor(k / cw)) * pic.w + x0 + (k % cw), c));
            const after = z.chars.charsetOf(pic, over);
            const j = after.byCell[e.cells[0]];
            if (after.chars[j].cells.length === 1 && after.chars[j].key !== e.key) {
              from = i;
              px = copy;
            }
          }
          // The copy goes over a cell whose character other cells keep.
          const big = cs.chars.reduce((m, e, i) => (i !== from && e.cells.length > cs.chars[m].cells.length ? i : m), from === 0 ? 1 : 0);
          const to = cs.chars[big].cells.length > 1 ? cs.chars[big].cells[cs.chars[big].cells.length - 1] : -1;
          if (from < 0 || to < 0) return null;
          const changes = new Map();
          const x0 = (to % cs.cols) * cw;
          const y0 = Math.floor(to / cs.cols) * 8;
          px.forEach((c, k) => changes.set((y0 + Math.floor(k / cw)) * pic.w + x0 + (k % cw), c));
          await z.mainStore.getState().paint(changes, "Pencil", [pic.w, pic.h], !!pic.refined);
          return { key: cs.chars[from].key, cell: cs.chars[from].cells[0] };
        });
        check(made, `${format}: a character to copy and a cell to copy it over`);
        await idle(page);
        const before = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.report.glyphs);
        await page.evaluate((sel) => window.__zentaril.chars.selectChar(sel), made);
        await page.waitForSelector(".cs-near-row", { timeout: 5000 });
        const rows = await page.$$(".cs-near-row");
        let clicked = false;
        for (const row of rows) {
          const b = await row.$("button.btn:has-text('Merge into this one')");
          if (b) {
            await b.click();
            clicked = true;
            break;
          }
        }
        if (!clicked) {
          const seen = await page.evaluate((made) => {
            const z = window.__zentaril;
            const cs = z.chars.charsetOf(z.mainStore.getState().pic);
            const i = cs.byKey.get(made.key);
            return { i, n: cs.chars.length, near: z.chars.nearChars(cs)[i], rows: [...document.querySelectorAll(".cs-near-row")].map((r) => r.textContent) };
          }, made);
          throw new Error(`${format}: no near-duplicate to merge: ${JSON.stringify(seen)}`);
        }
        await idle(page);
        const after = await page.evaluate(() => {
          const s = window.__zentaril.mainStore.getState();
          return { glyphs: s.pic.report.glyphs, label: s.doc.history.filter((h) => h.done).pop()?.label };
        });
        eq(after.label, "Merge characters", `${format}: the merge's history step`);
        eq(after.glyphs, before - 1, `${format}: glyphs after the merge`);
      }
      eq(errors, [], "page errors");
      await context.close();
    } finally {
      await leavePlain(page);
    }
  });

  test("the History panel lists the back end's labels and goes back to the start", async () => {
    needCommands("init", "state", "render", "paint", "goto", "set_settings");
    const { page, context, errors } = await newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    try {
      await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "hires" }));
      await idle(page);
      for (const [label, c] of [["Pencil", 1], ["Fill", 2]]) {
        await page.evaluate(({ label, c }) => {
          const s = window.__zentaril.mainStore.getState();
          return s.paint(new Map([[c * 9, c]]), label, [s.pic.w, s.pic.h], !!s.pic.refined);
        }, { label, c });
        await idle(page);
      }
      const back = await page.evaluate(async () => (await window.__zentaril.callBackend("state")).json.history.map((h) => h.label));
      const shown = await page.$$eval(".history button", (bs) => bs.map((b) => b.textContent));
      eq(shown, ["Start", ...back], "History panel entries");
      check(back.length >= 2, `history ${JSON.stringify(back)}`);
      await page.click(".history button:first-child");
      await idle(page);
      const state = await page.evaluate(() => ({
        done: window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).length,
        classes: [...document.querySelectorAll(".history button")].map((b) => b.className),
      }));
      eq(state.done, 0, "applied steps after Start");
      eq(state.classes[0], "current", "Start is current");
      check(state.classes.slice(1).every((c) => c.includes("undone")), "every step greyed");
      eq(errors, [], "page errors");
      await context.close();
    } finally {
      await leavePlain(page);
    }
  });

  test("ks_check answers as the Sprites tool's ghost says, and a dragged sprite is pinned where it was dropped", async () => {
    needCommands("init", "state", "render", "open_file_bytes", "set_settings", "ks_check");
    const { page, context, errors } = await newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    try {
      await openShapes(page);
      const has = () => window.__zentaril.sprites.isSpritesReport(window.__zentaril.mainStore.getState().pic.report);
      const ready = await formatsWith(page, check, ["koalaspr", "hiresspr"], has);
      if (ready.length === 0) {
        await leavePlain(page);
        await context.close();
        skip("no bitmap-with-sprites format converts with its sprites report yet");
      }
      for (const format of ready) {
        check(!(await toFormat(page, format)), `${format} converts again`);
        // Every sprite pinned; then for each of a few sprites and a grid of
        // targets the ghost's colour must be the back end's answer.
        await page.evaluate(() => {
          const z = window.__zentaril;
          const sprites = z.mainStore.getState().pic.report.sprites;
          z.mainStore.getState().updateSettings((s) => void (s.ks = { ...s.ks, pins: z.sprites.pinAll(sprites, s.ks?.pins ?? []) }), "Pin all sprites");
        });
        await idle(page);
        const r = await page.evaluate(async () => {
          const z = window.__zentaril;
          const sprites = z.mainStore.getState().pic.report.sprites;
          const wrong = [];
          let asked = 0;
          let accepted = 0;
          for (let k = 0; k < Math.min(4, sprites.length); k++) {
            const pinned = sprites.map((s, i) => (i !== k && typeof s.pin === "number" ? s : { x: -1000, y: -1000 }));
            for (let x = -10; x < 330; x += 37) {
              for (let y = -5; y < 210; y += 29) {
                const [tx, ty] = z.sprites.clampSpritePos(x, y);
                const red = z.sprites.overlapsSprite(pinned, tx, ty, k);
                const a = (await z.enqueue(() => z.callBackend("ks_check", { k, x: tx, y: ty }))).json;
                asked += 1;
                // A white ghost may still be refused for the multiplexer's
                // reasons (too many sprites on a line); never for an overlap.
                if (!red && !a.ok && /overlap/.test(a.why ?? "")) wrong.push(`sprite ${k} to ${tx},${ty}: refused (${a.why})`);
                if (a.ok) accepted += 1;
                if (red && a.ok) wrong.push(`sprite ${k} to ${tx},${ty}: the ghost is red but it was accepted`);
                if (a.ok && (a.x !== tx || a.y !== ty)) wrong.push(`sprite ${k} to ${tx},${ty}: answered ${a.x},${a.y}`);
              }
            }
          }
          return { wrong, asked, accepted, n: sprites.length };
        });
        check(r.n > 0 && r.accepted > 0, `${format}: the conversion placed sprites, and some moves were accepted (${r.accepted} of ${r.asked})`);
        eq(r.wrong.slice(0, 5), [], `${format}: positions where the page and ks_check disagree (of ${r.asked})`);

        // The tool by hand: no pins, then a drag of the first sprite.
        await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((s) => void (s.ks = { ...s.ks, pins: [], avoid: [] }), "Unpin all sprites"));
        await idle(page);
        await page.keyboard.press("a");
        eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "sprites", "A chooses the Sprites tool");
        const s0 = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.report.sprites[0]);
        const box = await page.locator("canvas.picture").boundingBox();
        const d = await page.evaluate(() => ({ ...window.__zentaril.canvasStats.device, pw: window.__zentaril.mainStore.getState().pic.px[0], ratio: window.devicePixelRatio }));
        const at = (hx, y) => [box.x + (d.ox + (hx / d.pw + 0.5) * d.dx) / d.ratio, box.y + (d.oy + (y + 0.5) * d.dy) / d.ratio];
        const target = [s0.x < 150 ? s0.x + 60 : s0.x - 60, s0.y < 90 ? s0.y + 40 : s0.y - 40];
        await page.mouse.move(...at(s0.x + 4, s0.y + 4));
        await page.mouse.down();
        await page.mouse.move(...at(target[0] + 4, target[1] + 4), { steps: 6 });
        await page.mouse.up();
        await idle(page);
        const after = await page.evaluate(() => {
          const s = window.__zentaril.mainStore.getState();
          return { pins: s.doc.settings.ks.pins, label: s.doc.history.filter((h) => h.done).pop()?.label, msg: s.message?.text ?? null };
        });
        const toast = await page.evaluate(() => window.__zentaril.toastStore.getState().t?.text ?? null);
        if (after.label !== "Move sprite") throw new Error(`${format}: the drag made no move (toast ${toast}, message ${after.msg})`);
        eq(after.pins.length, 1, `${format}: pins after the drag`);
        eq([after.pins[0].x, after.pins[0].y, after.pins[0].kind, after.pins[0].own], [target[0], target[1], s0.kind, s0.own], `${format}: the new pin`);
      }
      eq(errors, [], "page errors");
      await context.close();
    } finally {
      await leavePlain(page);
    }
  });

  test("the red outline of a clashing cell covers the cell the back end lists, in the FLI formats whose cells the catalogue gives no size", async () => {
    needCommands("init", "state", "render", "open_file_bytes", "set_settings", "paint");
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    try {
      await openShapes(page);
      // Each case paints one cell of the format in more colours than it can
      // show; the painted block is the cell's size in picture pixels.
      for (const { format, cell } of [
        { format: "fli", cell: [4, 1] },
        { format: "koalafli", cell: [4, 2] },
      ]) {
        check(!(await toFormat(page, format)), `${format} converts`);
        const [cw, ch] = cell;
        const [cx, cy] = [12, Math.floor(100 / ch)];
        const painted = await page.evaluate(({ cw, ch, cx, cy }) => {
          const st = window.__zentaril.mainStore.getState();
          const { w, h } = st.pic;
          const colours = [2, 5, 7, 6, 13, 3, 8, 14].filter((c) => c !== st.pic.bg);
          const body = new Uint8Array(5 * cw * ch);
          const view = new DataView(body.buffer);
          for (let i = 0; i < cw * ch; i++) {
            view.setUint32(5 * i, (cy * ch + Math.floor(i / cw)) * w + cx * cw + (i % cw), true);
            body[5 * i + 4] = colours[i % colours.length];
          }
          return st.apply("paint", { label: "Paint", size: [w, h], refined: !!st.pic.refined }, body);
        }, { cw, ch, cx, cy });
        check(painted, `${format}: the clashing stroke lands`);
        await idle(page);
        const listed = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.clash);
        check(listed.some((c) => c.cx === cx && c.cy === cy), `${format}: the back end lists the painted cell (${JSON.stringify(listed)})`);
        await frames(page);
        // The outline's red, found on the canvas and turned back into picture
        // pixels, spans the listed cells and nothing else.
        const box = await page.locator("canvas.picture").boundingBox();
        const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
        const shot = decodePng(await page.screenshot({ clip: box }));
        let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
        for (let y = 0; y < shot.h; y++)
          for (let x = 0; x < shot.w; x++) {
            const i = (y * shot.w + x) * 4;
            const [r, g, b] = [shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]];
            if (r < 230 || g < 50 || g > 110 || b < 50 || b > 110) continue;
            x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
          }
        check(x1 >= x0, `${format}: no red outline on the canvas`);
        const px = (X) => (X - d.ox) / d.dx, py = (Y) => (Y - d.oy) / d.dy;
        const want = [
          Math.min(...listed.map((c) => c.cx * cw)), Math.min(...listed.map((c) => c.cy * ch)),
          Math.max(...listed.map((c) => (c.cx + 1) * cw)), Math.max(...listed.map((c) => (c.cy + 1) * ch)),
        ];
        const got = [px(x0), py(y0), px(x1 + 1), py(y1 + 1)];
        check(got.every((v, k) => Math.abs(v - want[k]) < 0.75), `${format}: the outline spans picture pixels ${got.map((v) => v.toFixed(1)).join(", ")}, the listed cells ${want.join(", ")}`);
        await page.evaluate(() => window.__zentaril.mainStore.getState().apply("undo", {}));
        await idle(page);
      }
      eq(errors, [], "page errors");
    } finally {
      await leavePlain(page);
      await context.close();
    }
  });

  test("strokes in keep mode on a converted FLI picture with sprites add nothing to the back end's clash list", async () => {
    needCommands("init", "state", "render", "open_file_bytes", "set_settings", "paint");
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    try {
      await openShapes(page);
      const has = () => !!window.__zentaril.sprites.fliSpriteGrid(window.__zentaril.mainStore.getState().pic);
      const ready = await formatsWith(page, check, ["koalafli", "hiresfli"], has);
      if (ready.length === 0) {
        await leavePlain(page);
        await context.close();
        skip("no FLI format with sprites converts with its sprite grid report yet");
      }
      for (const format of ready) {
        check(!(await toFormat(page, format)), `${format} converts again`);
        let s = 12345 + format.length;
        const rnd = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
        for (let k = 0; k < 10; k++) {
          const pixels = [];
          const w = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.w);
          // Half the strokes in the left sprite column, where the sprites alone
          // give the colours.
          const x0 = k % 2 ? Math.floor(rnd() * 8) : Math.floor(rnd() * (w - 20));
          const y0 = Math.floor(rnd() * 180);
          const colours = [Math.floor(rnd() * 16), Math.floor(rnd() * 16)];
          for (let i = 0; i < 50; i++) pixels.push([x0 + Math.floor(rnd() * 16), y0 + Math.floor(rnd() * 16), colours[i % 2]]);
          const r = await page.evaluate(async (pixels) => {
            const z = window.__zentaril;
            const key = (c) => `${c.cx},${c.cy}`;
            const pic = z.mainStore.getState().pic;
            const before = new Set(pic.clash.map(key));
            const e = new z.paint.PaintEngine(pic, { mode: "keep" });
            for (const [x, y, c] of pixels) if (x < pic.w && y < pic.h) e.set(x, y, c);
            e.commit("Pencil", false);
            const after = await z.enqueue(() => z.callBackend("render"));
            return { gained: after.json.clash.map(key).filter((c) => !before.has(c)), changed: e.changes.size };
          }, pixels);
          eq(r.gained, [], `${format}, stroke ${k}: cells the back end found clashing`);
          await idle(page);
        }
      }
      eq(errors, [], "page errors");
      await context.close();
    } finally {
      await leavePlain(page);
    }
  });
}
