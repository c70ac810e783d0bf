// Frame times of the CRT renderer and the preview window's frame encoding,
// run by hand against a real back end:
//   node web/bench/crt_bench.mjs <build dir>
// Headless Chromium draws WebGL2 with SwiftShader (on the CPU), so the
// figures are an upper bound of what a GPU takes. Each time waits for the
// GPU to finish (one pixel read back).

import { stats, ms, buildDirArg, withBrowser, openDebugPage } from "./timing.mjs";
import { post } from "../tests/browser/harness.mjs";

const buildDir = buildDirArg("crt_bench.mjs");

await withBrowser(buildDir, async (server, chrome) => {
  await post(server, "new", { format: "koala" });
  const { context, page } = await openDebugPage(chrome, server, {
    viewport: { width: 1500, height: 950 },
    ready: () => window.__zentaril && window.__zentaril.mainStore.getState().pic,
  });
  for (const vic of ["6569", "6567r8"]) {
    const out = await page.evaluate(async (vic) => {
      const z = window.__zentaril;
      const s = z.crt.crtStore.getState();
      const r = await z.callBackend("crt_signal", {
        vic,
        border: 14,
        options: { connection: "composite", decoder: "notch", chroma: "tv", delayLine: true, phaseError: 0, saturation: 1, brightness: 0, contrast: 1 },
      });
      const samples = new Uint16Array(r.bytes.byteLength >> 1);
      new Uint8Array(samples.buffer).set(r.bytes.subarray(0, samples.length * 2));
      const canvas = document.createElement("canvas");
      const crt = new z.crt.CrtRenderer(canvas);
      const opts = { mask: s.mask, maskStrength: s.maskStrength, maskPitch: s.maskPitch, beam: s.beam, glow: s.glow, gamma: s.gamma, overscan: 0, frame: 0 };
      const time = (fn, n) => {
        const t = [];
        for (let i = 0; i < n; i++) {
          const t0 = performance.now();
          fn();
          crt.finish();
          t.push(performance.now() - t0);
        }
        return t;
      };
      canvas.width = 64;
      canvas.height = 40;
      crt.setSignal(samples, r.json.samples, r.json.lines, r.json);
      crt.render(opts);
      // The light (and glow) of a new signal on a tiny canvas: nearly all
      // of it is the preparation.
      const prepare = time(() => {
        crt.setSignal(samples, r.json.samples, r.json.lines, r.json);
        crt.render(opts);
      }, 10);
      const tube = {};
      for (const [w, h] of [[640, 400], [1024, 640], [1440, 900]]) {
        canvas.width = w;
        canvas.height = h;
        crt.render(opts);
        tube[`${w}x${h}`] = time(() => crt.render(opts), 10);
      }
      crt.dispose();
      return { ms: r.json.ms, frames: r.json.frames, enc8: crt.enc8, prepare, tube };
    }, vic);
    const p = stats(out.prepare);
    console.log(`${vic} (${out.frames} frame${out.frames > 1 ? "s" : ""}, back end ${out.ms.toFixed(1)} ms): light + glow preparation median ${ms(p.median)} ms  p95 ${ms(p.p95)} ms`);
    for (const [size, t] of Object.entries(out.tube)) {
      const s = stats(t);
      console.log(`  tube pass ${size.padEnd(9)} median ${ms(s.median)} ms  p95 ${ms(s.p95)} ms`);
    }
  }
  // Frame encoding while popped out: a PNG data URL of the live canvas.
  const enc = await page.evaluate(async () => {
    const out = {};
    for (const [w, h] of [[160, 200], [320, 200], [384, 272]]) {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      for (let i = 0; i < 2000; i++) {
        g.fillStyle = `hsl(${(i * 37) % 360},70%,50%)`;
        g.fillRect((i * 13) % w, (i * 7) % h, 4, 2);
      }
      const t = [];
      for (let i = 0; i < 30; i++) {
        const t0 = performance.now();
        c.toDataURL("image/png");
        t.push(performance.now() - t0);
      }
      out[`${w}x${h}`] = t;
    }
    return out;
  });
  for (const [size, t] of Object.entries(enc)) {
    const s = stats(t);
    console.log(`frame encoding ${size.padEnd(8)} median ${ms(s.median)} ms  p95 ${ms(s.p95)} ms  (at 10 a second: ${(s.median * 10 / 1000 * 100).toFixed(2)}% of the main thread)`);
  }
  await context.close();
});
