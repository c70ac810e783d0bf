import { describe, expect, it } from "vitest";
import { explainSettingsError, mergeSettings, settingsFailure } from "../../src/app/settingsMerge";

describe("three-way merge of settings", () => {
  const cases: [string, unknown, unknown, unknown, unknown][] = [
    ["untouched local takes incoming", { a: 1 }, { a: 1 }, { a: 2 }, { a: 2 }],
    ["a local edit survives", { a: 5, b: 1 }, { a: 1, b: 1 }, { a: 1, b: 9 }, { a: 5, b: 9 }],
    ["nested keys merge one by one", { t: { x: 5, y: 1 } }, { t: { x: 1, y: 1 } }, { t: { x: 1, y: 2 } }, { t: { x: 5, y: 2 } }],
    ["arrays are whole values", { p: [1, 2] }, { p: [0, 0] }, { p: [3, 3] }, { p: [1, 2] }],
    ["keys only in incoming are not added", { a: 2 }, { a: 1 }, { a: 1, z: 1 }, { a: 2 }],
    ["keys only in local stay", { a: 2, l: 1 }, { a: 1 }, { a: 1 }, { a: 2, l: 1 }],
    ["null against an object keeps local", { c: null }, { c: { bg: 1 } }, { c: { bg: 2 } }, { c: null }],
  ];
  it.each(cases)("%s", (_name, local, base, incoming, want) => {
    expect(mergeSettings(local, base, incoming)).toEqual(want);
  });
});

describe("explaining a refused settings edit", () => {
  it("turns the reader's text for an unsigned value into words with the whole-number hint", () => {
    const text = "settings: invalid value: integer `-3`, expected u32 at line 1 column 9";
    expect(settingsFailure("Width", text)).toBe(
      "Width: -3 isn't a value it can take (a whole number, 0 or more). The settings went back to the last ones that worked.",
    );
  });
  it("gives no hint for other types", () => {
    expect(explainSettingsError('settings: invalid type: string "x", expected f64')).toBe(
      'invalid type: string "x", expected f64',
    );
    expect(explainSettingsError("settings.tone: invalid type: floating point `1.5`, expected a boolean")).toBe(
      "1.5 isn't a value it can take",
    );
  });
  it("drops a leading settings: from any other text", () => {
    expect(explainSettingsError("settings: unknown format \"x\"")).toBe("unknown format \"x\"");
  });
});
