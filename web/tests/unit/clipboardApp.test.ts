// The paste event inside the desktop window, whose web view hands it no data
// from other programs: the page reads the system clipboard itself there, and
// only there.

import { beforeEach, describe, expect, it, vi } from "vitest";

const appMode = vi.hoisted(() => ({ on: true }));
vi.mock("../../src/app/shell", async (load) => ({ ...(await load<object>()), isAppMode: () => appMode.on }));

import { mainStore, resetMainStoreForTests } from "../../src/app/mainStore";
import { toolsStore } from "../../src/app/toolsStore";
import { toastStore } from "../../src/app/toastStore";
import { onPasteEvent } from "../../src/select/clipboard";
import { openDocument, pictureOf } from "./paintFixture";

const read = vi.fn(async () => [] as ClipboardItem[]);

function pasteEvent(types: string[]): ClipboardEvent {
  return { clipboardData: { types, items: [] } } as unknown as ClipboardEvent;
}

beforeEach(() => {
  resetMainStoreForTests();
  openDocument({ format: "hires16" }, pictureOf(["0000", "0000"]));
  toolsStore.setState({ sel: { mask: null, float: null }, clip: null });
  toastStore.setState({ t: null });
  read.mockClear();
  Object.defineProperty(navigator, "clipboard", { value: { read }, configurable: true });
});

describe("the paste event", () => {
  it("in the window, an empty event reads the system clipboard, and with no picture there pastes the page clip", async () => {
    appMode.on = true;
    onPasteEvent(pasteEvent([]));
    await vi.waitFor(() => expect(toastStore.getState().t?.text).toBe("Nothing to paste: copy a selection, or a picture in another program."));
    expect(read).toHaveBeenCalledTimes(1);
  });
  it("in a browser, or with data in the event, the clipboard is not read again", () => {
    for (const [on, types] of [[false, []], [true, ["text/plain"]]] as const) {
      appMode.on = on;
      onPasteEvent(pasteEvent([...types]));
      expect(read).not.toHaveBeenCalled();
      expect(toastStore.getState().t?.text).toBe("Nothing to paste: copy a selection, or a picture in another program.");
    }
    expect(mainStore.getState().pic).not.toBeNull();
  });
});
