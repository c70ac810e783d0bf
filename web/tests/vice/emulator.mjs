// VICE's cycle-exact x64sc, as EmulatorJS runs it in a browser: a loopback
// HTTP server of the test's own serves the page that hosts the core, the
// EmulatorJS front end, the core and a first program, and Debian's
// Chromium runs them headless. Nothing leaves 127.0.0.1: every host name
// but the loopback address resolves to nothing, and any request for another
// origin (EmulatorJS asks its CDN for a version file at start) is refused
// before it leaves.
//
// One page a machine runs program after program: each is written over the
// page's program file and started by a reset of the C64 (a hard reset: the
// RAM is made anew), which takes half a second where a new page takes five.
// The reset keeps the VIC's sprite collision latches as the last program
// left them (a power-on clears them), and was seen to leave bytes of the
// program before in RAM the next one does not load: the suite's starts
// clear the latches and write that RAM themselves (starts.mjs, loader.a).
// The RAM is made anew full of $02, a JAM: an opcode that stops the 6510,
// and the machine is switched off and on again when it stops, so that a
// program that runs into memory it never loaded (a stray vector, a jump
// past its end) shows the C64's start-up screen. VICE's default pattern
// ($00s and $FFs, some bits flipped at random) may instead run on, through
// BRKs, into the program's own interrupt handlers and leave its picture
// as it was.
// Each turn of Emscripten's main loop runs the core for one frame, and the
// page's hooks before and after each turn keep the frames the suite looks
// at, as RetroArch uploads them to its texture (the core's frame buffer,
// unscaled), every frame of a run of frames, and hold the machine still
// when the last of them is done.

import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { dirname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM } from "../browser/harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const FRONT_END = join(web, "node_modules", "@emulatorjs", "emulatorjs", "data");
const CORE = join(web, "node_modules", "@emulatorjs", "core-vice_x64sc");

// The machines the core offers, by the value of its `vice_c64_model` option.
export const MODELS = { pal: "C64 PAL", ntsc: "C64 NTSC" };

// VICE's settings of the suite's own (its resource file, which the core
// reads at start): the RAM after a power-on every byte JAM_BYTE, and a
// JAM a power cycle (JAMAction 4).
export const JAM_BYTE = 0x02;
const VICERC = [
  "[C64SC]",
  `RAMInitStartValue=${JAM_BYTE}`,
  "RAMInitValueOffset=0",
  "RAMInitValueInvert=0",
  "RAMInitPatternInvert=0",
  "RAMInitStartRandom=0",
  "RAMInitRepeatRandom=0",
  "RAMInitRandomChance=0",
  "JAMAction=4",
  "",
].join("\\n");

// The page that hosts the core: the program to run and the machine come in
// its query. The core options keep the frame as the VIC draws it (no
// filter, no cropping, no status bar, 24-bit colours), start the program
// at once from memory (autostart without a disk drive or warp) and read
// the suite's VICE settings (vice_read_vicerc: the file "vice/vicerc" of
// the core's system folder, the file system's root).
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
    vice_read_vicerc: "enabled",
    // The SID is heard by no one: its cheapest emulation leaves more of
    // the machine's time to the frames.
    vice_sid_engine: "FastSID",
    vice_sound_sample_rate: "22050",
  };
  window.EJS_onGameStart = () => { window.__started = true; };

  // What the suite asks of the running core: the frames to keep, counted
  // from the reset that started the program (looks: {from, count, frames}),
  // and the frame to stand still at (until). A frame that looks the same
  // as one kept in its look is kept once, with each of their numbers.
  // A key to press (presses: {at, key, frames}) goes down after frame
  // \`at\` and up \`frames\` frames later, as the keyboard's events on the
  // core's canvas.
  const film = { start: 0, until: Infinity, looks: [], presses: [], last: -1, drawn: null, errors: [], keepStates: false, states: [] };
  window.__film = film;
  const frameNumber = () => window.EJS_emulator?.gameManager?.getFrameNum();
  const same = (a, b) => {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  };
  // The main loop's hooks go in with the core's options, before the core
  // starts: they are read once, when its runtime is made.
  let runtime;
  // (configurable, as a global a script declares must be)
  Object.defineProperty(window, "EJS_Runtime", {
    configurable: true,
    get: () => runtime,
    set(make) {
      runtime = (options) => {
        options.preMainLoop = () => {
          const n = frameNumber();
          if (n === undefined) return true;
          if (n - film.start >= film.until) return false;
          film.drawn = null;
          return true;
        };
        options.postMainLoop = () => {
          const n = frameNumber();
          if (n === undefined) return;
          if (film.last >= 0 && n !== film.last + 1) film.errors.push(\`the frame counter went from \${film.last - film.start} to \${n - film.start}\`);
          film.last = n;
          const k = n - film.start;
          for (const press of film.presses) {
            const down = k === press.at, up = k === press.at + press.frames;
            if (!down && !up) continue;
            const target = document.querySelector("#game canvas") ?? document;
            const keyCode = { PageUp: 33 }[press.key] ?? 0;
            target.dispatchEvent(new KeyboardEvent(down ? "keydown" : "keyup", { key: press.key, code: press.key, keyCode, which: keyCode, bubbles: true, cancelable: true }));
          }
          for (const look of film.looks) {
            if (k < look.from || k >= look.from + look.count) continue;
            const d = film.drawn;
            if (!d) {
              film.errors.push(\`frame \${k} was not drawn\`);
              continue;
            }
            let kept = look.frames.find((f) => f.w === d.w && f.h === d.h && same(f.px, d.px));
            if (!kept) look.frames.push((kept = { w: d.w, h: d.h, px: d.px.slice(), numbers: [] }));
            kept.numbers.push(k);
            // The machine's whole state after the frame (a VICE snapshot):
            // its RAM and the SID's registers, seen from outside the program.
            if (film.keepStates && !look.noStates) film.states.push({ frame: k, bytes: window.EJS_emulator.gameManager.getState().slice() });
          }
        };
        return make(options);
      };
    },
  });
  // RetroArch draws the core's frame by uploading the whole of it, RGBA
  // row by row, into its texture: the turn's last such upload is its frame.
  for (const gl of [WebGLRenderingContext, WebGL2RenderingContext]) {
    const upload = gl.prototype.texSubImage2D;
    gl.prototype.texSubImage2D = function (...args) {
      const [, , x, y, w, h, , , px] = args;
      if (args.length === 9 && x === 0 && y === 0 && px instanceof Uint8Array && px.length === 4 * w * h) film.drawn = { w, h, px };
      return upload.apply(this, args);
    };
  }
  // Fast-forward must not skip drawing frames: every frame is one the
  // suite may look at. The suite's VICE settings are written with
  // RetroArch's, before the core starts.
  let manager;
  Object.defineProperty(window, "EJS_GameManager", {
    configurable: true,
    get: () => manager,
    set(kind) {
      const config = kind.prototype.getRetroArchCfg;
      kind.prototype.getRetroArchCfg = function () {
        if (!this.FS.analyzePath("/vice").exists) this.FS.mkdir("/vice");
        this.FS.writeFile("/vice/vicerc", "${VICERC}");
        return config.call(this) + 'fastforward_frameskip = "false"\\n';
      };
      manager = kind;
    },
  });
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

// The program a page starts with, before the first program is written
// over it: 10 SYS 2061 and a jmp to itself.
const IDLE_NAME = "program.prg";
const IDLE_PRG = Buffer.from([0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x9e, 0x32, 0x30, 0x36, 0x31, 0x00, 0x00, 0x00, 0x4c, 0x0d, 0x08]);

// Starts the loopback server and the browser.
export async function startEmulator() {
  if (!existsSync(join(CORE, "vice_x64sc-wasm.data")) || !existsSync(join(FRONT_END, "loader.js")))
    throw new Error("the VICE core or EmulatorJS is not installed (run scripts/deps)");
  // The disk images pages start with, by name.
  const disks = new Map();
  const http = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let body = null;
    let type = "application/octet-stream";
    if (url.pathname === "/run.html") {
      body = HOST_PAGE;
      type = "text/html";
    } else if (url.pathname.startsWith("/prg/")) {
      const name = decodeURIComponent(url.pathname.slice(5));
      body = name === IDLE_NAME ? IDLE_PRG : (disks.get(name) ?? null);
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

  // Opens a page with the core running the given machine, and gives the
  // way to run programs on it one after another:
  //   run(prg, looks, presses) with looks [{from, count}]: resets the C64 into the
  //   .prg's bytes and keeps frames from..from+count-1 of each look, frame
  //   n being the one drawn in the n-th turn of the main loop after the
  //   reset; returns the looks with their frames, each frame as an RGBA
  //   picture ({w, h, rgba, numbers}) with the numbers of the frames that
  //   looked exactly like it, in order. `presses` ([{at, key, frames}])
  //   are keys held down from after frame `at` for `frames` frames: the
  //   core's keyboard map has RESTORE on "PageUp".
  async function open(model, disk = null) {
    let content = IDLE_NAME;
    if (disk) {
      content = `disk-${disks.size + 1}.d64`;
      disks.set(content, Buffer.from(disk));
    }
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
      await page.goto(`${origin}/run.html?model=${encodeURIComponent(MODELS[model])}&prg=${encodeURIComponent("/prg/" + content)}`);
      await page.waitForFunction(() => window.EJS_emulator?.gameManager && window.__started, null, { timeout: 60000 });
      // Fast-forward without a limit: the frames run as fast as the
      // machine can run them.
      await page.evaluate(() => {
        const gm = window.EJS_emulator.gameManager;
        gm.setFastForwardRatio(0);
        gm.toggleFastForward(1);
        // The keyboard's events go to the core (the suite's key presses).
        gm.setKeyboardEnabled(true);
      });
    } catch (e) {
      await context.close();
      throw e;
    }
    // With `keepStates` the result carries `states`: the machine's snapshot
    // after each frame of the looks (but a look marked `noStates`),
    // {frame, bytes}.
    async function run(prg, looks, presses = [], keepStates = false) {
      const got = await page.evaluate(
        async ({ bytes, looks, presses, keepStates }) => {
          const emulator = window.EJS_emulator;
          const gm = emulator.gameManager;
          const film = window.__film;
          const program = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
          gm.FS.writeFile("/" + emulator.fileName, program);
          film.looks = looks.map((l) => ({ ...l, frames: [] }));
          film.presses = presses;
          film.errors = [];
          film.keepStates = keepStates;
          film.states = [];
          film.until = Math.max(...looks.map((l) => l.from + l.count));
          film.start = gm.getFrameNum();
          film.last = -1;
          gm.restart();
          // A core that stops counting frames fails the program, not the run.
          const deadline = Date.now() + 120000;
          while (gm.getFrameNum() - film.start < film.until) {
            if (Date.now() > deadline) throw new Error(`the emulator stopped at frame ${gm.getFrameNum() - film.start}, short of ${film.until}`);
            await new Promise((r) => setTimeout(r, 5));
          }
          const base64 = (px) => {
            let s = "";
            for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode.apply(null, px.subarray(i, i + 0x8000));
            return btoa(s);
          };
          const out = {
            errors: film.errors,
            states: film.states.map((st) => ({ frame: st.frame, bytes: base64(st.bytes) })),
            looks: film.looks.map((l) => ({ from: l.from, count: l.count, frames: l.frames.map((f) => ({ w: f.w, h: f.h, numbers: f.numbers, px: base64(f.px) })) })),
          };
          film.looks = [];
          film.presses = [];
          film.keepStates = false;
          film.states = [];
          return out;
        },
        { bytes: Buffer.from(prg).toString("base64"), looks, presses, keepStates },
      );
      if (errors.length) throw new Error(`the emulator's page failed: ${errors.join("; ")}`);
      if (got.errors.length) throw new Error(`the emulator's frames: ${[...new Set(got.errors)].join("; ")}`);
      const result = got.looks.map((l) => ({ ...l, frames: l.frames.map((f) => ({ w: f.w, h: f.h, numbers: f.numbers, rgba: Buffer.from(f.px, "base64") })) }));
      return Object.assign(result, { states: got.states.map((st) => ({ frame: st.frame, bytes: Buffer.from(st.bytes, "base64") })) });
    }
    // The bytes of the files in the core's own file system whose name is
    // `name` (such as the character ROM VICE runs with, "chargen"), by
    // path: the suite hands them on as a user's file would be, never
    // writing them anywhere.
    async function coreFiles(name) {
      const found = await page.evaluate((name) => {
        const fs = window.EJS_emulator.gameManager.FS;
        const out = {};
        const walk = (dir, depth) => {
          if (depth > 8) return;
          for (const entry of fs.readdir(dir)) {
            if (entry === "." || entry === "..") continue;
            const path = (dir === "/" ? "" : dir) + "/" + entry;
            let stat;
            try {
              stat = fs.stat(path);
            } catch {
              continue;
            }
            if (fs.isDir(stat.mode)) {
              if (!path.startsWith("/proc") && !path.startsWith("/dev")) walk(path, depth + 1);
            } else if (entry === name || (name === '*4096' && stat.size === 4096)) {
              const bytes = fs.readFile(path);
              let s = "";
              for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
              out[path] = btoa(s);
            }
          }
        };
        walk("/", 0);
        return out;
      }, name);
      return Object.fromEntries(Object.entries(found).map(([path, b64]) => [path, Buffer.from(b64, "base64")]));
    }
    return { run, coreFiles, close: () => context.close() };
  }

  return {
    origin,
    open,
    refused,
    async stop() {
      await browser.close();
      await new Promise((r) => http.close(r));
    },
  };
}
