// Frame time of the paint engine in Chromium, run by hand:
//   node web/bench/paint_bench.mjs <build dir>
// On a 160 × 200 Koala picture (320 × 200 on the screen) whose cells keep
// their limits: building the cell guard; a 32-pixel square dragged across
// the picture in recolor and keep mode, every pixel of the square placed at
// each step as a brush does; the plan of a fill over the whole picture on
// Koala and on multicolor FLI (a fill of many colours in every cell, the
// plan's hardest case); and the raster rebuilds during pointer moves
// over the canvas (must be 0).

import { stats, ms, buildDirArg, withBrowser } from "./timing.mjs";
import { fakeBackend, fakeState, PALETTE } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("paint_bench.mjs");

const entry = (id, name, w, h, cells) => ({ id, name, summary: "", group: "standard", w, h, px: [2, 1], size: { kind: "fixed" }, cells, raced: false, clocks: [], band: 0 });
const CATALOGUE = {
  version: "bench",
  formats: [
    entry("koala", "Multicolor bitmap (Koala)", 160, 200, { kind: "background", cw: 4, ch: 8, colors: 3 }),
    entry("fli", "Multicolor FLI", 148, 200, { kind: "special" }),
  ],
  palettes: [{ id: "bench", name: "Bench", rgb: PALETTE }],
  color_names: new Array(16).fill("c"),
};

// A picture whose cells hold the background and three colours of their own,
// which change from cell to cell (and, for FLI, from line to line within the
// group's one shared colour).
function legalPicture(format, w, h) {
  const n = w * h;
  const bytes = Buffer.alloc(3 * n, 255);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const cx = x >> 2;
      const cy = format === "fli" ? y : y >> 3;
      const own = format === "fli" ? [1 + ((cx + (y >> 3)) % 15), 1 + ((cx * 3 + cy) % 15)] : [1 + ((cx + cy) % 15), 1 + ((cx * 3 + cy) % 15), 1 + ((cx * 7 + cy * 5) % 15)];
      const k = (x * 7 + y * 3) % (own.length + 1);
      const c = k === own.length ? 0 : own[k];
      bytes[y * w + x] = c;
      bytes[n + y * w + x] = c;
    }
  }
  return {
    json: { w, h, px: [2, 1], clash: [], usage: null, report: null, bg: 0, crop: [0, 0, w, h], src_size: [w, h], palette: PALETTE, used: new Array(16).fill(0), ms: 1, refined: false, edges: null, has_sketch: false },
    bytes,
  };
}

async function openPage(browser, server, format, w, h) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const settings = { format, w, h, frame: { aspect: "square" }, cells: { bg: 0 } };
  await fakeBackend(page, {
    init: () => CATALOGUE,
    state: () => fakeState(settings),
    render: () => legalPicture(format, w, h),
  });
  await page.goto(server.address + "&debug");
  await page.waitForFunction(() => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0);
  return { page, context };
}

await withBrowser(buildDir, async (server, chrome) => {
  console.log("paint engine in Chromium (ms; 160 × 200 Koala, 148 × 200 FLI)");
  {
    const { page, context } = await openPage(chrome.browser, server, "koala", 160, 200);
    const guard = await page.evaluate(() => {
      const z = window.__zentaril;
      const pic = z.mainStore.getState().pic;
      const rule = z.paint.cellLimits(pic);
      const times = [];
      for (let i = 0; i < 300; i++) {
        const t0 = performance.now();
        new z.paint.CellGuard(pic, rule);
        times.push(performance.now() - t0);
      }
      return times;
    });
    const g = stats(guard);
    console.log(`CellGuard construction, koala          mean ${ms(g.mean)}  median ${ms(g.median)}  p95 ${ms(g.p95)}`);

    for (const mode of ["recolor", "keep"]) {
      const drag = await page.evaluate((mode) => {
        const z = window.__zentaril;
        const pic = z.mainStore.getState().pic;
        const e = new z.paint.PaintEngine(pic, { mode });
        const times = [];
        let pixels = 0;
        for (let step = 0; step <= 160 - 32; step++) {
          const t0 = performance.now();
          for (let y = 84; y < 116; y++) for (let x = step; x < step + 32; x++) e.set(x, y, 6);
          times.push(performance.now() - t0);
          pixels += 32 * 32;
        }
        return { times, pixels, changed: e.changes.size, refused: e.refused };
      }, mode);
      const d = stats(drag.times);
      const perPixel = (drag.times.reduce((a, b) => a + b, 0) * 1e6) / drag.pixels;
      console.log(
        `32 × 32 square dragged, ${mode.padEnd(7)} a step: mean ${ms(d.mean)}  median ${ms(d.median)}  p95 ${ms(d.p95)}  (${perPixel.toFixed(0)} ns a pixel; ${drag.changed} changed, ${drag.refused} refused)`,
      );
    }

    const box = await page.locator("canvas.picture").boundingBox();
    const b0 = await page.evaluate(() => window.__zentaril.canvasStats.rasterBuilds);
    for (let i = 0; i < 200; i++) await page.mouse.move(box.x + 300 + (i % 50) * 5, box.y + 200 + (i % 37) * 4);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const moves = (await page.evaluate(() => window.__zentaril.canvasStats.rasterBuilds)) - b0;
    console.log(`raster rebuilds during 200 pointer moves: ${moves}`);
    await context.close();
  }
  for (const [format, w] of [["koala", 160], ["fli", 148]]) {
    const { page, context } = await openPage(chrome.browser, server, format, w, 200);
    const plan = await page.evaluate(() => {
      const z = window.__zentaril;
      const out = { set: [], plan: [], recolored: 0 };
      for (let round = 0; round < 5; round++) {
        const pic = z.mainStore.getState().pic;
        const e = new z.paint.PaintEngine(pic, { mode: "recolor" });
        const t0 = performance.now();
        for (let y = 0; y < pic.h; y++) for (let x = 0; x < pic.w; x++) e.set(x, y, (x * 5 + y * 3 + round) % 16);
        const t1 = performance.now();
        const p = e.planned();
        const t2 = performance.now();
        out.set.push(t1 - t0);
        out.plan.push(t2 - t1);
        out.recolored = p.recolored.length;
      }
      return out;
    });
    const s = stats(plan.set);
    const p = stats(plan.plan);
    console.log(`whole-picture fill, ${format.padEnd(5)}: placing mean ${ms(s.mean)}  planned() mean ${ms(p.mean)}  median ${ms(p.median)}  (${plan.recolored} recolored)`);
    await context.close();
  }
});
