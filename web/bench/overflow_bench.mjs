// The option bar's and the status bar's fitting while the window is
// resized, in Chromium, run by hand:
//   node web/bench/overflow_bench.mjs <build dir>
// A tool whose options are eight groups of mixed rank is in hand; the window
// is resized across 60 widths from 1400 down to 620 and back, and separately
// the options row is changed 200 times within one frame. Reported: how many
// times `overflowKeep` (through the options row's fitting) and
// `itemsToHide` (through the status bar's) ran against the animation frames
// that passed (each must run at most once a frame), the time one fitting
// takes, and the frame time during the resize.

import { buildDirArg, withBrowser, openDebugPage } from "./timing.mjs";

const buildDir = buildDirArg("overflow_bench.mjs");

let failed = false;
await withBrowser(buildDir, async (server, chrome) => {
  const { context, page } = await openDebugPage(chrome, server, {
    viewport: { width: 1400, height: 800 },
    ready: () => window.__zentaril?.mainStore.getState().pic,
    timeout: 20000,
  });
  await page.evaluate(() => {
    const z = window.__zentaril;
    const h = z.h;
    const pris = ["high", "low", undefined, "low", "with", undefined, "low", "high"];
    z.registerTool({
      id: "bench",
      name: "Bench",
      key: "",
      tip: "",
      Options: () =>
        pris.flatMap((p, i) => [
          ...(i === 3 || i === 6 ? [h("span", { class: "opt-sep" })] : []),
          h("span", { class: "opt-group", "data-pri": p, style: `width:${80 + 17 * i}px;flex:none` }, `group ${i}`),
        ]),
    });
    z.toolsStore.setState({ tool: "bench" });
    window.__frames = 0;
    const tick = () => {
      window.__frames++;
      window.__frameTimes.push(performance.now());
      requestAnimationFrame(tick);
    };
    window.__frameTimes = [];
    requestAnimationFrame(tick);
  });
  await page.waitForSelector(".tool-opts .opt-group");
  const snap = () => page.evaluate(() => ({
    frames: window.__frames,
    overflow: window.__zentaril.overflowStats.runs,
    overflowMs: window.__zentaril.overflowStats.ms,
    status: window.__zentaril.statusStats.runs,
    statusMs: window.__zentaril.statusStats.ms,
    times: window.__frameTimes.length,
  }));

  const a = await snap();
  const widths = [];
  for (let i = 0; i < 30; i++) widths.push(Math.round(1400 - (780 * i) / 29));
  for (let i = 29; i >= 0; i--) widths.push(Math.round(1400 - (780 * i) / 29));
  const t0 = Date.now();
  for (const w of widths) await page.setViewportSize({ width: w, height: 800 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b = await snap();
  const frameTimes = await page.evaluate((from) => {
    const t = window.__frameTimes.slice(from);
    const d = t.slice(1).map((x, i) => x - t[i]);
    d.sort((x, y) => x - y);
    return { mean: d.reduce((s, x) => s + x, 0) / Math.max(1, d.length), p95: d[Math.floor(d.length * 0.95)] ?? 0 };
  }, a.times);
  const frames = b.frames - a.frames;
  const overflowRuns = b.overflow - a.overflow;
  const statusRuns = b.status - a.status;
  console.log(`resize across ${widths.length} widths in ${Date.now() - t0} ms: ${frames} frames`);
  console.log(`  options row fitted ${overflowRuns} times (${((b.overflowMs - a.overflowMs) / Math.max(1, overflowRuns)).toFixed(3)} ms each)`);
  console.log(`  status bar measured ${statusRuns} times (${((b.statusMs - a.statusMs) / Math.max(1, statusRuns)).toFixed(3)} ms each)`);
  console.log(`  frame time mean ${frameTimes.mean.toFixed(2)} ms, 95th percentile ${frameTimes.p95.toFixed(2)} ms`);
  if (overflowRuns > frames + 1 || statusRuns > 2 * (frames + 1)) {
    console.log("FAIL  the fitting ran more often than once a frame");
    failed = true;
  }

  // 200 changes inside the options row within one task: one fitting at the
  // next frame.
  const burst = await page.evaluate(async () => {
    const z = window.__zentaril;
    await new Promise((r) => requestAnimationFrame(r));
    const before = z.overflowStats.runs;
    const group = document.querySelector(".tool-opts .opt-group");
    for (let i = 0; i < 200; i++) group.classList.toggle("probe");
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return z.overflowStats.runs - before;
  });
  console.log(`200 changes in one frame: the options row fitted ${burst} time(s)`);
  if (burst > 1) {
    console.log("FAIL  a burst of changes fitted the row more than once");
    failed = true;
  }
  await context.close();
});
process.exit(failed ? 1 : 0);
