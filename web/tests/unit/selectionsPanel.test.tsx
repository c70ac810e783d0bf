// The Selections panel: when it shows, its Save…, the rows' tooltips, and the
// operations its buttons run.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { askStore, answerQuestion } from "../../src/app/askStore";
import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { SelectionsPanel } from "../../src/panels/SelectionsPanel";
import { SideColumn } from "../../src/panels/SideColumn";
import { docState, fakeBackend, Raw, settle } from "./fakeBackend";
import { openDocument, pictureOf, repeatRows } from "./paintFixture";

const settings = { format: "hires16", w: 8, h: 6 };
let root: HTMLElement;

function setup(selections: unknown[] = [], pic = pictureOf(repeatRows("........", 6))) {
  resetMainStoreForTests();
  localStorage.clear();
  openDocument(settings, pic);
  mainStore.setState({ doc: { ...mainStore.getState().doc!, selections } });
  toolsStore.setState({ tool: "pencil", sel: { mask: null, float: null } });
}

const sel = (name: string, w = 8, h = 6, px: [number, number] = [1, 1]) => ({ name, w, h, px });
const mount = (node: preact.VNode) => act(() => render(node, root));
const panels = () => [...root.querySelectorAll<HTMLElement>("section.panel")].map((p) => p.dataset.panel);
const saveButton = () => root.querySelector<HTMLButtonElement>('[data-panel="Selections"] .extra button')!;
const rowButtons = (i = 0) => [...root.querySelectorAll<HTMLElement>(".sel-list .preset")[i].querySelectorAll<HTMLButtonElement>("button")];
const maskOf = (...on: number[]) => {
  const m = new Uint8Array(48);
  for (const i of on) m[i] = 1;
  return m;
};
const selectedPixels = () => {
  const m = toolsStore.getState().sel.mask;
  return m ? [...m.keys()].filter((i) => m[i]) : [];
};

beforeEach(() => {
  root = document.createElement("div");
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

describe("the Selections panel", () => {
  it("is absent with the Pencil and nothing saved; the marquee shows it after Paint palette, with Save… disabled until something is selected", () => {
    setup();
    mount(<SideColumn />);
    expect(panels()).not.toContain("Selections");
    act(() => toolsStore.getState().setTool("marquee"));
    const order = panels();
    expect(order.slice(order.indexOf("Paint palette"))).toEqual(["Paint palette", "Selections", "History"]);
    expect([saveButton().textContent, saveButton().disabled, saveButton().title]).toEqual(["Save…", true, "Select something first"]);
    expect(root.querySelector('[data-panel="Selections"] .hint')!.textContent).toBe(
      "Keep a selection by name to load it again later, saved with the project: Save….",
    );
    act(() => toolsStore.getState().setSel({ mask: maskOf(5) }));
    expect([saveButton().disabled, saveButton().title]).toEqual([false, "Keep the selection by name, saved with the project, to load it again later"]);
  });

  it("shows with any tool once selections are saved, and not without a rendered picture", () => {
    setup([sel("Sky")]);
    mount(<SelectionsPanel />);
    expect(root.querySelector(".presets.sel-list")).not.toBeNull();
    expect(root.querySelector(".hint")).toBeNull();
    act(() => mainStore.setState({ pic: null }));
    expect(root.querySelector("section")).toBeNull();
  });

  it("names, in the document's order, the ones saved at another size or pixel shape in the tooltip", () => {
    const multicolor = pictureOf(repeatRows(".".repeat(160), 200), { px: [2, 1] });
    setup([sel("Hires", 320, 200), sel("Here", 160, 200, [2, 1]), sel("Square", 160, 200, [1, 1])], multicolor);
    mount(<SelectionsPanel />);
    const names = [...root.querySelectorAll<HTMLButtonElement>(".preset .name")];
    expect(names.map((b) => [b.textContent, b.title])).toEqual([
      ["Hires", "Hires (saved at 320 × 200 in another format: loads at the same spot of the screen)"],
      ["Here", "Here"],
      ["Square", "Square (saved at 160 × 200 in another format: loads at the same spot of the screen)"],
    ]);
  });

  it.each([
    [false, false, [3, 4]],
    [true, false, [0, 3, 4]],
    [false, true, [0]],
    [true, true, [3]],
  ])("a click on the name with Shift %s and Alt %s combines the loaded mask into %j", async (shiftKey, altKey, want) => {
    setup([sel("Sky")]);
    const fb = fakeBackend({ load_selection: () => new Raw({ w: 8, h: 6 }, maskOf(3, 4)) });
    vi.stubGlobal("fetch", fb.fetch);
    toolsStore.getState().setSel({ mask: maskOf(0, 3) });
    mount(<SelectionsPanel />);
    act(() => void rowButtons()[0].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey, altKey })));
    await settle();
    expect(fb.calls.map((c) => [c.cmd, c.args])).toEqual([["load_selection", { name: "Sky", w: 8, h: 6, px: [1, 1] }]]);
    expect(selectedPixels()).toEqual(want);
  });

  it("updates, renames and deletes through the named-selection operations, and follows the returned list", async () => {
    setup([sel("Sky"), sel("Sea")]);
    let list = [sel("Sky"), sel("Sea")];
    const fb = fakeBackend({
      save_selection: () => docState(settings, { selections: list }),
      rename_selection: (a) => {
        list = list.map((s) => (s.name === a.name ? { ...s, name: a.to } : s));
        return docState(settings, { selections: list });
      },
      delete_selection: (a) => {
        list = list.filter((s) => s.name !== a.name);
        return docState(settings, { selections: list });
      },
      render: () => ({ error: "no render here" }),
    });
    vi.stubGlobal("fetch", fb.fetch);
    mount(<SelectionsPanel />);
    const [, update, rename, remove] = rowButtons(1);
    expect([update, rename, remove].map((b) => [b.textContent, b.title, b.getAttribute("aria-label")])).toEqual([
      ["⤓", "Update Sea: select something first", "Update Sea"],
      ["✎", "Rename Sea…", "Rename Sea"],
      ["×", "Delete Sea", "Delete Sea"],
    ]);
    expect(update.disabled).toBe(true);

    act(() => toolsStore.getState().setSel({ mask: maskOf(7) }));
    expect([update.disabled, update.title]).toEqual([false, "Update: keep the current selection as Sea"]);
    act(() => update.click());
    await settle();
    const saved = fb.calls.find((c) => c.cmd === "save_selection")!;
    expect([saved.args, [...saved.body.keys()].filter((i) => saved.body[i])]).toEqual([{ name: "Sea", w: 8, h: 6, px: [1, 1] }, [7]]);
    expect(mainStore.getState().message?.text).toBe("Updated the selection Sea.");

    act(() => rename.click());
    expect([askStore.getState().ask?.title, askStore.getState().ask?.input?.value]).toEqual(["Rename selection", "Sea"]);
    act(() => answerQuestion(true, "Ocean"));
    await settle();
    expect(fb.calls.find((c) => c.cmd === "rename_selection")!.args).toEqual({ name: "Sea", to: "Ocean" });
    expect([...root.querySelectorAll(".preset .name")].map((b) => b.textContent)).toEqual(["Sky", "Ocean"]);

    act(() => rowButtons(0)[3].click());
    await settle();
    expect(fb.calls.find((c) => c.cmd === "delete_selection")!.args).toEqual({ name: "Sky" });
    expect([...root.querySelectorAll(".preset .name")].map((b) => b.textContent)).toEqual(["Ocean"]);
  });
});
