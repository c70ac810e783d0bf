// The interlace picture's display choice and the frames a stroke paints,
// beside the view tabs: shown only while the picture is Drazlace or MCI.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import { viewsStore } from "../app/viewsStore";
import { LACE_FRAMES, LACE_VIEWS, laceOf, type LaceFrames, type LaceView } from "./lace";

export function LaceControls() {
  const pic = useStore(mainStore, (s) => s.pic);
  const view = useStore(mainStore, (s) => s.view);
  const lace = useStore(viewsStore, (s) => s.lace);
  const frames = useStore(viewsStore, (s) => s.laceFrames);
  if (!laceOf(pic) || view === "source" || view === "crt") return null;
  const viewTitle = LACE_VIEWS.find((v) => v.value === lace)?.title ?? "";
  const framesTitle = LACE_FRAMES.find((v) => v.value === frames)?.title ?? "";
  return (
    <span class="lace-controls">
      <select
        class="lace-view"
        aria-label="Interlace view"
        title={"Interlace: how the two frames show\n" + viewTitle}
        value={lace}
        onChange={(e) => {
          const el = e.currentTarget as HTMLSelectElement;
          viewsStore.getState().set({ lace: el.value as LaceView });
          el.blur();
        }}
      >
        {LACE_VIEWS.map((v) => (
          <option value={v.value} title={v.title}>
            {v.label}
          </option>
        ))}
      </select>
      <select
        class="lace-frames"
        aria-label="Frames to paint"
        title={"The frames a stroke paints\n" + framesTitle}
        value={frames}
        onChange={(e) => {
          const el = e.currentTarget as HTMLSelectElement;
          viewsStore.getState().set({ laceFrames: el.value as LaceFrames });
          el.blur();
        }}
      >
        {LACE_FRAMES.map((v) => (
          <option value={v.value} title={v.title}>
            Paint {v.label}
          </option>
        ))}
      </select>
    </span>
  );
}
