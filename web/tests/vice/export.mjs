// The VICE suite's cases converted and exported with the real
// zentaril-server, without the emulator:
//   node web/tests/vice/export.mjs <build dir> [case name filter]
// With ZENTARIL_GCOV_ACK set (scripts/viewer_coverage runs it so, the
// server built with gcov's counters and scripts/gcov_control.c preloaded),
// the server's counters are zeroed just before each case's export and
// written out just after it, so that they count what the exports ran and
// nothing of the conversions and renders.
// Exits non-zero when a case can't be made.

import { existsSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startServer } from "../browser/harness.mjs";
import { CASES, PHOTOS, call, prepare } from "./cases.mjs";
import { join } from "node:path";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node web/tests/vice/export.mjs <build dir> [case name filter]");
  process.exit(2);
}
const only = process.argv[3] ? new RegExp(process.argv[3]) : null;
const ack = process.env.ZENTARIL_GCOV_ACK;

// Sends the server a signal and waits for gcov_control's line for it.
async function counters(server, signal) {
  const lines = () => (existsSync(ack) ? readFileSync(ack, "utf8").split("\n").length - 1 : 0);
  const before = lines();
  process.kill(server.pid, signal);
  for (let waited = 0; lines() === before; waited += 10) {
    if (waited > 30000) throw new Error(`the server did not answer ${signal} within 30 s`);
    await sleep(10);
  }
}

const started = Date.now();
let failed = 0;
let server;
try {
  server = await startServer(buildDir);
  const catalogue = (await call(server, "init")).json.formats;
  await call(server, "open_file", { path: join(PHOTOS, "astronaut.png"), keep: false });
  const defaults = (await call(server, "state")).json.settings;
  const around = ack ? { beforeExport: () => counters(server, "SIGUSR1"), afterExport: () => counters(server, "SIGUSR2") } : {};
  for (const c of CASES.filter((c) => !only || only.test(c.name))) {
    try {
      const p = await prepare(server, c, defaults, catalogue, around);
      console.log(`ok   ${c.name}: ${p.prg.length} bytes`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: ${e.message}`);
    }
  }
} catch (e) {
  failed++;
  console.log(`FAIL ${e.stack || e.message}`);
} finally {
  if (server) await server.stop();
}
console.log(`\nexports: ${failed ? `${failed} failed` : "all made"} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
process.exit(failed ? 1 : 0);
