// The checks card: a small floating card in the canvas's top left corner
// that shows the checks that are on (brightness, strays, jaggies, trace)
// with their counts and controls, folded to a pill when it would cover too
// much of the picture.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { mainStore } from "../app/mainStore";
import { toolsStore } from "../app/toolsStore";
import { useStore } from "../app/useStore";
import { viewsStore, type ViewsState } from "../app/viewsStore";
import { BackendFields } from "../app/BackendFields";
import type { CanvasGeometry } from "../canvas/zoom";
import { JAGGY_COLOUR, SPECK_COLOUR, STRAY_COLOUR } from "./marks";
import { STAIRCASES_HELP, findStaircases } from "./staircases";
import { STRAYS_HELP, cleanUpStrays, findStrays, picturesStrays } from "./strays";

export interface CardRulers {
  // The format guides are on: their rulers frame the picture.
  on: boolean;
  topPinned: boolean;
  leftPinned: boolean;
  // The left ruler's width and the top ruler's place when pinned.
  leftWidth: number;
  topAt: number;
}

export const NO_RULERS: CardRulers = { on: false, topPinned: false, leftPinned: false, leftWidth: 0, topAt: 0 };

// Where the card sits, in CSS pixels of the canvas area.
export function cardPlace(css: CanvasGeometry, card: [number, number], area: [number, number], rulers: CardRulers): [number, number] {
  if (!rulers.on) return [10, 10];
  const [cw, ch] = card;
  if (!rulers.topPinned && css.oy - 26 >= ch + 10) return [10, 10];
  if (!rulers.leftPinned && css.ox - rulers.leftWidth - 8 >= cw + 10) return [10, rulers.topPinned ? rulers.topAt + 8 : 10];
  const left = (rulers.leftPinned ? rulers.leftWidth : Math.max(0, css.ox)) + 8;
  const top = (rulers.topPinned ? rulers.topAt : Math.max(0, css.oy)) + 8;
  return [Math.min(left, Math.max(10, area[0] - 10 - cw)), Math.min(top, Math.max(10, area[1] - 10 - ch))];
}

// Whether the card covers more than a third of the picture's visible part.
export function coversTooMuch(css: CanvasGeometry, at: [number, number], card: [number, number], area: [number, number]): boolean {
  const vx0 = Math.max(0, css.ox);
  const vy0 = Math.max(0, css.oy);
  const vx1 = Math.min(area[0], css.ox + css.W);
  const vy1 = Math.min(area[1], css.oy + css.H);
  const visible = Math.max(0, vx1 - vx0) * Math.max(0, vy1 - vy0);
  if (!visible) return false;
  const ox = Math.max(0, Math.min(vx1, at[0] + card[0]) - Math.max(vx0, at[0]));
  const oy = Math.max(0, Math.min(vy1, at[1] + card[1]) - Math.max(vy0, at[1]));
  return ox * oy > visible / 3;
}

const count = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

function shows(v: ViewsState, view: string, hasPic: boolean): boolean {
  if (!hasPic || (view !== "result" && view !== "compare")) return false;
  return v.luma !== "off" || v.strays || v.jaggies || (v.trace && view === "result");
}

function Close({ what, off }: { what: string; off: () => void }) {
  return (
    <button class="close" title={"Turn off " + what} onClick={off}>
      ×
    </button>
  );
}

// The card as the canvas view mounts it: it follows the picture's place
// that every drawn frame announces.
export function CanvasChecksCard() {
  const [placed, setPlaced] = useState<{ css: CanvasGeometry; area: [number, number]; rulers?: CardRulers } | null>(null);
  useEffect(() => {
    const on = (e: Event) => setPlaced((e as CustomEvent).detail);
    window.addEventListener("zentaril-geometry", on);
    return () => window.removeEventListener("zentaril-geometry", on);
  }, []);
  return placed ? <ChecksCard css={placed.css} area={placed.area} rulers={placed.rulers} /> : null;
}

export function ChecksCard({ css, area, rulers = NO_RULERS }: { css: CanvasGeometry; area: [number, number]; rulers?: CardRulers }) {
  const v = useStore(viewsStore, (s) => s);
  const pic = useStore(mainStore, (s) => s.pic);
  const view = useStore(mainStore, (s) => s.view);
  const sourceLoaded = useStore(mainStore, (s) => !!s.sourceImage);
  const sel = useStore(toolsStore, (s) => s.sel);
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<[number, number]>([300, 30]);
  const checked = useRef(false);
  const visible = shows(v, view, !!pic);

  useLayoutEffect(() => {
    if (!visible) {
      checked.current = false;
      return;
    }
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const next: [number, number] = [Math.round(r.width), Math.round(r.height)];
    if (next[0] !== size[0] || next[1] !== size[1]) setSize(next);
    // Once each time the card comes up, after its size is known.
    if (!checked.current && r.width > 0) {
      checked.current = true;
      if (!v.folded && coversTooMuch(css, cardPlace(css, next, area, rulers), next, area)) v.set({ folded: true });
    }
  });

  if (!visible || !pic) return null;
  const strays = v.strays ? picturesStrays(pic, v.specks) : null;
  const jaggies = v.jaggies ? findStaircases(pic).length : 0;
  const [left, top] = cardPlace(css, size, area, rulers);
  const stop = (e: Event) => e.stopPropagation();
  const common = { ref, style: { left: `${left}px`, top: `${top}px` }, onPointerDown: stop, onWheel: stop, onMouseDown: stop };

  if (v.folded) {
    return (
      <div class="views-hud folded" {...common}>
        <button class="pill" title="The checks: show the card" onClick={() => v.set({ folded: false })}>
          Checks
          {v.luma !== "off" && " Brightness"}
          {strays && (
            <>
              {" "}
              <span class="key ring" style={{ borderColor: STRAY_COLOUR }} /> {(strays.strays.length + strays.specks.length).toLocaleString()}
            </>
          )}
          {v.jaggies && (
            <>
              {" "}
              <span class="key box" style={{ borderColor: JAGGY_COLOUR }} /> {jaggies.toLocaleString()}
            </>
          )}
          {v.trace && view === "result" && " Trace"} ▾
        </button>
      </div>
    );
  }

  const mask = sel.mask && sel.mask.length === pic.w * pic.h ? sel.mask : null;
  const floating = !!sel.float;
  const toClean = strays ? (mask ? findStrays(pic, mask, v.specks) : strays) : null;
  const nothing = !toClean || toClean.strays.length + toClean.specks.length === 0;
  const cleanTitle = floating
    ? "Place the floating piece first"
    : "Each stray takes the color most of its neighbors have, " +
      (mask
        ? "in the selection"
        : "all over the picture (it asks first when that is more than a few; select an area to clean up only there, or tick Fix by click and click a stray to fix it)") +
      "; the Cells option keeps the cell limits";
  return (
    <div class="views-hud" {...common}>
      <div class="head">
        Checks{" "}
        <button class="fold" title="Fold the card to a pill" onClick={() => v.set({ folded: true })}>
          ▴
        </button>
      </div>
      {v.luma !== "off" && (
        <div class="row" title="The picture in brightness only: how C64 artists check contrast and readability. Painting works as usual.">
          Brightness{" "}
          <span class="seg">
            <button class={v.luma === "lstar" ? "on" : ""} title="Each color's own lightness (CIELAB L*) in this palette" onClick={() => v.set({ luma: "lstar" })}>
              Lightness
            </button>
            <button class={v.luma === "levels" ? "on" : ""} title="The VIC-II's 9 luma levels: colors the chip gives one brightness show as one gray" onClick={() => v.set({ luma: "levels" })}>
              9 levels
            </button>
          </span>
          <Close what="the brightness view" off={() => v.set({ luma: "off" })} />
        </div>
      )}
      {strays && (
        <div class="row" title={STRAYS_HELP}>
          <span class="key ring" style={{ borderColor: STRAY_COLOUR }} /> {count(strays.strays.length, "stray", "strays")}
          {v.specks && (
            <>
              {" "}
              <span class="key ring" style={{ borderColor: SPECK_COLOUR }} /> {count(strays.specks.length, "speck", "specks")}
            </>
          )}{" "}
          <label title="Mark 2-pixel specks too (and clean them up)">
            <input type="checkbox" checked={v.specks} onChange={(e) => v.set({ specks: (e.target as HTMLInputElement).checked })} /> Specks
          </label>{" "}
          <BackendFields inline>
            <label title="On: a click on a stray (or speck) fixes it alone, with any tool; a click beside it paints. Off: the tools paint as usual, rings or not.">
              <input type="checkbox" checked={v.clickFix} onChange={(e) => v.set({ clickFix: (e.target as HTMLInputElement).checked })} /> Fix by click
            </label>{" "}
            <button class="small" disabled={floating || nothing} title={cleanTitle} onClick={() => void cleanUpStrays()}>
              Clean up{mask ? " selection" : ""}
            </button>
          </BackendFields>
          <Close what="the stray-pixel marks" off={() => v.set({ strays: false })} />
        </div>
      )}
      {v.jaggies && (
        <div class="row" title={STAIRCASES_HELP}>
          <span class="key box" style={{ borderColor: JAGGY_COLOUR }} /> {count(jaggies, "jaggy", "jaggies")}
          <Close what="the jaggies marks" off={() => v.set({ jaggies: false })} />
        </div>
      )}
      {v.trace && view === "result" && (
        <div class="row" title="The source picture over your painting, lined up with it, to paint from">
          Trace{" "}
          {sourceLoaded ? (
            <>
              <span class="seg">
                <button class={v.traceMode === "over" ? "on" : ""} title="The source over the whole picture" onClick={() => v.set({ traceMode: "over" })}>
                  Over
                </button>
                <button class={v.traceMode === "under" ? "on" : ""} title="The source over the conversion only: your hand edits on top" onClick={() => v.set({ traceMode: "under" })}>
                  Under
                </button>
              </span>{" "}
              <input
                type="range"
                min={5}
                max={100}
                step={5}
                value={Math.round(v.traceOpacity * 100)}
                title="The source's opacity"
                onInput={(e) => v.set({ traceOpacity: Number((e.target as HTMLInputElement).value) / 100 })}
                onDblClick={() => v.set({ traceOpacity: 0.4 })}
              />{" "}
              {Math.round(v.traceOpacity * 100)}%
            </>
          ) : (
            "no source picture"
          )}
          <Close what="the tracing" off={() => v.set({ trace: false })} />
        </div>
      )}
    </div>
  );
}
