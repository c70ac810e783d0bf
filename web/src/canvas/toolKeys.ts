// The keys of the tools column: the tool in hand's own keys first, then X
// (swap the paint colours), 1-4 (the sprite sheet's roles) and the tool
// letters. Only outside text fields and controls, and with no dialog open.
// A pending clash question is settled by the next key: Escape and Ctrl+Z
// call it off, any other key keeps what fits.

import { isTextField } from "../app/AppRoot";
import { mainStore } from "../app/mainStore";
import { showToast } from "../app/toastStore";
import { clashQuestionPending, resolveClashQuestion } from "../paint/paintEngine";
import { ROLE_NAMES, sheetColors } from "../paint/sheetRoles";
import { chooseToolByKey, currentTool, toolAvailable } from "./tools";

const MODIFIERS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

function inTextField(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea" || el.isContentEditable || el.getAttribute("role") === "listbox") return true;
  return tag === "input" && isTextField(tag, el.getAttribute("type"));
}

// A text field or any other control (a tool's own keys stay out of them).
function inControl(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return inTextField(t) || ["input", "select", "button"].includes(el.tagName.toLowerCase());
}

// Makes a role's colour the primary (or the secondary); false while the
// role colours are not known.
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

export function onToolKey(e: KeyboardEvent): void {
  if (e.defaultPrevented || document.querySelector(".modal-back")) return;
  if (clashQuestionPending() && !MODIFIERS.has(e.key)) {
    const undo = (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "z";
    resolveClashQuestion(e.key === "Escape" || undo ? "cancel" : "keep");
  }
  if (inTextField(e.target)) return;
  const tool = currentTool();
  if (tool.onKey && !inControl(e.target) && toolAvailable(tool) && tool.onKey(e)) {
    e.preventDefault();
    return;
  }
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  if (plain && !e.shiftKey && (e.key === "x" || e.key === "X")) {
    const s = mainStore.getState();
    s.set({ primary: s.secondary, secondary: s.primary });
    e.preventDefault();
    return;
  }
  const digit = /^Digit([1-4])$/.exec(e.code);
  if (plain && digit && pickRole(Number(digit[1]) - 1, e.shiftKey)) {
    e.preventDefault();
    return;
  }
  if (chooseToolByKey(e)) e.preventDefault();
}

export function installToolKeys(): () => void {
  window.addEventListener("keydown", onToolKey);
  return () => window.removeEventListener("keydown", onToolKey);
}
