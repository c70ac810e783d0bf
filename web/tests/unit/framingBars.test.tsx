import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { FrameOptions } from "../../src/frame/FrameOptions";
import { TextOptionsBar } from "../../src/text/TextOptions";
import { resetTextTool } from "../../src/text/textTool";
import { docState, fakeBackend, settle } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

let host: HTMLDivElement;
let fb: ReturnType<typeof fakeBackend>;

beforeEach(() => {
  resetMainStoreForTests();
  resetTextTool();
  host = document.createElement("div");
  document.body.appendChild(host);
  fb = fakeBackend({
    set_settings: (a) => docState(a.settings),
    render: () => ({ error: "no picture here" }),
    fonts: () => ({ fonts: [] }),
    text: () => ({ error: "no such font: x" }),
  });
  vi.stubGlobal("fetch", fb.fetch);
});
afterEach(async () => {
  act(() => render(null, host));
  host.remove();
  await settle();
  vi.unstubAllGlobals();
});

const buttons = () => [...host.querySelectorAll("button")].map((b) => b.textContent);

describe("the Frame tool's bar", () => {
  it("shows Scale without a free placement, and the badge with one", () => {
    openDocument({ format: "hires", w: 320, h: 200, frame: { mode: "fit", zoom: 1.25 } }, pictureOf(repeatRows("0".repeat(320), 200)));
    act(() => render(<FrameOptions />, host));
    expect(host.querySelector(".seg button.on")?.textContent).toBe("Fit inside");
    expect((host.querySelector("input[aria-label='Scale']") as HTMLInputElement).value).toBe("1.25");
    act(() => mainStore.getState().updateSettings((s) => void (s.frame!.place = [0.1, 0.2, 0.6, 0.7]), "Free placement"));
    expect(host.querySelector(".seg button.on")).toBeNull();
    expect(host.querySelector(".frame-badge")?.textContent).toBe("Free 160 × 100 px at 32, 40");
    expect(host.querySelector("input[aria-label='Scale']")).toBeNull();
  });

  it("goes back from a free placement to Fit inside in one step, zoom 1 and centred", async () => {
    openDocument({ format: "hires", w: 320, h: 200, frame: { mode: "fill", zoom: 2, pan: [0.2, 0.3], place: [0, 0, 0.5, 0.5] } }, pictureOf(repeatRows("0".repeat(320), 200)));
    act(() => render(<FrameOptions />, host));
    act(() => (host.querySelectorAll(".seg button")[1] as HTMLButtonElement).click());
    await settle();
    const calls = fb.calls.filter((c) => c.cmd === "set_settings");
    expect(calls.map((c) => c.args.label)).toEqual(["Framing: back to Fit inside"]);
    const f = calls[0].args.settings.frame;
    expect([f.mode, f.place, f.zoom, f.pan]).toEqual(["fit", undefined, 1, [0.5, 0.5]]);
  });

  it("Reset goes back to the framing's own shape, unrotated and unflipped", async () => {
    openDocument({ format: "hires", w: 320, h: 200, frame: { mode: "fill", zoom: 2, rotate: 30, flip_h: true, place: [0, 0, 0.5, 0.5] } }, pictureOf(repeatRows("0".repeat(320), 200)));
    act(() => render(<FrameOptions />, host));
    act(() => ([...host.querySelectorAll("button")].find((b) => b.textContent === "Reset") as HTMLButtonElement).click());
    await settle();
    const c = fb.calls.find((x) => x.cmd === "set_settings")!;
    expect(c.args.label).toBe("Reset frame");
    const f = c.args.settings.frame;
    expect([f.zoom, f.pan, f.place, f.rotate, f.flip_h, f.flip_v]).toEqual([1, [0.5, 0.5], undefined, 0, false, false]);
  });
});

describe("the Text tool's bar", () => {
  beforeEach(() => openDocument({ format: "hires", w: 32, h: 16 }, pictureOf(repeatRows("0".repeat(32), 16))));

  it("offers whole multiples for a built-in font and a stepper for another, without Edges for the built-in one", () => {
    toolsStore.getState().setOptions({ text: { ...toolsStore.getState().text, font: "builtin:3x5", text: "A\nB" } });
    act(() => render(<TextOptionsBar />, host));
    const seg = [...host.querySelectorAll(".seg button")].map((b) => [b.textContent, b.getAttribute("title")]);
    expect(seg).toEqual([["1×", "5 pixels high"], ["2×", "10 pixels high"], ["3×", "15 pixels high"], ["4×", "20 pixels high"]]);
    expect(host.querySelector(".seg button.on")?.textContent).toBe("2×");
    expect(host.textContent).toContain("2 lines");
    expect(host.querySelector("textarea")?.getAttribute("title")).toBe("The text (Enter: a new line; 2 lines)");
    expect(buttons().some((b) => b?.startsWith("Outline, shadow"))).toBe(true);
    act(() => toolsStore.getState().setOptions({ text: { ...toolsStore.getState().text, font: "/usr/share/fonts/x.ttf" } }));
    expect(host.querySelector(".seg")).toBeNull();
    expect(host.querySelector(".stepper")?.getAttribute("title")).toBe("The font size in pixels (hires pixels: a wide-pixel picture gets it half as wide)");
    expect(buttons().some((b) => b?.startsWith("Edges: hard"))).toBe(true);
    expect(host.querySelector(".font-name")?.textContent).toBe("x.ttf");
  });

  it("shows a failed request's sentence as a warning and keeps no coverage", async () => {
    vi.useFakeTimers();
    act(() => render(<TextOptionsBar />, host));
    vi.advanceTimersByTime(120);
    vi.useRealTimers();
    await settle();
    const { toastStore } = await import("../../src/app/toastStore");
    expect(toastStore.getState().t?.text).toBe("no such font: x");
    expect(fb.names()).toContain("text");
  });
});
