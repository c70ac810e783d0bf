// Browser tests of running the picture, fills and saved selections against
// a real zentaril-server of its own: started with a fake x64sc (the run
// tests' stand-in for VICE, which logs how it was started) first on its
// PATH, and a fake C64 Ultimate on loopback whose address the page takes
// from its run preferences.

import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { post, startServer } from "./harness.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const FAKE_VICE = join(HERE, "..", "..", "..", "tests", "run", "fake_vice.py");

export function registerFillTests({ test, check, eq, needCommands, newPage, waitForPicture, buildDir }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-fill-tests-"));
  const bin = join(scratch, "bin");
  const viceLog = join(scratch, "vice.log");
  let own = null;
  let ultimate = null;
  const posted = [];

  // The fake Ultimate: it keeps every program it is sent and answers as
  // the device does.
  async function startUltimate() {
    const server = createServer((req, res) => {
      const parts = [];
      req.on("data", (d) => parts.push(d));
      req.on("end", () => {
        posted.push({ method: req.method, url: req.url, body: Buffer.concat(parts) });
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ errors: [] }));
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    return server;
  }

  async function ownServer() {
    if (own) return own;
    mkdirSync(bin, { recursive: true });
    copyFileSync(FAKE_VICE, join(bin, "x64sc"));
    chmodSync(join(bin, "x64sc"), 0o755);
    own = await startServer(buildDir, {
      home: join(scratch, "home"),
      env: { PATH: `${bin}:${process.env.PATH}`, FAKE_VICE_LOG: viceLog, FAKE_VICE_LIFETIME: "4", ZENTARIL_VICE: "" },
    });
    ultimate = await startUltimate();
    return own;
  }

  // The run ends without waiting for anything: the server and the fake
  // device go with it.
  process.on("exit", () => {
    if (own) void own.kill();
    if (ultimate) ultimate.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  async function openOn(server, prefs = {}) {
    const opened = await newPage();
    await opened.page.addInitScript((p) => localStorage.setItem("zentaril.run", JSON.stringify(p)), prefs);
    await opened.page.goto(server.address + "&debug");
    await waitForPicture(opened.page);
    return opened;
  }

  const idle = (page) => page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
  const message = (page) => page.evaluate(() => window.__zentaril.mainStore.getState().message);

  async function runMenu(page, label) {
    await page.click('.menu > button:text-is("Run")');
    await page.click(`.menu.open .menu-item:has(.label:has-text("${label}"))`);
  }

  test("run: Run ▸ In VICE starts the fake x64sc with the exact arguments and says so", async () => {
    needCommands("init", "state", "render");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const { page, context, errors } = await openOn(server);
    rmSync(viceLog, { force: true });
    await runMenu(page, "In VICE");
    await page.waitForFunction(() => /VICE/.test(window.__zentaril.mainStore.getState().message?.text ?? "") && !/Starting/.test(window.__zentaril.mainStore.getState().message.text), null, { timeout: 20000 });
    const msg = await message(page);
    // The back end answers once the emulator is started; the fake notes its
    // arguments as soon as Python has loaded it.
    for (let k = 0; k < 100 && !existsSync(viceLog); k++) await new Promise((r) => setTimeout(r, 50));
    check(existsSync(viceLog), `the fake was started: ${msg.text}`);
    eq(msg.text, "VICE is starting with the picture (its window opens in the background).", "the message");
    const started = readFileSync(viceLog, "utf8").trim().split("\n").map((l) => JSON.parse(l)).find((r) => r.argv);
    const argv = started.argv;
    const address = argv[argv.indexOf("-binarymonitoraddress") + 1];
    const prg = argv[argv.length - 1];
    check(/^ip4:\/\/127\.0\.0\.1:\d+$/.test(address), `the monitor's address: ${address}`);
    check(prg.endsWith(".prg") && existsSync(dirname(prg)), `the program's path: ${prg}`);
    eq(argv, [
      "+saveres", "+confirmonexit", "-model", "pal", "-kernal", "kernal-901227-03.bin", "-basic", "basic-901226-01.bin",
      "-chargen", "chargen-901225-01.bin", "-binarymonitor", "-binarymonitoraddress", address, "-autostartprgmode", "1",
      "-autostart-warp", "-autostart", prg,
    ], "the arguments");
    check(started.exe.endsWith("/bin/x64sc"), `the fake was started: ${started.exe}`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("run: a turbo format never reaches VICE; On C64 Ultimate without an address opens the Preferences", async () => {
    needCommands("init", "state", "render");
    const server = await ownServer();
    await post(server, "new", { format: "hires240" });
    const { page, context } = await openOn(server);
    const calls = [];
    page.on("request", (r) => r.url().endsWith("/call") && calls.push(r.headers()["x-cmd"]));
    const turbo = await page.evaluate(() => !!window.__zentaril.mainStore.getState().init.formats.find((f) => f.id === "hires240")?.raced);
    if (turbo) {
      await page.evaluate(() => window.__zentaril.command("runVice").run());
      const m = await message(page);
      check(/needs a C64 Ultimate or Ultimate 64 in turbo mode: VICE can't show it\. Use Run ▸ On C64 Ultimate\.$/.test(m.text) && m.kind === "error", `the turbo refusal: ${m.text}`);
    }
    await page.evaluate(() => {
      window.__prefs = 0;
      window.__said = [];
      window.addEventListener("zentaril-prefs", () => window.__prefs++, true);
      window.__zentaril.mainStore.subscribe((s, p) => s.message !== p.message && s.message && window.__said.push(s.message.text));
    });
    await page.evaluate(() => window.__zentaril.command("runUltimate").run());
    eq((await page.evaluate(() => window.__said))[0], "Set your C64 Ultimate's address first (File ▸ Preferences).", "the missing address");
    eq(await page.evaluate(() => window.__prefs), 1, "the Preferences were asked for");
    check(!calls.includes("run_vice") && !calls.includes("run_ultimate"), `nothing was sent: ${calls}`);
    await context.close();
  });

  test("run: Run ▸ On C64 Ultimate asks, then posts the very bytes of the prg export", async () => {
    needCommands("init", "state", "render", "paint");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const host = `127.0.0.1:${ultimate.address().port}`;
    const { page, context, errors } = await openOn(server, { host });
    await page.evaluate(async () => {
      const st = window.__zentaril.mainStore.getState();
      const pic = st.pic;
      await st.paint(new Map([[0, 2], [1, 5], [700, 7]]), "Pencil", [pic.w, pic.h], false);
    });
    await idle(page);
    posted.length = 0;
    await runMenu(page, "On C64 Ultimate");
    await page.waitForSelector(".question");
    eq(await page.textContent(".question h3"), "Run on the C64 Ultimate?", "the question");
    eq(await page.textContent(".question-text"), `This resets the C64 Ultimate at ${host} and runs the picture. Whatever it is running now stops.`, "its text");
    await page.click('.question [data-answer="ok"]');
    await page.waitForFunction((h) => window.__zentaril.mainStore.getState().message?.text === `Running on the Ultimate at ${h}.`, host, { timeout: 20000 });
    eq(posted.length, 1, "one request");
    eq([posted[0].method, posted[0].url], ["POST", "/v1/runners:run_prg"], "the request");
    const exported = await post(server, "export", { target: "prg", opts: { scale: 1, aspect: "square", border: null, asm: "acme" } });
    // Packed, as every program export is by default: a new Koala picture's
    // program is some hundred bytes.
    check(exported.bytes.length > 300 && exported.json.program?.packed === true, `a packed program was exported (${exported.json.error ?? exported.bytes.length})`);
    check(Buffer.compare(posted[0].body, exported.bytes) === 0, `the posted program is the export's (${posted[0].body.length} and ${exported.bytes.length} bytes)`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("fill: a region fill in keep mode adds no clash to the real render", async () => {
    needCommands("init", "state", "render", "paint");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const { page, context, errors } = await openOn(server);
    // Three colours of the cell's own in the first cell, beside the background.
    await page.evaluate(async () => {
      const z = window.__zentaril;
      const st = z.mainStore.getState();
      const pic = st.pic;
      await st.paint(new Map([[0, 2], [1, 5], [pic.w, 7]]), "Pencil", [pic.w, pic.h], false);
    });
    await idle(page);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic.layer[0] === 2);
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().pic.clash.length), 0, "no clash before");
    const r = await page.evaluate(async () => {
      const z = window.__zentaril;
      z.toolsStore.setState({ cellMode: "keep", fillRegion: "color", tool: "fill" });
      z.toolsStore.getState().setFill("fill", { kind: "solid" });
      z.mainStore.getState().set({ primary: 14 });
      const pic = z.mainStore.getState().pic;
      const x = 3;
      const y = 3;
      z.fillTools.fillPress({ x, y, fx: x + 0.5, fy: y + 0.5, inside: true, button: 0, shift: false, alt: false, ctrl: false }, pic);
      const t = z.toastStore.getState().t;
      const keep = t && t.actions.find((a) => a.label === "Keep what fits");
      if (keep) keep.run();
      return { asked: !!keep };
    });
    await idle(page);
    await page
      .waitForFunction(() => {
        const s = window.__zentaril.mainStore.getState();
        return s.doc.history.at(-1)?.label === "Fill" && s.pic.layer[100 * s.pic.w + 100] === 14;
      }, null, { timeout: 15000 })
      .catch(async (e) => {
        const why = await page.evaluate(() => {
          const z = window.__zentaril;
          const s = z.mainStore.getState();
          return JSON.stringify({ history: s.doc.history, msg: s.message, toast: z.toastStore.getState().t?.text, at: s.pic.layer[3 * s.pic.w + 3], shown: s.pic.shown[3 * s.pic.w + 3] });
        });
        throw new Error(`${e.message}: ${why}`);
      });
    const after = await page.evaluate(() => {
      const p = window.__zentaril.mainStore.getState().pic;
      return { clash: p.clash.length, first: p.shown[p.w + 1], far: p.shown[100 * p.w + 100] };
    });
    eq(after.clash, 0, `clashing cells after the fill (asked: ${r.asked})`);
    eq(after.far, 14, "the fill reached the far cells");
    check(after.first !== 14, "the full cell kept its colours");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("gradient: a drag on the canvas shows the live gradient, Enter puts it in as one Gradient step without clashes", async () => {
    needCommands("init", "state", "render", "paint");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const { page, context, errors } = await openOn(server);
    await page.evaluate(() => {
      const z = window.__zentaril;
      z.toolsStore.setState({ cellMode: "recolor", gradRegion: "all", gradReverse: false });
      z.toolsStore.getState().setFill("gradient", { kind: "linear", angle: 90, rampColors: false, ramp: [6, 14, 3, 1] });
      z.toolsStore.getState().setTool("gradient");
    });
    const box = await page.locator("canvas.picture").boundingBox();
    const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
    const at = (x, y) => [box.x + d.ox + (x + 0.5) * d.dx, box.y + d.oy + (y + 0.5) * d.dy];
    const a = at(10, 100);
    const b = at(150, 100);
    await page.mouse.move(a[0], a[1]);
    await page.mouse.down();
    await page.mouse.move((a[0] + b[0]) / 2, a[1], { steps: 4 });
    await page.mouse.move(b[0], b[1], { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector(".options-bar, .optbar, body").textContent.includes("0° · 140 px · Enter applies"), null, { timeout: 5000 });
    const live = await page.evaluate(() => {
      const z = window.__zentaril;
      return { busy: z.fillTools.gradient.hasLiveGradient("gradient"), preview: z.canvasBus.preview ? z.canvasBus.preview.size : 0, angle: z.toolsStore.getState().fills.gradient.angle };
    });
    check(live.busy && live.preview > 30000, `a live gradient with its preview: ${JSON.stringify(live)}`);
    eq(live.angle, 0, "the style took the drawn angle");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.history.at(-1)?.label === "Gradient", null, { timeout: 15000 });
    await idle(page);
    const after = await page.evaluate(() => {
      const p = window.__zentaril.mainStore.getState().pic;
      return { clash: p.clash.length, left: p.shown[100 * p.w + 2], right: p.shown[100 * p.w + 157], live: window.__zentaril.fillTools.gradient.hasLiveGradient() };
    });
    eq([after.left, after.right, after.live], [6, 1, false], "the ramp's ends, and nothing live");
    eq(after.clash, 0, "clashing cells");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("fill style: the pattern, tile and dither-mix editors open from the Fill tool's bar and edit its style", async () => {
    needCommands("init", "state", "render");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const { page, context, errors } = await openOn(server);
    await page.evaluate(() => window.__zentaril.toolsStore.getState().setTool("fill"));
    const kind = (v) => page.selectOption('.tool-opts select[aria-label="Fill style"]', v);
    await kind("pattern");
    await page.click('.tool-opts .pop-btn[title="Edit the pattern"]');
    await page.waitForSelector(".popover .pattern-editor");
    await page.selectOption(".pattern-editor select >> nth=1", "8x8");
    await page.click(".pattern-editor .cell >> nth=3");
    const pattern = await page.evaluate(() => window.__zentaril.toolsStore.getState().fills.fill.pattern);
    eq([pattern.name, pattern.rows.length, pattern.rows[0]], ["yours", 8, "#.###.#."], "the edited pattern");
    eq(await page.textContent(".pattern-editor h4"), "Pattern: yours (8 × 8)", "the heading");
    await page.keyboard.press("Escape");
    await kind("dither");
    await page.click('.tool-opts .pop-btn[title^="Edit the dither mix"]');
    await page.waitForSelector(".popover .dither-editor");
    eq(await page.$$eval(".dither-editor .levels button", (b) => b.length), 17, "the level buttons of Bayer 4 × 4");
    await page.click(".dither-editor .levels button >> nth=4");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().fills.fill.level), 0.25, "a level button sets the level");
    eq(await page.textContent(".dither-editor h4"), "Dither mix: 4/16 (25%)", "the heading");
    await page.keyboard.press("Escape");
    await kind("tile");
    eq((await page.textContent('.tool-opts .pop-btn[title="Edit the pattern"]')).trim(), "None yet ▾", "no tile yet");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("selections: a saved selection survives a project save and reopen, and loads as it was", async () => {
    needCommands("init", "state", "render");
    const server = await ownServer();
    await post(server, "new", { format: "koala" });
    const { page, context, errors } = await openOn(server);
    const path = join(scratch, "kept.zentaril");
    await page.evaluate(() => {
      const z = window.__zentaril;
      const pic = z.mainStore.getState().pic;
      const m = new Uint8Array(pic.w * pic.h);
      for (let y = 20; y < 40; y++) for (let x = 10; x < 30; x++) m[y * pic.w + x] = 1;
      z.toolsStore.getState().setSel({ mask: m });
      void z.select.namedSelections.saveSelectionAs();
    });
    await page.waitForSelector(".question input");
    eq(await page.inputValue(".question input"), "Selection 1", "the proposed name");
    await page.fill(".question input", "Window");
    await page.click('.question [data-answer="ok"]');
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().message?.text === "Saved the selection Window.");
    const saved = await page.evaluate((p) => window.__zentaril.mainStore.getState().apply("save_project", { path: p }), path);
    check(saved, "the project was saved");
    await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "koala" }));
    await page.waitForFunction(() => (window.__zentaril.mainStore.getState().doc.selections ?? []).length === 0);
    await page.evaluate((p) => window.__zentaril.mainStore.getState().apply("open_project", { path: p }), path);
    await page.waitForFunction(() => (window.__zentaril.mainStore.getState().doc.selections ?? []).length === 1);
    const got = await page.evaluate(async () => {
      const z = window.__zentaril;
      z.toolsStore.getState().setSel({ mask: null });
      const doc = z.mainStore.getState().doc;
      await z.select.namedSelections.loadSelection("window", "new");
      const m = z.toolsStore.getState().sel.mask;
      const w = z.mainStore.getState().pic.w;
      let n = 0;
      let inside = true;
      for (let i = 0; m && i < m.length; i++) {
        if (!m[i]) continue;
        n++;
        const x = i % w;
        const y = (i - x) / w;
        if (x < 10 || x >= 30 || y < 20 || y >= 40) inside = false;
      }
      return { list: doc.selections, n, inside };
    });
    eq(got.list.map((s) => s.name), ["Window"], "the saved list");
    eq([got.n, got.inside], [400, true], "the loaded mask");
    eq(errors, [], "page errors");
    await context.close();
  });
}
