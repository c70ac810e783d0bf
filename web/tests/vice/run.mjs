// The viewer programs on VICE's x64sc, as a PAL and as an NTSC C64.
//   node web/tests/vice/run.mjs <build dir> [case name filter]
// Each case converts a photograph with the real zentaril-server, exports
// the ready-to-run program, runs it on the emulator and compares the
// emulated 320 x 200 window, pixel for pixel in C64 colour numbers, with
// the render's shown picture placed where the format's screen puts it.
// A pixel may differ only inside a cell the render marks as one the C64
// can't show. The border colour is checked too, and two frames a second
// apart must be the same. The window's place, the 16 colours of each model
// and the chip the core runs come from a calibration program of the
// suite's own (calibrate.a). Where a case differs, the emulated window, the
// expected one and a difference picture are written to <build dir>/vice/.
// Programs spoiled on purpose must be reported as differing, and only
// where their faults show.
// Exits non-zero when a case fails.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "../browser/harness.mjs";
import { CASES, PHOTOS, call, prepare } from "./cases.mjs";
import { startEmulator } from "./emulator.mjs";
import { WINDOW_W, WINDOW_H, rgbAt, frameColours, sameFrames, colourPng, differencePng } from "./pictures.mjs";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node web/tests/vice/run.mjs <build dir> [case name filter]");
  process.exit(2);
}
const only = process.argv[3] ? new RegExp(process.argv[3]) : null;
const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(buildDir, "vice");

// The frames to take: the picture of a photo is up by about frame 160 on
// PAL and 200 on NTSC; the second frame is a second (50 or 60 frames)
// later.
const TIMING = { pal: { first: 310, gap: 50 }, ntsc: { first: 380, gap: 60 } };
// The low byte of the frame's last raster line, by chip: line 311 of the
// 312-line 6569, line 262 of the 263-line 6567R8.
const LAST_LINE = { pal: 0x37, ntsc: 0x06 };

// The calibration on one model: the window's place, the 16 colours and
// the chip's last raster line.
function calibrate(model, shots) {
  const [a, b] = shots;
  if (!sameFrames(a, b)) throw new Error("the calibration picture changed between its two frames");
  const border = rgbAt(a, 0, 0);
  const isBorder = (x, y) => rgbAt(a, x, y).every((v, i) => v === border[i]);
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = 0; y < a.h; y++)
    for (let x = 0; x < a.w; x++)
      if (!isBorder(x, y)) {
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
  if (x1 - x0 + 1 !== WINDOW_W || y1 - y0 + 1 !== WINDOW_H) throw new Error(`the window is ${x1 - x0 + 1} x ${y1 - y0 + 1} at ${x0}, ${y0}`);
  const palette = [border];
  for (let c = 1; c < 16; c++) palette.push(rgbAt(a, x0 + 8 * (c - 1) + 4, y0 + 4));
  const distinct = new Set(palette.map((p) => p.join(",")));
  if (distinct.size !== 16) throw new Error(`the calibration shows ${distinct.size} distinct colours, not 16`);
  // Every cell of the bars in its own colour, every pixel one of the 16.
  const frame = frameColours(a, palette);
  if (frame.inexact) throw new Error(`${frame.inexact} pixels of the calibration frame are none of its 16 colours`);
  for (let r = 0; r < 25; r++)
    for (let col = r === 24 ? 8 : 0; col < 40; col++)
      for (let y = 0; y < 8; y++)
        for (let x = 0; x < 8; x++)
          if (frame.colours[(y0 + 8 * r + y) * a.w + x0 + 8 * col + x] !== 1 + (col % 15))
            throw new Error(`the calibration's cell ${col}, ${r} is not colour ${1 + (col % 15)}`);
  let last = 0;
  for (let bit = 0; bit < 8; bit++) {
    const colour = frame.colours[(y0 + 8 * 24 + 4) * a.w + x0 + 8 * bit + 4];
    if (colour !== 0 && colour !== 1) throw new Error(`the chip report's bit ${bit} is colour ${colour}`);
    last = (last << 1) | colour;
  }
  if (last !== LAST_LINE[model])
    throw new Error(`the core ran a chip whose last raster line ends in $${last.toString(16).padStart(2, "0")}, not the ${model.toUpperCase()} one's $${LAST_LINE[model].toString(16).padStart(2, "0")}`);
  return { x0, y0, palette, last, w: a.w, h: a.h };
}

// One case on one model: the counts the table shows, or a failure.
function compare(cal, shots, expected) {
  const [a, b] = shots;
  const problems = [];
  if (a.w !== cal.w || a.h !== cal.h) problems.push(`the frame is ${a.w} x ${a.h}, the calibration's ${cal.w} x ${cal.h}`);
  if (!sameFrames(a, b)) problems.push(`frames ${a.frame} and ${b.frame} differ`);
  const frame = frameColours(a, cal.palette);
  if (frame.inexact) problems.push(`${frame.inexact} pixels are none of the 16 colours`);
  const got = new Uint8Array(WINDOW_W * WINDOW_H);
  for (let y = 0; y < WINDOW_H; y++)
    for (let x = 0; x < WINDOW_W; x++) got[y * WINDOW_W + x] = frame.colours[(cal.y0 + y) * a.w + cal.x0 + x];
  let differing = 0;
  let unshownDiffering = 0;
  let box = null;
  for (let i = 0; i < got.length; i++) {
    if (got[i] === expected.want[i]) continue;
    if (expected.unshown[i]) {
      unshownDiffering++;
      continue;
    }
    differing++;
    const x = i % WINDOW_W, y = Math.floor(i / WINDOW_W);
    box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
  }
  let borderWrong = 0;
  const borderSeen = new Map();
  for (let y = 0; y < a.h; y++)
    for (let x = 0; x < a.w; x++) {
      if (x >= cal.x0 && x < cal.x0 + WINDOW_W && y >= cal.y0 && y < cal.y0 + WINDOW_H) continue;
      const c = frame.colours[y * a.w + x];
      if (c !== expected.border) {
        borderWrong++;
        borderSeen.set(c, (borderSeen.get(c) ?? 0) + 1);
      }
    }
  if (borderWrong) problems.push(`${borderWrong} border pixels are not colour ${expected.border} (${[...borderSeen].map(([c, n]) => `${n} of colour ${c}`).join(", ")})`);
  if (differing) problems.push(`${differing} pixels differ from the render's picture, within x ${box[0]}-${box[2]}, y ${box[1]}-${box[3]} of the window`);
  return { differing, unshownDiffering, got, problems };
}

function writeDifference(name, model, cal, expected, got) {
  mkdirSync(outDir, { recursive: true });
  const stem = join(outDir, `${name.replace(/[^\w]+/g, "-")}-${model}`);
  writeFileSync(`${stem}-emulated.png`, colourPng(WINDOW_W, WINDOW_H, got, cal.palette));
  writeFileSync(`${stem}-expected.png`, colourPng(WINDOW_W, WINDOW_H, expected.want, cal.palette));
  writeFileSync(`${stem}-difference.png`, differencePng(expected.want, got, expected.unshown, cal.palette));
  return stem;
}

// The .prg's bytes from address `at` (the programs load at $0801).
const prgOffset = (at) => 2 + at - 0x0801;

// A copy of the program with some instructions' bytes replaced: the bytes
// must stand exactly `times` times in the code before the screen at $4000.
function patched(prg, from, to, times = 1) {
  const code = prg.subarray(0, prgOffset(0x4000));
  const found = [];
  for (let at = code.indexOf(Buffer.from(from)); at >= 0; at = code.indexOf(Buffer.from(from), at + 1)) found.push(at);
  if (found.length !== times)
    throw new Error(`the bytes ${Buffer.from(from).toString("hex")} stand ${found.length} times in the viewer's code, not ${times}`);
  const copy = Buffer.from(prg);
  for (const at of found) Buffer.from(to).copy(copy, at);
  return copy;
}

// Programs the suite must tell from the right ones: a case's program with
// a fault a C64 shows, and the parts of the window where it shows. Every
// part must hold a differing pixel and no pixel outside them may differ,
// so a fault that shows only where the expected picture happens to be
// the border's colour fails the suite.
const WRONG_PROGRAMS = [
  {
    // The bitmap viewer's bitmap is at $6000.
    name: "koala, 8 bitmap bytes changed",
    of: "koala fast floyd",
    spoil(prg) {
      const copy = Buffer.from(prg);
      const at = prgOffset(0x6000) + (12 * 40 + 20) * 8;
      for (let i = 0; i < 8; i++) copy[at + i] ^= 0xff;
      return copy;
    },
    parts: [{ what: "the changed cell", x: [160, 167], y: [96, 103] }],
  },
  {
    // 38 columns ($D016 = $00) and 24 rows ($D011 = $33): the border
    // covers the window's pixel columns 0-6 and 311-319 and its rows 0-3
    // and 196-199.
    name: "hires, 38 columns and 24 rows",
    of: "hires fast bayer4",
    spoil: (prg) =>
      patched(patched(prg, [0xa9, 0x08, 0x8d, 0x16, 0xd0], [0xa9, 0x00, 0x8d, 0x16, 0xd0]), [0xa9, 0x3b, 0x8d, 0x11, 0xd0], [0xa9, 0x33, 0x8d, 0x11, 0xd0]),
    parts: [
      { what: "the left columns", x: [0, 6], y: [0, WINDOW_H - 1] },
      { what: "the right columns", x: [311, WINDOW_W - 1], y: [0, WINDOW_H - 1] },
      { what: "the top rows", x: [0, WINDOW_W - 1], y: [0, 3] },
      { what: "the bottom rows", x: [0, WINDOW_W - 1], y: [196, WINDOW_H - 1] },
    ],
  },
  {
    // The same border on multicolor characters over the whole window: it
    // covers picture, not the ring of background that a smaller one has.
    name: "mcchars, 38 columns and 24 rows",
    of: "mcchars full screen reserved per char",
    spoil: (prg) =>
      patched(patched(prg, [0xa9, 0x18, 0x8d, 0x16, 0xd0], [0xa9, 0x10, 0x8d, 0x16, 0xd0]), [0xa9, 0x1b, 0x8d, 0x11, 0xd0], [0xa9, 0x13, 0x8d, 0x11, 0xd0]),
    parts: [
      { what: "the left columns", x: [0, 6], y: [0, WINDOW_H - 1] },
      { what: "the right columns", x: [311, WINDOW_W - 1], y: [0, WINDOW_H - 1] },
      { what: "the top rows", x: [0, WINDOW_W - 1], y: [0, 3] },
      { what: "the bottom rows", x: [0, WINDOW_W - 1], y: [196, WINDOW_H - 1] },
    ],
  },
  {
    // Each chip's kernel starts line 0 with eight nops before line 1's
    // $D018 write (lda #$18, sta $D018); two of them made an inc $02 (5
    // cycles for 4) start every kernel a cycle late. The badline each
    // line forces takes the CPU back on time, so only the first line's
    // $D011 write comes late, and its FLI band one cell wider.
    name: "fli, kernels a cycle late",
    of: "fli fast bayer4",
    spoil: (prg) =>
      patched(prg, [0xea, 0xea, 0xea, 0xea, 0xea, 0xea, 0xea, 0xea, 0xa9, 0x18, 0x8d, 0x18, 0xd0], [0xe6, 0x02], 2),
    parts: [{ what: "the cell beside the band on line 1", x: [24, 31], y: [1, 1] }],
  },
];

// Where a wrong program's frame differs: the differing pixels in each of
// its parts, and those outside all of them.
function wrongShows(wrong, r, want) {
  const inPart = (part, x, y) => x >= part.x[0] && x <= part.x[1] && y >= part.y[0] && y <= part.y[1];
  const inParts = wrong.parts.map(() => 0);
  let outside = 0;
  for (let i = 0; i < r.got.length; i++) {
    if (r.got[i] === want[i]) continue;
    const x = i % WINDOW_W, y = Math.floor(i / WINDOW_W);
    let anywhere = false;
    wrong.parts.forEach((part, k) => {
      if (inPart(part, x, y)) {
        inParts[k]++;
        anywhere = true;
      }
    });
    if (!anywhere) outside++;
  }
  return { inParts, outside };
}

const started = Date.now();
// Pictures of an earlier run's differences would be taken for this one's.
rmSync(outDir, { recursive: true, force: true });
const scratch = mkdtempSync(join(tmpdir(), "zentaril-vice-"));
let server;
let emulator;
let failed = 0;
const rows = [];
try {
  const calibrationPrg = join(scratch, "calibrate.prg");
  execFileSync("acme", ["-f", "cbm", "-o", calibrationPrg, join(here, "calibrate.a")]);

  server = await startServer(buildDir);
  const init = await call(server, "init");
  const catalogue = init.json.formats;
  await call(server, "open_file", { path: join(PHOTOS, "astronaut.png"), keep: false });
  const defaults = (await call(server, "state")).json.settings;

  const cases = CASES.filter((c) => !only || only.test(c.name));
  emulator = await startEmulator();
  emulator.programs.set("calibrate.prg", readFileSync(calibrationPrg));
  const prepared = [];
  for (const c of cases) {
    try {
      const p = await prepare(server, c, defaults, catalogue);
      emulator.programs.set(`${c.name}.prg`, p.prg);
      prepared.push({ c, p });
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: the conversion: ${e.message}`);
    }
  }
  const wrongPrograms = WRONG_PROGRAMS.flatMap((w) => {
    const right = prepared.find(({ c }) => c.name === w.of);
    return right ? [{ ...w, right: right.p }] : [];
  });

  // The two models' cases run side by side, each model's one after another.
  const results = await Promise.all(
    Object.keys(TIMING).map(async (model) => {
      const { first, gap } = TIMING[model];
      const lines = [];
      let cal;
      try {
        cal = calibrate(model, await emulator.run("calibrate.prg", model, first, gap));
        lines.push(`ok   calibration ${model}: window at x ${cal.x0}, y ${cal.y0} of ${cal.w} x ${cal.h}, last raster line $${cal.last.toString(16).padStart(2, "0")}`);
      } catch (e) {
        lines.push(`FAIL calibration ${model}: ${e.message}`);
        return { model, lines, failures: 1, table: [] };
      }
      let failures = 0;
      const table = [];
      for (const { c, p } of prepared) {
        try {
          const r = compare(cal, await emulator.run(`${c.name}.prg`, model, first, gap), p);
          table.push({ format: c.format, name: c.name, model, differing: r.differing, unshown: r.unshownDiffering });
          if (r.problems.length) {
            failures++;
            const stem = writeDifference(c.name, model, cal, p, r.got);
            lines.push(`FAIL ${c.name} ${model}: ${r.problems.join("; ")} (pictures: ${stem}-*.png)`);
          } else {
            lines.push(`ok   ${c.name} ${model}: 0 pixels differ${p.clashCells ? ` (${p.clashCells} unshown cells, ${r.unshownDiffering} of their pixels differ)` : ""}${p.sprites ? `, ${p.sprites.placed} sprites on ${p.sprites.hardware} hardware sprites, at most ${p.sprites.most} on a line` : ""}`);
          }
        } catch (e) {
          failures++;
          lines.push(`FAIL ${c.name} ${model}: ${e.message}`);
        }
      }
      // The comparison must be able to fail.
      for (const w of wrongPrograms) {
        try {
          emulator.programs.set(`${w.name}.prg`, w.spoil(w.right.prg));
          const r = compare(cal, await emulator.run(`${w.name}.prg`, model, first, gap), w.right);
          const { inParts, outside } = wrongShows(w, r, w.right.want);
          table.push({ format: w.name, name: w.name, model, differing: r.differing, unshown: 0 });
          const parts = w.parts.map((part, k) => `${inParts[k]} in ${part.what}`).join(", ");
          if (inParts.includes(0) || outside) {
            failures++;
            lines.push(`FAIL ${w.name}, ${model}: ${r.differing} pixels reported as differing: ${parts}, ${outside} elsewhere`);
          } else lines.push(`ok   ${w.name}, ${model}: reported as differing (${r.differing} pixels: ${parts})`);
        } catch (e) {
          failures++;
          lines.push(`FAIL ${w.name}, ${model}: ${e.message}`);
        }
      }
      return { model, lines, failures, table };
    }),
  );
  for (const r of results) {
    for (const l of r.lines) console.log(l);
    failed += r.failures;
    rows.push(...r.table);
  }
  // Only EmulatorJS's update check may have been asked for outside, and it
  // was refused before it left.
  const elsewhere = emulator.refused.filter((u) => u !== "https://cdn.emulatorjs.org/stable/data/version.json");
  if (elsewhere.length) {
    failed++;
    console.log(`FAIL requests for other hosts: ${[...new Set(elsewhere)].join(", ")}`);
  }
} catch (e) {
  failed++;
  console.log(`FAIL ${e.stack || e.message}`);
} finally {
  if (emulator) await emulator.stop();
  if (server) await server.stop();
  rmSync(scratch, { recursive: true, force: true });
}

// By format: the cases and, on each model, the pixels that differed.
if (rows.length) {
  const byFormat = new Map();
  for (const r of rows) {
    const f = byFormat.get(r.format) ?? { names: new Set(), pal: 0, ntsc: 0 };
    f.names.add(r.name);
    f[r.model] += r.differing;
    byFormat.set(r.format, f);
  }
  console.log(`\n${"format".padEnd(32)}cases  PAL differing  NTSC differing`);
  for (const [format, f] of byFormat) console.log(`${format.padEnd(32)}${String(f.names.size).padEnd(7)}${String(f.pal).padEnd(15)}${f.ntsc}`);
}
console.log(`\nVICE cases: ${failed ? `${failed} failed` : "all passed"} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
process.exit(failed ? 1 : 0);
