// Key names in texts for the user are written "Ctrl+", "Alt+", "Shift+" and
// the key; on a Mac they are shown with the Mac's symbols instead.

const query = typeof location !== "undefined" ? new URLSearchParams(location.search) : null;
const macByQuery = query?.has("mac") ?? false;
const macByPlatform =
  typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent || "");

export const isMac = macByQuery || macByPlatform;

export function macKeyText(text: string): string {
  return text
    .replace(/\bCtrl\+/g, "⌘")
    .replace(/\bAlt\+/g, "⌥")
    .replace(/\bShift\+/g, "⇧");
}

export function keyText(text: string): string {
  return isMac ? macKeyText(text) : text;
}
