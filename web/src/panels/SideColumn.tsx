// The right-hand column of the main window: the side panels in their fixed
// order, each deciding itself whether it shows, and the handle that brings
// the column back while it is hidden.

import { useEffect } from "preact/hooks";
import { isTextField } from "../app/AppRoot";
import { keyText } from "../app/keyNames";
import { useStore } from "../app/useStore";
import { AdjustPanel } from "./AdjustPanel";
import { ColorsPanel } from "./ColorsPanel";
import { blurAfterPointer } from "./controls";
import { FormatPanel } from "./FormatPanel";
import { FramePanel } from "./FramePanel";
import { sideStore, toggleSidePanels } from "./sideStore";

// Ctrl+\ shows or hides the column, outside text fields.
function sideKey(e: KeyboardEvent): void {
  if (e.key !== "\\" || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
  const t = e.target as HTMLElement | null;
  if (t && t.tagName && isTextField(t.tagName, t.getAttribute("type"))) return;
  e.preventDefault();
  toggleSidePanels();
}

export function SideColumn() {
  const shown = useStore(sideStore, (s) => s.sidePanels);
  useEffect(() => {
    window.addEventListener("keydown", sideKey);
    return () => window.removeEventListener("keydown", sideKey);
  }, []);
  if (!shown) return null;
  return (
    <aside class="side" onChange={blurAfterPointer}>
      <FormatPanel />
      <FramePanel />
      <AdjustPanel />
      <ColorsPanel />
    </aside>
  );
}

// The narrow handle on the canvas's right edge while the column is hidden.
export function SideShowButton() {
  const shown = useStore(sideStore, (s) => s.sidePanels);
  if (shown) return null;
  return (
    <button
      type="button"
      class="side-show"
      title={keyText("Show the side panels (Ctrl+\\)")}
      aria-label="Show the side panels"
      onClick={() => sideStore.setState({ sidePanels: true })}
    >
      ‹
    </button>
  );
}
