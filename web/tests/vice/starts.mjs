// The ways the VICE suite starts a program, and its probe of them.
//
// RUN after a reset is how the autostart starts a program: BASIC's SYS
// hands over A, X, Y and the status from $030C-$030F, all 0 after a reset,
// and always at the same moment of the frame. A C64 user often starts a
// viewer after another program, with other values there (SYS leaves the
// registers a routine returned with in $030C-$030F for the next SYS) or
// from a loader that jumps in. So the suite starts programs from loaders
// of its own too (loader.a): each copies the program's bytes, unchanged,
// to where its .prg loads them, waits for a raster line and jumps to the
// program's SYS address with the registers and status it names. The
// decimal flag stays clear, as programs hand over: the stock C64 viewers
// do no adc or sbc for it to change. Every start, RUN's too, also leaves
// the machine as a power-on does where the emulator's reset does not: the
// VIC's collision latches clear (loader.a).
// The start probe (entry.a) shows what a start hands over, so that the
// suite can see each start is the one it says it is.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { JAM_BYTE } from "./emulator.mjs";
import { frameColours } from "./pictures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const hex = (v) => `$${v.toString(16).toUpperCase().padStart(2, "0")}`;

// A start's A, X, Y, status and raster line; the status as the 6510 has
// it, bit 5 always set and no B flag (php pushes bit 4 set). `short` names
// the start in a line that says a case passed, `text` in one that says it
// failed.
// RUN hands over the KERNAL's interrupts: CIA 1's timer A interrupt on
// (the jiffy clock's, every 1/60 s) with the I flag clear, so that it may
// come at any moment after entry, CIA 2's and the VIC's off. The
// emulator's reset keeps the VIC's collision latches as the program
// before left them, where a power-on clears them, so RUN too starts the
// loader, which clears them and hands over what RUN does, with the
// KERNAL's interrupts as they are. It waits for line 40, in the top
// border on both chips, far from the other starts' lines: how long the
// autostart and the loader take before it varies from run to run, and a
// start on one of their lines would be taken for theirs. The KERNAL's
// timer interrupt may still come between the wait and the program's first
// instruction, so RUN's line is not checked to the line.
export const RESET = { id: "reset", a: 0, x: 0, y: 0, p: 0x20, line: 40, quiet: false, short: "RUN after a reset", text: "RUN after a reset" };

// The loaders' states: A, X and Y none of them 0, with N, V, I, Z and C
// set in the first and N and C in the second, on a line in the lower
// border past line 255 and on one in the picture that is no badline, both
// on PAL and NTSC chips, and far from RUN's (line 40 or a few lines on).
// Both leave X below $FA, where the viewers' colour RAM loops stop.
// Both hand over every interrupt off and none pending (`quiet`): the CIAs'
// masks cleared and their flags read, the VIC's as the KERNAL leaves them
// ($D01A 0) and its flags written back, so that the program's first
// instruction runs on the start's line whatever its I flag.
export const LOADERS = [
  { id: "jmp260", a: 0xff, x: 0xa5, y: 0x5a, p: 0xe7, line: 260, quiet: true },
  { id: "jmp180", a: 0x5a, x: 0x3c, y: 0xc3, p: 0xa1, line: 180, quiet: true },
].map((s) => ({ ...s, short: `the loader at line ${s.line}`, text: `a loader's jmp at line ${s.line} with A ${hex(s.a)}, X ${hex(s.x)}, Y ${hex(s.y)}, P ${hex(s.p)}` }));

// The address a program's BASIC line at $0801 calls with SYS.
export function sysAddress(prg) {
  if (prg[0] !== 0x01 || prg[1] !== 0x08) throw new Error(`the program loads at $${(prg[0] + 256 * prg[1]).toString(16)}, not $0801`);
  let digits = "";
  let at = 7;
  while (at < prg.length && prg[at] >= 0x30 && prg[at] <= 0x39) digits += String.fromCharCode(prg[at++]);
  if (prg[6] !== 0x9e || !digits || prg[at] !== 0) throw new Error("the program's BASIC line is no SYS");
  return Number(digits);
}

// The .prg to hand the emulator's autostart for starting `prg` so: the
// loader carrying it.
export function autostarted(prg, start) {
  const dir = mkdtempSync(join(tmpdir(), "zentaril-loader-"));
  try {
    writeFileSync(join(dir, "program.bin"), prg.subarray(2));
    const symbols = { ENTRY: sysAddress(prg), START_A: start.a, START_X: start.x, START_Y: start.y, START_P: start.p, START_LINE: start.line ?? -1, QUIET: start.quiet ? 1 : 0, JAM_BYTE };
    execFileSync("acme", ["-f", "cbm", ...Object.entries(symbols).map(([k, v]) => `-D${k}=${v}`), "-o", "started.prg", join(here, "loader.a")], { cwd: dir });
    return readFileSync(join(dir, "started.prg"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The start probe, assembled into the run's scratch folder.
export function probeProgram(scratch) {
  const path = join(scratch, "entry.prg");
  execFileSync("acme", ["-f", "cbm", `-DJAM_BYTE=${JAM_BYTE}`, "-o", path, join(here, "entry.a")]);
  return readFileSync(path);
}

// The RAM the probe reads past its own bytes (entry.a): the bits in which
// the 512 bytes past its end differ from JAM_BYTE, then four bytes, in
// free RAM and under the ROMs and I/O.
const UNLOADED = ["$B000", "$C000", "$D000", "$E000"];

// What the probe showed in a look: A, X, Y, the status (bits 4 and 5 set,
// as php pushes it), the raster line, the CIAs' interrupt flags, the
// VIC's ($D019) and its collision latches ($D01E, $D01F) at entry, and
// the bytes of RAM it does not load (`unloaded`). Every frame must show
// the probe's picture and the same values.
export function probed(cal, look) {
  let seen = null;
  for (const shot of look.frames) {
    if (shot.w !== cal.w || shot.h !== cal.h) throw new Error(`the probe's frame is ${shot.w} x ${shot.h}, the calibration's ${cal.w} x ${cal.h}`);
    const frame = frameColours(shot, cal.palette);
    const cell = (col, row) => frame.colours[(cal.y0 + 8 * row + 4) * shot.w + cal.x0 + 8 * col + 4];
    const values = [];
    for (let row = 0; row < 25; row++)
      for (let col = 0; col < 40; col++) {
        const c = cell(col, row);
        if (row < 12 + UNLOADED.length && col < 8) {
          if (c !== 0 && c !== 1) throw new Error(`the probe's cell ${col}, ${row} is colour ${c}, no bit`);
          values[row] = ((values[row] ?? 0) << 1) | c;
        } else if (c !== 15) throw new Error(`the probe's cell ${col}, ${row} is colour ${c}, not light grey: the probe did not run`);
      }
    const [a, x, y, p, low, d011, dc0d, dd0d, past, ...rest] = values;
    const unloaded = rest.slice(0, UNLOADED.length);
    const [d019, d01e, d01f] = rest.slice(UNLOADED.length);
    const now = { a, x, y, p, line: ((d011 & 0x80) << 1) | low, dc0d, dd0d, past, unloaded, d019, d01e, d01f };
    if (seen && Object.keys(now).some((k) => String(now[k]) !== String(seen[k]))) throw new Error(`the probe's frames ${shot.numbers[0]} and ${look.frames[0].numbers[0]} differ`);
    seen = now;
  }
  if (!seen) throw new Error("the probe's look kept no frame");
  return seen;
}

// What the probe shows against what the start says it hands over: the
// differences, none when they agree (RUN's raster line is its wait's, or
// a few lines later). Every start leaves the RAM the program does not
// load as a power-on makes it, JAM_BYTE, the loaders' stale bytes past
// its end too, and the VIC's collision latches and their interrupt flags
// ($D019's bits 1 and 2) clear, as a power-on does, whatever programs
// ran before.
export function startProblems(start, seen) {
  const problems = [];
  for (const [k, name] of [["a", "A"], ["x", "X"], ["y", "Y"]])
    if (seen[k] !== start[k]) problems.push(`${name} ${hex(seen[k])}, not ${hex(start[k])}`);
  if (seen.p !== (start.p | 0x30)) problems.push(`P ${hex(seen.p & 0xef)}, not ${hex(start.p)}`);
  if (start.quiet && seen.line !== start.line) problems.push(`raster line ${seen.line}, not ${start.line}`);
  if (start.quiet)
    for (const [k, name] of [["dc0d", "CIA 1"], ["dd0d", "CIA 2"]])
      if (seen[k] & 0x80) problems.push(`an interrupt of ${name} pending ($${k.toUpperCase()} ${hex(seen[k])})`);
  if (seen.d01e || seen.d01f || seen.d019 & 0x06)
    problems.push(`the VIC's collision latches left set ($D01E ${hex(seen.d01e)}, $D01F ${hex(seen.d01f)}, $D019 ${hex(seen.d019)})`);
  if (seen.past) problems.push(`the 512 bytes past its end unlike ${hex(JAM_BYTE)} in bits ${hex(seen.past)}`);
  seen.unloaded.forEach((v, i) => {
    if (v !== JAM_BYTE) problems.push(`${hex(v)}, not ${hex(JAM_BYTE)}, at ${UNLOADED[i]}`);
  });
  return problems;
}

export const stateText = (seen) =>
  `line ${seen.line}, A ${hex(seen.a)}, X ${hex(seen.x)}, Y ${hex(seen.y)}, P ${hex(seen.p & 0xef)}, $DC0D ${hex(seen.dc0d)}, $DD0D ${hex(seen.dd0d)}, $D019 ${hex(seen.d019)}, $D01E ${hex(seen.d01e)}, $D01F ${hex(seen.d01f)}, the RAM it does not load ${[...new Set(seen.unloaded.map(hex))].join(", ")}${seen.past ? "" : ", past its end too"}`;
