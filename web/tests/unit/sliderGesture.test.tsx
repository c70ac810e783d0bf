import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { Slider } from "../../src/panels/controls";
import { KEY_RUN_MS, SliderGesture } from "../../src/panels/sliderGesture";

type Event = ["press"] | ["key"] | ["move", number] | ["release"] | ["end"];

// Runs the events on one gesture and lists the flag of every change sent
// (movements and releases).
function flags(events: Event[]): boolean[] {
  const g = new SliderGesture();
  const out: boolean[] = [];
  for (const e of events) {
    if (e[0] === "press") g.press();
    else if (e[0] === "key") g.key();
    else if (e[0] === "move") out.push(g.movement(e[1]));
    else if (e[0] === "release") out.push(g.release());
    else g.end();
  }
  return out;
}

describe("slider gestures and undo steps", () => {
  it("begins a step with the first change of each drag, each run of keys and after any other change", () => {
    const cases: { what: string; events: Event[]; flags: boolean[] }[] = [
      { what: "one drag", events: [["press"], ["move", 0], ["move", 10], ["move", 20], ["release"]], flags: [false, true, true, true] },
      { what: "two drags, a moment apart", events: [["press"], ["move", 0], ["move", 10], ["release"], ["press"], ["move", 20], ["release"]], flags: [false, true, true, false, true] },
      { what: "a drag soon after a run of keys", events: [["key"], ["move", 0], ["release"], ["press"], ["move", 50], ["release"]], flags: [false, true, false, true] },
      { what: "keys within the pause", events: [["key"], ["move", 0], ["release"], ["key"], ["move", KEY_RUN_MS - 1], ["release"], ["key"], ["move", 2 * KEY_RUN_MS - 2], ["release"]], flags: [false, true, true, true, true, true] },
      { what: "a key after the pause", events: [["key"], ["move", 0], ["release"], ["key"], ["move", KEY_RUN_MS], ["release"]], flags: [false, true, false, true] },
      { what: "a key after a drag", events: [["press"], ["move", 0], ["release"], ["key"], ["move", 10], ["release"]], flags: [false, true, false, true] },
      { what: "a key after the focus went", events: [["key"], ["move", 0], ["end"], ["key"], ["move", 10]], flags: [false, false] },
      // A press that moved nothing sends no release; the keys after it are keys.
      { what: "keys after a press that moved nothing", events: [["press"], ["key"], ["move", 0], ["key"], ["move", 10]], flags: [false, true] },
      { what: "a release with nothing moved", events: [["press"], ["release"]], flags: [false] },
    ];
    for (const c of cases) expect(flags(c.events), c.what).toEqual(c.flags);
  });

  it("the slider sends the flags from the range's own events", () => {
    vi.spyOn(performance, "now").mockReturnValue(5000);
    const root = document.createElement("div");
    document.body.appendChild(root);
    const sent: [number, boolean][] = [];
    act(() => render(<Slider label="Brightness" value={0} min={-1} max={1} def={0} onChange={(v, live) => sent.push([v, live])} />, root));
    const range = root.querySelector<HTMLInputElement>('input[type="range"]')!;
    const move = (v: number) => {
      range.value = String(v);
      range.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const release = () => range.dispatchEvent(new Event("change", { bubbles: true }));
    act(() => {
      range.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      move(0.1);
      move(0.3);
      release();
      range.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      move(0.6);
      release();
    });
    expect(sent).toEqual([[0.1, false], [0.3, true], [0.3, true], [0.6, false], [0.6, true]]);
    sent.length = 0;
    // A double-click on the label resets as a step of its own.
    act(() => void root.querySelector(".lbl")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(sent).toEqual([[0, false]]);
    act(() => render(null, root));
  });
});

afterEach(() => vi.restoreAllMocks());
beforeEach(() => {
  document.body.innerHTML = "";
});
