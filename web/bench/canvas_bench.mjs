// Frame time of the canvas view for a 320 x 200 picture, run by hand:
//   node web/bench/canvas_bench.mjs <build dir>
// Draws the picture at 3x (whole device pixels: one unsmoothed scaled copy)
// and at a fractional zoom (the scaled-copy fallback), panning a little each
// frame so every frame really draws; then with the raster rebuilt each
// frame; and counts raster rebuilds during pointer moves (must be 0).

import { buildDirArg, withBrowser } from "./timing.mjs";
import { fakeBackend, fakePicture, fakeState, CATALOGUE, KOALA } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("canvas_bench.mjs");

const FRAMES = 400;

async function run(browser, server, scale, zoom, rebuild) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  await fakeBackend(page, {
    init: () => CATALOGUE,
    state: () => fakeState({ ...KOALA, format: "hires", w: 320, h: 200 }),
    render: () => fakePicture(320, 200, [1, 1]),
  });
  await page.goto(server.address + "&debug");
  await page.waitForFunction(() => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0);
  const out = await page.evaluate(async ({ zoom, frames, rebuild }) => {
    const z = window.__zentaril;
    z.mainStore.getState().set({ fit: false, zoom, pan: [0, 0] });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const times = [];
    const builds0 = z.canvasStats.rasterBuilds;
    for (let i = 0; i < frames; i++) {
      if (rebuild) z.canvasBus.version++;
      z.mainStore.getState().set({ pan: [(i % 7) - 3, (i % 5) - 2] });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      times.push(z.canvasStats.lastFrameMs);
    }
    times.sort((a, b) => a - b);
    const d = z.canvasStats.device;
    return {
      mean: times.reduce((a, b) => a + b, 0) / times.length,
      median: times[times.length >> 1],
      p95: times[Math.floor(times.length * 0.95)],
      builds: z.canvasStats.rasterBuilds - builds0,
      dx: d.dx,
    };
  }, { zoom, frames: FRAMES, rebuild });

  let moves = null;
  if (!rebuild) {
    const box = await page.locator("canvas.picture").boundingBox();
    const b0 = await page.evaluate(() => window.__zentaril.canvasStats.rasterBuilds);
    for (let i = 0; i < 200; i++) await page.mouse.move(box.x + 300 + (i % 50) * 5, box.y + 200 + (i % 37) * 4);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    moves = (await page.evaluate(() => window.__zentaril.canvasStats.rasterBuilds)) - b0;
  }
  await context.close();
  return { ...out, moves };
}

await withBrowser(buildDir, async (server, chrome) => {
  const cases = [
    ["3x, device scale 1", 1, 3, false],
    ["2.5x (fractional), device scale 1", 1, 2.5, false],
    ["2.4x, device scale 1.25 (whole device pixels)", 1.25, 2.4, false],
    ["1.7x (fractional), device scale 1.5", 1.5, 1.7, false],
    ["3x, raster rebuilt every frame", 1, 3, true],
  ];
  console.log(`canvas frame time, 320 x 200 picture, ${FRAMES} frames each (CPU time of the draw, ms)`);
  for (const [name, scale, zoom, rebuild] of cases) {
    const r = await run(chrome.browser, server, scale, zoom, rebuild);
    console.log(
      `${name.padEnd(48)} dx ${String(Math.round(r.dx * 1000) / 1000).padEnd(6)} mean ${r.mean.toFixed(3)}  median ${r.median.toFixed(3)}  p95 ${r.p95.toFixed(3)}` +
        `  raster builds ${r.builds}` + (r.moves !== null ? `  builds during 200 pointer moves ${r.moves}` : ""),
    );
  }
});
