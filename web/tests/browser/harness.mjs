// What the browser tests and the canvas benchmark share: a real
// zentaril-server on a free loopback port, Debian's Chromium driven by
// playwright-core, and a fake back end inside the browser for the cases the
// real one can't answer yet.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";

export function serverPath(buildDir) {
  const p = join(buildDir, "src", "app", "zentaril-server");
  if (!existsSync(p)) throw new Error(`no zentaril-server in ${buildDir} (build it first)`);
  return p;
}

// Starts the server with --port 0; its first line of output is the page's
// address with the port and the start-up token. A given `home` is used and
// kept (a second run over the same home sees the first one's files); `env`
// is laid over the server's environment.
export async function startServer(buildDir, opts = {}) {
  const home = opts.home ?? mkdtempSync(join(tmpdir(), "zentaril-browser-home-"));
  const child = spawn(serverPath(buildDir), ["--port", "0"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), ...(opts.env ?? {}) },
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("zentaril-server printed no address within 10 s: " + stderr)), 10000);
    lines.once("line", (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once("exit", (code) => reject(new Error(`zentaril-server exited (${code}) before printing its address: ${stderr}`)));
  });
  const url = new URL(first);
  return {
    address: first,
    origin: url.origin,
    port: Number(url.port),
    token: url.searchParams.get("token"),
    home,
    pid: child.pid,
    // Ends the server as a crash would: no clean-up of its own.
    async kill() {
      if (child.exitCode !== null) return;
      child.kill("SIGKILL");
      await new Promise((r) => child.once("exit", r));
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill("SIGKILL");
            r();
          }, 3000);
          child.once("exit", () => {
            clearTimeout(t);
            r();
          });
        });
      }
      if (!opts.home) rmSync(home, { recursive: true, force: true });
    },
  };
}

// playwright-core starts Chromium with a fresh temporary --user-data-dir of
// its own on every launch (and refuses one given in the arguments), so no
// profile is ever shared with another run.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// A framed reply: 32-bit little-endian JSON length, the JSON, the raw bytes.
export function frame(json, bytes = Buffer.alloc(0)) {
  const text = Buffer.from(JSON.stringify(json), "utf8");
  const head = Buffer.alloc(4);
  head.writeUInt32LE(text.length, 0);
  return Buffer.concat([head, text, Buffer.from(bytes)]);
}

export function unframe(buf) {
  const n = buf.readUInt32LE(0);
  return { json: JSON.parse(buf.subarray(4, 4 + n).toString("utf8")), bytes: buf.subarray(4 + n) };
}

// Sends one command to the real server as the page would, from Node.
export async function post(server, command, args = {}, body = Buffer.alloc(0)) {
  const res = await fetch(`${server.origin}/call`, {
    method: "POST",
    headers: { "x-cmd": command, "x-args": encodeURIComponent(JSON.stringify(args)), "x-token": server.token },
    body,
  });
  return unframe(Buffer.from(await res.arrayBuffer()));
}

// Watches for the first element matching the selector to stand in the
// document and keeps where the focus was at that moment, before any later
// frame could move it: a key pressed as the element shows goes there. The
// promise it returns gives whether the focus was in the element then.
export async function focusAsShown(page, selector) {
  await page.evaluate((sel) => {
    window.__focusAsShown = new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        const el = document.querySelector(sel);
        if (!el) return;
        seen.disconnect();
        resolve(el.contains(document.activeElement));
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
  }, selector);
  return () => page.evaluate(() => window.__focusAsShown);
}

// The screen point of the centre of a picture pixel, as the canvas drew it.
export async function pixelPoint(page, x, y) {
  const box = await page.locator("canvas.picture").boundingBox();
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  return [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
}

// A drag with the left button from one picture pixel to another, in steps.
export async function dragPixels(page, from, to) {
  const a = await pixelPoint(page, ...from);
  const b = await pixelPoint(page, ...to);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, { steps: 3 });
  await page.mouse.move(b[0], b[1], { steps: 3 });
  await page.mouse.up();
}

// A synthetic picture: distinct palette colours laid out so that every
// picture pixel differs from its right and lower neighbours.
export const PALETTE = Array.from({ length: 16 }, (_, i) => [(i * 53 + 17) & 255, (i * 97 + 40) & 255, (i * 151 + 90) & 255]);

export function pictureColour(x, y) {
  return (x + 3 * y) % 16;
}

export function fakePicture(w, h, px = [1, 1], extra = {}) {
  const n = w * h;
  const bytes = Buffer.alloc(3 * n, 255);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      bytes[y * w + x] = pictureColour(x, y);
      bytes[n + y * w + x] = pictureColour(x, y);
    }
  return {
    json: {
      w, h, px, clash: [], usage: null, report: null, bg: 0, crop: [0, 0, w, h], src_size: [w, h],
      palette: PALETTE, used: new Array(16).fill(0), ms: 3, refined: true, edges: null, has_sketch: false, ...extra,
    },
    bytes,
  };
}

export function fakeState(settings, extra = {}) {
  return {
    settings, source: null, source_lost: null, imported: null, history: [], can_undo: false, can_redo: false,
    path: null, dirty: false, edits: 0, sketch: 0, refine_held: false, ...extra,
  };
}

// Answers the page's /call requests inside the browser with `handlers`
// (command -> (args, body) -> {json, bytes} or a JSON value, or throws).
export async function fakeBackend(page, handlers) {
  const calls = [];
  await page.route("**/call", async (route) => {
    const req = route.request();
    const h = req.headers();
    const cmd = h["x-cmd"];
    const args = JSON.parse(decodeURIComponent(h["x-args"] || "%7B%7D"));
    calls.push(cmd);
    const fn = handlers[cmd];
    let body;
    if (!fn) body = frame({ error: `the ${cmd} command is not built yet` });
    else {
      try {
        const r = await fn(args, req.postDataBuffer() ?? Buffer.alloc(0));
        body = r && r.json !== undefined && r.bytes !== undefined ? frame(r.json, r.bytes) : frame(r);
      } catch (e) {
        body = frame({ error: e.message });
      }
    }
    await route.fulfill({ status: 200, contentType: "application/octet-stream", body });
  });
  return calls;
}

export const KOALA = { format: "koala", w: 160, h: 200, frame: { aspect: "square" }, tone: {}, quality: "fast" };
export const CATALOGUE = {
  version: "0.1.0",
  formats: [
    { id: "hires", name: "Hires bitmap", summary: "", group: "standard", w: 320, h: 200, px: [1, 1], size: { kind: "fixed" }, cells: { kind: "free", cw: 8, ch: 8, colors: 2 }, raced: false, clocks: [], band: 0 },
    { id: "koala", name: "Multicolor bitmap", summary: "", group: "standard", w: 160, h: 200, px: [2, 1], size: { kind: "fixed" }, cells: { kind: "background", cw: 4, ch: 8, colors: 4 }, raced: false, clocks: [], band: 0 },
  ],
  palettes: [{ id: "colodore", name: "Colodore", rgb: PALETTE }],
  color_names: new Array(16).fill("c"),
};
