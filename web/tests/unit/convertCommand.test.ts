import { describe, expect, it } from "vitest";
import { convertCommand, shellWord } from "../../src/app/convertCommand";

const defaults = { format: "koala", w: 160, h: 200, quality: "fast", dither: { method: "pair2", strength: 1 }, tone: { brightness: 0 }, frame: { pan: [0.5, 0.5] }, cells: { bg: null } };
const base = { defaults, presetForNew: false, freeSize: false, autoRefine: true, exp: { target: "prg" }, out: "converted", inputs: "pictures/" };

describe("the zentaril-convert command line", () => {
  it.each([
    ["plain words stand as they are", "dither.method=floyd", "dither.method=floyd"],
    ["a space is quoted", "Soft photo", "'Soft photo'"],
    ["a quote inside quotes", "it's", "'it'\\''s'"],
    ["JSON is quoted", 'a=["x"]', `'a=["x"]'`],
    ["an empty word", "", "''"],
  ])("shell words: %s", (_what, text, want) => {
    expect(shellWord(text)).toBe(want);
  });

  it.each([
    ["the defaults give only the format and the export", {}, {}, "zentaril-convert --format koala --to prg -o converted pictures/"],
    [
      "changed leaves, in key order, single-precision numbers short",
      { tone: { brightness: Math.fround(0.3) }, dither: { method: "floyd", strength: 1 } },
      {},
      "zentaril-convert --format koala --set dither.method=floyd --set tone.brightness=0.3 --to prg -o converted pictures/",
    ],
    ["an array is given whole", { frame: { pan: [0.25, 0.5] } }, {}, "zentaril-convert --format koala --set 'frame.pan=[0.25,0.5]' --to prg -o converted pictures/"],
    ["a text that reads as JSON stays JSON", { cells: { bg: "12" } }, {}, `zentaril-convert --format koala --set 'cells.bg="12"' --to prg -o converted pictures/`],
    ["no auto refinement is the fast quality", {}, { autoRefine: false }, "zentaril-convert --format koala --quality fast --to prg -o converted pictures/"],
    ["a free size is given", { format: "mixed", w: 320, h: 96 }, { freeSize: true }, "zentaril-convert --format mixed --set w=320 --set h=96 --to prg -o converted pictures/"],
    [
      "the PNG's scale and shape",
      {},
      { exp: { target: "png-screen", scale: 2, aspect: "pal" } },
      "zentaril-convert --format koala --to png-screen --scale 2 --aspect pal -o converted pictures/",
    ],
    ["a program unpacked", {}, { exp: { target: "prg", pack: false } }, "zentaril-convert --format koala --to prg --no-pack -o converted pictures/"],
    [
      "the viewer's tune and its song",
      {},
      { exp: { target: "prg", sid: "My tune.sid", song: 2 } },
      "zentaril-convert --format koala --to prg --sid 'My tune.sid' --song 2 -o converted pictures/",
    ],
  ])("%s", (_what, change, options, want) => {
    expect(convertCommand({ ...base, ...options, settings: { ...defaults, ...change } })).toBe(want);
  });

  it("gives every setting when a preset for new pictures stands under it", () => {
    const line = convertCommand({ ...base, presetForNew: true, settings: { ...defaults } });
    expect(line).toBe(
      `zentaril-convert --format koala --set 'cells={"bg":null}' --set 'dither={"method":"pair2","strength":1}' --set 'frame={"pan":[0.5,0.5]}' --set quality=fast --set 'tone={"brightness":0}' --to prg -o converted pictures/`,
    );
  });
});
