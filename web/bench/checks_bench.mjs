// Time of the picture checks in Chromium, run by hand:
//   node web/bench/checks_bench.mjs <build dir>
// The stray and speck finder and the staircase finder over a 320 × 200
// picture full of dither (the worst case: lone pixels everywhere, every
// one put through the four tests) and over a picture of clean shapes.

import { buildDirArg, withBrowser, openDebugPage, printTable } from "./timing.mjs";
import { fakeState, CATALOGUE, PALETTE } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("checks_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  const { context, page } = await openDebugPage(chrome, server, {
    backend: { init: () => CATALOGUE, state: () => fakeState({ format: "koala" }) },
    ready: () => window.__zentaril && window.__zentaril.checks,
  });
  const rows = await page.evaluate((palette) => {
    const { findStrays, findStaircases } = window.__zentaril.checks;
    const picture = (f) => {
      const w = 320;
      const h = 200;
      const shown = new Uint8Array(w * h);
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) shown[y * w + x] = f(x, y);
      return { w, h, shown, base: shown, layer: new Uint8Array(w * h).fill(255), palette };
    };
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    const dither = picture((x, y) => ((x + y) % 2 ? 0 : rnd() < 0.5 ? 11 : 12));
    const noise = picture(() => Math.floor(rnd() * 4));
    const shapes = picture((x, y) => ((x - 160) ** 2 + (y - 100) ** 2 < 80 ** 2 ? 6 : y > x / 2 ? 14 : 0));
    const time = (f, reps) => {
      const t = [];
      for (let i = 0; i < reps; i++) {
        // A new record each time: the finders cache by picture.
        const pic = f.pic();
        const t0 = performance.now();
        f.run(pic);
        t.push(performance.now() - t0);
      }
      return t;
    };
    const copy = (p) => () => ({ ...p });
    return [
      ["strays and specks, ordered dither", time({ pic: copy(dither), run: (p) => findStrays(p, null, true) }, 10)],
      ["strays and specks, 4-colour noise", time({ pic: copy(noise), run: (p) => findStrays(p, null, true) }, 10)],
      ["strays and specks, clean shapes", time({ pic: copy(shapes), run: (p) => findStrays(p, null, true) }, 10)],
      ["staircases, ordered dither", time({ pic: copy(dither), run: (p) => findStaircases(p) }, 10)],
      ["staircases, 4-colour noise", time({ pic: copy(noise), run: (p) => findStaircases(p) }, 10)],
      ["staircases, clean shapes", time({ pic: copy(shapes), run: (p) => findStaircases(p) }, 10)],
    ];
  }, PALETTE);
  printTable("picture checks in Chromium (ms), 320 × 200        mean   median      p95", rows);
  await context.close();
});
