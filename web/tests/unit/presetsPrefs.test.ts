import { describe, expect, it } from "vitest";
import { groupsText, presetTooltip } from "../../src/panels/PresetsPanel";
import { ultimateFound } from "../../src/prefs/PreferencesDialog";

describe("the Presets panel's texts", () => {
  it("names groups in the table's order, whatever order they come in", () => {
    expect(groupsText(["dither", "adjust"])).toBe("adjustments, dithering and quality");
    expect(groupsText(["format", "framing", "colors"])).toBe("palette and colors, framing style, format and its options");
  });

  it.each([
    [
      { name: "Covers", groups: ["adjust", "dither"], usable: [], in_use: false },
      "Covers\nThis picture has no source to convert: adjustments, dithering and quality set only how one converts",
    ],
    [{ name: "Flat", groups: ["colors"], usable: ["colors"], in_use: true }, "Flat\nApply: palette and colors (the settings already have it)"],
    [
      { name: "Mixed", groups: ["adjust", "colors"], usable: ["colors"], in_use: true },
      "Mixed\nApply: palette and colors (not its adjustments: this picture has no source; the settings already have it)",
    ],
    [{ name: "All", groups: ["adjust"], usable: ["adjust"], in_use: false }, "All\nApply: adjustments"],
  ])("writes the tooltip of %o", (p, want) => expect(presetTooltip(p)).toBe(want));
});

describe("the Ultimate's Test message", () => {
  it.each([
    [{ product: "Ultimate 64", firmware_version: "3.11" }, "Found Ultimate 64, firmware 3.11."],
    [{}, "Found an Ultimate."],
    [{ product: "C64 Ultimate", turbo_control: "U64 Turbo Registers" }, "Found C64 Ultimate. Turbo Control is set for the Ultimate-only formats (64 and 48 MHz)."],
    [{ product: "C64 Ultimate", turbo_control: "C64U Turbo Registers" }, "Found C64 Ultimate. Turbo Control is set for the Ultimate-only formats (64 and 48 MHz)."],
    [
      { product: "Ultimate 64", firmware_version: "3.11", turbo_control: "Off" },
      'Found Ultimate 64, firmware 3.11. Turbo Control is "Off": the Ultimate-only formats need "C64U Turbo Registers" ("U64 Turbo Registers" on an Ultimate 64 Elite-II, in the machine\'s U64 Specific Settings). It powers up Off unless saved.',
    ],
  ])("answers %o", (info, want) => expect(ultimateFound(info)).toBe(want));
});
