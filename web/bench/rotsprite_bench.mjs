// Frame time of the floating piece's transforms in Chromium, run by hand:
//   node web/bench/rotsprite_bench.mjs <build dir>
// RotSprite's full and drag shift searches (with the enlargement made once,
// as the transform cache keeps it) for 32 × 32, 64 × 64 and 200 × 200 line
// art pieces at 33 degrees on hires pixels and on multicolor pixels, the
// enlargement under its pixel cap, and resampling a 1024-pixel piece by
// nearest, by whole blocks and by enlarging. The drag search is what a grip
// drag runs at every pointer move: it must stay well inside a frame.

import { buildDirArg, withBrowser, openDebugPage, printTable } from "./timing.mjs";
import { fakeState, CATALOGUE } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("rotsprite_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  const { context, page } = await openDebugPage(chrome, server, {
    backend: { init: () => CATALOGUE, state: () => fakeState({ format: "koala" }) },
    ready: () => window.__zentaril && window.__zentaril.select,
  });
  const rows = await page.evaluate(() => {
    const { rotsprite, pieceOps } = window.__zentaril.select;
    // Line art: outlined circles and diagonal strokes in a few colours on
    // transparent, the kind of piece RotSprite is for.
    const art = (n) => {
      const pix = new Uint8Array(n * n).fill(255);
      const c = n / 2;
      for (let y = 0; y < n; y++) {
        for (let x = 0; x < n; x++) {
          const r = Math.hypot(x + 0.5 - c, y + 0.5 - c);
          if (r < n * 0.45 && r > n * 0.45 - 1.5) pix[y * n + x] = 1;
          else if (r < n * 0.3) pix[y * n + x] = (x + y) % 11 === 0 ? 6 : 2;
          if (Math.abs(x - y) < 1 || Math.abs(x + y - n) < 1) pix[y * n + x] = 14;
        }
      }
      return { w: n, h: n, pix };
    };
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
    for (const px of [[1, 1], [2, 1]]) {
      for (const n of [32, 64, 200]) {
        const p = art(n);
        const big = rotsprite.enlargeForRotSprite(p, px);
        const reps = n >= 200 ? 5 : 20;
        out.push([`RotSprite full ${n} × ${n} px ${px.join("×")}`, time(() => rotsprite.turnPiece(p, 33, { px, method: "rotsprite", big, search: "full" }), reps)]);
        out.push([`RotSprite drag ${n} × ${n} px ${px.join("×")}`, time(() => rotsprite.turnPiece(p, 33, { px, method: "rotsprite", big, search: "drag", prev: [0, 0] }), reps)]);
        out.push([`Nearest ${n} × ${n} px ${px.join("×")}`, time(() => rotsprite.turnPiece(p, 33, { px, method: "nearest" }), reps)]);
      }
    }
    const cap = art(1200);
    out.push(["enlargement 1200 × 1200 (capped to 2 doublings)", time(() => rotsprite.enlargeForRotSprite(cap, [1, 1]), 3)]);
    const wide = art(1024);
    out.push(["resample 1024 → 700 (nearest)", time(() => pieceOps.resample(wide, 700, 700, "majority"), 10)]);
    out.push(["resample 1024 → 512 (2 × 2 blocks)", time(() => pieceOps.resample(wide, 512, 512, "detail"), 10)]);
    const small = art(256);
    out.push(["resample 256 → 1024 (enlarge 4×)", time(() => pieceOps.resample(small, 1024, 1024, "majority"), 10)]);
    return out;
  });
  printTable("floating piece transforms in Chromium (ms)        mean   median      p95", rows);
  await context.close();
});
