// Browser tests of the side panels against the real back end: drags, refused
// values, format switches and VICE palette files, as the user does them.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post, unframe } from "./harness.mjs";

const GRADIENT = [[0, "#203080"], [0.5, "#e0c040"], [1, "#a02020"]];

// A source picture made in the page (a colour gradient drawn on a canvas and
// encoded as PNG), opened as the user's file would be.
export async function openSource(page, w = 320, h = 200, stops = GRADIENT) {
  const ok = await page.evaluate(async ({ w, h, stops }) => {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    const g = c.getContext("2d");
    const grad = g.createLinearGradient(0, 0, w, h);
    for (const [at, colour] of stops) grad.addColorStop(at, colour);
    g.fillStyle = grad;
    g.fillRect(0, 0, w, h);
    const blob = await new Promise((r) => c.toBlob(r, "image/png"));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return window.__zentaril.mainStore.getState().apply("open_file_bytes", { name: "gradient.png", keep: false, pasted: false }, bytes);
  }, { w, h, stops });
  if (!ok) throw new Error("the source picture didn't open: " + (await page.evaluate(() => window.__zentaril.mainStore.getState().message?.text)));
  await page.waitForFunction(() => {
    const st = window.__zentaril.mainStore.getState();
    return st.doc && st.doc.source && st.pic && !st.busy;
  }, null, { timeout: 15000 });
}

// Waits until no settings change waits or is in flight and the picture is
// rendered again.
export async function idle(page) {
  await page.waitForFunction(() => {
    const z = window.__zentaril;
    return z.pendingSettingsLabels().length === 0 && !z.mainStore.getState().busy;
  }, null, { timeout: 15000 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
  await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
}

// Records, after every settings change the panels make, how many waiting
// entries each label has; the page keeps the largest count.
async function countPending(page) {
  await page.evaluate(() => {
    const z = window.__zentaril;
    const orig = z.mainStore.getState().updateSettings;
    window.__pendingMax = {};
    window.__settingsCalls = 0;
    z.mainStore.setState({
      updateSettings: (...a) => {
        orig(...a);
        window.__settingsCalls++;
        const counts = {};
        for (const l of z.pendingSettingsLabels()) counts[l] = (counts[l] || 0) + 1;
        for (const [l, n] of Object.entries(counts)) window.__pendingMax[l] = Math.max(window.__pendingMax[l] || 0, n);
      },
    });
  });
}

export async function sliderBox(page, label) {
  const range = page.locator(".slider", { has: page.locator(".lbl", { hasText: new RegExp(`^${label}$`) }) }).locator('input[type="range"]');
  // The side column scrolls: the slider is dragged where it can be seen.
  await range.scrollIntoViewIfNeeded();
  return { range, box: await range.boundingBox() };
}

export async function drag(page, box, from, to, steps) {
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(box.x + box.width * (from + ((to - from) * i) / steps), y);
  await page.mouse.up();
}

export function registerPanelTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  // A new blank Koala picture on the real back end, and the page showing it.
  async function freshPage(before = () => undefined) {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage();
    before(opened.page);
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  test("a fast slider drag is one history step in the back end's state, with one waiting entry a label at most", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    await page.waitForSelector('.panel[data-panel="Adjust"] .slider');
    await countPending(page);
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/call") && r.headers()["x-cmd"] === "set_settings") sent.push(JSON.parse(decodeURIComponent(r.headers()["x-args"])));
    });
    const before = (await post(server(), "state")).json.history.length;
    // The back end answers a small picture faster than the mouse moves, and
    // folding shows only while an answer is awaited: each set_settings is
    // held back a little, as a large picture's conversion would be.
    await page.route("**/call", async (route) => {
      if (route.request().headers()["x-cmd"] === "set_settings") await new Promise((done) => setTimeout(done, 40));
      await route.continue();
    });

    const { box } = await sliderBox(page, "Brightness");
    await drag(page, box, 0.5, 0.8, 40);
    await idle(page);
    const state = (await post(server(), "state")).json;
    eq(state.history.length, before + 1, "history steps after one drag");
    eq(state.history.at(-1).label, "Brightness", "the step's label");
    const b1 = state.settings.tone.brightness;
    check(b1 > 0.4 && b1 < 0.8, `brightness after the drag: ${b1}`);
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.tone.brightness), b1, "the panel shows the back end's value");
    const drags = await page.evaluate(() => window.__settingsCalls);
    check(sent.length < drags, `fewer requests (${sent.length}) than movements (${drags})`);

    // A second drag of the same slider is a step of its own.
    await drag(page, box, 0.8, 0.3, 25);
    await idle(page);
    const again = (await post(server(), "state")).json;
    eq(again.history.length, before + 2, "history steps after a second drag of the same slider");
    check(again.settings.tone.brightness < b1, "the second drag moved it");

    // Another slider between makes its own step; the first slider's next drag a third.
    const contrast = await sliderBox(page, "Contrast");
    await drag(page, contrast.box, 0.3, 0.5, 10);
    await idle(page);
    await drag(page, box, 0.3, 0.6, 10);
    await idle(page);
    const three = (await post(server(), "state")).json;
    eq(three.history.slice(before).map((h) => h.label), ["Brightness", "Brightness", "Contrast", "Brightness"], "steps");

    const max = await page.evaluate(() => window.__pendingMax);
    for (const [label, n] of Object.entries(max)) check(n <= 1, `${label} had ${n} waiting entries at once`);
    check(Object.keys(max).length > 0, "the drags were counted");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a slider drag that shows or hides a row beside it goes on to where the mouse goes, in every format", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page, 32, 20);
    await idle(page);
    const fill = '.side input[type="color"][aria-label="Fill color"]';
    const width = '.side input[type="range"][aria-label="Outline width"]';
    // Each slider's drag as the mouse makes it, held down throughout: the
    // values it stops at on the way (the ends of the range are reached past
    // the track's ends), with whether the row its value shows is there.
    // Scale and Rotate show the fill color below 1 and off the right angles,
    // Protect outlines the outline width above 0.
    const DRAGS = [
      { label: "Scale", key: (s) => Math.log2(s.frame?.zoom ?? 1), row: fill, path: [[Math.log2(0.7), true], [Math.log2(1.4), false]] },
      { label: "Rotate", key: (s) => s.frame?.rotate ?? 0, row: fill, path: [[30, true], ["min", false]] },
      { label: "Protect outlines", key: (s) => s.edges?.protect ?? 0, row: width, path: [[0.6, true], ["min", false], [0.3, true]] },
    ];
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/call") && r.headers()["x-cmd"] === "set_settings") sent.push(JSON.parse(decodeURIComponent(r.headers()["x-args"])).label);
    });
    const formats = await page.$$eval(".format-select option", (o) => o.map((x) => x.value));
    eq(formats.length, 21, "the formats the Format select offers");
    // Each drag that went elsewhere, with the first thing wrong along it.
    const wrong = [];
    const without = {};
    const drag = async (d, range) => {
      await range.scrollIntoViewIfNeeded();
      const box = await range.boundingBox();
      const [min, max, start] = await range.evaluate((el) => [Number(el.min), Number(el.max), Number(el.value)]);
      // The thumb's centre runs from 8 pixels inside one end to 8 inside the other.
      const at = (v) => (v === "min" ? box.x - 20 : box.x + 8 + ((v - min) / (max - min)) * (box.width - 16));
      const near = (a, b) => Math.abs(a - b) <= (max - min) * 0.03;
      const y = box.y + box.height / 2;
      const before = sent.length;
      await page.mouse.move(at(start), y);
      await page.mouse.down();
      let last = start;
      try {
        for (const [v, shown] of d.path) {
          await page.mouse.move(at(v), y, { steps: 6 });
          // The changes the page sends at each stop are answered before the mouse moves on.
          await page.waitForFunction(() => {
            const z = window.__zentaril;
            return z.pendingSettingsLabels().length === 0 && !z.mainStore.getState().busy;
          }, null, { timeout: 15000 });
          last = v === "min" ? min : v;
          const now = Number(await range.inputValue());
          if (!near(now, last)) return `the mouse at ${last}, the slider at ${now}`;
          if ((await page.$(d.row)) !== null !== shown) return `with the slider at ${now} the row beside it is ${shown ? "missing" : "still there"}`;
        }
      } finally {
        await page.mouse.up();
        await idle(page);
      }
      const value = Number(await range.inputValue());
      if (!near(value, last)) return `released at ${last}, the slider shows ${value}`;
      const backEnd = d.key((await post(server(), "state")).json.settings);
      if (Math.abs(backEnd - value) > 1e-6) return `the back end holds ${backEnd}, the slider shows ${value}`;
      const changes = sent.slice(before).filter((l) => l === d.label).length;
      if (changes < d.path.length) return `${changes} changes sent along a drag of ${d.path.length} stops`;
      return null;
    };
    for (const format of formats) {
      await page.selectOption(".format-select", format);
      await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc?.settings?.format === f, format);
      await idle(page);
      for (const d of DRAGS) {
        const range = page.locator(`.side .slider input[type="range"][aria-label="${d.label}"]`);
        if ((await range.count()) === 0) (without[d.label] ??= []).push(format);
        else {
          const problem = await drag(d, range);
          if (problem) wrong.push(`${format}, ${d.label}: ${problem}`);
        }
      }
    }
    eq(wrong, [], "drags that didn't go where the mouse went");
    eq(without, { "Protect outlines": ["ecm", "sprites"] }, "the formats without a slider");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a value the back end refuses shows its message with the page's explanation, and the panel goes back", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context } = await freshPage();
    await page.selectOption('select[aria-label="Format"]', "hireschars");
    await idle(page);
    const box = page.locator('input[aria-label="Fit into the charset"]');
    await box.waitFor();
    const was = await box.isChecked();
    // The shown settings carry a limit the back end can't take (as a stale
    // copy might); the next change sends it with them.
    await page.evaluate(() => {
      const st = window.__zentaril.mainStore.getState();
      const doc = st.doc;
      window.__zentaril.mainStore.setState({ doc: { ...doc, settings: { ...doc.settings, chars: { ...doc.settings.chars, limit: -1 } } } });
    });
    await box.click();
    await page.waitForSelector(".statusbar .msg.error", { timeout: 15000 });
    eq(
      await page.textContent(".statusbar .msg"),
      "Fit into the charset: -1 isn't a value it can take (a whole number, 0 or more). The settings went back to the last ones that worked.",
      "message",
    );
    await page.waitForFunction((was) => {
      const s = window.__zentaril.mainStore.getState().doc.settings;
      return s.chars.limit === 256 && s.chars.reduce === was;
    }, was, { timeout: 15000 });
    eq(await box.isChecked(), was, "the check box shows the back end's value again");
    await context.close();
  });

  test("switching format carries hand edits over with the page's message; a size change shows the back end's note", async () => {
    needCommands("init", "state", "render", "set_settings", "paint");
    const notes = [];
    const { page, context, errors } = await freshPage((page) =>
      page.on("response", async (r) => {
        if (!r.url().endsWith("/call") || r.request().headers()["x-cmd"] !== "set_settings") return;
        try {
          notes.push(unframe(await r.body()).json.note ?? null);
        } catch {
          notes.push(null);
        }
      }),
    );
    // Forty hand-edited pixels along the right end of one line.
    await page.evaluate(async () => {
      const st = window.__zentaril.mainStore.getState();
      const pic = st.pic;
      const m = new Map();
      for (let x = pic.w - 40; x < pic.w; x++) m.set(10 * pic.w + x, (pic.shown[10 * pic.w + x] + 1) % 16);
      await st.paint(m, "Pencil", [pic.w, pic.h], pic.refined);
    });
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.edits === 40);
    await page.evaluate(() => {
      window.__messages = [];
      window.__zentaril.mainStore.subscribe((s, p) => {
        if (s.message && s.message !== p.message) window.__messages.push(s.message.text);
      });
    });
    await page.selectOption('select[aria-label="Format"]', "hireschars");
    eq(
      await page.evaluate(() => window.__messages[0]),
      "Hand edits were carried over to the new format. Undo (Ctrl+Z) brings back the format they were painted in.",
      "the page's message, at once",
    );
    await idle(page);
    let state = (await post(server(), "state")).json;
    eq(state.settings.format, "hireschars", "format");
    eq(state.history.at(-1).label, "Format: Hires characters", "the step's label");
    check(state.edits >= 40, `the edits were carried over: ${state.edits}`);
    eq(await page.textContent(".format-card .format-size"), "320 × 200", "the card shows the new size");
    // The back end's note, when its reply has one, follows the page's own.
    const switchNote = notes.at(-1);
    eq(await page.evaluate(() => window.__messages.length), switchNote ? 2 : 1, "messages after the switch");
    if (switchNote) eq(await page.evaluate(() => window.__messages[1]), switchNote, "the back end's note");

    // Narrowing the free size leaves the edits at the right outside: the
    // back end says so, and the message line shows its words.
    const width = page.locator('input[aria-label="Width"]');
    await width.fill("160");
    await width.press("Enter");
    await idle(page);
    state = (await post(server(), "state")).json;
    eq([state.settings.w, state.history.at(-1).label], [160, "Width"], "the new width and its step");
    const sizeNote = notes.at(-1);
    check(typeof sizeNote === "string" && /fell outside the new size/.test(sizeNote), `the back end's note: ${sizeNote}`);
    eq(await page.textContent(".statusbar .msg"), sizeNote, "the message line shows the note");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("typing into a free-placement field and pressing Escape leaves no step and the exact rectangle", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    const place = [0.1234567, 0.2, 0.61, 0.7];
    await page.evaluate((place) => window.__zentaril.mainStore.getState().updateSettings((s) => void (s.frame.place = place), "Free placement"), place);
    await idle(page);
    // Something else between, so the typing can't fold into that step.
    await page.locator(".panel[data-panel='Frame'] button", { hasText: "⇆ Horizontal" }).click();
    await idle(page);
    const before = (await post(server(), "state")).json;
    const x = page.locator('input[aria-label="X"]');
    await x.focus();
    await x.press("Control+a");
    for (const k of ["1", "2", "5"]) await x.press(k);
    await page.waitForFunction(() => Math.abs(window.__zentaril.mainStore.getState().doc.settings.frame.place[0] - 125 / 160) < 1e-9);
    await x.press("Escape");
    await idle(page);
    const after = (await post(server(), "state")).json;
    eq(after.history, before.history, "the history is as it was");
    eq(after.settings.frame.place, before.settings.frame.place, "the rectangle is exactly the one before");
    eq(await x.inputValue(), String(Math.floor(place[0] * 160 + 0.5)), "the field shows it");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("VICE palette files: a good one becomes the palette, a binary and a short one give their errors", async () => {
    needCommands("init", "state", "render", "set_settings");
    const dir = mkdtempSync(join(tmpdir(), "zentaril-vpl-"));
    try {
      const colours = Array.from({ length: 16 }, (_, i) => [(i * 17) & 255, (255 - i * 13) & 255, (i * 41 + 7) & 255]);
      const hex = (n) => n.toString(16).toUpperCase().padStart(2, "0");
      const good = ["# VICE Palette file", "#", "# Syntax:", "# Red Green Blue Dither", "#", ""]
        .concat(colours.map((c, i) => `${hex(c[0])} ${hex(c[1])} ${hex(c[2])} ${i % 16}  # colour ${i}`))
        .join("\n");
      writeFileSync(join(dir, "mine.vpl"), good + "\n");
      writeFileSync(join(dir, "picture.vpl"), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]));
      writeFileSync(join(dir, "short.vpl"), colours.slice(0, 5).map((c) => c.map(hex).join(" ")).join("\r\n") + "\r\n");

      const { page, context, errors } = await freshPage();
      const select = page.locator('select[aria-label="Palette"]');
      const load = async (file) => {
        const chooser = page.waitForEvent("filechooser", { timeout: 10000 });
        // The keyboard picks the last option, "Load a VICE palette (.vpl)…",
        // as a user would.
        await select.focus();
        await page.keyboard.press("End");
        await (await chooser).setFiles(join(dir, file));
      };

      await load("picture.vpl");
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().message?.kind === "error", null, { timeout: 10000 });
      eq(
        await page.textContent(".statusbar .msg"),
        'picture.vpl isn\'t a VICE palette file (it isn\'t text: a .vpl has a line "RR GG BB" for each of the 16 colors).',
        "the binary file's error",
      );

      await load("short.vpl");
      await page.waitForFunction(() => /short\.vpl/.test(window.__zentaril.mainStore.getState().message?.text ?? ""), null, { timeout: 10000 });
      eq(await page.textContent(".statusbar .msg"), "short.vpl has 5 colors; a C64 palette has 16.", "the short file's error");
      eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.palette), "colodore", "nothing changed");

      await load("mine.vpl");
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().message?.text === "Loaded mine.vpl.", null, { timeout: 10000 });
      await idle(page);
      const state = (await post(server(), "state")).json;
      eq(state.settings.palette, "custom", "palette");
      eq(state.settings.custom_palette.rgb, colours, "the file's colours");
      eq(state.history.at(-1).label, "Palette: mine.vpl", "the step's label");
      eq(await page.evaluate(() => window.__zentaril.mainStore.getState().pic.palette), colours, "the rendered picture's palette");
      eq(await select.evaluate((el) => el.selectedOptions[0].textContent), "mine.vpl", "the select names the loaded palette");
      eq(errors, [], "page errors");
      await context.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("the side column hides with Ctrl+\\ and comes back with its handle; a folded panel stays folded after a reload", async () => {
    needCommands("init", "state", "render");
    const { page, context } = await freshPage();
    await page.locator('.panel[data-panel="Frame"] .panel-toggle').click();
    check(await page.locator('.panel[data-panel="Frame"]').evaluate((el) => el.classList.contains("closed")), "Frame folded");
    await page.keyboard.press("Control+\\");
    eq(await page.locator("aside.side").count(), 0, "the column is gone");
    const handle = page.locator(".side-show");
    eq(await handle.getAttribute("title"), "Show the side panels (Ctrl+\\)", "the handle's tip");
    eq(await handle.getAttribute("aria-label"), "Show the side panels", "the handle's name");
    const canvasWide = await page.locator(".canvas-area").evaluate((el) => el.getBoundingClientRect().width);
    await handle.click();
    eq(await page.locator("aside.side").count(), 1, "the column is back");
    const canvasNarrow = await page.locator(".canvas-area").evaluate((el) => el.getBoundingClientRect().width);
    eq(canvasWide - canvasNarrow, 320, "the column's width goes to the canvas while hidden");
    await page.reload();
    await waitForPicture(page);
    check(await page.locator('.panel[data-panel="Frame"]').evaluate((el) => el.classList.contains("closed")), "Frame still folded");
    check(await page.locator('.panel[data-panel="Format"]').evaluate((el) => !el.classList.contains("closed")), "Format open");
    await context.close();
  });

  test("every control of the side panels has a tooltip, in every format and in the CRT view on PAL and NTSC", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    await idle(page);
    // The controls shown now without a tooltip of their own or of a box
    // around them (the browser shows the nearest one), named by panel, each
    // kept with the first place it was seen. The panels' fold buttons are
    // left out: they show the panel's own name.
    const missing = new Map();
    const untipped = async (where) => {
      const folded = page.locator(".side .panel.closed .panel-toggle");
      while ((await folded.count()) > 0) await folded.first().click();
      const found = await page.$$eval(".side button, .side input, .side select, .side textarea", (els) =>
        els
          .filter((el) => !el.classList.contains("panel-toggle") && el.getClientRects().length > 0)
          .filter((el) => {
            for (let e = el; e && !e.classList.contains("side"); e = e.parentElement) {
              if ((e.getAttribute("title") ?? "").trim() || (e.getAttribute("aria-description") ?? "").trim()) return false;
            }
            return true;
          })
          .map((el) => `${el.closest(".panel")?.dataset.panel}: ${el.getAttribute("aria-label") ?? (el.closest("label") ?? el).textContent.trim()}`),
      );
      for (const f of found) if (!missing.has(f)) missing.set(f, where);
    };
    const formats = await page.$$eval(".format-select option", (o) => o.map((x) => x.value));
    check(formats.length > 10, `the Format select offers the catalogue: ${formats}`);
    for (const format of formats) {
      await page.selectOption(".format-select", format);
      await page.waitForFunction((f) => window.__zentaril.mainStore.getState().pic?.format === f || window.__zentaril.mainStore.getState().doc?.settings?.format === f, format);
      await idle(page);
      await untipped(format);
    }
    await page.selectOption(".format-select", "koala");
    await idle(page);
    // The controls that show only for some choices: the fill color of Fit
    // inside, error diffusion's, an outline width, the preset form.
    await page.click('.side button:text-is("Fit inside")');
    await page.selectOption('.side select[aria-label="Dither"]', "floyd");
    await idle(page);
    await page.fill('.side input[aria-label="Protect outlines value"]', "0.5");
    await page.keyboard.press("Enter");
    await idle(page);
    await untipped("Fit inside, Floyd–Steinberg, Protect outlines 0.5");
    await page.click('.panel[data-panel="Presets"] .extra button:text-is("Save…")');
    await page.waitForSelector(".preset-form");
    await untipped("the preset form");
    await page.keyboard.press("Escape");
    await page.click('.viewtabs button:text-is("CRT")');
    for (const vic of ["6569", "6567r8"]) {
      await page.selectOption('.side select[aria-label="C64"]', vic);
      await untipped(`CRT ${vic}`);
    }
    eq([...missing].map(([control, where]) => `${control} (${where})`), [], "controls without a tooltip");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("every control of the side panels ends inside the column and is cut by no box of its own in every format, at the smallest window and at 1440 × 900, whatever a select offers", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    // Thin light green stripes on dark gray, the two colors with the longest
    // names: whichever the character formats take for their background, the
    // automatic choice reads as long as "Automatic (11 dark gray)".
    const [gray, green] = await page.evaluate(() => [11, 13].map((c) => `rgb(${window.__zentaril.mainStore.getState().init.palettes[0].rgb[c].join(",")})`));
    const stripes = Array.from({ length: 40 }, (_, i) => [[i / 40, gray], [(i + 0.8) / 40, gray], [(i + 0.8) / 40, green], [(i + 1) / 40, green]]).flat();
    await openSource(page, 320, 200, stripes);
    await idle(page);
    // The stripes' flat colors open with the Majority downscale and no
    // dither: another downscale and an ordered dither with outlines kept
    // show the dithering's controls too.
    await page.selectOption('.side select[aria-label="Downscale"]', "lanczos");
    await idle(page);
    await page.selectOption('.side select[aria-label="Dither"]', "bayer8");
    await idle(page);
    await page.fill('.side input[aria-label="Protect outlines value"]', "0.5");
    await page.keyboard.press("Enter");
    await idle(page);
    // The window's minimum size and the size it opens at.
    const windows = [{ width: 960, height: 600 }, { width: 1440, height: 900 }];
    const CHAR_FORMATS = ["hireschars", "mcchars", "ecmchars"];
    // Each control that reaches past the column's inner edge, kept with the
    // first place it was seen; then once more with a choice longer than
    // any the page makes added to every select.
    const outside = new Map();
    const overflowing = async (where) => {
      const folded = page.locator(".side .panel.closed .panel-toggle");
      while ((await folded.count()) > 0) await folded.first().click();
      const found = await page.$eval(
        ".side",
        (side, longer) => {
          const edge = side.getBoundingClientRect().left + side.clientLeft + side.clientWidth;
          const shown = [...side.querySelectorAll("button, input, select, textarea")].filter((el) => el.getClientRects().length > 0);
          const past = (how) =>
            shown
              .map((el) => ({ el, right: el.getBoundingClientRect().right }))
              .filter(({ right }) => right > edge + 0.5)
              .map(({ el, right }) => {
                const name = el.getAttribute("aria-label") ?? (el.closest("label") ?? el).textContent.trim().slice(0, 40);
                return { control: `${el.closest(".panel")?.dataset.panel}: ${name}${how}`, at: `${Math.round(right)} > ${Math.round(edge)}` };
              });
          const out = past("");
          const added = shown.filter((el) => el.tagName === "SELECT").map((el) => el.appendChild(new Option(longer)));
          out.push(...past(" with a longer choice"));
          for (const o of added) o.remove();
          // Nothing is cut by a box of its own either: every control, label
          // and value lies across within each box around it that hides what
          // overflows it (a segmented control's frame), and a segmented
          // button's, a label's or a value box's text within its own box.
          const name = (el) => `${el.closest(".panel")?.dataset.panel}: ${el.getAttribute("aria-label") ?? (el.closest("label") ?? el).textContent.trim().slice(0, 40)}`;
          const parts = [...side.querySelectorAll("button, input, select, textarea, .lbl, label, .val")].filter((el) => el.getClientRects().length > 0);
          for (const el of parts) {
            const r = el.getBoundingClientRect();
            for (let box = el.parentElement; box && box !== side; box = box.parentElement) {
              if (getComputedStyle(box).overflowX === "visible") continue;
              const left = box.getBoundingClientRect().left + box.clientLeft;
              const right = left + box.clientWidth;
              if (r.left < left - 0.5 || r.right > right + 0.5) {
                out.push({ control: `${name(el)} cut by its box (${box.className})`, at: `${Math.round(r.left)}-${Math.round(r.right)} outside ${Math.round(left)}-${Math.round(right)}` });
                break;
              }
            }
            if (el.matches(".seg > button, .lbl, .val, input.num") && el.scrollWidth > el.clientWidth + 1)
              out.push({ control: `${name(el)}: its text cut`, at: `${el.scrollWidth} > ${el.clientWidth}` });
          }
          return out;
        },
        "Automatic (" + "14 light blue, ".repeat(4) + "13 light green)",
      );
      for (const { control, at } of found) if (!outside.has(control)) outside.set(control, `${at} px in ${where}`);
    };
    const formats = await page.$$eval(".format-select option", (o) => o.map((x) => x.value));
    eq(formats.length, 21, "the formats the Format select offers");
    const automatic = {};
    // The formats whose Colors & dither panel offers the wide pixels' patterns.
    const wide = [];
    for (const format of formats) {
      await page.selectOption(".format-select", format);
      await page.waitForFunction((f) => window.__zentaril.mainStore.getState().pic?.format === f || window.__zentaril.mainStore.getState().doc?.settings?.format === f, format);
      await idle(page);
      eq(await page.inputValue('.side select[aria-label="Downscale"]'), "lanczos", `${format}: the downscale`);
      if ((await page.$$eval(".side .row > .lbl", (els) => els.map((e) => e.textContent))).includes("Wide pixels")) wide.push(format);
      if (CHAR_FORMATS.includes(format)) automatic[format] = await page.$eval('.side select:is([aria-label="Background"], [aria-label="Background 1"]) option', (o) => o.textContent);
      for (const size of windows) {
        await page.setViewportSize(size);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await overflowing(`${format}, ${size.width} × ${size.height}`);
      }
    }
    const long = Object.entries(automatic).filter(([, text]) => !["Automatic (11 dark gray)", "Automatic (13 light green)"].includes(text));
    eq(long, [], "the character formats' backgrounds chosen by the converter, each in full");
    check(wide.includes("koala") && wide.length < formats.length, `Wide pixels shown in the multicolor formats: ${wide}`);
    eq([...outside].map(([control, where]) => `${control}: ${where}`), [], "controls past the column's edge or cut by their boxes");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the sprite sheet's colour pickers open in the top layer, close on Escape and on a pick, and a pick is one step", async () => {
    needCommands("init", "state", "render", "set_settings");
    // The pickers need only the settings and the palette, so this runs even
    // while the back end can't render a sprite sheet yet.
    const { page, context } = await freshPage();
    await page.selectOption('select[aria-label="Format"]', "sprites");
    await idle(page);
    const pickers = page.locator(".panel[data-panel='Format'] .pop-btn.swatch-pick");
    check((await pickers.count()) >= 4, "the sprite sheet's pickers");
    await pickers.first().click();
    const pop = page.locator(".popover");
    eq(await pop.count(), 1, "one pop-over open");
    const inTop = await pop.evaluate((el) => el.matches(":popover-open"));
    check(inTop, "the pop-over is in the top layer");
    eq(await pop.locator(".swatches16 .swatch").count(), 16, "sixteen swatches");
    await page.keyboard.press("Escape");
    eq(await pop.count(), 0, "Escape closed it");
    // Picking a role colour while the converter chooses turns that off, in one step.
    const before = (await post(server(), "state")).json.history.length;
    await pickers.nth(1).click();
    await page.locator(".popover .swatches16 .swatch").nth(7).click();
    eq(await pop.count(), 0, "a pick closes the pop-over");
    await idle(page);
    const st = (await post(server(), "state")).json;
    eq(st.history.length, before + 1, "one step");
    eq(st.history.at(-1).label, "Color 1 ($D025)", "its label");
    eq([st.settings.sprites.auto, st.settings.sprites.colors[1]], [false, 7], "by hand now, with the picked colour");
    await context.close();
  });
}
