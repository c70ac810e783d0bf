// Browser tests of the value boxes, the messages that describe a step, the
// busy sign, the focus after keys and the undo of slider steps, against the
// real back end with the real mouse and keys.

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
