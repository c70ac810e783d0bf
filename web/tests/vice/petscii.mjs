// The VICE suite's fixed-set cases: the character ROM the emulator runs
// with, read out of the running C64 (no copy is kept: the bytes live in
// this process alone and go to the server as a user's file would), and the
// PRINT stream of a picture printed by a BASIC program of the suite's own.

import { frameColours } from "./pictures.mjs";

// A program that copies the character ROM ($D000-$DFFF, seen with $01 =
// $33) into the hires bitmap at $2000 and shows it white on black: the
// window's first 4,096 bitmap bytes are the ROM's, bit for bit.
export function romDumpProgram() {
  const code = [0x78, 0xa9, 0x33, 0x85, 0x01, 0xa2, 0x00];
  const loop = 0x080d + code.length;
  for (let page = 0; page < 16; page++) code.push(0xbd, 0x00, 0xd0 + page, 0x9d, 0x00, 0x20 + page);
  code.push(0xe8, 0xd0, (loop - (0x080d + code.length + 3)) & 0xff);
  code.push(0xa9, 0x37, 0x85, 0x01, 0xa9, 0x10, 0xa2, 0x00);
  const fill = 0x080d + code.length;
  code.push(0x9d, 0x00, 0x04, 0x9d, 0x00, 0x05, 0x9d, 0x00, 0x06, 0x9d, 0xe8, 0x06, 0xe8);
  code.push(0xd0, (fill - (0x080d + code.length + 2)) & 0xff);
  for (const [reg, value] of [[0xd020, 0], [0xd021, 0], [0xd016, 0x08], [0xd018, 0x18], [0xd011, 0x3b]])
    code.push(0xa9, value, 0x8d, reg & 0xff, reg >> 8);
  const idle = 0x080d + code.length;
  code.push(0x4c, idle & 0xff, idle >> 8);
  const basic = [0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x9e, 0x32, 0x30, 0x36, 0x31, 0x00, 0x00, 0x00];
  return Buffer.from([...basic, ...code]);
}

// The 4,096 ROM bytes from a frame of the dump: white pixels are set bits.
export function romFromFrame(cal, shot) {
  const frame = frameColours(shot, cal.palette);
  if (frame.inexact) throw new Error(`${frame.inexact} pixels of the ROM's dump are none of the 16 colours`);
  const rom = Buffer.alloc(4096);
  for (let i = 0; i < 4096; i++) {
    const cell = i >> 3;
    const y = cal.y0 + 8 * Math.floor(cell / 40) + (i & 7);
    let byte = 0;
    for (let x = 0; x < 8; x++) {
      const colour = frame.colours[y * shot.w + cal.x0 + 8 * (cell % 40) + x];
      if (colour !== 0 && colour !== 1) throw new Error(`the ROM's dump shows colour ${colour}`);
      byte = (byte << 1) | colour;
    }
    rom[i] = byte;
  }
  return rom;
}

// BASIC's tokens of the words and operators the print program uses (an
// "=" is a token too).
const TOKENS = { POKE: 0x97, FOR: 0x81, TO: 0xa4, PRINT: 0x99, "CHR$": 0xc7, PEEK: 0xc2, NEXT: 0x82, GOTO: 0x89, CLR: 0x9c, "=": 0xb2 };

function tokenised(text) {
  const out = [];
  for (let i = 0; i < text.length; ) {
    const word = Object.keys(TOKENS).find((w) => text.startsWith(w, i));
    if (word) {
      out.push(TOKENS[word]);
      i += word.length;
    } else out.push(text.charCodeAt(i++));
  }
  return out;
}

// A BASIC program that sets the border, the shared colours and the mode
// with POKEs (what PRINT can't set), then PRINTs the stream byte by byte
// from memory after the program, and waits. Its variables go after the
// stream: the program moves BASIC's start of variables there first.
export function printProgram(stream, { border, shared, kind }) {
  const lines = [];
  const pokes = [`POKE53280,${border}`];
  shared.forEach((c, i) => pokes.push(`POKE${53281 + i},${c}`));
  if (kind === "mcchars") pokes.push("POKE53270,216");
  if (kind === "ecmchars") pokes.push("POKE53265,91");
  // Line 10 is filled in once the stream's address is known.
  const build = (at, end) => {
    lines.length = 0;
    lines.push([10, `POKE45,${end & 255}:POKE46,${end >> 8}:CLR`]);
    lines.push([20, pokes.join(":")]);
    lines.push([30, `FORI=${at}TO${at + stream.length - 1}:PRINTCHR$(PEEK(I));:NEXT`]);
    lines.push([40, "GOTO40"]);
    const bytes = [];
    let address = 0x0801;
    for (const [number, text] of lines) {
      const body = [number & 255, number >> 8, ...tokenised(text), 0];
      const next = address + 2 + body.length;
      bytes.push(next & 255, next >> 8, ...body);
      address = next;
    }
    bytes.push(0, 0);
    return bytes;
  };
  let at = 0x0801 + build(0x2000, 0x3000).length;
  let program = build(at, at + stream.length);
  at = 0x0801 + program.length;
  program = build(at, at + stream.length);
  if (0x0801 + program.length !== at) throw new Error("the print program's length moved");
  return Buffer.from([0x01, 0x08, ...program, ...stream]);
}
