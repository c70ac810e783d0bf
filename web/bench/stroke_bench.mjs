// Frame time of the fills and the strokes in Chromium, run by hand:
//   node web/bench/stroke_bench.mjs <build dir>
// `fillColorAt` over a whole 320 × 200 picture for every kind the page
// paints itself; a size-32 Pencil stroke with the 8-way mirror dragged
// across the picture (each pointer move as the canvas hands it over); the
// spray at its highest flow, timed a tick.

import { stats, ms, buildDirArg, withBrowser } from "./timing.mjs";
import { fakeBackend, fakePicture, fakeState, CATALOGUE } from "../tests/browser/harness.mjs";

import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const buildDir = buildDirArg("stroke_bench.mjs", " [page dist]");
// A page built elsewhere (its dist folder) may stand in for the embedded
// one, to measure the code before a change side by side.
const otherDist = process.argv[3];

const HIRES = { format: "hires", w: 320, h: 200, frame: { aspect: "square" }, cells: {} };

async function openPage(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  if (otherDist) {
    await page.route(/^[^?]*\/(index\.html|assets\/[^?]*)?(\?.*)?$/, async (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^\//, "") || "index.html";
      const file = join(otherDist, path);
      if (!existsSync(file)) return route.continue();
      const type = path.endsWith(".js") ? "text/javascript" : path.endsWith(".css") ? "text/css" : "text/html";
      await route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
    });
  }
  await fakeBackend(page, {
    init: () => CATALOGUE,
    state: () => fakeState(HIRES),
    render: () => fakePicture(320, 200, [1, 1]),
    paint: () => fakeState(HIRES, { edits: 1 }),
  });
  await page.goto(server.address + "&debug");
  await page.waitForFunction(() => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0);
  return { page, context };
}

await withBrowser(buildDir, async (server, chrome) => {
  const { page, context } = await openPage(chrome.browser, server);
  console.log("fills and strokes in Chromium (ms; 320 × 200 hires)");
  const kinds = await page.evaluate(() => {
    const z = window.__zentaril;
    if (!z.fills) return [];
    const base = z.toolsStore.getState().fills.fill;
    const tile = { ...base.tile, w: 8, h: 8, pix: "0123456789abcdef".repeat(4), scale: 1 };
    const styles = [
      ["solid", { kind: "solid" }],
      ["pattern", { kind: "pattern" }],
      ["tile", { kind: "tile", tile }],
      ["dither bayer4", { kind: "dither", dither: "bayer4" }],
      ["dither blue", { kind: "dither", dither: "blue" }],
      ["linear", { kind: "linear" }],
      ["radial", { kind: "radial" }],
      ["diamond", { kind: "diamond" }],
      ["conical", { kind: "conical" }],
    ];
    const out = [];
    for (const [name, over] of styles) {
      const style = { ...base, ...over };
      const ends = z.fills.gradientEnds(style, [1, 1], 0, 0, 319, 199);
      const times = [];
      let sum = 0;
      for (let round = 0; round < 40; round++) {
        const t0 = performance.now();
        for (let y = 0; y < 200; y++) for (let x = 0; x < 320; x++) sum += z.fills.fillColorAt(style, [1, 1], x, y, 2, 5, ends);
        times.push(performance.now() - t0);
      }
      out.push({ name, times: times.slice(5), sum });
    }
    return out;
  });
  for (const k of kinds) {
    const s = stats(k.times);
    console.log(`fillColorAt over 320 × 200, ${k.name.padEnd(14)} mean ${ms(s.mean)}  median ${ms(s.median)}  p95 ${ms(s.p95)}  (${((s.median * 1e6) / 64000).toFixed(1)} ns a pixel)`);
  }

  // The strokes go through the canvas as pointer events, so that a page
  // built from other sources (the second argument) is measured the same way.
  const geometry = await page.evaluate(() => {
    const r = document.querySelector("canvas.picture").getBoundingClientRect();
    const d = window.__zentaril.canvasStats.device;
    const ratio = window.devicePixelRatio || 1;
    return { left: r.left + d.ox / ratio, top: r.top + d.oy / ratio, dx: d.dx / ratio, dy: d.dy / ratio };
  });
  await page.evaluate((geo) => {
    window.__benchEvent = (type, x, y) => new PointerEvent(type, { clientX: geo.left + (x + 0.5) * geo.dx, clientY: geo.top + (y + 0.5) * geo.dy, button: 0, buttons: 1, pointerId: 1, bubbles: true });
  }, geometry);
  const stroke = await page.evaluate(() => {
    const z = window.__zentaril;
    z.toolsStore.getState().setTool("pencil");
    z.toolsStore.setState({ brush: 32, mirror: "r8", cellMode: "recolor", pencilMode: "draw", pencilPattern: false, soft: false });
    const canvas = document.querySelector("canvas.picture");
    const ev = window.__benchEvent;
    const times = [];
    let t = performance.now();
    canvas.dispatchEvent(ev("pointerdown", 20, 60));
    times.push(performance.now() - t);
    for (let x = 24; x <= 300; x += 4) {
      t = performance.now();
      canvas.dispatchEvent(ev("pointermove", x, 60 + Math.round(x / 10)));
      times.push(performance.now() - t);
    }
    const changed = z.canvasBus.preview ? z.canvasBus.preview.size : 0;
    t = performance.now();
    canvas.dispatchEvent(ev("pointerup", 300, 90));
    return { times, changed, end: performance.now() - t };
  });
  const st = stats(stroke.times);
  console.log(`size-32 stroke, 8-way mirror, a move:   mean ${ms(st.mean)}  median ${ms(st.median)}  p95 ${ms(st.p95)}  (${stroke.times.length} moves, ${stroke.changed} pixels changed; release ${stroke.end.toFixed(2)})`);

  const spray = await page.evaluate(async () => {
    const z = window.__zentaril;
    z.toolsStore.setState({ brush: 32, mirror: "none", pencilMode: "spray", sprayFlow: 100 });
    // Another colour than the stroke's, so that every point sprayed shows.
    z.mainStore.getState().set({ primary: (z.mainStore.getState().primary + 7) % 16 });
    const canvas = document.querySelector("canvas.picture");
    const ev = window.__benchEvent;
    const times = [];
    const plain = window.setInterval;
    window.setInterval = (fn, delay) =>
      plain(() => {
        const t = performance.now();
        fn();
        times.push(performance.now() - t);
      }, delay);
    try {
      canvas.dispatchEvent(ev("pointerdown", 160, 100));
    } finally {
      window.setInterval = plain;
    }
    for (let i = 0; i < 40; i++) {
      await new Promise((r) => setTimeout(r, 50));
      canvas.dispatchEvent(ev("pointermove", 100 + i * 3, 100));
    }
    const changed = z.canvasBus.preview ? z.canvasBus.preview.size : 0;
    canvas.dispatchEvent(ev("pointerup", 220, 100));
    return { times, changed };
  });
  const sp = stats(spray.times);
  console.log(`spray, size 32 at flow 100, a tick:     mean ${ms(sp.mean)}  median ${ms(sp.median)}  p95 ${ms(sp.p95)}  (${spray.times.length} ticks, ${spray.changed} pixels)`);
  await context.close();
});
