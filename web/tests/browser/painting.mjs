// Browser tests of painting as a user does it, against the real back end:
// the selection and a floating piece picked up as the Pencil's brush, the
// generated fills painted by the Pencil, the Shapes and the Text, the
// fill-style chooser of the Shapes and the Text, Undo and Redo while a
// gradient is placed or a piece was put back, the S key, and the calls that
// are not held up behind the document's queued commands.

import { dragPixels as drag, pixelPoint as at, post } from "./harness.mjs";

const EDIT_MENU = '.menu > button:text-is("Edit")';

export function registerPaintingTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function freshPage(format = "hires") {
    await post(server(), "new", { format });
    // Wide enough that the option bars show every control, none in More.
    const opened = await newPage({ viewport: { width: 1920, height: 1000 } });
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    // Without cell limits every painted colour lands as painted.
    await opened.page.evaluate(() => window.__zentaril.toolsStore.getState().setOptions({ cellMode: "allow" }));
    return opened;
  }

  const idle = (page) => page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });

  async function click(page, x, y) {
    const p = await at(page, x, y);
    await page.mouse.click(p[0], p[1]);
  }

  const lastLabel = (page) => page.evaluate(() => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).at(-1)?.label ?? null);
  const doneCount = (page) => page.evaluate(() => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).length);

  // Waits until the history has grown by one step.
  const nextStep = (page, before) =>
    page.waitForFunction((n) => window.__zentaril.mainStore.getState().doc.history.filter((h) => h.done).length === n + 1, before, { timeout: 15000 });

  // The hand-edit layer inside a box, row by row.
  const layerRows = (page, x0, y0, w, h) =>
    page.evaluate(([x0, y0, w, h]) => {
      const pic = window.__zentaril.mainStore.getState().pic;
      const rows = [];
      for (let y = y0; y < y0 + h; y++) rows.push([...pic.layer.subarray(y * pic.w + x0, y * pic.w + x0 + w)]);
      return rows;
    }, [x0, y0, w, h]);

  // Waits until the picture's hand edits in a box are the given rows.
  async function waitLayer(page, x0, y0, want, what) {
    const w = want[0].length;
    const h = want.length;
    try {
      await page.waitForFunction(([x0, y0, w, h, want]) => {
        const pic = window.__zentaril.mainStore.getState().pic;
        for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if (pic.layer[(y0 + y) * pic.w + x0 + x] !== want[y][x]) return false;
        return true;
      }, [x0, y0, w, h, want], { timeout: 15000 });
    } catch {
      eq(await layerRows(page, x0, y0, w, h), want, what);
    }
  }

  // One Edit-menu row (inside the Brush submenu when asked), as shown.
  async function editRow(page, id, submenu) {
    await page.click(EDIT_MENU);
    if (submenu) {
      await page.hover(`.menu.open .menu-item.has-sub:has(.label:text-is("${submenu}"))`);
      await page.waitForSelector(`.menu-sub .menu-item[data-id="${id}"]`);
    }
    const row = await page.$eval(`.menu-item[data-id="${id}"]`, (e) => ({ label: e.querySelector(".label").textContent, disabled: e.getAttribute("aria-disabled") === "true", title: e.title }));
    if (submenu) {
      await page.keyboard.press("Escape");
      await page.waitForSelector(".menu-sub", { state: "detached" });
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector(".menu.open", { state: "detached" });
    // The menu bar keeps the focus on its button: Esc again goes back to
    // the picture.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.activeElement?.closest(".menubar"));
    return row;
  }

  const toast = (page) => page.waitForSelector(".toast .text").then((e) => e.textContent());

  test("Ctrl+B picks the selection up as the Pencil's brush, a click stamps it whole, Usual brush drops it; a floating piece goes back where it was", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await freshPage();
    const brush = [[2, 3, 4], [5, 6, 7]];
    await page.evaluate(async (brush) => {
      const z = window.__zentaril;
      z.mainStore.getState().set({ primary: 1, secondary: 0 });
      const pic = z.mainStore.getState().pic;
      const m = new Map();
      brush.forEach((row, j) => row.forEach((c, i) => m.set((10 + j) * pic.w + 10 + i, c)));
      await z.mainStore.getState().paint(m, "Pencil", [pic.w, pic.h], false);
    }, brush);
    await idle(page);
    eq(await editRow(page, "roundBrush", "Brush"), { label: "Usual brush", disabled: true, title: "The Pencil paints with the usual brush already" }, "Usual brush before a pick-up");

    await page.keyboard.press("m");
    await drag(page, [10, 10], [12, 11]);
    await page.keyboard.press("Control+b");
    eq(await toast(page), "Brush: 3 × 2 pixels (Pencil). Edit ▸ Brush ▸ Usual brush goes back to the square or round one.", "the pick-up's message");
    const after = await page.evaluate(() => {
      const t = window.__zentaril.toolsStore.getState();
      return { tool: t.tool, mode: t.pencilMode, mask: t.sel.mask, float: t.sel.float };
    });
    eq(after, { tool: "pencil", mode: "draw", mask: null, float: null }, "the Pencil in hand, the selection dropped");
    check((await page.textContent(".tool-opts")).includes("Brush 3 × 2"), "the Pencil's bar shows the brush");
    eq(await editRow(page, "roundBrush", "Brush"), { label: "Usual brush", disabled: false, title: "Back to the usual brush from one picked up from the selection" }, "Usual brush after the pick-up");

    const before = await doneCount(page);
    await click(page, 41, 40);
    await nextStep(page, before);
    eq(await lastLabel(page), "Brush", "history label");
    await waitLayer(page, 39, 39, [[255, 255, 255, 255, 255], [255, 2, 3, 4, 255], [255, 5, 6, 7, 255], [255, 255, 255, 255, 255]], "the brush stamped whole, centred on the pixel");

    // Usual brush, from the menu: the next click paints one pixel.
    await page.click(EDIT_MENU);
    await page.hover('.menu.open .menu-item.has-sub:has(.label:text-is("Brush"))');
    await page.click('.menu-sub .menu-item[data-id="roundBrush"]');
    await page.waitForSelector('.tool-opts button:text-is("Brush from selection")', { state: "attached" });
    const n = await doneCount(page);
    await click(page, 60, 60);
    await nextStep(page, n);
    eq(await lastLabel(page), "Pencil", "the usual brush's label");
    await waitLayer(page, 59, 60, [[255, 1, 255]], "the usual brush paints one pixel in the primary");

    // A piece lifted with the Move tool: Ctrl+B takes it and puts it back.
    await page.keyboard.press("m");
    await drag(page, [10, 10], [12, 11]);
    await page.keyboard.press("v");
    await drag(page, [11, 10], [31, 20]);
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().sel.float?.label), "Move", "the piece floats");
    await page.keyboard.press("Control+b");
    await page.waitForFunction(() => document.querySelector(".toast .text")?.textContent.includes("The piece is back where it was."), null, { timeout: 5000 });
    eq(await toast(page), "Brush: 3 × 2 pixels (Pencil). The piece is back where it was. Edit ▸ Brush ▸ Usual brush goes back to the square or round one.", "the pick-up's message for a lifted piece");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().sel), { mask: null, float: null }, "neither the piece nor the selection stays");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "pencil", "the Pencil in hand");
    await idle(page);
    eq(await doneCount(page), n + 1, "the pick-up placed nothing");
    eq(await layerRows(page, 10, 10, 3, 2), brush, "the picture keeps the pixels where they were");
    const m = await doneCount(page);
    await click(page, 80, 80);
    await nextStep(page, m);
    eq(await lastLabel(page), "Brush", "the piece paints as the brush");
    await waitLayer(page, 79, 80, brush, "the piece's pixels stamped");
    eq(errors, [], "page errors");
    await context.close();
  });

  // Every hand edit in a box: how many, which colours, and those that are
  // not the owner's fill style at their pixel.
  const paintedIn = (page, owner, [x0, y0, x1, y1]) =>
    page.evaluate(([owner, x0, y0, x1, y1]) => {
      const z = window.__zentaril;
      const s = z.mainStore.getState();
      const pic = s.pic;
      const style = z.toolsStore.getState().fills[owner];
      let count = 0;
      const colours = new Set();
      const wrong = [];
      for (let y = y0; y <= y1; y++) {
        for (let x = x0; x <= x1; x++) {
          const v = pic.layer[y * pic.w + x];
          if (v === 255) continue;
          count++;
          colours.add(v);
          const want = z.fills.fillColorAt(style, pic.px, x, y, s.primary, s.secondary, null);
          if (want !== v && wrong.length < 5) wrong.push([x, y, v, want]);
        }
      }
      return { count, colours: [...colours].sort((a, b) => a - b), wrong };
    }, [owner, x0, y0, x1, y1]);

  const waitPainted = (page, [x0, y0, x1, y1], atLeast) =>
    page.waitForFunction(([x0, y0, x1, y1, n]) => {
      const pic = window.__zentaril.mainStore.getState().pic;
      let count = 0;
      for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) if (pic.layer[y * pic.w + x] !== 255) count++;
      return count >= n;
    }, [x0, y0, x1, y1, atLeast], { timeout: 15000 });

  // Chooses a generator in the open generated-fill editor of the bar.
  async function chooseGenerator(page, name) {
    await page.click('.tool-opts .pop-btn[title="Edit the generated fill"]');
    await page.waitForSelector(".popover .gen-editor");
    await page.click(`.gen-editor .gens button[title^="${name}:"]`);
    eq(await page.textContent(".gen-editor h4"), `Generated: ${name}`, "the generator chosen");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".popover .gen-editor", { state: "detached" });
  }

  test("generated fills: the Pencil's Paints, a filled box of the Shapes and the Text's body paint the generator's pattern", async () => {
    needCommands("init", "state", "render", "paint", "text");
    const { page, context, errors } = await freshPage();
    await page.evaluate(() => window.__zentaril.mainStore.getState().set({ primary: 2, secondary: 6 }));

    // The Pencil: size 6 along row 20 paints its whole footprint.
    await page.keyboard.press("b");
    await page.selectOption('.tool-opts select[aria-label="Paints"]', "generated");
    await chooseGenerator(page, "Bricks");
    for (let i = 0; i < 5; i++) await page.keyboard.press("]");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().brush), 6, "brush size");
    let n = await doneCount(page);
    await drag(page, [20, 20], [40, 20]);
    await nextStep(page, n);
    eq(await lastLabel(page), "Pencil", "the Pencil's label");
    const pencilBox = [18, 18, 43, 23];
    await waitPainted(page, pencilBox, 26 * 6);
    const pencil = await paintedIn(page, "pencil", [0, 0, 159, 59]);
    eq(pencil, { count: 26 * 6, colours: [2, 6], wrong: [] }, "the Pencil's stroke: its footprint in the bricks");

    // The Shapes: a filled box in the generated fill of the Shapes' own style.
    await page.keyboard.press("u");
    await page.click('.tool-opts [data-shape="box"]');
    const kinds = await page.$$eval('.tool-opts select[aria-label="Fill style"] option', (o) => o.map((e) => e.textContent));
    eq(kinds, ["Primary color", "Pattern", "Pattern in its own colors", "Dither mix", "Linear gradient", "Radial gradient", "Diamond gradient", "Conical gradient", "Generated (maze, bricks…)"], "the Shapes' fill styles");
    await page.selectOption('.tool-opts select[aria-label="Fill style"]', "generated");
    await chooseGenerator(page, "Honeycomb");
    n = await doneCount(page);
    await drag(page, [60, 60], [99, 89]);
    await nextStep(page, n);
    eq(await lastLabel(page), "Filled box", "the Shapes' label");
    await waitPainted(page, [60, 60, 99, 89], 40 * 30);
    eq(await paintedIn(page, "shapes", [50, 50, 120, 100]), { count: 40 * 30, colours: [2, 6], wrong: [] }, "the box in the honeycomb");

    // The Text: its body in the maze.
    await page.keyboard.press("t");
    await page.selectOption('.tool-opts select[aria-label="Fill style"]', "generated");
    await page.waitForSelector('.tool-opts .pop-btn[title="Edit the generated fill"]');
    await page.waitForSelector('.tool-opts .hint[title="The text\'s size, in pixels"]', { state: "attached" });
    n = await doneCount(page);
    await click(page, 200, 150);
    await nextStep(page, n);
    eq(await lastLabel(page), "Text", "the Text's label");
    await waitPainted(page, [130, 120, 270, 180], 50);
    const text = await paintedIn(page, "text", [130, 120, 270, 180]);
    eq([text.colours, text.wrong], [[2, 6], []], "the text's body in the maze");
    check(text.count >= 50, `the text's pixels (${text.count})`);
    const said = await page.evaluate(() => window.__zentaril.mainStore.getState().message);
    check(said?.kind !== "error", `no error on the message line (${said?.text})`);
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the fill-style chooser of the Shapes and the Text opens each kind's editor, and each tool keeps its own style", async () => {
    needCommands("init", "state", "render");
    const { page, context, errors } = await freshPage();
    const editors = [
      ["pattern", "Edit the pattern", ".pattern-editor", "Pattern: "],
      ["tile", "Edit the pattern", ".tile-editor", "Pattern in its own colors"],
      ["dither", "Edit the dither mix", ".dither-editor", "Dither mix: "],
      ["radial", "Edit the gradient", ".grad-editor", "Gradient"],
      ["generated", "Edit the generated fill", ".gen-editor", "Generated: "],
    ];
    for (const [key, owner] of [["u", "shapes"], ["t", "text"]]) {
      await page.keyboard.press(key);
      if (owner === "shapes") await page.click('.tool-opts [data-shape="disc"]');
      for (const [kind, title, cls, heading] of editors) {
        await page.selectOption('.tool-opts select[aria-label="Fill style"]', kind);
        await page.click(`.tool-opts .pop-btn[title^="${title}"]`);
        await page.waitForSelector(`.popover ${cls}`);
        check((await page.textContent(`${cls} h4`)).startsWith(heading), `${owner}, ${kind}: the editor's heading`);
        await page.keyboard.press("Escape");
        await page.waitForSelector(`.popover ${cls}`, { state: "detached" });
      }
      await page.selectOption('.tool-opts select[aria-label="Fill style"]', "dither");
      check(await page.$(".tool-opts .fill-chip") === null, `${owner}: no colour chip with a dither mix`);
    }
    await page.keyboard.press("u");
    await page.selectOption('.tool-opts select[aria-label="Fill style"]', "solid");
    check(await page.$(".tool-opts .fill-chip"), "the Shapes' chip of the primary colour");
    const kinds = await page.evaluate(() => {
      const f = window.__zentaril.toolsStore.getState().fills;
      return [f.shapes.kind, f.text.kind];
    });
    eq(kinds, ["solid", "dither"], "each tool's own style");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("Undo and Redo: while a gradient is placed Redo is off and says why, Ctrl+Y leaves it, Undo drops it; a piece put back is offered back", async () => {
    needCommands("init", "state", "render", "paint", "undo", "redo");
    const { page, context, errors } = await freshPage();
    // One step done and undone, so that the back end could redo.
    let n = await doneCount(page);
    await page.keyboard.press("b");
    await click(page, 5, 5);
    await nextStep(page, n);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.can_redo, null, { timeout: 15000 });
    eq(await editRow(page, "redo"), { label: "Redo Pencil", disabled: false, title: "" }, "Redo before the gradient");

    await page.keyboard.press("Shift+G");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "gradient", "Shift+G takes the Gradient tool");
    await drag(page, [20, 20], [120, 120]);
    await page.waitForFunction(() => !!window.__zentaril.fillTools.gradient.liveGradient(), null, { timeout: 5000 });
    eq(await editRow(page, "redo"), { label: "Redo Pencil", disabled: true, title: "Apply or drop the gradient first (Enter or Esc)" }, "Redo while the gradient is placed");
    eq((await editRow(page, "undo")).label, "Undo: drop the gradient", "Undo while the gradient is placed");
    await page.keyboard.press("Control+y");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    check(await page.evaluate(() => !!window.__zentaril.fillTools.gradient.liveGradient()), "Ctrl+Y leaves the gradient being placed");
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.can_redo), true, "and redoes nothing");
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => !window.__zentaril.fillTools.gradient.liveGradient(), null, { timeout: 5000 });
    eq(await editRow(page, "redo"), { label: "Redo Pencil", disabled: false, title: "" }, "Redo once the gradient is dropped");

    // A floating piece put back by Undo: Redo brings it back.
    await page.keyboard.press("m");
    await drag(page, [30, 30], [40, 40]);
    await page.keyboard.press("v");
    await drag(page, [35, 35], [55, 45]);
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().sel.float?.label), "Move", "the piece floats");
    eq((await editRow(page, "undo")).label, "Undo: put the floating piece back", "Undo with a floating piece");
    await page.keyboard.press("Control+z");
    eq(await editRow(page, "redo"), { label: "Redo: the floating piece back", disabled: false, title: "" }, "Redo after the piece went back");
    await page.keyboard.press("Control+y");
    eq(await page.evaluate(() => {
      const f = window.__zentaril.toolsStore.getState().sel.float;
      return f && [f.x, f.y];
    }), [50, 40], "the piece is back where it floated");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the S key: drawing on the sketch layer on and off with its messages, and no change in the middle of a stroke", async () => {
    needCommands("init", "state", "render", "paint", "sketch_paint");
    const { page, context, errors } = await freshPage();
    const msg = () => page.textContent(".statusbar .msg");
    await page.keyboard.press("g");
    await page.keyboard.press("s");
    await page.waitForSelector(".sketch-toggle.on");
    eq(await msg(), "Drawing on the sketch layer (the Pencil, the Eraser, the Shapes, the Text)", "S on");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "pencil", "the Fill tool can't sketch: the Pencil is taken");
    await page.keyboard.press("s");
    await page.waitForSelector(".sketch-toggle:not(.on)");
    eq(await msg(), "Drawing on the picture", "S off");

    // S in the middle of a stroke: the stroke and the layer stay as they were.
    const n = await doneCount(page);
    const a = await at(page, 10, 50);
    const b = await at(page, 30, 50);
    await page.mouse.move(...a);
    await page.mouse.down();
    await page.mouse.move(...b, { steps: 4 });
    await page.keyboard.press("s");
    await page.mouse.up();
    await nextStep(page, n);
    eq(await lastLabel(page), "Pencil", "the stroke went to the picture");
    check(await page.$(".sketch-toggle:not(.on)"), "sketching stays off");
    eq(await msg(), "Drawing on the picture", "nothing said during the drag");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("Ctrl+Z pressed before the back end has answered the first stroke undoes that stroke", async () => {
    needCommands("init", "state", "render", "paint", "undo");
    const { page, context, errors } = await freshPage();
    let release;
    const gate = new Promise((r) => (release = r));
    let paintAsked;
    const asked = new Promise((r) => (paintAsked = r));
    let holding = true;
    await page.route("**/call", async (route) => {
      if (route.request().headers()["x-cmd"] === "paint" && holding) {
        holding = false;
        paintAsked();
        await gate;
      }
      await route.continue();
    });
    await page.keyboard.press("b");
    await click(page, 3, 3);
    await asked;
    await page.keyboard.press("Control+z");
    release();
    const undone = () => {
      const s = window.__zentaril.mainStore.getState();
      return s.doc.history.filter((h) => h.done).length === 0 && s.pic.layer[3 * s.pic.w + 3] === 255 && !s.busy;
    };
    try {
      await page.waitForFunction(undone, null, { timeout: 15000 });
    } catch {
      eq([await doneCount(page), await lastLabel(page), (await layerRows(page, 3, 3, 1, 1))[0][0]], [0, null, 255], "the stroke is undone");
    }
    eq(errors, [], "page errors");
    await context.close();
  });

  test("the Text's coverage is asked at once, not held up behind a render in flight", async () => {
    needCommands("init", "state", "render", "paint", "text");
    const { page, context, errors } = await freshPage();
    let release;
    const gate = new Promise((r) => (release = r));
    const order = [];
    const waiting = new Map();
    let holding = false;
    const asked = (what) => new Promise((r) => (order.includes(what) ? r() : waiting.set(what, r)));
    const note = (what) => {
      order.push(what);
      waiting.get(what)?.();
    };
    await page.route("**/call", async (route) => {
      const cmd = route.request().headers()["x-cmd"];
      if (cmd === "render" && holding) {
        holding = false;
        note("render held");
        await gate;
        note("render let go");
      } else note(cmd);
      await route.continue();
    });
    holding = true;
    // A Pencil click: its paint and then the render, which waits.
    await page.keyboard.press("b");
    await click(page, 3, 3);
    await asked("render held");
    await page.keyboard.press("t");
    await page.fill('.tool-opts textarea[aria-label="Text"]', "QUEUE");
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(resolve, 10000)));
    await Promise.race([asked("text"), late]);
    clearTimeout(timer);
    const seen = [...order];
    release();
    check(seen.indexOf("text") > seen.indexOf("render held") && !seen.includes("render let go"), `the text was asked while the render was held (${seen})`);
    await page.waitForSelector('.tool-opts .hint[title="The text\'s size, in pixels"]', { state: "attached" });
    await idle(page);
    eq(errors, [], "page errors");
    await context.close();
  });
}
