// What the page benchmarks share: the start-up (the build folder from the
// command line, the server and Chromium, both stopped whatever happens), a
// page with the debug hooks, and the figures they print: mean, median and
// 95th percentile of a list of times, and a time in milliseconds in a fixed
// width.

import { launch, startServer, fakeBackend } from "../tests/browser/harness.mjs";

export function stats(times) {
  const t = times.slice().sort((a, b) => a - b);
  return { mean: t.reduce((a, b) => a + b, 0) / t.length, median: t[t.length >> 1], p95: t[Math.floor(t.length * 0.95)] };
}

export const ms = (v) => v.toFixed(3).padStart(8);

// The build folder named on the command line; without one the usage line
// and exit code 2. `more` names further arguments for the usage line.
export function buildDirArg(script, more = "") {
  const buildDir = process.argv[2];
  if (!buildDir) {
    console.error(`usage: node web/bench/${script} <build dir>${more}`);
    process.exit(2);
  }
  return buildDir;
}

// Runs `body(server, chrome)` against zentaril-server of the build folder
// and a headless Chromium, and stops both afterwards, also when it throws.
export async function withBrowser(buildDir, body) {
  const server = await startServer(buildDir);
  const chrome = await launch();
  try {
    return await body(server, chrome);
  } finally {
    await chrome.close();
    await server.stop();
  }
}

// A new page on the server with the debug hooks, its back end faked by
// `backend` when given, waited for until `ready` holds in the page.
export async function openDebugPage(chrome, server, { viewport = { width: 1200, height: 800 }, backend, ready, timeout } = {}) {
  const context = await chrome.browser.newContext({ viewport });
  const page = await context.newPage();
  if (backend) await fakeBackend(page, backend);
  await page.goto(server.address + "&debug");
  if (ready) await page.waitForFunction(ready, null, timeout ? { timeout } : {});
  return { context, page };
}

// The rows [name, times] of a benchmark under its title line.
export function printTable(title, rows) {
  console.log(title);
  for (const [name, t] of rows) {
    const s = stats(t);
    console.log(`${name.padEnd(48)}${ms(s.mean)} ${ms(s.median)} ${ms(s.p95)}`);
  }
}
