// How a painted shape meets the picture: its edges on whole pixels, dithered
// or blended, and an outline and a shadow in the secondary colour. One
// pop-over serves every tool that paints shapes.

import type { ComponentChildren } from "preact";
import { Check, Row } from "../panels/controls";
import { Popover } from "./Popover";

export type EdgeStyle = "hard" | "dither" | "blend";

export interface EdgesChange {
  edges?: EdgeStyle;
  outline?: boolean;
  shadow?: boolean;
}

const EDGE_WORDS: Record<EdgeStyle, string> = { hard: "Edges: hard", dither: "Edges: dithered", blend: "Edges: blended" };

export function edgesButtonText(edges: EdgeStyle, outline: boolean, shadow: boolean, hardOnly: boolean): string {
  const parts: string[] = [];
  if (!hardOnly) parts.push(EDGE_WORDS[edges] ?? EDGE_WORDS.hard);
  if (outline) parts.push("outline");
  if (shadow) parts.push("shadow");
  return parts.length > 0 ? parts.join(", ") : "Outline, shadow";
}

export interface EdgesStylePopoverProps {
  edges: EdgeStyle;
  outline: boolean;
  shadow: boolean;
  onChange: (change: EdgesChange) => void;
  hardOnly?: boolean;
  extra?: ComponentChildren;
}

export function EdgesStylePopover({ edges, outline, shadow, onChange, hardOnly = false, extra }: EdgesStylePopoverProps) {
  return (
    <Popover
      label={edgesButtonText(edges, outline, shadow, hardOnly)}
      title="Edges, outline and shadow"
      width={300}
      content={
        <>
          <h4>Style</h4>
          {extra}
          {!hardOnly && (
            <Row label="Edges" title="How the edges land on whole pixels">
              <select value={edges} aria-label="Edges" onChange={(e) => onChange({ edges: (e.currentTarget as HTMLSelectElement).value as EdgeStyle })}>
                <option value="hard">Hard (whole pixels)</option>
                <option value="dither">Smooth, dithered</option>
                <option value="blend">Smooth, blended to the nearest color</option>
              </select>
            </Row>
          )}
          <Check label="Outline" title="An outline all round, in the secondary color" value={outline} onChange={(v) => onChange({ outline: v })} />
          <Check label="Shadow" title="A shadow down and right, in the secondary color" value={shadow} onChange={(v) => onChange({ shadow: v })} />
        </>
      }
    />
  );
}
