// Frame times of the canvas view in Chromium, run by hand:
//   node web/bench/framing_bench.mjs <build dir>
// 1. A 320 x 200 picture at a fractional zoom on a 1440 x 900 canvas, drawn
//    by the WebGL2 smooth renderer and, for comparison, by the scaled-copy
//    fallback (WebGL2 taken away from the page).
// 2. A frame drag with the Frame tool, and one in the source view, on a
//    6000 x 4000 source (its 2048-pixel preview).
// 3. The trace on while the pointer moves: how often its layer is drawn
//    again (must be 0) and the frame time with it.

import { buildDirArg, withBrowser } from "./timing.mjs";
import { fakeBackend, fakePicture, fakeState, CATALOGUE, KOALA } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("framing_bench.mjs");

const FRAMES = 300;
const SRC = [6000, 4000];
const PREVIEW = [2048, 1365];

function stats(times) {
  const t = times.slice().sort((a, b) => a - b);
  return { mean: +(t.reduce((a, b) => a + b, 0) / t.length).toFixed(3), median: +t[t.length >> 1].toFixed(3), p95: +t[Math.floor(t.length * 0.95)].toFixed(3) };
}

function handlers() {
  const settings = { ...KOALA, format: "hires", w: 320, h: 200, frame: { mode: "fill" } };
  const frame = { screen: [320, 200], band: 0, place: [0, -0.0833, 1, 1.0833], fill: [0, -0.0833, 1, 1.0833], fit: [0.0833, 0, 0.9167, 1] };
  const preview = Buffer.alloc(PREVIEW[0] * PREVIEW[1] * 4);
  for (let i = 0; i < preview.length; i += 4) {
    const p = i / 4;
    preview[i] = p % 251;
    preview[i + 1] = (p >> 3) % 253;
    preview[i + 2] = 128;
    preview[i + 3] = 255;
  }
  let current = settings;
  const state = () => fakeState(current, { source: { name: "big.png", path: null, w: SRC[0], h: SRC[1], alpha: false } });
  return {
    init: () => CATALOGUE,
    state,
    render: () => fakePicture(320, 200, [1, 1], { frame, src_size: SRC, crop: [0, 333, 6000, 3667] }),
    source_preview: () => ({ json: { w: PREVIEW[0], h: PREVIEW[1], full: SRC }, bytes: preview }),
    set_settings: (a) => {
      current = a.settings;
      return state();
    },
  };
}

async function openPage(browser, server, { noWebgl = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  if (noWebgl) {
    await page.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === "webgl2" ? null : get.call(this, kind, ...rest);
      };
    });
  }
  await fakeBackend(page, handlers());
  await page.goto(server.address + "&debug");
  await page.waitForFunction(() => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0);
  await page.evaluate(() => window.__zentaril.mainStore.getState().loadSourcePreview());
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().sourceImage);
  await page.evaluate(() => window.__zentaril.mainStore.getState().set({ welcomed: true }));
  return { page, context };
}

async function panFrames(page, zoom) {
  return page.evaluate(async ({ zoom, frames }) => {
    const z = window.__zentaril;
    z.toolsStore.getState().setTool("hand");
    z.mainStore.getState().set({ fit: false, zoom, pan: [0, 0] });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const times = [];
    for (let i = 0; i < frames; i++) {
      z.mainStore.getState().set({ pan: [(i % 7) - 3, (i % 5) - 2] });
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      times.push(z.canvasStats.lastFrameMs);
    }
    return { times, dx: z.canvasStats.device.dx, uploads: z.overlays.smoothStats.uploads };
  }, { zoom, frames: FRAMES });
}

// Presses at a point and moves in small steps, recording each frame's time.
async function dragFrames(page, view, tool) {
  await page.evaluate(({ view, tool }) => {
    const z = window.__zentaril;
    z.mainStore.getState().set({ view, fit: true });
    z.toolsStore.getState().setTool(tool);
  }, { view, tool });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const box = await page.locator("canvas.picture").boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  const times = [];
  for (let i = 0; i < 120; i++) {
    await page.mouse.move(cx + 40 * Math.sin(i / 9), cy + 25 * Math.cos(i / 7));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    times.push(await page.evaluate(() => window.__zentaril.canvasStats.lastFrameMs));
  }
  await page.mouse.up();
  return times;
}

async function traceMoves(page, on) {
  await page.evaluate((on) => {
    const z = window.__zentaril;
    z.mainStore.getState().set({ view: "result", fit: true });
    z.toolsStore.getState().setTool("hand");
    z.viewsStore.getState().set({ trace: on });
  }, on);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b0 = await page.evaluate(() => window.__zentaril.overlays.traceStats.layerBuilds);
  const box = await page.locator("canvas.picture").boundingBox();
  const times = [];
  for (let i = 0; i < 150; i++) {
    await page.mouse.move(box.x + 300 + (i % 50) * 9, box.y + 200 + (i % 37) * 7);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    times.push(await page.evaluate(() => window.__zentaril.canvasStats.lastFrameMs));
  }
  const builds = (await page.evaluate(() => window.__zentaril.overlays.traceStats.layerBuilds)) - b0;
  return { ...stats(times), builds };
}

await withBrowser(buildDir, async (server, chrome) => {
  for (const noWebgl of [true, false]) {
    const { page, context } = await openPage(chrome.browser, server, { noWebgl });
    const r = await panFrames(page, 1.5);
    console.log(`1440x900, zoom 1.5 (dx ${r.dx}), ${noWebgl ? "scaled-copy fallback" : "smooth renderer"}: ${JSON.stringify(stats(r.times))} ms a frame; uploads ${r.uploads}`);
    await context.close();
  }
  {
    const { page, context } = await openPage(chrome.browser, server);
    console.log(`frame drag, Frame tool, 6000x4000 source: ${JSON.stringify(stats(await dragFrames(page, "result", "frame")))} ms a frame`);
    console.log(`frame drag, source view, 6000x4000 source: ${JSON.stringify(stats(await dragFrames(page, "source", "hand")))} ms a frame`);
    console.log(`pointer moves, trace off: ${JSON.stringify(await traceMoves(page, false))}`);
    console.log(`pointer moves, trace on:  ${JSON.stringify(await traceMoves(page, true))}`);
    await context.close();
  }
});
