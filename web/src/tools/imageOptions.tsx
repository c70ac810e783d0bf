// The Image stamp's option bar: the cells control, the picture to place,
// its size (the other side follows; 1:1 as drawn), its see-through and
// edges, and whether it paints in its own colours or the fill style.

import { useRef } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { toolsStore, type ImageOptions } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { EdgesStylePopover, type EdgeStyle } from "../fills/EdgesStylePopover";
import { OwnColorsDither } from "../fills/ditherControls";
import { FillStyleSelect } from "../fills/FillStyleSelect";
import { NumberInput, OptionSeparator } from "../fills/optionControls";
import { CellsSelect } from "../fills/toolOptionControls";
import { Row } from "../panels/controls";
import { drawnSize, heightFor, loadStampFile, stampState, widthFor } from "./imageStamp";

const clampSide = (v: number) => Math.min(1024, Math.max(1, Math.round(v)));

function set(patch: Partial<ImageOptions>): void {
  toolsStore.getState().setOptions({ image: { ...toolsStore.getState().image, ...patch } });
}

export function ImageOptionsBar() {
  const o = useStore(toolsStore, (s) => s.image);
  const hasPic = useStore(mainStore, (s) => !!s.pic);
  // The picture itself lives outside the stores; its options change with it.
  const picture = stampState.picture;
  const file = useRef<HTMLInputElement>(null);
  const choose = () => file.current?.click();
  const chosen = (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const f = input.files?.[0];
    input.value = "";
    if (f) void loadStampFile(f);
  };
  const loaded = picture ? `${picture.full.w} × ${picture.full.h}${picture.hasAlpha ? ", transparency of its own" : ""}` : undefined;
  return (
    <>
      <CellsSelect />
      <OptionSeparator />
      <span class="opt-group" data-pri="high">
        <button type="button" title="A picture to place: PNG, JPEG, WebP, GIF, BMP" onClick={choose}>
          Picture…
        </button>
        <input ref={file} type="file" accept="image/*" style={{ display: "none" }} onChange={chosen} />
        <span class="hint" title={loaded}>
          {picture ? picture.name : "None chosen"}
        </span>
      </span>
      {picture && (
        <>
          <span class="opt-group" title="In the picture's pixels; the height follows">
            W <NumberInput value={o.w} fix={clampSide} onChange={(w) => set({ w: clampSide(w), h: heightFor(clampSide(w)) })} />
          </span>
          <span class="opt-group" title="In lines; the width follows">
            H <NumberInput value={o.h} fix={clampSide} onChange={(h) => set({ h: clampSide(h), w: widthFor(clampSide(h)) })} />
          </span>
          {hasPic && (
            <button
              type="button"
              title="Its size as drawn: one of its pixels a pixel of the picture's (on wide pixels, two of its own where it was drawn with doubled pixels)"
              onClick={() => {
                const d = drawnSize();
                if (d) set({ w: d[0], h: d[1] });
              }}
            >
              1:1
            </button>
          )}
          <EdgesStylePopover
            edges={o.edges as EdgeStyle}
            outline={o.outline}
            shadow={o.shadow}
            onChange={(c) => set(c)}
            extra={
              <>
                <Row label="See-through" title="Its own: the picture's alpha channel. From its background: that color becomes transparent, and soft edges fade into it">
                  <select value={o.alpha} aria-label="See-through" onChange={(e) => set({ alpha: (e.currentTarget as HTMLSelectElement).value })}>
                    <option value="auto">Its background color</option>
                    <option value="own">Its own transparency</option>
                  </select>
                </Row>
                {o.alpha === "auto" && (
                  <Row label="Background" title="The color that becomes transparent">
                    <select value={o.bg} aria-label="Background" onChange={(e) => set({ bg: (e.currentTarget as HTMLSelectElement).value })}>
                      <option value="auto">The commonest round its edges</option>
                      <option value="black">Black</option>
                      <option value="white">White</option>
                    </select>
                  </Row>
                )}
              </>
            }
          />
          <OptionSeparator />
          <span class="opt-group" title="Its own colors (each the nearest allowed), or the fill style through its shape (a stencil)">
            Colors
            <select value={o.colors} aria-label="Colors" onChange={(e) => set({ colors: (e.currentTarget as HTMLSelectElement).value })}>
              <option value="own">Its own</option>
              <option value="fill">The fill style</option>
            </select>
          </span>
          {o.colors !== "fill" && (
            <OwnColorsDither
              value={o.dither}
              amount={o.ditherAmount}
              title="How its own colors become the allowed ones: the nearest, or dithered"
              onChange={(c) => set({ ...(c.dither !== undefined ? { dither: c.dither } : {}), ...(c.amount !== undefined ? { ditherAmount: c.amount } : {}) })}
            />
          )}
          {o.colors === "fill" && <FillStyleSelect owner="image" />}
        </>
      )}
    </>
  );
}
