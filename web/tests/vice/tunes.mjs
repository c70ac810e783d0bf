// Tunes the VICE suite makes for itself with ACME: the small player of
// player.a, which counts its calls and writes the SID's registers, in a
// PSID file (version 2, PAL, once a frame), with a delay of `heavy` rounds
// of 1,286 cycles in each play so that it takes most of the time the
// viewer leaves; a `timed` tune times each of its plays on CIA 1's timer B.
// A tune with `cia` is marked CIA speed and its init sets CIA 1's timer A
// to `latch`: the viewer calls it at the timer's rate.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The player's bytes at `tune.load` and the address of its call counter.
export function tuneCode(tune) {
  const dir = mkdtempSync(join(tmpdir(), "zentaril-tune-"));
  try {
    const timed = tune.timed ? ["-DTIMED=1"] : [];
    execFileSync("acme", ["-f", "plain", `-DLOAD=${tune.load}`, `-DHEAVY=${tune.heavy ?? 0}`, `-DLATCH=${tune.cia ? tune.latch : 0}`, ...timed, "-l", join(dir, "t.labels"), "-o", join(dir, "t.bin"), join(here, "player.a")]);
    const labels = readFileSync(join(dir, "t.labels"), "latin1");
    const label = (name) => {
      const m = new RegExp(`^\\s*${name}\\s*=\\s*\\$([0-9a-f]+)`, "im").exec(labels);
      return m ? parseInt(m[1], 16) : null;
    };
    const count = label("count");
    if (count === null) throw new Error("ACME's label list has no count");
    const worst = label("worst");
    if (tune.timed && worst === null) throw new Error("ACME's label list of a timed tune has no worst");
    return { code: readFileSync(join(dir, "t.bin")), count, worst };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The PSID file's bytes of the player.
export function tuneFile(tune) {
  const { code } = tuneCode(tune);
  const header = Buffer.alloc(0x7c);
  header.write("PSID", 0, "latin1");
  for (const [at, value] of [[4, 2], [6, 0x7c], [8, tune.load], [10, tune.load], [12, tune.load + 3], [14, 1], [16, 1], [0x76, 1 << 2]])
    header.writeUInt16BE(value, at);
  // The speed bits: song 1 at CIA speed.
  if (tune.cia) header.writeUInt32BE(1, 0x12);
  header.write("Counting Player", 0x16, "latin1");
  return Buffer.concat([header, code]);
}

// What the machine's snapshots after consecutive frames show of the tune,
// read out of the emulator's own state rather than the program's word: the
// call counter in its RAM (found by the tune's code, which the snapshot's
// RAM holds at its load address) and the SID's registers ($D400-$D406: the
// counter as the frequency, the sawtooth's gate, full sustain: VICE's SID
// module keeps them as the program wrote them). A PAL tune
// on NTSC is called five frames in six. `unpackFrames` are the frames the
// program spends unpacking before its picture comes up. The problems, none
// when the tune played once a frame and wrote the SID.
// Where a snapshot's RAM starts, found by the tune's first bytes at its
// load address: the occurrence whose RAM also holds the BASIC line every
// program starts with (a packed program's stream, left in the gaps it
// never writes, may hold the tune's bytes lower down); -1 for none.
const BASIC_LINE = Buffer.from([0x0b, 0x08, 0x0a, 0x00, 0x9e, 0x32, 0x30, 0x36, 0x31, 0x00, 0x00, 0x00]);
function ramBase(bytes, head, tune) {
  for (let at = bytes.indexOf(head); at >= 0; at = bytes.indexOf(head, at + 1)) {
    const ram = at - tune.load;
    if (ram >= 0 && bytes.subarray(ram + 0x0801, ram + 0x0801 + BASIC_LINE.length).equals(BASIC_LINE)) return ram;
  }
  return -1;
}

export function tuneProblems(states, tune, model, unpackFrames = 0) {
  const { code, count } = tuneCode(tune);
  // The code's first bytes, before the player's state, which changes.
  const head = code.subarray(0, 16);
  const problems = [];
  const counts = [];
  for (const { frame, bytes } of states) {
    const ram = ramBase(bytes, head, tune);
    if (ram < 0) {
      problems.push(`frame ${frame}'s snapshot holds no RAM with the tune at $${tune.load.toString(16)}`);
      continue;
    }
    const n = bytes[ram + count] | (bytes[ram + count + 1] << 8);
    counts.push({ frame, n });
    const sid = [n & 0xff, n >> 8];
    let seen = false;
    for (let i = 0; i + 7 <= bytes.length && !seen; i++) {
      if (i >= ram && i < ram + 0x10000) i = ram + 0x10000;
      seen = bytes[i] === sid[0] && bytes[i + 1] === sid[1] && bytes[i + 4] === 0x21 && bytes[i + 5] === 0 && bytes[i + 6] === 0xf0;
    }
    if (!seen) problems.push(`frame ${frame}: the SID's registers do not hold the counter ${n} as the frequency with the gate on`);
  }
  if (counts.length < 2) return [...problems, `${counts.length} snapshots of the tune`];
  // Steps between frames that follow one another (a run's looks are apart).
  const steps = counts.slice(1).flatMap((c, i) => (c.frame === counts[i].frame + 1 ? [c.n - counts[i].n] : []));
  const skipped = steps.filter((d) => d === 0).length;
  // On NTSC every sixth call is left out: a run of n steps leaves out n/6
  // of them, rounded down or up, whichever frame the run starts on.
  const runs = [];
  for (let i = 1; i < counts.length; i++) {
    if (counts[i].frame !== counts[i - 1].frame + 1) continue;
    if (i === 1 || counts[i - 1].frame !== counts[i - 2].frame + 1) runs.push(0);
    runs[runs.length - 1]++;
  }
  if (tune.cia) {
    // CIA 1's timer A calls the play every latch + 1 cycles: a frame's
    // step is the calls its cycles hold, rounded down or up, and a run of
    // frames holds them all but one at either end.
    const frame = model === "pal" ? 63 * 312 : 65 * 263;
    const each = frame / (tune.latch + 1);
    if (steps.some((d) => d < Math.floor(each) || d > Math.ceil(each)))
      problems.push(`the counter moved by ${steps.join(", ")} from frame to frame, not ${each.toFixed(2)} a frame at the timer's rate`);
    let from = 0;
    for (let i = 1; i <= counts.length; i++) {
      if (i < counts.length && counts[i].frame === counts[i - 1].frame + 1) continue;
      const frames = counts[i - 1].frame - counts[from].frame;
      const moved = counts[i - 1].n - counts[from].n;
      if (Math.abs(moved - frames * each) > 1)
        problems.push(`the counter moved by ${moved} in ${frames} frames, not ${(frames * each).toFixed(1)} at the timer's rate`);
      from = i;
    }
    if (counts[0].n < leastCount(counts[0].frame, model, unpackFrames)) problems.push(`the counter is ${counts[0].n} at frame ${counts[0].frame}: the play has not been called since the picture came up`);
    return problems;
  }
  const fewest = runs.reduce((s, n) => s + Math.floor(n / 6), 0);
  const most = runs.reduce((s, n) => s + Math.ceil(n / 6), 0);
  if (steps.some((d) => d !== 0 && d !== 1)) problems.push(`the counter moved by ${steps.join(", ")} from frame to frame`);
  else if (model === "pal" ? skipped > 0 : skipped < fewest || skipped > most)
    problems.push(`the play was left out in ${skipped} of ${steps.length} frames on ${model.toUpperCase()} (counter ${counts.map((c) => c.n).join(", ")})`);
  // The picture comes up once the program is loaded and has unpacked
  // itself; by the first look the play has been called for some seconds.
  if (counts[0].n < leastCount(counts[0].frame, model, unpackFrames)) problems.push(`the counter is ${counts[0].n} at frame ${counts[0].frame}: the play has not been called once a frame since the picture came up`);
  return problems;
}

// The counter a tune has reached at least by `frame`: 40, or, for a program
// that spends long unpacking, the frames since its picture came up: by
// frame 200 on PAL and 240 on NTSC, after it has loaded, and the frames it
// spends unpacking.
function leastCount(frame, model, unpackFrames) {
  return Math.min(40, frame - (model === "pal" ? 200 : 240) - unpackFrames);
}

// The cycles of a timed play's call outside its count on CIA 1's timer B:
// the jsr and the timer's start before it (22), the count's arithmetic, a
// worst that stays and the rts after the stop (49); the stop's own load and
// store are inside.
export const TIMED_OUTSIDE = 71;

// How the cycles the emulator's CIA counted for the play's worst call,
// read out of the last snapshot's RAM, compare with the figure the export
// reported from the cycle-counting model (`figure`, the call's cycles from
// its jsr to the end of its rts): the emulator's figure and the problems,
// none when the two are within 2 %.
export function tuneTimeProblems(states, tune, figure, model) {
  const { code, worst } = tuneCode(tune);
  if (typeof figure !== "number") return { problems: [`the export reported no worst call for ${model.toUpperCase()}`] };
  const { bytes } = states[states.length - 1];
  const ram = ramBase(bytes, code.subarray(0, 16), tune);
  if (ram < 0) return { problems: ["the last snapshot holds no RAM with the tune"] };
  const counted = bytes[ram + worst] | (bytes[ram + worst + 1] << 8);
  const measured = counted + TIMED_OUTSIDE;
  const off = Math.abs(figure - measured) / measured;
  return {
    measured,
    problems: off <= 0.02 ? [] : [`the model's worst call is ${figure} cycles on ${model.toUpperCase()}, the emulator's ${measured} (${counted} counted by CIA 1's timer B): ${(off * 100).toFixed(1)} % apart`],
  };
}
