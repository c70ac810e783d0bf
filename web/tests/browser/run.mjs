// Browser tests of the page: Debian's Chromium against a real zentaril-server
// on a free loopback port.
//   node web/tests/browser/run.mjs <build dir>
// Exits non-zero when a test fails. Tests that need back-end commands which
// are not built yet are skipped with the reason printed, and run by
// themselves once the server answers those commands.

import { launch, startServer, post, fakeBackend, fakePicture, fakeState, frame, unframe, CATALOGUE, KOALA, PALETTE, pictureColour } from "./harness.mjs";
import { createServer as createNetServer } from "node:net";
import { decodePng } from "./png.mjs";
import { registerPanelTests } from "./panels.mjs";
import { registerAppTests } from "./app.mjs";
import { registerShapesTests } from "./shapes.mjs";
import { registerSelectionTests } from "./selection.mjs";
import { registerFillTests } from "./fills.mjs";
import { registerCrtTests } from "./crt.mjs";
import { registerCharsSpritesTests } from "./charsSprites.mjs";
import { registerFixedSetTests, registerPetsciiFileTests } from "./fixedSet.mjs";
import { registerChecksTests } from "./checks.mjs";
import { registerStampTests } from "./stamp.mjs";
import { registerMusicTests } from "./music.mjs";
import { registerFramingTests } from "./framing.mjs";
import { registerPaintingTests } from "./painting.mjs";
import { registerInterlaceTests } from "./interlace.mjs";
import { registerAppModeTests } from "./appMode.mjs";
import { registerLifecycleTests } from "./lifecycle.mjs";
import { registerKeepWorkTests } from "./keepWork.mjs";
import { registerKeyboardReachTests, registerReachTests } from "./reach.mjs";
import { registerHabitsTests } from "./habits.mjs";
import { registerExportDialogTests, registerMendsTests, registerStepMessageTests, registerUndoStressTests } from "./mends.mjs";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node web/tests/browser/run.mjs <build dir>");
  process.exit(2);
}

const results = { passed: 0, failed: 0, skipped: 0 };
const tests = [];
function test(name, fn) {
  tests.push({ name, fn });
}
class Skip extends Error {}
function skip(reason) {
  throw new Skip(reason);
}
function check(cond, what) {
  if (!cond) throw new Error(what);
}
function eq(a, b, what) {
  if (JSON.stringify(a) !== JSON.stringify(b)) throw new Error(`${what}: got ${JSON.stringify(a)}, expected ${JSON.stringify(b)}`);
}

const NOT_BUILT = /is not built yet/;

let server;
let chrome;
// What the real back end answers now, asked once before the tests.
const probe = {};

async function newPage(opts = {}) {
  const context = await chrome.browser.newContext({
    viewport: opts.viewport ?? { width: 1280, height: 800 },
    deviceScaleFactor: opts.scale ?? 1,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  return { page, context, errors };
}

function pageAddress(extra = "") {
  return server.address + "&debug" + extra;
}

// Waits for the first picture; the welcome card of an empty start is
// dismissed ("Just paint") unless the test is about it.
async function waitForPicture(page, keepWelcome = false) {
  await page.waitForFunction(() => {
    const z = window.__zentaril;
    return z && z.mainStore.getState().pic && z.canvasStats.frames > 0;
  }, null, { timeout: 15000 });
  if (!keepWelcome) await page.evaluate(() => window.__zentaril.mainStore.getState().set({ welcomed: true }));
}

// Leaves the page two animation frames to draw what it was asked.
async function frames(page, n = 2) {
  await page.evaluate((n) => new Promise((r) => {
    const step = (k) => (k === 0 ? r() : requestAnimationFrame(() => step(k - 1)));
    step(n);
  }), n);
}

function needCommands(...names) {
  const missing = names.filter((n) => probe[n] && NOT_BUILT.test(probe[n]));
  if (missing.length) skip(`the back end does not answer ${missing.map((n) => `"${n}"`).join(", ")} yet (${probe[missing[0]]})`);
}

// ---------------------------------------------------------------------------

test("the server serves the embedded page, its one script bundle and its one style sheet", async () => {
  const res = await fetch(server.origin + "/");
  eq(res.status, 200, "status of /");
  check((res.headers.get("content-type") || "").startsWith("text/html"), "the page is HTML");
  const html = await res.text();
  check(html.includes('<div id="root"></div>'), "the page holds the root element");
  const scripts = [...html.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1]);
  const styles = [...html.matchAll(/<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
  eq(scripts.length, 1, "script bundles");
  eq(styles.length, 1, "style sheets");
  check(/type="module"/.test(html) && /crossorigin/.test(html), "the bundle loads as a module, cross-origin anonymous");
  for (const [path, type] of [[scripts[0], "text/javascript"], [styles[0], "text/css"]]) {
    check(/^\/assets\/[\w-]+-[\w-]{6,}\.(js|css)$/.test(path), `hashed name: ${path}`);
    const r = await fetch(server.origin + path);
    eq(r.status, 200, `status of ${path}`);
    check((r.headers.get("content-type") || "").startsWith(type), `${path} is ${type}`);
    check((await r.text()).length > 1000, `${path} has content`);
  }
  eq((await fetch(server.origin + "/assets/none.js")).status, 404, "a file outside the table");
});

test("start-up shows the start-failure card with the back end's own message, or the failed request's", async () => {
  // A port where nothing listens: the page's requests fail in the browser.
  const dead = await new Promise((resolve) => {
    const probeServer = createNetServer();
    probeServer.listen(0, "127.0.0.1", () => {
      const { port } = probeServer.address();
      probeServer.close(() => resolve(port));
    });
  });
  // What the real server answers a call without its start-up token.
  const res = await fetch(`${server.origin}/call`, { method: "POST", headers: { "x-cmd": "init", "x-args": "%7B%7D" } });
  const refusal = unframe(Buffer.from(await res.arrayBuffer())).json.error;
  check(/start-up token/.test(refusal), `the server refuses a call without its token (${refusal})`);
  const cases = [
    { what: "the page opened without the server's token", address: `${server.origin}/?api=${server.port}&debug`, message: refusal },
    { what: "no back end at the page's port", address: `${server.origin}/?api=${dead}&token=${server.token}&debug`, message: null },
  ];
  for (const c of cases) {
    const { page, context, errors } = await newPage();
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/call")) sent.push(r.headers()["x-cmd"]);
    });
    await page.goto(c.address);
    await page.waitForSelector(".empty-state .empty-card", { timeout: 15000 });
    eq(await page.textContent(".empty-card h2"), "Zentaril couldn't start", `${c.what}: heading`);
    const shown = await page.textContent(".empty-card .failure");
    if (c.message) eq(shown, c.message, `${c.what}: the message`);
    else check(shown.trim().length > 0, `${c.what}: the failed request's message is shown (${shown})`);
    check((await page.textContent(".empty-card")).includes("zentaril-server"), `${c.what}: the hint names the back end`);
    eq(sent, ["init"], `${c.what}: commands sent`);
    eq(await page.$(".app"), null, `${c.what}: only the card shows`);
    // The failed request itself is logged by the browser; nothing else may be.
    eq(errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to fetch/.test(e)), [], `${c.what}: page errors`);
    await context.close();
  }
});

test("requests carry x-cmd, the percent-encoded x-args, the token and the body bytes", async () => {
  const { page, context } = await newPage();
  const seen = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/call")) seen.push(r);
  });
  await page.goto(pageAddress());
  await page.waitForFunction(() => window.__zentaril);
  const first = seen[0];
  eq(first.url(), `${server.origin}/call`, "endpoint");
  eq(first.method(), "POST", "method");
  const h = first.headers();
  eq([h["x-cmd"], h["x-args"], h["x-token"]], ["init", "%7B%7D", server.token], "headers of init");
  eq(first.postDataBuffer() ? first.postDataBuffer().length : 0, 0, "init's body");

  const args = { name: "Straße ü ✓.png", keep: false, pasted: true };
  const body = Array.from({ length: 256 }, (_, i) => i);
  const reply = await page.evaluate(async ({ args, body }) => {
    try {
      const r = await window.__zentaril.callBackend("open_file_bytes", args, new Uint8Array(body));
      return { ok: true, json: r.json };
    } catch (e) {
      return { ok: false, name: e.name, message: e.message };
    }
  }, { args, body });
  const req = seen.find((r) => r.headers()["x-cmd"] === "open_file_bytes");
  check(req, "the request went out");
  const xa = req.headers()["x-args"];
  check(/^[\x21-\x7e]+$/.test(xa), "x-args is printable ASCII");
  eq(JSON.parse(decodeURIComponent(xa)), args, "x-args decodes back to the arguments");
  eq(xa, encodeURIComponent(JSON.stringify(args)), "x-args is the compact JSON, URI-encoded");
  eq([...req.postDataBuffer()], body, "body bytes");
  // The server took the request as the page's own: an answer of the command,
  // not a refusal of the request.
  check(reply.ok || !/start-up token|refused/.test(reply.message), `the server refused the page: ${reply.message}`);
  if (!reply.ok) eq(reply.name, "BackendError", "a failure reply is a BackendError");
  await context.close();
});

test("the page loads nothing from outside: a request elsewhere fails under its policy", async () => {
  const { page, context } = await newPage();
  await page.goto(pageAddress());
  await page.waitForFunction(() => window.__zentaril);
  const r = await page.evaluate(async () => {
    const seen = [];
    document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective));
    let failed = false;
    try {
      await fetch("http://192.0.2.1/x.png");
    } catch {
      failed = true;
    }
    await new Promise((res) => setTimeout(res, 50));
    return { failed, seen };
  });
  check(r.failed, "the request failed");
  check(r.seen.includes("connect-src"), `the policy refused it: ${JSON.stringify(r.seen)}`);
  await context.close();
});

test("start-up reaches the picture on the real back end", async () => {
  needCommands("init", "state", "render");
  const { page, context, errors } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  eq(await page.$(".empty-state"), null, "no failure card");
  const pic = await page.evaluate(() => {
    const p = window.__zentaril.mainStore.getState().pic;
    return { w: p.w, h: p.h, n: p.shown.length };
  });
  check(pic.w > 0 && pic.h > 0 && pic.n === pic.w * pic.h, `a picture: ${JSON.stringify(pic)}`);
  eq(errors, [], "page errors");
  await context.close();
});

test("a settings edit changes the picture on the real back end", async () => {
  needCommands("init", "state", "render", "set_settings");
  const { page, context } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const before = await page.evaluate(() => JSON.stringify(window.__zentaril.mainStore.getState().pic.palette));
  await page.evaluate(() => {
    const st = window.__zentaril.mainStore.getState();
    const next = st.doc.settings.palette === "pepto" ? "colodore" : "pepto";
    st.updateSettings((s) => void (s.palette = next), "Palette");
  });
  await page.waitForFunction((b) => JSON.stringify(window.__zentaril.mainStore.getState().pic.palette) !== b, before, { timeout: 15000 });
  const msg = await page.evaluate(() => window.__zentaril.mainStore.getState().message);
  check(!msg || msg.kind !== "error", `no error: ${msg && msg.text}`);
  await context.close();
});

test("a refused settings edit shows its explained message on the real back end", async () => {
  needCommands("init", "state", "render", "set_settings");
  const { page, context } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const w0 = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.w);
  await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((s) => void (s.w = -3), "Width"));
  await page.waitForSelector(".statusbar .msg.error", { timeout: 15000 });
  eq(
    await page.textContent(".statusbar .msg"),
    "Width: -3 isn't a value it can take (a whole number, 0 or more). The settings went back to the last ones that worked.",
    "message",
  );
  await page.waitForFunction((w) => window.__zentaril.mainStore.getState().doc.settings.w === w, w0);
  await context.close();
});

test("a stroke reaches the real back end as a hand edit, and undo takes it back", async () => {
  needCommands("init", "state", "render", "paint");
  const { page, context, errors } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const colour = await page.evaluate(async () => {
    const st = window.__zentaril.mainStore.getState();
    const pic = st.pic;
    const c = (pic.shown[5] + 1) % 16;
    const ok = await st.paint(new Map([[5, c]]), "Pen", [pic.w, pic.h], pic.refined);
    return ok ? c : -1;
  });
  check(colour >= 0, "the stroke was accepted");
  await page.waitForFunction((c) => {
    const st = window.__zentaril.mainStore.getState();
    return st.doc.edits === 1 && st.pic.layer[5] === c && st.pic.shown[5] === c;
  }, colour, { timeout: 15000 });
  eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.history.at(-1)), { done: true, label: "Pen" }, "the step");
  await page.evaluate(() => window.__zentaril.mainStore.getState().apply("undo"));
  await page.waitForFunction(() => {
    const st = window.__zentaril.mainStore.getState();
    return st.doc.edits === 0 && st.pic.layer[5] === 255;
  }, null, { timeout: 15000 });
  eq(errors, [], "page errors");
  await context.close();
});

// The rest of the canvas cases need a picture, which the real back end can't
// render yet; a fake back end inside the browser answers the page's calls
// (the page itself still comes from the real server's embedded table).

function pictureHandlers(w, h, px, settings = KOALA) {
  return {
    init: () => CATALOGUE,
    state: () => fakeState(settings),
    render: () => fakePicture(w, h, px),
  };
}

async function screenshotCheck(scale) {
  const { page, context, errors } = await newPage({ scale });
  await fakeBackend(page, pictureHandlers(320, 200, [1, 1], { ...KOALA, format: "hires", w: 320, h: 200 }));
  await page.goto(pageAddress());
  await waitForPicture(page);
  // The Hand draws no brush box over the pixels under the pointer.
  await page.evaluate(() => window.__zentaril.toolsStore.getState().setTool("hand"));
  await frames(page, 3);
  const zooms = [];
  // The fit zoom first, then two wheel steps in at the centre.
  for (let step = 0; step < 3; step++) {
    if (step > 0) {
      const box = await page.locator("canvas.picture").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -120);
      await frames(page, 3);
    }
    const d = await page.evaluate(() => ({ ...window.__zentaril.canvasStats.device, zoom: window.__zentaril.mainStore.getState().zoom }));
    zooms.push(d.zoom);
    check(Number.isInteger(d.dx) && Number.isInteger(d.dy), `whole device pixels per picture pixel at zoom ${d.zoom}: ${d.dx} x ${d.dy}`);
    const shot = decodePng(await page.locator("canvas.picture").screenshot({ scale: "device", animations: "disabled" }));
    eq([shot.w, shot.h], [d.backingW, d.backingH], "the screenshot is the backing store's size");
    let bad = 0;
    let seen = 0;
    for (let Y = Math.max(0, d.oy); Y < Math.min(shot.h, d.oy + 200 * d.dy); Y++) {
      const y = Math.floor((Y - d.oy) / d.dy);
      for (let X = Math.max(0, d.ox); X < Math.min(shot.w, d.ox + 320 * d.dx); X++) {
        const x = Math.floor((X - d.ox) / d.dx);
        const want = PALETTE[pictureColour(x, y)];
        const i = (Y * shot.w + X) * 4;
        seen++;
        if (shot.rgba[i] !== want[0] || shot.rgba[i + 1] !== want[1] || shot.rgba[i + 2] !== want[2]) bad++;
      }
    }
    check(seen > 10000, `enough of the picture is on the screen (${seen} device pixels)`);
    eq(bad, 0, `device pixels off their picture pixel's colour at scale ${scale}, zoom ${d.zoom}`);
  }
  check(zooms[2] > zooms[1] && zooms[1] > zooms[0], `the wheel zoomed in: ${zooms}`);
  eq(errors, [], "page errors");
  await context.close();
}

test("screenshots at device scale 1 keep whole device pixels per picture pixel", () => screenshotCheck(1));
test("screenshots at device scale 1.5 keep whole device pixels per picture pixel", () => screenshotCheck(1.5));

test("pointer moves hand hover to the canvas without rebuilding the raster; the wheel zooms about the pointer", async () => {
  const { page, context, errors } = await newPage();
  await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
  await page.goto(pageAddress());
  await waitForPicture(page);
  await frames(page, 3);
  await page.evaluate(() => {
    window.__hovers = [];
    window.addEventListener("zentaril-hover", (e) => window.__hovers.push(e.detail));
  });
  const box = await page.locator("canvas.picture").boundingBox();
  const builds0 = await page.evaluate(() => window.__zentaril.canvasStats.rasterBuilds);
  for (let i = 0; i < 40; i++) await page.mouse.move(box.x + box.width / 2 + i * 3, box.y + box.height / 2 + i);
  await frames(page, 3);
  const after = await page.evaluate(() => ({ builds: window.__zentaril.canvasStats.rasterBuilds, frames: window.__zentaril.canvasStats.frames, hovers: window.__hovers.length }));
  eq(after.builds, builds0, "raster builds during pointer moves");
  check(after.hovers >= 40, `hover events: ${after.hovers}`);

  // The picture pixel under the pointer stays under it when the wheel zooms.
  const px = box.x + box.width / 2 + 123;
  const py = box.y + box.height / 2 - 57;
  await page.mouse.move(px, py);
  const under = () => page.evaluate(([cx, cy]) => {
    const d = window.__zentaril.canvasStats.device;
    const r = document.querySelector("canvas.picture").getBoundingClientRect();
    const s = window.devicePixelRatio;
    return [((cx - r.left) * s - d.ox) / d.dx, ((cy - r.top) * s - d.oy) / d.dy];
  }, [px, py]);
  const p0 = await under();
  await page.mouse.wheel(0, -120);
  await frames(page, 3);
  const p1 = await under();
  const z = await page.evaluate(() => window.__zentaril.mainStore.getState());
  check(!z.fit, "the wheel turned fit off");
  // The picture's corner lies on a whole device pixel, so the point may
  // move by at most half a device pixel.
  const d1 = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const tol = [0.5 / d1.dx + 1e-6, 0.5 / d1.dy + 1e-6];
  check(Math.abs(p0[0] - p1[0]) <= tol[0] && Math.abs(p0[1] - p1[1]) <= tol[1], `same picture point: ${p0} then ${p1}`);
  eq(errors, [], "page errors");
  await context.close();
});

test("a refused edit shows its message in the status bar and the panels get the old value back (fake back end)", async () => {
  const { page, context } = await newPage();
  const calls = await fakeBackend(page, {
    ...pictureHandlers(160, 200, [2, 1]),
    set_settings: () => {
      throw new Error("settings: invalid value: integer `-3`, expected u32");
    },
  });
  await page.goto(pageAddress());
  await waitForPicture(page);
  await page.evaluate(() => window.__zentaril.mainStore.getState().updateSettings((s) => void (s.w = -3), "Width"));
  await page.waitForSelector(".statusbar .msg.error");
  eq(
    await page.textContent(".statusbar .msg"),
    "Width: -3 isn't a value it can take (a whole number, 0 or more). The settings went back to the last ones that worked.",
    "message",
  );
  eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.w), 160, "settings after the refusal");
  eq(calls.slice(-3), ["set_settings", "state", "render"], "calls after the refusal");
  await context.close();
});

test("the compare view shows the framed source left of the slider and the result right of it", async () => {
  const { page, context, errors } = await newPage();
  const calls = await fakeBackend(page, {
    ...pictureHandlers(160, 200, [2, 1]),
    framed_preview: () => {
      const rgba = Buffer.alloc(160 * 200 * 4);
      for (let i = 0; i < 160 * 200; i++) rgba.set([250, 250, 10, 255], i * 4);
      return { json: { w: 160, h: 200 }, bytes: rgba };
    },
  });
  await page.goto(pageAddress());
  await waitForPicture(page);
  await page.evaluate(() => window.__zentaril.mainStore.getState().set({ view: "compare", comparePos: 0.5 }));
  await frames(page, 4);
  await page.waitForTimeout(100);
  await frames(page, 2);
  check(calls.includes("framed_preview"), "framed_preview asked");
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const shot = decodePng(await page.locator("canvas.picture").screenshot({ scale: "device" }));
  const at = (X, Y) => [...shot.rgba.subarray((Y * shot.w + X) * 4, (Y * shot.w + X) * 4 + 3)];
  const W = 160 * d.dx;
  const Y = d.oy + Math.floor(100 * d.dy) + 1;
  eq(at(d.ox + Math.floor(W * 0.25), Y), [250, 250, 10], "left of the slider: the framed source");
  const X = d.ox + Math.floor(W * 0.75);
  const px = Math.floor((X - d.ox) / d.dx);
  eq(at(X, Y), PALETTE[pictureColour(px, Math.floor((Y - d.oy) / d.dy))], "right of the slider: the result");
  // A press on the picture moves the slider there.
  const box = await page.locator("canvas.picture").boundingBox();
  await page.mouse.click(box.x + d.ox + W * 0.2, box.y + d.oy + 40);
  const pos = await page.evaluate(() => window.__zentaril.mainStore.getState().comparePos);
  check(Math.abs(pos - 0.2) < 0.01, `slider at 0.2: ${pos}`);
  eq(errors, [], "page errors");
  await context.close();
});

test("turning the source re-orients the cached preview without asking; a new matte asks again", async () => {
  const { page, context, errors } = await newPage();
  const source = { name: "a.png", path: "/a.png", w: 40, h: 20, alpha: false };
  let settings = { ...KOALA, frame: { rotate: 0, flip_h: false, flip_v: false, matte: "#000000" } };
  const calls = await fakeBackend(page, {
    init: () => CATALOGUE,
    state: () => fakeState(settings, { source }),
    render: () => fakePicture(160, 200, [2, 1]),
    set_settings: (a) => {
      settings = a.settings;
      return fakeState(settings, { source });
    },
    source_preview: () => {
      const f = settings.frame;
      const turned = Math.round(f.rotate) % 180 !== 0;
      const [w, h] = turned ? [20, 40] : [40, 20];
      return { json: { w, h, full: [w, h] }, bytes: Buffer.alloc(w * h * 4, 200) };
    },
  });
  await page.goto(pageAddress());
  await waitForPicture(page);
  const edit = (what) => page.evaluate((what) => {
    const st = window.__zentaril.mainStore.getState();
    st.updateSettings((s) => {
      if (what === "brightness") s.tone.brightness = 0.1;
      if (what === "turn") s.frame.rotate = 90;
      if (what === "matte") s.frame.matte = "#ff0000";
    }, "Frame");
  }, what);
  const size = () => page.evaluate(() => window.__zentaril.mainStore.getState().sourceSize);
  const count = () => calls.filter((c) => c === "source_preview").length;
  await edit("brightness");
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().sourceSize);
  eq(await size(), [40, 20], "preview size");
  eq(count(), 1, "previews asked");
  await edit("turn");
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().sourceSize[0] === 20);
  eq(await size(), [20, 40], "turned preview size");
  const img = await page.evaluate(() => {
    const i = window.__zentaril.mainStore.getState().sourceImage;
    return [i.width, i.height];
  });
  eq(img, [20, 40], "the turned bitmap");
  eq(count(), 1, "no new preview asked for a turn");
  await edit("matte");
  for (let i = 0; i < 50 && count() < 2; i++) await page.waitForTimeout(20);
  eq(count(), 2, "a new matte asks the back end again");
  eq(errors, [], "page errors");
  await context.close();
});

test("presses, drags and releases reach the tool in hand with picture-pixel records; Escape cancels a drag", async () => {
  const { page, context, errors } = await newPage();
  await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
  await page.goto(pageAddress());
  await waitForPicture(page);
  await page.evaluate(() => {
    window.__toolLog = [];
    const log = (kind) => (p) => window.__toolLog.push(p ? [kind, p.x, p.y, p.button, p.inside] : [kind]);
    window.__zentaril.registerTool({
      id: "recorder", name: "Recorder", key: "Q", tip: "",
      down: log("down"), drag: log("drag"), up: log("up"), hover: log("hover"), cancel: () => window.__toolLog.push(["cancel"]),
    });
    window.__zentaril.toolsStore.setState({ tool: "recorder" });
    window.__toolLog = [];
  });
  await frames(page, 2);
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const box = await page.locator("canvas.picture").boundingBox();
  // Picture pixel (x, y) has its centre at ox + (x + 0.5) dx.
  const at = (x, y) => [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
  await page.mouse.move(...at(10, 20));
  await page.mouse.down();
  await page.mouse.move(...at(11, 21));
  await page.mouse.up();
  await page.mouse.move(...at(30, 40));
  await page.mouse.down({ button: "right" });
  await page.mouse.move(...at(31, 40));
  await page.keyboard.press("Escape");
  await page.mouse.up({ button: "right" });
  await page.mouse.move(box.x + 2, box.y + 2);
  const log = await page.evaluate(() => window.__toolLog);
  const seq = log.filter((e, i) => !(e[0] === "hover" && log[i - 1] && log[i - 1][0] === "hover" && log[i - 1][1] === e[1] && log[i - 1][2] === e[2]));
  eq(seq, [
    ["hover", 10, 20, 0, true],
    ["down", 10, 20, 0, true],
    ["drag", 11, 21, 0, true],
    ["up", 11, 21, 0, true],
    ["hover", 30, 40, 0, true],
    ["down", 30, 40, 2, true],
    ["drag", 31, 40, 2, true],
    ["cancel"],
    ["hover", Math.floor((2 - d.ox) / d.dx), Math.floor((2 - d.oy) / d.dy), 0, false],
  ], "what the tool was handed");
  eq(errors, [], "page errors");
  await context.close();
});

test("Alt with a colour-picking tool hands the whole drag to the Eyedropper", async () => {
  const { page, context } = await newPage();
  await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
  await page.goto(pageAddress());
  await waitForPicture(page);
  await page.evaluate(() => {
    window.__toolLog = [];
    const tool = (id, extra) => {
      const log = (kind) => (p) => window.__toolLog.push([id, kind]);
      window.__zentaril.registerTool({ id, name: id, key: "Q", tip: "", down: log("down"), drag: log("drag"), up: log("up"), ...extra });
    };
    tool("pen", { altPicks: true });
    tool("picker", {});
    window.__zentaril.toolsStore.setState({ tool: "pen" });
  });
  await frames(page, 2);
  const box = await page.locator("canvas.picture").boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.keyboard.down("Alt");
  await page.mouse.down();
  await page.keyboard.up("Alt");
  await page.mouse.move(x + 10, y);
  await page.mouse.up();
  await page.mouse.down();
  await page.mouse.up();
  eq(await page.evaluate(() => window.__toolLog), [
    ["picker", "down"], ["picker", "drag"], ["picker", "up"], ["pen", "down"], ["pen", "up"],
  ], "which tool got the presses");
  await context.close();
});

test("Space with a drag pans the view; holding o shows the conversion alone until released", async () => {
  const { page, context } = await newPage();
  await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
  await page.goto(pageAddress());
  await waitForPicture(page);
  await frames(page, 2);
  const box = await page.locator("canvas.picture").boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.keyboard.down(" ");
  await page.mouse.down();
  await page.mouse.move(x + 40, y - 25);
  await page.mouse.up();
  await page.keyboard.up(" ");
  const s = await page.evaluate(() => {
    const st = window.__zentaril.mainStore.getState();
    return { pan: st.pan, fit: st.fit };
  });
  eq(s.fit, false, "panning turns fit off");
  eq(s.pan, [40, -25], "pan follows the pointer's travel");
  await page.keyboard.down("o");
  eq(await page.evaluate(() => window.__zentaril.mainStore.getState().showBase), true, "o held");
  await page.keyboard.up("o");
  eq(await page.evaluate(() => window.__zentaril.mainStore.getState().showBase), false, "o released");
  await context.close();
});

test("the window buttons show as drawn glyphs when the page draws its own frame", async () => {
  const { page, context } = await newPage();
  await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
  await page.goto(pageAddress("&winctl"));
  await waitForPicture(page);
  const buttons = await page.$$eval(".win-ctl", (els) =>
    els.map((b) => {
      const r = b.getBoundingClientRect();
      const svg = b.querySelector("svg");
      const g = svg && svg.getBoundingClientRect();
      return { w: r.width, label: b.getAttribute("aria-label"), glyph: g ? g.width * g.height : 0 };
    }),
  );
  eq(buttons.map((b) => b.label), ["Minimize", "Maximize", "Close"], "buttons");
  for (const b of buttons) {
    eq(b.w, 46, `${b.label} width`);
    check(b.glyph >= 100, `${b.label} has a visible glyph`);
  }
  await context.close();
});

// The paint engine against the real back end: random strokes in the cell
// modes that keep the limits must never give the back end's clash list a new
// cell, on every format with a cell rule that converts.

const RULED_FORMATS = ["hires", "koala", "afli", "fli", "koalascpu", "hireschars", "mcchars", "ecmchars", "koalaspr", "hiresspr", "hiresfli", "koalafli"];

// A small random generator, so that a failure can be run again.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// A new document of the format, rendered: null, or why it can't be (a
// format not built yet answers so on the render).
function openFormat(page, format) {
  return page.evaluate(async (format) => {
    const z = window.__zentaril;
    const ok = await z.mainStore.getState().apply("new", { format });
    if (!ok) return z.mainStore.getState().message?.text ?? "?";
    try {
      await z.enqueue(() => z.callBackend("render"));
    } catch (e) {
      return e.message;
    }
    return null;
  }, format);
}

test("random strokes in keep and recolor mode leave the back end no new clashing cell, on every ruled format", async () => {
  needCommands("init", "state", "render", "paint");
  const { page, context, errors } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const formats = await page.evaluate(() => window.__zentaril.mainStore.getState().init.formats.map((f) => f.id));
  const tried = [];
  const notBuilt = [];
  try {
  for (const format of RULED_FORMATS.filter((f) => formats.includes(f))) {
    const opened = { error: await openFormat(page, format) };
    if (opened.error) {
      check(/isn't built yet/.test(opened.error), `new ${format}: ${opened.error}`);
      notBuilt.push(format);
      continue;
    }
    await page.waitForFunction((format) => {
      const s = window.__zentaril.mainStore.getState();
      return s.pic && s.doc.settings.format === format && !s.busy;
    }, format, { timeout: 15000 });
    const rule = await page.evaluate(() => !!window.__zentaril.paint.cellLimits(window.__zentaril.mainStore.getState().pic));
    if (!rule) {
      // A format that converts before its view's report is built has no
      // cell rule to keep yet; it says so in the report.
      const unbuilt = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.report?.unbuilt ?? null);
      if (unbuilt) {
        check(/isn't built yet/.test(unbuilt), `${format}: ${unbuilt}`);
        notBuilt.push(format);
        continue;
      }
      const report = await page.evaluate(() => JSON.stringify(window.__zentaril.mainStore.getState().pic.report)?.slice(0, 80));
      throw new Error(`${format}: the page found no cell rule (report ${report})`);
    }
    const rnd = seeded(format.length * 7919 + format.charCodeAt(0));
    for (let k = 0; k < 12; k++) {
      const mode = k % 2 ? "keep" : "recolor";
      const plan = k % 3 === 2;
      const w0 = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.w);
      const h0 = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.h);
      // A square of random colours over a few cells, the stroke's pixels.
      const x0 = Math.floor(rnd() * (w0 - 24));
      const y0 = Math.floor(rnd() * (h0 - 24));
      const pixels = [];
      const colours = [Math.floor(rnd() * 16), Math.floor(rnd() * 16), Math.floor(rnd() * 16)];
      for (let i = 0; i < 60; i++) pixels.push([x0 + Math.floor(rnd() * 24), y0 + Math.floor(rnd() * 24), colours[i % 3]]);
      const r = await page.evaluate(async ({ mode, plan, pixels }) => {
        const z = window.__zentaril;
        const key = (c) => `${c.cx},${c.cy}`;
        const before = new Set(z.mainStore.getState().pic.clash.map(key));
        const e = new z.paint.PaintEngine(z.mainStore.getState().pic, { mode });
        for (const [x, y, c] of pixels) e.set(x, y, c);
        e.commit("Random", plan);
        const toast = z.toastStore.getState().t;
        const keep = toast && toast.actions.find((a) => a.label === "Keep what fits");
        if (keep) {
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          [...document.querySelectorAll(".toast button")].find((b) => b.textContent === "Keep what fits").click();
        }
        const report0 = z.mainStore.getState().pic.report;
        const after = await z.enqueue(() => z.callBackend("render"));
        let gained = after.json.clash.map(key).filter((c) => !before.has(c));
        // In the character formats the outlines also mark cells past the
        // charset's glyph limit (which cells those are shifts as glyphs are
        // shared), which the charset model counts, not the cell guard: there
        // the back end's count of cells whose colours it had to repair must
        // not grow.
        const report = after.json.report;
        if (report && report.kind === "chars") gained = (report.clashes ?? 0) > (report0?.clashes ?? 0) ? gained : [];
        return { gained, changed: e.changes.size, asked: e.asked.length };
      }, { mode, plan, pixels });
      eq(r.gained, [], `${format}, stroke ${k} in ${mode}${plan ? " with planning" : ""}: cells the back end found clashing`);
      await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
    }
    tried.push(format);
  }
  } finally {
    await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "koala" }));
  }
  check(tried.length >= 2, `strokes tried on ${tried.join(", ")} (not built: ${notBuilt.join(", ")})`);
  console.log(`      ruled formats painted: ${tried.join(", ")}; not built yet: ${notBuilt.join(", ") || "none"}`);
  eq(errors, [], "page errors");
  await context.close();
});

// Drags the mouse over the canvas through picture pixels, as a hand would.
async function dragOver(page, points, button = "left") {
  const box = await page.locator("canvas.picture").boundingBox();
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const at = ([x, y]) => [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
  await page.mouse.move(...at(points[0]));
  await page.mouse.down({ button });
  for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 3 });
  await page.mouse.up({ button });
}

test("a Pencil stroke lands, undoes and redoes on every ruled format, and in keep mode adds no clashing cell", async () => {
  needCommands("init", "state", "render", "paint", "undo", "redo");
  const { page, context, errors } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const formats = await page.evaluate(() => window.__zentaril.mainStore.getState().init.formats.map((f) => f.id));
  const tried = [];
  const notBuilt = [];
  const state = () => page.evaluate(() => {
    const s = window.__zentaril.mainStore.getState();
    return { edits: s.doc.edits, label: s.doc.history.at(-1)?.label ?? null, layer: [...s.pic.layer].filter((v) => v !== 255).length, busy: s.busy };
  });
  const settled = (want, what) => page.waitForFunction((want) => {
    const s = window.__zentaril.mainStore.getState();
    return !s.busy && (want < 0 ? s.doc.edits > 0 : s.doc.edits === want);
  }, want, { timeout: 15000 }).catch(async () => {
    const why = await page.evaluate(() => {
      const z = window.__zentaril;
      return { message: z.mainStore.getState().message?.text, toast: z.toastStore.getState().t?.text, tool: z.toolsStore.getState().tool };
    });
    throw new Error(`${what}: the document's edited pixels never reached ${want < 0 ? "some" : want} (${JSON.stringify({ ...why, ...(await state()) })})`);
  });
  try {
    for (const format of RULED_FORMATS.filter((f) => formats.includes(f))) {
      const opened = await openFormat(page, format);
      if (opened) {
        check(/isn't built yet/.test(opened), `new ${format}: ${opened}`);
        notBuilt.push(format);
        continue;
      }
      await page.waitForFunction((format) => {
        const s = window.__zentaril.mainStore.getState();
        return s.pic && s.doc.settings.format === format && !s.busy && window.__zentaril.canvasStats.device;
      }, format, { timeout: 15000 });
      await frames(page, 3);
      await page.evaluate(() => {
        const z = window.__zentaril;
        z.toolsStore.getState().setTool("pencil");
        z.toolsStore.setState({ cellMode: "recolor", brush: 2, mirror: "none", pencilMode: "draw", pencilPattern: false });
        const st = z.mainStore.getState();
        st.set({ primary: (st.pic.shown[0] + 1) % 16 });
      });
      const w = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.w);
      const x0 = Math.floor(w / 4);
      await dragOver(page, [[x0, 20], [x0 + 6, 24], [x0 + 12, 22]]);
      await settled(-1, `${format}: the stroke`);
      const painted = await state();
      eq(painted.label, "Pencil", `${format}: the step`);
      eq(painted.edits, painted.layer, `${format}: the edited pixels the back end counts`);
      check(painted.layer > 10, `${format}: the stroke left hand edits (${painted.layer})`);
      await page.evaluate(() => window.__zentaril.mainStore.getState().apply("undo"));
      await settled(0, `${format}: undo`);
      eq((await state()).layer, 0, `${format}: undo takes the stroke away`);
      await page.evaluate(() => window.__zentaril.mainStore.getState().apply("redo"));
      await settled(painted.edits, `${format}: redo`);
      eq((await state()).layer, painted.layer, `${format}: redo puts it back`);
      // A format that converts before its view's report is built has no
      // cell rule for keep mode to keep yet; it says so in the report.
      const unbuilt = await page.evaluate(() => {
        const z = window.__zentaril;
        const pic = z.mainStore.getState().pic;
        return z.paint.cellLimits(pic) ? null : pic.report?.unbuilt ?? null;
      });
      if (unbuilt) {
        check(/isn't built yet/.test(unbuilt), `${format}: ${unbuilt}`);
        notBuilt.push(`${format} (keep mode)`);
        continue;
      }
      // A stroke in keep mode across several cells in two other colours: a
      // dither mix of the paint colours, mirrored four ways, so that every
      // cell it crosses is offered both.
      const before = await page.evaluate(() => {
        const z = window.__zentaril;
        z.toolsStore.setState({ cellMode: "keep", brush: 3, mirror: "hv", pencilPattern: true });
        z.toolsStore.getState().setFill("pencil", { kind: "dither", level: 0.5, dither: "bayer2" });
        const st = z.mainStore.getState();
        st.set({ primary: (st.primary + 5) % 16, secondary: (st.primary + 9) % 16 });
        return st.pic.clash.map((c) => `${c.cx},${c.cy}`);
      });
      await dragOver(page, [[x0 + 2, 40], [x0 + 20, 48], [x0 + 30, 44]]);
      await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
      const gained = await page.evaluate(async (before) => {
        const z = window.__zentaril;
        const toast = z.toastStore.getState().t;
        const keep = toast && toast.actions.find((a) => a.label === "Keep what fits");
        if (keep) [...document.querySelectorAll(".toast button")].find((b) => b.textContent === "Keep what fits").click();
        await new Promise((r) => setTimeout(r, 50));
        const after = await z.enqueue(() => z.callBackend("render"));
        const seen = new Set(before);
        let gained = after.json.clash.map((c) => `${c.cx},${c.cy}`).filter((c) => !seen.has(c));
        // The character formats also outline cells past the glyph limit,
        // which the charset model counts, not the cell guard.
        if (after.json.report?.kind === "chars") gained = [];
        return gained;
      }, before);
      eq(gained, [], `${format}: cells the keep-mode stroke left clashing`);
      tried.push(format);
    }
  } finally {
    await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "koala" }));
  }
  check(tried.length >= 2, `strokes on ${tried.join(", ")} (not built: ${notBuilt.join(", ")})`);
  console.log(`      Pencil strokes on: ${tried.join(", ")}; not built yet: ${notBuilt.join(", ") || "none"}`);
  eq(errors, [], "page errors");
  await context.close();
});

test("the mirror centre's handle drags to a new centre without painting, and a mirrored stroke then lands about it (fake back end)", async () => {
  const { page, context, errors } = await newPage();
  const HIRES = { ...KOALA, format: "hires", w: 320, h: 200 };
  const painted = [];
  const calls = await fakeBackend(page, {
    ...pictureHandlers(320, 200, [1, 1], HIRES),
    paint: (args, body) => {
      const idx = [];
      for (let at = 0; at + 5 <= body.length; at += 5) idx.push(body.readUInt32LE(at));
      painted.push({ label: args.label, idx: idx.sort((a, b) => a - b) });
      return fakeState(HIRES, { edits: idx.length });
    },
  });
  await page.goto(pageAddress());
  await waitForPicture(page);
  await page.evaluate(() => {
    const z = window.__zentaril;
    z.toolsStore.getState().setTool("pencil");
    z.toolsStore.setState({ mirror: "h", brush: 1, pencilMode: "draw", pencilPattern: false });
  });
  await frames(page, 3);
  const box = await page.locator("canvas.picture").boundingBox();
  const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
  const corner = (x, y) => [box.x + d.ox + x * d.dx, box.y + d.oy + y * d.dy];
  const [hx, hy] = corner(160, 100);
  await page.mouse.move(hx + 1, hy + 1);
  await frames(page, 1);
  eq(await page.evaluate(() => document.querySelector(".canvas-wrap").style.cursor), "move", "the cursor over the handle");
  await page.mouse.down();
  await page.mouse.move(...corner(200, 100), { steps: 6 });
  await page.mouse.up();
  await page.waitForFunction(() => window.__zentaril.toastStore.getState().t);
  eq(await page.evaluate(() => window.__zentaril.toastStore.getState().t.text), "Symmetry center: 200, 100 (the middle: 160, 100).", "the centre's toast");
  eq(calls.filter((c) => c === "paint").length, 0, "a drag of the centre paints nothing");
  const [px, py] = corner(190, 50);
  await page.mouse.click(px + d.dx / 2, py + d.dy / 2);
  for (let i = 0; i < 100 && painted.length === 0; i++) await frames(page, 1);
  eq(painted, [{ label: "Pencil", idx: [50 * 320 + 190, 50 * 320 + 209] }], "the stroke and its mirror image about x = 200");
  eq(errors, [], "page errors");
  await context.close();
});

test("tool keys, the toolbar and the Frame tool's refusal on the real page", async () => {
  needCommands("init", "state", "render");
  const { page, context, errors } = await newPage();
  await page.goto(pageAddress());
  await waitForPicture(page);
  const tool = () => page.evaluate(() => window.__zentaril.toolsStore.getState().tool);
  await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "koala" }));
  await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.settings.format === "koala");
  const buttons = await page.$$eval(".toolbar .tool", (els) => els.map((b) => b.getAttribute("data-tool")));
  eq(buttons, ["frame", "move", "marquee", "lasso", "wand", "pencil", "eraser", "fill", "gradient", "replace", "shapes", "text", "image", "picker", "hand", "zoom"], "koala's tools");
  eq(await page.$$eval(".toolbar .sep", (els) => els.length), 3, "separators between the shown groups");
  const frame = await page.$eval('.tool[data-tool="frame"]', (b) => ({ title: b.title, disabled: b.getAttribute("aria-disabled") }));
  eq(frame, { title: "Frame (C)\nNo source to frame: open a picture to convert (File ▸ Open picture…)", disabled: "true" }, "the Frame button");
  await page.locator("canvas.picture").hover();
  await page.keyboard.press("c");
  eq(await tool(), "pencil", "C without a source keeps the tool");
  eq(await page.textContent(".statusbar .msg"), "No source to frame: open a picture to convert (File ▸ Open picture…)", "the refusal");
  for (const [k, id] of [["i", "picker"], ["h", "hand"], ["z", "zoom"], ["b", "pencil"], ["a", "pencil"]]) {
    await page.keyboard.press(k);
    eq(await tool(), id, `key ${k}`);
  }
  await page.keyboard.press("Shift+G");
  eq(await tool(), "gradient", "Shift+G is the Gradient tool's command, not the letter G");
  await page.keyboard.press("b");
  await page.click('.tool[data-tool="fill"]');
  eq(await tool(), "fill", "a click chooses");
  eq(await page.$eval('.tool[data-tool="fill"]', (b) => b.className), "tool on", "the button of the tool in hand");
  // The Image stamp chosen by its button: a press without a picture to place warns.
  await page.click('.tool[data-tool="image"]');
  const box = await page.locator("canvas.picture").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  eq(await page.evaluate(() => window.__zentaril.toastStore.getState().t?.text), "Choose a picture to place first (Picture… in the options bar).", "the Image stamp's warning");
  await page.keyboard.press("b");
  // The colour chips: X swaps, a click opens the pop-over, a swatch chooses.
  const colours = () => page.evaluate(() => [window.__zentaril.mainStore.getState().primary, window.__zentaril.mainStore.getState().secondary]);
  const c0 = await colours();
  await page.keyboard.press("x");
  eq(await colours(), [c0[1], c0[0]], "X swaps");
  await page.click(".chip.secondary", { button: "right" });
  eq(await page.textContent(".chip-colors h4"), "Secondary color", "a right-click opens the secondary's pop-over");
  await page.click(".chip-colors .swatch >> nth=7");
  eq((await colours())[1], 7, "a swatch sets the slot");
  eq(await page.$(".chip-colors"), null, "and closes the pop-over");
  await page.click(".chip.primary");
  // The pop-over takes canvas presses from its first painted frame on; a
  // loaded machine may not have painted it yet when the click comes.
  await page.waitForSelector(".chip-colors");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.evaluate(() => window.__zentaril.mainStore.getState().say("popover open"));
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  // The press is now a Pencil stroke too: give a loaded machine its frame.
  await page.waitForSelector(".chip-colors", { state: "detached", timeout: 5000 }).catch(() => undefined);
  eq(await page.$(".chip-colors"), null, "a press on the canvas closes it");
  eq(await page.textContent(".statusbar .msg"), "popover open", "without reaching the tool");
  // A character format shows Snap alone in its group and turns the guides on.
  const chars = await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "hireschars" }));
  if (chars) {
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.settings.format === "hireschars");
    await page.waitForSelector('.tool[data-tool="snap"]');
    eq(await page.$('.tool[data-tool="sprites"]'), null, "no Sprites tool");
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().cells), true, "the format guides are on");
    await page.keyboard.press("n");
    eq(await tool(), "snap", "N chooses Snap");
    await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "koala" }));
    await page.waitForFunction(() => window.__zentaril.toolsStore.getState().tool === "pencil");
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().cells), false, "the guides go with the format");
  }
  eq(errors, [], "page errors");
  await context.close();
});

test("the toolbar takes two, then three columns on a short window", async () => {
  const layouts = [];
  for (const height of [800, 420, 300, 200]) {
    const { page, context } = await newPage({ viewport: { width: 1000, height } });
    await fakeBackend(page, pictureHandlers(160, 200, [2, 1]));
    await page.goto(pageAddress());
    await waitForPicture(page);
    await frames(page, 2);
    layouts.push(await page.$eval(".toolbar", (el) => el.className.replace("toolbar", "").trim()));
    await context.close();
  }
  eq(layouts[0], "", "one column on a tall window");
  check(layouts[1] !== "" && layouts.every((l, i) => i === 0 || l !== ""), `more columns as the window shrinks: ${JSON.stringify(layouts)}`);
  check(["three packed", "three packed scrolls"].includes(layouts[3]), `three columns at 200 pixels: ${layouts[3]}`);
});

registerPanelTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerAppTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server, buildDir });
registerShapesTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerSelectionTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerFillTests({ test, check, eq, needCommands, newPage, waitForPicture, buildDir });
registerCrtTests({ test, check, eq, newPage, pageAddress, waitForPicture, server: () => server, buildDir });
registerCharsSpritesTests({ test, check, eq, skip, needCommands, newPage, pageAddress, waitForPicture, frames });
registerFixedSetTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerPetsciiFileTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerChecksTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerStampTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerMusicTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerFramingTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerPaintingTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerInterlaceTests({ test, check, eq, newPage, pageAddress, waitForPicture, server: () => server });
registerAppModeTests({ test, check, eq, needCommands, newPage, server: () => server });
registerLifecycleTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, buildDir });
registerKeepWorkTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerReachTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server, buildDir });
registerKeyboardReachTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server, buildDir });
registerHabitsTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerMendsTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerStepMessageTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });
registerExportDialogTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server, buildDir });
registerUndoStressTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server: () => server });

// ---------------------------------------------------------------------------

async function main() {
  server = await startServer(buildDir);
  for (const cmd of ["init", "state", "render", "set_settings", "paint"]) {
    const args = cmd === "set_settings" ? { settings: {}, label: "Probe" } : {};
    // set_settings is asked only when state answers, with the state's own
    // settings, so the probe changes nothing; a paint without a body
    // records nothing either.
    if (cmd === "set_settings") {
      if (NOT_BUILT.test(probe.state)) {
        probe[cmd] = probe.state;
        continue;
      }
      const st = await post(server, "state");
      args.settings = st.json.settings;
    }
    const r = await post(server, cmd, args);
    probe[cmd] = r.json && r.json.error ? String(r.json.error) : "ok";
  }
  chrome = await launch();
  for (const t of tests) {
    if (process.env.ONLY && !t.name.includes(process.env.ONLY)) continue;
    try {
      await t.fn();
      results.passed++;
      console.log(`ok    ${t.name}`);
    } catch (e) {
      if (e instanceof Skip) {
        results.skipped++;
        console.log(`skip  ${t.name}: ${e.message}`);
      } else {
        results.failed++;
        console.log(`FAIL  ${t.name}: ${e && e.stack ? e.stack : e}`);
      }
    }
  }
}

let code = 0;
try {
  await main();
} catch (e) {
  console.log(`FAIL  the browser tests could not start: ${e && e.stack ? e.stack : e}`);
  results.failed++;
} finally {
  if (chrome) await chrome.close().catch(() => undefined);
  if (server) await server.stop().catch(() => undefined);
}
if (results.failed) code = 1;
console.log(`browser: ${results.passed} passed, ${results.failed} failed, ${results.skipped} skipped`);
process.exit(code);
