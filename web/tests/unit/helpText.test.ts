import { describe, expect, it } from "vitest";
import { HELP_SECTIONS, helpBlocks } from "../../src/app/helpText";

const README = `# Zentaril

Turns pictures into C64
pictures.

## Set-up on a fresh Debian machine

    scripts/run

## Using the window

Start it \`zentaril FILE\`:

    zentaril a.png
    zentaril b.koa

- one
  two
- three

## Not done yet

- much
`;

describe("helpBlocks", () => {
  it("keeps the opening and the user's sections, with their code and lists", () => {
    expect(helpBlocks(README)).toEqual([
      { kind: "paragraph", text: "Turns pictures into C64 pictures." },
      { kind: "heading", text: "Using the window" },
      { kind: "paragraph", text: "Start it `zentaril FILE`:" },
      { kind: "code", text: "zentaril a.png\nzentaril b.koa" },
      { kind: "list", items: ["one two", "three"] },
    ]);
  });

  it("finds every user section in the README it ships with", () => {
    const headings = helpBlocks().filter((b) => b.kind === "heading").map((b) => (b.kind === "heading" ? b.text : ""));
    expect(headings).toEqual(HELP_SECTIONS);
  });
});
