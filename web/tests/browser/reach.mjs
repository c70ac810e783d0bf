// Browser tests of what the user must be able to reach, with the real mouse
// and keys against the real back end: every slider of the options bar and
// of every pop-over worked along its whole range with its text in view, the
// menus' Home and End, the first Tab stop at start, where the focus goes
// from a slider's value box, and a long preset name beside its badge.

import { post, startServer } from "./harness.mjs";
import { idle, openSource } from "./panels.mjs";

// The two window sizes: the size the window opens at and its minimum.
const WINDOWS = [{ width: 1440, height: 900 }, { width: 960, height: 600 }];

// What is wrong with the shown sliders and text inside `root` (a pop-over,
// or the options bar): a track too short for the mouse to reach every step
// and shorter than 100 pixels, and any control or text reaching out of the
// pop-over's inner box or cut by its own box. Runs in the page.
function faultsIn(root, where) {
  const out = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const name = (el) => el.getAttribute("aria-label") ?? el.closest(".slider")?.querySelector(".lbl")?.textContent ?? el.textContent.trim().slice(0, 48);
  const sliders = [];
  for (const r of root.querySelectorAll('input[type="range"]')) {
    if (!shown(r)) continue;
    const w = r.getBoundingClientRect().width;
    const steps = Math.round((Number(r.max) - Number(r.min)) / (Number(r.step) || 1));
    // The thumb's centre runs from 8 pixels inside one end to 8 inside the other.
    if (w < 100 && w - 16 < steps) out.push(`${where}: ${name(r)}'s track is ${Math.round(w)} px for ${steps} steps`);
    sliders.push(name(r));
  }
  if (!root.classList.contains("popover")) return { out, sliders };
  const box = root.getBoundingClientRect();
  const left = box.left + root.clientLeft;
  const right = left + root.clientWidth;
  if (root.scrollWidth > root.clientWidth + 1) out.push(`${where}: the pop-over's content is ${root.scrollWidth} px wide in ${root.clientWidth}`);
  for (const el of root.querySelectorAll("*")) {
    if (!shown(el) || el.closest(".popover") !== root) continue;
    const text = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) || el.matches("input, select, button");
    if (!text) continue;
    const r = el.getBoundingClientRect();
    if (r.left < left - 0.5 || r.right > right + 0.5) out.push(`${where}: ${name(el)} at ${Math.round(r.left)}-${Math.round(r.right)} outside ${Math.round(left)}-${Math.round(right)}`);
    const clips = el.matches("input") || getComputedStyle(el).overflowX !== "visible";
    if (clips && el.scrollWidth > el.clientWidth + 1 && !el.matches('input[type="range"], input[type="color"], input[type="checkbox"], input[type="radio"], select'))
      out.push(`${where}: ${name(el)}'s text cut (${el.scrollWidth} px in ${el.clientWidth})`);
  }
  return { out, sliders };
}

export function registerReachTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server, buildDir }) {
  async function freshPage(viewport) {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage({ viewport });
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  test("every slider of the options bar and of every pop-over has a track the mouse works step by step and its text in view, at 1440 × 900 and 960 × 600", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await freshPage(WINDOWS[0]);
    await openSource(page, 64, 40);
    await idle(page);
    const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const faults = new Set();
    const seen = new Set();
    const swept = new Set();
    const note = ({ out, sliders }) => {
      for (const f of out) faults.add(f);
      for (const s of sliders) seen.add(s);
    };
    // Each slider shown, once a window size, dragged with the mouse from
    // past one end of its track to past the other in even moves: it must
    // reach both ends and stop at values in between, as many as the moves
    // made (or its steps, if fewer).
    const sweep = async (root, where) => {
      const ranges = root.locator('input[type="range"]:visible');
      for (let i = 0; i < (await ranges.count()); i++) {
        const range = ranges.nth(i);
        // A slider is swept once for each width its track shows at.
        const [label, width, off] = await range.evaluate((el) => [el.getAttribute("aria-label"), Math.round(el.getBoundingClientRect().width), el.disabled]);
        if (swept.has(`${label}|${width}`) || off) continue;
        swept.add(`${label}|${width}`);
        // A pop-over taller than the window scrolls.
        await range.scrollIntoViewIfNeeded();
        const box = await range.boundingBox();
        const [min, max, step] = await range.evaluate((el) => [Number(el.min), Number(el.max), Number(el.step) || 1]);
        const moves = 10;
        const y = box.y + box.height / 2;
        const values = [];
        const value = () => range.inputValue({ timeout: 2000 }).then(Number, () => `gone (${label})`);
        await page.mouse.move(box.x + 8, y);
        await page.mouse.down();
        await page.mouse.move(box.x - 20, y);
        values.push(await value());
        for (let k = 0; k <= moves; k++) {
          await page.mouse.move(box.x + 8 + ((box.width - 16) * k) / moves, y);
          values.push(await value());
        }
        await page.mouse.move(box.x + box.width + 20, y);
        values.push(await value());
        await page.mouse.up();
        const distinct = new Set(values).size;
        const want = Math.min(moves + 1, Math.round((max - min) / step) + 1);
        if (values[0] !== min || values.at(-1) !== max) faults.add(`${where.text}: ${label} dragged from end to end went ${values[0]} to ${values.at(-1)} (range ${min} to ${max})`);
        else if (distinct < want) faults.add(`${where.text}: ${label} stopped at ${distinct} values in ${moves} moves across its track: ${values.join(", ")}`);
      }
    };
    // A pop-over opened from its button: its sliders and text, then each
    // choice of each select in it (a choice can show other sliders), then
    // the pop-overs opened from it; Escape closes it.
    const visitPopover = async (button, where, depth) => {
      const title = (await button.getAttribute("title")) ?? "";
      const before = await page.locator(".popover").count();
      await button.click();
      // Held by its place among the open ones: the pop-overs opened from it
      // come after it.
      const pop = page.locator(".popover").nth(before);
      await pop.waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const at = { ...where, text: `${where.text}, "${title.split("\n")[0].slice(0, 50)}"` };
      note(await pop.evaluate(faultsIn, at.text));
      await sweep(pop, at);
      // A pop-over is as wide in either window: the choices that show other
      // sliders are visited in the first.
      const selects = pop.locator("select:visible");
      for (let s = 0; s < (where.size === WINDOWS[0].width ? await selects.count() : 0); s++) {
        const select = selects.nth(s);
        // A choice may hide a select after it.
        if ((await select.count()) === 0) break;
        const was = await select.inputValue();
        const values = await select.evaluate((el) => [...el.options].map((o) => o.value));
        for (const v of values) {
          // The page draws a choice before it answers the next call.
          await select.selectOption(v);
          const label = (await select.getAttribute("aria-label")) ?? "a select";
          note(await pop.evaluate(faultsIn, `${at.text}, ${label} ${JSON.stringify(v)}`));
          await sweep(pop, { ...at, text: `${at.text}, ${label} ${v}` });
        }
        await select.selectOption(was);
      }
      if (depth < 1) {
        const inner = pop.locator(".pop-btn:not(.popover .popover *):visible");
        for (let b = 0; b < (await inner.count()); b++) await visitPopover(inner.nth(b), at, depth + 1);
      }
      // Escape closes it, the innermost open one, and gives the focus back
      // to its button.
      await page.keyboard.press("Escape");
      const closed = await page.waitForFunction((n) => document.querySelectorAll(".popover").length === n, before, { timeout: 5000 }).then(() => true, () => false);
      check(closed, `${at.text}: Escape closes the pop-over`);
      check(await button.evaluate((el) => el === document.activeElement), `${at.text}: the focus is back on the pop-over's button after Escape`);
    };
    // The options bar of each tool, with each fill style of its Fill style
    // select, and the pop-overs opened from the bar (its More included).
    const visitBar = async (where, opened) => {
      note(await page.locator(".optionsbar").evaluate(faultsIn, where.text));
      await sweep(page.locator(".optionsbar"), where);
      const buttons = page.locator(".optionsbar .pop-btn:not(.popover *):visible");
      for (let b = 0; b < (await buttons.count()); b++) {
        const button = buttons.nth(b);
        // The More pop-over holds what the bar hides, which changes with
        // the fill style; any other is opened once a tool.
        const more = await button.evaluate((el) => el.classList.contains("more-btn"));
        const key = `${more ? where.key : where.tool}|${(await button.getAttribute("title")) ?? ""}`;
        if (opened.has(key)) continue;
        opened.add(key);
        await visitPopover(button, where, 0);
      }
    };
    const tools = await page.$$eval(".toolbar .tool[data-tool]", (els) => els.map((e) => e.dataset.tool));
    // What was found is reported with whatever stopped the visit.
    try {
    // The formats of each kind of tool and option: bitmaps, the character
    // formats' own tools, the sprite sheet's; Frame needs the source.
    // Each pop-over is visited once a window size, in the first format
    // that shows it.
    const opened = new Map(WINDOWS.map((w) => [w.width, new Set()]));
    const visited = new Set();
    for (const format of ["koala", "hires", "mcchars", "sprites"]) {
      await page.selectOption(".format-select", format);
      await page.waitForFunction((f) => window.__zentaril.mainStore.getState().doc?.settings?.format === f, format);
      await idle(page);
      for (const size of WINDOWS) {
        await page.setViewportSize(size);
        // A tool's bar is visited in the first format that offers it.
        const here = (await page.$$eval(".toolbar .tool[data-tool]", (els) => els.filter((e) => e.getAttribute("aria-disabled") !== "true").map((e) => e.dataset.tool))).filter((t) => !visited.has(`${size.width}|${t}`));
        for (const tool of here) {
          visited.add(`${size.width}|${tool}`);
          await page.locator(`.toolbar .tool[data-tool="${tool}"]`).click();
          await page.waitForFunction((t) => window.__zentaril.toolsStore.getState().tool === t, tool);
          // The Image tool shows its options once it has a picture, chosen
          // through its file field as the user does.
          const file = page.locator('.optionsbar input[type="file"]');
          if ((await file.count()) > 0 && (await page.locator('.optionsbar .hint:text-is("None chosen")').count()) > 0) {
            const png = await page.evaluate(() => {
              const c = document.createElement("canvas");
              c.width = 24;
              c.height = 16;
              const g = c.getContext("2d");
              g.fillStyle = "#c04030";
              g.fillRect(0, 0, 24, 16);
              g.fillStyle = "#3060e0";
              g.fillRect(6, 4, 12, 8);
              return c.toDataURL("image/png").split(",")[1];
            });
            await file.setInputFiles({ name: "stamp.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
            await page.waitForSelector('.optionsbar .hint:text-is("stamp.png")');
          }
          const styles = page.locator('.optionsbar select[aria-label="Fill style"]:visible');
          const kinds = (await styles.count()) > 0 ? await styles.evaluate((el) => [...el.options].map((o) => o.value)) : [null];
          for (const kind of kinds) {
            // A gradient chosen in another tool's select takes the Gradient
            // tool, whose own select is visited with it.
            if (kind !== null && (await styles.locator(`option[value="${kind}"]`).textContent()).includes("(Gradient tool)")) continue;
            if (kind !== null) await styles.selectOption(kind);
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            const text = `${format}, ${size.width} × ${size.height}, ${tool}${kind ? ` ${kind}` : ""}`;
            await visitBar({ text, size: size.width, tool, key: `${tool}|${kind}` }, opened.get(size.width));
          }
          // The Pencil's airbrush shows its Flow slider in the bar.
          const spray = page.locator('.optionsbar .seg > button:text-is("Spray"):visible');
          if ((await spray.count()) > 0) {
            await spray.click();
            await frames();
            await visitBar({ text: `${format}, ${size.width} × ${size.height}, ${tool} spray`, size: size.width, tool: `${tool} spray`, key: `${tool}|spray` }, opened.get(size.width));
            await page.locator('.optionsbar .seg > button:text-is("Draw"):visible').click();
          }
        }
      }
      await page.setViewportSize(WINDOWS[0]);
    }
    // The preview panel's options, in each of its modes.
    await page.keyboard.press("F3");
    await page.waitForSelector(".preview-panel .preview-controls");
    for (const size of WINDOWS) {
      await page.setViewportSize(size);
      for (const mode of ["Sharp", "Modern screen", "CRT TV"]) {
        await page.locator(`.preview-panel .seg > button:text-is("${mode}")`).click();
        await frames();
        await visitPopover(page.locator(".preview-panel .pop-btn"), { text: `preview ${mode}, ${size.width} × ${size.height}`, size: size.width }, 0);
      }
    }
    } catch (e) {
      faults.add(`the visit stopped: ${e.message.split("\n")[0]}`);
    }
    check(tools.length > 10, `the toolbar's tools: ${tools}`);
    // The sliders the pop-overs are known to hold, so that a pop-over that
    // stops opening can't pass unseen.
    eq([...faults], [], "sliders too short for the mouse or text cut");
    for (const s of ["Opacity", "Bias", "Offset", "Level", "Flow", "Amount", "Scan lines", "Softness"]) check(seen.has(s), `the ${s} slider was seen (seen: ${[...seen].join(", ")})`);
    eq(errors, [], "page errors");
    await context.close();
  });
}

export function registerKeyboardReachTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server, buildDir }) {
  const active = (page) => page.evaluate(() => {
    const a = document.activeElement;
    return a ? { tag: a.tagName, text: a.textContent.trim(), label: a.getAttribute("aria-label"), cls: a.className } : null;
  });

  test("Home and End in an open menu and in a submenu go to its first and last item", async () => {
    needCommands("init", "state", "render");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    const rows = (sub) => page.$$eval(sub ? ".menu-sub > .menu-item" : ".menu.open > .menu-pop > .menu-item", (els) => els.filter((e) => e.getAttribute("aria-disabled") !== "true").map((e) => e.textContent));
    const focused = () => page.evaluate(() => (document.activeElement?.classList.contains("menu-item") ? document.activeElement.textContent : `not a menu item: ${document.activeElement?.className}`));
    const wrong = [];
    const menus = await page.$$eval(".menu > button", (els) => els.map((e) => e.textContent));
    // Each menu opened from the keyboard: F10 takes the bar, the arrows go
    // to the menu and open it.
    const openMenu = async (m) => {
      while ((await page.locator(".menu.open").count()) > 0 || (await page.evaluate(() => !!document.activeElement?.closest(".menu")))) await page.keyboard.press("Escape");
      await page.keyboard.press("F10");
      for (let i = 0; i < m; i++) await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowDown");
      await page.waitForSelector(".menu.open .menu-item");
      // The menu's first row takes the focus on the next frame; a key
      // before that goes to the bar.
      await page.waitForFunction(() => document.activeElement?.closest(".menu.open .menu-pop") != null);
    };
    for (let m = 0; m < menus.length; m++) {
      await openMenu(m);
      const list = await rows(false);
      for (const [key, want] of [["End", list.at(-1)], ["Home", list[0]]]) {
        await page.keyboard.press(key);
        const got = (await page.locator(".menu.open").count()) > 0 ? await focused() : "the menu closed";
        if (got !== want) wrong.push(`${menus[m]}, ${key}: ${got} (want ${want})`);
        if (got === "the menu closed") await openMenu(m);
      }
    }
    await openMenu(0);
    // A submenu: the first that opens from the keyboard.
    let sub = null;
    for (let m = 0; m < menus.length && !sub; m++) {
      const list = await rows(false);
      for (let i = 0; i < list.length; i++) {
        if (await page.evaluate(() => document.activeElement?.matches('.has-sub[data-enter="1"]'))) {
          await page.keyboard.press("ArrowRight");
          await page.waitForSelector(".menu-sub .menu-item");
          await page.waitForFunction(() => document.activeElement?.closest(".menu-sub") != null);
          sub = await rows(true);
          break;
        }
        await page.keyboard.press("ArrowDown");
      }
      if (!sub) await page.keyboard.press("ArrowRight");
    }
    check(sub && sub.length > 1, "a submenu opened from the keyboard");
    for (const [key, want] of [["End", sub.at(-1)], ["Home", sub[0]]]) {
      if ((await page.locator(".menu-sub").count()) === 0) break;
      await page.keyboard.press(key);
      const got = (await page.locator(".menu-sub").count()) > 0 ? await focused() : "the submenu closed";
      if (got !== want) wrong.push(`submenu, ${key}: ${got} (want ${want})`);
    }
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    eq(wrong, [], "Home and End");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("at start the Welcome card's Open a picture… has the focus, or takes it at the first Tab", async () => {
    const own = await startServer(buildDir);
    const { page, context, errors } = await newPage();
    try {
      await page.goto(`${own.address}&debug`);
      await page.waitForSelector(".empty-card .btn.primary");
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      let at = await active(page);
      if (at?.text !== "Open a picture…") {
        await page.keyboard.press("Tab");
        at = await active(page);
      }
      eq(at?.text, "Open a picture…", "the first Tab stop");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
      await own.stop();
    }
  });

  test("Enter and Escape in a slider's value box leave the focus on its slider, in a side panel and in a pop-over", async () => {
    needCommands("init", "state", "render", "set_settings");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    await openSource(page, 32, 20);
    await idle(page);
    const cases = [
      { where: "side panel", label: "Brightness", open: async () => undefined, typed: "0.25", want: 0.25 },
      {
        where: "sketch pop-over",
        label: "Opacity",
        open: async () => {
          await page.locator('.toolbar .tool[data-tool="pencil"]').click();
          await page.locator(".optionsbar .sketch-pop-btn").click();
          await page.waitForSelector(".popover .slider");
        },
        // The box shows a percentage, and takes one.
        typed: "50",
        want: 0.5,
      },
    ];
    for (const c of cases) {
      await c.open();
      const box = page.locator(`input.val[aria-label="${c.label} value"]`);
      const range = page.locator(`.slider input[type="range"][aria-label="${c.label}"]`);
      for (const key of ["Enter", "Escape"]) {
        const was = Number(await range.inputValue());
        await box.click();
        await page.keyboard.press("Control+A");
        await page.keyboard.type(key === "Enter" ? c.typed : "0.9");
        await page.keyboard.press(key);
        await idle(page);
        const at = await active(page);
        eq(at?.label, c.label, `${c.where}, ${key}: the focus`);
        eq(Number(await range.inputValue()), key === "Enter" ? c.want : was, `${c.where}, ${key}: the slider's value`);
      }
      if (c.where.includes("pop-over")) eq(await page.locator(".popover").count(), 1, `${c.where}: the pop-over stays open`);
    }
    eq(errors, [], "page errors");
    await context.close();
  });

  test("each Escape closes the innermost open pop-over and gives the focus back to its button: More and Outline, shadow in it, hires at 960 × 600", async () => {
    needCommands("init", "state", "render");
    await post(server(), "new", { format: "hires" });
    const { page, context, errors } = await newPage({ viewport: { width: 960, height: 600 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.locator('.toolbar .tool[data-tool="text"]').click();
    const more = page.locator(".optionsbar .more-btn");
    await more.click();
    const inner = page.locator('.popover .pop-btn[title="Edges, outline and shadow"]');
    await inner.click();
    await page.waitForFunction(() => document.querySelectorAll(".popover").length === 2);
    const got = [];
    for (const want of [{ open: 1, focus: "Edges, outline and shadow" }, { open: 0, focus: "The options that don't fit the bar" }]) {
      await page.keyboard.press("Escape");
      const open = await page.waitForFunction((n) => document.querySelectorAll(".popover").length === n, want.open, { timeout: 2000 }).then(() => want.open, () => page.locator(".popover").count());
      const at = await active(page);
      got.push({ open, focus: at?.tag === "BUTTON" ? (await page.evaluate(() => document.activeElement.title)) : at?.tag });
    }
    eq(got, [{ open: 1, focus: "Edges, outline and shadow" }, { open: 0, focus: "The options that don't fit the bar" }], "the pop-overs open and the focus after each Escape");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("a long preset name is cut with an ellipsis, whole in its tooltip, and its in-use badge stays in view", async () => {
    const own = await startServer(buildDir);
    const { page, context, errors } = await newPage({ viewport: { width: 1440, height: 900 } });
    try {
      await page.goto(`${own.address}&debug`);
      await waitForPicture(page);
      const name = "Portraits in soft window light with a warm cast and lifted shadows for the hires formats";
      const panel = page.locator('[data-panel="Presets"]');
      await panel.locator(".extra button", { hasText: "Save…" }).click();
      await page.locator('input[aria-label="Preset name"]').fill(name);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset.in-use .badge");
      const got = await page.$eval(".preset.in-use", (row) => {
        const r = row.getBoundingClientRect();
        const button = row.querySelector(".name");
        const b = button.getBoundingClientRect();
        const badge = row.querySelector(".badge").getBoundingClientRect();
        return {
          badgeInRow: badge.left >= r.left && badge.right <= r.right + 0.5 && badge.width > 0,
          besideName: badge.left >= b.left,
          at: `badge ${Math.round(badge.left)}-${Math.round(badge.right)}, row ${Math.round(r.left)}-${Math.round(r.right)}`,
          cut: button.scrollWidth > button.clientWidth,
          ellipsis: getComputedStyle(button).textOverflow,
          title: button.title.split("\n")[0],
        };
      });
      check(got.badgeInRow && got.besideName, `the badge in view: ${got.at}`);
      eq([got.cut, got.ellipsis], [true, "ellipsis"], "the name cut with an ellipsis");
      eq(got.title, name, "the tooltip's first line");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
      await own.stop();
    }
  });
}
