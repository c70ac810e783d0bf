// Browser tests of an interlace picture on the page against the real back
// end: the mixed view, each frame alone and the two alternating, chosen with
// the mouse beside the view tabs; a mixed colour picked from the colour
// chip's pop-over and painted with the mouse into both frames or one; Ctrl+Z.

import { dragPixels as drag, pixelPoint, post } from "./harness.mjs";

export function registerInterlaceTests({ test, check, eq, newPage, pageAddress, waitForPicture, server }) {
  // The colour the canvas shows at the centre of picture pixel (x, y).
  const shownAt = (page, x, y) =>
    page.evaluate(([x, y]) => {
      const z = window.__zentaril;
      const d = z.canvasStats.device;
      const c = document.querySelector("canvas.picture");
      const px = c.getContext("2d").getImageData(Math.floor(d.ox + (x + 0.5) * d.dx), Math.floor(d.oy + (y + 0.5) * d.dy), 1, 1).data;
      return [px[0], px[1], px[2]];
    }, [x, y]);

  const layerAt = (page, x, y) => page.evaluate(([x, y]) => window.__zentaril.mainStore.getState().pic.layer[y * 320 + x], [x, y]);

  async function clickText(page, scope, text) {
    const b = page.locator(`${scope} button`, { hasText: text }).first();
    const box = await b.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }

  const near = (p, q) => p.every((v, i) => Math.abs(v - q[i]) <= 1);

  async function waitShown(page, x, y, want, what) {
    try {
      await page.waitForFunction(
        ([x, y, want]) => {
          const z = window.__zentaril;
          const d = z.canvasStats.device;
          const c = document.querySelector("canvas.picture");
          const px = c.getContext("2d").getImageData(Math.floor(d.ox + (x + 0.5) * d.dx), Math.floor(d.oy + (y + 0.5) * d.dy), 1, 1).data;
          return want.every((v, i) => Math.abs(v - px[i]) <= 1);
        },
        [x, y, want],
        { timeout: 10000 },
      );
    } catch {
      eq(await shownAt(page, x, y), want, what);
    }
  }

  test("interlace: the mixed picture, each frame and the two alternating; a mixed colour painted with the mouse into both frames or one, undone with Ctrl+Z", async () => {
    await post(server(), "new", { format: "drazlace" });
    const { page, context, errors } = await newPage({ viewport: { width: 1920, height: 1000 } });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.evaluate(() => window.__zentaril.toolsStore.getState().setOptions({ cellMode: "allow", brush: 1 }));
    await page.waitForSelector(".lace-controls");
    eq(await page.textContent(".lace-view .seg button.on"), "Mixed", "the picture shows mixed at first");
    const lace = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.interlace);
    const palette = await page.evaluate(() => window.__zentaril.mainStore.getState().pic.palette);

    // A mixed colour from the primary chip's pop-over.
    const chip = await page.locator(".chip.primary").boundingBox();
    await page.mouse.click(chip.x + chip.width / 2, chip.y + chip.height / 2);
    await page.waitForSelector(".chip-colors .swatch.mix");
    const swatches = page.locator(".chip-colors .swatch.mix");
    const count = await swatches.count();
    check(count > 10, `the pop-over offers mixed colours (${count})`);
    // One of two unlike colours, from the middle of the lightness order.
    const swatch = swatches.nth(Math.floor(count / 2));
    const [a, b] = (await swatch.getAttribute("data-pair")).split("+").map(Number);
    check(a !== b, "a mixed colour is two colours");
    check(lace.paint[a * 16 + b] === a * 16 + b, "the offered pair keeps the flicker limit");
    const sb = await swatch.boundingBox();
    await page.mouse.click(sb.x + sb.width / 2, sb.y + sb.height / 2);
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().primary), 256 + a * 16 + b, "the primary is the pair");

    const before = await shownAt(page, 60, 50);
    const edits = () => page.evaluate(() => window.__zentaril.mainStore.getState().doc.edits);
    await drag(page, [40, 50], [80, 50]);
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().doc.edits > 0 && !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });
    // Hires pixel 60 shows frame A's column 60 and frame B's column 59.
    eq([await layerAt(page, 60, 50), await layerAt(page, 59, 50), await layerAt(page, 61, 50)], [a, b, b], "both frames painted");
    await waitShown(page, 60, 50, lace.mix[a * 16 + b], "the mixed view shows the pair's mean");

    // Each frame alone, then alternating.
    await clickText(page, ".lace-view", "A");
    await waitShown(page, 60, 50, palette[a], "frame A alone");
    eq(JSON.parse(await page.evaluate(() => localStorage.getItem("zentaril.views"))).lace, "a", "the choice is remembered");
    await clickText(page, ".lace-view", "B");
    await waitShown(page, 60, 50, palette[b], "frame B alone");
    await clickText(page, ".lace-view", "A/B");
    const seen = await page.evaluate(
      ([x, y]) =>
        new Promise((resolve) => {
          const z = window.__zentaril;
          const start = [...z.canvasStats.laceFrames];
          const colours = new Set();
          let n = 0;
          const step = () => {
            const d = z.canvasStats.device;
            const c = document.querySelector("canvas.picture");
            const px = c.getContext("2d").getImageData(Math.floor(d.ox + (x + 0.5) * d.dx), Math.floor(d.oy + (y + 0.5) * d.dy), 1, 1).data;
            colours.add(`${px[0]},${px[1]},${px[2]}`);
            if (++n < 12) requestAnimationFrame(step);
            else resolve({ colours: [...colours], frames: z.canvasStats.laceFrames.map((v, i) => v - start[i]) });
          };
          requestAnimationFrame(step);
        }),
      [60, 50],
    );
    check(seen.frames[0] >= 4 && seen.frames[1] >= 4, `both frames drawn in turn (${seen.frames})`);
    check(seen.colours.includes(palette[a].join(",")) && seen.colours.includes(palette[b].join(",")), `the pixel shows each frame's colour in turn (${seen.colours})`);
    await clickText(page, ".lace-view", "Mixed");
    await waitShown(page, 60, 50, lace.mix[a * 16 + b], "mixed again");

    // Frame A only.
    await clickText(page, ".lace-frames", "A");
    const stepsBefore = await edits();
    await drag(page, [40, 70], [80, 70]);
    await page.waitForFunction((n) => window.__zentaril.mainStore.getState().doc.edits > n && !window.__zentaril.mainStore.getState().busy, stepsBefore, { timeout: 15000 });
    eq([await layerAt(page, 60, 70), await layerAt(page, 59, 70)], [a, 255], "frame A alone painted");

    // Ctrl+Z takes the A-only stroke, then the stroke on both frames, away.
    await page.locator("canvas.picture").hover();
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic.layer[70 * 320 + 60] === 255, null, { timeout: 15000 });
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => window.__zentaril.mainStore.getState().pic.layer[50 * 320 + 60] === 255, null, { timeout: 15000 });
    eq([await layerAt(page, 60, 50), await layerAt(page, 59, 50)], [255, 255], "undone in both frames");
    await waitShown(page, 60, 50, before, "the mixed picture as before");
    check(near(await shownAt(page, 60, 50), before), "the picture shows as before the strokes");
    eq(errors, [], "page errors");
    await context.close();
  });
}
