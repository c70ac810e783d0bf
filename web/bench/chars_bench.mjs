// The charset model and the FLI sprite model in Chromium, run by hand:
//   node web/bench/chars_bench.mjs <build dir>
// `charsetOf` over a 320 × 200 picture in hires characters (40 × 25 cells,
// every one coded) and in ECM characters, the near-duplicate search over a
// charset of 256 glyphs, and `FliSpriteModel.solve` for one unit as a
// stroke asks it (a 4 × 8 multicolor area, an 8 × 2 hires cell), each with
// the costs the paint engine gives: the distance to the wanted colour.

import { stats, ms, buildDirArg, withBrowser, openDebugPage } from "./timing.mjs";

const buildDir = buildDirArg("chars_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  const { context, page } = await openDebugPage(chrome, server, {
    ready: () => window.__zentaril && window.__zentaril.mainStore.getState().init,
  });
  const r = await page.evaluate(() => {
    const z = window.__zentaril;
    const palette = z.mainStore.getState().init.palettes[0].rgb;
    let seed = 7;
    const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
    const record = (w, h, shown, report) => ({ w, h, px: [1, 1], clash: [], report, palette, shown, base: shown.slice(), layer: new Uint8Array(w * h).fill(255), used: [] });
    // 320 × 200 hires characters: 256 glyphs (one blank) in colours of
    // their own, every cell one of them.
    const glyphs = Array.from({ length: 255 }, () => Array.from({ length: 8 }, () => Math.floor(rnd() * 256)));
    const shown = new Uint8Array(320 * 200);
    for (let cy = 0; cy < 25; cy++) {
      for (let cx = 0; cx < 40; cx++) {
        const g = (cy * 40 + cx) % 256;
        const colour = 1 + ((cx + cy) % 15);
        for (let row = 0; row < 8; row++) {
          for (let x = 0; x < 8; x++) {
            const on = g > 0 && (glyphs[g - 1][row] >> (7 - x)) & 1;
            shown[(cy * 8 + row) * 320 + cx * 8 + x] = on ? colour : 0;
          }
        }
      }
    }
    const hires = record(320, 200, shown, { kind: "chars", mode: "hires", shared: [0], per_char: false, fallback: 1 });
    const ecmShown = shown.map((c, i) => (c === 0 ? [0, 6, 11, 2][(Math.floor(i / 320 / 8) + (i % 320 >> 3)) % 4] : c === 6 || c === 11 || c === 2 ? 1 : c));
    const ecm = record(320, 200, ecmShown, { kind: "chars", mode: "ecm", shared: [0, 6, 11, 2], per_char: false, fallback: 1 });
    // Each sample times a batch of calls: the browser's clock ticks in
    // tenths of a millisecond.
    const time = (n, f, batch = 5) => {
      const t = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        for (let k = 0; k < batch; k++) f();
        t.push((performance.now() - t0) / batch);
      }
      return t;
    };
    const cs = z.chars.charsetOf(hires, null, "hireschars");
    const out = {
      entries: cs.chars.length,
      hires: time(60, () => z.chars.charsetOf(hires, null, "hireschars")),
      ecm: time(60, () => z.chars.charsetOf(ecm, null, "ecmchars")),
      near: time(60, () => z.chars.nearGroups(z.chars.nearChars(cs, 2))),
    };

    // FLI with sprites: bands of every column, a picture of random colours.
    const bands = [];
    const owns = [];
    for (let c = 0; c < 7; c++) for (let k = 0; k < 5; k++) (bands.push([c, 42 * k]), owns.push(1 + ((c * 5 + k) % 15)));
    const fli = (hiresFli) => {
      const w = hiresFli ? 320 : 160;
      const px = new Uint8Array(w * 200).map(() => Math.floor(rnd() * 16));
      const pic = record(w, 200, px, { kind: hiresFli ? "hires" : "multi", bands, owns, shared: [10, 11], bg: 0 });
      const model = new z.sprites.FliSpriteModel(pic, z.sprites.fliSpriteGrid(pic));
      const lab = palette.map(([r, g, b]) => [r, g, b]);
      const cost = (want) => (i, c) => {
        const a = lab[c];
        const b = lab[want[i % want.length]];
        return (a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2 + (a[2] - b[2]) ** 2;
      };
      const want = Array.from({ length: 64 }, () => Math.floor(rnd() * 16));
      const unit = model.unitOf(100 * w + (hiresFli ? 200 : 100));
      return time(200, () => model.solve(unit, cost(want)), 50);
    };
    out.koalaUnit = fli(false);
    out.hiresUnit = fli(true);
    return out;
  });
  console.log(`charset model and FLI sprite model (ms a call; the charset has ${r.entries} entries)`);
  for (const [name, t] of [
    ["charsetOf, 40 x 25 hires characters", r.hires],
    ["charsetOf, 40 x 25 ECM characters", r.ecm],
    ["near-duplicate groups over 256 glyphs", r.near],
    ["FliSpriteModel.solve, one 4 x 8 multicolor unit", r.koalaUnit],
    ["FliSpriteModel.solve, one 8 x 2 hires unit", r.hiresUnit],
  ]) {
    const s = stats(t);
    console.log(`${name.padEnd(50)} mean ${ms(s.mean)}  median ${ms(s.median)}  p95 ${ms(s.p95)}`);
  }
  await context.close();
});
