// A desktop program's habits, in the page: the favicon it asks for is
// served, Help shows the help that comes with the program without the
// network, and at the window's smallest size (960 × 600) as at its first
// (1440 × 900) the "New pictures" list shows its whole text and the
// Gradient pop-over its last hint line without a scroll.

import { post } from "./harness.mjs";

export function registerHabitsTests({ test, check, eq, needCommands, newPage, pageAddress, waitForPicture, server }) {
  const SIZES = [
    { width: 960, height: 600 },
    { width: 1440, height: 900 },
  ];

  test("the page's favicon is served, and loading the page asks for nothing that isn't there", async () => {
    const html = await (await fetch(server().origin + "/")).text();
    const icon = html.match(/<link[^>]*rel="icon"[^>]*href="([^"]+)"/);
    check(icon, "the page names its icon");
    const res = await fetch(server().origin + icon[1]);
    eq(res.status, 200, `the icon ${icon[1]}`);
    check((res.headers.get("content-type") || "").startsWith("image/svg+xml"), `the icon is an SVG picture: ${res.headers.get("content-type")}`);
    check((await res.text()).startsWith("<svg"), "the icon's bytes are an SVG picture");
    const { page, context } = await newPage();
    const missing = [];
    page.on("response", (r) => {
      if (r.status() >= 400) missing.push(`${r.status()} ${r.url()}`);
    });
    try {
      await page.goto(pageAddress());
      await waitForPicture(page);
      // The browser asks for the icon once the page has loaded.
      await page.waitForTimeout(500);
      eq(missing, [], "requests the server could not answer");
    } finally {
      await context.close();
    }
  });

  test("Help ▸ Zentaril help shows the help that comes with the program, with no request outside", async () => {
    const { page, context, errors } = await newPage();
    const outside = [];
    const origin = server().origin;
    page.on("request", (r) => {
      if (!r.url().startsWith(origin) && !r.url().startsWith("data:") && !r.url().startsWith("blob:")) outside.push(r.url());
    });
    try {
      await page.goto(pageAddress());
      await waitForPicture(page);
      await page.click(".menubar .menu > button:text-is('Help')");
      await page.click(".menubar [role=menuitem]:has-text('Zentaril help')");
      const dialog = page.locator(".modal.help-dialog");
      await dialog.waitFor({ timeout: 5000 });
      const text = await dialog.innerText();
      for (const part of ["Using the window", "Converting from the command line", "zentaril photo.jpg", "zentaril-convert"])
        check(text.includes(part), `the help shows "${part}"`);
      check(!text.includes("Not done yet") && !text.includes("Set-up on a fresh Debian machine"), "the help leaves out the developers' sections");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached", timeout: 5000 });
      eq(outside, [], "requests outside the program");
      eq(errors, [], "page errors");
    } finally {
      await context.close();
    }
  });

  for (const size of SIZES)
    test(`at ${size.width} × ${size.height} the "New pictures" list shows its whole text`, async () => {
      needCommands("init", "state");
      const name = `Portraits in soft light ${size.width}`;
      await post(server(), "save_preset", { name, groups: ["adjust"] });
      const { page, context } = await newPage({ viewport: size });
      try {
        await page.goto(pageAddress());
        await waitForPicture(page);
        const list = page.locator("select[aria-label='New pictures']");
        if (!(await list.isVisible())) await page.click("section[data-panel='Presets'] .panel-toggle");
        await list.waitFor({ timeout: 5000 });
        await list.scrollIntoViewIfNeeded();
        for (const value of ["", name]) {
          await list.selectOption(value);
          await page.waitForTimeout(200);
          const fit = await list.evaluate((el) => {
            const s = getComputedStyle(el);
            const g = document.createElement("canvas").getContext("2d");
            g.font = s.font;
            const text = el.options[el.selectedIndex].text;
            // A list's own arrow takes about 20 pixels at its right.
            const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - 20;
            return { text, needs: Math.ceil(g.measureText(text).width), room: Math.floor(room) };
          });
          check(fit.needs <= fit.room, `"${fit.text}" needs ${fit.needs} pixels, the list shows ${fit.room}`);
        }
      } finally {
        await context.close();
        await post(server(), "delete_preset", { name });
      }
    });

  for (const size of SIZES)
    test(`at ${size.width} × ${size.height} the Gradient pop-over shows its last hint line without a scroll`, async () => {
      needCommands("init", "state");
      const { page, context } = await newPage({ viewport: size });
      try {
        await page.goto(pageAddress());
        await waitForPicture(page);
        await page.evaluate(() => window.__zentaril.toolsStore.getState().setTool("gradient"));
        await page.click("button[title='Edit the gradient']");
        const pop = page.locator(".popover").last();
        await pop.waitFor({ timeout: 5000 });
        await page.waitForTimeout(300);
        // The window's engine (WebKitGTK) sets the same text a little
        // taller than Chromium: the pop-over must fit with a line of its
        // hint to spare, not by a pixel.
        const seen = await pop.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const hints = [...el.querySelectorAll(".hint")];
          const last = hints[hints.length - 1];
          const line = parseFloat(getComputedStyle(last).lineHeight) || 1.4 * parseFloat(getComputedStyle(last).fontSize);
          return { scroll: el.scrollHeight - el.clientHeight, hint: last.getBoundingClientRect().bottom, bottom: box.bottom, spare: innerHeight - 8 - box.bottom, line: Math.ceil(line) };
        });
        check(seen.scroll <= 0 && seen.hint <= seen.bottom && seen.spare >= seen.line,
          `the pop-over needs a scroll of ${seen.scroll} pixels; its last hint ends at ${seen.hint}, the pop-over at ${seen.bottom}, leaving ${seen.spare} pixels of the window, less than a line (${seen.line})`);
      } finally {
        await context.close();
      }
    });
}
