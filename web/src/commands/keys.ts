// Naming and routing key presses: the name a key-down has in the command
// registry, which browser keys the desktop window stops, what kind of
// element has the focus, and whether a key goes to the application, stays
// with the focused element, or is blocked while a dialog is open.

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Keys that reach the application even from a text field.
export const TEXT_FIELD_KEYS = new Set([
  "Ctrl+S", "Ctrl+Shift+S", "Ctrl+O", "Ctrl+Shift+O", "Ctrl+N", "Ctrl+E", "Ctrl+,", "F1",
  "Alt+1", "Alt+2", "Alt+3", "Alt+4", "F3", "Shift+F3", "Ctrl+\\", "Ctrl+=", "Ctrl++", "Ctrl+-", "Ctrl+0", "Ctrl+1",
]);
// Edit keys that a dialog never blocks.
export const EDIT_KEYS = new Set(["Ctrl+A", "Ctrl+C", "Ctrl+X", "Ctrl+V", "Ctrl+Z", "Ctrl+Y", "Ctrl+Shift+Z"]);
// Keys that a focused control keeps, with or without Shift.
export const CONTROL_KEYS = new Set([
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "Enter", "Tab", "Home", "End", "PageUp", "PageDown",
]);
const CONTROL_INPUTS = new Set(["checkbox", "radio", "range", "color", "file", "button", "submit", "reset", "image"]);

export type FocusKind = "text" | "control" | null;
export type Route = "app" | "own" | "block";

export function keyName(e: KeyLike): string {
  const ctrl = e.ctrlKey || e.metaKey;
  let key = e.key;
  if (e.altKey && !ctrl) {
    const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code);
    if (m) key = m[1] ?? m[2];
  }
  if (key === "Escape") key = "Esc";
  else if (key === "Delete") key = "Del";
  else if (key === " ") key = "Space";
  else if (key.length === 1) key = key.toUpperCase();
  const letter = key.length === 1 && key.toLowerCase() !== key.toUpperCase();
  const shift = e.shiftKey && (letter || key.length > 1);
  return (ctrl ? "Ctrl+" : "") + (e.altKey ? "Alt+" : "") + (shift ? "Shift+" : "") + key;
}

export function browserKey(name: string, inText: boolean): boolean {
  if (name.includes("Alt+")) return false;
  if (name === "F5" || name === "F7" || name === "BrowserRefresh" || /\+(F5|F7|BrowserRefresh)$/.test(name)) return true;
  if (/^Ctrl\+(Shift\+)?[RPFG]$/.test(name)) return true;
  return inText && (name === "F3" || name === "Shift+F3");
}

export function focusKind(el: Element | null): FocusKind {
  if (!el || !(el as HTMLElement).tagName) return null;
  const tag = (el as HTMLElement).tagName.toLowerCase();
  if (tag === "textarea" || (el as HTMLElement).isContentEditable) return "text";
  if (tag === "select") return "control";
  if (tag === "input") {
    const type = (el.getAttribute("type") ?? "text").toLowerCase();
    return CONTROL_INPUTS.has(type) ? "control" : "text";
  }
  return null;
}

export function keyRoute(name: string, kind: FocusKind, dialogOpen: boolean, commandKeys: ReadonlySet<string>): Route {
  if (dialogOpen) {
    const ctrlOrF = name.startsWith("Ctrl+") || /^(Shift\+)?F\d{1,2}$/.test(name);
    const held = commandKeys.has(name.toLowerCase()) || name === "Ctrl+Shift+Z" || name === "Ctrl++";
    return ctrlOrF && held && !EDIT_KEYS.has(name) ? "block" : "own";
  }
  if (kind === "text") return TEXT_FIELD_KEYS.has(name) ? "app" : "own";
  if (kind === "control") return CONTROL_KEYS.has(name.replace(/^Shift\+/, "")) ? "own" : "app";
  return "app";
}

// The key name a command is looked up by: Ctrl+Shift+Z is Redo's second key
// and Ctrl++ is Ctrl+= on keyboards where "+" needs Shift.
export function commandKeyOf(name: string): string {
  if (name === "Ctrl+Shift+Z") return "Ctrl+Y";
  if (name === "Ctrl++") return "Ctrl+=";
  return name;
}

export function isBareModifier(key: string): boolean {
  return ["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock", "OS"].includes(key);
}
