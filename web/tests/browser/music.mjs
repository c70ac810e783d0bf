// Browser tests of the Export dialog's music against the real back end: a
// SID file the suite makes with ACME picked for the program export, its
// song played through the page's audio and stopped, its play beside the
// viewer's free time in the status bar, and the downloaded program holding
// the tune where it loads.

import { readFileSync } from "node:fs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "./harness.mjs";
import { tuneFile } from "../vice/tunes.mjs";

export function registerMusicTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  const scratch = mkdtempSync(join(tmpdir(), "zentaril-music-tests-"));
  process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

  test("export dialog: a SID tune picked for the program plays, stops and goes into the downloaded program", async () => {
    needCommands("init", "state", "render", "export", "tune_sound", "viewer_tune");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    // The page's sounds are counted as they start and stop.
    await page.addInitScript(() => {
      const play = HTMLMediaElement.prototype.play;
      const pause = HTMLMediaElement.prototype.pause;
      window.__sounds = { played: 0, paused: 0, type: "" };
      HTMLMediaElement.prototype.play = function () {
        window.__sounds.played++;
        return play.call(this).catch(() => undefined);
      };
      HTMLMediaElement.prototype.pause = function () {
        window.__sounds.paused++;
        return pause.call(this);
      };
    });
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.keyboard.press("Control+e");
    await page.waitForSelector('.modal.export .export-option[data-id="prg"]', { timeout: 15000 });
    await page.click('.export-option[data-id="prg"]');
    const tune = tuneFile({ load: 0x1000, heavy: 0 });
    await page.locator('input[aria-label="Music"]').setInputFiles({ name: "counter.sid", mimeType: "application/octet-stream", buffer: tune });
    await page.waitForSelector('input[aria-label="Song"]');
    eq(await page.inputValue('input[aria-label="Song"]'), "1", "the tune's start song is chosen");
    const calls = [];
    page.on("request", (r) => {
      const cmd = r.headers()["x-cmd"];
      if (cmd) calls.push(cmd);
    });
    await page.click('.modal.export button:text-is("Play")');
    await page.waitForSelector('.modal.export button:text-is("Stop")', { timeout: 15000 });
    check(calls.includes("tune_sound"), `the back end renders the song: ${calls.join(", ")}`);
    eq(await page.evaluate(() => window.__sounds.played), 1, "the song plays");
    await page.click('.modal.export button:text-is("Stop")');
    await page.waitForSelector('.modal.export button:text-is("Play")');
    check((await page.evaluate(() => window.__sounds.paused)) >= 1, "Stop stops it");

    // The chosen tune's play shows in the status bar beside the time the
    // koala viewer leaves, from the render's raster report.
    await page.waitForSelector('.statusbar [data-item="tune"]', { timeout: 15000 });
    const shown = await page.textContent('.statusbar [data-item="tune"]');
    check(/^Tune \d+ of 18,582 PAL$/.test(shown), `the status bar's tune: ${shown}`);
    const tip = await page.getAttribute('.statusbar [data-item="tune"]', "title");
    check(tip.includes("It fits: the export puts it into the viewer."), `its tooltip: ${tip}`);

    // Unpacked, the tune's bytes stand where they load.
    await page.click(".modal.export .pack-program");
    check(!(await page.isChecked(".modal.export .pack-program")), "the program is to be exported unpacked");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(".modal.export .btn.primary")]);
    const file = join(scratch, "with-music.prg");
    await download.saveAs(file);
    const prg = readFileSync(file);
    const code = tune.subarray(0x7c);
    const at = 2 + 0x1000 - 0x0801;
    check(Buffer.compare(prg.subarray(at, at + code.length), code) === 0, "the program holds the tune at $1000");
    // The tune stays chosen in the dialog opened again, until it is taken off.
    await page.keyboard.press("Control+e");
    await page.waitForSelector('.modal.export .export-option[data-id="prg"]', { timeout: 15000 });
    await page.click('.export-option[data-id="prg"]');
    await page.waitForSelector('input[aria-label="Song"]');
    await page.click('.modal.export button:text-is("No music")');
    await page.waitForSelector('.statusbar [data-item="tune"]', { state: "detached", timeout: 15000 });
    const silent = await post(server(), "export", { target: "prg", opts: { pack: false } });
    check(Buffer.compare(Buffer.from(silent.bytes).subarray(at, at + code.length), code) !== 0, "a program exported without the tune has no tune there");
    eq(errors, [], "page errors");
    await context.close();
  });

  test("export dialog: a file that is no SID tune is refused where it was picked", async () => {
    needCommands("init", "state", "render", "export");
    await post(server(), "new", { format: "koala" });
    const { page, context, errors } = await newPage();
    await page.goto(pageAddress());
    await waitForPicture(page);
    await page.keyboard.press("Control+e");
    await page.waitForSelector('.modal.export .export-option[data-id="prg"]', { timeout: 15000 });
    await page.click('.export-option[data-id="prg"]');
    await page.locator('input[aria-label="Music"]').setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("la la la") });
    await page.waitForSelector(".modal.export .error-text");
    eq(await page.textContent(".modal.export .error-text"), "notes.txt is not a SID tune (a PSID or RSID file).", "the refusal");
    eq(await page.locator('input[aria-label="Song"]').count(), 0, "no song is offered");
    eq(errors, [], "page errors");
    await context.close();
  });
}
