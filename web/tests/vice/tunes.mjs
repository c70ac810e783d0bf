// Tunes the VICE suite makes for itself with ACME: the small player of
// player.a, which counts its calls and writes the SID's registers, in a
// PSID file (version 2, PAL, once a frame), with a delay of `heavy` rounds
// of 1,286 cycles in each play so that it takes most of the time the
// viewer leaves.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The PSID file's bytes of the player.
export function tuneFile(tune) {
  const dir = mkdtempSync(join(tmpdir(), "zentaril-tune-"));
  let code;
  try {
    execFileSync("acme", ["-f", "plain", `-DLOAD=${tune.load}`, `-DHEAVY=${tune.heavy ?? 0}`, "-o", join(dir, "t.bin"), join(here, "player.a")]);
    code = readFileSync(join(dir, "t.bin"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const header = Buffer.alloc(0x7c);
  header.write("PSID", 0, "latin1");
  for (const [at, value] of [[4, 2], [6, 0x7c], [8, tune.load], [10, tune.load], [12, tune.load + 3], [14, 1], [16, 1], [0x76, 1 << 2]])
    header.writeUInt16BE(value, at);
  header.write("Counting Player", 0x16, "latin1");
  return Buffer.concat([header, code]);
}
