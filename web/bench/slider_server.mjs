// One slider step through zentaril-server, as the page makes it while the
// user drags the dither strength: set_settings (merged into the drag's
// step) and render, on real photographs. Prints the server's own CPU time a
// step (user + system, read from /proc) and the wall-clock time a request.
//
//   node web/bench/slider_server.mjs <zentaril-server> [hires|koala|...] [steps] [core]
//
// With a core number the server runs pinned to that core (taskset), so that
// two builds measured one after the other see the same machine.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const [serverBin, format = "koala", stepsArg = "40", core] = process.argv.slice(2);
if (!serverBin) {
  console.error("usage: node web/bench/slider_server.mjs <zentaril-server> [format] [steps] [core]");
  process.exit(2);
}
const steps = Number(stepsArg);
const photoDir = "/usr/local/share/zentaril/photos";
const photos = ["astronaut.png", "coffee.png", "chelsea.png"].map((p) => join(photoDir, p)).filter((p) => existsSync(p));
if (photos.length === 0) {
  console.error(`no photographs in ${photoDir}: scripts/deps puts them there`);
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "zentaril-slider-"));
const command = core !== undefined ? "taskset" : serverBin;
const args = core !== undefined ? ["-c", core, serverBin, "--port", "0"] : ["--port", "0"];
const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data") } });
const first = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
const url = new URL(first.trim());
const token = url.searchParams.get("token");

async function post(cmd, a = {}) {
  const res = await fetch(`${url.origin}/call`, {
    method: "POST",
    headers: { "x-cmd": cmd, "x-args": encodeURIComponent(JSON.stringify(a)), "x-token": token },
    body: Buffer.alloc(0),
  });
  const buf = Buffer.from(await res.arrayBuffer());
  const n = buf.readUInt32LE(0);
  const json = JSON.parse(buf.subarray(4, 4 + n).toString("utf8"));
  if (json && json.error) throw new Error(`${cmd}: ${json.error}`);
  return json;
}

// The server's CPU time so far in milliseconds (taskset execs the server, so
// the child's pid is the server's).
function cpuMs() {
  const fields = readFileSync(`/proc/${child.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

try {
  await post("init");
  console.log(`${format}, ${steps} steps a photograph, server ${serverBin}${core !== undefined ? ` on core ${core}` : ""}`);
  console.log("photograph            cpu ms/step  wall ms/step");
  for (const photo of photos) {
    const opened = await post("open_file", { path: photo });
    const settings = { ...opened.settings, format, w: 0, h: 0, dither: { ...opened.settings.dither, method: "floyd" } };
    const set = await post("set_settings", { settings, label: "Format" });
    const base = set.settings ?? settings;
    await post("render");
    let strength = 1;
    const cpu0 = cpuMs();
    const t0 = performance.now();
    for (let i = 0; i < steps; i++) {
      strength = strength === 1 ? 0.9 : 1;
      await post("set_settings", { settings: { ...base, dither: { ...base.dither, strength } }, label: "Strength", merge: true });
      await post("render");
    }
    const wall = (performance.now() - t0) / steps;
    const cpu = (cpuMs() - cpu0) / steps;
    console.log(`${photo.split("/").pop().padEnd(20)} ${cpu.toFixed(1).padStart(12)} ${wall.toFixed(1).padStart(13)}`);
  }
} finally {
  child.kill("SIGTERM");
}
