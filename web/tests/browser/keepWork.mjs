// Browser tests of what keeps the user's work against the real back end:
// the undo steps a slider's drags and key presses make, and the questions
// that could throw work away, answered with Enter as a hurried hand would.

import { post } from "./harness.mjs";
import { drag, idle, openSource, sliderBox } from "./panels.mjs";

export function registerKeepWorkTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  // A converted picture on a fresh page, the Adjust panel showing.
  async function convertedPage() {
    await post(server(), "new", { format: "koala" });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    await openSource(opened.page, 64, 40);
    await opened.page.waitForSelector('.panel[data-panel="Adjust"] .slider');
    return opened;
  }

  // A tone value as the back end keeps it (in single precision), to 4 decimals.
  const tone = (page, key) => page.evaluate((k) => Math.round(window.__zentaril.mainStore.getState().doc.settings.tone[k] * 1e4) / 1e4, key);
  const labels = async () => (await post(server(), "state")).json.history.filter((h) => h.done).map((h) => h.label);

  // Where a value of a range from min to max lies along its track, as a
  // share of the width (the thumb's own width left out: close enough for a
  // press on the thumb).
  const at = (v, min, max) => (v - min) / (max - min);

  async function undo(page) {
    await page.keyboard.press("Control+z");
    await idle(page);
  }

  // Ctrl+Z once for each value, and Brightness after each.
  async function undoesTo(page, values, what) {
    for (const [i, v] of values.entries()) {
      await undo(page);
      eq(await tone(page, "brightness"), v, `${what}: Brightness after Ctrl+Z ${i + 1}`);
    }
  }

  test("two drags of one slider a moment apart are two undo steps, and Ctrl+Z goes back to the first drag's end", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await convertedPage();
    const before = (await labels()).length;
    const { box } = await sliderBox(page, "Brightness");
    await drag(page, box, at(0, -1, 1), at(0.3, -1, 1), 8);
    await idle(page);
    const first = await tone(page, "brightness");
    check(first > 0.1, `the first drag moved Brightness (${first})`);
    await page.waitForTimeout(300);
    await drag(page, box, at(first, -1, 1), at(0.6, -1, 1), 8);
    await idle(page);
    const second = await tone(page, "brightness");
    check(second > first, `the second drag moved it on (${first} to ${second})`);
    eq((await labels()).slice(before), ["Brightness", "Brightness"], "the steps of the two drags");
    await undoesTo(page, [first, 0], "back to the first drag's end, then to the start");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("after an undo, a drag starts its own step: a typed value stays within reach of Ctrl+Z", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await convertedPage();
    const value = page.locator('.slider input[aria-label="Brightness value"]');
    await value.click();
    await page.keyboard.type("0.25");
    await page.keyboard.press("Enter");
    await idle(page);
    eq(await tone(page, "brightness"), 0.25, "the typed value");
    // Another step, undone.
    const contrast = await sliderBox(page, "Contrast");
    await drag(page, contrast.box, at(1, 0.2, 3), at(1.6, 0.2, 3), 6);
    await idle(page);
    check((await tone(page, "contrast")) > 1.2, "the Contrast drag moved it");
    await undo(page);
    eq(await tone(page, "contrast"), 1, "Contrast after Ctrl+Z");
    const before = await labels();
    const { box } = await sliderBox(page, "Brightness");
    await drag(page, box, at(0.25, -1, 1), at(0.5, -1, 1), 6);
    await idle(page);
    check((await tone(page, "brightness")) > 0.3, "the drag moved Brightness");
    eq(await labels(), [...before, "Brightness"], "the drag is a step of its own");
    await undoesTo(page, [0.25, 0], "back to the typed value, then to the value before it");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("key presses on a slider: a quick run is one undo step, a press after a pause begins another", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await convertedPage();
    // To the range by the keyboard, from its value box (which sends
    // nothing as it leaves: it holds the value shown).
    await page.locator('.slider input[aria-label="Brightness value"]').click();
    await page.keyboard.press("Shift+Tab");
    eq(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Brightness", "the focus is on the slider");
    const before = (await labels()).length;
    for (let i = 0; i < 10; i++) await page.keyboard.press("ArrowRight");
    await idle(page);
    eq(await tone(page, "brightness"), 0.1, "Brightness after ten presses");
    await page.waitForTimeout(1300);
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowRight");
    await idle(page);
    eq(await tone(page, "brightness"), 0.15, "after five more, a pause later");
    eq((await labels()).slice(before), ["Brightness", "Brightness"], "one step a run");
    await undoesTo(page, [0.1, 0], "the second run taken back, then the first");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("Enter in every question that can throw work away keeps it: open, drop, new picture, running on a C64 Ultimate, and replacing, updating or deleting a preset", async () => {
    needCommands("init", "state", "render", "set_settings");
    const { page, context, errors } = await convertedPage();
    // A preset of the Adjustments as they are now, Brightness at 0.
    const name = "Kept on Enter";
    await post(server(), "save_preset", { name, groups: ["adjust"] });
    const preset = async () => (await post(server(), "state")).json.presets.list.find((p) => p.name === name);
    // Unsaved work: a drag of Brightness.
    const { box } = await sliderBox(page, "Brightness");
    await drag(page, box, at(0, -1, 1), at(0.4, -1, 1), 4);
    await idle(page);
    const kept = await page.evaluate(() => {
      const d = window.__zentaril.mainStore.getState().doc;
      return { source: d.source.name, format: d.settings.format, brightness: d.settings.tone.brightness, dirty: d.dirty };
    });
    check(kept.dirty && kept.brightness > 0.1, "the picture has unsaved changes");
    const now = () => page.evaluate(() => {
      const d = window.__zentaril.mainStore.getState().doc;
      return { source: d.source.name, format: d.settings.format, brightness: d.settings.tone.brightness, dirty: d.dirty };
    });
    // Enter on the question as it shows: the focus is on Cancel, and the
    // question goes answered so.
    async function enterOn(title, what) {
      await page.waitForSelector(".question h3");
      eq(await page.textContent(".question h3"), title, `${what}: the question`);
      eq(await page.evaluate(() => document.activeElement?.textContent), "Cancel", `${what}: the first focus`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".question", { state: "detached" });
    }

    // Ctrl+O: no file chooser comes up.
    let chooser = false;
    page.on("filechooser", () => (chooser = true));
    await page.keyboard.press("Control+o");
    await enterOn("Save changes first?", "Ctrl+O");
    await page.waitForTimeout(300);
    eq(chooser, false, "Ctrl+O then Enter opens no file chooser");
    eq(await now(), kept, "the picture after Ctrl+O and Enter");

    // A dropped picture is not opened.
    await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = c.height = 8;
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "dropped.png", { type: "image/png" }));
      document.body.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await enterOn("Save changes first?", "a dropped picture");
    await page.waitForTimeout(300);
    eq(await now(), kept, "the picture after a drop and Enter");

    // File ▸ New picture, a format chosen: no new picture.
    await page.keyboard.press("Control+n");
    await page.click('.new-dialog [data-format="hires"]');
    await enterOn("Save changes first?", "a new picture");
    await page.waitForTimeout(300);
    eq(await now(), kept, "the picture after New picture and Enter");
    if (await page.$(".new-dialog")) await page.keyboard.press("Escape");

    // Run ▸ On C64 Ultimate (Shift+F5), a host set: nothing is reset.
    const sent = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/call")) sent.push(r.headers()["x-cmd"]);
    });
    await page.evaluate(() => localStorage.setItem("zentaril.run", JSON.stringify({ host: "127.0.0.1:9" })));
    await page.keyboard.press("Shift+F5");
    await enterOn("Run on the C64 Ultimate?", "running on the C64 Ultimate");
    await page.waitForTimeout(300);
    eq(sent.filter((c) => c === "run_ultimate"), [], "commands sent to the C64 Ultimate");

    try {
      check((await preset())?.in_use === false, "the preset holds other values than the picture's");
      const panel = page.locator('.panel[data-panel="Presets"]');
      if (await panel.evaluate((p) => p.classList.contains("closed"))) await panel.locator(".panel-toggle").click();
      const row = panel.locator(".preset", { has: page.locator(`.name:text-is("${name}")`) });
      await row.waitFor();

      // Saving under its name asks to replace it.
      await panel.locator('button:text-is("Save…")').click();
      await page.keyboard.type(name);
      await page.keyboard.press("Enter");
      await enterOn("Replace the preset?", "replacing a preset");
      eq((await preset())?.in_use, false, "Enter on Replace the preset? leaves the preset as it was");
      await page.keyboard.press("Escape");

      await row.locator(`button[title^="Keep the current"]`).click();
      await enterOn("Update the preset?", "updating a preset");
      eq((await preset())?.in_use, false, "Enter on Update the preset? leaves the preset as it was");

      await row.locator(`button[aria-label="Delete ${name}"]`).click();
      await enterOn("Delete the preset?", "deleting a preset");
      check(!!(await preset()), "Enter on Delete the preset? keeps the preset");
      eq(await now(), kept, "the picture after the preset questions");
    } finally {
      await post(server(), "delete_preset", { name });
    }
    eq(errors, [], "page errors");
    await context.close();
  });
}
