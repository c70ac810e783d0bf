// Browser tests of the Shapes tool, the sketch layer and the page's
// dithering against the real back end.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "./harness.mjs";

export function registerShapesTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-shapes-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  async function freshPage(format = "koala") {
    await post(server(), "new", { format });
    const opened = await newPage();
    await opened.page.goto(pageAddress());
    await waitForPicture(opened.page);
    return opened;
  }

  const idle = (page) => page.waitForFunction(() => !window.__zentaril.mainStore.getState().busy, null, { timeout: 15000 });

  // The screen position of a picture pixel's centre.
  async function pixelAt(page, x, y) {
    const box = await page.locator("canvas.picture").boundingBox();
    // The hovered pixel of two probes gives the scale and the offset.
    const probeAt = async (px, py) => {
      await page.mouse.move(px, py);
      return page.evaluate(() => window.__zentaril.canvasBus.hover);
    };
    const a = [box.x + box.width * 0.3, box.y + box.height * 0.3];
    const b = [box.x + box.width * 0.7, box.y + box.height * 0.7];
    const pa = await probeAt(...a);
    const pb = await probeAt(...b);
    check(pa && pb, "the probes land on the picture");
    const sx = (b[0] - a[0]) / (pb[0] - pa[0]);
    const sy = (b[1] - a[1]) / (pb[1] - pa[1]);
    return [a[0] + (x - pa[0]) * sx, a[1] + (y - pa[1]) * sy];
  }

  test("a sketch line drawn with the Shapes tool survives a project save and reopen", async () => {
    needCommands("init", "state", "render", "sketch_paint", "save_project", "open_project");
    const { page, context, errors } = await freshPage();
    await page.keyboard.press("u");
    eq(await page.evaluate(() => window.__zentaril.toolsStore.getState().tool), "shapes", "U chooses the Shapes tool");
    await page.click(".sketch-toggle");
    check(await page.$(".sketch-toggle.on"), "the toggle shows sketching on");
    const from = await pixelAt(page, 20, 40);
    const to = await pixelAt(page, 60, 40);
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(() => (window.__zentaril.mainStore.getState().doc?.sketch ?? 0) > 0, null, { timeout: 15000 });
    await idle(page);
    const before = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      return { count: s.doc.sketch, label: s.doc.history.filter((h) => h.done).pop()?.label };
    });
    eq(before.label, "Sketch: Line", "history label");
    check(before.count >= 30, `the line's pixels are on the layer (${before.count})`);
    const project = join(scratch, "sketched.zentaril");
    check(await page.evaluate((p) => window.__zentaril.mainStore.getState().apply("save_project", { path: p }), project), "saved");
    check(await page.evaluate(() => window.__zentaril.mainStore.getState().apply("new", { format: "hires" })), "a new picture");
    eq(await page.evaluate(() => window.__zentaril.mainStore.getState().doc.sketch), 0, "the new picture has no sketch");
    check(await page.evaluate((p) => window.__zentaril.mainStore.getState().apply("open_project", { path: p }), project), "reopened");
    await idle(page);
    await page.waitForFunction(() => !!window.__zentaril.mainStore.getState().pic?.sketch, null, { timeout: 15000 });
    const after = await page.evaluate(() => {
      const s = window.__zentaril.mainStore.getState();
      const { w, sketch } = s.pic;
      const row = [];
      for (let x = 0; x < w; x++) if (sketch[(40 * w + x) * 4 + 3]) row.push(x);
      return { count: s.doc.sketch, row, rgb: [...sketch.subarray((40 * w + 30) * 4, (40 * w + 30) * 4 + 4)] };
    });
    eq(after.count, before.count, "the sketch count after reopening");
    check(after.row.length >= 30 && after.row.every((x, i) => i === 0 || x === after.row[i - 1] + 1), `one unbroken line on row 40 (${after.row})`);
    eq(after.rgb, [0x40, 0xe0, 0xff, 255], "in the sketch colour");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("dither_piece agrees with the page on nearest and keeps the cell limits in every family", async () => {
    needCommands("init", "state", "render", "dither_piece");
    const { page, context, errors } = await freshPage("koala");
    const out = await page.evaluate(async () => {
      const z = window.__zentaril;
      const pic = z.mainStore.getState().pic;
      z.toolsStore.setState({ cellMode: "recolor" });
      const w = 37;
      const h = 21;
      const rgb = [];
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgb.push((x * 7 + y * 3) % 256, (x * 13 + 90) % 256, (y * 11 + x) % 256);
      const allowed = new Array(16).fill(true);
      const res = {};
      // Without cell limits nearest is the same on both sides.
      z.toolsStore.setState({ cellMode: "allow" });
      {
        const req = { rgb, w, h, x0: 9, y0: 5, pal: pic.palette, allowed, method: "nearest", px: [2, 1] };
        const back = await z.dither.ditherOnBackend(req, pic);
        const local = z.dither.ditherLocally(req);
        let same = 0;
        for (let i = 0; i < w * h; i++) if (back && back[i] === local[i]) same++;
        res.plain = { same, n: w * h, sent: z.dither.backendRequest(req, pic).args };
      }
      z.toolsStore.setState({ cellMode: "recolor" });
      for (const method of ["nearest", "floyd", "sierra", "atkinson", "bayer4", "blue", "cluster4"]) {
        const req = { rgb, w, h, x0: 9, y0: 5, pal: pic.palette, allowed, method, px: [2, 1] };
        const back = await z.dither.ditherOnBackend(req, pic);
        if (!back) return { failed: method };
        const local = z.dither.ditherLocally(req);
        // The picture with the piece in it, and its cells' colours counted.
        const layer = new Uint8Array(pic.layer);
        for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) layer[(y + 5) * pic.w + x + 9] = back[y * w + x];
        const rule = z.paint.cellLimits(pic);
        const guard = new z.paint.CellGuard({ ...pic, layer }, rule);
        let over = 0;
        for (let c = 0; c < guard.ncx * guard.ncy; c++) {
          let m = guard.colors(c);
          let n = 0;
          for (; m; m &= m - 1) n++;
          if (n > rule.limit) over++;
        }
        res[method] = { over, range: [...back].every((c) => c < 16), cells: !!z.dither.backendRequest(req, pic).args.cells };
      }
      return res;
    });
    check(!out.failed, `dither_piece answered for ${out.failed}`);
    const { plain, ...limited } = out;
    check(plain.sent.cells === undefined, "in allow mode no cells are sent");
    eq(plain.same, plain.n, "nearest: the page and the back end agree pixel for pixel");
    for (const [method, r] of Object.entries(limited)) {
      check(r.cells, `${method}: the cell limits are sent`);
      eq(r.over, 0, `${method}: cells over their limit`);
      check(r.range, `${method}: every pixel a colour`);
    }
    eq(errors, [], "page errors");
    await context.close();
  });
}
