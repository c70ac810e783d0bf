// The interlace picture's display choice and the frames a stroke paints,
// beside the view tabs: shown only while the picture is Drazlace or MCI and
// the view draws it.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { viewsStore } from "../app/viewsStore";
import { Segmented } from "../panels/controls";
import { LACE_FRAMES, LACE_VIEWS, laceOf } from "./lace";

export function LaceControls() {
  const pic = useStore(mainStore, (s) => s.pic);
  const view = useStore(mainStore, (s) => s.view);
  const lace = useStore(viewsStore, (s) => s.lace);
  const frames = useStore(viewsStore, (s) => s.laceFrames);
  if (!laceOf(pic) || view === "source" || view === "crt") return null;
  return (
    <span class="lace-controls">
      <span class="lace-view" title="Interlace: how the two frames show">
        <Segmented value={lace} options={LACE_VIEWS} onChange={(v) => viewsStore.getState().set({ lace: v })} />
      </span>
      <span class="lace-frames" title="The frames a stroke paints">
        Paint <Segmented value={frames} options={LACE_FRAMES} onChange={(v) => viewsStore.getState().set({ laceFrames: v })} />
      </span>
    </span>
  );
}
