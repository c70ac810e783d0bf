// The Pencil and the Eraser: both run the stroke machine; the Eraser's
// strokes take hand edits away (255) so that the conversion shows again.

import { registerTool, toolById, type Tool } from "../canvas/tools";
import { strokeCancel, strokeCursor, strokeEnd, strokeHover, strokeMove, strokeOverlay, strokeStart } from "./stroke";

function strokeTool(id: string, erase: boolean): Tool {
  return {
    ...toolById(id),
    down: (p, pic) => strokeStart(p, pic, erase),
    drag: (p) => strokeMove(p),
    up: () => strokeEnd(),
    cancel: strokeCancel,
    hover: (p) => strokeHover(p),
    cursor: strokeCursor,
    overlay: strokeOverlay,
  };
}

registerTool(strokeTool("pencil", false));
registerTool(strokeTool("eraser", true));
