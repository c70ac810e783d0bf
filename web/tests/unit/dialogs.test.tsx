import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { askChoice, askConfirm, askSaveChanges, askStore, askText, setProjectSaver } from "../../src/app/askStore";
import { QuestionDialog } from "../../src/app/QuestionDialog";
import { Modal, topmostDialog, trapTab } from "../../src/app/Modal";
import { mainStore, registerPendingWork, resetMainStoreForTests } from "../../src/app/mainStore";
import { currentToast, dismissToast, runToastAction, showToast } from "../../src/app/toastStore";
import { AppRoot } from "../../src/app/AppRoot";
import { docState, fakeBackend, settle } from "./fakeBackend";

// The trees a test mounted, taken down after it with whatever question it
// left open, so that no test answers another's.
const mounted: HTMLElement[] = [];

// jsdom lays nothing out; give every element a box so focus rules apply.
beforeEach(() => {
  resetMainStoreForTests();
  askStore.setState({ ask: null });
  Element.prototype.getClientRects = function () {
    return [{ width: 1, height: 1 }] as unknown as DOMRectList;
  };
  document.body.innerHTML = "";
});
afterEach(() => {
  for (const root of mounted.splice(0)) act(() => render(null, root));
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function mount(node: preact.ComponentChild) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  act(() => render(node, root));
  mounted.push(root);
  return root;
}

function key(k: string, shift = false) {
  const e = new KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? window).dispatchEvent(e);
  return e;
}

describe("questions", () => {
  it("a text question with only blanks keeps OK disabled and Enter does nothing; real text answers trimmed", async () => {
    mount(<QuestionDialog />);
    let answer: string | null | undefined;
    act(() => void askText({ title: "Name", text: "A name", ok: "Save", value: "", label: "Name" }).then((a) => (answer = a)));
    const input = document.querySelector<HTMLInputElement>(".modal input")!;
    expect(document.activeElement).toBe(input);
    const ok = document.querySelector<HTMLButtonElement>('[data-answer="ok"]')!;
    act(() => {
      input.value = "   ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(ok.disabled).toBe(true);
    act(() => void key("Enter"));
    await settle();
    expect(answer).toBeUndefined();
    expect(askStore.getState().ask).not.toBeNull();
    act(() => {
      input.value = "  sky  ";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => void key("Enter"));
    await settle();
    expect(answer).toBe("sky");
    expect(document.querySelector(".modal")).toBeNull();
  });

  it("in the three-way question Enter follows the focused button and Escape cancels", async () => {
    mount(<QuestionDialog />);
    const q = { title: "Save changes first?", text: "t", ok: "Don't save", alt: "Save…", danger: true };
    let a: unknown;
    act(() => void askChoice(q).then((x) => (a = x)));
    expect((document.activeElement as HTMLElement).dataset.answer).toBe("alt");
    act(() => void key("Enter"));
    await settle();
    expect(a).toBe("alt");
    act(() => void askChoice(q).then((x) => (a = x)));
    act(() => document.querySelector<HTMLElement>('[data-answer="ok"]')!.focus());
    act(() => void key("Enter"));
    await settle();
    expect(a).toBe(true);
    act(() => void askChoice(q).then((x) => (a = x)));
    act(() => void key("Escape"));
    await settle();
    expect(a).toBe(false);
  });

  it("a confirm question focuses OK first and a backdrop press answers no", async () => {
    mount(<QuestionDialog />);
    let a: boolean | undefined;
    act(() => void askConfirm({ title: "Sure?", text: "", ok: "Yes" }).then((x) => (a = x)));
    expect((document.activeElement as HTMLElement).dataset.answer).toBe("ok");
    act(() => void document.querySelector(".modal-back")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    await settle();
    expect(a).toBe(false);
  });

  it("a clean document with pending work still asks whether to save", async () => {
    mount(<QuestionDialog />);
    expect(await askSaveChanges("A new picture", false)).toBe(true);
    const stop = registerPendingWork({ has: () => true, place: () => undefined });
    let go: boolean | undefined;
    act(() => void askSaveChanges("A new picture", false).then((x) => (go = x)));
    expect(document.querySelector(".modal h3")!.textContent).toBe("Save changes first?");
    expect(document.querySelector(".question-text")!.textContent).toBe(
      "A new picture replaces the current picture. Its unsaved changes (settings and hand edits) will be lost unless you save them.",
    );
    // A browser can't choose where a new project goes: no save is offered.
    expect(document.querySelector('[data-answer="alt"]')).toBeNull();
    act(() => document.querySelector<HTMLButtonElement>('[data-answer="ok"]')!.click());
    await settle();
    expect(go).toBe(true);
    stop();
  });

  it("saving from the question goes on only when the document is clean afterwards", async () => {
    mount(<QuestionDialog />);
    mainStore.setState({ doc: docState({}, { dirty: true, path: "/p.zentaril" }) as any });
    setProjectSaver(async () => false);
    let go: boolean | undefined;
    act(() => void askSaveChanges("Closing Zentaril", true, true).then((x) => (go = x)));
    expect(document.querySelector('[data-answer="alt"]')!.textContent).toBe("Save");
    act(() => document.querySelector<HTMLButtonElement>('[data-answer="alt"]')!.click());
    await settle();
    expect(go).toBe(false);
  });

  // "Replace the preset?" once let an Escape pressed as it showed through
  // to the form behind it, which closed, leaving the question open.
  it("an Escape pressed as the question shows, before it is painted, answers it", async () => {
    mount(<QuestionDialog />);
    let answer: boolean | string | null | undefined;
    void askConfirm({ title: "Replace?", text: "Replace it?", ok: "Replace" }).then((a) => (answer = a));
    // The question's render, not the effects that wait for the paint.
    for (let i = 0; i < 5 && !document.querySelector(".modal.question"); ++i) await Promise.resolve();
    expect(document.querySelector(".modal.question")).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
    expect(answer).toBe(false);
  });
});

describe("modal frame", () => {
  it("Escape closes only the upper of two dialogs, Tab cycles inside it, and focus goes back", async () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const closed: string[] = [];
    let showUpper = true;
    const root = document.createElement("div");
    document.body.appendChild(root);
    const draw = () =>
      render(
        <>
          <Modal label="lower" onClose={() => closed.push("lower")}>
            <button id="l1">l1</button>
          </Modal>
          {showUpper && (
            <Modal label="upper" onClose={() => closed.push("upper")}>
              <button id="u1">u1</button>
              <button id="u2">u2</button>
            </Modal>
          )}
        </>,
        root,
      );
    act(draw);
    expect(topmostDialog()!.getAttribute("aria-label")).toBe("upper");
    expect(document.activeElement!.id).toBe("u1");
    act(() => document.getElementById("u2")!.focus());
    const tab = new KeyboardEvent("keydown", { key: "Tab", cancelable: true });
    expect(trapTab(tab)).toBe(true);
    expect(document.activeElement!.id).toBe("u1");
    act(() => void key("Escape"));
    expect(closed).toEqual(["upper"]);
    showUpper = false;
    act(draw);
    act(() => render(null, root));
    expect(document.activeElement).toBe(opener);
  });

  // A key pressed as the dialog shows, before the browser has painted it,
  // is the dialog's: the Escape of "Replace the preset?" once closed the
  // form behind it instead and left the question open.
  it("takes an Escape pressed the moment it is in the document", () => {
    const closed: string[] = [];
    const root = document.createElement("div");
    document.body.appendChild(root);
    mounted.push(root);
    render(
      <Modal label="quick" onClose={() => closed.push("quick")}>
        <button>ok</button>
      </Modal>,
      root,
    );
    expect(document.querySelector(".modal-back")).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(closed).toEqual(["quick"]);
  });
});

describe("modal focus with a dialog left under it", () => {
  it("gives the focus back only to an element inside the dialog that remains", () => {
    const root = document.createElement("div");
    document.body.appendChild(root);
    const outside = document.createElement("button");
    document.body.appendChild(outside);
    let upper = false;
    const draw = () =>
      render(
        <>
          <Modal label="lower" onClose={() => undefined}>
            <button id="lb">l</button>
          </Modal>
          {upper && (
            <Modal label="upper" onClose={() => undefined}>
              <button id="ub">u</button>
            </Modal>
          )}
        </>,
        root,
      );
    outside.focus();
    act(draw);
    expect(document.activeElement!.id).toBe("lb");
    upper = true;
    act(draw);
    expect(document.activeElement!.id).toBe("ub");
    upper = false;
    act(draw);
    // The upper one was opened from the lower one's button: it gets the focus back.
    expect(document.activeElement!.id).toBe("lb");
    act(() => render(null, root));
  });
});

describe("toasts", () => {
  it("one at a time; plain ones go after 5 s, with actions after 9 s, and an action does not run the question's answer", () => {
    vi.useFakeTimers();
    const first = showToast("one");
    const second = showToast("two", { actions: [{ label: "Undo", run: () => undefined }] });
    expect(currentToast()).toBe(second);
    expect(second.id).toBe(first.id + 1);
    vi.advanceTimersByTime(8000);
    expect(currentToast()).toBe(second);
    vi.advanceTimersByTime(1000);
    expect(currentToast()).toBeNull();
    const asked: string[] = [];
    const q = showToast("clash", { ask: () => asked.push("keep"), actions: [{ label: "Recolor cells", run: () => asked.push("recolor") }] });
    vi.advanceTimersByTime(60000);
    expect(currentToast()).toBe(q);
    runToastAction(q.actions[0]);
    expect(asked).toEqual(["recolor"]);
    showToast("again", { ask: () => asked.push("keep") });
    dismissToast();
    expect(asked).toEqual(["recolor", "keep"]);
  });
  it("a settings change removes a plain toast but not a question", () => {
    mainStore.setState({ doc: docState({ w: 1 }) as any });
    showToast("plain");
    mainStore.setState({ doc: docState({ w: 2 }) as any });
    expect(currentToast()).toBeNull();
    showToast("question", { ask: () => undefined });
    mainStore.setState({ doc: docState({ w: 3 }) as any });
    expect(currentToast()?.text).toBe("question");
  });
});

describe("application root", () => {
  it("shows the start-failure card with the back end's message when init is not built yet", async () => {
    globalThis.ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    } as any;
    const fb = fakeBackend({});
    vi.stubGlobal("fetch", fb.fetch);
    mount(<AppRoot />);
    await act(async () => {
      await settle();
    });
    const card = document.querySelector(".empty-state .empty-card")!;
    expect(card.querySelector("h2")!.textContent).toBe("Zentaril couldn't start");
    expect(card.querySelector(".failure")!.textContent).toBe("the init command is not built yet");
    expect(card.textContent).toContain("zentaril-server");
    expect(document.querySelector(".app")).toBeNull();
    expect(fb.names()).toEqual(["init"]);
  });

  it("autosaves every 30 s while the document is dirty, never while it is clean", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    globalThis.ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    } as any;
    HTMLCanvasElement.prototype.getContext = (() => null) as any;
    const fb = fakeBackend({
      init: () => ({ version: "0.1.0", formats: [], palettes: [], color_names: [] }),
      state: () => docState({ format: "koala" }),
      render: () => Promise.reject(new Error("no picture here")),
      autosave: () => ({ saved: true }),
    });
    vi.stubGlobal("fetch", fb.fetch);
    mount(<AppRoot />);
    await act(async () => {
      await settle();
    });
    expect(document.querySelector(".app")).not.toBeNull();
    vi.advanceTimersByTime(30000);
    await settle();
    expect(fb.names()).not.toContain("autosave");
    mainStore.setState({ doc: docState({ format: "koala" }, { dirty: true }) as any });
    vi.advanceTimersByTime(29999);
    await settle();
    expect(fb.names()).not.toContain("autosave");
    vi.advanceTimersByTime(1);
    await settle();
    vi.advanceTimersByTime(30000);
    await settle();
    expect(fb.names().filter((n) => n === "autosave").length).toBe(2);
  });

  it("an autosave that keeps failing is told once, and again only after it worked in between", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    globalThis.ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    } as any;
    HTMLCanvasElement.prototype.getContext = (() => null) as any;
    const refused = "The unsaved work can't be kept: the folder /tmp/shared lies in /tmp, which every user may write to.";
    let answer: () => unknown = () => {
      throw new Error(refused);
    };
    const fb = fakeBackend({
      init: () => ({ version: "0.1.0", formats: [], palettes: [], color_names: [] }),
      state: () => docState({ format: "koala" }, { dirty: true }),
      render: () => Promise.reject(new Error("no picture here")),
      autosave: () => answer(),
    });
    vi.stubGlobal("fetch", fb.fetch);
    mount(<AppRoot />);
    await act(async () => {
      await settle();
    });
    mainStore.setState({ doc: docState({ format: "koala" }, { dirty: true }) as any });
    const told: string[] = [];
    const tick = async () => {
      act(() => void vi.advanceTimersByTime(30000));
      await settle();
      const t = currentToast();
      if (t) {
        told.push(t.text);
        act(() => dismissToast());
      }
    };
    for (let i = 0; i < 4; i++) await tick();
    expect(fb.names().filter((n) => n === "autosave").length).toBe(4);
    expect(told).toEqual([refused]);
    answer = () => ({ saved: true });
    await tick();
    answer = () => {
      throw new Error(refused);
    };
    await tick();
    await tick();
    expect(told).toEqual([refused, refused]);
  });
});

describe("questions that can lose work", () => {
  // Each question's first focus, and what Enter answers there and with the
  // focus on none of its buttons (the question box itself, as after a click
  // on its text): a dangerous OK is never what a key pressed without
  // reading gives.
  it("focus first, and answer Enter, with the button that keeps the work", async () => {
    mount(<QuestionDialog />);
    const cases = [
      { what: "save question, no save on this road", q: { title: "Save changes first?", text: "t", ok: "Don't save", danger: true }, first: "cancel", enter: false },
      { what: "save question with a save", q: { title: "Save changes first?", text: "t", ok: "Don't save", alt: "Save", danger: true }, first: "alt", enter: "alt" },
      { what: "recovery offer", q: { title: "Restore unsaved work?", text: "t", ok: "Discard it", alt: "Restore", danger: true }, first: "alt", enter: "alt" },
      { what: "delete a preset", q: { title: "Delete the preset?", text: "t", ok: "Delete", danger: true }, first: "cancel", enter: false },
      { what: "a harmless confirm", q: { title: "Sure?", text: "t", ok: "Yes" }, first: "ok", enter: true },
    ];
    for (const c of cases) {
      for (const where of ["first", "box"]) {
        let a: unknown;
        act(() => void askChoice(c.q).then((x) => (a = x)));
        expect((document.activeElement as HTMLElement).dataset.answer, c.what).toBe(c.first);
        if (where === "box") act(() => document.querySelector<HTMLElement>(".modal")!.focus());
        act(() => void key("Enter"));
        await settle();
        expect(a, `${c.what}, Enter on the ${where}`).toBe(c.enter);
      }
    }
  });

  it("in a browser without a project file, Enter in the save question keeps the picture", async () => {
    mount(<QuestionDialog />);
    mainStore.setState({ doc: docState({}, { dirty: true, path: null }) as any });
    for (const what of ["Opening a picture", "Opening a project", "A new picture"]) {
      let go: boolean | undefined;
      act(() => void askSaveChanges(what, true).then((x) => (go = x)));
      expect(document.activeElement!.textContent, what).toBe("Cancel");
      act(() => void key("Enter"));
      await settle();
      expect(go, what).toBe(false);
    }
  });
});
