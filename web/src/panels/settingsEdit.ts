// The two helpers every settings panel edits through: the main store's one
// road for a settings change, and the nested record of a key, made when the
// settings don't hold it yet.

import { mainStore } from "../app/mainStore";
import type { Settings } from "../app/types";

export function up(edit: (s: Settings) => void, label: string, merge = false, settle = false): void {
  mainStore.getState().updateSettings(edit, label, merge, settle);
}

export function rec(x: Settings, key: string): Record<string, any> {
  if (!x[key] || typeof x[key] !== "object") x[key] = {};
  return x[key];
}
