// The help that ships with the program: the user's part of the README
// (its opening and the sections a user reads, not the developers'),
// built into the page, so that Help works with no network at all.

import readme from "virtual:readme";

// The README's sections the help shows, after its opening paragraphs.
export const HELP_SECTIONS = ["Using the window", "Converting from the command line"];

export type HelpBlock =
  | { kind: "heading"; text: string }
  | { kind: "paragraph"; text: string }
  | { kind: "code"; text: string }
  | { kind: "list"; items: string[] };

// The blocks of the README's user part: its opening (without the title)
// and the sections named in HELP_SECTIONS, in the README's order. Plain
// Markdown only, as the README is written: "## " headings, paragraphs,
// "- " lists and code indented by four spaces.
export function helpBlocks(text: string = readme): HelpBlock[] {
  const sections: { title: string | null; lines: string[] }[] = [{ title: null, lines: [] }];
  for (const line of text.split("\n")) {
    if (line.startsWith("# ")) continue;
    if (line.startsWith("## ")) sections.push({ title: line.slice(3).trim(), lines: [] });
    else sections[sections.length - 1].lines.push(line);
  }
  const blocks: HelpBlock[] = [];
  for (const s of sections) {
    if (s.title !== null && !HELP_SECTIONS.includes(s.title)) continue;
    if (s.title !== null) blocks.push({ kind: "heading", text: s.title });
    let para: string[] = [];
    let code: string[] = [];
    let list: string[] = [];
    const flush = () => {
      if (para.length) blocks.push({ kind: "paragraph", text: para.join(" ") });
      if (list.length) blocks.push({ kind: "list", items: list });
      para = [];
      list = [];
    };
    const flushCode = () => {
      while (code.length && code[code.length - 1].trim() === "") code.pop();
      if (code.length) blocks.push({ kind: "code", text: code.join("\n") });
      code = [];
    };
    for (const line of s.lines) {
      if (line.startsWith("    ") && (code.length || (para.length === 0 && list.length === 0))) {
        code.push(line.slice(4));
        continue;
      }
      if (line.trim() === "") {
        if (code.length) code.push("");
        else flush();
        continue;
      }
      flushCode();
      if (line.startsWith("- ")) {
        if (para.length) flush();
        list.push(line.slice(2).trim());
      } else if (list.length && line.startsWith("  ")) list[list.length - 1] += " " + line.trim();
      else para.push(line.trim());
    }
    flushCode();
    flush();
  }
  return blocks;
}
