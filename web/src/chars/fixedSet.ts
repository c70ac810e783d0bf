// The fixed character set of the character formats, as the page keeps it:
// read from the user's file by the back end ("read_charset", or
// "read_charset_bytes" for a file the browser hands over) and remembered in
// the page's storage, so that a character ROM is chosen once and every later
// picture can be drawn from it again.

import { shell } from "../app/shell";
import { callBackend } from "../app/transport";
import { chooseFile } from "../panels/openSource";

const KEY = "zentaril.charset";

// A set read from a file: its glyphs as the settings keep them, what the
// file was ("rom", "set" or "picture") and its name.
export interface ReadSet {
  glyphs: string;
  source: string;
  name: string;
}

export function rememberedSet(): ReadSet | null {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? "null");
    return v && typeof v.glyphs === "string" && typeof v.source === "string" ? { glyphs: v.glyphs, source: v.source, name: String(v.name ?? "") } : null;
  } catch {
    return null;
  }
}

export function rememberSet(set: ReadSet): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(set));
  } catch {
    // Not kept: the set still holds for this picture.
  }
}

// The settings' screen codes of a text such as "1-26, 65-90", or why not:
// the rule the back end applies, checked here so that a typing slip is
// said at once and the settings keep their list.
export function omitProblem(text: string): string | null {
  for (const part of text.split(",")) {
    const t = part.trim();
    if (t === "" && text.trim() === "") return null;
    const m = /^(\d{1,3})(?:\s*-\s*(\d{1,3}))?$/.exec(t);
    if (!m || Number(m[1]) > 255 || (m[2] !== undefined && (Number(m[2]) > 255 || Number(m[2]) < Number(m[1]))))
      return `The glyphs to leave out are screen codes 0-255 and ranges such as 1-26 between commas, not "${t}".`;
  }
  return null;
}

// Asks for a character ROM image, set file or picture of glyphs and reads
// it; null when the user chose none. A file that is none of these throws
// the back end's sentence.
export async function chooseSet(): Promise<ReadSet | null> {
  const sh = shell();
  let reply;
  let name: string;
  if (sh?.dialog) {
    const chosen = await sh.dialog.open({ title: "A character ROM, set file or picture of glyphs" });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== "string" || path === "") return null;
    name = path.split(/[\\/]/).pop() ?? path;
    reply = await callBackend("read_charset", { path });
  } else {
    const file = await chooseFile("");
    if (!file) return null;
    name = file.name;
    reply = await callBackend("read_charset_bytes", { name }, new Uint8Array(await file.arrayBuffer()));
  }
  const json = (reply.json ?? {}) as Record<string, unknown>;
  if (typeof json.error === "string") throw new Error(json.error);
  if (typeof json.glyphs !== "string" || typeof json.source !== "string") throw new Error("the character set came back without its glyphs");
  const set = { glyphs: json.glyphs, source: json.source, name };
  rememberSet(set);
  return set;
}
