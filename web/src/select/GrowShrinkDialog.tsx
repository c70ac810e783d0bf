// The small dialog that asks how far to grow or shrink the selection. Its
// values start from the stored preferences; applying stores them again.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Modal } from "../app/Modal";
import { useStore } from "../app/useStore";
import { Segmented, type SegOption } from "../panels/controls";
import { closeGrowShrink, growShrink, growShrinkStore, MORPH_MAX, readMorphPrefs, type MorphDirection, type MorphShape } from "./growShrink";

const SHAPES: SegOption<MorphShape>[] = [
  { value: "square", label: "Square", title: "As far each way and diagonally: corners stay square" },
  {
    value: "round",
    label: "Round",
    title: "As far in every direction in the picture's pixels: corners round off (on wide pixels, twice as wide as tall on the screen)",
  },
];

// The field's number when it holds a whole number 1-64 (blanks around it
// allowed), else null.
export function morphCount(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MORPH_MAX ? n : null;
}

function GrowShrinkBox({ direction }: { direction: MorphDirection }) {
  const start = readMorphPrefs();
  const [text, setText] = useState(String(start.n));
  const [shape, setShape] = useState<MorphShape>(start.shape);
  const [edge, setEdge] = useState(start.edge);
  const field = useRef<HTMLInputElement>(null);
  const n = morphCount(text);
  const grow = direction === "grow";
  const title = grow ? "Grow selection" : "Shrink selection";
  const state = useRef({ n, shape, edge });
  state.current = { n, shape, edge };

  const apply = () => {
    const s = state.current;
    if (s.n === null) return;
    closeGrowShrink();
    growShrink(direction, { n: s.n, shape: s.shape, edge: s.edge });
  };

  useLayoutEffect(() => {
    field.current?.focus({ preventScroll: true });
    field.current?.select();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        closeGrowShrink();
        return;
      }
      if (e.key !== "Enter") return;
      const el = document.activeElement as HTMLElement | null;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (el && el.tagName === "BUTTON" && el.closest(".actions")) el.click();
      else apply();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  return (
    <Modal label={title} className="grow-shrink" esc={false} onClose={closeGrowShrink}>
      <h3>{title}</h3>
      <div class="row">
        <span class="lbl">By</span>
        <input
          ref={field}
          class="field num"
          type="text"
          inputMode="numeric"
          aria-label="Pixels"
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        />
        <span>{text === "1" ? "pixel" : "pixels"}</span>
      </div>
      <Segmented value={shape} options={SHAPES} onChange={setShape} />
      {!grow && (
        <label class="check" title="Off: the picture's edge doesn't shrink a selection that reaches it">
          <input type="checkbox" checked={edge} onChange={(e) => setEdge((e.currentTarget as HTMLInputElement).checked)} />
          Shrink from the picture's edge too
        </label>
      )}
      <p class={n === null ? "hint error" : "hint"}>
        {(n === null ? "A whole number of pixels" : "In the picture's own pixels (a wide pixel is one)") + ", 1 to " + MORPH_MAX + "."}
      </p>
      <p class="hint">Selection changes aren't undo steps: Ctrl+Z undoes the last change to the picture.</p>
      <div class="actions">
        <button type="button" class="btn" onClick={closeGrowShrink}>
          Cancel
        </button>
        <button type="button" class="btn primary" disabled={n === null} onClick={apply}>
          {grow ? "Grow" : "Shrink"}
        </button>
      </div>
    </Modal>
  );
}

export function GrowShrinkDialog() {
  const open = useStore(growShrinkStore, (s) => s.open);
  if (!open) return null;
  return <GrowShrinkBox key={open} direction={open} />;
}
