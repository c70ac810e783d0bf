// VICE's cycle-exact x64sc, as EmulatorJS runs it in a browser: a loopback
// HTTP server of the test's own serves the page that hosts the core, the
// EmulatorJS front end, the core and the programs to run, and Debian's
// Chromium runs them headless. Nothing leaves 127.0.0.1: every host name
// but the loopback address resolves to nothing, and any request for another
// origin (EmulatorJS asks its CDN for a version file at start) is refused
// before it leaves.

import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { dirname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { decodePng } from "../browser/png.mjs";
import { CHROMIUM } from "../browser/harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const FRONT_END = join(web, "node_modules", "@emulatorjs", "emulatorjs", "data");
const CORE = join(web, "node_modules", "@emulatorjs", "core-vice_x64sc");

// The machines the core offers, by the value of its `vice_c64_model` option.
export const MODELS = { pal: "C64 PAL", ntsc: "C64 NTSC" };

// The page that hosts the core: the program to run and the machine come in
// its query. The core options keep the frame as the VIC draws it (no
// filter, no cropping, no status bar, 24-bit colours) and start the program
// at once from memory (autostart without a disk drive or warp).
const HOST_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>x64sc</title></head>
<body style="margin:0;background:#000">
<div style="width:192px;height:136px"><div id="game"></div></div>
<script>
  const q = new URLSearchParams(location.search);
  window.EJS_player = "#game";
  window.EJS_core = "vice_x64sc";
  window.EJS_gameUrl = q.get("prg");
  window.EJS_pathtodata = "/data/";
  window.EJS_startOnLoaded = true;
  window.EJS_DEBUG_XX = true;
  window.EJS_threads = false;
  window.EJS_volume = 0;
  window.EJS_defaultOptions = {
    vice_c64_model: q.get("model"),
    vice_autostart: "enabled",
    vice_autoloadwarp: "disabled",
    vice_vicii_filter: "disabled",
    vice_crop: "disabled",
    vice_statusbar: "disabled",
    vice_gfx_colors: "24bit",
    vice_drive_true_emulation: "disabled",
    vice_read_vicerc: "disabled",
    // The SID is heard by no one: its cheapest emulation leaves more of
    // the machine's time to the frames.
    vice_sid_engine: "FastSID",
    vice_sound_sample_rate: "22050",
  };
  window.EJS_onGameStart = () => { window.__started = true; };
</script>
<script src="/data/loader.js"></script>
</body></html>`;

function contentType(path) {
  if (path.endsWith(".js")) return "text/javascript";
  if (path.endsWith(".css")) return "text/css";
  if (path.endsWith(".json")) return "application/json";
  if (path.endsWith(".html")) return "text/html";
  return "application/octet-stream";
}

// Serves a file from under `root`, or nothing when the path leaves it.
function fileUnder(root, rel) {
  const path = normalize(join(root, rel));
  if (!path.startsWith(root + "/") || !existsSync(path) || !statSync(path).isFile()) return null;
  return path;
}

// Starts the loopback server and the browser. `programs` is a Map the
// caller fills (name -> .prg bytes) before it runs a program by that name.
export async function startEmulator() {
  if (!existsSync(join(CORE, "vice_x64sc-wasm.data")) || !existsSync(join(FRONT_END, "loader.js")))
    throw new Error("the VICE core or EmulatorJS is not installed (run scripts/deps)");
  const programs = new Map();
  const http = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let body = null;
    let type = "application/octet-stream";
    if (url.pathname === "/run.html") {
      body = HOST_PAGE;
      type = "text/html";
    } else if (url.pathname.startsWith("/prg/")) {
      body = programs.get(decodeURIComponent(url.pathname.slice(5))) ?? null;
    } else if (url.pathname.startsWith("/data/cores/")) {
      const path = fileUnder(CORE, url.pathname.slice("/data/cores/".length));
      if (path) body = readFileSync(path);
      type = contentType(url.pathname);
    } else if (url.pathname.startsWith("/data/")) {
      const path = fileUnder(FRONT_END, url.pathname.slice("/data/".length));
      if (path) body = readFileSync(path);
      type = contentType(url.pathname);
    }
    if (body === null) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise((r) => http.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${http.address().port}`;

  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--ignore-gpu-blocklist",
      "--autoplay-policy=no-user-gesture-required",
      "--mute-audio",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      // A page in the background still runs its frames at full speed.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
    ],
  });
  const refused = [];

  // Runs the program `name` on the given machine, takes the core's frame
  // buffer (RetroArch's screenshot of what the core drew, unscaled) once
  // frame `first` is done and again `gap` frames later, and returns both
  // as RGBA pictures ({w, h, rgba, frame}).
  async function run(name, model, first, gap) {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    await context.route("**/*", (route) => {
      const u = new URL(route.request().url());
      if (u.origin === origin) return route.continue();
      refused.push(u.href);
      return route.abort("blockedbyclient");
    });
    const page = await context.newPage();
    const errors = [];
    // The refused update check ends in an unhandled "Failed to fetch"; the
    // caller sees what was refused in `refused`.
    page.on("pageerror", (e) => {
      if (e.message !== "Failed to fetch") errors.push(e.message);
    });
    try {
      await page.goto(`${origin}/run.html?model=${encodeURIComponent(MODELS[model])}&prg=${encodeURIComponent("/prg/" + name)}`);
      await page.waitForFunction(() => window.EJS_emulator?.gameManager && window.__started, null, { timeout: 60000 });
      // Fast-forward without a limit: the frames run as fast as the
      // machine can run them.
      await page.evaluate(() => {
        const gm = window.EJS_emulator.gameManager;
        gm.setFastForwardRatio(0);
        gm.toggleFastForward(1);
      });
      const shots = [];
      for (let k = 0; k < 2; k++) {
        const at = k === 0 ? first : shots[0].frame + gap;
        const png = await page.evaluate(async (at) => {
          const gm = window.EJS_emulator.gameManager;
          // A core that stops counting frames fails the case, not the run.
          const deadline = Date.now() + 60000;
          while (gm.getFrameNum() < at) {
            if (Date.now() > deadline) throw new Error(`the emulator stopped at frame ${gm.getFrameNum()}, short of ${at}`);
            await new Promise((r) => setTimeout(r, 20));
          }
          gm.toggleMainLoop(0);
          const frame = gm.getFrameNum();
          const bytes = await Promise.race([
            gm.screenshot(),
            new Promise((_, fail) => setTimeout(() => fail(new Error("RetroArch wrote no screenshot within 20 s")), 20000)),
          ]);
          gm.toggleMainLoop(1);
          let s = "";
          for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          return { frame, png: btoa(s) };
        }, at);
        const picture = decodePng(Buffer.from(png.png, "base64"));
        shots.push({ ...picture, frame: png.frame });
      }
      if (errors.length) throw new Error(`the emulator's page failed: ${errors.join("; ")}`);
      return shots;
    } finally {
      await context.close();
    }
  }

  return {
    origin,
    programs,
    run,
    refused,
    async stop() {
      await browser.close();
      await new Promise((r) => http.close(r));
    },
  };
}
