// Shift+[ and Shift+] (by key position, so on every keyboard layout) move a
// dither mix one level down or up, for the tools that paint one.

import { toolsStore, type FillOwner } from "../app/toolsStore";
import { ditherLevels, snapLevel } from "../paint/thresholds";

export function ditherMixKeys(owner: FillOwner, active: () => boolean): (e: KeyboardEvent) => boolean {
  return (e) => {
    if (!e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return false;
    const step = e.code === "BracketLeft" ? -1 : e.code === "BracketRight" ? 1 : 0;
    if (!step || !active()) return false;
    const tools = toolsStore.getState();
    const style = tools.fills[owner];
    if (style.kind !== "dither") return false;
    tools.setFill(owner, { level: snapLevel(style.dither, style.level + step / ditherLevels(style.dither)) });
    return true;
  };
}
