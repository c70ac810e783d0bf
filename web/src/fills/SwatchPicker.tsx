// A colour choice of the sixteen, or none: a pop-over whose button shows the
// colour's chip and name, holding the sixteen swatches. Colours the caller
// rules out show faint, with the reason in their tip.

import { mainStore } from "../app/mainStore";
import { useStore } from "../app/useStore";
import type { Rgb } from "../app/types";
import { rgbCss } from "../panels/controls";
import { Popover } from "./Popover";

export const NONE_HATCH = "repeating-linear-gradient(45deg,#555 0 3px,#333 3px 6px)";

export interface SwatchPickerProps {
  value: number | null;
  onChange: (c: number | null) => void;
  none?: string;
  shown?: number | null;
  off?: (c: number) => string | null | undefined;
  title?: string;
  heading?: string;
}

// The palette the pickers show: the picture's, else the catalogue's first.
export function usePickerPalette(): { palette: Rgb[] | null; names: string[] } {
  const picPalette = useStore(mainStore, (s) => s.pic?.palette ?? null);
  const init = useStore(mainStore, (s) => s.init);
  const palette = picPalette ?? init?.palettes?.[0]?.rgb ?? null;
  return { palette: palette && palette.length >= 16 ? palette : null, names: init?.color_names ?? [] };
}

export function colourName(names: string[], c: number): string {
  return `${c} ${names[c] ?? ""}`.trim();
}

export function SwatchPicker({ value, onChange, none, shown, off, title, heading }: SwatchPickerProps) {
  const { palette, names } = usePickerPalette();
  if (!palette) return null;
  const showing = value ?? shown ?? null;
  const chip = showing === null ? { background: NONE_HATCH } : { background: rgbCss(palette[showing]) };
  const name = value !== null ? colourName(names, value) : shown !== null && shown !== undefined ? colourName(names, shown) : none ?? "–";
  return (
    <Popover
      class="swatch-pick"
      width={292}
      title={title}
      label={
        <>
          <span class="sw-chip" style={chip} />
          <span class="sw-name">{name}</span>
        </>
      }
      content={(close) => (
        <>
          {heading && <h4>{heading}</h4>}
          <div class="swatches16">
            {palette.slice(0, 16).map((rgb, c) => {
              const why = off ? off(c) : null;
              const tip = why ? `${colourName(names, c)}: ${why}` : colourName(names, c);
              return (
                <button
                  type="button"
                  class={"swatch" + (c === value ? " on" : "")}
                  style={{ background: rgbCss(rgb), opacity: why ? 0.25 : undefined }}
                  title={tip}
                  disabled={!!why}
                  onClick={() => {
                    onChange(c);
                    close();
                  }}
                />
              );
            })}
          </div>
          {none !== undefined && (
            <button
              type="button"
              class="btn small"
              disabled={value === null}
              onClick={() => {
                onChange(null);
                close();
              }}
            >
              {none}
            </button>
          )}
        </>
      )}
    />
  );
}
