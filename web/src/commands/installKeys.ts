// The one key handler of the window: every key-down goes to a text field or
// control that owns it, to the open dialog, to the tool in hand, to the
// command registry, to the arrow-key nudge, or to the tool keys. The paste
// handler lives here too.

import { mainStore } from "../app/mainStore";
import { isAppMode } from "../app/shell";
import { topmostDialog, trapTab } from "../app/Modal";
import { chooseToolByKey, currentTool, selectionTools, toolAvailable } from "../canvas/tools";
import { onPasteEvent } from "../select/clipboard";
import { popoverOpen } from "../fills/popoverStack";
import { currentPiece, nudgeSelection } from "../select/selection";
import { ROLE_NAMES, sheetColors } from "../paint/sheetRoles";
import { showToast } from "../app/toastStore";
import { clashQuestionPending, resolveClashQuestion } from "../paint/paintEngine";
import { SYNTHETIC_ESCAPE } from "./canvasCommands";
import { browserKey, commandKeyOf, focusKind, isBareModifier, keyName, keyRoute } from "./keys";
import { commandForKey, commandKeys, isEnabled, stoppedWithBackend } from "./registry";

// Makes a sprite sheet role's colour the primary (or the secondary); false
// while the role colours are not known.
export function pickRole(index: number, secondary: boolean): boolean {
  const s = mainStore.getState();
  const roles = sheetColors(s.pic);
  if (!roles) return false;
  const c = roles[index];
  s.set(secondary ? { secondary: c } : { primary: c });
  const name = index === 2 ? "Own (each column its own)" : ROLE_NAMES[index];
  showToast(`${secondary ? "Secondary" : "Primary"}: ${name}`);
  return true;
}

export function onKeyDown(e: KeyboardEvent): void {
  if ((e as any)[SYNTHETIC_ESCAPE]) return;
  if (e.defaultPrevented) return;
  const target = (e.target instanceof Element ? e.target : document.activeElement) as HTMLElement | null;
  const kind = focusKind(target);
  const name = keyName(e);
  if (isAppMode() && browserKey(name, kind === "text")) e.preventDefault();
  const dialog = topmostDialog() !== null;
  const route = keyRoute(name, kind, dialog, commandKeys);
  if (route !== "app" || dialog) {
    if (route === "block") e.preventDefault();
    if (dialog && e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) trapTab(e);
    return;
  }
  // Escape closes the innermost open pop-over first (its own listener).
  if (name === "Esc" && popoverOpen()) return;
  const plainChar = e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
  // A key the page takes from a control leaves it, so that the next single
  // key reaches the page. Undo and Redo keep the focus where it was, as they
  // change what that control shows and the user goes on with it; so does a
  // modifier pressed on its own, the first half of such a key.
  if (kind !== null && !isBareModifier(e.key)) {
    if (kind === "control" && plainChar) e.preventDefault();
    if (commandKeyOf(name) !== "Ctrl+Z" && commandKeyOf(name) !== "Ctrl+Y") target?.blur();
  }
  const inField = kind === "text";
  if (!inField && clashQuestionPending() && !isBareModifier(e.key)) {
    const cancel = name === "Esc" || name === "Ctrl+Z";
    resolveClashQuestion(cancel ? "cancel" : "keep");
    if (cancel || name === "Enter") {
      e.preventDefault();
      return;
    }
  }
  if (!inField) {
    const tool = currentTool();
    if (tool.onKey && toolAvailable(tool) && tool.onKey(e)) {
      e.preventDefault();
      return;
    }
  }
  const digit = /^Digit([1-4])$/.exec(e.code);
  if (digit && !e.ctrlKey && !e.metaKey && !e.altKey && pickRole(Number(digit[1]) - 1, e.shiftKey)) {
    e.preventDefault();
    return;
  }
  const cmd = commandForKey(commandKeyOf(name));
  if (cmd) {
    // A command the stopped back end turned off keeps its key from the
    // browser, which would otherwise open or save the web page itself; the
    // card over the picture already says why, so nothing is said again.
    if (!cmd.native && stoppedWithBackend(cmd)) {
      e.preventDefault();
      return;
    }
    if (!cmd.native && cmd.keyTellsWhy && !isEnabled(cmd)) {
      e.preventDefault();
      const why = cmd.why?.();
      if (why) mainStore.getState().say(why, "error");
      return;
    }
    // Undo and Redo with nothing to take back or bring back still keep
    // their keys from the browser: its own undo would rewrite a value box's
    // text from that box's typing history, so the box would show a value
    // the slider beside it and the picture don't have.
    if (!cmd.native && !isEnabled(cmd) && (cmd.id === "undo" || cmd.id === "redo")) {
      e.preventDefault();
      return;
    }
    if (cmd.native || !isEnabled(cmd)) return;
    e.preventDefault();
    void Promise.resolve(cmd.run()).catch((err) => mainStore.getState().say(String(err?.message ?? err), "error"));
    return;
  }
  if (/^Arrow/.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
    // The arrows nudge the floating piece or the selection with the Move
    // tool and the selection tools, and a floating piece with any tool.
    const tool = currentTool().id;
    if (selectionTools.includes(tool) || currentPiece()) {
      const dx = e.key === "ArrowLeft" ? -1 : e.key === "ArrowRight" ? 1 : 0;
      const dy = e.key === "ArrowUp" ? -1 : e.key === "ArrowDown" ? 1 : 0;
      if (nudgeSelection(dx, dy, e.shiftKey, tool === "move")) e.preventDefault();
    }
    return;
  }
  // A tool's key takes that tool (in the CRT view the page also says that
  // nothing paints there).
  if (chooseToolByKey(e)) e.preventDefault();
}

function onPaste(e: ClipboardEvent): void {
  const t = e.target as HTMLElement | null;
  const tag = t?.tagName?.toLowerCase();
  if (tag === "input" || tag === "textarea") return;
  if (!mainStore.getState().pic || topmostDialog()) return;
  e.preventDefault();
  onPasteEvent(e);
}

export function installKeys(): () => void {
  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("paste", onPaste);
  return () => {
    window.removeEventListener("keydown", onKeyDown);
    window.removeEventListener("paste", onPaste);
  };
}
