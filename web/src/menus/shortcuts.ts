// The sections of the keyboard shortcuts list: the tools, one section a
// menu, the keys no menu holds, and how the menus work from the keyboard.
// A key is listed once, where it comes first.

import { isMac, macLabels } from "../app/keyNames";
import { TOOL_IDS, toolById } from "../canvas/tools";
import { commandList, OTHER_KEYS, type UiCommand } from "../commands/registry";
import { isSubmenu, menus, type MenuItem } from "./menus";

export interface ShortcutSection {
  title: string;
  rows: [string, string][];
}

function shownKey(key: string): string {
  let k = macLabels(key);
  if (isMac) k = k.replace(/\bShift\+(?=[A-Z0-9](?![a-z])|F\d|Del)/g, "⇧");
  return k;
}

function commandsOf(items: MenuItem[]): UiCommand[] {
  return items.flatMap((i) => (i === "-" ? [] : isSubmenu(i) ? commandsOf(i.items()) : [i]));
}

export function shortcutSections(): ShortcutSection[] {
  const seen = new Set<string>();
  const sections: ShortcutSection[] = [];
  const add = (section: ShortcutSection, key: string, what: string) => {
    const k = key.toLowerCase();
    if (seen.has(k)) return;
    seen.add(k);
    section.rows.push([shownKey(key), macLabels(what)]);
  };
  const tools: ShortcutSection = { title: "Tools", rows: [] };
  for (const id of TOOL_IDS) {
    const t = toolById(id);
    const key = t.key.length === 1 ? t.key.toUpperCase() : t.key;
    const other = OTHER_KEYS.find(([k]) => k.toLowerCase() === key.toLowerCase());
    add(tools, key, other ? other[1] : t.name);
  }
  sections.push(tools);
  const inMenus = new Set<string>();
  for (const m of menus) {
    const s: ShortcutSection = { title: m.name + " menu", rows: [] };
    for (const c of commandsOf(m.items)) {
      inMenus.add(c.id);
      const key = isMac && c.macKeys ? c.macKeys : c.keys;
      if (key) add(s, key, c.label);
    }
    sections.push(s);
  }
  const more: ShortcutSection = { title: "More keys", rows: [] };
  for (const [k, what] of OTHER_KEYS) add(more, k, what);
  for (const c of commandList) if (!inMenus.has(c.id) && c.keys) add(more, c.keys, c.label);
  add(more, "Wheel", "Zoom the view (with the Frame tool: scale the source on the screen; Ctrl+wheel zooms the view)");
  add(more, "Double-click a slider", "Reset it");
  sections.push(more);
  const letters = menus.map((m) => "Alt+" + m.name[0]).join(" / ");
  sections.push({
    title: "Menus",
    rows: [
      [isMac ? "F10" : "F10 / Alt", "The menu bar (its File); again: back to the picture"],
      [shownKey(letters), "That menu: " + menus.map((m) => m.name).join(", ")],
      ["Arrows / Enter / Esc", "In a menu: go through its rows and to the next menu, choose a row, close it"],
    ],
  });
  return sections.filter((s) => s.rows.length > 0);
}
