// The Pencil and the Eraser: both run the stroke machine; the Eraser's
// strokes take hand edits away (255) so that the conversion shows again.
// Their option bars are components the options bar hosts.

import { toolsStore } from "../app/toolsStore";
import { registerTool, toolById, type Tool } from "../canvas/tools";
import { ditherMixKeys } from "../fills/ditherMixKeys";
import { brushStore, flipBrushH, flipBrushV, turnBrush } from "./brushStore";
import { EraserOptions, PencilOptions } from "./pencilOptions";
import { strokeCancel, strokeCursor, strokeEnd, strokeHover, strokeMove, strokeOverlay, strokeStart } from "./stroke";

function strokeTool(id: string, erase: boolean): Tool {
  return {
    ...toolById(id),
    down: (p, pic) => strokeStart(p, pic, erase),
    drag: (p, pic) => strokeMove(p, pic),
    up: () => strokeEnd(),
    cancel: strokeCancel,
    hover: (p) => strokeHover(p),
    cursor: strokeCursor,
    overlay: strokeOverlay,
  };
}

const mixKeys = ditherMixKeys("pencil", () => toolsStore.getState().pencilPattern);

// Shift+H, Shift+V and Shift+R flip and turn a picked-up brush while
// nothing is selected (with a selection they are the selection's); else
// Shift+[ and Shift+] step the dither mix the Pencil paints.
export function pencilKey(e: KeyboardEvent): boolean {
  const sel = toolsStore.getState().sel;
  if (e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && brushStore.getState().custom && !sel.mask && !sel.float) {
    const act = { h: flipBrushH, v: flipBrushV, r: turnBrush }[e.key.toLowerCase()];
    if (act) {
      act();
      return true;
    }
  }
  return mixKeys(e);
}

registerTool({ ...strokeTool("pencil", false), onKey: pencilKey, Options: PencilOptions });
registerTool({ ...strokeTool("eraser", true), Options: EraserOptions });
