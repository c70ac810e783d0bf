// The VICE suite's cases and how each is made: the conversion with the
// real zentaril-server, the render, the ready-to-run program and the
// window the program must show. run.mjs runs them on the emulator;
// export.mjs only converts and exports them.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { post } from "../browser/harness.mjs";
import { tuneFile } from "./tunes.mjs";
import { printProgram } from "./petscii.mjs";
import { WINDOW_W, WINDOW_H } from "./pictures.mjs";

export const PHOTOS = "/usr/local/share/zentaril/photos";
// The first raster line of the 320 x 200 window (25 rows, vertical scroll 3).
const WINDOW_TOP_LINE = 51;

// The cases: every format a stock C64 shows, fast and best, an error
// diffusion and an ordered dither, hand edits with cells that clash, and
// pictures whose sprites are used more than once down the screen. The
// photograph fills the frame, so that every pixel of a picture as large
// as the window is photograph: a band of black matte beside it would look
// the same as a column the black border covers. The two cases fitted
// into their frames have a white matte, a colour their border is not.
// The cases after the sprite sheet take the viewers' other roads, each
// with settings or a size of its own (scripts/viewer_coverage shows what
// the exports run): the logo in plain character mode with reserved
// glyphs, one row short of the window so that the full glyph after them
// fills the row below it; multicolor characters over the whole window,
// where a border a column or a row too wide covers picture and not the
// blank ring; reserved glyphs and one colour a character in the
// multicolor and ECM charsets, the ECM one centred in its ring; a sheet
// of nine rows, its own layout, eight across; a frame start alone (no
// more raster interrupts), with a sprite at the top of the screen that
// PAL wakes late and with one lower down that needs no waking; hand edits
// in multicolor FLI, whose colour RAM no longer fits a cell exactly; and
// a colour reserved for every cell's colour RAM, in a Koala and beside
// sprites. Some cases set their background, shared or sprite colours
// (cells "bg", chars "colors", ks and fli "d025" and "d026", the sheet's
// colours, or the colours allowed) so that over each family's cases every
// bit of every colour register its viewers set from the picture is 0 in
// one program and 1 in another (run.mjs checks it): a viewer that masks a
// colour's bit shows a colour unlike the render's in one of them.
// The two interlace cases start from every start state and are looked at
// early and late. Each may not use some colours, so that the Drazlace
// picture's background is 5 and the MCI one's 10, which differ in every bit.
const ALLOWED_BUT = (...not) => Array.from({ length: 16 }, (_, c) => !not.includes(c));
export const INTERLACE = new Set(["drazlace", "mci"]);
export const CASES = [
  { name: "koala fast floyd", format: "koala", photo: "astronaut", quality: "fast", dither: "floyd" },
  { name: "koala best bayer4", format: "koala", photo: "coffee", quality: "best", dither: "bayer4" },
  { name: "koala edited", format: "koala", photo: "chelsea", quality: "fast", dither: "floyd", edit: true },
  { name: "hires fast bayer4", format: "hires", photo: "coffee", quality: "fast", dither: "bayer4" },
  { name: "hires best floyd", format: "hires", photo: "chelsea", quality: "best", dither: "floyd" },
  { name: "hires edited fitted", format: "hires", photo: "astronaut", quality: "fast", dither: "bayer4", edit: true, matte: "#ffffff" },
  { name: "afli best floyd", format: "afli", photo: "chelsea", quality: "best", dither: "floyd" },
  { name: "fli fast bayer4", format: "fli", photo: "astronaut", quality: "fast", dither: "bayer4" },
  { name: "hiresfli best bayer4", format: "hiresfli", photo: "chelsea", quality: "best", dither: "bayer4", settings: { fli: { d025: 5, d026: 6 } } },
  { name: "koalafli fast floyd", format: "koalafli", photo: "astronaut", quality: "fast", dither: "floyd", settings: { fli: { d025: 10, d026: 9 } } },
  { name: "hiresspr best floyd", format: "hiresspr", photo: "coffee", quality: "best", dither: "floyd", multiplexed: true },
  { name: "koalaspr fast bayer4", format: "koalaspr", photo: "chelsea", quality: "fast", dither: "bayer4", multiplexed: true, settings: { ks: { d025: 10 } } },
  { name: "hireschars fast floyd", format: "hireschars", photo: "astronaut", quality: "fast", dither: "floyd" },
  { name: "hireschars edited fitted", format: "hireschars", photo: "coffee", quality: "fast", dither: "bayer4", edit: true, matte: "#ffffff", settings: { chars: { colors: [6, null, null, null] } } },
  { name: "mcchars best bayer4 centred", format: "mcchars", photo: "chelsea", quality: "best", dither: "bayer4", size: [120, 144] },
  { name: "ecmchars fast floyd", format: "ecmchars", photo: "coffee", quality: "fast", dither: "floyd" },
  { name: "ecm", format: "ecm", photo: "astronaut", quality: "fast", dither: "none" },
  { name: "ecm full screen", format: "ecm", photo: "coffee", quality: "fast", dither: "none", size: [320, 200] },
  { name: "sprites fast bayer4", format: "sprites", photo: "chelsea", quality: "fast", dither: "bayer4", size: [96, 63], multiplexed: true },
  { name: "ecm charset reserved", format: "ecm", photo: "chelsea", quality: "fast", dither: "none", size: [320, 192], settings: { ecm: { mode: "charset", reserved: 5, limit: 256 } } },
  { name: "mcchars full screen reserved per char", format: "mcchars", photo: "coffee", quality: "fast", dither: "floyd", size: [160, 200], settings: { chars: { reserved: 3, per_char: true, colors: [null, 13, 5, null] } } },
  { name: "ecmchars centred reserved per char", format: "ecmchars", photo: "astronaut", quality: "fast", dither: "bayer4", size: [256, 160], settings: { chars: { reserved: 2, per_char: true, colors: [null, null, null, 6] } } },
  { name: "sprites nine rows", format: "sprites", photo: "astronaut", quality: "fast", dither: "bayer4", size: [96, 189], multiplexed: true, settings: { sprites: { auto: false, colors: [11, 7, 12, 3], owns: [0, 0, 6, 6, 0, 6, 0, 0] } } },
  { name: "koalaspr one sprite at the top reserve", format: "koalaspr", photo: "coffee", quality: "fast", dither: "floyd", settings: { ks: { auto: 0, pins: [{ x: 60, y: 0, kind: "mc", id: 1 }] }, cells: { reserve: 9, bg: 7 } } },
  { name: "hiresspr one sprite", format: "hiresspr", photo: "astronaut", quality: "fast", dither: "bayer4", settings: { ks: { auto: 0, d025: 5, d026: 4, pins: [{ x: 100, y: 80, kind: "hires", id: 1 }] } } },
  { name: "fli edited", format: "fli", photo: "coffee", quality: "fast", dither: "floyd", edit: true, settings: { cells: { bg: 0 } } },
  { name: "koala reserve", format: "koala", photo: "chelsea", quality: "fast", dither: "floyd", settings: { cells: { reserve: 9, bg: 6 } } },
  // Viewers that play a tune whose play takes most of the time they leave
  // (11 rounds of its delay: about 14,200 cycles a frame): the picture
  // must be the same as without it, early and late.
  { name: "koala with a tune", format: "koala", photo: "coffee", quality: "fast", dither: "floyd", tune: { load: 0x1000, heavy: 11 }, late: true },
  { name: "mcchars with a tune", format: "mcchars", photo: "astronaut", quality: "fast", dither: "bayer4", size: [160, 200], tune: { load: 0x6000, heavy: 11 } },
  // The kernel viewers play in the time their kernels leave below the
  // picture: on NTSC about 3,000 cycles (FLI), 2,500 (FLI + sprites) and
  // what the multiplexer's next interrupt leaves. The FLI tune times its
  // calls on CIA 1's timer B, to be held against the model's figure; its
  // load address is where the viewer's code would start, which moves.
  { name: "afli with a tune", format: "afli", photo: "chelsea", quality: "fast", dither: "floyd", tune: { load: 0x1000, heavy: 2, timed: true }, late: true },
  { name: "koalafli with a tune", format: "koalafli", photo: "astronaut", quality: "fast", dither: "floyd", tune: { load: 0x5900, heavy: 1 } },
  { name: "hiresspr with a tune", format: "hiresspr", photo: "coffee", quality: "fast", dither: "floyd", multiplexed: true, tune: { load: 0x0900, heavy: 2 } },
  { name: "ecm with a tune", format: "ecm", photo: "coffee", quality: "fast", dither: "none", tune: { load: 0x1000, heavy: 11 }, late: true },
  { name: "sprites with a tune", format: "sprites", photo: "astronaut", quality: "fast", dither: "bayer4", size: [96, 63], multiplexed: true, tune: { load: 0x8000, heavy: 4 }, late: true },
  { name: "mci with a tune", format: "mci", photo: "coffee", quality: "fast", dither: "floyd", late: true, settings: { allowed: ALLOWED_BUT(4, 8, 12, 15) }, tune: { load: 0x1000, heavy: 11 } },
  // A CIA tune whose init sets the timer to 2.5 calls a PAL frame: its
  // counter must move at that rate, not once a frame.
  { name: "ecm with a CIA tune", format: "ecm", photo: "chelsea", quality: "fast", dither: "none", size: [256, 128], tune: { load: 0xc000, cia: true, latch: 0x1eb5 } },
  // PETSCII: drawn from the emulator's own character ROM (read out of the
  // running C64, run.mjs), shown with no set loaded, in each character
  // format, with the set's rules; each is printed from BASIC as well.
  { name: "petscii hireschars best", format: "hireschars", photo: "astronaut", quality: "best", dither: "none", charset: {} },
  { name: "petscii mcchars lower floyd", format: "mcchars", photo: "coffee", quality: "fast", dither: "floyd", charset: { lower: true } },
  { name: "petscii ecmchars no letters", format: "ecmchars", photo: "chelsea", quality: "fast", dither: "none", charset: { omit: "1-26" } },
  { name: "petscii hireschars no reverse centred", format: "hireschars", photo: "coffee", quality: "fast", dither: "floyd", size: [240, 136], charset: { reverse: false } },
  { name: "drazlace fast floyd", format: "drazlace", photo: "astronaut", quality: "fast", dither: "floyd", everyStart: true, settings: { allowed: ALLOWED_BUT(2, 8, 9, 10, 11, 12, 15) } },
  { name: "mci best bayer4", format: "mci", photo: "chelsea", quality: "best", dither: "bayer4", everyStart: true, late: true, settings: { allowed: ALLOWED_BUT(4, 8, 12, 15) } },
];

// Where the format's screen shows what is not the picture: the colour of
// the window around it, of the FLI bug's band and of the border, from the
// render reply (as the viewer generators set them up).
export function screenColours(format, render) {
  const bg = render.bg;
  const need = (v, what) => {
    if (v === null || v === undefined) throw new Error(`the ${format} render has no ${what}`);
    return v;
  };
  switch (format) {
    case "hires":
    case "hiresspr":
    case "hiresfli":
      return { fill: 0, border: 0 };
    case "koala":
    case "koalaspr":
      return { fill: need(bg, "background"), border: need(bg, "background") };
    case "koalafli":
    // The interlace viewers' border is black; frame 1's first pixel, left
    // of its bitmap moved one pixel right, is the background.
    case "drazlace":
    case "mci":
      return { fill: need(bg, "background"), border: 0 };
    // The band's cells are fetched while the CPU still has the bus: the
    // VIC reads $FF for them, light grey over the band's zero pixel codes
    // in AFLI, the background in multicolor FLI.
    case "afli":
      return { fill: 0, band: 15, border: 0 };
    case "fli":
      return { fill: 0, band: need(bg, "background"), border: 0 };
    // The cells around a character picture are blank, the border the
    // background colour.
    case "hireschars":
    case "mcchars":
    case "ecmchars":
      return { fill: need(bg, "background"), border: need(bg, "background") };
    // Around the logo the full glyph in black ink, on a black border.
    case "ecm":
      return { fill: 0, border: 0 };
    // The sheet over its transparent colour (role 0), which is also the
    // border.
    case "sprites": {
      const clear = need(render.report?.colors?.[0], "transparent colour");
      return { fill: clear, border: clear };
    }
  }
  throw new Error(`no screen for ${format}`);
}

// The colours a viewer writes to the VIC's colour registers, $D020-$D02E,
// in its code before the screen at $4000: by register, every value it
// stores there, each store read with the immediate load before it (lda,
// ldx or ldy #, then sta, stx or sty to the register, or sta to it
// indexed: the FLI kernels index with X or Y at 0 only to take one cycle
// more). `unread` lists the writes whose value is not so loaded (a
// colour from a table, a register kept from elsewhere, an inc or dec of
// the register): the check must count every colour a viewer writes, so
// a viewer that writes one in a way the count can't read fails it.
const COLOUR_STORES = {
  0x8d: { what: "sta", load: 0xa9 },
  0x8e: { what: "stx", load: 0xa2 },
  0x8c: { what: "sty", load: 0xa0 },
  0x9d: { what: "sta ,x", load: 0xa9 },
  0x99: { what: "sta ,y", load: 0xa9 },
  0xee: { what: "inc" },
  0xce: { what: "dec" },
  0xfe: { what: "inc ,x" },
  0xde: { what: "dec ,x" },
  0x0e: { what: "asl" },
  0x4e: { what: "lsr" },
  0x2e: { what: "rol" },
  0x6e: { what: "ror" },
};
export function colourWrites(prg) {
  const writes = new Map();
  const unread = [];
  const end = Math.min(prg.length, 2 + 0x4000 - 0x0801);
  for (let at = 4; at + 3 <= end; at++) {
    const store = COLOUR_STORES[prg[at]];
    const reg = prg[at + 1] + 256 * prg[at + 2];
    if (!store || reg < 0xd020 || reg > 0xd02e) continue;
    if (store.load !== undefined && prg[at - 2] === store.load) writes.set(reg, [...(writes.get(reg) ?? []), prg[at - 1]]);
    else unread.push(`${store.what} $${reg.toString(16).toUpperCase()} at $${(at - 2 + 0x0801).toString(16).toUpperCase()}`);
  }
  return { writes, unread };
}

// The colour registers a format's viewer always writes with one value,
// whatever the picture: a mask of their bits changes nothing a C64 shows.
export const FIXED_COLOURS = {
  hires: { 0xd020: 0, 0xd021: 0 },
  hiresspr: { 0xd020: 0, 0xd021: 0 },
  afli: { 0xd020: 0, 0xd021: 0 },
  fli: { 0xd020: 0 },
  hiresfli: { 0xd020: 0 },
  koalafli: { 0xd020: 0 },
  ecm: { 0xd020: 0, 0xd021: 1, 0xd022: 1, 0xd023: 1, 0xd024: 1 },
  drazlace: { 0xd020: 0 },
  mci: { 0xd020: 0 },
};

// The size, in picture pixels, of the cells the render's clash list names;
// the catalogue gives none for the formats whose cells are of their own kind.
function clashCell(format, catalogue) {
  if (format === "sprites") return [12, 21];
  if (format === "fli") return [4, 1];
  if (format === "koalafli") return [4, 2];
  if (format === "mcchars") return [4, 8];
  const c = catalogue.find((f) => f.id === format)?.cells;
  if (c && c.cw && c.ch) return [c.cw, c.ch];
  return [8, 8];
}

// The expected window (colour numbers) and its unshown flags.
function expectedWindow(format, render, shown, catalogue) {
  const { w, h, px, screen } = render;
  const colours = screenColours(format, render);
  const want = new Uint8Array(WINDOW_W * WINDOW_H).fill(colours.fill);
  const unshown = new Uint8Array(WINDOW_W * WINDOW_H);
  if (colours.band !== undefined) for (let y = 0; y < WINDOW_H; y++) want.fill(colours.band, y * WINDOW_W, y * WINDOW_W + screen.left);
  const [cw, ch] = clashCell(format, catalogue);
  const marked = new Set(render.clash.map((c) => `${c.cx},${c.cy}`));
  const top = screen.top - WINDOW_TOP_LINE;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const colour = shown[y * w + x] & 15;
      const flag = marked.has(`${Math.floor(x / cw)},${Math.floor(y / ch)}`) ? 1 : 0;
      for (let dy = 0; dy < px[1]; dy++)
        for (let dx = 0; dx < px[0]; dx++) {
          const X = screen.left + x * px[0] + dx;
          const Y = top + y * px[1] + dy;
          if (X < 0 || X >= WINDOW_W || Y < 0 || Y >= WINDOW_H) continue;
          want[Y * WINDOW_W + X] = colour;
          unshown[Y * WINDOW_W + X] = flag;
        }
    }
  return { want, unshown, border: colours.border };
}

// The two frames an interlace program shows in turn, from the render's
// picture, whose column 2i is frame 0's wide pixel i and column 2i + 1
// frame 1's: frame 0's wide pixel i covers the window's columns 2i and
// 2i + 1, frame 1's, moved one pixel right, 2i + 1 and 2i + 2, and frame
// 1's column 0 is the background.
function interlaceWindows(format, render, shown) {
  const { w, h, screen } = render;
  if (w !== WINDOW_W || h !== WINDOW_H || screen.left !== 0 || screen.top !== WINDOW_TOP_LINE)
    throw new Error(`the ${format} render is ${w} x ${h} at ${screen.left}, ${screen.top}, not the window`);
  const colours = screenColours(format, render);
  const frames = [0, 1].map((f) => {
    const want = new Uint8Array(WINDOW_W * WINDOW_H);
    for (let y = 0; y < WINDOW_H; y++)
      for (let x = 0; x < WINDOW_W; x++) {
        const i = x - f;
        want[y * WINDOW_W + x] = i < 0 ? colours.fill : shown[y * w + 2 * Math.floor(i / 2) + f] & 15;
      }
    return want;
  });
  // Two equal frames would let a viewer that never switches pass.
  if (frames[0].every((c, i) => c === frames[1][i])) throw new Error(`the ${format} render's two frames are the same`);
  return { want: frames[0], wants: frames, unshown: new Uint8Array(WINDOW_W * WINDOW_H), border: colours.border };
}

// Paints a few cells in more colours than a cell of the format can hold:
// each pixel of the cell in one of six colours by its place.
async function paintClashes(server, format, render, catalogue) {
  const [cw, ch] = clashCell(format, catalogue);
  const cells = [[3, 2], [Math.floor(render.w / cw / 2), Math.floor(render.h / ch / 2)]];
  const records = [];
  for (const [cx, cy] of cells)
    for (let y = 0; y < ch; y++)
      for (let x = 0; x < cw; x++) {
        const r = Buffer.alloc(5);
        r.writeUInt32LE((cy * ch + y) * render.w + cx * cw + x, 0);
        r[4] = [2, 5, 7, 1, 6, 13][(x + 2 * y) % 6];
        records.push(r);
      }
  await call(server, "paint", { label: "Paint", size: [render.w, render.h], refined: !!render.refined }, Buffer.concat(records));
}

// A call that fails names its command, how long it took and, where the
// request itself failed (fetch's "fetch failed"), the socket's error that
// caused it.
export async function call(server, command, args = {}, body) {
  const started = performance.now();
  let r;
  try {
    r = await post(server, command, args, body);
  } catch (e) {
    throw new Error(`${command}: ${e.message}${causeText(e.cause)} after ${((performance.now() - started) / 1000).toFixed(2)} s`);
  }
  if (r.json && r.json.error) throw new Error(`${command}: ${r.json.error}`);
  return r;
}

// An error's causes, each with its code where it has one: "(cause: other
// side closed, UND_ERR_SOCKET; ...)".
function causeText(cause) {
  const parts = [];
  for (let c = cause, depth = 0; c && depth < 4; c = c.cause, depth++)
    parts.push([c.message ?? String(c), c.code, c.syscall, c.socket ? `socket ${JSON.stringify(c.socket)}` : null].filter(Boolean).join(", "));
  return parts.length ? ` (cause: ${parts.join("; ")})` : "";
}

// A filled picture must be photograph to its edges (every pixel's centre
// lies on it); a fitted one must have cells of matte beside the
// photograph, none of their pixels in the border's colour (a cell the
// photograph reaches into may take any of its colours). `place` is where
// the photograph lies, in the frame's 0-1 units across the picture's
// width (and an FLI band) and down its height.
function checkFraming(c, render, bytes, catalogue) {
  const [x0, y0, x1, y1] = render.frame.place;
  const { w, h } = render;
  const band = render.frame.band;
  const photo = (x, y) => {
    const fx = (band + x + 0.5) / (band + w), fy = (y + 0.5) / h;
    return fx >= x0 && fx <= x1 && fy >= y0 && fy <= y1;
  };
  if (!c.matte) {
    if (!photo(0, 0) || !photo(w - 1, h - 1)) throw new Error(`the photograph leaves part of the picture to the matte (it lies at ${render.frame.place.join(", ")})`);
    return;
  }
  const border = screenColours(c.format, render).border;
  const [cw, ch] = clashCell(c.format, catalogue);
  let matte = 0;
  let asBorder = 0;
  for (let cy = 0; cy < h / ch; cy++)
    for (let cx = 0; cx < w / cw; cx++) {
      const pixels = [];
      for (let y = cy * ch; y < Math.min(h, (cy + 1) * ch); y++)
        for (let x = cx * cw; x < Math.min(w, (cx + 1) * cw); x++) pixels.push([x, y]);
      if (pixels.some(([x, y]) => photo(x, y))) continue;
      matte += pixels.length;
      asBorder += pixels.filter(([x, y]) => (bytes[y * w + x] & 15) === border).length;
    }
  if (matte === 0 || asBorder > 0) throw new Error(`of the ${matte} pixels in cells of matte beside the photograph, ${asBorder} are the border's colour ${border}`);
}

// Converts, renders and exports one case: its program and what it must show.
// A case's own `settings` are laid over the defaults' records of the same
// names (a list, such as "allowed", takes the default's place). `around.beforeExport` and `around.afterExport`, when given, are
// awaited just before and after the export.
export async function prepare(server, c, defaults, catalogue, around = {}) {
  await call(server, "open_file", { path: join(PHOTOS, `${c.photo}.png`), keep: false });
  const [w, h] = c.size ?? [0, 0];
  const frame = c.matte ? { ...defaults.frame, mode: "fit", matte: c.matte } : { ...defaults.frame, mode: "fill" };
  const settings = { ...defaults, format: c.format, w, h, frame, quality: c.quality, dither: { ...defaults.dither, method: c.dither } };
  for (const [key, value] of Object.entries(c.settings ?? {})) settings[key] = Array.isArray(value) ? value : { ...defaults[key], ...value };
  if (c.charset) {
    if (!around.chargen) throw new Error("no character ROM was read out of the emulator");
    const read = await call(server, "read_charset_bytes", { name: "chargen" }, around.chargen);
    if (read.json.source !== "rom") throw new Error(`the emulator's character ROM read as a ${read.json.source}`);
    settings.chars = { ...defaults.chars, set: { glyphs: read.json.glyphs, ...c.charset } };
  }
  await call(server, "set_settings", { settings });
  let render = await call(server, "render");
  checkFraming(c, render.json, render.bytes, catalogue);
  if (c.edit) {
    await paintClashes(server, c.format, render.json, catalogue);
    render = await call(server, "render");
    if (render.json.clash.length === 0) throw new Error("the hand edit left no clashing cell");
  }
  const json = render.json;
  if (json.clash.length > 0 && !c.edit) throw new Error(`${json.clash.length} cells the C64 can't show in a converted picture`);
  if (c.multiplexed) {
    const use = json.report?.sprite_use;
    if (!use || !(use.placed > use.hardware)) throw new Error(`the sprites are not used again down the screen (${JSON.stringify(use)})`);
  }
  const shown = render.bytes.subarray(0, json.w * json.h);
  await around.beforeExport?.();
  // The program, the program as it lies in memory and the program on a
  // disk (under the case's name, as a user autostarts it), each with the
  // case's tune if it has one.
  let program, plain, disk;
  const dir = c.tune ? mkdtempSync(join(tmpdir(), "zentaril-sid-")) : null;
  try {
    const sid = dir ? { sid: join(dir, "tune.sid") } : {};
    if (dir) writeFileSync(sid.sid, tuneFile(c.tune));
    program = await call(server, "export", { target: "prg", opts: { ...sid } });
    await around.afterExport?.();
    disk = await call(server, "export", { target: "d64", stem: c.name, opts: { ...sid } });
    // The program runs packed, as every export is by default; the spoiled
    // programs and the scan of the viewer's colour writes take it as it lies
    // in memory.
    plain = await call(server, "export", { target: "prg", opts: { ...sid, pack: false } });
  } finally {
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
  if (!(program.json.program?.packed && program.bytes.length < plain.bytes.length / 2))
    throw new Error(`the program is not packed: ${JSON.stringify(program.json.program)}`);
  if (INTERLACE.has(c.format)) {
    if (json.clash.length > 0) throw new Error("an edited interlace picture is not a case yet");
    return {
      ...interlaceWindows(c.format, json, shown),
      prg: Buffer.from(program.bytes),
      plain: Buffer.from(plain.bytes),
      unpackCycles: program.json.program.unpack_cycles,
      unpackFrames: program.json.program.unpack_frames,
      disk: Buffer.from(disk.bytes),
      printPrg: null,
      clashCells: 0,
      fromData: 0,
    };
  }
  let expected = expectedWindow(c.format, json, shown, catalogue);
  let fromData = 0;
  if (json.clash.length > 0) ({ expected, fromData } = await unshownFromData(server, c, expected, catalogue));
  // A fixed-set picture's PRINT stream, printed from BASIC with the colours
  // PRINT can't set POKEd.
  let printPrg = null;
  if (c.charset) {
    const seq = await call(server, "export", { target: "seq" });
    const shared = json.report?.shared;
    if (!Array.isArray(shared)) throw new Error("the render's report has no shared colours");
    printPrg = printProgram(Buffer.from(seq.bytes), { border: shared[0], shared, kind: c.format });
  }
  return {
    ...expected,
    prg: Buffer.from(program.bytes),
    plain: Buffer.from(plain.bytes),
    unpackCycles: program.json.program.unpack_cycles,
    unpackFrames: program.json.program.unpack_frames,
    tuneFigures: program.json.tune ?? null,
    disk: Buffer.from(disk.bytes),
    printPrg,
    clashCells: json.clash.length,
    fromData,
    sprites: json.report?.sprite_use,
  };
}

// In the cells the render marks as unshown it shows the painted pixels,
// which no C64 can show; the program shows the encoder's reduction of
// them. What that is comes from the product itself: the picture's data
// file (the "bin" export, written apart from the viewer) opened again as
// a C64 picture and rendered. Outside those cells it must show what the
// render does; inside them its pixels take the painted ones' place and
// are judged as strictly as the rest, so that a viewer whose data for
// the edited cells is not the data file's fails. The document is the
// data file's afterwards; the next case opens its own photograph.
async function unshownFromData(server, c, expected, catalogue) {
  const data = await call(server, "export", { target: "bin" });
  await call(server, "open_file_bytes", { name: data.json.name, keep: false }, data.bytes);
  const render = await call(server, "render");
  const json = render.json;
  const what = `the ${c.format} data file ${data.json.name} opened again`;
  if (json.clash.length > 0) throw new Error(`${what} has ${json.clash.length} cell${json.clash.length === 1 ? "" : "s"} the C64 can't show`);
  const own = expectedWindow(c.format, json, render.bytes.subarray(0, json.w * json.h), catalogue);
  let unlike = 0;
  let fromData = 0;
  for (let i = 0; i < own.want.length; i++) {
    if (own.want[i] === expected.want[i]) continue;
    if (expected.unshown[i]) fromData++;
    else unlike++;
  }
  if (unlike > 0 || own.border !== expected.border)
    throw new Error(`${what} shows ${unlike} pixels outside the unshown cells unlike the render${own.border !== expected.border ? `, and a border of colour ${own.border}, not ${expected.border}` : ""}`);
  return { expected: { ...expected, want: own.want }, fromData };
}
