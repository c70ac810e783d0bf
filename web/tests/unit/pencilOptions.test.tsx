import { loadMyPatterns, myPatternsStore } from "../../src/fills/myPatterns";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { resetMainStoreForTests } from "../../src/app/mainStore";
import { defaultOptions, emptyTile, toolsStore } from "../../src/app/toolsStore";
import { DitherPatternSelect, OwnColorsDither, ownColorsButtonText } from "../../src/fills/ditherControls";
import { MirrorSelect } from "../../src/fills/toolOptionControls";
import { sketchStore } from "../../src/paint/sketchStore";
import { brushStore } from "../../src/tools/brushStore";
import { pencilKey } from "../../src/tools/pencil";
import { EraserOptions, PencilOptions, choosePaints, shadeRampOptions } from "../../src/tools/pencilOptions";
import { toolById } from "../../src/canvas/tools";

let root: HTMLElement;
beforeEach(() => {
  resetMainStoreForTests();
  localStorage.clear();
  toolsStore.setState({ ...defaultOptions(), tool: "pencil", sel: { mask: null, float: null } });
  brushStore.setState({ custom: null, round: false, center: null });
  sketchStore.getState().set({ draw: false });
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => act(() => render(null, root)));

const texts = (sel: string) => [...root.querySelectorAll<HTMLElement>(sel)].map((e) => e.textContent);
const button = (text: string) => [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);

describe("the Pencil's option bar", () => {
  it("shows per mode what applies: Draw has the brush, Pixel-perfect, Paints and the pick-up; Shade its ramp; Spray its flow", () => {
    act(() => render(<PencilOptions />, root));
    expect(texts(".seg")[0]).toBe("DrawShadeSpray");
    expect(root.textContent).toContain("Pixel-perfect");
    expect(root.textContent).toContain("Paints");
    expect(button("Brush from selection")!.disabled).toBe(true);
    act(() => button("Shade")!.click());
    expect(toolsStore.getState().pencilMode).toBe("shade");
    expect(root.querySelector<HTMLSelectElement>("select[aria-label=Ramp]")).not.toBeNull();
    expect(root.textContent).not.toContain("Paints");
    act(() => button("Spray")!.click());
    expect(root.querySelector("input[aria-label=Flow]")).not.toBeNull();
    expect(root.textContent).toContain("30%");
    expect(root.textContent).not.toContain("Soft");
    expect(root.textContent).toContain("Paints");
  });

  it("drops Square / Round for a soft brush above size 2, and shows the soft edge's dither unless painting a mix", () => {
    act(() => render(<PencilOptions />, root));
    expect(button("Round")!.disabled).toBe(true);
    act(() => toolsStore.setState({ brush: 3, soft: true }));
    expect(button("Round")).toBeUndefined();
    expect(root.querySelector<HTMLSelectElement>("select.dither-pattern")!.title).toBe("The soft edge's dither");
    act(() => toolsStore.setState({ brush: 2 }));
    expect(button("Round")).toBeDefined();
    act(() => choosePaints("dither"));
    expect(root.querySelector("select.dither-pattern")).toBeNull();
  });

  it("leaves the cells out and disables Shade on the sketch layer", () => {
    act(() => toolsStore.setState({ pencilMode: "shade" }));
    act(() => sketchStore.getState().set({ draw: true }));
    act(() => render(<PencilOptions />, root));
    expect(root.textContent).not.toContain("Cells");
    expect(button("Shade")!.disabled).toBe(true);
    expect(button("Draw")!.className).toBe("on");
  });

  it("shows the picked-up brush's controls in Draw mode, and Paints picks the fill kinds", () => {
    brushStore.setState({ custom: { w: 3, h: 2, pix: new Uint8Array(6) } });
    act(() => render(<PencilOptions />, root));
    expect(root.textContent).toContain("Brush 3 × 2");
    expect(root.textContent).not.toContain("Paints");
    act(() => button("Usual brush")!.click());
    expect(brushStore.getState().custom).toBeNull();
    const paints = root.querySelector<HTMLSelectElement>("select[aria-label=Paints]")!;
    expect(paints.value).toBe("color");
    localStorage.setItem("zentaril.mypatterns", JSON.stringify([{ id: "x-1", tile: { ...emptyTile(), w: 1, h: 1, pix: "7" } }]));
    myPatternsStore.setState({ list: loadMyPatterns() });
    act(() => choosePaints("tile"));
    expect(toolsStore.getState().fills.pencil).toMatchObject({ kind: "tile", tile: { w: 1, h: 1, pix: "7" } });
    expect(root.querySelector<HTMLSelectElement>("select[aria-label=Paints]")!.value).toBe("tile");
    act(() => choosePaints("color"));
    expect(toolsStore.getState().pencilPattern).toBe(false);
  });

  it("offers the shade ramps: auto, by lightness, the library's, then the user's own", () => {
    localStorage.setItem("zentaril.ramps", JSON.stringify({ Mine: [0, 1] }));
    const o = shadeRampOptions();
    expect(o.slice(0, 3).map((r) => r.value)).toEqual(["", ":lightness", "Gray"]);
    expect(o.some((r) => r.value === "All 16 by brightness")).toBe(false);
    expect(o[o.length - 1]).toEqual({ value: "Mine", label: "Mine (yours)" });
  });

  it("the Eraser's bar has the brush, its shape and the mirror only", () => {
    act(() => render(<EraserOptions />, root));
    expect(root.textContent).toBe("Size−+SquareRoundSoftMirrorOff↔↕✣↻4↻8");
    expect(toolById("eraser").Options).toBe(EraserOptions);
    expect(toolById("pencil").Options).toBe(PencilOptions);
  });
});

describe("the Pencil's keys", () => {
  const key = (init: KeyboardEventInit) => pencilKey(new KeyboardEvent("keydown", init));

  it("flip and turn a picked-up brush only while nothing is selected", () => {
    brushStore.setState({ custom: { w: 2, h: 1, pix: Uint8Array.from([1, 2]) } });
    expect(key({ key: "H", shiftKey: true })).toBe(true);
    expect([...brushStore.getState().custom!.pix]).toEqual([2, 1]);
    expect(key({ key: "R", shiftKey: true })).toBe(true);
    expect([brushStore.getState().custom!.w, brushStore.getState().custom!.h]).toEqual([1, 2]);
    toolsStore.getState().setSel({ mask: new Uint8Array(4) });
    expect(key({ key: "V", shiftKey: true })).toBe(false);
    expect(key({ key: "H", shiftKey: true, ctrlKey: true })).toBe(false);
  });

  it("Shift+[ and Shift+] step the dither mix by its pattern's levels", () => {
    expect(key({ key: "{", code: "BracketRight", shiftKey: true })).toBe(false);
    choosePaints("dither");
    toolsStore.getState().setFill("pencil", { dither: "bayer2", level: 0.5 });
    expect(key({ key: "}", code: "BracketRight", shiftKey: true })).toBe(true);
    expect(toolsStore.getState().fills.pencil.level).toBe(0.75);
    key({ key: "{", code: "BracketLeft", shiftKey: true });
    key({ key: "{", code: "BracketLeft", shiftKey: true });
    key({ key: "{", code: "BracketLeft", shiftKey: true });
    key({ key: "{", code: "BracketLeft", shiftKey: true });
    expect(toolsStore.getState().fills.pencil.level).toBe(0);
    expect(key({ key: "[", code: "BracketLeft" })).toBe(false);
  });
});

describe("dither choices and the mirror's Center", () => {
  it("the pattern select shows none as Bayer 4 × 4 unless given a none text", () => {
    let v = "";
    act(() => render(<DitherPatternSelect value="none" onChange={(x) => (v = x)} />, root));
    const sel = root.querySelector("select")!;
    expect(sel.value).toBe("bayer4");
    expect(sel.title).toBe("Ordered: the classic crosshatch look");
    expect(sel.options.length).toBe(11);
    act(() => render(<DitherPatternSelect value="none" none="Bands" onChange={(x) => (v = x)} />, root));
    expect(root.querySelector("select")!.value).toBe("none");
    expect(root.querySelector("select")!.options[0].textContent).toBe("Bands");
    expect(v).toBe("");
  });

  it("the own-colours dither names its method, and shows Amount only for error diffusion", () => {
    expect(ownColorsButtonText("nearest")).toBe("Dither: none");
    expect(ownColorsButtonText("jjn")).toBe("Dither: Jarvis–Judice–Ninke");
    act(() => render(<OwnColorsDither value="floyd" amount={1} onChange={() => undefined} />, root));
    const btn = root.querySelector<HTMLButtonElement>(".pop-btn")!;
    expect(btn.textContent).toContain("Dither: Floyd–Steinberg");
    expect(btn.title).toBe("How its colors become the allowed ones");
  });

  it("Center appears while a mirror is on and its centre was moved, and puts it back", () => {
    act(() => toolsStore.setState({ mirror: "h" }));
    act(() => render(<MirrorSelect />, root));
    expect(button("Center")).toBeUndefined();
    act(() => brushStore.setState({ center: [0.2, 0.3] }));
    act(() => button("Center")!.click());
    expect(brushStore.getState().center).toBeNull();
  });
});
