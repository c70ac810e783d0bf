// The right-hand column of the main window: the side panels in their fixed
// order, each deciding itself whether it shows (and turning its controls off
// once the back end stops, SidePanel), and the handle that brings the column
// back while it is hidden.

import { keyText } from "../app/keyNames";
import { useStore } from "../app/useStore";
import { CharactersPanel } from "../chars/CharactersPanel";
import { AdjustPanel } from "./AdjustPanel";
import { ColorsPanel } from "./ColorsPanel";
import { blurAfterPointer } from "./controls";
import { FormatPanel } from "./FormatPanel";
import { FramePanel } from "./FramePanel";
import { PresetsPanel } from "./PresetsPanel";
import { CrtPanels } from "../crt/CrtPanels";
import { HistoryPanel } from "./HistoryPanel";
import { PaintPalettePanel } from "./PaintPalettePanel";
import { SelectionsPanel } from "./SelectionsPanel";
import { sideStore } from "./sideStore";

export function SideColumn() {
  const shown = useStore(sideStore, (s) => s.sidePanels);
  if (!shown) return null;
  return (
    <aside class="side" onChange={blurAfterPointer}>
      <CrtPanels />
      <FormatPanel />
      <CharactersPanel />
      <FramePanel />
      <PresetsPanel />
      <AdjustPanel />
      <ColorsPanel />
      <PaintPalettePanel />
      <SelectionsPanel />
      <HistoryPanel />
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
