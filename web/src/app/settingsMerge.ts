// Laying the page's own settings edits over the back end's replies.

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

// Three-way merge: `local` is what the page shows, `base` what the edit was
// made from, `incoming` what the back end now says. Where the page did not
// touch a value the back end's wins; where it did, the page's stays. Keys the
// back end added are not taken: the page only rebases what it knows.
export function mergeSettings(local: unknown, base: unknown, incoming: unknown): unknown {
  if (JSON.stringify(local) === JSON.stringify(base)) return incoming;
  if (!isPlainObject(local) || !isPlainObject(base) || !isPlainObject(incoming)) return local;
  const out: Record<string, unknown> = { ...local };
  for (const key of Object.keys(incoming)) {
    if (key in base) out[key] = mergeSettings(local[key], base[key], incoming[key]);
  }
  return out;
}

const UNSIGNED = /^(u8|u16|u32|u64|usize)$/;

// Turns the back end's reason for refusing settings into words for the user.
export function explainSettingsError(text: string): string {
  const m = /invalid (?:type|value): [^`]*`([^`]*)`, expected ([A-Za-z0-9_]+)/.exec(text);
  if (m) {
    const hint = UNSIGNED.test(m[2]) ? " (a whole number, 0 or more)" : "";
    return `${m[1]} isn't a value it can take${hint}`;
  }
  return text.replace(/^settings: /, "");
}

export function settingsFailure(label: string, text: string): string {
  return `${label}: ${explainSettingsError(text)}. The settings went back to the last ones that worked.`;
}
