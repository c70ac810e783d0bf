import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { Modal } from "../../src/app/Modal";
import { NumberFieldEditor, setFieldHistoryKeys, showNumber, type FieldKey, type NumberFieldOptions } from "../../src/panels/numberField";
import { NumberField, SidePanel, blurAfterPointer, sliderChanged, sliderTyped } from "../../src/panels/controls";
import { stepperFix } from "../../src/fills/optionControls";
import { EdgesStylePopover, edgesButtonText } from "../../src/fills/EdgesStylePopover";
import { Popover } from "../../src/fills/Popover";
import { closeInnermostPopover, popoverOpen, pushPopover } from "../../src/fills/popoverStack";
import { SwatchPicker } from "../../src/fills/SwatchPicker";
import { placePopover } from "../../src/tools/popoverPlacement";
import { paletteName, paletteNames, parseVicePalette, rememberPaletteName } from "../../src/panels/vicePalette";
import { offsetLocks, placeWith } from "../../src/panels/FramePanel";
import { effectiveClock, formatBadges } from "../../src/panels/FormatPanel";
import type { FormatEntry } from "../../src/app/types";

let root: HTMLElement;
beforeEach(() => {
  resetMainStoreForTests();
  localStorage.clear();
  document.body.innerHTML = "";
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  vi.restoreAllMocks();
});

type Step = ["focus"] | ["type", string] | ["key", FieldKey, boolean?] | ["blur"] | ["outside", number];

// Runs a sequence of events on a field editor and lists what it sent.
function run(value: number, opts: NumberFieldOptions, steps: Step[]) {
  const ed = new NumberFieldEditor();
  ed.value = value;
  ed.options = opts;
  const sent: [number, boolean, boolean][] = [];
  ed.onChange = (v, m, s) => {
    sent.push([v, m, s]);
    ed.outside(v);
  };
  for (const st of steps) {
    if (st[0] === "focus") ed.focus();
    else if (st[0] === "type") ed.input(st[1]);
    else if (st[0] === "key") ed.key(st[1], !!st[2]);
    else if (st[0] === "blur") ed.blur();
    else ed.outside(st[1]);
  }
  return { sent, shown: ed.shown() };
}

describe("number field editing rules", () => {
  const cases: [string, number, NumberFieldOptions, Step[], [number, boolean, boolean][], string?][] = [
    ["live: typing 12 then 125 then Escape", 10, {}, [["focus"], ["type", "1"], ["type", "12"], ["type", "125"], ["key", "Escape"]], [[1, false, false], [12, true, false], [125, true, false], [10, true, true]], "10"],
    ["live: 12 then 12. sends once", 10, {}, [["focus"], ["type", "12"], ["type", "12."]], [[12, false, false]]],
    ["live: Escape with nothing sent sends nothing", 10, {}, [["focus"], ["type", "x"], ["key", "Escape"]], []],
    ["live: Shift+Up from 5 by 0.5 gives 10", 5, { step: 0.5, digits: 1 }, [["focus"], ["key", "Up", true]], [[10, false, false]]],
    ["live: Enter starts a new edit, the next number is not merged", 10, {}, [["focus"], ["type", "12"], ["key", "Enter"], ["type", "14"], ["key", "Escape"]], [[12, false, false], [14, false, false], [12, true, true]]],
    ["live: fix maps what is sent", 0, { fix: (v) => Math.min(50, v) }, [["focus"], ["type", "70"], ["type", "80"]], [[50, false, false]]],
    ["commit: 300 and Escape sends nothing, the old value shows", 20, { live: false }, [["focus"], ["type", "300"], ["key", "Escape"]], [], "20"],
    ["commit: 300 and leaving sends once", 20, { live: false }, [["focus"], ["type", "300"], ["blur"]], [[300, false, false]]],
    ["commit: the same number on Enter sends nothing", 20, { live: false }, [["focus"], ["type", "20"], ["key", "Enter"]], []],
    ["commit: text that is not a number sends nothing", 20, { live: false }, [["focus"], ["type", "wide"], ["blur"]], []],
    ["commit: Up steps from the typed number", 20, { live: false, step: 8 }, [["focus"], ["type", "40"], ["key", "Up"]], [[48, false, false]]],
    ["commit: Shift+Down steps ten from the value", 200, { live: false, step: 8 }, [["focus"], ["key", "Down", true]], [[120, false, false]]],
    ["commit: the fixed value is sent", 0, { live: false, fix: (v) => Math.min(96, Math.max(2, Math.round(v))) }, [["focus"], ["type", "400"], ["key", "Enter"]], [[96, false, false]]],
  ];
  it.each(cases)("%s", (_n, value, opts, steps, want, shown) => {
    const r = run(value, opts, steps);
    expect(r.sent).toEqual(want);
    if (shown !== undefined) expect(r.shown).toBe(shown);
  });

  it("shows values rounded to the field's decimals without trailing zeros", () => {
    expect([showNumber(2.5), showNumber(1.25, 1), showNumber(3, 2), showNumber(-0.0001, 2), showNumber(0.1 + 0.2, 2)]).toEqual(["3", "1.3", "3", "0", "0.3"]);
  });

  it("Ctrl+Z with nothing typed runs the page's Undo; with something to take back it acts as Escape", () => {
    const undo = vi.fn();
    const redo = vi.fn();
    setFieldHistoryKeys({ undo, redo });
    const sent: unknown[] = [];
    act(() => render(<NumberField value={10} label="n" onChange={(...a) => sent.push(a)} />, root));
    const input = root.querySelector("input")!;
    const key = (k: string, shift = false) =>
      act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: k, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true })));
    act(() => input.focus());
    key("z");
    expect(undo).toHaveBeenCalledTimes(1);
    act(() => input.focus());
    act(() => {
      input.value = "14";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    key("z");
    expect(undo).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([[14, false, false], [10, true, true]]);
    key("z", true);
    expect(redo).toHaveBeenCalledTimes(1);
  });
});

describe("slider, stepper and placement rules", () => {
  it("marks a slider changed only beyond a tiny share of its default", () => {
    expect([sliderChanged(1.01, 1), sliderChanged(1.000001, 1), sliderChanged(5, undefined)]).toEqual([true, false, false]);
  });
  it.each([
    ["an empty box", "  ", 0, 100, undefined, undefined, null],
    ["a number in the range", " 42 ", 0, 100, undefined, undefined, { value: 42 }],
    ["not a number", "abc", -1, 1, undefined, (v: number) => v.toFixed(2), { refused: '"abc" isn\'t a number: Brightness takes -1.00 to 1.00.' }],
    ["past the top", "9", -1, 1, undefined, (v: number) => v.toFixed(2), { refused: "9 is out of range: Brightness takes -1.00 to 1.00." }],
    ["the end shown, rounded", "1.00", 0.2, 1, undefined, (v: number) => v.toFixed(2), { value: 1 }],
    ["through parse, with its unit", "2×", -2, 4, Math.log2, (v: number) => (2 ** v).toFixed(2) + "×", { value: 1 }],
    ["through parse, out of range", "-1", -2, 4, Math.log2, (v: number) => (2 ** v).toFixed(2) + "×", { refused: "-1 is out of range: Brightness takes 0.25× to 16.00×." }],
    ["a unit before the number", "≤ 5", 1, 8, undefined, (v: number) => `≤ ${v}`, { value: 5 }],
  ])("reads a slider's typed value: %s", (_what, text, min, max, parse, format, want) => {
    expect(sliderTyped(text, min, max, parse, "Brightness", format)).toEqual(want);
  });
  it.each([
    [7 + 1, 0, 7, true, 0],
    [0 - 1, 0, 7, true, 7],
    [9, 0, 7, true, 1],
    [NaN, 0, 7, true, 0],
    [0, 1, 32, false, 1],
    [NaN, 1, 32, false, 1],
    [40, 1, 32, false, 32],
    [4.6, 1, 32, false, 5],
  ])("stepper fix of %s in %s..%s (cyclic %s) is %s", (v, min, max, cyclic, want) => {
    expect(stepperFix(v, min, max, cyclic)).toBe(want);
  });
  it("places pop-overs within the window and above a low button when there is more room there", () => {
    expect(placePopover({ left: 10, top: 10, bottom: 30 }, 1000, 100, 800, 600)).toEqual({ left: 8, width: 784, top: 34, maxHeight: 558 });
    expect(placePopover({ left: 700, top: 10, bottom: 30 }, 320, 100, 800, 600).left).toBe(472);
    expect(placePopover({ left: 10, top: 500, bottom: 520 }, 320, 400, 800, 600)).toEqual({ left: 10, width: 320, top: 96, maxHeight: 488 });
    expect(placePopover({ left: 10, top: 500, bottom: 520 }, 320, 50, 800, 600).top).toBe(524);
  });
});

describe("VICE palette files", () => {
  const lines = Array.from({ length: 16 }, (_, i) => `${(i * 16).toString(16)} 0A ff ${i}`);
  it("reads the first three words of each line, skipping comments and blank lines", () => {
    const r = parseVicePalette("a.vpl", "# VICE palette\r\n\r\n" + lines.join("\r\n") + "  # end\r\n");
    expect(r.ok && r.rgb[3]).toEqual([48, 10, 255]);
    expect(r.ok && r.rgb.length).toBe(16);
  });
  it.each([
    ["a PNG", "\uFFFDPNG\r\n", 'p.vpl isn\'t a VICE palette file (it isn\'t text: a .vpl has a line "RR GG BB" for each of the 16 colors).'],
    ["a control character", "00 00 00\u0001", 'p.vpl isn\'t a VICE palette file (it isn\'t text: a .vpl has a line "RR GG BB" for each of the 16 colors).'],
    ["seventeen colours", [...lines, "00 00 00"].join("\n"), "p.vpl has 17 colors; a C64 palette has 16."],
    ["two words", "00 11\n", 'p.vpl isn\'t a VICE palette file (a line reads "00 11").'],
    ["a number too large", "100 00 00 the rest of a long line here\n", 'p.vpl isn\'t a VICE palette file (a line reads "100 00 00 the rest of a long l").'],
    ["a word that isn't hexadecimal", "0x10 00 00\n", 'p.vpl isn\'t a VICE palette file (a line reads "0x10 00 00").'],
  ])("refuses %s", (_n, text, error) => {
    expect(parseVicePalette("p.vpl", text)).toEqual({ ok: false, error });
  });
  it("remembers one name a palette, at most the 30 newest", () => {
    const pal = (k: number) => Array.from({ length: 16 }, () => [k, k, k] as [number, number, number]);
    rememberPaletteName(pal(0), "zero.vpl");
    rememberPaletteName(pal(0), "zero.vpl");
    expect(Object.keys(paletteNames()).length).toBe(1);
    for (let k = 1; k <= 30; k++) rememberPaletteName(pal(k), `p${k}.vpl`);
    expect(Object.keys(paletteNames()).length).toBe(30);
    expect(paletteName(pal(0))).toBeNull();
    expect(paletteName(pal(30))).toBe("p30.vpl");
  });
});

describe("framing rules", () => {
  const koala = { format: "koala", w: 160, h: 200 };
  it.each([
    ["a source of the frame's shape", { mode: "fill" }, [320, 200], true, true],
    ["a panorama cropped to fill", { mode: "fill" }, [1000, 200], false, true],
    ["a panorama fitted inside", { mode: "fit" }, [1000, 200], true, false],
    ["a tall source cropped", { mode: "fill" }, [200, 1000], true, false],
    ["a scaled frame", { mode: "fill", zoom: 2 }, [320, 200], false, false],
    ["a turn that is no quarter", { mode: "fill", rotate: 10 }, [320, 200], false, false],
    ["a quarter turn of a tall source", { mode: "fill", rotate: 90 }, [200, 320], true, true],
  ])("%s", (_n, frame, src, lockX, lockY) => {
    const l = offsetLocks({ ...koala, frame } as any, [2, 1], src as [number, number]);
    expect([l.x !== null, l.y !== null]).toEqual([lockX, lockY]);
  });
  it("explains a locked offset", () => {
    const l = offsetLocks({ ...koala, frame: { mode: "fill" } } as any, [2, 1], [320, 200]);
    expect(l.x).toBe("Crop to fill takes in the source's whole width at Scale 1: nothing to move across (scale up to move it)");
    expect(l.y).toBe("Crop to fill takes in the source's whole height at Scale 1: nothing to move up or down (scale up to move it)");
  });
  it("places the free rectangle in the format's pixels, behind the FLI bug when X is negative", () => {
    const band = 24;
    const fw = 320 + band;
    expect(placeWith([0.5, 0, 0.75, 1], "X", -24, fw, 200, band)).toEqual([0, 0, 0.25, 1]);
    expect(placeWith([0, 0, 0.5, 0.5], "W", 0, fw, 200, band)[2]).toBeCloseTo(1 / fw, 12);
    expect(placeWith([0, 0, 0.5, 0.5], "Y", 100000, fw, 200, band)[1]).toBe(8);
  });
});

describe("format card", () => {
  const f = (x: Partial<FormatEntry>): FormatEntry => ({ id: "x", name: "X", summary: "", group: "standard", w: 1, h: 1, px: [1, 1], size: { kind: "fixed" }, cells: { kind: "none" }, raced: false, clocks: [], band: 0, ...x });
  it("badges wide pixels, blocks and the machines a format needs", () => {
    expect(formatBadges(f({ px: [2, 1] }), "64").map((b) => b.text)).toEqual(["wide pixels"]);
    expect(formatBadges(f({ px: [4, 4], raced: true }), "48").map((b) => b.text)).toEqual(["4 × 4 blocks", "Needs C64U / U64 Elite-II"]);
    expect(formatBadges(f({ px: [4, 4], raced: true }), "48")[1].title).toMatch(/^Shown by racing the beam at 48 MHz: /);
    expect(formatBadges(f({ group: "supercpu", px: [2, 1] }), "64").map((b) => b.text)).toEqual(["wide pixels", "Needs SuperCPU"]);
  });
  it("takes the clock choice when the format offers two, and a clock it offers", () => {
    expect(effectiveClock({ clock: "64", clock_choice: "48" }, f({ clocks: [64, 48] }))).toBe("48");
    expect(effectiveClock({ clock: "64", clock_choice: "48" }, f({ clocks: [64] }))).toBe("64");
    expect(effectiveClock({ clock: "64" }, f({ clocks: [48] }))).toBe("48");
    expect(effectiveClock({}, f({ clocks: [] }))).toBe("64");
  });
});

describe("folding panels", () => {
  it("keeps the fold in local storage, starts untouched panels as their default says", () => {
    act(() => render(<SidePanel title="Signal" defaultOpen={false}>x</SidePanel>, root));
    expect(root.querySelector(".panel")!.className).toBe("panel closed");
    act(() => (root.querySelector(".panel-toggle") as HTMLButtonElement).click());
    expect(root.querySelector(".panel")!.className).toBe("panel");
    expect(localStorage.getItem("zentaril.panel.Signal")).toBe("1");
    act(() => render(null, root));
    act(() => render(<SidePanel title="Format">x</SidePanel>, root));
    act(() => (root.querySelector(".head") as HTMLElement).click());
    act(() => render(null, root));
    act(() => render(<SidePanel title="Format">x</SidePanel>, root));
    expect(root.querySelector(".panel")!.className).toBe("panel closed");
    expect(root.querySelector(".panel-toggle")!.getAttribute("aria-expanded")).toBe("false");
  });
  it("folds without local storage; clicks in the extra part don't fold; forceOpen shows it open", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("no storage");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("no storage");
    });
    act(() => render(<SidePanel title="Frame" extra={<button class="x">Open…</button>}>x</SidePanel>, root));
    act(() => (root.querySelector(".x") as HTMLElement).click());
    expect(root.querySelector(".panel")!.className).toBe("panel");
    act(() => (root.querySelector(".panel-toggle") as HTMLElement).click());
    expect(root.querySelector(".panel")!.className).toBe("panel closed");
    act(() => render(<SidePanel title="Frame" forceOpen>x</SidePanel>, root));
    expect(root.querySelector(".panel")!.className).toBe("panel");
  });
});

describe("a panel once the back end stops", () => {
  // A panel whose later renders add a select and turn its button on.
  function Panel({ more }: { more: boolean }) {
    return (
      <SidePanel title="Frame" extra={<button class="x">Open…</button>}>
        <button class="b" disabled={!more}>Flip</button>
        <input type="range" aria-label="Rotate" />
        {more && <select aria-label="Fill" />}
      </SidePanel>
    );
  }
  const off = () => [...root.querySelectorAll(".x, .b, input, select")].map((el) => `${el.getAttribute("aria-label") ?? el.textContent}: ${el.matches(":disabled") ? "off" : "on"}`);

  it("turns off every control in it, those a later render adds or turns on as well, and still folds", async () => {
    act(() => render(<Panel more={false} />, root));
    expect(off()).toEqual(["Open…: on", "Flip: off", "Rotate: on"]);
    act(() => mainStore.setState({ backendGone: true }));
    expect(off()).toEqual(["Open…: off", "Flip: off", "Rotate: off"]);
    act(() => render(<Panel more={true} />, root));
    await new Promise((r) => setTimeout(r, 0));
    expect(off()).toEqual(["Open…: off", "Flip: off", "Rotate: off", "Fill: off"]);
    const toggle = root.querySelector(".panel-toggle") as HTMLButtonElement;
    expect(toggle.matches(":disabled")).toBe(false);
    act(() => toggle.click());
    expect(root.querySelector(".panel")!.className).toBe("panel closed");
  });
});

describe("pointer focus rule", () => {
  it("a check box changed with the pointer gives the focus up, changed by keyboard it keeps it; a select keeps it either way", () => {
    act(() => render(<div onChange={blurAfterPointer}><select><option>a</option><option>b</option></select><input type="checkbox" /></div>, root));
    for (const [el, afterPointer] of [[root.querySelector("select")!, true], [root.querySelector("input")!, false]] as const) {
      el.focus();
      window.dispatchEvent(new Event("keydown"));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      expect(document.activeElement).toBe(el);
      window.dispatchEvent(new Event("pointerdown"));
      el.dispatchEvent(new Event("change", { bubbles: true }));
      expect(document.activeElement === el).toBe(afterPointer);
    }
  });
});

describe("pop-overs and swatch pickers", () => {
  function escape() {
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
  }
  function nested(modal = false) {
    act(() =>
      render(
        <>
          <Popover label="Outer" class="outer" content={<Popover label="Inner" class="inner" content={<span class="deep">in</span>} />} />
          {modal && <Modal label="q" onClose={() => undefined}>q</Modal>}
        </>,
        root,
      ),
    );
  }
  it("Escape closes the innermost first; a press inside the inner one keeps the outer open", () => {
    nested();
    act(() => (root.querySelector(".pop-btn.outer") as HTMLElement).click());
    act(() => (root.querySelector(".pop-btn.inner") as HTMLElement).click());
    expect(root.querySelectorAll(".popover").length).toBe(2);
    act(() => void root.querySelector(".deep")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(root.querySelectorAll(".popover").length).toBe(2);
    escape();
    expect(root.querySelectorAll(".popover").length).toBe(1);
    expect(document.activeElement).toBe(root.querySelector(".pop-btn.inner"));
    escape();
    expect(root.querySelectorAll(".popover").length).toBe(0);
    expect(document.activeElement).toBe(root.querySelector(".pop-btn.outer"));
    // The page's own key handler leaves Escape to the pop-overs while one is open.
    expect(popoverOpen()).toBe(false);
  });
  it("a second Escape before the inner panel has left the page closes the outer one", () => {
    const closed: string[] = [];
    const outer = document.createElement("button");
    const inner = document.createElement("button");
    document.body.append(outer, inner);
    const takeOuter = pushPopover({ close: () => closed.push("outer"), button: outer });
    pushPopover({ close: () => closed.push("inner"), button: inner });
    expect(popoverOpen()).toBe(true);
    expect(closeInnermostPopover()).toBe(true);
    expect([closed, document.activeElement]).toEqual([["inner"], inner]);
    expect(closeInnermostPopover()).toBe(true);
    expect([closed, document.activeElement]).toEqual([["inner", "outer"], outer]);
    expect(closeInnermostPopover()).toBe(false);
    // A pop-over that closes otherwise is taken off; taking it twice is harmless.
    pushPopover({ close: () => closed.push("again"), button: outer })();
    takeOuter();
    expect(popoverOpen()).toBe(false);
  });
  it("a press outside closes; Escape with a modal question open doesn't", () => {
    nested(true);
    act(() => (root.querySelector(".pop-btn.outer") as HTMLElement).click());
    escape();
    expect(root.querySelectorAll(".popover").length).toBe(1);
    act(() => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(root.querySelectorAll(".popover").length).toBe(0);
  });
  it("the swatch picker with a none text and no value shows the hatch and that text, and picks", () => {
    mainStore.setState({ init: { version: "t", formats: [], palettes: [{ id: "p", name: "P", rgb: Array.from({ length: 16 }, (_, i) => [i, i, i]) as any }], color_names: Array.from({ length: 16 }, (_, i) => `c${i}`) } });
    const picked: (number | null)[] = [];
    act(() => render(<SwatchPicker value={null} none="Automatic" onChange={(c) => picked.push(c)} off={(c) => (c === 3 ? "taken" : null)} heading="Pick" />, root));
    expect((root.querySelector(".sw-chip") as HTMLElement).style.background).toContain("repeating-linear-gradient");
    expect(root.querySelector(".sw-name")!.textContent).toBe("Automatic");
    act(() => (root.querySelector(".pop-btn") as HTMLElement).click());
    const sw = root.querySelectorAll<HTMLButtonElement>(".swatches16 .swatch");
    expect(sw.length).toBe(16);
    expect([sw[3].disabled, sw[3].title, sw[4].title]).toEqual([true, "3 c3: taken", "4 c4"]);
    expect((root.querySelector(".popover button.btn") as HTMLButtonElement).disabled).toBe(true);
    act(() => sw[4].click());
    expect(picked).toEqual([4]);
    expect(root.querySelectorAll(".popover").length).toBe(0);
  });
});

describe("edges, outline and shadow", () => {
  it.each([
    ["hard", false, false, false, "Edges: hard"],
    ["dither", true, true, false, "Edges: dithered, outline, shadow"],
    ["blend", false, true, true, "shadow"],
    ["blend", false, false, true, "Outline, shadow"],
  ] as const)("%s outline %s shadow %s hard only %s reads %s", (edges, outline, shadow, hardOnly, want) => {
    expect(edgesButtonText(edges, outline, shadow, hardOnly)).toBe(want);
  });
  it("reports each change by itself, and offers no edge choice when only hard edges go", () => {
    const got: unknown[] = [];
    act(() => render(<EdgesStylePopover edges="hard" outline={false} shadow={false} onChange={(c) => got.push(c)} />, root));
    act(() => (root.querySelector(".pop-btn") as HTMLElement).click());
    const sel = root.querySelector<HTMLSelectElement>('select[aria-label="Edges"]')!;
    act(() => {
      sel.value = "blend";
      sel.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const box = root.querySelectorAll<HTMLInputElement>('.popover input[type="checkbox"]');
    act(() => {
      box[1].checked = true;
      box[1].dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(got).toEqual([{ edges: "blend" }, { shadow: true }]);
    act(() => render(<EdgesStylePopover hardOnly edges="hard" outline={false} shadow={false} onChange={() => undefined} />, root));
    expect(root.querySelector('select[aria-label="Edges"]')).toBeNull();
  });
});
