// Two dither choices of the options bar: how a picture's own colours become
// the allowed ones when it is pasted or stamped, and the select of the
// ordered patterns (the soft edge's, a mix's).

import { ditherMethodGroups, ditherMethodLabel, isDiffusion } from "../paint/ditherMethods";
import { ditherPatterns, mixPatternName } from "../paint/thresholds";
import { Row, Slider } from "../panels/controls";
import { Popover } from "./Popover";

export interface DitherPatternSelectProps {
  value: string;
  onChange: (v: string) => void;
  none?: string;
  title?: string;
}

// Without a `none` text, "none" shows as the pattern a mix takes for it.
export function DitherPatternSelect({ value, onChange, none, title }: DitherPatternSelectProps) {
  const shown = none !== undefined ? value : mixPatternName(value);
  const tip = title ?? ditherPatterns.find((p) => p.value === shown)?.title;
  return (
    <select class="dither-pattern" value={shown} title={tip} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}>
      {none !== undefined && <option value="none">{none}</option>}
      {ditherPatterns.map((p) => (
        <option value={p.value} title={p.title}>
          {p.label}
        </option>
      ))}
    </select>
  );
}

export function ownColorsButtonText(value: string): string {
  return value === "nearest" ? "Dither: none" : `Dither: ${ditherMethodLabel(value)}`;
}

export function ownColorsHint(value: string): string {
  const first =
    value === "nearest"
      ? "Each pixel the nearest allowed color."
      : isDiffusion(value)
        ? "Each pixel's error spread to the next ones: the picture's own detail and shading."
        : "Each pixel the two allowed colors that mix closest, in a pattern lined up with the picture (as the fills are).";
  return `${first} The cell limits are then kept as by any paint (the Cells option).`;
}

export interface OwnColorsDitherProps {
  value: string;
  amount: number;
  onChange: (change: { dither?: string; amount?: number }) => void;
  title?: string;
}

export function OwnColorsDither({ value, amount, onChange, title }: OwnColorsDitherProps) {
  return (
    <Popover
      label={ownColorsButtonText(value)}
      title={title ?? "How its colors become the allowed ones"}
      width={300}
      content={
        <>
          <h4>Its colors</h4>
          <Row label="Dither">
            <select value={value} aria-label="Dither" onChange={(e) => onChange({ dither: (e.currentTarget as HTMLSelectElement).value })}>
              {ditherMethodGroups.map((g) => (
                <optgroup label={g.label}>
                  {g.methods.map((m) => (
                    <option value={m.value} title={m.title}>
                      {m.label}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
          </Row>
          {isDiffusion(value) && (
            <Slider
              label="Amount"
              value={Math.round(amount * 100)}
              min={0}
              max={100}
              step={5}
              def={100}
              format={(v) => `${Math.round(v)}%`}
              title="How much of each pixel's error goes on to its neighbors: less is cleaner, more is smoother"
              onChange={(v) => onChange({ amount: v / 100 })}
            />
          )}
          <p class="hint">{ownColorsHint(value)}</p>
        </>
      }
    />
  );
}
