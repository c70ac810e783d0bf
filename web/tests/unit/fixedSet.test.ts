import { beforeEach, describe, expect, it } from "vitest";
import { omitProblem, rememberSet, rememberedSet } from "../../src/chars/fixedSet";

describe("the glyphs to leave out", () => {
  it("takes codes and ranges and refuses anything else in a sentence", () => {
    const cases: [string, boolean][] = [
      ["", true],
      ["  ", true],
      ["1-26", true],
      ["1-26, 65-90", true],
      ["0,255", true],
      ["7", true],
      ["a-z", false],
      ["26-1", false],
      ["256", false],
      ["1,,2", false],
      ["-4", false],
    ];
    for (const [text, ok] of cases) {
      const problem = omitProblem(text);
      expect(problem === null, text).toBe(ok);
      if (problem) expect(problem).toMatch(/^The glyphs to leave out .*\.$/);
    }
  });
});

describe("the remembered set", () => {
  beforeEach(() => localStorage.clear());
  it("is kept across pictures and nothing else is taken for one", () => {
    expect(rememberedSet()).toBeNull();
    rememberSet({ glyphs: "AAAA", source: "rom", name: "chargen" });
    expect(rememberedSet()).toEqual({ glyphs: "AAAA", source: "rom", name: "chargen" });
    localStorage.setItem("zentaril.charset", "{not json");
    expect(rememberedSet()).toBeNull();
    localStorage.setItem("zentaril.charset", JSON.stringify({ glyphs: 3 }));
    expect(rememberedSet()).toBeNull();
  });
});
