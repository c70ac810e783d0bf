// The "Selections" panel: selections kept by name with the project, to load
// again (replacing, adding to, taking from or narrowing the current one),
// update, rename or delete. The masks live in the back end; the operations
// are those the Select menu runs too.

import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import {
  canSaveSelection,
  deleteSelection,
  keysCombineMode,
  loadSelection,
  renameSelection,
  savedElsewhere,
  savedSelections,
  saveSelectionAs,
  updateSelection,
} from "../select/namedSelections";
import { SidePanel } from "./controls";

// The tools that work on the selection: with one of them in hand the panel
// shows even before anything is saved.
const SELECTION_TOOLS: ReadonlySet<string> = new Set(["move", "marquee", "lasso", "wand"]);

export function SelectionsPanel() {
  const pic = useStore(mainStore, (s) => s.pic);
  // The list is read from the document state below; subscribing to it makes
  // the panel follow every change of it.
  useStore(mainStore, (s) => s.doc?.selections);
  const tool = useStore(toolsStore, (s) => s.tool);
  useStore(toolsStore, (s) => s.sel);
  const list = savedSelections();
  if (!pic || (list.length === 0 && !SELECTION_TOOLS.has(tool))) return null;
  const selected = canSaveSelection();
  return (
    <SidePanel
      title="Selections"
      extra={
        <button
          type="button"
          class="linkish"
          disabled={!selected}
          title={selected ? "Keep the selection by name, saved with the project, to load it again later" : "Select something first"}
          onClick={() => void saveSelectionAs()}
        >
          Save…
        </button>
      }
    >
      {list.length === 0 ? (
        <p class="hint">Keep a selection by name to load it again later, saved with the project: Save….</p>
      ) : (
        <div class="presets sel-list">
          {list.map((s) => (
            <div class="preset" key={s.name}>
              <button
                type="button"
                class="name"
                title={
                  s.name + (savedElsewhere(s, pic) ? ` (saved at ${s.w} × ${s.h} in another format: loads at the same spot of the screen)` : "")
                }
                onClick={(e) => void loadSelection(s.name, keysCombineMode(e.shiftKey, e.altKey))}
              >
                {s.name}
              </button>
              <button
                type="button"
                disabled={!selected}
                title={selected ? `Update: keep the current selection as ${s.name}` : `Update ${s.name}: select something first`}
                aria-label={`Update ${s.name}`}
                onClick={() => void updateSelection(s.name)}
              >
                ⤓
              </button>
              <button type="button" title={`Rename ${s.name}…`} aria-label={`Rename ${s.name}`} onClick={() => void renameSelection(s.name)}>
                ✎
              </button>
              <button type="button" title={`Delete ${s.name}`} aria-label={`Delete ${s.name}`} onClick={() => void deleteSelection(s.name)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </SidePanel>
  );
}
