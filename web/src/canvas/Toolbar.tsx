// The toolbar: the tools available for the picture's format in their
// groups, the primary and secondary colour chips with their pop-over, the
// swap button and, for a sprite sheet, the four role chips. The column lays
// itself out in one, two or three columns to fit the window's height.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { createPortal } from "preact/compat";
import { keyText } from "../app/keyNames";
import { BackendFields } from "../app/BackendFields";
import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import type { Rgb } from "../app/types";
import { useStore } from "../app/useStore";
import { ROLE_NAMES, sheetColors, sheetRoles } from "../paint/sheetRoles";
import { Icon, type IconKey } from "./icons";
import { SHAPES, shapeName } from "../tools/shapesStore";
import { chooseTool, toolAvailable, toolById, toolGroups, toolRefusal } from "./tools";
import { codeCss, codePair, isPairCode, laceOf, penPairs } from "../interlace/lace";

export const CHIPS_TIP =
  "Paint colors: left button paints the primary (front), right button the secondary. Click one to choose its color (right-click: the secondary). X swaps them.";
export const ROLE_CHIPS_TIP =
  "The sprite sheet's color roles: click the primary, right-click the secondary (keys 1-4, Shift: secondary)";

const LAYOUTS = ["", "two", "two packed", "three packed"] as const;

type Slot = "primary" | "secondary";

interface PopoverState {
  slot: Slot;
  box: DOMRect;
}

function rgbCss(pal: Rgb[] | undefined, c: number): string {
  return pal && pal[c] ? `rgb(${pal[c].join(",")})` : "transparent";
}

function ToolButtons({ current }: { current: string }) {
  const shape = useStore(toolsStore, (s) => s.shape);
  const groups = toolGroups.map((g) => g.filter((id) => toolAvailable(id))).filter((g) => g.length > 0);
  const out: JSX.Element[] = [];
  groups.forEach((group, gi) => {
    if (gi > 0) out.push(<div key={`sep${gi}`} class="sep tool-sep" />);
    for (const id of group) {
      const t = toolById(id);
      const why = toolRefusal(t);
      const isShapes = id === "shapes";
      // A shape id not in the table is named "Shape" and drawn as a line.
      const known = SHAPES.some((s) => s.id === shape);
      const shapeIcon: IconKey = isShapes && known ? (shape as IconKey) : "line";
      const name = isShapes ? `Shapes: ${shapeName(shape)}` : t.name;
      const title = keyText(`${name} (${t.key})\n${why ?? t.tip}`);
      out.push(
        <button
          key={id}
          class={"tool" + (current === id ? " on" : "")}
          data-tool={id}
          aria-label={t.name}
          aria-disabled={why ? "true" : undefined}
          title={title}
          onClick={() => chooseTool(id)}
        >
          <Icon name={isShapes ? shapeIcon : (t.icon ?? "pencil")} />
          {isShapes && <span class="sub" />}
        </button>,
      );
    }
  });
  return <>{out}</>;
}

export function ChipColorsPopover({ state, onClose }: { state: PopoverState; onClose: () => void }) {
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const pic = useStore(mainStore, (s) => s.pic);
  const init = useStore(mainStore, (s) => s.init);
  useStore(sheetRoles, (s) => s.colors);
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(state.box.top);
  const pal = pic?.palette ?? init?.palettes?.[0]?.rgb;
  const names = init?.color_names ?? [];
  const roles = sheetColors(pic);
  const current = state.slot === "primary" ? primary : secondary;

  useLayoutEffect(() => {
    const h = ref.current?.offsetHeight ?? 0;
    setTop(Math.max(8, Math.min(state.box.top, window.innerHeight - 8 - h)));
  }, [state.box.top, roles !== null]);

  const choose = (c: number) => {
    mainStore.getState().set(state.slot === "primary" ? { primary: c } : { secondary: c });
    onClose();
  };
  const swatch = (c: number, label: string, tip: string, key: string) => (
    <button
      key={key}
      class={"swatch" + (c === current ? " picked" : "")}
      style={{ background: rgbCss(pal, c) }}
      title={tip}
      onClick={() => choose(c)}
    >
      <span class="corner num">{label}</span>
      {c === primary && <span class="corner mark">1</span>}
      {c === secondary && <span class="corner mark">2</span>}
    </button>
  );
  const colourTip = (c: number) => `${c} ${names[c] ?? ""}`.trim();
  const lace = laceOf(pic);
  const mixed = (code: number) => {
    const [a, b] = codePair(code);
    return (
      <button
        key={`m${code}`}
        class={"swatch mix" + (code === current ? " picked" : "")}
        data-pair={`${a}+${b}`}
        style={{ background: codeCss(code, pal, lace) }}
        title={`${colourTip(a)} in frame A, ${colourTip(b)} in frame B: seen as their mix`}
        onClick={() => choose(code)}
      >
        {code === primary && <span class="corner mark">1</span>}
        {code === secondary && <span class="corner mark">2</span>}
      </button>
    );
  };
  return createPortal(
    <div
      ref={ref}
      class="popover chip-colors"
      style={{ left: `${state.box.right + 8}px`, top: `${top}px`, width: roles ? "136px" : "212px" }}
    >
      <h4>{state.slot === "primary" ? "Primary color" : "Secondary color"}</h4>
      {/* Open as the back end stops, it picks for a chip that is off. */}
      <BackendFields>
        <div class="swatches" style={{ gridTemplateColumns: `repeat(${roles ? 4 : 8}, 1fr)` }}>
          {roles
            ? roles.map((c, r) => swatch(c, String(r + 1), `${r + 1}: ${ROLE_NAMES[r]}\n${colourTip(c)}`, `r${r}`))
            : Array.from({ length: 16 }, (_, c) => swatch(c, String(c), colourTip(c), `c${c}`))}
        </div>
        {lace && (
          <>
            <h4 title={`The pairs of colors the frames show in turn, within the flicker limit (${lace.flicker_limit} L*)`}>Mixed colors</h4>
            <div class="swatches mixes" style={{ gridTemplateColumns: "repeat(8, 1fr)" }}>
              {penPairs(lace).map(mixed)}
            </div>
          </>
        )}
      </BackendFields>
    </div>,
    document.body,
  );
}

export function Toolbar() {
  const tool = useStore(toolsStore, (s) => s.tool);
  const view = useStore(mainStore, (s) => s.view);
  const doc = useStore(mainStore, (s) => s.doc);
  const primary = useStore(mainStore, (s) => s.primary);
  const secondary = useStore(mainStore, (s) => s.secondary);
  const pic = useStore(mainStore, (s) => s.pic);
  const init = useStore(mainStore, (s) => s.init);
  // The tools say why they are off once the back end has stopped.
  useStore(mainStore, (s) => s.backendGone);
  useStore(sheetRoles, (s) => s.colors);
  const [popover, setPopover] = useState<PopoverState | null>(null);
  const [layout, setLayout] = useState<string>("");
  const column = useRef<HTMLDivElement>(null);
  const chips = useRef<HTMLDivElement>(null);
  const format = doc?.settings?.format;
  const pal = pic?.palette ?? init?.palettes?.[0]?.rgb;
  const roles = sheetColors(pic);
  const lace = laceOf(pic);
  const chipCss = (c: number) => (lace || isPairCode(c) ? codeCss(c, pal, lace) : rgbCss(pal, c));
  const shown = toolGroups.map((g) => g.filter((id) => toolAvailable(id)).join(",")).join("|");

  const open = (slot: Slot) => {
    if (popover && popover.slot === slot) setPopover(null);
    else setPopover({ slot, box: chips.current!.getBoundingClientRect() });
  };

  // The pop-over closes on a press outside it (a press on the canvas that
  // closes it paints nothing), on Escape, and when the format changes.
  useEffect(() => {
    if (!popover) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (!t) return;
      if (chips.current?.contains(t) || (t as Element).closest?.(".chip-colors")) return;
      setPopover(null);
      if ((t as Element).closest?.(".canvas-area")) {
        e.stopPropagation();
        e.preventDefault();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelector(".modal-back")) return;
      setPopover(null);
      e.stopImmediatePropagation();
      e.preventDefault();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [popover]);
  useEffect(() => setPopover(null), [format]);
  // A mixed colour paints only an interlace picture: elsewhere the chip
  // keeps its frame A colour.
  useEffect(() => {
    if (!pic || laceOf(pic)) return;
    const st = mainStore.getState();
    if (isPairCode(st.primary) || isPairCode(st.secondary)) {
      st.set({ primary: codePair(st.primary)[0], secondary: codePair(st.secondary)[0] });
    }
  }, [pic]);

  // The first layout under which the column's content fits its height.
  useLayoutEffect(() => {
    const el = column.current;
    if (!el) return;
    const measure = () => {
      for (const cls of LAYOUTS) {
        el.className = "toolbar" + (cls ? " " + cls : "") + (view === "crt" ? " idle" : "");
        if (el.scrollHeight <= el.clientHeight + 1) {
          setLayout(cls);
          return;
        }
      }
      setLayout("three packed scrolls");
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [shown, roles !== null, view]);

  const roleClick = (e: MouseEvent, c: number, secondarySlot: boolean) => {
    e.preventDefault();
    mainStore.getState().set(secondarySlot ? { secondary: c } : { primary: c });
  };

  return (
    <div ref={column} class={"toolbar" + (layout ? " " + layout : "") + (view === "crt" ? " idle" : "")}>
      <ToolButtons current={tool} />
      <div class="paint">
        <BackendFields inline>
          <div
            ref={chips}
            class="chips"
            title={CHIPS_TIP}
            onContextMenu={(e) => {
              e.preventDefault();
              if (!mainStore.getState().backendGone) open("secondary");
            }}
          >
            <button
              class="chip primary"
              aria-label="Primary color"
              style={{ background: chipCss(primary) }}
              onClick={() => open("primary")}
            />
            <button
              class="chip secondary"
              aria-label="Secondary color"
              style={{ background: chipCss(secondary) }}
              onClick={() => open("secondary")}
            />
            <button
              class="swap"
              title="Swap colors (X)"
              onClick={() => mainStore.getState().set({ primary: secondary, secondary: primary })}
            >
              ⇄
            </button>
          </div>
          {roles && (
            <div class="role-chips" title={ROLE_CHIPS_TIP}>
              {roles.map((c, r) => (
                <button
                  key={r}
                  class={"chip" + (c === primary ? " p" : "") + (c === secondary ? " s" : "")}
                  style={{ background: rgbCss(pal, c) }}
                  title={`${r + 1}: ${ROLE_NAMES[r]}`}
                  onClick={(e) => roleClick(e, c, false)}
                  onContextMenu={(e) => roleClick(e, c, true)}
                >
                  {r + 1}
                </button>
              ))}
            </div>
          )}
        </BackendFields>
      </div>
      {popover && <ChipColorsPopover state={popover} onClose={() => setPopover(null)} />}
    </div>
  );
}
