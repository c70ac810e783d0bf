// Browser tests of the value boxes, the messages that describe a step, the
// busy sign, the focus after keys and the undo of slider steps, against the
// real back end with the real mouse and keys.

import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { post } from "./harness.mjs";
import { idle, openSource, sliderBox } from "./panels.mjs";

export function registerMendsTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function freshPage() {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  // What a slider shows (its knob and its value box), what the back end
  // holds, and the step History marks current.
  async function brightnessSeen(page) {
    const seen = await page.evaluate(() => {
      const row = [...document.querySelectorAll(".slider")].find((r) => r.querySelector(".lbl")?.textContent === "Brightness");
      const current = document.querySelector('.panel[data-panel="History"] .history .current');
      return { knob: Number(row.querySelector('input[type="range"]').value), box: row.querySelector(".val").value, current: current?.textContent ?? null };
    });
    const state = (await post(server(), "state")).json;
    const applied = state.history.filter((h) => h.done).length;
    return { ...seen, backend: Number(state.settings.tone?.brightness ?? 0), backendCurrent: applied === 0 ? "Start" : state.history[applied - 1].label };
  }

  async function valueBox(page, label) {
    const box = page.locator(".slider", { has: page.locator(".lbl", { hasText: new RegExp(`^${label}$`) }) }).locator(".val");
    await box.scrollIntoViewIfNeeded();
    return box;
  }

  test("a click into a slider's value box takes the whole value; a value it can't take is marked and says the range, never dropped or clamped", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    const box = await valueBox(page, "Brightness");
    const b = await box.boundingBox();
    const brightness = async () => Number((await post(server(), "state")).json.settings.tone?.brightness ?? 0);
    // A click near the box's right end, where the caret would go.
    const click = () => page.mouse.click(b.x + b.width - 4, b.y + b.height / 2);
    await click();
    eq(await box.evaluate((el) => [el.selectionStart, el.selectionEnd, el.value.length]), [0, 4, 4], "the click selects the whole value");
    await page.keyboard.type("0.5");
    await page.keyboard.press("Enter");
    await idle(page);
    eq(await brightness(), 0.5, "the typed value is taken");
    const cases = [
      { typed: "abc", why: "\"abc\" isn't a number: Brightness takes -1.00 to 1.00." },
      { typed: "9", why: "9 is out of range: Brightness takes -1.00 to 1.00." },
    ];
    for (const c of cases) {
      await click();
      await page.keyboard.type(c.typed);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".slider-refused");
      const shown = await box.evaluate((el) => ({
        value: el.value,
        invalid: el.getAttribute("aria-invalid"),
        sentence: document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent ?? null,
        focused: document.activeElement === el,
        selected: [el.selectionStart, el.selectionEnd],
      }));
      eq(shown, { value: c.typed, invalid: "true", sentence: c.why, focused: true, selected: [0, c.typed.length] }, `${c.typed}: the box keeps it, marked, with its sentence`);
      await idle(page);
      eq(await brightness(), 0.5, `${c.typed}: the setting stays`);
      // Leaving the box keeps the mark and the sentence: nothing typed is
      // dropped without a sign.
      await page.keyboard.press("Tab");
      eq(await box.evaluate((el) => [el.value, el.getAttribute("aria-invalid")]), [c.typed, "true"], `${c.typed}: after Tab`);
      eq(await page.textContent(".slider-refused"), c.why, `${c.typed}: the sentence after Tab`);
    }
    // Escape in the box drops the refused text; the value shows again.
    await click();
    await page.keyboard.press("Escape");
    eq(await box.evaluate((el) => [el.value, el.getAttribute("aria-invalid")]), ["0.50", null], "Escape puts the value back");
    eq(await page.$(".slider-refused"), null, "and the sentence goes");
    eq(errors, [], "page errors");
    await context.close();
  });
}

export function registerStepMessageTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function freshPage(format = "koala") {
    await post(server(), "new", { format });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }
  const message = (page) => page.evaluate(() => window.__zentaril.mainStore.getState().message?.text ?? null);

  test("the sentences of a recoloring and of settings that leave cells clashing go when Ctrl+Z takes back what they describe", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await freshPage();
    // Five colours in the first cell of a blank Koala picture: one more than
    // it can hold.
    const ok = await page.evaluate(async () => {
      const st = window.__zentaril.mainStore.getState();
      const pic = st.pic;
      const changes = new Map([[0, 1], [1, 2], [2, 3], [3, 4], [pic.w, 5], [pic.w + 1, 7]]);
      return st.paint(changes, "Pencil", [pic.w, pic.h], pic.refined);
    });
    check(ok, "the stroke landed");
    await idle(page);
    check((await page.evaluate(() => window.__zentaril.mainStore.getState().pic.clash.length)) > 0, "the cell clashes");
    // Edit ▸ Recolor clashing cells, with the mouse.
    await page.click('.menubar .menu > button:text-is("Edit")');
    await page.click('.menu.open .menu-item:has(.label:text-is("Recolor clashing cells"))');
    await page.waitForFunction(() => /recolored in/.test(window.__zentaril.mainStore.getState().message?.text ?? ""));
    await idle(page);
    check(/Undo brings them back/.test(await message(page)), `the recoloring's sentence: ${await message(page)}`);
    await page.locator("canvas.picture").hover();
    await page.keyboard.press("Control+z");
    await idle(page);
    check(!/recolored in/.test((await message(page)) ?? ""), `after Ctrl+Z the sentence is gone: ${await message(page)}`);
    check((await page.evaluate(() => window.__zentaril.mainStore.getState().pic.clash.length)) > 0, "the cell clashes again");

    // A settings change that leaves the hand edits clashing: the sentence
    // says Undo goes back, and once it has, the sentence goes.
    await openSource(page);
    await page.evaluate(async () => {
      const st = window.__zentaril.mainStore.getState();
      const pic = st.pic;
      const changes = new Map();
      for (let cx = 0; cx < 40; cx++) for (let k = 0; k < 4; k++) changes.set(cx * 4 + k, (cx + k * 3) % 16);
      await st.paint(changes, "Pencil", [pic.w, pic.h], pic.refined);
    });
    await idle(page);
    const { range } = await sliderBox(page, "Brightness");
    await range.focus();
    let said = null;
    for (const key of ["End", "Home"]) {
      await page.keyboard.press(key);
      await idle(page);
      said = await message(page);
      if (/The new settings leave/.test(said ?? "")) break;
    }
    check(/The new settings leave .* Undo goes back\./.test(said ?? ""), `the settings change's sentence: ${said}`);
    await page.keyboard.press("Control+z");
    await idle(page);
    check(!/The new settings leave/.test((await message(page)) ?? ""), `after Ctrl+Z the sentence is gone: ${await message(page)}`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a back end that stalls after a typed change shows the busy dot at once and says so in words, and both go when it answers", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    // The refinement that follows a pause is over before the stall, so the
    // call that waits is the typed change's.
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic?.refined === true, null, { timeout: 30000 });
    await idle(page);
    const box = page.locator(".slider", { has: page.locator(".lbl", { hasText: /^Brightness$/ }) }).locator(".val");
    await box.scrollIntoViewIfNeeded();
    await box.click();
    await page.keyboard.type("0.3");
    const pid = server().pid;
    process.kill(pid, "SIGSTOP");
    try {
      const t0 = Date.now();
      await page.keyboard.press("Enter");
      const dot = await page.waitForSelector(".busy-dot.on", { timeout: 3000 });
      check(Date.now() - t0 < 2000, `the dot shows within a moment (${Date.now() - t0} ms)`);
      eq(await dot.getAttribute("title"), "Working…", "the dot's title while the command waits");
      await page.waitForFunction(() => /hasn't answered for \d+ seconds/.test(window.__zentaril.mainStore.getState().message?.text ?? ""), null, { timeout: 6000 });
      eq(await page.getAttribute(".busy-dot", "title"), "Waiting for the back end…", "the dot's title once the wait is said");
      check(/hasn't answered/.test(await page.textContent(".statusbar .msg")), "the message line says it");
      await page.waitForTimeout(Math.max(0, 6000 - (Date.now() - t0)));
    } finally {
      process.kill(pid, "SIGCONT");
    }
    await idle(page);
    check(!/hasn't answered/.test((await message(page)) ?? ""), `the sentence goes with the answer: ${await message(page)}`);
    eq(await page.$(".busy-dot.on"), null, "the dot goes");
    eq(Number((await post(server(), "state")).json.settings.tone.brightness).toFixed(2), "0.30", "the change landed");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("choosing a format with the keys keeps the focus on the Format list; Enter on a check box of the preset form saves the preset", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    const select = page.locator(".format-select");
    await select.focus();
    const before = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.format);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc.settings.format !== f, before);
    await idle(page);
    eq(await page.evaluate(() => document.activeElement?.classList.contains("format-select")), true, "the focus stays on the Format list");
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc.settings.format === f, before);
    await idle(page);
    eq(await page.evaluate(() => document.activeElement?.classList.contains("format-select")), true, "and after a second choice");
    // The list opened from the keys, or with a click, and a choice in it
    // with the keys.
    for (const [how, open] of [["Alt+↓", () => page.keyboard.press("Alt+ArrowDown")], ["a click", () => select.click()]]) {
      const was = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.format);
      await open();
      await page.waitForTimeout(200);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc.settings.format !== f, was);
      await idle(page);
      eq(await page.evaluate(() => document.activeElement?.classList.contains("format-select")), true, `after a choice in the list opened with ${how}`);
    }

    await page.click('.panel[data-panel="Presets"] button:text-is("Save…")');
    const name = `Keys ${Date.now() % 100000}`;
    await page.keyboard.type(name);
    await page.keyboard.press("Tab");
    eq(await page.evaluate(() => document.activeElement?.type), "checkbox", "Tab goes to the first check box");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.querySelector(".preset-form"), null, { timeout: 5000 });
    const presets = (await post(server(), "state")).json.presets;
    check(JSON.stringify(presets).includes(name), `the preset is saved: ${JSON.stringify(presets).slice(0, 300)}`);
    eq(errors, [], "page errors");
    await context.close();
  });
}

export function registerUndoStressTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function freshPage() {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  async function brightnessSeen(page) {
    await idle(page);
    const seen = await page.evaluate(() => {
      const row = [...document.querySelectorAll(".slider")].find((r) => r.querySelector(".lbl")?.textContent === "Brightness");
      const current = document.querySelector('.panel[data-panel="History"] .history .current');
      return { knob: Number(row.querySelector('input[type="range"]').value).toFixed(2), box: row.querySelector(".val").value, current: current?.textContent ?? null, store: Number(window.__zentaril.mainStore.getState().doc.settings.tone?.brightness ?? 0).toFixed(2) };
    });
    const state = (await post(server(), "state")).json;
    const applied = state.history.filter((h) => h.done).length;
    return { ...seen, backend: Number(state.settings.tone?.brightness ?? 0).toFixed(2), backendCurrent: applied === 0 ? "Start" : state.history[applied - 1].label };
  }

  test("undo and redo over slider steps keep the knob, its value box, History and the back end's settings together", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage();
    await openSource(page);
    const { range } = await sliderBox(page, "Brightness");
    // Twelve steps of the knob from the keyboard: typed values, each
    // followed by an arrow key (which begins a step of its own, as the
    // focus came from the box).
    const box = page.locator(".slider", { has: page.locator(".lbl", { hasText: /^Brightness$/ }) }).locator(".val");
    const values = [];
    for (let i = 1; i <= 12; i++) {
      if (i % 2 === 1) {
        await box.click();
        await page.keyboard.type((i / 20).toFixed(2));
        await page.keyboard.press("Enter");
        values.push(i / 20);
      } else {
        await range.focus();
        await page.keyboard.press("ArrowRight");
        values.push(values[values.length - 1] + 0.01);
      }
      await idle(page);
    }
    const want = (k) => (k === 0 ? 0 : values[k - 1]).toFixed(2);
    const compare = async (k, what) => {
      const seen = await brightnessSeen(page);
      eq([seen.knob, seen.box, seen.store, seen.backend], [want(k), want(k), want(k), want(k)], `${what}: knob, box, page and back end`);
      eq(seen.current, seen.backendCurrent, `${what}: History's current step`);
    };
    await compare(12, "after the steps");
    eq((await post(server(), "state")).json.history.filter((h) => h.done).length, 12, "twelve steps of the knob");
    // One key at a time, with the focus on the slider, then in quick runs.
    await range.focus();
    let at = 12;
    // Past the first step Ctrl+Z has nothing to undo: the browser's own
    // undo must not get the key either.
    const plan = ["z", "z", "z", "y", "z", "z", "y", "y", "y", ...Array(13).fill("z"), "y", "y", "y"];
    for (const k of plan) {
      await page.keyboard.press(k === "z" ? "Control+z" : "Control+y");
      at = Math.max(0, Math.min(12, at + (k === "z" ? -1 : 1)));
      await compare(at, `after ${k === "z" ? "Ctrl+Z" : "Ctrl+Y"} to step ${at}`);
      eq(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Brightness", `the focus stays on the slider (${k}, step ${at})`);
    }
    eq(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Brightness", "the focus stays on the slider");
    for (const run of [["z", 12], ["y", 12], ["z", 5], ["y", 2], ["z", 12]]) {
      for (let i = 0; i < run[1]; i++) await page.keyboard.press(run[0] === "z" ? "Control+z" : "Control+y");
      at = Math.max(0, Math.min(12, at + (run[0] === "z" ? -run[1] : run[1])));
      await compare(at, `after ${run[1]} × ${run[0] === "z" ? "Ctrl+Z" : "Ctrl+Y"} to step ${at}`);
    }
    // A key on the knob straight after Redo begins a step of its own.
    await page.keyboard.press("Control+y");
    await idle(page);
    await page.keyboard.press("ArrowRight");
    const seen = await brightnessSeen(page);
    eq([seen.knob, seen.box, seen.store, seen.backend], ["0.06", "0.06", "0.06", "0.06"], "after Ctrl+Y and a key");
    const state = (await post(server(), "state")).json;
    eq(state.history.filter((h) => h.done).map((h) => h.label), ["Brightness", "Brightness"], "the key after Redo is a step of its own, after the step Redo brought back");
    eq(errors, [], "page errors");
    await context.close();
  });
}

export function registerExportDialogTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server, buildDir }) {
  test("the Export dialog is a list box of targets for the keys, opens on the last target of the format, saves a .prg in two keys, and its command line for zentaril-convert writes the same file", async () => {
    needCommands("init", "state", "render", "set_settings");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    const scratch = mkdtempSync(join(tmpdir(), "zentaril-export-keys-"));
    try {
      // The source as a file on disk too, for the command line.
      const png = await page.evaluate(async () => {
        const c = document.createElement("canvas");
        c.width = 200;
        c.height = 140;
        const g = c.getContext("2d");
        const grad = g.createLinearGradient(0, 0, 200, 140);
        grad.addColorStop(0, "#203080");
        grad.addColorStop(0.5, "#e0c040");
        grad.addColorStop(1, "#a02020");
        g.fillStyle = grad;
        g.fillRect(0, 0, 200, 140);
        const blob = await new Promise((r) => c.toBlob(r, "image/png"));
        const bytes = new Uint8Array(await blob.arrayBuffer());
        await window.__zentaril.mainStore.getState().apply("open_file_bytes", { name: "shot.png", keep: false, pasted: false }, bytes);
        return [...bytes];
      });
      mkdirSync(join(scratch, "pictures"));
      writeFileSync(join(scratch, "pictures", "shot.png"), Buffer.from(png));
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc?.source, null, { timeout: 15000 });
      await idle(page);
      // Settings of the user's own, through the page's store as the panels
      // make them.
      await page.evaluate(() => {
        const st = window.__zentaril.mainStore.getState();
        st.updateSettings((s) => void (s.tone = { ...s.tone, brightness: 0.25, contrast: 1.3 }), "Brightness");
        st.updateSettings((s) => void (s.dither = { ...s.dither, method: "floyd", strength: 0.8 }), "Dither");
      });
      await idle(page);
      await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic?.refined === true, null, { timeout: 30000 });
      await idle(page);

      await page.locator("canvas.picture").hover();
      await page.keyboard.press("Control+e");
      await page.waitForSelector('.modal.export [role="listbox"] [role="option"][aria-selected="true"]', { timeout: 15000 });
      const state = () =>
        page.evaluate(() => {
          const list = document.querySelector('.modal.export [role="listbox"]');
          const options = [...list.querySelectorAll('[role="option"]')];
          const chosen = options.filter((o) => o.getAttribute("aria-selected") === "true");
          const a = list.getBoundingClientRect();
          const b = chosen[0]?.getBoundingClientRect();
          return {
            ids: options.map((o) => o.dataset.id),
            chosen: chosen.map((o) => o.dataset.id),
            focused: document.activeElement?.dataset?.id ?? null,
            inView: !!b && b.top >= a.top - 1 && b.bottom <= a.bottom + 1,
          };
        });
      let seen = await state();
      const ids = seen.ids;
      eq([seen.chosen, seen.focused], [[ids[0]], ids[0]], "the first opening chooses the first target, with the focus");
      for (const [key, want] of [["End", ids.length - 1], ["ArrowUp", ids.length - 2], ["Home", 0], ["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["ArrowUp", 0], ["ArrowUp", 0]]) {
        await page.keyboard.press(key);
        seen = await state();
        eq([seen.chosen, seen.focused, seen.inView], [[ids[want]], ids[want], true], `${key}: the choice, the focus and the view`);
      }
      const prg = await page.$$eval('[role="option"]', (rows) => rows.filter((r) => r.querySelector(".ext").textContent === ".prg").map((r) => r.dataset.id));
      check(prg.length > 0, "a C64 program is offered");
      for (let i = 0; i < ids.indexOf(prg[0]); i++) await page.keyboard.press("ArrowDown");
      eq((await state()).chosen, [prg[0]], "the keys reach the program");
      const command = await page.inputValue('.modal.export textarea[aria-label="Command line for zentaril-convert"]');
      check(command.startsWith("zentaril-convert --format koala ") && command.endsWith(" --to prg -o converted pictures/"), `the command line: ${command}`);
      for (const part of ["--set tone.brightness=0.25", "--set tone.contrast=1.3", "--set dither.method=floyd", "--set dither.strength=0.8"]) check(command.includes(part), `the command gives ${part}: ${command}`);
      const [first] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
      const exported = readFileSync(await first.path());
      await page.waitForSelector(".modal.export", { state: "detached" });

      // Again: the dialog opens on the program, and Enter saves it.
      await page.keyboard.press("Control+e");
      await page.waitForSelector('.modal.export [role="option"][aria-selected="true"]', { timeout: 15000 });
      seen = await state();
      eq([seen.chosen, seen.focused, seen.inView], [[prg[0]], prg[0], true], "the second opening chooses the program the last export wrote");
      const [second] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
      check(second.suggestedFilename().endsWith(".prg"), `Ctrl+E and Enter save a .prg: ${second.suggestedFilename()}`);
      await page.waitForSelector(".modal.export", { state: "detached" });

      // The command line, run as printed in the scratch folder by the built
      // converter (with the server's own home, for the same presets), writes
      // the dialog's program byte for byte.
      const converter = resolve(buildDir, "src", "app", "zentaril-convert");
      execFileSync("/bin/sh", ["-c", command.replace(/^zentaril-convert /, `'${converter}' -q `)], {
        cwd: scratch,
        env: { ...process.env, HOME: server().home, XDG_DATA_HOME: join(server().home, "data") },
        timeout: 60000,
      });
      const written = readdirSync(join(scratch, "converted")).filter((n) => n.endsWith(".prg"));
      eq(written.length, 1, `one program written: ${written}`);
      const made = readFileSync(join(scratch, "converted", written[0]));
      check(made.length > 1000 && Buffer.compare(made, exported) === 0, `the converter's program is the dialog's (${made.length} and ${exported.length} bytes)`);

      // The Presets panel offers the same command for its default export.
      await page.click('.panel[data-panel="Presets"] summary');
      const fromPresets = await page.inputValue('.panel[data-panel="Presets"] textarea');
      eq(fromPresets, command, "the Presets panel's command line");
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
    eq(errors, [], "page errors");
    await context.close();
  });
}
