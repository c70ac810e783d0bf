// The fills' pixel work in Chromium, run by hand:
//   node web/bench/fill_bench.mjs <build dir>
// Against the real zentaril-server, on a 320 × 200 koala picture (160 × 200
// wide pixels) painted with three colours a cell of its own over the
// background: a full gradient rendering over the whole picture in the
// "recolor" cell mode (set against the 60 ms past which drags render quick),
// the quick rendering without cell limits, a region fill with planning over
// the whole picture, and the frame that shows the gradient's preview.

import { stats, ms, buildDirArg, withBrowser, openDebugPage } from "./timing.mjs";
import { post } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("fill_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  await post(server, "new", { format: "koala" });
  const { context, page } = await openDebugPage(chrome, server, {
    viewport: { width: 1400, height: 900 },
    ready: () => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0,
    timeout: 20000,
  });
  // Three colours of each cell's own, in stripes, so that every cell is full.
  await page.evaluate(async () => {
    const z = window.__zentaril;
    const st = z.mainStore.getState();
    const pic = st.pic;
    const m = new Map();
    for (let y = 0; y < pic.h; y++)
      for (let x = 0; x < pic.w; x++) {
        const cell = (x >> 2) + (y >> 3) * 40;
        m.set(y * pic.w + x, [2 + (cell % 5), 8 + (cell % 3), 11 + (cell % 4), 0][(x + y) & 3]);
      }
    await st.paint(m, "Stripes", [pic.w, pic.h], false);
  });
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic.layer[0] !== 255 && !window.__zentaril.mainStore.getState().busy, null, { timeout: 20000 });
  const r = await page.evaluate(async () => {
    const z = window.__zentaril;
    const pic = z.mainStore.getState().pic;
    z.toolsStore.setState({ cellMode: "recolor" });
    z.toolsStore.getState().setFill("gradient", { kind: "linear", angle: 30, rampColors: false, ramp: [6, 14, 3, 1, 7], dither: "bayer4" });
    z.toolsStore.getState().setFill("fill", { kind: "pattern" });
    const region = Array.from({ length: pic.w * pic.h }, (_, i) => i);
    const g = { owner: "gradient", pic, mode: "all", press: [0, 0], region, inRegion: new Uint8Array(region.length).fill(1), a: [0, 0], b: [pic.w, pic.h], right: false, engine: null, quick: false, slow: false };
    const out = { full: [], quick: [], fill: [], frame: [], changes: 0 };
    const G = z.fillTools.gradient;
    for (let k = 0; k < 12; k++) {
      let t0 = performance.now();
      const e = G.renderGradient(g, pic, true);
      out.full.push(performance.now() - t0);
      out.changes = e.changes.size;
      t0 = performance.now();
      G.renderGradient(g, pic, false);
      out.quick.push(performance.now() - t0);
      t0 = performance.now();
      z.fillTools.fillRegion(pic, region, z.toolsStore.getState().fills.fill, 1, 0).planned();
      out.fill.push(performance.now() - t0);
      z.canvasBus.preview = e.changes;
      z.canvasBus.version++;
      const f0 = z.canvasStats.frames;
      z.canvasBus.redraw();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      if (z.canvasStats.frames > f0) out.frame.push(z.canvasStats.lastFrameMs);
    }
    z.canvasBus.preview = null;
    return out;
  });
  console.log(`fills on a 320 × 200 koala picture in Chromium (ms), ${r.changes} pixels changed`);
  for (const [name, list] of [
    ["full gradient rendering, recolor", r.full],
    ["quick gradient rendering (no cell limits)", r.quick],
    ["region fill with planning, whole picture", r.fill],
    ["canvas frame with the preview", r.frame],
  ]) {
    const s = stats(list.slice(2));
    console.log(`${name.padEnd(44)} mean ${ms(s.mean)}  median ${ms(s.median)}  p95 ${ms(s.p95)}`);
  }
  console.log("quick-mode threshold: 60 ms");
  await context.close();
});
