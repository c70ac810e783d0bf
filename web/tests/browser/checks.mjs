// Browser tests of the picture checks against the real back end: the stray
// marks drawn over the canvas, Clean up strays as one history step that
// puts the stray back to its field, and a click on a stray fixing it alone.

import { post } from "./harness.mjs";

export function registerChecksTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  async function withStray() {
    await post(server(), "new", { format: "hires16" });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    await opened.page.evaluate(async () => {
      const z = window.__zentaril;
      z.toolsStore.getState().setOptions({ cellMode: "allow" });
      const pic = z.mainStore.getState().pic;
      const bg = pic.shown[0];
      await z.mainStore.getState().paint(new Map([[40 * pic.w + 40, bg === 1 ? 0 : 1]]), "Pencil", [pic.w, pic.h], false);
    });
    await opened.page.waitForFunction(() => {
      const s = window.__zentaril.mainStore.getState();
      return !s.busy && s.pic.shown[40 * s.pic.w + 40] !== s.pic.shown[0];
    }, null, { timeout: 15000 });
    return opened;
  }

  const history = (page) =>
    page.evaluate(() =>
      window.__zentaril.mainStore
        .getState()
        .doc.history.filter((h) => h.done)
        .map((h) => h.label),
    );

  test("checks: the stray is ringed on the canvas, and Clean up strays puts it back as one history step", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await withStray();
    const found = await page.evaluate(() => {
      const z = window.__zentaril;
      z.viewsStore.getState().set({ strays: true });
      return z.checks.findStrays(z.mainStore.getState().pic, null, false).strays;
    });
    eq(found, [40 * 320 + 40], "the one stray");
    // The ring's cyan shows just outside the stray pixel.
    await page.waitForFunction(() => window.__zentaril.canvasStats.frames > 0);
    const ringed = await page.evaluate(() => {
      const z = window.__zentaril;
      const d = z.canvasStats.device;
      const g = document.querySelector("canvas.picture").getContext("2d");
      let cyan = 0;
      const x0 = Math.floor(d.ox + 37 * d.dx);
      const y0 = Math.floor(d.oy + 37 * d.dy);
      const data = g.getImageData(x0, y0, Math.ceil(7 * d.dx), Math.ceil(7 * d.dy)).data;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 120 && data[i + 1] > 180 && data[i + 2] > 200) cyan++;
      return cyan;
    });
    check(ringed > 0, `the stray ring drawn (${ringed} cyan pixels)`);
    await page.waitForSelector(".views-hud");
    const card = await page.$eval(".views-hud", (e) => e.textContent);
    check(card.includes("1 stray") || card.includes("Checks"), `the checks card shows the stray: ${card}`);
    const steps = (await history(page)).length;
    await page.evaluate(() => window.__zentaril.checks.cleanUpStrays());
    // The picture shows the clean-up at once; its history step comes with
    // the back end's answer.
    await page.waitForFunction((steps) => {
      const s = window.__zentaril.mainStore.getState();
      return !s.busy && s.pic.shown[40 * s.pic.w + 40] === s.pic.shown[0] &&
        s.doc.history.filter((h) => h.done).length > steps;
    }, steps, { timeout: 15000 });
    const labels = await history(page);
    eq(labels.slice(-2), ["Pencil", "Clean up strays"], "one history step");
    eq(await page.evaluate(() => window.__zentaril.toastStore.getState().t?.text), "Cleaned up 1 stray pixel.", "the toast");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("checks: with Fix by click a click on the stray fixes it alone instead of painting", async () => {
    needCommands("init", "state", "render", "paint");
    const { page, context, errors } = await withStray();
    await page.evaluate(() => window.__zentaril.viewsStore.getState().set({ strays: true, clickFix: true }));
    await page.keyboard.press("b");
    const box = await page.locator("canvas.picture").boundingBox();
    const d = await page.evaluate(() => window.__zentaril.canvasStats.device);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    const steps = (await history(page)).length;
    await page.mouse.click(box.x + (d.ox + 40.5 * d.dx) / ratio, box.y + (d.oy + 40.5 * d.dy) / ratio);
    // The picture shows the fix at once; its history step comes with the
    // back end's answer, so the wait is for both.
    await page.waitForFunction((steps) => {
      const s = window.__zentaril.mainStore.getState();
      return !s.busy && s.pic.shown[40 * s.pic.w + 40] === s.pic.shown[0] &&
        s.doc.history.filter((h) => h.done).length > steps;
    }, steps, { timeout: 15000 });
    eq((await history(page)).slice(-1), ["Clean up a stray"], "the fix's history step");
    eq(errors, [], "page errors");
    await context.close();
  });
}
