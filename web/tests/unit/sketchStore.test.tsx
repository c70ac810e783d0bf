import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { SketchControl } from "../../src/app/SketchControl";
import { defaultFillStyle, defaultOptions, toolsStore } from "../../src/app/toolsStore";
import "../../src/canvas/tools";
import { canvasBus } from "../../src/canvas/canvasBus";
import { commands } from "../../src/commands/registry";
import { commitSketch, loadSketch, setSketching, sketchImage, sketchSkip, sketchStore, sketchVersion } from "../../src/paint/sketchStore";
import { docState, fakeBackend, Raw, settle } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

describe("the sketch store", () => {
  it.each([
    [null, { color: "#40e0ff", opacity: 0.8, under: false }],
    ['{"color": "blue", "opacity": 2, "under": 1}', { color: "#40e0ff", opacity: 1, under: true }],
    ['{"color": "#ABCdef", "opacity": 0.01}', { color: "#ABCdef", opacity: 0.1, under: false }],
    ["not json", { color: "#40e0ff", opacity: 0.8, under: false }],
  ])("loads %s", (text, want) => expect(loadSketch(text)).toEqual(want));

  it("leaves out the secondary of two-colour fills only", () => {
    const fill = (kind: string, ramp = false) => ({ ...defaultFillStyle(), kind, gen: { ...defaultFillStyle().gen, ramp } });
    expect([null, fill("solid"), fill("pattern"), fill("dither"), fill("generated")].map((f) => sketchSkip(f, 2, 5))).toEqual([5, 5, 5, 5, 5]);
    expect([fill("tile"), fill("linear"), fill("generated", true)].map((f) => sketchSkip(f, 2, 5))).toEqual([null, null, null]);
    expect([sketchSkip(null, 2, 2), sketchSkip(null, 2, 255)]).toEqual([null, null]);
  });
});

describe("sketch strokes and the sketch control", () => {
  let root: HTMLElement;
  beforeEach(() => {
    resetMainStoreForTests();
    toolsStore.setState({ ...defaultOptions(), tool: "pencil", cellMode: "allow", sel: { mask: null, float: null } });
    sketchStore.setState({ draw: false, show: true, color: "#ff40d0", under: false });
    document.body.innerHTML = "";
    root = document.createElement("div");
    document.body.appendChild(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    vi.unstubAllGlobals();
  });

  it("commits drawn pixels in the sketch colour and erased ones as four zero bytes, labelled Sketch:", async () => {
    const settings = { format: "hires" };
    openDocument(settings, pictureOf(repeatRows("....", 3)));
    const fb = fakeBackend({ sketch_paint: () => docState(settings, { sketch: 1 }), render: () => new Raw({}, new Uint8Array()) });
    vi.stubGlobal("fetch", fb.fetch);
    const pic = mainStore.getState().pic!;
    const before = sketchVersion();
    void commitSketch(pic, new Map([[5, 2], [6, 255]]), "Pencil");
    expect(sketchVersion()).toBe(before + 1);
    expect([...pic.sketch!.subarray(20, 28)]).toEqual([255, 64, 208, 255, 0, 0, 0, 0]);
    await settle();
    const call = fb.calls.find((c) => c.cmd === "sketch_paint")!;
    expect(call.args).toEqual({ label: "Sketch: Pencil", size: [4, 3] });
    expect([...call.body]).toEqual([5, 0, 0, 0, 255, 64, 208, 255, 6, 0, 0, 0, 0, 0, 0, 0]);
  });

  it("turning drawing on with the Fill tool takes the Pencil; the Fill tool's bar says it paints the picture", () => {
    toolsStore.setState({ tool: "fill" });
    setSketching(true);
    expect(toolsStore.getState().tool).toBe("pencil");
    expect(sketchStore.getState()).toMatchObject({ draw: true, show: true });
    act(() => toolsStore.setState({ tool: "fill" }));
    act(() => render(<SketchControl />, root));
    const off = root.querySelector(".sketch-off")!;
    expect(off.textContent).toBe("Sketch on: Fill paints the picture" + "Off");
    act(() => (off.querySelector("button") as HTMLButtonElement).click());
    expect(sketchStore.getState().draw).toBe(false);
    expect(root.querySelector(".sketch-off")).toBeNull();
  });

  it("the toggle of a sketch tool is pressed while on and says so", () => {
    toolsStore.setState({ tool: "shapes" });
    act(() => render(<SketchControl />, root));
    const toggle = root.querySelector(".sketch-toggle") as HTMLButtonElement;
    act(() => toggle.click());
    const now = root.querySelector(".sketch-toggle") as HTMLButtonElement;
    expect(now.classList.contains("on")).toBe(true);
    expect(now.getAttribute("aria-pressed")).toBe("true");
    expect(now.title.endsWith("\nOn: this tool draws on the sketch layer.")).toBe(true);
  });

  it("the S command says which layer the tools draw on, and leaves the layer alone during a drag", () => {
    openDocument({ format: "hires" }, pictureOf(repeatRows("....", 3)));
    const s = commands.get("sketchDraw")!;
    s.run();
    expect([sketchStore.getState().draw, mainStore.getState().message?.text]).toEqual([true, "Drawing on the sketch layer (the Pencil, the Eraser, the Shapes, the Text)"]);
    canvasBus.dragging = true;
    try {
      s.run();
      expect(sketchStore.getState().draw).toBe(true);
    } finally {
      canvasBus.dragging = false;
    }
    s.run();
    expect([sketchStore.getState().draw, mainStore.getState().message?.text]).toEqual([false, "Drawing on the picture"]);
  });

  it("a document that gains a sketch while it is hidden shows it", () => {
    openDocument({ format: "hires" }, pictureOf(repeatRows("....", 3)));
    sketchStore.setState({ show: false });
    const doc = mainStore.getState().doc!;
    mainStore.setState({ doc: { ...doc, sketch: 3 } });
    expect(sketchStore.getState().show).toBe(true);
  });
});

describe("the sketch image", () => {
  afterEach(() => vi.restoreAllMocks());

  it("with under, a line shows only where the picture shows its background, also during a paint stroke's preview", () => {
    let drawn: ImageData | null = null;
    vi.stubGlobal(
      "ImageData",
      class {
        constructor(
          public data: Uint8ClampedArray,
          public width: number,
          public height: number,
        ) {}
      },
    );
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ({ putImageData: (img: ImageData) => (drawn = img) }) as any);
    const pic = pictureOf(["0500"], { bg: 0 });
    pic.sketch = new Uint8Array(16).fill(255);
    sketchStore.setState({ show: true, under: true, color: "#40e0ff" });
    const alpha = () => [3, 7, 11, 15].map((k) => drawn!.data[k]);
    sketchImage(pic, null, false, 1);
    expect(alpha()).toEqual([255, 0, 255, 255]);
    // Painting colour 5 over pixel 2 hides the line there while it is shown.
    sketchImage(pic, new Map([[2, 5]]), false, 2);
    expect(alpha()).toEqual([255, 0, 0, 255]);
    sketchStore.setState({ under: false });
    sketchImage(pic, null, false, 3);
    expect(alpha()).toEqual([255, 255, 255, 255]);
    vi.unstubAllGlobals();
  });
});
