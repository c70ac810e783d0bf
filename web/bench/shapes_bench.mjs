// The Shapes tool's pixel work and the page's dithering in Chromium, run by
// hand:
//   node web/bench/shapes_bench.mjs <build dir>
// Against the real zentaril-server: ditherLocally with Floyd–Steinberg on a
// 320 × 200 paste (hires pixels) and on a 160 × 200 one (multicolor's wide
// pixels); the dither_piece round trip of the same pieces; the thinning of
// a long curve; a long pixel line; the scanline fill of a picture-sized
// polygon.

import { stats, ms, buildDirArg, withBrowser } from "./timing.mjs";
import { post } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("shapes_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  console.log("shapes and dithering in Chromium (ms)");
  for (const [format, w, px] of [["hires", 320, [1, 1]], ["koala", 160, [2, 1]]]) {
    await post(server, "new", { format });
    const context = await chrome.browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.goto(server.address + "&debug");
    await page.waitForFunction(() => window.__zentaril && window.__zentaril.mainStore.getState().pic && window.__zentaril.canvasStats.frames > 0, null, { timeout: 20000 });
    const r = await page.evaluate(
      async ({ w, px }) => {
        const z = window.__zentaril;
        const pic = z.mainStore.getState().pic;
        z.toolsStore.setState({ cellMode: "allow" });
        const h = 200;
        const rgb = new Float32Array(w * h * 3);
        for (let y = 0; y < h; y++)
          for (let x = 0; x < w; x++) {
            const i = (y * w + x) * 3;
            rgb[i] = (x * 255) / w;
            rgb[i + 1] = (y * 255) / h;
            rgb[i + 2] = 128 + 100 * Math.sin(x / 9 + y / 13);
          }
        const req = { rgb, w, h, pal: pic.palette, allowed: new Array(16).fill(true), method: "floyd", px };
        const local = [];
        for (let k = 0; k < 12; k++) {
          const t0 = performance.now();
          z.dither.ditherLocally(req);
          local.push(performance.now() - t0);
        }
        const trip = [];
        let backend = 0;
        for (let k = 0; k < 8; k++) {
          const t0 = performance.now();
          const got = await z.dither.ditherOnBackend(req, pic);
          trip.push(performance.now() - t0);
          if (!got) return { failed: true };
          backend += z.dither.ditherStats.backendMs / 8;
        }
        return { local: local.slice(2), trip: trip.slice(1), backend };
      },
      { w, px },
    );
    if (r.failed) throw new Error("dither_piece failed");
    const l = stats(r.local);
    const t = stats(r.trip);
    console.log(`ditherLocally floyd ${w} × 200 ${format.padEnd(5)}  mean ${ms(l.mean)}  median ${ms(l.median)}  p95 ${ms(l.p95)}`);
    console.log(`dither_piece round trip ${w} × 200   mean ${ms(t.mean)}  median ${ms(t.median)}  p95 ${ms(t.p95)}  (back end ${r.backend.toFixed(1)} ms)`);
    if (format === "hires") {
      const g = await page.evaluate(() => {
        const z = window.__zentaril;
        const out = { curve: [], line: [], poly: [], n: 0, filled: 0 };
        for (let k = 0; k < 30; k++) {
          let t0 = performance.now();
          const path = z.shapes.curvePixels([[0, 100], [400, -300], [-80, 500], [319, 100]]);
          out.curve.push(performance.now() - t0);
          out.n = path.length;
          let n = 0;
          t0 = performance.now();
          for (let i = 0; i < 100; i++) z.shapes.pixelLine([0, 0], [319, 137 + (i % 50)], () => n++);
          out.line.push((performance.now() - t0) / 100);
          t0 = performance.now();
          let f = 0;
          z.shapes.polygonPixels([[0, 0], [319, 20], [200, 199], [160, 60], [10, 180]], true, true, () => f++);
          out.poly.push(performance.now() - t0);
          out.filled = f;
        }
        return out;
      });
      const c = stats(g.curve.slice(5));
      const li = stats(g.line.slice(5));
      const p = stats(g.poly.slice(5));
      console.log(`curve thinning, a cubic of ${g.n} pixels  mean ${ms(c.mean)}  median ${ms(c.median)}  p95 ${ms(c.p95)}`);
      console.log(`pixelLine 320 pixels long               mean ${ms(li.mean)}  median ${ms(li.median)}`);
      console.log(`polygon fill, ${g.filled} pixels           mean ${ms(p.mean)}  median ${ms(p.median)}  p95 ${ms(p.p95)}`);
    }
    await context.close();
  }
});
