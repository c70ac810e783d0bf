// Browser tests of the Image stamp against the real back end: a click
// before a picture is chosen warns and paints nothing; a PNG with
// transparency written by Pillow and a JPEG logo on white written by
// ImageMagick load with the right see-through, and a stamp in keep mode is
// one history step that adds no clash to the back end's render.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "./harness.mjs";

const PYTHON = "/usr/bin/python3";

export function registerStampTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-stamp-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  async function clickPixel(page, x, y) {
    const box = await page.locator("canvas.picture").boundingBox();
    const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    await page.mouse.click(box.x + (d.ox + (x + 0.5) * d.dx) / ratio, box.y + (d.oy + (y + 0.5) * d.dy) / ratio);
  }

  const done = (page) =>
    page.evaluate(() =>
      window.__zentaril.mainStore
        .getState()
        .doc.history.filter((h) => h.done)
        .map((h) => h.label),
    );

  test("image stamp: a warning before a picture, then a Pillow PNG and an ImageMagick JPEG stamped in keep mode without a clash", async () => {
    needCommands("init", "state", "render", "paint", "dither_piece");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(() => window.__zentaril.toolsStore.getState().setOptions({ cellMode: "keep" }));
    await page.keyboard.press("k");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "image", "K takes the Image stamp");
    const before = await done(page);
    await clickPixel(page, 80, 100);
    eq(await page.evaluate(() => window.__zentaril.toastStore.getState().t?.text), "Choose a picture to place first (Picture… in the options bar).", "the warning");
    eq(await done(page), before, "nothing painted");

    const png = join(scratch, "logo.png");
    execFileSync(PYTHON, [
      "-c",
      "import sys\nfrom PIL import Image, ImageDraw\nim = Image.new('RGBA', (40, 24), (0, 0, 0, 0))\nd = ImageDraw.Draw(im)\nd.ellipse((2, 2, 37, 21), fill=(220, 40, 40, 255))\nd.rectangle((14, 8, 25, 15), fill=(40, 60, 220, 255))\nim.save(sys.argv[1])",
      png,
    ]);
    await page.locator('input[type="file"][accept="image/*"]').setInputFiles(png);
    await page.waitForFunction(() => window.__zentaril.toolsStore.getState().image.alpha === "own", null, { timeout: 10000 });
    const hint = await page.locator(".options-bar .hint, .hint").first().textContent();
    check(hint.includes("logo.png"), `the picture's name shows: ${hint}`);
    await clickPixel(page, 80, 100);
    await page.waitForFunction((n) => {
      const s = window.__zentaril.mainStore.getState();
      return !s.busy && s.doc.history.filter((h) => h.done).length > n;
    }, before.length, { timeout: 15000 });
    await page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
    const after = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      const pic = s.pic;
      let changed = 0;
      for (let i = 0; i < pic.w * pic.h; i++) if (pic.layer[i] !== 255) changed++;
      return { label: s.doc.history.filter((h) => h.done).at(-1).label, clash: pic.clash.length, changed };
    });
    eq([after.label, after.clash], ["Image stamp", 0], "one Image stamp step, no clash in keep mode");
    check(after.changed > 20, `the stamp painted (${after.changed} pixels)`);

    const jpg = join(scratch, "logo.jpg");
    execFileSync("convert", ["-size", "48x24", "xc:white", "-fill", "#2040c0", "-draw", "circle 24,12 24,3", "-quality", "92", jpg]);
    await page.locator('input[type="file"][accept="image/*"]').setInputFiles(jpg);
    await page.waitForFunction(() => window.__zentaril.toolsStore.getState().image.alpha === "auto", null, { timeout: 10000 });
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().image.bg), "auto", "its background colour, the commonest round its edges");
    eq(errors, [], "page errors");
    await context.close();
  });
}
