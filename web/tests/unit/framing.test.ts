import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import type { FrameRecord } from "../../src/app/types";
import {
  autoZoomStep,
  chooseExtent,
  endFrameDrag,
  frameModifiers,
  frameWheel,
  framing,
  moveFrameDrag,
  resetFraming,
  startFrameDrag,
  wantedExtent,
  type FrameHost,
} from "../../src/frame/framing";
import { docState, fakeBackend, settle } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

// A 320 x 200 screen box drawn at 2 CSS pixels a picture pixel from (0, 0).
const GEO = { ox: 0, oy: 0, sw: 2, sh: 2, W: 640, H: 400 };
const FRAME: FrameRecord = { screen: [320, 200], band: 0, place: [0, 0, 1, 1], fill: [0, 0, 1, 1], fit: [0.125, 0, 0.875, 1] };
const host: FrameHost = { rect: () => ({ left: 0, top: 0 }) as DOMRect, geo: () => GEO };

let fb: ReturnType<typeof fakeBackend>;

function open(frame: Record<string, unknown> = { mode: "fill" }): void {
  const pic = pictureOf(repeatRows("0".repeat(320), 200), { frame: FRAME, src_size: [400, 250], crop: [0, 0, 400, 250] });
  openDocument({ format: "hires", w: 320, h: 200, frame }, pic);
  mainStore.setState({ sourceSize: [400, 250] });
  fb = fakeBackend({ set_settings: (a) => docState(a.settings), state: () => docState(mainStore.getState().doc!.settings), render: () => ({ error: "no" }) });
  vi.stubGlobal("fetch", fb.fetch);
}

const place = () => mainStore.getState().doc!.settings.frame?.place ?? null;
const sent = () => fb.calls.filter((c) => c.cmd === "set_settings").map((c) => ({ label: c.args.label, merge: c.args.merge, settle: c.args.settle, frame: c.args.settings.frame }));

beforeEach(() => {
  resetMainStoreForTests();
  resetFraming();
  mainStore.setState({ view: "result" });
});
// Every test lets its calls finish before the fake back end goes, so the
// page's one queue is free for the next.
afterEach(async () => {
  await settle();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("frame drags with the Frame tool", () => {
  it("a click that doesn't travel 3 pixels changes and sends nothing", async () => {
    open();
    startFrameDrag(320, 200, host);
    moveFrameDrag(322, 201, false, false, host);
    endFrameDrag(false);
    await settle();
    expect(place()).toBeNull();
    expect(sent()).toEqual([]);
  });

  it("a corner dragged past the opposite one stops at one screen pixel", () => {
    open();
    startFrameDrag(640, 400, host); // the se corner
    expect(framing.drag!.handle).toBe("se");
    moveFrameDrag(-500, 100, false, false, host);
    const p = place()!;
    expect((p[2] - p[0]) * 320).toBeCloseTo(1);
    expect(p[0]).toBe(0);
  });

  it("Alt turns snapping off at once, and letting it go snaps again at the same point", () => {
    open({ mode: "fill", place: [0.2, 0.2, 0.6, 0.6] });
    startFrameDrag(256, 160, host); // inside: a move
    // 61 CSS pixels = 30.5 screen pixels: the middle comes 1.5 pixels short
    // of the screen's middle, within the 3-pixel snap tolerance.
    moveFrameDrag(317, 160, false, false, host);
    expect(place()![0] + place()![2]).toBeCloseTo(1);
    expect(framing.drag!.snapX).toBe(0.5);
    frameModifiers(false, true, host);
    expect((place()![0] - 0.2) * 320).toBeCloseTo(30.5);
    expect(framing.drag!.snapX).toBeNull();
    frameModifiers(false, false, host);
    expect(place()![0] + place()![2]).toBeCloseTo(1);
  });

  it("a drag that ends within half a screen pixel of fit leaves the framing in fit mode", async () => {
    const off = 0.3 / 320;
    open({ mode: "fill", place: [0.125 + off, 0, 0.875 + off, 1] });
    startFrameDrag(320, 200, host);
    moveFrameDrag(330, 200, false, true, host);
    moveFrameDrag(320, 200, false, true, host);
    endFrameDrag(false);
    const f = mainStore.getState().doc!.settings.frame!;
    expect(f.mode).toBe("fit");
    expect(f.place).toBeUndefined();
    expect([f.zoom, f.pan]).toEqual([1, [0.5, 0.5]]);
    await settle();
    const last = sent().at(-1)!;
    expect([last.label, last.settle, last.frame.mode, last.frame.place]).toEqual(["Move the source", true, "fit", undefined]);
  });

  it("Escape restores what there was before the press, no free placement included", async () => {
    open();
    startFrameDrag(320, 200, host);
    moveFrameDrag(400, 260, false, false, host);
    moveFrameDrag(420, 280, false, false, host);
    expect(place()).not.toBeNull();
    endFrameDrag(true);
    expect(place()).toBeNull();
    await settle();
    // The drag's edits fold into one waiting edit, which settles back to
    // the framing from before.
    const last = sent().at(-1)!;
    expect([last.label, last.settle, last.frame.place]).toEqual(["Move the source", true, undefined]);
  });

  it("a drag that comes back to where it began sends an empty settling edit", async () => {
    open({ mode: "fill", place: [0.1, 0.1, 0.5, 0.5] });
    startFrameDrag(150, 120, host);
    moveFrameDrag(210, 120, false, true, host);
    moveFrameDrag(150, 120, false, true, host);
    endFrameDrag(false);
    expect(place()).toEqual([0.1, 0.1, 0.5, 0.5]);
    await settle();
    expect(sent().at(-1)!.settle).toBe(true);
  });
});

describe("the source view", () => {
  it("moves the crop with the pointer: the placement goes the other way, scaled by the view", () => {
    open();
    mainStore.setState({ view: "source" });
    framing.view = { k: 2, offX: 0, offY: 0 };
    startFrameDrag(100, 100, host);
    expect(framing.drag!.handle).toBe("move");
    moveFrameDrag(180, 100, false, true, host); // 40 source pixels right
    const p = place()!;
    expect(p[0]).toBeCloseTo(-40 / 400);
    expect(p[2] - p[0]).toBeCloseTo(1);
  });

  it("keeps its extent while a drag runs, even when the crop leaves what it shows", () => {
    const current = { e: { x0: 0, y0: 0, x1: 400, y1: 250 }, key: "k" };
    const far = wantedExtent([400, 250], [-300, 0, 100, 250], 0, 320);
    expect(far.x0).toBe(-300);
    expect(chooseExtent(current, far, "k", 800, 600, true)).toBe(current.e);
    expect(chooseExtent(current, far, "k", 800, 600, false)).toBe(far);
    const near = wantedExtent([400, 250], [10, 10, 390, 240], 0, 320);
    expect(chooseExtent(current, near, "k", 800, 600, false)).toBe(current.e);
    expect(chooseExtent(current, near, "other", 800, 600, true)).toBe(near);
  });

  it("clamps the wanted extent to between -1 and 2 source sizes", () => {
    expect(wantedExtent([400, 250], [-2000, -900, 3000, 900], 0, 320)).toEqual({ x0: -400, y0: -250, x1: 800, y1: 500 });
  });
});

describe("wheel scaling", () => {
  it("scales about the pointer and merges steps less than 800 ms apart", async () => {
    open();
    let t = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => t);
    frameWheel(0, 0, -100, host);
    const f = 1.0015 ** 100;
    const p = place()!;
    expect(p[0]).toBeCloseTo(0);
    expect(p[2]).toBeCloseTo(f);
    t += 500;
    frameWheel(0, 0, -100, host);
    t += 900;
    frameWheel(0, 0, -100, host);
    await settle();
    expect(sent().map((s) => [s.label, s.merge])).toEqual([["Scale", false], ["Scale", false]]);
    expect(place()![2]).toBeCloseTo(f ** 3);
    vi.restoreAllMocks();
  });
});

describe("the Frame tool's automatic zoom", () => {
  it("zooms out when the handles leave the canvas, and comes back when they fit again", () => {
    open({ mode: "fill", place: [-0.5, 0, 1.5, 1] });
    mainStore.setState({ zoom: 2, pan: [0, 0], fit: false });
    const geo = { ox: 80, oy: 100, sw: 2, sh: 2, W: 640, H: 400 };
    const out = autoZoomStep(mainStore.getState(), geo, 800, 600, 1)!;
    expect(out.zoom).toBeLessThan(2);
    expect(out.fit).toBe(false);
    mainStore.setState(out);
    // The placement comes back inside: the view from before returns.
    mainStore.getState().updateSettings((s) => void (s.frame!.place = [0.1, 0.1, 0.9, 0.9]), "Free placement");
    const small = { ox: 80 + 320 * (1 - out.zoom / 2), oy: 100, sw: out.zoom, sh: out.zoom, W: 320 * out.zoom, H: 200 * out.zoom };
    const back = autoZoomStep(mainStore.getState(), small, 800, 600, 1)!;
    expect(back).toEqual({ zoom: 2, pan: [0, 0], fit: false });
  });
});

describe("the FLI band's tooltip", () => {
  it("names the band's hires pixels over the strip and nothing elsewhere", async () => {
    const { bandTooltip } = await import("../../src/frame/framing");
    const pic = pictureOf(repeatRows("0".repeat(148), 4), { px: [2, 1], frame: { screen: [160, 4], band: 12, place: null, fill: [0, 0, 1, 1], fit: [0, 0, 1, 1] } });
    const geo = { ox: 100, oy: 10, sw: 4, sh: 2, W: 592, H: 8 };
    expect(bandTooltip(pic, geo, 60, 12)).toMatch(/^The FLI bug: the screen's first 24 pixels across show no picture/);
    expect(bandTooltip(pic, geo, 40, 12)).toBeNull();
    expect(bandTooltip(pic, geo, 120, 12)).toBeNull();
  });
});
