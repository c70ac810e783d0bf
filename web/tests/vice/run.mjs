// The viewer programs on VICE's x64sc, as a PAL and as an NTSC C64.
//   node web/tests/vice/run.mjs <build dir> [case name filter]
// Each case converts a photograph with the real zentaril-server, exports
// the ready-to-run program, runs it on the emulator and compares the
// emulated 320 x 200 window, pixel for pixel in C64 colour numbers, with
// the render's shown picture placed where the format's screen puts it.
// In a cell the render marks as one the C64 can't show (a hand edit's),
// the picture's data file, opened again as a C64 picture, says what the
// program must show. An interlace program shows two frames in turn: each
// frame must be the render's frame 0 or frame 1 (its picture's even and
// odd columns, frame 1 one pixel right), two consecutive frames not the
// same one. The border colour is checked too. Each program is
// looked at soon after its picture is up, the first case of each viewer
// family again after half a minute of C64 time, and each look compares a
// run of consecutive frames, every one of them: a viewer that spoils its
// picture late, or in one frame of several, fails. The first case of each
// format starts from a loader's jump with other registers, status and
// raster line than RUN after a reset gives (starts.mjs), the others by
// RUN after a reset, and a format's only case from both: a viewer that
// counts on a register being 0 at entry fails. Between a run's two looks
// RESTORE is pressed: a viewer whose NMI does not leave its picture as it
// was fails in the late look, and so does one whose NMI vector points at
// RAM it never loads: every start leaves that RAM full of JAMs (the
// start probe checks it), and a JAM switches the C64 off and on
// (emulator.mjs). Every program starts from a machine as a power-on
// leaves it, whatever ran before: the emulator's reset makes the RAM anew
// and every start, RUN's too, clears the VIC's collision latches, which
// the reset keeps (loader.a); the start probe, run before the programs and
// again after them all, checks it, and ZENTARIL_VICE_SHUFFLE runs them in
// another order to show no verdict depends on it.
// The first case of each viewer family runs again from its disk image
// (the "d64" export), autostarted as a user starts it, LOAD"*",8,1 and
// RUN, and must show the same picture; the program on the disk must be
// the prg export byte for byte, under the case's name, and a wrong
// program on a disk of cc1541's must fail there as it does from memory.
// Over each family's cases the colours the viewers write to the VIC's
// colour registers, whatever they come from, reach both values of every
// bit. The window's place,
// the 16 colours of each model, the chip the core runs and that the
// frames of a look follow one another come from a calibration program of
// the suite's own (calibrate.a). Where a case differs, the emulated
// window, the expected one and a difference picture are written to
// <build dir>/vice/. Programs spoiled on purpose must be reported as
// differing, and only where and when their faults show.
// Exits non-zero when a case fails.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "../browser/harness.mjs";
import { CASES, FIXED_COLOURS, PHOTOS, call, colourWrites, prepare } from "./cases.mjs";
import { startEmulator } from "./emulator.mjs";
import { RESET, LOADERS, autostarted, probeProgram, probed, startProblems, stateText } from "./starts.mjs";
import { romDumpProgram, romFromFrame } from "./petscii.mjs";
import { WINDOW_W, WINDOW_H, rgbAt, frameColours, colourPng, differencePng } from "./pictures.mjs";
import { tuneProblems, tuneTimeProblems } from "./tunes.mjs";

const buildDir = process.argv[2];
if (!buildDir) {
  console.error("usage: node web/tests/vice/run.mjs <build dir> [case name filter]");
  process.exit(2);
}
const only = process.argv[3] ? new RegExp(process.argv[3]) : null;
const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(buildDir, "vice");

// The frames to look at, counted from the reset that starts the program:
// the picture of a photo is up by about frame 160 on PAL and 200 on NTSC;
// the first look is some seconds after that, the second after 30 s of C64
// time (1,500 frames on PAL, 1,800 on NTSC). Each look takes 16 frames one
// after another: no viewer repeats a pattern of more frames than that (each
// does the same in every frame), so a fault in one frame of up to 16 shows
// in every look. The calibration is looked at once.
const LOOKS = { pal: [310, 1500], ntsc: [380, 1800] };
const LOOK_FRAMES = 16;
// Between the looks of a run that takes the late one, RESTORE is pressed
// (the core's Page Up) for 4 frames while the picture shows: its NMI must
// leave the picture as it was, so the late look must show it still.
const RESTORE_AT = { pal: 400, ntsc: 470 };
const RESTORE_FRAMES = 4;
// The late look costs 1,200 frames more than the first one does: it is
// taken in the first case of each viewer family (and in any case marked
// `late`), and in the spoiled programs whose faults come late.
const FAMILY = {
  koala: "bitmap",
  hires: "bitmap",
  afli: "fli",
  fli: "fli",
  hiresfli: "fli with sprites",
  koalafli: "fli with sprites",
  hiresspr: "multiplexer",
  koalaspr: "multiplexer",
  hireschars: "characters",
  mcchars: "characters",
  ecmchars: "characters",
  ecm: "logo",
  sprites: "sprite sheet",
  drazlace: "interlace",
  mci: "interlace",
};
// The first case of each viewer family runs from its disk image too, as a
// user starts it: the autostart types LOAD"*",8,1 and RUN, and a drive of
// VICE's own (its virtual device: the KERNAL's load without a drive's CPU
// of its own, the core's fastest) loads the program. A program of 30 KB is
// up by frame 317 on PAL and 372 on NTSC; the look is some frames later.
const DISK_LOOKS = { pal: 400, ntsc: 460 };
// A packed program's unpacking, frame by frame, on PAL (the chip whose
// cycles the model counts): its loader blanks the screen at once, so the
// frames wholly of one colour from the end of loading to the viewer's
// first frame are its unpacking, and their count must be the model's
// figure within a frame and a half (the frames the loader and the viewer
// start in are drawn in part). The FLI viewers keep the screen blank for
// two frames of their own while they set up, which the count holds too,
// and a tune's init, run before the picture comes up, may add a frame.
// The look that counts them ends where the first look at the picture
// begins; it is taken in the first start of each case.
const UNPACK_LOOK = { from: 40, count: LOOKS.pal[0] - 40, noStates: true };
const PAL_FRAME_CYCLES = 19656;
const UNPACK_SLACK = 1.5;
const VIEWER_BLANK_FRAMES = { afli: 2, fli: 2, hiresfli: 2, koalafli: 2 };
// The unpacking's blank frames: the first run of frames of one colour
// after the screen has shown more (the reset's own blank frames come
// first), ended by a frame of more colours; none when there is none.
function blankRun(look) {
  const uniform = new Set();
  const numbers = [];
  for (const f of look.frames) {
    const px = new Uint32Array(f.rgba.buffer, f.rgba.byteOffset, f.rgba.length / 4);
    const one = px.every((v) => v === px[0]);
    for (const n of f.numbers) {
      numbers.push(n);
      if (one) uniform.add(n);
    }
  }
  numbers.sort((a, b) => a - b);
  let shown = false;
  let run = 0;
  for (const n of numbers) {
    if (!uniform.has(n)) {
      if (run > 0) return run;
      shown = true;
    } else if (shown) run++;
  }
  return null;
}

// The wrong program that runs from a disk too, a disk of Debian's cc1541
// (the suite's disks are Zentaril's own otherwise): its fault must show.
const WRONG_DISK = "koala, 8 bitmap bytes changed";

// The first program on a 1541 disk image, read as a 1541 reads it: the
// directory's chain from track 18, the file's chain from its entry.
function firstProgram(d64) {
  const sectors = (t) => (t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17);
  const offset = (t, s) => {
    let n = 0;
    for (let k = 1; k < t; k++) n += sectors(k);
    return 256 * (n + s);
  };
  if (d64.length !== 174848) throw new Error(`the disk image is ${d64.length} bytes, not a 35-track disk's 174848`);
  const directory = offset(18, d64[offset(18, 0) + 1]);
  const entry = [0, 1, 2, 3, 4, 5, 6, 7].map((e) => directory + 32 * e).find((at) => d64[at + 2] === 0x82);
  if (entry === undefined) throw new Error("the disk's first directory sector has no program");
  const name = d64.subarray(entry + 5, entry + 21).toString("latin1").replace(/\xa0+$/, "");
  const parts = [];
  for (let t = d64[entry + 3], s = d64[entry + 4], n = 0; ; n++) {
    if (n > 664) throw new Error("the program's chain of blocks does not end");
    const at = offset(t, s);
    if (d64[at] === 0) {
      parts.push(d64.subarray(at + 2, at + d64[at + 1] + 1));
      break;
    }
    parts.push(d64.subarray(at + 2, at + 256));
    [t, s] = [d64[at], d64[at + 1]];
  }
  return { name, bytes: Buffer.concat(parts) };
}

// A disk of Debian's cc1541 holding the program alone.
function cc1541Disk(prg, scratch) {
  const dir = mkdtempSync(join(scratch, "disk-"));
  writeFileSync(join(dir, "program.prg"), prg);
  execFileSync("cc1541", ["-q", "-n", "spoiled", "-i", "sp", "-f", "spoiled", "-w", "program.prg", "spoiled.d64"], { cwd: dir });
  return readFileSync(join(dir, "spoiled.d64"));
}

// The low byte of the frame's last raster line, by chip: line 311 of the
// 312-line 6569, line 262 of the 263-line 6567R8.
const LAST_LINE = { pal: 0x37, ntsc: 0x06 };

// The calibration on one model: the window's place, the 16 colours and
// the chip's last raster line, from a look whose every frame must show the
// calibration picture with a frame count one more than the frame before.
function calibrate(model, look) {
  const frames = look.frames.flatMap((f) => f.numbers.map((n) => ({ n, shot: f }))).sort((p, q) => p.n - q.n);
  if (frames.length !== look.count) throw new Error(`${frames.length} of the look's ${look.count} frames were kept`);
  const a = frames[0].shot;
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
  // Row 24's cells from column `from`, white for a 1 and black for a 0,
  // as a number, the first cell its highest bit.
  const bits = (frame, from, n, what) => {
    let v = 0;
    for (let bit = 0; bit < n; bit++) {
      const colour = frame.colours[(y0 + 8 * 24 + 4) * a.w + x0 + 8 * (from + bit) + 4];
      if (colour !== 0 && colour !== 1) throw new Error(`${what}'s bit ${bit} is colour ${colour}`);
      v = (v << 1) | colour;
    }
    return v;
  };
  let last = 0;
  let firstCount = 0;
  for (const [k, { n, shot }] of frames.entries()) {
    if (shot.w !== a.w || shot.h !== a.h) throw new Error(`frame ${n} is ${shot.w} x ${shot.h}, frame ${frames[0].n} ${a.w} x ${a.h}`);
    // Every cell of the bars in its own colour, every pixel one of the 16.
    const frame = frameColours(shot, palette);
    if (frame.inexact) throw new Error(`${frame.inexact} pixels of the calibration's frame ${n} are none of its 16 colours`);
    for (let y = 0; y < a.h; y++)
      for (let x = 0; x < a.w; x++)
        if ((x < x0 || x >= x0 + WINDOW_W || y < y0 || y >= y0 + WINDOW_H) && frame.colours[y * a.w + x] !== 0)
          throw new Error(`the calibration's frame ${n} has border pixels of colour ${frame.colours[y * a.w + x]}`);
    for (let r = 0; r < 25; r++)
      for (let col = r === 24 ? 16 : 0; col < 40; col++)
        for (let y = 0; y < 8; y++)
          for (let x = 0; x < 8; x++)
            if (frame.colours[(y0 + 8 * r + y) * a.w + x0 + 8 * col + x] !== 1 + (col % 15))
              throw new Error(`the calibration's cell ${col}, ${r} is not colour ${1 + (col % 15)} in frame ${n}`);
    last = bits(frame, 0, 8, "the chip report");
    const count = bits(frame, 8, 8, "the frame count");
    if (k === 0) firstCount = count;
    else if (count !== ((firstCount + n - frames[0].n) & 0xff))
      throw new Error(`frame ${n} shows the C64's frame count ${count}, frame ${frames[0].n} ${firstCount}: the frames of a look are not one C64 frame apart`);
    if (last !== LAST_LINE[model])
      throw new Error(`the core ran a chip whose last raster line ends in $${last.toString(16).padStart(2, "0")}, not the ${model.toUpperCase()} one's $${LAST_LINE[model].toString(16).padStart(2, "0")}`);
  }
  return { x0, y0, palette, last, w: a.w, h: a.h };
}

// One frame of a case on one model: the counts the table shows, and what
// differs.
function compare(cal, a, expected) {
  const problems = [];
  if (a.w !== cal.w || a.h !== cal.h) {
    problems.push(`the frame is ${a.w} x ${a.h}, the calibration's ${cal.w} x ${cal.h}`);
    return { differing: WINDOW_W * WINDOW_H, borderWrong: 0, got: new Uint8Array(WINDOW_W * WINDOW_H), problems };
  }
  const frame = frameColours(a, cal.palette);
  if (frame.inexact) problems.push(`${frame.inexact} pixels are none of the 16 colours`);
  const got = new Uint8Array(WINDOW_W * WINDOW_H);
  for (let y = 0; y < WINDOW_H; y++)
    for (let x = 0; x < WINDOW_W; x++) got[y * WINDOW_W + x] = frame.colours[(cal.y0 + y) * a.w + cal.x0 + x];
  let differing = 0;
  let box = null;
  for (let i = 0; i < got.length; i++) {
    if (got[i] === expected.want[i]) continue;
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
  return { differing, borderWrong, got, problems };
}

// Every frame of every look compared: the frames that looked alike are
// compared once, for all their numbers.
// An interlace program's frames (`expected.wants`, frame 0 and frame 1)
// are each compared with the frame they differ from least, and two
// consecutive frames that both show one of them exactly must show
// different ones: a viewer that stops switching fails.
function compareLooks(cal, looks, expected) {
  const wants = expected.wants ?? [expected.want];
  return looks.flatMap((look) => {
    const rs = look.frames.map((f) => {
      const tries = wants.map((want) => compare(cal, f, { ...expected, want }));
      const frame = tries.reduce((best, r, k) => (r.differing < tries[best].differing ? k : best), 0);
      return { look, numbers: f.numbers, frame, ...tries[frame] };
    });
    if (wants.length > 1) {
      const byNumber = new Map(rs.flatMap((r) => r.numbers.map((n) => [n, r])));
      for (const r of rs) {
        const same = r.numbers.filter((n) => byNumber.get(n + 1) === r);
        if (same.length && r.problems.length === 0)
          r.problems.push(`${framesText(same)} and the frame after each show frame ${r.frame} alike: the frames do not switch`);
      }
    }
    return rs;
  });
}

// Frame numbers as short text: "frames 1500-1515", "frames 1503, 1511",
// "frame 1503".
function framesText(numbers) {
  return `frame${numbers.length === 1 ? "" : "s"} ${frameList(numbers)}`;
}

function frameList(numbers) {
  const runs = [];
  for (const n of [...numbers].sort((p, q) => p - q)) {
    const r = runs.at(-1);
    if (r && n === r[1] + 1) r[1] = n;
    else runs.push([n, n]);
  }
  return runs.map(([p, q]) => (p === q ? `${p}` : q === p + 1 ? `${p}, ${q}` : `${p}-${q}`)).join(", ");
}

// How a failure names a program: by its name, with its format where the
// name does not start with it, and the model.
function who(name, format, model, between = " ") {
  return `${name}${name.startsWith(format) ? "" : ` (${format})`}${between}${model}`;
}

function writeDifference(name, model, start, cal, expected, got) {
  mkdirSync(outDir, { recursive: true });
  const stem = join(outDir, `${name.replace(/[^\w]+/g, "-")}-${model}-${start.id}`);
  writeFileSync(`${stem}-emulated.png`, colourPng(WINDOW_W, WINDOW_H, got, cal.palette));
  writeFileSync(`${stem}-expected.png`, colourPng(WINDOW_W, WINDOW_H, expected.want, cal.palette));
  writeFileSync(`${stem}-difference.png`, differencePng(expected.want, got, expected.unshown, cal.palette));
  return stem;
}

// The .prg's bytes from address `at` (the programs load at $0801).
const prgOffset = (at) => 2 + at - 0x0801;

// The cell of a full-screen ROM-set program from the middle of the screen
// on whose colour (at $2000) is not the background's ($D021, an immediate
// of its code): a glyph reversed there shows.
function spoiledCell(prg) {
  const code = prg.subarray(0, prgOffset(0x0c00));
  const at = code.indexOf(Buffer.from([0x8d, 0x21, 0xd0]));
  if (at < 2 || code[at - 2] !== 0xa9) throw new Error("the program sets no background");
  const background = code[at - 1] & 15;
  for (let cell = 12 * 40 + 20; cell < 1000; cell++) if ((prg[prgOffset(0x2000) + cell] & 15) !== background) return cell;
  throw new Error("every cell from the middle on has the background's colour");
}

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

// The viewer's idle loop (`main` or `idle`, a jmp to itself): the offset of
// the first such jmp in the .prg.
function idleLoop(prg) {
  for (let at = 2; at + 3 <= prgOffset(0x4000); at++)
    if (prg[at] === 0x4c && prg[at + 1] + 256 * prg[at + 2] === at - 2 + 0x0801) return at;
  throw new Error("the viewer's code has no jmp to itself");
}

// A copy of the program with a routine of the suite's own (ACME source)
// assembled into the zeros at $3E00, below the screen.
const ROUTINE_AT = 0x3e00;
function withCode(prg, source) {
  const dir = mkdtempSync(join(tmpdir(), "zentaril-routine-"));
  let code;
  try {
    writeFileSync(join(dir, "r.a"), `* = $${ROUTINE_AT.toString(16)}\n${source}\n`);
    execFileSync("acme", ["-f", "plain", "-o", join(dir, "r.bin"), join(dir, "r.a")]);
    code = readFileSync(join(dir, "r.bin"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const at = prgOffset(ROUTINE_AT);
  if (at + code.length > prgOffset(0x4000) || prg.subarray(at, at + code.length).some((b) => b !== 0))
    throw new Error(`the viewer's program has no ${code.length} zero bytes at $${ROUTINE_AT.toString(16)}`);
  const copy = Buffer.from(prg);
  code.copy(copy, at);
  return copy;
}

// A copy of the program whose idle loop jumps to a routine of the suite's own.
function withRoutine(prg, source) {
  const copy = withCode(prg, source);
  const jmp = idleLoop(prg);
  copy[jmp + 1] = ROUTINE_AT & 0xff;
  copy[jmp + 2] = ROUTINE_AT >> 8;
  return copy;
}

// A copy of the program whose NMI vector points at `address`: the
// viewer's vector set-up (lda #<, sta $FFFA, lda #>, sta $FFFB) aims there.
function withNmiAt(prg, address) {
  const copy = Buffer.from(prg);
  const code = copy.subarray(0, prgOffset(0x4000));
  const found = [];
  for (let at = 0; at + 10 <= code.length; at++)
    if (code[at] === 0xa9 && code.readUInt16BE(at + 2) === 0x8dfa && code[at + 4] === 0xff && code[at + 5] === 0xa9 && code.readUInt16BE(at + 7) === 0x8dfb && code[at + 9] === 0xff) found.push(at);
  if (found.length !== 1) throw new Error(`the viewer's code sets its NMI vector ${found.length} times, not once`);
  copy[found[0] + 1] = address & 0xff;
  copy[found[0] + 6] = address >> 8;
  return copy;
}

// A copy of the program whose NMI handler is a routine of the suite's own.
const withNmi = (prg, source) => withNmiAt(withCode(prg, source), ROUTINE_AT);

// The first address past the whole pages a loader copies the program in
// (loader.a): up to 255 bytes past the program's end, where the loader's
// own copy of its last bytes lies until the loader clears it.
const pastCopy = (prg) => 0x0801 + 256 * Math.ceil((prg.length - 2) / 256);

// Waits out `frames` frames (a multiple of 256), by the raster reaching
// line 256 and then line 0 again.
const waitFrames = (frames) => `
        ldx #$00
        ldy #${frames / 256}
wait    lda $d011
        bpl wait
next    lda $d011
        bmi next
        dex
        bne wait
        dey
        bne wait`;

// A copy of a viewer playing a PAL tune that calls its play in every
// frame on NTSC too: the count of left-out calls (lda tune_ntsc, beq
// tune_call, dec tune_count, bpl tune_call) starts with lda #0 and a nop,
// so the beq always branches.
function everyCall(prg) {
  const code = prg.subarray(0, prgOffset(0x4000));
  const found = [];
  for (let at = 0; at + 9 <= code.length; at++)
    if (code[at] === 0xad && code[at + 3] === 0xf0 && code[at + 5] === 0xce && code[at + 8] === 0x10) found.push(at);
  if (found.length !== 1) throw new Error(`the count of left-out calls stands ${found.length} times in the viewer's code, not once`);
  const copy = Buffer.from(prg);
  Buffer.from([0xa9, 0x00, 0xea]).copy(copy, found[0]);
  return copy;
}

// A copy of a viewer that copies the colour RAM with X as it found it at
// entry: its `ldx #$00` before the copy loop (lda colors,x) gone.
const copyFromEntryX = (prg) => patched(prg, [0xa2, 0x00, 0xbd], [0xea, 0xea, 0xbd]);

// Programs the suite must tell from the right ones: a case's program with
// a fault a C64 shows, and the parts of the window where it shows (or a
// function of the start, when the fault depends on it). Every part must
// hold a differing pixel and no pixel outside them may differ, so a fault
// that shows only where the expected picture happens to be the border's
// colour fails the suite. A wrong program starts as its case's first
// start does, or by its own `start`; one whose fault that start does not
// show (`shows: "never"`) must pass as the right program does.
const WRONG_PROGRAMS = [
  // The interlace viewers poll for the switch line four times (cmp #252,
  // its low byte); moved to line 51, the window's first line (a badline,
  // one line later than the last line that shows no picture), the switch
  // comes while that line is fetched: the frame's top character row shows
  // the frame before in part (its line 0, and in MCI its screen's
  // colours through the row).
  ...["drazlace fast floyd", "mci best bayer4"].map((of) => ({
    name: `${of.split(" ")[0]}, switched a line late`,
    of,
    spoil: (prg) => patched(prg, [0xc9, 0xfc], [0xc9, 0x33], 4),
    parts: [{ what: "the top character row", x: [0, WINDOW_W - 1], y: [0, 7] }],
  })),
  // Frame 1 unshifted ($D016 = $18, as frame 0's, not $19): every other
  // frame shows frame 1's pixels one column left of their place.
  ...["drazlace fast floyd", "mci best bayer4"].map((of) => ({
    name: `${of.split(" ")[0]}, frame 1 not shifted`,
    of,
    spoil: (prg) => patched(prg, [0xa9, 0x19, 0x8d, 0x16, 0xd0], [0xa9, 0x18, 0x8d, 0x16, 0xd0]),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    shows: { oneIn: 2 },
  })),
  {
    // The packed program with one byte of its stream changed: what it
    // unpacks is not the picture, wherever the change falls.
    name: "koala packed, one byte of its stream changed",
    of: "koala fast floyd",
    packed: true,
    spoil(prg) {
      const copy = Buffer.from(prg);
      copy[prg.length - Math.floor(prg.length / 3)] ^= 0x24;
      return copy;
    },
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
  },
  {
    // The FLI tune's play made longer than the time the kernel leaves, as
    // a tune the export refuses would be: five rounds of its delay on PAL
    // (some 6,500 cycles), three on NTSC (3,900). It runs past line 35, the
    // stable raster's interrupt comes some ten lines late and the kernel's
    // lines with it, yet the kernel still ends before line 251: every frame
    // shows the same fault. On NTSC the viewer leaves out every sixth call
    // of this PAL tune, and a frame without it would show right: the spoil
    // calls it every frame there.
    name: "afli with a tune, its play overrunning into the kernel",
    of: "afli with a tune",
    spoil: (prg, model) => everyCall(patched(prg, [0xa2, 0x02, 0xa0, 0x00, 0x88, 0xd0, 0xfd], [0xa2, model === "pal" ? 0x05 : 0x03, 0xa0, 0x00, 0x88, 0xd0, 0xfd])),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
  },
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
  {
    // One screen code of the ROM-set program reversed: the first cell from
    // the middle of the screen on whose colour is not the background's
    // shows its glyph inside out.
    name: "petscii hireschars, one screen code changed",
    of: "petscii hireschars best",
    spoil(prg) {
      const copy = Buffer.from(prg);
      copy[prgOffset(0x0c00) + spoiledCell(prg)] ^= 0x80;
      return copy;
    },
    parts: (start, right) => {
      const cell = spoiledCell(right.plain);
      const x = 8 * (cell % 40), y = 8 * Math.floor(cell / 40);
      return [{ what: "the changed cell", x: [x, x + 7], y: [y, y + 7] }];
    },
  },
  {
    // After 512 frames (10 s on PAL, 8.5 on NTSC) the screen blanked: all
    // of it the border's colour, the background's.
    name: "hireschars, blanked after 512 frames",
    of: "hireschars fast floyd",
    spoil: (prg) => withRoutine(prg, `${waitFrames(512)}\n        lda #$0b\n        sta $d011\nstay    jmp stay`),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    shows: "late",
  },
  {
    // RESTORE's NMI blanks the screen: the late look, after the press,
    // shows the border's colour, the background's, all over.
    name: "hireschars, blanked by RESTORE",
    of: "hireschars fast floyd",
    spoil: (prg) => withNmi(prg, `        lda #$0b\n        sta $d011\n        rti`),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    shows: "late",
  },
  {
    // The NMI vector points past the program's end, at RAM it never
    // loads, past the pages the loader copies: the loader's own copy of
    // the program's last bytes lies there until the loader clears it. The
    // JAM there stops the CPU and VICE switches the C64 off and on: the
    // late look shows the start-up screen, in the window and the border.
    name: "hireschars, NMI vector past its end",
    of: "hireschars fast floyd",
    spoil: (prg) => withNmiAt(prg, pastCopy(prg)),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    border: true,
    shows: "late",
  },
  {
    // After 512 frames the interrupts off: the multiplexer's chain of
    // raster interrupts stops, its sprites stay where the last one put them.
    name: "koalaspr, interrupts off after 512 frames",
    of: "koalaspr fast bayer4",
    spoil: (prg) => withRoutine(prg, `${waitFrames(512)}\n        sei\nstay    jmp stay`),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    shows: "late",
  },
  {
    // The multiplexer's interrupt enable with the collision interrupts on
    // too ($07 to $D01A), its handlers acknowledging only the raster's: on
    // a C64 switched on, the sprites' first collision raises an interrupt
    // no handler clears, and the chain of raster interrupts runs no more.
    // A collision latch some program before left set keeps that from
    // coming, so this shows only where every start clears the latches.
    name: "koalaspr, collision interrupts on",
    of: "koalaspr fast bayer4",
    spoil: (prg) => patched(prg, [0xa9, 0x01, 0x8d, 0x19, 0xd0, 0x8d, 0x1a, 0xd0], [0xa9, 0x07, 0x8d, 0x19, 0xd0, 0x8d, 0x1a, 0xd0]),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
  },
  {
    // The background one colour further ($D021 eor 1) in one frame of 8:
    // changed at line 0 of that frame, changed back at line 0 of the next.
    name: "koala, background changed in one frame of 8",
    of: "koala fast floyd",
    spoil: (prg) =>
      withRoutine(
        prg,
        `        ldx #$ff
frame   lda $d011
        bpl frame
top     lda $d011
        bmi top
        inx
        txa
        and #$06
        bne frame
        lda $d021
        eor #$01
        sta $d021
        jmp frame`,
      ),
    parts: [{ what: "the window", x: [0, WINDOW_W - 1], y: [0, WINDOW_H - 1] }],
    shows: { oneIn: 8 },
  },
  {
    // The multicolor bitmap viewer's colour RAM copy counts X from the
    // value it came with up to $FA, four quarters of 250 cells at a time:
    // the first X cells of each quarter keep the colour RAM the KERNAL
    // left, so their %11 pixels show its light blue. The case starts from
    // a loader, with X non-zero.
    name: "koala, colour RAM from X as it came",
    of: "koala fast floyd",
    spoil: copyFromEntryX,
    parts: (start) =>
      [0, 1, 2, 3].map((q) => ({
        what: `colour RAM cells ${250 * q}-${250 * q + start.x - 1}`,
        x: [0, WINDOW_W - 1],
        y: [8 * Math.floor((250 * q) / 40), 8 * Math.floor((250 * q + start.x - 1) / 40) + 7],
      })),
  },
  {
    // The same program started by RUN, which hands over X = 0: nothing
    // shows, which is why the cases start from loaders too.
    name: "koala, colour RAM from X as it came, by RUN",
    of: "koala fast floyd",
    spoil: copyFromEntryX,
    start: RESET,
    parts: [],
    shows: "never",
  },
];

// Programs with a tune spoiled so that the tune's own counter, read out of
// the emulator's snapshots, must show it: the suite must report them.
const SPOILED_TUNES = [
  {
    // The viewer's interrupt calls the play with `jsr tune_play`; a `bit`
    // in its place reads the address and calls nothing: the picture stays,
    // the counter doesn't move.
    name: "koala with a tune, its play never called",
    of: "koala with a tune",
    spoil: (prg, tune) => patched(prg, [0x20, (tune.load + 3) & 0xff, (tune.load + 3) >> 8], [0x2c, (tune.load + 3) & 0xff, (tune.load + 3) >> 8]),
  },
  {
    // The handler's acknowledgement writes 0 to $D019: the raster
    // interrupt stays pending, the handler runs again at once and the play
    // is called many times a frame (its next instruction, lda tune_ntsc,
    // tells the handler's store from the set-up's).
    name: "koala with a tune, its interrupt never acknowledged",
    of: "koala with a tune",
    spoil: (prg) => patched(prg, [0xa9, 0x01, 0x8d, 0x19, 0xd0, 0xad], [0xa9, 0x00, 0x8d, 0x19, 0xd0, 0xad]),
  },
];

// Over each family's cases, every bit of every colour register its viewers
// write, whatever the colour comes from (the picture, the settings, an
// FLI kernel's band colours written indexed), must be 0 in one program
// and 1 in another, so that a viewer that masks a colour, or sets a bit
// of it, shows a colour unlike the render's somewhere; the registers a
// format always writes with one value (FIXED_COLOURS: no setting or
// export option reaches them) must hold it, and a write the count can't
// read fails. The problems, by family, none when the cases reach every
// bit.
function colourCoverage(prepared) {
  const byFamily = new Map();
  const problems = [];
  for (const { c, p } of prepared) {
    const family = FAMILY[c.format] ?? c.format;
    const seen = byFamily.get(family) ?? new Map();
    byFamily.set(family, seen);
    const fixed = FIXED_COLOURS[c.format] ?? {};
    const { writes, unread } = colourWrites(p.plain);
    for (const what of unread) problems.push(`${c.name} writes a colour the count can't read: ${what}`);
    for (const [reg, values] of writes) {
      if (reg in fixed) {
        const other = values.filter((v) => v !== fixed[reg]);
        if (other.length) problems.push(`${c.name} writes ${[...new Set(other)].join(", ")} to $${reg.toString(16).toUpperCase()}, which its viewer always sets to ${fixed[reg]}`);
        continue;
      }
      const bits = seen.get(reg) ?? { ones: 0, zeros: 0 };
      for (const v of values) {
        bits.ones |= v & 15;
        bits.zeros |= ~v & 15;
      }
      seen.set(reg, bits);
    }
  }
  for (const [family, seen] of byFamily)
    for (const [reg, { ones, zeros }] of [...seen].sort(([a], [b]) => a - b)) {
      const missing = [];
      for (let bit = 0; bit < 4; bit++) {
        if (!(ones & (1 << bit))) missing.push(`bit ${bit} never 1`);
        if (!(zeros & (1 << bit))) missing.push(`bit ${bit} never 0`);
      }
      if (missing.length) problems.push(`the ${family} cases' $${reg.toString(16).toUpperCase()}: ${missing.join(", ")}`);
    }
  return { problems, families: byFamily.size, registers: [...byFamily.values()].reduce((n, seen) => n + seen.size, 0) };
}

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

// A wrong program's frames against where and when its fault must show:
// the problems, none when the suite told it from the right program as it
// must.
function judgeWrong(wrong, results) {
  const problems = [];
  const faulty = new Set();
  for (const r of results) {
    const { inParts, outside } = wrongShows(wrong, r, (wrong.right.wants ?? [wrong.right.want])[r.frame]);
    const other = r.problems.filter((p) => !/pixels differ from the render's picture|border pixels are not/.test(p));
    const shown = inParts.length > 0 && inParts.every((n) => n > 0) && outside === 0 && (wrong.border ? r.borderWrong > 0 : r.borderWrong === 0) && other.length === 0;
    const clean = r.problems.length === 0;
    if (shown) for (const n of r.numbers) faulty.add(`${r.look.from}:${n}`);
    else if (!clean) {
      const parts = wrong.parts.map((part, k) => `${inParts[k]} in ${part.what}, `).join("");
      problems.push(`${framesText(r.numbers)}: ${r.differing} pixels reported as differing: ${parts}${outside} elsewhere; ${r.borderWrong} border pixels${other.length ? `; ${other.join("; ")}` : ""}`);
    }
  }
  const looks = [...new Set(results.map((r) => r.look))];
  looks.forEach((look, k) => {
    const numbers = Array.from({ length: look.count }, (_, i) => look.from + i);
    const bad = numbers.filter((n) => faulty.has(`${look.from}:${n}`));
    const shows = wrong.shows ?? "always";
    let want;
    if (shows === "never") want = [];
    else if (shows === "always") want = numbers;
    else if (shows === "late") want = k === 0 ? [] : numbers;
    else want = numbers.filter((n) => bad.length > 0 && (n - bad[0]) % shows.oneIn === 0);
    const ok = want.length === bad.length && want.every((n, i) => n === bad[i]) && (typeof shows === "string" || bad.length === look.count / shows.oneIn);
    const where = (ns) => (ns.length ? framesText(ns) : "no frame");
    const meant = typeof shows === "object" && bad.length === 0 ? `one frame of every ${shows.oneIn}` : where(want);
    if (!ok) problems.push(`in the look at frames ${look.from}-${look.from + look.count - 1} the fault showed in ${where(bad)}, not in ${meant}`);
  });
  return { problems, faulty: faulty.size };
}

// With ZENTARIL_VICE_SHUFFLE set to a number, each model runs its
// programs in an order shuffled by that seed, in place of the usual one:
// every start leaves the machine as a power-on does, so no verdict may
// change with the order (the table's lines come in the order run).
const shuffleSeed = process.env.ZENTARIL_VICE_SHUFFLE;
function shuffled(list) {
  if (shuffleSeed === undefined) return list;
  // A small linear congruential generator: the same seed, the same order.
  let state = (Number(shuffleSeed) >>> 0) || 1;
  const next = () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 2 ** 32;
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const started = Date.now();
if (shuffleSeed !== undefined) console.log(`the programs run in an order shuffled by seed ${shuffleSeed}`);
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
  // The fixed-set cases' set: the character ROM the emulator runs with,
  // copied by a program of the suite's own into a bitmap and read off the
  // screen; it is handed to the server as a user's file would be, and kept
  // nowhere else.
  let chargen = null;
  if (cases.some((c) => c.charset)) {
    const machine = await emulator.open("pal");
    try {
      const [look] = await machine.run(readFileSync(calibrationPrg), [{ from: LOOKS.pal[0], count: LOOK_FRAMES }]);
      const cal = calibrate("pal", look);
      const [dump] = await machine.run(romDumpProgram(), [{ from: LOOKS.pal[0], count: 1 }]);
      chargen = romFromFrame(cal, dump.frames[0]);
      const blank = chargen.subarray(32 * 8, 33 * 8).every((b) => b === 0);
      if (!blank) throw new Error("the character ROM read out of the emulator has no blank space at code 32");
      console.log(`ok   character ROM: read out of the running emulator, ${chargen.length} bytes`);
    } catch (e) {
      failed++;
      console.log(`FAIL character ROM: ${e.message}`);
    } finally {
      await machine.close();
    }
  }
  const prepared = [];
  for (const c of cases) {
    try {
      prepared.push({ c, p: await prepare(server, c, defaults, catalogue, { chargen }) });
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}: the conversion: ${e.message}`);
    }
  }
  // Only the whole suite holds every family's cases.
  if (!only) {
    const coverage = colourCoverage(prepared);
    if (coverage.problems.length) {
      failed += coverage.problems.length;
      for (const problem of coverage.problems) console.log(`FAIL colours: ${problem}`);
    } else console.log(`ok   colours: the cases reach both values of every bit of the ${coverage.registers} colour registers their viewers write, in ${coverage.families} families`);
  }
  const families = new Set();
  const formats = new Map();
  for (const entry of prepared) {
    const family = FAMILY[entry.c.format] ?? entry.c.format;
    entry.late = entry.c.late || !families.has(family);
    families.add(family);
    formats.set(entry.c.format, [...(formats.get(entry.c.format) ?? []), entry]);
  }
  // The first case of each format (the first of each family among them)
  // starts from a loader, the two loaders taking turns, the rest by RUN
  // after a reset; a format's only case starts both ways, a case marked
  // `everyStart` from each loader and by RUN, the late look taken in the
  // first start only.
  [...formats.values()].forEach((entries, k) => {
    entries.forEach((entry, i) => (entry.starts = i === 0 ? [LOADERS[k % LOADERS.length]] : [RESET]));
    if (entries.length === 1) entries[0].starts.push(RESET);
  });
  for (const entry of prepared) if (entry.c.everyStart) entry.starts = [...LOADERS, RESET];
  const wrongPrograms = WRONG_PROGRAMS.flatMap((w) => {
    const right = prepared.find(({ c }) => c.name === w.of);
    if (!right) return [];
    const start = w.start ?? right.starts[0];
    const parts = typeof w.parts === "function" ? w.parts(start, right.p) : w.parts;
    return [{ ...w, parts, start, format: right.c.format, right: right.p }];
  });
  const allStarts = [...new Set([...prepared.flatMap((e) => e.starts), ...wrongPrograms.map((w) => w.start)])];
  const probe = probeProgram(scratch);

  // The two models' cases run side by side, each model's one after another
  // on one page.
  const results = await Promise.all(
    Object.keys(LOOKS).map(async (model) => {
      const allLooks = LOOKS[model].map((from) => ({ from, count: LOOK_FRAMES }));
      const looksOf = (late) => (late ? allLooks : allLooks.slice(0, 1));
      const pressesOf = (looks) => (looks.length > 1 ? [{ at: RESTORE_AT[model], key: "PageUp", frames: RESTORE_FRAMES }] : []);
      const lookText = (looks) => looks.map((l) => `${l.from}-${l.from + l.count - 1}`).join(" and ") + pressesOf(looks).map((p) => `, RESTORE pressed at frame ${p.at}`).join("");
      const lines = [];
      let machine;
      let cal;
      try {
        machine = await emulator.open(model);
        const [look] = await machine.run(readFileSync(calibrationPrg), looksOf(false));
        cal = calibrate(model, look);
        lines.push(`ok   calibration ${model}: window at x ${cal.x0}, y ${cal.y0} of ${cal.w} x ${cal.h}, last raster line $${cal.last.toString(16).padStart(2, "0")}, ${framesText(look.frames.flatMap((f) => f.numbers))} one C64 frame apart`);
      } catch (e) {
        if (machine) await machine.close();
        lines.push(`FAIL calibration ${model}: ${e.message}`);
        return { model, lines, failures: 1, table: [] };
      }
      // A page that failed is made anew for the next program. The looks
      // `before` come first in what it gives and press no key.
      const runOn = async (prg, looks, keepStates = false, before = []) => {
        try {
          return await machine.run(prg, [...before, ...looks], pressesOf(looks), keepStates);
        } catch (e) {
          await machine.close();
          machine = await emulator.open(model);
          throw e;
        }
      };
      let failures = 0;
      const table = [];
      try {
        // Each start the cases take hands over what it says, on a raster
        // line of its own, before the programs and again after them all:
        // what a program leaves in the machine must not reach the next.
        const probeStarts = async (when) => {
          const seenLines = new Map();
          for (const start of allStarts) {
            try {
              const seen = probed(cal, (await runOn(autostarted(probe, start), looksOf(false)))[0]);
              const problems = startProblems(start, seen);
              const same = [...seenLines].filter(([, line]) => line === seen.line).map(([s]) => s.short);
              if (same.length) problems.push(`line ${seen.line}, where ${same.join(" and ")} started too`);
              seenLines.set(start, seen.line);
              if (problems.length) {
                failures++;
                lines.push(`FAIL start ${start.text} ${model}${when}: the probe saw ${problems.join(", ")}`);
              } else lines.push(`ok   start ${start.short} ${model}${when}: the probe saw ${stateText(seen)} at entry`);
            } catch (e) {
              failures++;
              lines.push(`FAIL start ${start.text} ${model}${when}: ${e.message}`);
            }
          }
        };
        await probeStarts("");
        const runs = [];
        for (const { c, p, late, starts } of prepared)
          for (const [i, start] of starts.entries())
            runs.push(async () => {
              const name = `${who(c.name, c.format, model)}, started by ${start.text}`;
              const looks = looksOf(late && i === 0);
              const timed = model === "pal" && i === 0 && p.unpackCycles > 0;
              try {
                const all = await runOn(autostarted(p.prg, start), looks, Boolean(c.tune), timed ? [UNPACK_LOOK] : []);
                const shot = Object.assign(timed ? all.slice(1) : all, { states: all.states });
                if (timed) {
                  const blank = blankRun(all[0]);
                  const setup = VIEWER_BLANK_FRAMES[c.format] ?? 0;
                  const expected = p.unpackCycles / PAL_FRAME_CYCLES + setup;
                  const text = `${blank ?? "no"} blank frames before the picture, the model's ${p.unpackCycles} cycles ${(expected - setup).toFixed(1)} frames${setup ? ` and the viewer's ${setup}` : ""}`;
                  const late = c.tune ? 1 : 0;
                  if (blank === null || blank - expected < -UNPACK_SLACK || blank - expected > UNPACK_SLACK + late) {
                    failures++;
                    lines.push(`FAIL ${name}: the unpacking: ${text}`);
                  } else lines.push(`ok   ${c.name} ${model} from ${start.short}: unpacked in ${text}`);
                }
                const rs = compareLooks(cal, shot, p);
                const worst = rs.reduce((m, r) => (r.differing > m.differing ? r : m), rs[0]);
                table.push({ format: c.format, name: c.name, model, differing: worst.differing });
                const bad = rs.filter((r) => r.problems.length);
                if (c.tune) {
                  const heard = tuneProblems(shot.states, c.tune, model, p.unpackFrames);
                  if (heard.length) {
                    failures++;
                    lines.push(`FAIL ${name}: the tune: ${heard.join("; ")}`);
                  } else lines.push(`ok   ${c.name} ${model} from ${start.short}: the tune's counter moved ${c.tune.cia ? "at the CIA timer's rate" : `once a frame${model === "ntsc" ? " but every sixth" : ""}`} and the SID's registers held it, in the emulator's ${shot.states.length} snapshots`);
                  if (c.tune.timed) {
                    const figure = p.tuneFigures?.[model]?.worst;
                    const timed = tuneTimeProblems(shot.states, c.tune, figure, model);
                    if (timed.problems.length) {
                      failures++;
                      lines.push(`FAIL ${name}: the tune's time: ${timed.problems.join("; ")}`);
                    } else lines.push(`ok   ${c.name} ${model} from ${start.short}: the play's worst call took ${timed.measured} cycles in the emulator, the model's figure ${figure}`);
                  }
                }
                if (bad.length) {
                  failures++;
                  const stem = writeDifference(c.name, model, start, cal, { ...p, want: (p.wants ?? [p.want])[bad[0].frame] }, bad[0].got);
                  for (const r of bad) lines.push(`FAIL ${name}: ${framesText(r.numbers)} of ${lookText(looks)}: ${r.problems.join("; ")}`);
                  lines.push(`     ${name}: pictures of frame ${bad[0].numbers[0]}: ${stem}-*.png`);
                } else {
                  lines.push(`ok   ${c.name} ${model} from ${start.short}: 0 pixels differ in frames ${lookText(looks)}${p.clashCells ? ` (${p.clashCells} unshown cells, judged by the data file, which shows ${p.fromData} of their pixels unlike the painting)` : ""}${p.sprites ? `, ${p.sprites.placed} sprites on ${p.sprites.hardware} hardware sprites, at most ${p.sprites.most} on a line` : ""}`);
                }
              } catch (e) {
                failures++;
                lines.push(`FAIL ${name}: ${e.message}`);
              }
            });
        // The comparison must be able to fail, where and when the fault is.
        for (const w of wrongPrograms)
          runs.push(async () => {
            const name = `${who(w.name, w.format, model, ", ")}, started by ${w.start.text}`;
            const looks = looksOf(w.shows === "late");
            try {
              const spoiled = w.spoil(w.packed ? w.right.prg : w.right.plain, model);
              const rs = compareLooks(cal, await runOn(autostarted(spoiled, w.start), looks), w.right);
              const worst = rs.reduce((m, r) => (r.differing > m.differing ? r : m), rs[0]);
              table.push({ format: w.name, name: w.name, model, differing: worst.differing });
              const { problems, faulty } = judgeWrong(w, rs);
              if (problems.length) {
                failures++;
                lines.push(`FAIL ${name}: ${problems.join("; ")}`);
              } else if (w.shows === "never") lines.push(`ok   ${w.name}, ${model}, from ${w.start.short}: 0 pixels differ in frames ${lookText(looks)}, as from the right program`);
              else lines.push(`ok   ${w.name}, ${model}, from ${w.start.short}: reported as differing in ${faulty} of the ${looks.length * LOOK_FRAMES} frames ${lookText(looks)} (up to ${worst.differing} pixels${worst.borderWrong ? `, ${worst.borderWrong} border pixels` : ""})`);
            } catch (e) {
              failures++;
              lines.push(`FAIL ${name}: ${e.message}`);
            }
          });
        // The tune's check must be able to fail.
        for (const spoiled of SPOILED_TUNES) {
          const right = prepared.find(({ c }) => c.name === spoiled.of);
          if (!right) continue;
          runs.push(async () => {
            const name = `${spoiled.name}, ${model}`;
            try {
              const looks = looksOf(false);
              const shot = await runOn(autostarted(spoiled.spoil(right.p.plain, right.c.tune), RESET), looks, true);
              const heard = tuneProblems(shot.states, right.c.tune, model);
              if (heard.length) lines.push(`ok   ${name}: reported: ${heard[0]}`);
              else {
                failures++;
                lines.push(`FAIL ${name}: the tune's check saw nothing wrong`);
              }
            } catch (e) {
              failures++;
              lines.push(`FAIL ${name}: ${e.message}`);
            }
          });
        }
        // The PRINT streams printed from BASIC must show what the programs do;
        // BASIC prints them in some seconds, so the look is the late one.
        for (const { c, p } of prepared) {
          if (!p.printPrg) continue;
          runs.push(async () => {
            const name = `${who(c.name, c.format, model)}, its PRINT stream from BASIC`;
            const looks = [{ from: LOOKS[model][1], count: LOOK_FRAMES }];
            try {
              // A BASIC program, RUN as it stands: the loader starts machine code.
              const rs = compareLooks(cal, await runOn(p.printPrg, looks), p);
              const bad = rs.filter((r) => r.problems.length);
              table.push({ format: `${c.format} PRINT stream`, name: c.name, model, differing: rs.reduce((m, r) => Math.max(m, r.differing), 0) });
              if (bad.length) {
                failures++;
                const stem = writeDifference(`${c.name} print`, model, RESET, cal, p, bad[0].got);
                for (const r of bad) lines.push(`FAIL ${name}: ${framesText(r.numbers)} of ${lookText(looks)}: ${r.problems.join("; ")}`);
                lines.push(`     ${name}: pictures of frame ${bad[0].numbers[0]}: ${stem}-*.png`);
              } else lines.push(`ok   ${c.name} ${model}, its PRINT stream from BASIC: 0 pixels differ in frames ${lookText(looks)}`);
            } catch (e) {
              failures++;
              lines.push(`FAIL ${name}: ${e.message}`);
            }
          });
        }
        for (const run of shuffled(runs)) await run();
        await probeStarts(" after the programs");
      } finally {
        await machine.close();
      }
      // The disks run on a page of their own, which starts with the first.
      const diskCases = prepared.filter((e) => e.late);
      const wrongDisk = wrongPrograms.find((w) => w.name === WRONG_DISK);
      if (diskCases.length || wrongDisk) {
        const diskLooks = [{ from: DISK_LOOKS[model], count: LOOK_FRAMES }];
        let drive;
        const runDisk = async (disk) => {
          drive ??= await emulator.open(model, disk);
          try {
            return await drive.run(disk, diskLooks);
          } catch (e) {
            await drive.close();
            drive = undefined;
            throw e;
          }
        };
        try {
          for (const { c, p } of diskCases) {
            const name = `${who(c.name, c.format, model)}, started from its disk image`;
            try {
              const program = firstProgram(p.disk);
              const wanted = c.name.toUpperCase().slice(0, 16).trimEnd();
              if (program.name !== wanted) throw new Error(`the disk's program is named "${program.name}", not "${wanted}"`);
              if (Buffer.compare(program.bytes, p.prg) !== 0) throw new Error(`the disk's program (${program.bytes.length} bytes) is not the prg export (${p.prg.length} bytes)`);
              const rs = compareLooks(cal, await runDisk(p.disk), p);
              const worst = rs.reduce((m, r) => (r.differing > m.differing ? r : m), rs[0]);
              table.push({ format: "from disk images", name: c.name, model, differing: worst.differing });
              const bad = rs.filter((r) => r.problems.length);
              if (bad.length) {
                failures++;
                const stem = writeDifference(`${c.name} disk`, model, RESET, cal, p, bad[0].got);
                for (const r of bad) lines.push(`FAIL ${name}: ${framesText(r.numbers)} of ${lookText(diskLooks)}: ${r.problems.join("; ")}`);
                lines.push(`     ${name}: pictures of frame ${bad[0].numbers[0]}: ${stem}-*.png`);
              } else lines.push(`ok   ${c.name} ${model} from its disk image (LOAD"*",8,1 and RUN): the program on it is the prg export, 0 pixels differ in frames ${lookText(diskLooks)}`);
            } catch (e) {
              failures++;
              lines.push(`FAIL ${name}: ${e.message}`);
            }
          }
          if (wrongDisk) {
            const name = `${who(wrongDisk.name, wrongDisk.format, model, ", ")}, started from a disk image`;
            try {
              const rs = compareLooks(cal, await runDisk(cc1541Disk(wrongDisk.spoil(wrongDisk.packed ? wrongDisk.right.prg : wrongDisk.right.plain), scratch)), wrongDisk.right);
              const worst = rs.reduce((m, r) => (r.differing > m.differing ? r : m), rs[0]);
              table.push({ format: `${wrongDisk.name}, from a disk`, name: wrongDisk.name, model, differing: worst.differing });
              const { problems, faulty } = judgeWrong(wrongDisk, rs);
              if (problems.length) {
                failures++;
                lines.push(`FAIL ${name}: ${problems.join("; ")}`);
              } else lines.push(`ok   ${wrongDisk.name}, ${model}, from cc1541's disk image: reported as differing in ${faulty} of the ${LOOK_FRAMES} frames ${lookText(diskLooks)} (up to ${worst.differing} pixels)`);
            } catch (e) {
              failures++;
              lines.push(`FAIL ${name}: ${e.message}`);
            }
          }
        } finally {
          if (drive) await drive.close();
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
  console.log(`\n${"format".padEnd(44)}cases  PAL differing  NTSC differing`);
  for (const [format, f] of byFormat) console.log(`${format.padEnd(44)}${String(f.names.size).padEnd(7)}${String(f.pal).padEnd(15)}${f.ntsc}`);
}
console.log(`\nVICE cases: ${failed ? `${failed} failed` : "all passed"} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
process.exit(failed ? 1 : 0);
