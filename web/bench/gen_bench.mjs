// Time of the generated fills' fields in Chromium, run by hand:
//   node web/bench/gen_bench.mjs <build dir>
// The generators made for the whole picture (cracked cells, plasma, contour
// lines, circuit board, starfield) at 320 × 200 and 384 × 272 field pixels,
// and "Keep to the cell": plasma through a five-colour ramp chosen per
// 4 × 8 cell of a 160 × 200 multicolor picture. A field is made once a key
// and then read once a pixel, so this is the wait when a setting changes.

import { buildDirArg, withBrowser, openDebugPage, printTable } from "./timing.mjs";
import { fakeState, CATALOGUE } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("gen_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  const { context, page } = await openDebugPage(chrome, server, {
    backend: { init: () => CATALOGUE, state: () => fakeState({ format: "koala" }) },
    ready: () => window.__zentaril && window.__zentaril.fills,
  });
  const rows = await page.evaluate(() => {
    const { GENERATORS, mapThroughRamp } = window.__zentaril.fills.gen;
    const byId = (id) => GENERATORS.find((g) => g.id === id);
    const params = (g) => ({ s: g.scale.def, a: g.a?.def ?? 0, b: g.b?.def ?? 0, seed: 1982 });
    const time = (f, reps) => {
      const t = [];
      for (let i = 0; i < reps; i++) {
        const t0 = performance.now();
        f();
        t.push(performance.now() - t0);
      }
      return t;
    };
    const out = [];
    for (const [pw, ph] of [[320, 200], [384, 272]]) {
      for (const id of ["voronoi", "plasma", "contours", "circuit", "stars"]) {
        const g = byId(id);
        const geo = { ax: 1, pw, ph, cell: null, n: 2 };
        out.push([`${id} ${pw} × ${ph}`, time(() => g.make(params(g), geo, false), 10)]);
      }
    }
    const plasma = byId("plasma");
    const geo = { ax: 2, pw: 160, ph: 200, cell: [4, 8], n: 5 };
    const field = plasma.make(params(plasma), geo, true);
    const style = { ramp: [0, 11, 12, 15, 1], cycles: 1, offset: 0, bias: 0, repeat: "clamp", gen: { invert: false } };
    out.push(["keep to the cell, 160 × 200, 4 × 8 cells, limit 3", time(() => mapThroughRamp(field, style, [4, 8], 3, 0), 10)]);
    out.push(["through the ramp, 160 × 200, no cells", time(() => mapThroughRamp(field, style, null, 3, 0), 10)]);
    return out;
  });
  printTable("generated fields in Chromium (ms)                  mean   median      p95", rows);
  await context.close();
});
