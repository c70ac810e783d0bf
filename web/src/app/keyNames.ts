// Key names in texts for the user are written "Ctrl+", "Alt+", "Shift+" and
// the key; on a Mac they are shown with the Mac's symbols instead.

const query = typeof location !== "undefined" ? new URLSearchParams(location.search) : null;
const macByQuery = query?.has("mac") ?? false;
const macByAgent = typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent || "");

export const isMac = macByQuery || macByAgent;

const MOD = "(?:Ctrl|Alt|Shift)";
const KEY =
  "(click|drag|wheel|arrows|arrow|Backspace|Del|Enter|Esc|Space|Tab|F\\d{1,2}(?!\\d)|[A-Z0-9](?![a-z])|[=+,;'\\\\-])";
const WITH_KEY = new RegExp(`\\b((?:${MOD}[+-])+)${KEY}`, "g");
const MODS_ALONE = new RegExp(`\\b(${MOD}(?:[+-]${MOD})+)\\b`, "g");
const WORDS = new Set(["click", "drag", "wheel", "arrows", "arrow"]);

function symbols(mods: string): string | null {
  const has = (m: string) => new RegExp(`\\b${m}\\b`).test(mods);
  if (!has("Ctrl") && !has("Alt")) return null;
  return (has("Alt") ? "⌥" : "") + (has("Shift") ? "⇧" : "") + (has("Ctrl") ? "⌘" : "");
}

// The text with its key names in the Mac's symbols: Ctrl+Shift+Z becomes
// ⇧⌘Z, Ctrl+click ⌘-click, Alt+Backspace ⌥⌫; runs with Shift alone stay.
export function macText(text: string): string {
  return text
    .replace(WITH_KEY, (whole, mods: string, key: string) => {
      const sym = symbols(mods);
      if (sym === null) return whole;
      if (WORDS.has(key)) return `${sym}-${key}`;
      return sym + (key === "Backspace" ? "⌫" : key === "Del" ? "⌦" : key);
    })
    .replace(MODS_ALONE, (whole, mods: string) => symbols(mods) ?? whole)
    .replace(/\bCtrl\b/g, "⌘")
    .replace(/\bAlt\b/g, "⌥");
}

// Texts shown to the user go through here: on a Mac with the symbols.
export function macLabels(text: string): string {
  return isMac ? macText(text) : text;
}

export const keyText = macLabels;
