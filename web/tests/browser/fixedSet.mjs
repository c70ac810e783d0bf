// Browser tests of the character formats' fixed set in the Format panel,
// against the real back end: a set file chosen in the file dialog, its rules,
// the remembered set and a file refused with the settings kept. The set is
// made by rule here; no test reads the C64's ROM.

import { post } from "./harness.mjs";

// 256 glyphs of scattered bits, the reversed half the first's inverse.
function ruleSet(glyphs) {
  const out = Buffer.alloc(glyphs * 8);
  let z = 0x1234567;
  for (let i = 0; i < 1024; i++) {
    z ^= z << 13;
    z ^= z >>> 17;
    z ^= z << 5;
    out[i] = z & (z >>> 9) & 0xff;
  }
  for (let i = 1024; i < out.length; i++) out[i] = ~out[i - 1024] & 0xff;
  return out;
}

async function idle(page) {
  await page.waitForFunction(() => {
    const z = window.__zentaril;
    return z.pendingSettingsLabels().length === 0 && !z.mainStore.getState().busy;
  }, null, { timeout: 30000 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
  await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 30000 });
}

const setOf = (page) => page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.chars?.set ?? null);

export function registerFixedSetTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  test("the Format panel draws a character picture from a set file, keeps its rules, remembers it and refuses a file of too few glyphs", async () => {
    needCommands("init", "state", "render", "set_settings", "read_charset_bytes");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(() => localStorage.removeItem("zentaril.charset"));
    try {
      await page.selectOption('select[aria-label="Format"]', "hireschars");
      await idle(page);
      const set = ruleSet(256);
      let chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await page.getByRole("button", { name: "Fixed", exact: true }).click();
      await (await chooser).setFiles({ name: "font.chr", mimeType: "application/octet-stream", buffer: set });
      await idle(page);
      const chosen = await setOf(page);
      check(chosen !== null, "the settings have a set");
      eq(chosen.glyphs, set.toString("base64"), "the set's glyphs");
      check(await page.evaluate(() => !window.__zentaril.mainStore.getState().renderError), "the picture converts");
      eq(await page.locator('input[aria-label="Fit into the charset"]').count(), 0, "no charset of the picture's own to fit while the set is fixed");

      await page.getByLabel("Use reversed glyphs").uncheck();
      await idle(page);
      eq((await setOf(page)).reverse, false, "reversed glyphs off");
      const omit = page.locator('input[aria-label="Glyphs to leave out"]');
      await omit.fill("1-26");
      await omit.press("Enter");
      await idle(page);
      eq((await setOf(page)).omit, "1-26", "the letters left out");
      await omit.fill("a-z");
      await omit.press("Enter");
      await page.waitForSelector(".statusbar .msg.error", { timeout: 15000 });
      check((await page.textContent(".statusbar .msg")).includes("screen codes 0-255"), "a slip in the list is said");
      eq((await setOf(page)).omit, "1-26", "the list kept after the slip");

      // A file of 100 glyphs is refused; the set stays as it was.
      chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await page.getByRole("button", { name: "Choose…" }).click();
      await (await chooser).setFiles({ name: "short.chr", mimeType: "application/octet-stream", buffer: set.subarray(0, 800) });
      await page.waitForFunction(() => /fewer than the 128 or 256/.test(document.querySelector(".statusbar .msg")?.textContent ?? ""), null, { timeout: 15000 });
      eq((await setOf(page)).glyphs, set.toString("base64"), "the set kept after a refused file");

      // Own, then Fixed again: the remembered set, no file asked for.
      await page.getByRole("button", { name: "Own", exact: true }).click();
      await idle(page);
      eq(await setOf(page), null, "the picture's own charset");
      let asked = false;
      page.on("filechooser", () => (asked = true));
      await page.getByRole("button", { name: "Fixed", exact: true }).click();
      await idle(page);
      eq((await setOf(page))?.glyphs, set.toString("base64"), "the remembered set");
      check(!asked, "no file asked for the second time");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
    }
  });
}

// A PETSCII editor's file opened in the page: drawn with the remembered
// character ROM (a rule set stands in for it), it exports as the same
// screen; with no set remembered it is refused in a sentence.
export function registerPetsciiFileTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  test("a PETSCII editor's file opens through File ▸ Open picture with the remembered ROM and exports as the same screen", async () => {
    needCommands("init", "state", "render", "open_file_bytes", "export");
    await post(server(), "new", { format: "koala" });
    const rom = Buffer.concat([ruleSet(256), ruleSet(256).map((b) => b ^ 0x5a)]);
    const codes = Array.from({ length: 1000 }, (_, i) => (i * 37) % 256);
    // No cell in the background's own colour, which would show no glyph.
    const colors = Array.from({ length: 1000 }, (_, i) => [0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15][(i * 7 + (i >> 3)) % 15]);
    const file = {
      framebufs: [{ width: 40, height: 25, backgroundColor: 6, borderColor: 14, charset: "lower", name: "art", screencodes: codes, colors }],
    };
    const body = Buffer.from(JSON.stringify(file));
    const { page, context, errors } = await newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    const open = async () => {
      const chooser = page.waitForEvent("filechooser", { timeout: 15000 });
      await page.click('.menu > button:text-is("File")');
      await page.click('.menu.open .menu-item:has(.label:text-is("Open picture…"))');
      const q = await page.waitForSelector('.question [data-answer="ok"]', { timeout: 1500 }).catch(() => null);
      if (q) await q.click();
      await (await chooser).setFiles({ name: "art.json", mimeType: "application/json", buffer: body });
    };
    try {
      await page.evaluate(() => localStorage.removeItem("zentaril.charset"));
      await open();
      await page.waitForFunction(() => /character ROM/.test(document.querySelector(".statusbar .msg")?.textContent ?? ""), null, { timeout: 15000 });
      eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings.format), "koala", "the refused file left the picture as it was");

      await page.evaluate((glyphs) => localStorage.setItem("zentaril.charset", JSON.stringify({ glyphs, source: "rom", name: "chargen" })), rom.toString("base64"));
      await open();
      await page.waitForFunction(() => !!window.__zentaril.mainStore.getState().doc?.imported, null, { timeout: 20000 });
      await idle(page);
      const settings = await page.evaluate(() => window.__zentaril.mainStore.getState().doc.settings);
      eq(settings.format, "hireschars", "opened as hires characters");
      eq(settings.chars.set?.glyphs, rom.toString("base64"), "drawn from the remembered ROM");
      eq(settings.chars.set?.lower, true, "the ROM's lower case half");
      const made = await post(server(), "export", { target: "petscii-json", opts: { scale: 1, aspect: "square", border: null, asm: "kickass" }, stem: "art" });
      const again = JSON.parse(Buffer.from(made.bytes).toString())["framebufs"][0];
      eq(again.screencodes, codes, "the same screen codes");
      eq(again.colors, colors, "the same colours");
      eq([again.backgroundColor, again.charset, again.name], [6, "lower", "art"], "the background, half and name");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
    }
  });
}
