// The Text tool's option bar: the cells control (not on the sketch layer),
// the text, the font picker, the size, spacing and bold, the edges, outline
// and shadow, the fill style, and the text's size once drawn.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { toolsStore, type TextOptions } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { EdgesStylePopover, type EdgeStyle } from "../fills/EdgesStylePopover";
import { OptionSeparator, Stepper } from "../fills/optionControls";
import { Popover } from "../fills/Popover";
import { CellsSelect } from "../fills/toolOptionControls";
import { SKETCH_TOOLS, sketchStore } from "../paint/sketchStore";
import { Check, Segmented } from "../panels/controls";
import { FillStyleSelect } from "../fills/FillStyleSelect";
import { fontGroups, fontLabel } from "./fontList";
import { BUILTIN_FONTS, builtinHeight, isBuiltin, loadFonts, requestText, textState, type FontEntry } from "./textTool";

function setText(partial: Partial<TextOptions>): void {
  toolsStore.getState().setOptions({ text: { ...toolsStore.getState().text, ...partial } });
}

export function lineCount(text: string): number {
  return text.split("\n").length;
}

function TextField({ text }: { text: string }) {
  const n = lineCount(text);
  const title = n > 1 ? `The text (Enter: a new line; ${n} lines)` : "The text (Enter: a new line)";
  return (
    <>
      <span class="opt-group" data-pri="high">
        <textarea
          class="text-field"
          rows={1}
          placeholder="Text"
          title={title}
          aria-label="Text"
          value={text}
          onInput={(e) => setText({ text: (e.currentTarget as HTMLTextAreaElement).value })}
          onScroll={(e) => {
            // The field shows whole lines: its scrolling stops on them.
            const el = e.currentTarget as HTMLTextAreaElement;
            const snapped = Math.round(el.scrollTop / 24) * 24;
            if (snapped !== el.scrollTop) el.scrollTop = snapped;
          }}
        />
      </span>
      {n > 1 && (
        <span class="hint" data-pri="with" title="The text's lines: the field shows the one being typed, the canvas all of them">
          {n} lines
        </span>
      )}
    </>
  );
}

function FontList({ fonts, current, close }: { fonts: readonly FontEntry[]; current: string; close: () => void }) {
  const [query, setQuery] = useState("");
  const [hot, setHot] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Typing the moment the list opens goes into its search field.
  useLayoutEffect(() => input.current?.focus(), []);
  // The highlighted font stays in sight as the arrows move it.
  useEffect(() => {
    const el = list.current?.querySelector<HTMLElement>(".font-item.hot");
    el?.scrollIntoView?.({ block: "nearest" });
  }, [hot, query]);
  const groups = fontGroups(fonts, query);
  const shown = groups.flatMap((g) => g.fonts);
  const pick = (id: string) => {
    setText({ font: id });
    close();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") setHot(Math.min(shown.length - 1, hot + 1));
    else if (e.key === "ArrowUp") setHot(Math.max(0, hot - 1));
    else if (e.key === "Enter" && shown[hot]) pick(shown[hot].id);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  let k = -1;
  return (
    <div class="font-picker">
      <input
        ref={input}
        type="search"
        class="font-search"
        placeholder={`Search ${fonts.length.toLocaleString()} fonts`}
        value={query}
        onInput={(e) => {
          setQuery((e.currentTarget as HTMLInputElement).value);
          setHot(0);
        }}
        onKeyDown={onKey}
      />
      <div class="font-list" role="listbox" ref={list}>
        {shown.length === 0 && <div class="hint">No font has that name.</div>}
        {groups.map((g) => (
          <>
            <h4>{g.title}</h4>
            {g.fonts.map((f) => {
              k += 1;
              const cls = [f.id === current ? "on" : "", k === hot ? "hot" : ""].filter(Boolean).join(" ");
              return (
                <button type="button" role="option" class={"font-item " + cls} data-font={f.id} title={f.id} onClick={() => pick(f.id)}>
                  {f.name}
                </button>
              );
            })}
          </>
        ))}
      </div>
    </div>
  );
}

function FontPicker({ font }: { font: string }) {
  const [fonts, setFonts] = useState<FontEntry[] | null>(textState.fonts);
  useEffect(() => {
    let live = true;
    void loadFonts().then((f) => live && setFonts(f));
    return () => void (live = false);
  }, []);
  const list = fonts ?? BUILTIN_FONTS;
  return (
    <Popover
      label={<span class="font-name">{fontLabel(list, font)}</span>}
      title="The font"
      width={300}
      priority="high"
      class="font-btn"
      content={(close) => <FontList fonts={list} current={font} close={close} />}
    />
  );
}

function SizeControl({ o }: { o: TextOptions }) {
  const height = builtinHeight(o.font);
  if (height !== null) {
    const scale = o.scales?.[o.font] ?? 1;
    return (
      <span class="opt-group" data-pri="high" title={`The built-in font at a whole multiple of its size (1×: ${height} pixels high)`}>
        Size
        <Segmented
          value={scale}
          options={[1, 2, 3, 4].map((k) => ({ value: k, label: `${k}×`, title: `${k * height} pixels high` }))}
          onChange={(k) => setText({ scales: { ...o.scales, [o.font]: k } })}
        />
      </span>
    );
  }
  const title = "The font size in pixels (hires pixels: a wide-pixel picture gets it half as wide)";
  return (
    <span class="opt-group" data-pri="high" title={title}>
      Size
      <Stepper value={o.size} min={4} max={200} title={title} name="size" onChange={(v) => setText({ size: v })} />
    </span>
  );
}

export function TextOptionsBar() {
  const o = useStore(toolsStore, (s) => s.text);
  const tool = useStore(toolsStore, (s) => s.tool);
  const draw = useStore(sketchStore, (s) => s.draw);
  const px = useStore(mainStore, (s) => s.pic?.px ?? null);
  const [, bump] = useState(0);
  useEffect(() => {
    const on = () => bump((n) => n + 1);
    window.addEventListener("zentaril-text", on);
    return () => window.removeEventListener("zentaril-text", on);
  }, []);
  const pxKey = px ? `${px[0]}x${px[1]}` : "";
  useEffect(() => {
    if (px) requestText(o, px);
  }, [o, pxKey]);
  const onSketch = draw && SKETCH_TOOLS.includes(tool);
  const builtin = isBuiltin(o.font);
  const cov = textState.coverage;
  return (
    <>
      {!onSketch && <CellsSelect />}
      {!onSketch && <OptionSeparator />}
      <TextField text={o.text} />
      <FontPicker font={o.font} />
      <SizeControl o={o} />
      <span class="opt-group" title="Extra pixels between letters">
        Spacing
        <Stepper value={o.spacing} min={-4} max={16} zeroOk name="spacing" title="Extra pixels between letters" onChange={(v) => setText({ spacing: v })} />
      </span>
      <Check label="Bold" value={o.bold} onChange={(v) => setText({ bold: v })} />
      <EdgesStylePopover
        edges={(o.edges as EdgeStyle) ?? "hard"}
        outline={o.outline}
        shadow={o.shadow}
        hardOnly={builtin}
        onChange={(c) => setText(c)}
      />
      <OptionSeparator />
      <FillStyleSelect owner="text" />
      {cov && (
        <span class="hint" title="The text's size, in pixels">
          {cov.w} × {cov.h}
        </span>
      )}
    </>
  );
}
